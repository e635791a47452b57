// Shader program loader: builds each GLSL program from a pair of source files that
// share a base name ("<base>.vs", "<base>.fs"), echoing the sources and every driver
// info log to the log, then checking the compile and link results: a program that does
// not build is refused with the reason, never handed out.
#include "engine/engine.h"
#include "engine/analysis.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

GLuint projector_shaderProg = 0;
GLuint console_shaderProg   = 0;
GLuint eye_shaderProg       = 0;
GLuint eye_post_shaderProg  = 0;
GLuint fsquad_shaderProg    = 0;
GLuint copquad_shaderProg   = 0;
GLuint redcircle_shaderProg = 0;
GLuint vhs_shaderProg       = 0;

static const size_t kShaderNameSize = 256;   // base name + ".vs" + terminator

#define SOURCE_RULE "----------------------------------------------------\n"   // 52 hyphens

// The show's programs, loaded in this order at start-up.
static const struct {
  const char* base;
  GLuint*     program;
} kPrograms[] = {
  {"data/shaders/projector", &projector_shaderProg},
  {"data/shaders/console",   &console_shaderProg},
  {"data/shaders/eye",       &eye_shaderProg},
  {"data/shaders/eye_post",  &eye_post_shaderProg},
  {"data/shaders/fsquad",    &fsquad_shaderProg},
  {"data/shaders/copquad",   &copquad_shaderProg},
  {"data/shaders/redcircle", &redcircle_shaderProg},
  {"data/shaders/vhs",       &vhs_shaderProg},
};

// Reports a source file that cannot be read. The log so far goes out first, so that
// a console showing both streams reads in order.
static char* CannotRead(FILE* file, const char* path)
{
  if (file)
    fclose(file);
  fflush(stdout);
  fprintf(stderr, "\terror, can't open file '%s' for reading\n", path);
  return NULL;
}

// Reads a whole file as text into a new heap string that the caller frees. The text is
// every byte read, less one final line feed; an empty file gives an empty text. Returns
// NULL, after a line on standard error, when the file cannot be read or held.
char* File2String(const char* path)
{
  // A directory opens like a file here but has no text to give, and a FIFO would
  // wait for a writer forever: only a regular file is read.
  if (NotRegularFile(path))
    return CannotRead(NULL, path);
  FILE* file = fopen(path, "r");
  struct stat info;
  if (!file || fstat(fileno(file), &info) != 0 || S_ISDIR(info.st_mode))
    return CannotRead(file, path);

  if (fseek(file, 0, SEEK_END) != 0)
    return CannotRead(file, path);
  long size = ftell(file);
  if (size < 0)
    return CannotRead(file, path);
  printf("\tshader source file \"%s\" is %ld bytes long\n", path, size);
  rewind(file);

  // One byte more than the file for the terminator, so an empty file gets a buffer too.
  char* text = (char*)malloc((size_t)size + 1);
  if (!text) {
    fclose(file);
    fflush(stdout);
    fprintf(stderr, "\terror, can't malloc space for file \"%s\"\n", path);
    return NULL;
  }

  size_t got = fread(text, 1, (size_t)size, file);
  if (ferror(file)) {
    free(text);
    return CannotRead(file, path);
  }
  if (got > 0 && text[got - 1] == '\n')
    got--;
  text[got] = '\0';
  fclose(file);
  return text;
}

// Prints the info log of a shader or program object, after a blank line; prints
// nothing when the log is empty.
void PrintShaderLog(GLuint obj)
{
  int is_shader = glIsShader(obj);
  GLint length = 0;
  if (is_shader)
    glGetShaderiv(obj, GL_INFO_LOG_LENGTH, &length);
  else
    glGetProgramiv(obj, GL_INFO_LOG_LENGTH, &length);
  if (length <= 0)
    return;

  char* log = (char*)malloc((size_t)length);
  if (!log)
    return;
  GLsizei written = 0;
  if (is_shader)
    glGetShaderInfoLog(obj, length, &written, log);
  else
    glGetProgramInfoLog(obj, length, &written, log);
  if (written > 0)
    printf("\n%s\n", log);
  free(log);
}

// Reads one source file for BuildShader and echoes it; NULL when it cannot be read
// (File2String has said why on standard error).
static char* LoadSource(const char* pFilename, const char* kind, const char* path)
{
  printf("\tLoadShader(\"%s\") %s shader source file: \"%s\"\n", pFilename, kind, path);
  char* source = File2String(path);
  if (!source)
    return NULL;
  printf("\tLoadShader(\"%s\") %s shader source:\n" SOURCE_RULE "%s\n" SOURCE_RULE,
         pFilename, kind, source);
  return source;
}

// Creates, fills and compiles one shader, logging each step and its info log.
static GLuint CompileShader(GLenum type, const char* tag, const char* source)
{
  printf("\tLoadShader(): %s glCreateShader\n", tag);
  GLuint shader = glCreateShader(type);
  PrintShaderLog(shader);

  printf("\tLoadShader(): %s glShaderSource\n", tag);
  glShaderSource(shader, 1, &source, NULL);
  PrintShaderLog(shader);

  printf("\tLoadShader(): %s glCompileShader\n", tag);
  glCompileShader(shader);
  PrintShaderLog(shader);

  printf("\tLoadShader(): %s compiled\n", tag);
  return shader;
}

