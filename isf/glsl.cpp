// The GLSL of a scene, assembled around the file's code: pure text work, no GL.
//
// Each stage is: the host's #version line, its declarations (PASSINDEX, RENDERSIZE,
// TIME, TIMEDELTA, FRAMEINDEX, DATE, isf_FragNormCoord, one uniform per input, and per
// image a sampler, its rectangle in the caller's texture and its size), the IMG_
// functions of each image, isf_vertShaderInit (vertex stage), then the file's code.
// A driver's log is mapped back to the file's lines by the offset of the code in the
// assembled text (not with #line: drivers count its number differently by version,
// and Mesa drops its source-string number). The file's IMG_ calls are rewritten to the functions of the image they name
// (IMG_NORM_PIXEL(name, c) -> isf_norm_name(c)), keeping every line break, so line
// numbers do not move; a call naming no image is refused with its line.
//
// Images are read through their rectangle: texture coordinate = rect.xy + c * rect.zw,
// c being 0..1 over the picture with its origin at the bottom left. The host sets the
// rectangle from how the caller's texture holds the picture (upside down: a negative
// height from the top row; a sub-rectangle: its place in the texture). IMG_THIS_PIXEL
// reads at a coordinate the vertex stage computed from the quad's own corner, so a .vs
// that moves gl_Position still reads the pixel that was under that corner.
#include "isf/isf_local.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// ---------------------------------------------------------------- versions

// What raises a file above GLSL 1.20. call: only when followed by "(".
typedef struct {
  const char* word;
  int         version;
  int         call;
} NewerWord;

static const NewerWord kNewer[] = {
  {"texelFetch", 130, 1}, {"texelFetchOffset", 130, 1}, {"textureSize", 130, 1},
  {"texture", 130, 1}, {"textureLod", 130, 1}, {"textureOffset", 130, 1},
  {"textureGrad", 130, 1}, {"textureProj", 130, 1}, {"textureProjLod", 130, 1},
  {"round", 130, 1}, {"roundEven", 130, 1}, {"trunc", 130, 1}, {"isnan", 130, 1},
  {"isinf", 130, 1}, {"sinh", 130, 1}, {"cosh", 130, 1}, {"tanh", 130, 1},
  {"asinh", 130, 1}, {"acosh", 130, 1}, {"atanh", 130, 1},
  {"uint", 130, 0}, {"uvec2", 130, 0}, {"uvec3", 130, 0}, {"uvec4", 130, 0},
  {"isampler2D", 130, 0}, {"usampler2D", 130, 0}, {"flat", 130, 0},
  {"noperspective", 130, 0}, {"switch", 130, 0}, {"gl_VertexID", 130, 0},
  {"inverse", 140, 1}, {"gl_InstanceID", 140, 0}, {"determinant", 150, 1},
  {"floatBitsToInt", 330, 1}, {"floatBitsToUint", 330, 1}, {"intBitsToFloat", 330, 1},
  {"uintBitsToFloat", 330, 1}, {"layout", 330, 0},
  {"fma", 400, 1}, {"bitfieldExtract", 400, 1}, {"bitfieldInsert", 400, 1},
  {"bitfieldReverse", 400, 1}, {"bitCount", 400, 1}, {"findLSB", 400, 1},
  {"findMSB", 400, 1}, {"uaddCarry", 400, 1}, {"usubBorrow", 400, 1},
  {"umulExtended", 400, 1}, {"imulExtended", 400, 1}, {"textureGather", 400, 1},
  {"packUnorm4x8", 400, 1}, {"unpackUnorm4x8", 400, 1}, {"packSnorm4x8", 400, 1},
  {"unpackSnorm4x8", 400, 1}, {"packUnorm2x16", 400, 1}, {"unpackUnorm2x16", 400, 1},
  {"double", 400, 0}, {"dvec2", 400, 0}, {"dvec3", 400, 0}, {"dvec4", 400, 0},
  {"packHalf2x16", 420, 1}, {"unpackHalf2x16", 420, 1}, {"packSnorm2x16", 420, 1},
  {"unpackSnorm2x16", 420, 1},
};

// The versions the host asks for: each need goes up to the next of these.
static const int kVersions[] = {120, 130, 150, 330, 400, 410, 420, 430, 440, 450, 460};

// Integer operators (1.30): "<<", ">>", "%", "~", and "&", "|", "^" alone.
static const char* IntegerOperator(const char* p)
{
  static const char* const kOps[] = {"<<", ">>", "%", "~", "&", "|", "^"};
  if ((p[0] == '<' && p[1] == '<') || (p[0] == '>' && p[1] == '>'))
    return p[0] == '<' ? kOps[0] : kOps[1];
  switch (p[0]) {
    case '%': return kOps[2];
    case '~': return kOps[3];
    case '&': return p[1] == '&' ? NULL : kOps[4];
    case '|': return p[1] == '|' ? NULL : kOps[5];
    case '^': return p[1] == '^' ? NULL : kOps[6];
  }
  return NULL;
}

