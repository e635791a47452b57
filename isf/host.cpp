// The GL side of the host: a scene's program, its pass buffers, drawing a frame, and the
// buffers that live from frame to frame.
//
// One program is built for every pass (PASSINDEX selects), and it is the one a file of
// one pass draws with. A file of several passes also gets one program per pass with
// PASSINDEX a constant, which draws that pass: the compiler leaves out the other
// passes' code (a software renderer runs every branch of a uniform test for every
// pixel), and tells which buffers the pass reads: that is how the host knows a pass
// reading its own buffer (a pair of textures) and a pass reading a buffer no pass has
// drawn yet (refused). A pass whose own program does not build draws with the first.
//
// Texture units: sampler u of the assembly (image inputs, then buffers, then imported
// images) sits on unit u; the sampler uniforms are set once at build.
#include "isf/isf_local.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

// A pass's buffer: one texture, or a pair for a buffer that lives from frame to frame.
typedef struct {
  int    in_use;          // the pass has a TARGET
  int    pair;            // 1: tex[cur] holds the last picture, the pass draws the other
  int    is_float;
  int    w, h;            // 0 until made
  int    cur;
  GLuint tex[2], fbo[2];
} IsfBuffer;

// A program and where its uniforms are (-1: the compiler left one out).
typedef struct {
  GLuint program;
  GLint  loc_pass, loc_size, loc_time, loc_delta, loc_frame, loc_date;
  GLint  loc_input[ISF_MAX_INPUTS];
  GLint  loc_rect[ISF_MAX_IMAGES], loc_imgsize[ISF_MAX_IMAGES];
} IsfProgram;

struct IsfScene {
  IsfDesc    desc;
  char       fs_name[ISF_MAX_NAME * 2];   // the files' base names, for the logs
  int        version;
  int        max_side, float_ok, blit_ok;

  GLuint     vs, fs;
  IsfProgram all;                          // every pass, PASSINDEX a uniform
  IsfProgram pass[ISF_MAX_PASSES];         // pass p alone (program 0: all draws it)
  int        sampler_count;
  IsfSampler samplers[ISF_MAX_IMAGES];
  int        unit_of_pass[ISF_MAX_PASSES];   // the sampler unit of pass p's buffer, -1 none

  IsfBuffer  buffers[ISF_MAX_PASSES];
  IsfSizes*  sizes;
  int        size[ISF_MAX_PASSES][2];
  int        memory_count;
  int        memory_pass[ISF_MAX_PASSES];    // the passes whose buffers are pairs

  GLuint     audio_tex[ISF_MAX_INPUTS];      // one per audio / audioFFT input, else 0
  int        audio_w[ISF_MAX_INPUTS], audio_h[ISF_MAX_INPUTS];
  std::vector<float> audio_scratch;          // one row set, made at load
};

// ---------------------------------------------------------------- files

// The whole of a regular file of at most ISF_MAX_SOURCE_BYTES. 1 read; 0 refused.
static int ReadSource(const char* path, std::string* text, char* why, size_t why_size)
{
  struct stat st;
  if (stat(path, &st) != 0)
    return IsfFail(why, why_size, "%s: %s", path, strerror(errno));
  if (!S_ISREG(st.st_mode))
    return IsfFail(why, why_size, "%s: not a regular file", path);
  if (st.st_size > ISF_MAX_SOURCE_BYTES)
    return IsfFail(why, why_size, "%s: longer than %d bytes", path, ISF_MAX_SOURCE_BYTES);
  FILE* f = fopen(path, "rb");
  if (!f)
    return IsfFail(why, why_size, "%s: %s", path, strerror(errno));
  text->resize((size_t)st.st_size);
  size_t got = fread(&(*text)[0], 1, text->size(), f);
  int bad = ferror(f);
  fclose(f);
  if (bad)
    return IsfFail(why, why_size, "%s: cannot be read", path);
  text->resize(got);
  if (memchr(text->data(), '\0', text->size()))
    return IsfFail(why, why_size, "%s: holds a NUL byte (not a text file)", path);
  return 1;
}

