// Shader program loader: builds each GLSL program from a pair of source files that
// share a base name ("<base>.vs", "<base>.fs"), echoing the sources and every driver
// info log to the log, then checking the compile and link results: a program that does
// not build is refused with the reason, never handed out.
#include "engine/engine.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

GLuint projector_shaderProg = 0;
GLuint console_shaderProg   = 0;
GLuint eye_shaderProg       = 0;
GLuint eye_post_shaderProg  = 0;
GLuint fsquad_shaderProg    = 0;
GLuint copquad_shaderProg   = 0;
GLuint redcircle_shaderProg = 0;
GLuint vhs_shaderProg       = 0;

ProgramHook program_built_hook = NULL;

static const size_t kShaderNameSize = 256;   // base name + ".vs" + terminator
static const char   kBlank[] = "the source holds nothing but blanks";   // a compile failure without a log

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

// The first line of log that says "error", else its first line that is not blank;
// "" for a log of blanks.
static void FirstErrorLine(const char* log, char* line, size_t size)
{
  const char* first = NULL;
  size_t first_length = 0;
  for (const char* at = log; *at;) {
    const char* end = strchr(at, '\n');
    size_t length = end ? (size_t)(end - at) : strlen(at);
    while (length > 0 && isspace((unsigned char)at[length - 1]))
      length--;
    std::string text(at, length);
    if (length > 0 && text.find("error") != std::string::npos) {
      snprintf(line, size, "%s", text.c_str());
      return;
    }
    if (length > 0 && first == NULL) {
      first = at;
      first_length = length;
    }
    at += end ? (size_t)(end - at) + 1 : strlen(at);
  }
  snprintf(line, size, "%.*s", (int)first_length, first ? first : "");
}

// Fills *failure (when there is one): which file, why, the object's info log cut to fit
// and its first error line (or what stands for it).
static void DescribeFailure(ShaderFailure* failure, const char* file, const char* reason, GLuint obj,
                            const char* no_log)
{
  if (!failure)
    return;
  snprintf(failure->file, sizeof failure->file, "%s", file);
  snprintf(failure->reason, sizeof failure->reason, "%s", reason);
  failure->log[0] = '\0';
  if (obj != 0 && glIsShader(obj))
    glGetShaderInfoLog(obj, sizeof failure->log, NULL, failure->log);
  else if (obj != 0)
    glGetProgramInfoLog(obj, sizeof failure->log, NULL, failure->log);
  FirstErrorLine(failure->log, failure->first_error, sizeof failure->first_error);
  if (failure->first_error[0] == '\0')
    snprintf(failure->first_error, sizeof failure->first_error, "%s", no_log);
}

