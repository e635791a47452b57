// The GLSL the ISF host assembles, as text: the version a file needs, the file's lines
// kept where they were (so a driver's line maps back), IMG_ calls rewritten or refused
// with their line, and the driver's log rewritten to the file's lines.
#include "isf/isf_local.h"

#include <gtest/gtest.h>
#include <string.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// One fragment of shader code, the lowest GLSL version it should need, and the token that forced
// that version.
struct VersionCase {
  const char* code;
  int         version;
  const char* because;   // NULL for 120
};

// Beside the tokens that raise the version, rows show what must not: logical operators, tokens
// inside comments, texture as a variable name, out as a parameter qualifier and % in an #if. A >>
// inside a #define body still counts.
const VersionCase kVersions[] = {
  {"void main() { gl_FragColor = texture2D(a, b); }", 120, NULL},
  {"vec4 c = texelFetch(img, ivec2(0), 0);", 130, "texelFetch"},
  {"ivec2 s = textureSize (img, 0);", 130, "textureSize"},
  {"int a = b << 1;", 130, "<<"},
  {"int a = b & 3;", 130, "&"},
  {"int a = b % 3;", 130, "%"},
  {"bool a = b && c || !d; bool e = f ^^ g;", 120, NULL},
  {"// texelFetch(img, p, 0) in a comment\n/* a << b */ float x = 1.0;", 120, NULL},
  {"float texture = 1.0; float y = texture * 2.0;", 120, NULL},   // a name, not the call
  {"vec4 c = texture(img, uv);", 130, "texture"},
  {"out vec4 fragColor;\nvoid main() { fragColor = vec4(1.0); }", 130, "out"},
  {"void f(out float x, in float y) { x = y; }", 120, NULL},
  {"#if WIDTH % 2 == 1\n#endif\nfloat x = 1.0;", 120, NULL},        // the preprocessor's own arithmetic
  {"#define HALF(x) ((x) >> 1)\n", 130, ">>"},
  {"mat3 m = inverse(n);", 140, "inverse"},
  {"int i = floatBitsToInt(f);", 330, "floatBitsToInt"},
  {"float f = fma(a, b, c);", 400, "fma"},
  {"uint u = 3u;", 130, "uint"},
};

TEST(IsfGLSLVersion, TheLowestVersionThatHasWhatTheCodeUses)
{
  for (const VersionCase& c : kVersions) {
    SCOPED_TRACE(c.code);
    // With because preset to NULL, the 120 rows pass whether IsfNeededVersion writes NULL or
    // leaves it alone.
    const char* because = NULL;
    EXPECT_EQ(IsfNeededVersion(c.code, &because), c.version);
    if (c.because)
      EXPECT_STREQ(because, c.because);
    else
      EXPECT_EQ(because, (const char*)NULL);
  }
}

// A description read from a header, for the assembly.
const IsfDesc& Desc(const char* header)
{
  // Static so the returned reference outlives the call. Each call overwrites the same object, so a
  // later Desc replaces what earlier references see.
  static IsfDesc d;
  char why[ISF_MAX_REASON];
  // A return of 1 means the header parsed; otherwise why holds the reason and is printed with the
  // failure.
  EXPECT_EQ(IsfParseHeader(header, strlen(header), "", &d, why, sizeof why), 1) << why;
  return d;
}

// Three inputs (an image, a float and an audio FFT), two passes of which the first renders into
// buf, and one imported image, noise. These give the four samplers checked below.
const char* kHeader =
    "/*{\"INPUTS\": [{\"NAME\": \"img\", \"TYPE\": \"image\"}, {\"NAME\": \"amount\", \"TYPE\": \"float\"},"
    "{\"NAME\": \"fft\", \"TYPE\": \"audioFFT\"}], \"PASSES\": [{\"TARGET\": \"buf\"}, {}],"
    "\"IMPORTED\": {\"noise\": \"noise.png\"}}*/";

// Keeps empty lines, unlike MappingLines, because blank lines here stand for file lines that were
// emptied.
std::vector<std::string> Lines(const std::string& text)
{
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    lines.push_back(line);
  return lines;
}