static const char* BaseName(const char* path)
{
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// ---------------------------------------------------------------- programs

// The GLSL version the context offers, as 120, 130, ..., 450.
static int ContextGLSL(void)
{
  const char* v = (const char*)glGetString(GL_SHADING_LANGUAGE_VERSION);
  int major = 1, minor = 20;
  if (v && sscanf(v, "%d.%d", &major, &minor) == 2)
    return major * 100 + (minor < 10 ? minor * 10 : minor);
  return 120;
}

// The info log of a shader or a program.
static std::string InfoLog(GLuint object)
{
  int shader = glIsShader(object);
  GLint length = 0;
  if (shader)
    glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
  else
    glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
  std::string log((size_t)(length > 0 ? length : 1), '\0');
  if (shader)
    glGetShaderInfoLog(object, (GLsizei)log.size(), NULL, &log[0]);
  else
    glGetProgramInfoLog(object, (GLsizei)log.size(), NULL, &log[0]);
  log.resize(strlen(log.c_str()));
  return log;
}

// Compiles one stage; its code starts at line code_line of source and is line
// first_line of the file. The shader, or 0 with the log (in the file's lines) in why.
static GLuint Compile(GLenum stage, const std::string& source, const char* file, int code_line,
                      int first_line, char* why, size_t why_size)
{
  GLuint sh = glCreateShader(stage);
  const char* text = source.c_str();
  glShaderSource(sh, 1, &text, NULL);
  glCompileShader(sh);
  GLint ok = 0;
  glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
  if (ok)
    return sh;
  // The first error on the refusal's line, the rest of the log below it.
  std::string log = IsfMapLog(InfoLog(sh).c_str(), file, code_line, first_line);
  while (!log.empty() && log.back() == '\n')
    log.pop_back();
  IsfFail(why, why_size, "%s does not compile: %s", file, log.c_str());
  glDeleteShader(sh);
  return 0;
}

// Links vs and fs (either may be 0). The program, or 0 with the log in why.
static GLuint Link(GLuint vs, GLuint fs, char* why, size_t why_size)
{
  GLuint prog = glCreateProgram();
  if (vs) glAttachShader(prog, vs);
  if (fs) glAttachShader(prog, fs);
  glLinkProgram(prog);
  GLint ok = 0;
  glGetProgramiv(prog, GL_LINK_STATUS, &ok);
  if (ok)
    return prog;
  IsfFail(why, why_size, "the program does not link:\n%s", InfoLog(prog).c_str());
  glDeleteProgram(prog);
  return 0;
}

// Builds pass p's own program (PASSINDEX a constant) into *program and returns which
// samplers it reads, a bit per unit; all bits, and no program, when it does not build.
static unsigned BuildPass(IsfScene* s, const char* fs_code, const char* vs_code, int glsl_max, int p,
                          GLuint* program)
{
  IsfSources src;
  char ignored[256];
  *program = 0;
  if (!IsfAssemble(&s->desc, fs_code, s->desc.code_line, vs_code, glsl_max, p, &src, ignored,
                   sizeof ignored))
    return ~0u;
  GLuint fs = Compile(GL_FRAGMENT_SHADER, src.fragment, s->fs_name, 0, 0, ignored, sizeof ignored);
  if (!fs)
    return ~0u;
  GLuint prog = Link(s->vs, fs, ignored, sizeof ignored);
  glDeleteShader(fs);
  if (!prog)
    return ~0u;
  unsigned reads = 0;
  GLint count = 0;
  glGetProgramiv(prog, GL_ACTIVE_UNIFORMS, &count);
  for (GLint i = 0; i < count; i++) {
    char name[ISF_MAX_NAME + 8];
    GLint size;
    GLenum type;
    glGetActiveUniform(prog, (GLuint)i, sizeof name, NULL, &size, &type, name);
    for (int u = 0; u < src.sampler_count; u++)
      if (!strcmp(name, src.samplers[u].name))
        reads |= 1u << u;
  }
  *program = prog;
  return reads;
}

// ---------------------------------------------------------------- buffers

static void MakeTexture(GLuint tex, int is_float, int w, int h)
{
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_2D, 0, is_float ? GL_RGBA32F_ARB : GL_RGBA8, w, h, 0, GL_RGBA,
               is_float ? GL_FLOAT : GL_UNSIGNED_BYTE, NULL);
}

static void ClearTarget(GLuint fbo, int w, int h)
{
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, fbo);
  glViewport(0, 0, w, h);
  glScissor(0, 0, w, h);
  glClear(GL_COLOR_BUFFER_BIT);
}

// Makes (or remakes at a new size) buffer b. A pair keeps its picture, scaled; the
// rest starts transparent black. Expects the draw state of IsfDraw (scissor on, clear
// colour 0). 1 made; 0 the GL cannot draw into it.
static int SizeBuffer(IsfScene* s, IsfBuffer* b, int w, int h)
{
  GLuint old_tex = 0, old_fbo = 0;
  int old_w = b->w, old_h = b->h, n = b->pair ? 2 : 1;
  if (b->w && b->pair) {
    old_tex = b->tex[b->cur];
    old_fbo = b->fbo[b->cur];
    b->tex[b->cur] = b->fbo[b->cur] = 0;
  }
  for (int k = 0; k < 2; k++) {
    if (b->fbo[k]) glDeleteFramebuffersEXT(1, &b->fbo[k]);
    if (b->tex[k]) glDeleteTextures(1, &b->tex[k]);
    b->fbo[k] = b->tex[k] = 0;
  }
  b->w = w;
  b->h = h;
  int complete = 1;
  for (int k = 0; k < n; k++) {
    glGenTextures(1, &b->tex[k]);
    MakeTexture(b->tex[k], b->is_float, w, h);
    glGenFramebuffersEXT(1, &b->fbo[k]);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, b->fbo[k]);
    glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, b->tex[k], 0);
    if (glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT) != GL_FRAMEBUFFER_COMPLETE_EXT)
      complete = 0;
    ClearTarget(b->fbo[k], w, h);
  }
  if (old_tex) {
    if (s->blit_ok && complete) {
      glBindFramebuffer(GL_READ_FRAMEBUFFER, old_fbo);
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, b->fbo[b->cur]);
      glBlitFramebuffer(0, 0, old_w, old_h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    }
    glDeleteFramebuffersEXT(1, &old_fbo);
    glDeleteTextures(1, &old_tex);
  }
  return complete;
}