// Nothing but blanks: some drivers accept such a source as an empty shader, but a
// program built from it draws nothing, so it counts as a compile failure.
static bool BlankSource(const char* source)
{
  for (const char* p = source; *p != '\0'; p++)
    if (!isspace((unsigned char)*p))
      return false;
  return true;
}

static bool Compiled(GLuint shader, const char* source)
{
  GLint status = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
  return status == GL_TRUE && !BlankSource(source);
}

// Fills *failure (when there is one): which file, why, and the object's info log cut to fit.
static void DescribeFailure(ShaderFailure* failure, const char* file, const char* reason, GLuint obj)
{
  if (!failure)
    return;
  snprintf(failure->file, sizeof failure->file, "%s", file);
  snprintf(failure->reason, sizeof failure->reason, "%s", reason);
  failure->log[0] = '\0';
  if (obj == 0)
    return;
  if (glIsShader(obj))
    glGetShaderInfoLog(obj, sizeof failure->log, NULL, failure->log);
  else
    glGetProgramInfoLog(obj, sizeof failure->log, NULL, failure->log);
}

// The end of a failed build: says so in place of the success line.
static GLuint BuildFailed(const char* pFilename, ShaderFailure* failure, const char* file,
                          const char* reason, GLuint obj)
{
  DescribeFailure(failure, file, reason, obj);
  printf("--- NIMBORA ENGINE: LoadShader(\"%s\") failed: %s\n", pFilename, reason);
  return 0;
}

GLuint BuildShader(const char* pFilename, ShaderFailure* failure)
{
  printf("--- NIMBORA ENGINE: LoadShader(\"%s\")\n", pFilename);

  char vsName[kShaderNameSize];
  char fsName[kShaderNameSize];
  memset(vsName, 0, sizeof vsName);
  memset(fsName, 0, sizeof fsName);
  snprintf(vsName, sizeof vsName, "%s.vs", pFilename);
  snprintf(fsName, sizeof fsName, "%s.fs", pFilename);

  char* vsSource = LoadSource(pFilename, "vertex", vsName);
  if (!vsSource)
    return BuildFailed(pFilename, failure, vsName, "cannot read the vertex shader source", 0);
  char* fsSource = LoadSource(pFilename, "fragment", fsName);
  if (!fsSource) {
    free(vsSource);
    return BuildFailed(pFilename, failure, fsName, "cannot read the fragment shader source", 0);
  }

  GLuint vs = CompileShader(GL_VERTEX_SHADER, "vs", vsSource);
  GLuint fs = CompileShader(GL_FRAGMENT_SHADER, "fs", fsSource);
  bool vsCompiled = Compiled(vs, vsSource);
  bool fsCompiled = Compiled(fs, fsSource);
  free(vsSource);
  free(fsSource);

  printf("\tLoadShader(): glCreateProgram\n");
  GLuint sp = glCreateProgram();
  PrintShaderLog(sp);

  printf("\tLoadShader(): glAttachShader vs\n");
  glAttachShader(sp, vs);
  PrintShaderLog(sp);

  printf("\tLoadShader(): glAttachShader fs\n");
  glAttachShader(sp, fs);
  PrintShaderLog(sp);

  printf("\tLoadShader(): glLinkProgram\n");
  glLinkProgram(sp);
  PrintShaderLog(sp);

  GLint linked = GL_FALSE;
  glGetProgramiv(sp, GL_LINK_STATUS, &linked);
  GLuint result = sp;
  if (!vsCompiled)
    result = BuildFailed(pFilename, failure, vsName, "the vertex shader did not compile", vs);
  else if (!fsCompiled)
    result = BuildFailed(pFilename, failure, fsName, "the fragment shader did not compile", fs);
  else if (linked != GL_TRUE)
    result = BuildFailed(pFilename, failure, "", "the program did not link", sp);

  if (result == 0) {   // a refused program leaves nothing behind
    glDeleteShader(vs);
    glDeleteShader(fs);
    glDeleteProgram(sp);
    return 0;
  }
  printf("--- NIMBORA ENGINE: LoadShader(\"%s\") success\n", pFilename);
  return sp;
}

// Builds the program, or ends start-up with the reason on standard error.
GLuint LoadShader(const char* pFilename)
{
  ShaderFailure failure;
  GLuint program = BuildShader(pFilename, &failure);
  if (program == 0)
    StartupFailed(failure.file[0] != '\0' ? failure.file : pFilename, failure.reason);
  return program;
}

void LoadShaderPrograms(void)
{
  for (size_t i = 0; i < sizeof kPrograms / sizeof kPrograms[0]; i++) {
    *kPrograms[i].program = LoadShader(kPrograms[i].base);
    RegisterSyncUniforms(kPrograms[i].program);
    RegisterAudioInputs(kPrograms[i].program);
  }
}

GLuint* ShowProgram(int index, const char** base)
{
  static_assert(sizeof kPrograms / sizeof kPrograms[0] == NUM_PROGRAMS, "program table size");
  *base = kPrograms[index].base;
  return kPrograms[index].program;
}