TEST(IsfGLSLAssembly, TheFilesLinesStayWhereTheyAreWithTheirCallsRewritten)
{
  const IsfDesc& d = Desc(kHeader);
  // The file's code from its line 7 on; a call split over lines, a #version line and a
  // precision statement that must not move anything.
  const char* code =
      "\n"                                                   // 7
      "#version 110\n"                                       // 8
      "precision highp float;\n"                             // 9
      "void main()\n"                                        // 10
      "{\n"                                                  // 11
      "  vec4 a = IMG_NORM_PIXEL(\n"                         // 12
      "      img,\n"                                         // 13
      "      isf_FragNormCoord) + IMG_PIXEL(buf, gl_FragCoord.xy);\n"   // 14
      "  vec2 s = IMG_SIZE( noise ) + IMG_SIZE(fft);\n"      // 15
      "  gl_FragColor = a + IMG_THIS_PIXEL(img) * amount + IMG_THIS_NORM_PIXEL(buf);\n"   // 16
      "}\n";                                                 // 17
  IsfSources src;
  char why[ISF_MAX_REASON] = "";
  // 7 is the file line the code starts on, NULL means no vertex file, 450 is the highest GLSL the
  // context offers, and -1 leaves PASSINDEX a uniform rather than a constant.
  ASSERT_EQ(IsfAssemble(&d, code, 7, NULL, 450, -1, &src, why, sizeof why), 1) << why;
  // The file's own #version 110 is not used; nothing in the code needs more than 1.20.
  EXPECT_EQ(src.version, 120);
  std::vector<std::string> lines = Lines(src.fragment);
  EXPECT_EQ(lines[0], "#version 120");
  auto at = [&](int file_line) { return lines.at(src.fragment_code_line - 1 + file_line - 7); };
  // The #version line is emptied and the precision statement blanked to spaces, so no later line
  // moves.
  EXPECT_EQ(at(8), "");
  EXPECT_EQ(at(9).find_first_not_of(' '), std::string::npos);
  EXPECT_EQ(at(10), "void main()");
  // A call split over lines is rewritten on its first line and its argument's line left empty.
  // IMG_PIXEL(buf, ...) keeps its remaining arguments after the image name is dropped.
  EXPECT_EQ(at(12), "  vec4 a = isf_norm_img(");
  EXPECT_EQ(at(13), "");
  EXPECT_EQ(at(14), "      isf_FragNormCoord) + isf_pixel_buf( gl_FragCoord.xy);");
  // Spaces inside the parentheses are allowed; IMG_SIZE becomes the image's size name.
  EXPECT_EQ(at(15), "  vec2 s = _noise_imgSize + _fft_imgSize;");
  // The "this pixel" calls read through a coordinate that the vertex stage computes per image.
  EXPECT_EQ(at(16), "  gl_FragColor = a + texture2D(img, isf_this_img) * amount + texture2D(buf, isf_this_buf);");
  EXPECT_EQ(at(17), "}");

  // Samplers on units in a fixed order: image inputs, buffers, imported images.
  ASSERT_EQ(src.sampler_count, 4);
  // Image inputs come in header order, so the audio FFT input follows img, ahead of the pass
  // target.
  EXPECT_STREQ(src.samplers[0].name, "img");
  EXPECT_STREQ(src.samplers[1].name, "fft");
  EXPECT_STREQ(src.samplers[2].name, "buf");
  EXPECT_EQ(src.samplers[2].kind, ISF_SAMPLER_TARGET);
  EXPECT_STREQ(src.samplers[3].name, "noise");

  // The pass-through vertex stage sets "this pixel" of the images read that way only.
  EXPECT_NE(src.vertex.find("isf_this_img = isf_rect_img.xy"), std::string::npos);
  EXPECT_NE(src.vertex.find("isf_this_buf = "), std::string::npos);
  // noise is never read through a "this pixel" call, so it gets no coordinate.
  EXPECT_EQ(src.vertex.find("isf_this_noise"), std::string::npos);
  EXPECT_NE(src.vertex.find("void main(void) { isf_vertShaderInit(); }"), std::string::npos);
  EXPECT_NE(src.fragment.find("#define mediump\n"), std::string::npos);   // 1.20 only
  EXPECT_NE(src.fragment.find("uniform int PASSINDEX;"), std::string::npos);

  // A probe of one pass has PASSINDEX as a constant; a newer version drops the defines.
  ASSERT_EQ(IsfAssemble(&d, "int x = 1 << 2;", 7, NULL, 450, 1, &src, why, sizeof why), 1) << why;
  EXPECT_NE(src.fragment.find("const int PASSINDEX = 1;"), std::string::npos);
  EXPECT_EQ(src.version, 130);
  EXPECT_EQ(src.fragment.find("#define mediump"), std::string::npos);
}