static void FreeBuffer(IsfBuffer* b)
{
  for (int k = 0; k < 2; k++) {
    if (b->fbo[k]) glDeleteFramebuffersEXT(1, &b->fbo[k]);
    if (b->tex[k]) glDeleteTextures(1, &b->tex[k]);
    b->fbo[k] = b->tex[k] = 0;
  }
  b->w = b->h = 0;
}

// ---------------------------------------------------------------- GL state

// Capabilities the host switches off while it draws.
static const GLenum kOff[] = {GL_BLEND, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_ALPHA_TEST,
                              GL_CULL_FACE, GL_COLOR_LOGIC_OP, GL_FRAMEBUFFER_SRGB};
enum { NUM_OFF = sizeof kOff / sizeof kOff[0] };

// Everything IsfDraw changes, as it was.
typedef struct {
  GLint     draw_fbo, read_fbo;
  GLint     viewport[4], scissor[4];
  GLboolean scissor_on, off[NUM_OFF];
  GLboolean color_mask[4];
  GLfloat   clear_color[4];
  GLint     polygon_mode[2];
  GLint     clamp_color;
  GLint     program, active_unit;
  GLint     bound[ISF_MAX_IMAGES];
  GLint     unpack[5];     // alignment, row length, skip rows, skip pixels, unpack buffer
} SavedState;

static int HaveSRGB(void) { return GLEW_VERSION_3_0 || GLEW_ARB_framebuffer_sRGB || GLEW_EXT_framebuffer_sRGB; }

// The texture units the host binds on: one per sampler, and unit 0 (where buffers
// are made and memory is read and written) in any case.
static int UnitsTouched(const IsfScene* s)
{
  return s->sampler_count > 0 ? s->sampler_count : 1;
}

static void SaveState(const IsfScene* s, SavedState* st)
{
  if (s->blit_ok) {
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &st->draw_fbo);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &st->read_fbo);
  } else {
    glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &st->draw_fbo);
    st->read_fbo = st->draw_fbo;
  }
  glGetIntegerv(GL_VIEWPORT, st->viewport);
  glGetIntegerv(GL_SCISSOR_BOX, st->scissor);
  st->scissor_on = glIsEnabled(GL_SCISSOR_TEST);
  for (int k = 0; k < NUM_OFF; k++)
    st->off[k] = kOff[k] == GL_FRAMEBUFFER_SRGB && !HaveSRGB() ? GL_FALSE : glIsEnabled(kOff[k]);
  glGetBooleanv(GL_COLOR_WRITEMASK, st->color_mask);
  glGetFloatv(GL_COLOR_CLEAR_VALUE, st->clear_color);
  glGetIntegerv(GL_POLYGON_MODE, st->polygon_mode);
  if (GLEW_VERSION_3_0)
    glGetIntegerv(GL_CLAMP_FRAGMENT_COLOR, &st->clamp_color);
  glGetIntegerv(GL_CURRENT_PROGRAM, &st->program);
  glGetIntegerv(GL_ACTIVE_TEXTURE, &st->active_unit);
  for (int u = 0; u < UnitsTouched(s); u++) {
    glActiveTexture(GL_TEXTURE0 + u);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &st->bound[u]);
  }
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &st->unpack[0]);
  glGetIntegerv(GL_UNPACK_ROW_LENGTH, &st->unpack[1]);
  glGetIntegerv(GL_UNPACK_SKIP_ROWS, &st->unpack[2]);
  glGetIntegerv(GL_UNPACK_SKIP_PIXELS, &st->unpack[3]);
  glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &st->unpack[4]);
}

// The state every pass draws with.
static void SetDrawState(void)
{
  for (int k = 0; k < NUM_OFF; k++)
    if (kOff[k] != GL_FRAMEBUFFER_SRGB || HaveSRGB())
      glDisable(kOff[k]);
  glEnable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glActiveTexture(GL_TEXTURE0);
  if (GLEW_VERSION_3_0)
    glClampColor(GL_CLAMP_FRAGMENT_COLOR, GL_FIXED_ONLY);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
}