// The end of a failed build: says so in place of the success line. no_log: what
// stands for the first error line when the driver gave none.
static GLuint BuildFailed(const char* pFilename, ShaderFailure* failure, const char* file,
                          const char* reason, GLuint obj, const char* no_log)
{
  DescribeFailure(failure, file, reason, obj, no_log);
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
    return BuildFailed(pFilename, failure, vsName, "cannot read the vertex shader source", 0, "");
  char* fsSource = LoadSource(pFilename, "fragment", fsName);
  if (!fsSource) {
    free(vsSource);
    return BuildFailed(pFilename, failure, fsName, "cannot read the fragment shader source", 0, "");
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
    result = BuildFailed(pFilename, failure, vsName, "the vertex shader did not compile", vs, kBlank);
  else if (!fsCompiled)
    result = BuildFailed(pFilename, failure, fsName, "the fragment shader did not compile", fs, kBlank);
  else if (linked != GL_TRUE)
    result = BuildFailed(pFilename, failure, "", "the program did not link", sp, "no linker log");

  if (result == 0) {   // a refused program leaves nothing behind
    glDeleteShader(vs);
    glDeleteShader(fs);
    glDeleteProgram(sp);
    return 0;
  }
  printf("--- NIMBORA ENGINE: LoadShader(\"%s\") success\n", pFilename);
  return sp;
}

// What a failed build ends start-up with, after "nimbora: <file>: ": the reason, and
// the compiler's first error line when it gave one.
static void FailureReason(const ShaderFailure* failure, char* text, size_t size)
{
  if (failure->first_error[0] != '\0')
    snprintf(text, size, "%s: %s", failure->reason, failure->first_error);
  else
    snprintf(text, size, "%s", failure->reason);
}

// Builds the program, or ends start-up with the reason and the compiler's first error
// line on standard error.
GLuint LoadShader(const char* pFilename)
{
  ShaderFailure failure;
  GLuint program = BuildShader(pFilename, &failure);
  if (program == 0) {
    char reason[sizeof failure.reason + sizeof failure.first_error + 2];
    FailureReason(&failure, reason, sizeof reason);
    StartupFailed(failure.file[0] != '\0' ? failure.file : pFilename, reason);
  }
  return program;
}

// ---------------------------------------------------------------- live mode: failures and stand-ins

static ShaderFailure program_failure[NUM_PROGRAMS];   // the last failed build of each program
static int           program_failed[NUM_PROGRAMS];    // 1: the last build of the program failed

const ShaderFailure* ProgramFailure(int index)
{
  return program_failed[index] ? &program_failure[index] : NULL;
}

// Compiles one stand-in shader, without a log line.
static GLuint QuietShader(GLenum type, const char* source)
{
  GLuint shader = glCreateShader(type);
  glShaderSource(shader, 1, &source, NULL);
  glCompileShader(shader);
  return shader;
}

GLuint StandInProgram(void)
{
  static const char* const kVertex =
      "void main() { gl_Position = ftransform(); gl_TexCoord[0] = gl_MultiTexCoord0; }";
  static const char* const kFragment = "void main() { gl_FragColor = vec4(1.0, 0.0, 1.0, 1.0); }";
  GLuint program = glCreateProgram();
  glAttachShader(program, QuietShader(GL_VERTEX_SHADER, kVertex));
  glAttachShader(program, QuietShader(GL_FRAGMENT_SHADER, kFragment));
  glLinkProgram(program);
  return program;
}

// A program and the shaders attached to it; a program that is current goes when it
// stops being current.
static void DeleteProgramAndShaders(GLuint program)
{
  if (program == 0 || !glIsProgram(program))
    return;
  GLuint shaders[2];
  GLsizei count = 0;
  glGetAttachedShaders(program, 2, &count, shaders);
  for (GLsizei i = 0; i < count; i++)
    glDeleteShader(shaders[i]);
  glDeleteProgram(program);
}

// Whether both shaders of program were compiled from exactly what base.vs and base.fs
// hold now (read as the loader reads them: less one final line feed).
static bool BuiltFromFiles(GLuint program, const char* base)
{
  if (program == 0 || !glIsProgram(program))
    return false;
  GLuint shaders[2];
  GLsizei count = 0;
  glGetAttachedShaders(program, 2, &count, shaders);
  if (count != 2)
    return false;
  for (GLsizei i = 0; i < count; i++) {
    GLint type = 0, length = 0;
    glGetShaderiv(shaders[i], GL_SHADER_TYPE, &type);
    glGetShaderiv(shaders[i], GL_SHADER_SOURCE_LENGTH, &length);   // with its terminator
    std::ifstream in(std::string(base) + (type == GL_VERTEX_SHADER ? ".vs" : ".fs"), std::ios::binary);
    if (!in)
      return false;                        // cannot be read: the build says why
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!text.empty() && text.back() == '\n')
      text.pop_back();
    std::string built((size_t)(length > 0 ? length : 1), '\0');
    glGetShaderSource(shaders[i], (GLsizei)built.size(), NULL, &built[0]);
    built.resize(strlen(built.c_str()));
    if (built != text)
      return false;
  }
  return true;
}

int ReplaceProgram(int index, int keep_unchanged)
{
  if (keep_unchanged && !program_failed[index] && BuiltFromFiles(*kPrograms[index].program, kPrograms[index].base))
    return REPLACE_PROGRAM_KEPT;
  ShaderFailure failure;
  GLuint program = BuildShader(kPrograms[index].base, &failure);
  if (program == 0) {
    program_failure[index] = failure;
    program_failed[index] = 1;
    return 0;
  }
  DeleteProgramAndShaders(*kPrograms[index].program);
  *kPrograms[index].program = program;
  if (program_built_hook)
    program_built_hook(kPrograms[index].program);   // its sync_ uniforms and audio inputs, which may have changed
  program_failed[index] = 0;
  return REPLACE_PROGRAM_DONE;
}

void LoadShaderPrograms(void)
{
  for (int i = 0; i < NUM_PROGRAMS; i++) {
    if (!startup_stands_in) {
      *kPrograms[i].program = LoadShader(kPrograms[i].base);
      if (program_built_hook)
        program_built_hook(kPrograms[i].program);
    } else if (!ReplaceProgram(i, 0)) {
      // Live mode opens anyway: the program draws magenta, the banner shows why.
      const ShaderFailure* failure = ProgramFailure(i);
      char reason[sizeof failure->reason + sizeof failure->first_error + 2];
      FailureReason(failure, reason, sizeof reason);
      printf("\tLoadShaderPrograms() - %s: %s: a magenta stand-in draws in its place\n",
             failure->file[0] ? failure->file : kPrograms[i].base, reason);
      *kPrograms[i].program = StandInProgram();
    }
  }
}

GLuint* ShowProgram(int index, const char** base)
{
  static_assert(sizeof kPrograms / sizeof kPrograms[0] == NUM_PROGRAMS, "program table size");
  *base = kPrograms[index].base;
  return kPrograms[index].program;
}