TEST(IsfGLSLAssembly, AVertexFileFollowsTheHostsInitAndKeepsItsLines)
{
  const IsfDesc& d = Desc(kHeader);
  // The vertex file calls vv_vertShaderInit, which the host defines as its own init, and uses
  // IMG_SIZE on its fifth line.
  const char* vs = "varying vec2 uv;\nvoid main()\n{\n  vv_vertShaderInit();\n  uv = IMG_SIZE(img);\n}\n";
  IsfSources src;
  char why[ISF_MAX_REASON] = "";
  ASSERT_EQ(IsfAssemble(&d, "void main() {}", 3, vs, 450, -1, &src, why, sizeof why), 1) << why;
  std::vector<std::string> lines = Lines(src.vertex);
  EXPECT_EQ(lines.at(src.vertex_code_line - 1), "varying vec2 uv;");
  // Offset 4 is the vertex file's fifth line, counted from its own first line, not from the
  // fragment's start.
  EXPECT_EQ(lines.at(src.vertex_code_line - 1 + 4), "  uv = _img_imgSize;");
  EXPECT_NE(src.vertex.find("#define vv_vertShaderInit isf_vertShaderInit"), std::string::npos);
}

struct AssemblyRefusal {
  const char* fs;
  const char* vs;
  int         glsl_max;
  const char* reason;
};

const AssemblyRefusal kRefusals[] = {
  {"void main()\n{\n  gl_FragColor = IMG_PIXEL(nope, vec2(0.0));\n}", NULL, 450,
   "line 12: IMG_PIXEL reads \"nope\", which is no image input, buffer or imported image"},
  {"void main() { gl_FragColor = IMG_SIZE; }", NULL, 450,
   "line 10: IMG_SIZE is not followed by (image name)"},
  {"void main() { gl_FragColor = IMG_NORM_PIXEL(img); }", NULL, 450,
   "line 10: IMG_NORM_PIXEL is not followed by (image name, ...)"},
  {"void main() {}", "void main()\n{\n  gl_Position = IMG_THIS_PIXEL(other);\n}", 450,
   "the .vs file, line 3: IMG_THIS_PIXEL reads \"other\", which is no image input, buffer or imported image"},
  {"void main() { gl_FragColor = texelFetch(img, ivec2(0), 0); }", NULL, 120,
   "needs GLSL 1.30 (texelFetch), and this GL offers 1.20"},
  {"void main() {}", "void main() { int i = floatBitsToInt(1.0); }", 150,
   "needs GLSL 3.30 (floatBitsToInt), and this GL offers 1.50"},
};

TEST(IsfGLSLAssembly, RefusesCallsOfNoImageAndVersionsTheContextLacks)
{
  const IsfDesc& d = Desc(kHeader);
  for (const AssemblyRefusal& r : kRefusals) {
    SCOPED_TRACE(r.fs);
    IsfSources src;
    char why[ISF_MAX_REASON] = "";
    // A return of 0 means refused, with why holding the exact message.
    EXPECT_EQ(IsfAssemble(&d, r.fs, 10, r.vs, r.glsl_max, -1, &src, why, sizeof why), 0);
    EXPECT_STREQ(why, r.reason);
  }
}

TEST(IsfGLSLLog, DriverLinesOfTheCodeBecomeTheFilesLines)
{
  struct { const char* log; const char* mapped; } cases[] = {
    {"0:40(5): error: `x' undeclared\n", "scene.fs:7(5): error: `x' undeclared\n"},
    {"0:12(1): error: in the host's part\n", "0:12(1): error: in the host's part\n"},
    {"0:41(3): warning: a\n0:45(9): error: b\n", "scene.fs:8(3): warning: a\nscene.fs:12(9): error: b\n"},
    {"10:40(2) is not a line of ours", "10:40(2) is not a line of ours"},
    {"error: linking failed", "error: linking failed"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.log);
    EXPECT_EQ(IsfMapLog(c.log, "scene.fs", 40, 7), c.mapped);
  }
}

}  // namespace