static void RestoreState(const IsfScene* s, const SavedState* st)
{
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, (GLuint)st->unpack[4]);
  glPixelStorei(GL_UNPACK_ALIGNMENT, st->unpack[0]);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, st->unpack[1]);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, st->unpack[2]);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, st->unpack[3]);
  for (int u = 0; u < UnitsTouched(s); u++) {
    glActiveTexture(GL_TEXTURE0 + u);
    glBindTexture(GL_TEXTURE_2D, (GLuint)st->bound[u]);
  }
  glActiveTexture((GLenum)st->active_unit);
  glUseProgram((GLuint)st->program);
  if (GLEW_VERSION_3_0)
    glClampColor(GL_CLAMP_FRAGMENT_COLOR, (GLenum)st->clamp_color);
  glPolygonMode(GL_FRONT, (GLenum)st->polygon_mode[0]);
  glPolygonMode(GL_BACK, (GLenum)st->polygon_mode[1]);
  glClearColor(st->clear_color[0], st->clear_color[1], st->clear_color[2], st->clear_color[3]);
  glColorMask(st->color_mask[0], st->color_mask[1], st->color_mask[2], st->color_mask[3]);
  for (int k = 0; k < NUM_OFF; k++)
    if (st->off[k])
      glEnable(kOff[k]);
  if (!st->scissor_on)
    glDisable(GL_SCISSOR_TEST);
  glScissor(st->scissor[0], st->scissor[1], st->scissor[2], st->scissor[3]);
  glViewport(st->viewport[0], st->viewport[1], st->viewport[2], st->viewport[3]);
  if (s->blit_ok) {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, (GLuint)st->draw_fbo);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, (GLuint)st->read_fbo);
  } else {
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, (GLuint)st->draw_fbo);
  }
}

// ---------------------------------------------------------------- load and release

void IsfRelease(IsfScene* s)
{
  if (!s)
    return;
  for (int p = 0; p < ISF_MAX_PASSES; p++)
    FreeBuffer(&s->buffers[p]);
  for (int i = 0; i < ISF_MAX_INPUTS; i++)
    if (s->audio_tex[i])
      glDeleteTextures(1, &s->audio_tex[i]);
  for (int p = 0; p < ISF_MAX_PASSES; p++)
    if (s->pass[p].program) glDeleteProgram(s->pass[p].program);
  if (s->all.program) glDeleteProgram(s->all.program);
  if (s->vs) glDeleteShader(s->vs);
  if (s->fs) glDeleteShader(s->fs);
  IsfFreeSizes(s->sizes);
  delete s;
}

// Refuses the load: everything made so far goes.
static IsfScene* Refuse(IsfScene* s)
{
  IsfRelease(s);
  return NULL;
}

// Where prog's uniforms are; its samplers on their units and the buffers' rectangles,
// which never change.
static void FindLocations(const IsfScene* s, IsfProgram* prog)
{
  GLuint p = prog->program;
  GLint was = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &was);
  glUseProgram(p);
  prog->loc_pass = glGetUniformLocation(p, "PASSINDEX");
  prog->loc_size = glGetUniformLocation(p, "RENDERSIZE");
  prog->loc_time = glGetUniformLocation(p, "TIME");
  prog->loc_delta = glGetUniformLocation(p, "TIMEDELTA");
  prog->loc_frame = glGetUniformLocation(p, "FRAMEINDEX");
  prog->loc_date = glGetUniformLocation(p, "DATE");
  for (int i = 0; i < s->desc.input_count; i++)
    prog->loc_input[i] = s->desc.inputs[i].type < ISF_IMAGE ? glGetUniformLocation(p, s->desc.inputs[i].name) : -1;
  for (int u = 0; u < s->sampler_count; u++) {
    const char* n = s->samplers[u].name;
    std::string rect = std::string("isf_rect_") + n, size = std::string("_") + n + "_imgSize";
    glUniform1i(glGetUniformLocation(p, n), u);
    prog->loc_rect[u] = glGetUniformLocation(p, rect.c_str());
    prog->loc_imgsize[u] = glGetUniformLocation(p, size.c_str());
    if (s->samplers[u].kind == ISF_SAMPLER_TARGET)
      glUniform4f(prog->loc_rect[u], 0.0f, 0.0f, 1.0f, 1.0f);
  }
  glUseProgram((GLuint)was);
}