static int IsWordStart(char c) { return isalpha((unsigned char)c) || c == '_'; }
static int IsWordChar(char c) { return isalnum((unsigned char)c) || c == '_'; }

int IsfNeededVersion(const char* code, const char** because)
{
  int need = 120;
  *because = NULL;
  int depth = 0;                   // braces and parentheses: "in" / "out" count only outside
  int line_start = 1, directive = 0;
  for (const char* p = code; *p;) {
    if (p[0] == '/' && p[1] == '/') {
      while (*p && *p != '\n')
        p++;
      continue;
    }
    if (p[0] == '/' && p[1] == '*') {
      const char* end = strstr(p + 2, "*/");
      p = end ? end + 2 : p + strlen(p);
      continue;
    }
    if (*p == '\n') {
      line_start = 1;
      directive = 0;
      p++;
      continue;
    }
    if (isspace((unsigned char)*p)) {
      p++;
      continue;
    }
    if (line_start && *p == '#') {
      // #define bodies are code; other directives (#if's own arithmetic) are not.
      directive = strncmp(p + 1 + strspn(p + 1, " \t"), "define", 6) ? 2 : 1;
    }
    line_start = 0;
    if (IsWordStart(*p)) {
      const char* w = p;
      while (IsWordChar(*p))
        p++;
      size_t n = (size_t)(p - w);
      if (directive == 2)
        continue;
      const char* after = p + strspn(p, " \t\r\n");
      for (const NewerWord& nw : kNewer)
        if (strlen(nw.word) == n && !strncmp(nw.word, w, n) && (!nw.call || *after == '(') &&
            nw.version > need) {
          need = nw.version;
          *because = nw.word;
        }
      if (depth == 0 && need < 130 && ((n == 2 && !strncmp(w, "in", 2)) || (n == 3 && !strncmp(w, "out", 3)))) {
        need = 130;
        *because = n == 2 ? "in" : "out";
      }
      continue;
    }
    if (*p == '{' || *p == '(')
      depth++;
    else if ((*p == '}' || *p == ')') && depth > 0)
      depth--;
    if ((p[0] == '&' || p[0] == '|' || p[0] == '^') && p[1] == p[0]) {
      p += 2;   // the logical operators of 1.20
      continue;
    }
    const char* op = directive == 2 ? NULL : IntegerOperator(p);
    if (op && need < 130) {
      need = 130;
      *because = op;
    }
    p++;
  }
  return need;
}

// ---------------------------------------------------------------- the file's code