// Builds the programs and learns what each pass reads. 1 built; 0 refused.
static int BuildScene(IsfScene* s, const std::string& fs_text, const std::string* vs_text,
                      const char* vs_name, char* why, size_t why_size)
{
  int glsl_max = ContextGLSL();
  const char* fs_code = fs_text.c_str() + s->desc.code_offset;
  const char* vs_code = vs_text ? vs_text->c_str() : NULL;
  IsfSources src;
  if (!IsfAssemble(&s->desc, fs_code, s->desc.code_line, vs_code, glsl_max, -1, &src, why, why_size))
    return 0;
  GLint units = 0;
  glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &units);
  if (src.sampler_count > units)
    return IsfFail(why, why_size, "%d images, and this GL has %d texture units", src.sampler_count, units);
  s->version = src.version;
  s->sampler_count = src.sampler_count;
  memcpy(s->samplers, src.samplers, sizeof src.samplers);
  if (!(s->vs = Compile(GL_VERTEX_SHADER, src.vertex, vs_name, src.vertex_code_line, 1, why, why_size)) ||
      !(s->fs = Compile(GL_FRAGMENT_SHADER, src.fragment, s->fs_name, src.fragment_code_line,
                        s->desc.code_line, why, why_size)) ||
      !(s->all.program = Link(s->vs, s->fs, why, why_size)))
    return 0;
  for (int p = 0; p < ISF_MAX_PASSES; p++)
    s->unit_of_pass[p] = -1;
  for (int u = 0; u < s->sampler_count; u++)
    if (s->samplers[u].kind == ISF_SAMPLER_TARGET)
      s->unit_of_pass[s->samplers[u].index] = u;
  FindLocations(s, &s->all);

  // Each pass of several its own program; what each reads, for the pairs and for reads
  // of buffers not drawn yet.
  for (int p = 0; p < s->desc.pass_count && s->desc.pass_count > 1; p++) {
    unsigned reads = BuildPass(s, fs_code, vs_code, glsl_max, p, &s->pass[p].program);
    if (s->pass[p].program)
      FindLocations(s, &s->pass[p]);
    for (int q = 0; q < s->desc.pass_count; q++) {
      int u = s->unit_of_pass[q];
      if (u < 0 || !(reads & (1u << u)))
        continue;
      if (q == p)
        s->buffers[q].pair = 1;
      else if (q > p && !s->desc.passes[q].persistent && reads != ~0u)
        return IsfFail(why, why_size, "pass %d reads \"%s\" before any pass draws it", p + 1,
                       s->desc.passes[q].target);
    }
  }
  return 1;
}

IsfScene* IsfLoad(const char* fs_path, int width, int height, char* why, size_t why_size)
{
  IsfScene* s = new IsfScene();
  std::string fs_text, vs_text;
  if (!ReadSource(fs_path, &fs_text, why, why_size))
    return Refuse(s);
  snprintf(s->fs_name, sizeof s->fs_name, "%s", BaseName(fs_path));

  // The .vs of the same base name, when there is one.
  std::string vs_path = fs_path;
  size_t dot = vs_path.rfind('.');
  size_t slash = vs_path.rfind('/');
  vs_path = (dot != std::string::npos && (slash == std::string::npos || dot > slash) ? vs_path.substr(0, dot) : vs_path) + ".vs";
  struct stat st;
  int has_vs = stat(vs_path.c_str(), &st) == 0;
  if (has_vs && !ReadSource(vs_path.c_str(), &vs_text, why, why_size))
    return Refuse(s);

  std::string dir = slash == std::string::npos ? std::string() : std::string(fs_path, slash);
  if (!IsfParseHeader(fs_text.data(), fs_text.size(), dir.c_str(), &s->desc, why, why_size) ||
      !IsfCheckImported(&s->desc, why, why_size))
    return Refuse(s);

  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &s->max_side);
  s->float_ok = GLEW_VERSION_3_0 || GLEW_ARB_texture_float;
  s->blit_ok = GLEW_VERSION_3_0 || GLEW_ARB_framebuffer_object;
  for (int p = 0; p < s->desc.pass_count; p++) {
    const IsfPass* pass = &s->desc.passes[p];
    if (pass->is_float && !s->float_ok)
      return IsfFail(why, why_size, "pass %d: FLOAT buffers need float textures, which this GL lacks", p + 1), Refuse(s);
    s->buffers[p].in_use = pass->target[0] != '\0';
    s->buffers[p].is_float = pass->is_float;
    s->buffers[p].pair = pass->persistent && s->buffers[p].in_use;
  }
  if (s->desc.pass_count && s->desc.passes[s->desc.pass_count - 1].target[0] && !s->blit_ok)
    return IsfFail(why, why_size, "the last pass draws a buffer, and this GL cannot copy it to the output"), Refuse(s);
  if (!(s->sizes = IsfCompileSizes(&s->desc, width, height, s->max_side, why, why_size)))
    return Refuse(s);
  const char* vs_name = has_vs ? BaseName(vs_path.c_str()) : "the host's vertex stage";
  if (!BuildScene(s, fs_text, has_vs ? &vs_text : NULL, vs_name, why, why_size))
    return Refuse(s);

  for (int p = 0; p < s->desc.pass_count; p++)
    if (s->buffers[p].pair)
      s->memory_pass[s->memory_count++] = p;
  for (int i = 0; i < s->desc.input_count; i++)
    if (s->desc.inputs[i].type == ISF_AUDIO || s->desc.inputs[i].type == ISF_AUDIOFFT) {
      glGenTextures(1, &s->audio_tex[i]);
      s->audio_scratch.resize((size_t)ISF_MAX_AUDIO_COLUMNS * ISF_MAX_AUDIO_ROWS);
    }

  // The buffers at the first size (a pass reading its own buffer is known only now).
  IsfValue defaults[ISF_MAX_INPUTS];
  IsfDefaultValues(&s->desc, defaults);
  if (!IsfEvalSizes(s->sizes, width, height, defaults, s->size, why, why_size))
    return Refuse(s);
  SavedState saved;
  SaveState(s, &saved);
  SetDrawState();
  int made = 1;
  for (int p = 0; p < s->desc.pass_count && made; p++)
    if (s->buffers[p].in_use && !SizeBuffer(s, &s->buffers[p], s->size[p][0], s->size[p][1]))
      made = IsfFail(why, why_size, "pass %d: the GL cannot draw into a %s buffer of %dx%d", p + 1,
                     s->buffers[p].is_float ? "RGBA32F" : "RGBA8", s->size[p][0], s->size[p][1]);
  RestoreState(s, &saved);
  return made ? s : Refuse(s);
}

const IsfDesc* IsfDescription(const IsfScene* s) { return &s->desc; }
int IsfGLSLVersion(const IsfScene* s) { return s->version; }

// ---------------------------------------------------------------- one frame

// Where the picture lies in the caller's texture, as texture coordinates of its
// bottom-left corner and its extent (negative when stored upside down).
static void ImageRect(const IsfImage* im, float rect[4])
{
  float tw = (float)(im->tex_width > 0 ? im->tex_width : im->width);
  float th = (float)(im->tex_height > 0 ? im->tex_height : im->height);
  if (tw <= 0.0f || th <= 0.0f) {
    rect[0] = rect[1] = 0.0f;
    rect[2] = rect[3] = 1.0f;
    return;
  }
  float x = im->tex_width > 0 ? (float)im->x : 0.0f, y = im->tex_width > 0 ? (float)im->y : 0.0f;
  rect[0] = x / tw;
  rect[2] = (float)im->width / tw;
  if (im->flipped) {   // the picture's top row is the texture's row y
    rect[1] = (y + (float)im->height) / th;
    rect[3] = -(float)im->height / th;
  } else {
    rect[1] = y / th;
    rect[3] = (float)im->height / th;
  }
}

// An audio input's texture for this frame: rows x columns, MAX columns when it says so
// (each column the mean of the samples it covers), waveforms centred on 0.5.
static void UploadAudio(IsfScene* s, int i, const IsfAudio* a, int unit)
{
  const IsfInput* in = &s->desc.inputs[i];
  int rows = a->samples && a->rows > 0 ? (a->rows < ISF_MAX_AUDIO_ROWS ? a->rows : ISF_MAX_AUDIO_ROWS) : 0;
  int src_cols = rows ? a->columns : 0;
  int cols = in->audio_columns ? in->audio_columns
             : src_cols > ISF_MAX_AUDIO_COLUMNS ? ISF_MAX_AUDIO_COLUMNS : src_cols;
  float* out = s->audio_scratch.data();
  float centre = in->type == ISF_AUDIO ? 0.5f : 0.0f, scale = in->type == ISF_AUDIO ? 0.5f : 1.0f;
  if (rows == 0 || src_cols <= 0 || cols <= 0) {
    rows = cols = 1;
    out[0] = centre;
  } else {
    for (int r = 0; r < rows; r++) {
      const float* row = a->samples + (size_t)r * (size_t)src_cols;
      for (int c = 0; c < cols; c++) {
        long first = (long)((double)c * src_cols / cols);
        long end = (long)((double)(c + 1) * src_cols / cols);
        if (end <= first)
          end = first + 1;
        double sum = 0.0;
        for (long k = first; k < end; k++)
          sum += row[k];
        out[(size_t)r * cols + c] = centre + scale * (float)(sum / (double)(end - first));
      }
    }
  }
  glActiveTexture(GL_TEXTURE0 + unit);
  glBindTexture(GL_TEXTURE_2D, s->audio_tex[i]);
  if (s->audio_w[i] != cols || s->audio_h[i] != rows) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, s->float_ok ? GL_LUMINANCE32F_ARB : GL_LUMINANCE8, cols, rows, 0,
                 GL_LUMINANCE, GL_FLOAT, out);
    s->audio_w[i] = cols;
    s->audio_h[i] = rows;
  } else {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, cols, rows, GL_LUMINANCE, GL_FLOAT, out);
  }
}

static void DrawQuad(void)
{
  glBegin(GL_QUADS);
  glVertex2f(-1.0f, -1.0f);
  glVertex2f(1.0f, -1.0f);
  glVertex2f(1.0f, 1.0f);
  glVertex2f(-1.0f, 1.0f);
  glEnd();
}