// The file's code made ready: #version lines and precision statements blanked, IMG_
// calls rewritten, every line break kept. this_used[u] is set for each sampler read with
// IMG_THIS_*. *version_line gets the number of a #version line (0 without). 1 done;
// 0 refused (a call naming no image).
static int PrepareCode(const char* code, const char* file_label, const IsfSources* s,
                       int first_line, int* this_used, int* version_line, std::string* out,
                       char* why, size_t why_size)
{
  static const char* const kCalls[] = {"IMG_NORM_PIXEL", "IMG_PIXEL", "IMG_THIS_NORM_PIXEL",
                                       "IMG_THIS_PIXEL", "IMG_SIZE"};
  out->clear();
  out->reserve(strlen(code) + 64);
  int line = first_line, line_start = 1;
  for (const char* p = code; *p;) {
    if (p[0] == '/' && (p[1] == '/' || p[1] == '*')) {
      const char* end = p[1] == '/' ? strchr(p, '\n') : strstr(p + 2, "*/");
      end = end ? (p[1] == '/' ? end : end + 2) : p + strlen(p);
      for (; p < end; p++) {
        line += *p == '\n';
        out->push_back(*p);
      }
      continue;
    }
    if (*p == '\n') {
      line++;
      line_start = 1;
      out->push_back(*p++);
      continue;
    }
    if (line_start && *p == '#') {
      const char* d = p + 1 + strspn(p + 1, " \t");
      if (!strncmp(d, "version", 7)) {
        *version_line = atoi(d + 7);
        while (*p && *p != '\n')
          p++;
        continue;
      }
    }
    if (!isspace((unsigned char)*p))
      line_start = 0;
    if (!IsWordStart(*p)) {
      out->push_back(*p++);
      continue;
    }
    const char* w = p;
    while (IsWordChar(*p))
      p++;
    size_t n = (size_t)(p - w);
    if (n == 9 && !strncmp(w, "precision", 9)) {
      // Precision statements mean nothing on the desktop and are errors in 1.20.
      const char* semi = strchr(p, ';');
      if (semi) {
        for (const char* q = w; q <= semi; q++)
          out->push_back(*q == '\n' ? '\n' : ' ');
        p = semi + 1;
        continue;
      }
    }
    int call = -1;
    for (int c = 0; c < 5; c++)
      if (strlen(kCalls[c]) == n && !strncmp(kCalls[c], w, n))
        call = c;
    if (call < 0) {
      out->append(w, n);
      continue;
    }
    // IMG_X ( name [, or )]: the white space between may hold line breaks, kept.
    int breaks = 0;
    const char* q = p;
    auto skip = [&]() {
      while (isspace((unsigned char)*q))
        breaks += *q++ == '\n';
    };
    skip();
    const char* name = NULL;
    size_t name_len = 0;
    if (*q == '(') {
      q++;
      skip();
      name = q;
      while (IsWordChar(*q))
        q++;
      name_len = (size_t)(q - name);
      skip();
    }
    int unit = -1;
    for (int u = 0; u < s->sampler_count && name_len; u++)
      if (strlen(s->samplers[u].name) == name_len && !strncmp(s->samplers[u].name, name, name_len))
        unit = u;
    char want = call <= 1 ? ',' : ')';
    if (unit < 0 || *q != want) {
      char shown[ISF_MAX_NAME];
      snprintf(shown, sizeof shown, "%.*s", (int)(name_len < sizeof shown ? name_len : sizeof shown - 1), name ? name : "");
      if (unit < 0 && name_len)
        return IsfFail(why, why_size, "%sline %d: %s reads \"%s\", which is no image input, buffer or imported image",
                       file_label, line, kCalls[call], shown);
      return IsfFail(why, why_size, "%sline %d: %s is not followed by (image name%s", file_label,
                     line, kCalls[call], call <= 1 ? ", ...)" : ")");
    }
    const char* img = s->samplers[unit].name;
    switch (call) {
      case 0: *out += "isf_norm_"; *out += img; *out += "("; break;
      case 1: *out += "isf_pixel_"; *out += img; *out += "("; break;
      case 2:
      case 3:
        *out += "texture2D("; *out += img; *out += ", isf_this_"; *out += img; *out += ")";
        this_used[unit] = 1;
        break;
      case 4: *out += "_"; *out += img; *out += "_imgSize"; break;
    }
    out->append((size_t)breaks, '\n');
    line += breaks;
    p = q + 1;
  }
  return 1;
}

// ---------------------------------------------------------------- declarations

static const char* const kUniformType[ISF_NUM_TYPES] = {
  "bool", "bool", "int", "float", "vec2", "vec4", "sampler2D", "sampler2D", "sampler2D",
};

// What both stages declare: the host's values, the inputs, the images and their IMG_
// functions, the "this pixel" coordinates.
static void Declarations(const IsfDesc* desc, const IsfSources* s, const int* this_used,
                         int probe_pass, std::string* out)
{
  char line[2048];
  snprintf(line, sizeof line, "#version %d%s\n", s->version, s->version >= 150 ? " compatibility" : "");
  *out += line;
  if (s->version < 130)
    *out += "#define highp\n#define mediump\n#define lowp\n";
  *out += "#define vv_FragNormCoord isf_FragNormCoord\n"
          "#define vv_vertShaderInit isf_vertShaderInit\n";
  if (probe_pass >= 0) {
    snprintf(line, sizeof line, "const int PASSINDEX = %d;\n", probe_pass);
    *out += line;
  } else {
    *out += "uniform int PASSINDEX;\n";
  }
  *out += "uniform vec2 RENDERSIZE;\n"
          "uniform float TIME;\n"
          "uniform float TIMEDELTA;\n"
          "uniform int FRAMEINDEX;\n"
          "uniform vec4 DATE;\n"
          "varying vec2 isf_FragNormCoord;\n";
  for (int i = 0; i < desc->input_count; i++)
    if (desc->inputs[i].type < ISF_IMAGE) {
      snprintf(line, sizeof line, "uniform %s %s;\n", kUniformType[desc->inputs[i].type],
               desc->inputs[i].name);
      *out += line;
    }
  // The functions' parameters carry the host's prefix: an image may be named "c" or "p".
  for (int u = 0; u < s->sampler_count; u++) {
    const char* n = s->samplers[u].name;
    snprintf(line, sizeof line,
             "uniform sampler2D %s;\n"
             "uniform vec4 isf_rect_%s;\n"
             "uniform vec2 _%s_imgSize;\n"
             "vec4 isf_norm_%s(vec2 isf_c) { return texture2D(%s, isf_rect_%s.xy + isf_c * isf_rect_%s.zw); }\n"
             "vec4 isf_pixel_%s(vec2 isf_p) { return isf_norm_%s(isf_p / _%s_imgSize); }\n",
             n, n, n, n, n, n, n, n, n, n);
    *out += line;
    if (this_used[u]) {
      snprintf(line, sizeof line, "varying vec2 isf_this_%s;\n", n);
      *out += line;
    }
  }
}