// The frame's values into prog, which is current.
static void SetFrameUniforms(const IsfScene* s, const IsfProgram* prog, const IsfFrame* f,
                             const IsfValue* values, const float rects[][4], const float img_sizes[][2])
{
  const IsfDesc* d = &s->desc;
  glUniform1f(prog->loc_time, (float)f->time);
  glUniform1f(prog->loc_delta, (float)f->time_delta);
  glUniform1i(prog->loc_frame, f->frame_index);
  glUniform4fv(prog->loc_date, 1, f->date);
  for (int i = 0; i < d->input_count; i++) {
    GLint loc = prog->loc_input[i];
    const IsfValue* v = &values[i];
    switch (d->inputs[i].type) {
      case ISF_EVENT:
      case ISF_BOOL:
      case ISF_LONG:    glUniform1i(loc, v->i); break;
      case ISF_FLOAT:   glUniform1f(loc, v->f[0]); break;
      case ISF_POINT2D: glUniform2f(loc, v->f[0], v->f[1]); break;
      case ISF_COLOR:   glUniform4fv(loc, 1, v->f); break;
    }
  }
  for (int u = 0; u < s->sampler_count; u++) {
    glUniform2f(prog->loc_imgsize[u], img_sizes[u][0], img_sizes[u][1]);
    if (s->samplers[u].kind != ISF_SAMPLER_TARGET)
      glUniform4fv(prog->loc_rect[u], 1, rects[u]);
  }
}

int IsfDraw(IsfScene* s, const IsfFrame* f, char* why, size_t why_size)
{
  const IsfDesc* d = &s->desc;
  IsfValue none[1];
  const IsfValue* values = f->values ? f->values : none;
  int sizes[ISF_MAX_PASSES][2];
  if (d->input_count > 0 && !f->values)
    return IsfFail(why, why_size, "no input values");
  if (!IsfEvalSizes(s->sizes, f->width, f->height, values, sizes, why, why_size))
    return 0;

  SavedState saved;
  SaveState(s, &saved);
  SetDrawState();
  for (int p = 0; p < d->pass_count; p++) {
    IsfBuffer* b = &s->buffers[p];
    if (b->in_use && (b->w != sizes[p][0] || b->h != sizes[p][1]))
      SizeBuffer(s, b, sizes[p][0], sizes[p][1]);
  }

  // The images: bound once on their units, their rectangles and sizes for every program.
  float rects[ISF_MAX_IMAGES][4], img_sizes[ISF_MAX_IMAGES][2];
  for (int u = 0; u < s->sampler_count; u++) {
    const IsfSampler* sm = &s->samplers[u];
    float* rect = rects[u];
    rect[0] = rect[1] = 0.0f;
    rect[2] = rect[3] = 1.0f;
    if (sm->kind == ISF_SAMPLER_TARGET) {
      const IsfBuffer* b = &s->buffers[sm->index];
      img_sizes[u][0] = (float)b->w;
      img_sizes[u][1] = (float)b->h;
      continue;
    }
    const IsfInput* in = sm->kind == ISF_SAMPLER_INPUT ? &d->inputs[sm->index] : NULL;
    if (in && in->type != ISF_IMAGE) {
      UploadAudio(s, sm->index, &values[sm->index].audio, u);
      img_sizes[u][0] = (float)s->audio_w[sm->index];
      img_sizes[u][1] = (float)s->audio_h[sm->index];
    } else {
      static const IsfImage kBlack = {0, 1, 1, 0, 0, 0, 0, 0};
      const IsfImage* im = in ? &values[sm->index].image
                           : f->imported ? &f->imported[sm->index] : &kBlack;
      ImageRect(im, rect);
      glActiveTexture(GL_TEXTURE0 + u);
      glBindTexture(GL_TEXTURE_2D, im->texture);
      img_sizes[u][0] = (float)(im->width > 0 ? im->width : 1);
      img_sizes[u][1] = (float)(im->height > 0 ? im->height : 1);
    }
  }

  // The passes, each with its own program (or the one of all passes).
  GLuint output = f->framebuffer;
  const IsfProgram* current = NULL;
  for (int p = 0; p < d->pass_count; p++) {
    IsfBuffer* b = &s->buffers[p];
    int write = b->pair ? 1 - b->cur : 0;
    int w = b->in_use ? b->w : f->width, h = b->in_use ? b->h : f->height;
    const IsfProgram* prog = s->pass[p].program ? &s->pass[p] : &s->all;
    if (prog != current) {
      glUseProgram(prog->program);
      SetFrameUniforms(s, prog, f, values, rects, img_sizes);
      current = prog;
    }
    // Each buffer is read as it stands; the one being drawn, unless a pair, is unbound.
    for (int q = 0; q < d->pass_count; q++) {
      int u = s->unit_of_pass[q];
      if (u < 0)
        continue;
      glActiveTexture(GL_TEXTURE0 + u);
      glBindTexture(GL_TEXTURE_2D, q == p && !b->pair ? 0 : s->buffers[q].tex[s->buffers[q].cur]);
    }
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, b->in_use ? b->fbo[write] : output);
    glViewport(0, 0, w, h);
    glScissor(0, 0, w, h);
    glClear(GL_COLOR_BUFFER_BIT);
    glUniform1i(prog->loc_pass, p);
    glUniform2f(prog->loc_size, (float)w, (float)h);
    DrawQuad();
    b->cur = write;
  }

  // The last pass's buffer is the output too.
  const IsfBuffer* last = &s->buffers[d->pass_count - 1];
  if (last->in_use) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, last->fbo[last->cur]);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, output);
    glViewport(0, 0, f->width, f->height);
    glScissor(0, 0, f->width, f->height);
    glBlitFramebuffer(0, 0, last->w, last->h, 0, 0, f->width, f->height, GL_COLOR_BUFFER_BIT, GL_LINEAR);
  }
  RestoreState(s, &saved);
  return 1;
}