// The line of text at which the next appended text starts.
static int NextLine(const std::string& text)
{
  int n = 1;
  for (char c : text)
    n += c == '\n';
  return n;
}

int IsfAssemble(const IsfDesc* desc, const char* fs_code, int fs_line, const char* vs_code,
                int glsl_max, int probe_pass, IsfSources* out, char* why, size_t why_size)
{
  out->sampler_count = 0;
  for (int i = 0; i < desc->input_count; i++)
    if (desc->inputs[i].type >= ISF_IMAGE)
      out->samplers[out->sampler_count++] = IsfSampler{{0}, ISF_SAMPLER_INPUT, i};
  for (int p = 0; p < desc->pass_count; p++)
    if (desc->passes[p].target[0])
      out->samplers[out->sampler_count++] = IsfSampler{{0}, ISF_SAMPLER_TARGET, p};
  for (int i = 0; i < desc->imported_count; i++)
    out->samplers[out->sampler_count++] = IsfSampler{{0}, ISF_SAMPLER_IMPORTED, i};
  for (int u = 0; u < out->sampler_count; u++) {
    const IsfSampler* sm = &out->samplers[u];
    const char* n = sm->kind == ISF_SAMPLER_INPUT ? desc->inputs[sm->index].name
                    : sm->kind == ISF_SAMPLER_TARGET ? desc->passes[sm->index].target
                                                     : desc->imported[sm->index].name;
    snprintf(out->samplers[u].name, ISF_MAX_NAME, "%s", n);
  }

  int this_used[ISF_MAX_IMAGES] = {0};
  int fs_version = 0, vs_version = 0;
  std::string fs, vs;
  if (!PrepareCode(fs_code, "", out, fs_line, this_used, &fs_version, &fs, why, why_size))
    return 0;
  if (vs_code && !PrepareCode(vs_code, "the .vs file, ", out, 1, this_used, &vs_version, &vs, why, why_size))
    return 0;

  // The lowest version that has what either stage uses.
  const char* because = NULL;
  const char* vs_because = NULL;
  int need = IsfNeededVersion(fs_code, &because);
  int vs_need = vs_code ? IsfNeededVersion(vs_code, &vs_because) : 120;
  if (vs_need > need) {
    need = vs_need;
    because = vs_because;
  }
  int stated = fs_version > vs_version ? fs_version : vs_version;
  if (stated > need) {
    need = stated;
    because = "#version";
  }
  out->version = 0;
  for (int v : kVersions)
    if (v >= need) {
      out->version = v;
      break;
    }
  if (out->version == 0 || out->version > glsl_max)
    return IsfFail(why, why_size, "needs GLSL %d.%02d (%s), and this GL offers %d.%02d", need / 100,
                   need % 100, because ? because : "?", glsl_max / 100, glsl_max % 100);

  out->fragment.clear();
  Declarations(desc, out, this_used, probe_pass, &out->fragment);
  out->fragment_code_line = NextLine(out->fragment);
  out->fragment += fs;
  out->fragment += "\n";

  out->vertex.clear();
  Declarations(desc, out, this_used, -1, &out->vertex);
  out->vertex += "void isf_vertShaderInit(void)\n{\n"
                 "  gl_Position = vec4(gl_Vertex.xy, 0.0, 1.0);\n"
                 "  isf_FragNormCoord = gl_Vertex.xy * 0.5 + 0.5;\n";
  for (int u = 0; u < out->sampler_count; u++)
    if (this_used[u]) {
      const char* n = out->samplers[u].name;
      out->vertex += std::string("  isf_this_") + n + " = isf_rect_" + n + ".xy + isf_FragNormCoord * isf_rect_" + n + ".zw;\n";
    }
  out->vertex += "}\n";
  out->vertex_code_line = NextLine(out->vertex);
  if (vs_code) {
    out->vertex += vs;
    out->vertex += "\n";
  } else {
    out->vertex += "void main(void) { isf_vertShaderInit(); }\n";
  }
  return 1;
}

std::string IsfMapLog(const char* log, const char* file_name, int code_line, int first_line)
{
  std::string out;
  for (const char* p = log; *p; p++) {
    // "0:LINE(" at the start of a word
    if (p[0] == '0' && p[1] == ':' && isdigit((unsigned char)p[2]) && (p == log || !IsWordChar(p[-1]))) {
      char* end = NULL;
      long line = strtol(p + 2, &end, 10);
      if (*end == '(' && line >= code_line && line - code_line < 100000000L) {
        char mapped[32];
        snprintf(mapped, sizeof mapped, ":%ld", line - code_line + first_line);
        out += file_name;
        out += mapped;
        p = end - 1;
        continue;
      }
    }
    out.push_back(*p);
  }
  return out;
}