// ---------------------------------------------------------------- memory

int IsfKeepsMemory(const IsfScene* s) { return s->memory_count > 0; }
int IsfMemoryCount(const IsfScene* s) { return s->memory_count; }

void IsfClearMemory(IsfScene* s)
{
  SavedState saved;
  SaveState(s, &saved);
  SetDrawState();
  for (int m = 0; m < s->memory_count; m++) {
    IsfBuffer* b = &s->buffers[s->memory_pass[m]];
    for (int k = 0; k < 2; k++)
      ClearTarget(b->fbo[k], b->w, b->h);
  }
  RestoreState(s, &saved);
}

int IsfMemory(const IsfScene* s, int i, IsfMemoryInfo* info)
{
  if (i < 0 || i >= s->memory_count)
    return 0;
  int p = s->memory_pass[i];
  const IsfBuffer* b = &s->buffers[p];
  info->name = s->desc.passes[p].target;
  info->width = b->w;
  info->height = b->h;
  info->is_float = b->is_float;
  info->bytes = (size_t)b->w * (size_t)b->h * 4 * (b->is_float ? 4 : 1);
  return 1;
}

int IsfReadMemory(IsfScene* s, int i, void* data, size_t bytes)
{
  IsfMemoryInfo info;
  if (!IsfMemory(s, i, &info) || bytes != info.bytes)
    return 0;
  const IsfBuffer* b = &s->buffers[s->memory_pass[i]];
  GLint unit, bound, pack[5];
  glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
  glActiveTexture(GL_TEXTURE0);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glGetIntegerv(GL_PACK_ALIGNMENT, &pack[0]);
  glGetIntegerv(GL_PACK_ROW_LENGTH, &pack[1]);
  glGetIntegerv(GL_PACK_SKIP_ROWS, &pack[2]);
  glGetIntegerv(GL_PACK_SKIP_PIXELS, &pack[3]);
  glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack[4]);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glPixelStorei(GL_PACK_SKIP_ROWS, 0);
  glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
  glBindTexture(GL_TEXTURE_2D, b->tex[b->cur]);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, b->is_float ? GL_FLOAT : GL_UNSIGNED_BYTE, data);
  glBindTexture(GL_TEXTURE_2D, (GLuint)bound);
  glPixelStorei(GL_PACK_ALIGNMENT, pack[0]);
  glPixelStorei(GL_PACK_ROW_LENGTH, pack[1]);
  glPixelStorei(GL_PACK_SKIP_ROWS, pack[2]);
  glPixelStorei(GL_PACK_SKIP_PIXELS, pack[3]);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, (GLuint)pack[4]);
  glActiveTexture((GLenum)unit);
  return 1;
}

int IsfWriteMemory(IsfScene* s, int i, int width, int height, const void* data, size_t bytes,
                   char* why, size_t why_size)
{
  if (i < 0 || i >= s->memory_count)
    return IsfFail(why, why_size, "no buffer %d lives from frame to frame", i);
  IsfBuffer* b = &s->buffers[s->memory_pass[i]];
  size_t want = (size_t)(width > 0 ? width : 0) * (size_t)(height > 0 ? height : 0) * 4 * (b->is_float ? 4 : 1);
  if (width < 1 || height < 1 || width > s->max_side || height > s->max_side || bytes != want)
    return IsfFail(why, why_size, "buffer \"%s\": %zu bytes do not make a %dx%d picture",
                   s->desc.passes[s->memory_pass[i]].target, bytes, width, height);
  SavedState saved;
  SaveState(s, &saved);
  SetDrawState();
  if (b->w != width || b->h != height)
    SizeBuffer(s, b, width, height);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, b->tex[b->cur]);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA,
                  b->is_float ? GL_FLOAT : GL_UNSIGNED_BYTE, data);
  RestoreState(s, &saved);
  return 1;
}
