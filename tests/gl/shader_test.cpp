// The shader program loader: its log block, driver logs between the right lines,
// and a source that cannot be read stopping the start-up.
#include "engine/engine.h"
#include "loaders_helpers.h"

#include <gtest/gtest.h>
#include <string.h>
#include <string>

namespace {

std::string LoadShaderLog(const char* base, GLuint* program)
{
  // Capture starts before the call so the whole log block LoadShader prints lands in the returned
  // string; the program comes back through the pointer.
  testing::internal::CaptureStdout();
  *program = LoadShader(base);
  return testing::internal::GetCapturedStdout();
}

// The byte counts are the lengths of the two fixture sources: the vertex source's four lines are
// 12, 2, 30 and 2 bytes with their newlines, 46 in all.
TEST(LoadShader, GoodPairLogsSourcesAndEveryStep)
{
  EnterLoaderFixtures();
  GLuint program = 0;
  std::string log = LoadShaderLog("shaders/good", &program);

  // Each printed source sits between two of these rules, one above and one below.
  const std::string rule = "----------------------------------------------------\n";
  EXPECT_EQ(
      "--- NIMBORA ENGINE: LoadShader(\"shaders/good\")\n"
      "\tLoadShader(\"shaders/good\") vertex shader source file: \"shaders/good.vs\"\n"
      "\tshader source file \"shaders/good.vs\" is 46 bytes long\n"
      "\tLoadShader(\"shaders/good\") vertex shader source:\n" + rule +
      "void main()\n{\n  gl_Position = ftransform();\n}\n" + rule +
      "\tLoadShader(\"shaders/good\") fragment shader source file: \"shaders/good.fs\"\n"
      "\tshader source file \"shaders/good.fs\" is 59 bytes long\n"
      "\tLoadShader(\"shaders/good\") fragment shader source:\n" + rule +
      "void main()\n{\n  gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0);\n}\n" + rule +
      "\tLoadShader(): vs glCreateShader\n"
      "\tLoadShader(): vs glShaderSource\n"
      "\tLoadShader(): vs glCompileShader\n"
      "\tLoadShader(): vs compiled\n"
      "\tLoadShader(): fs glCreateShader\n"
      "\tLoadShader(): fs glShaderSource\n"
      "\tLoadShader(): fs glCompileShader\n"
      "\tLoadShader(): fs compiled\n"
      "\tLoadShader(): glCreateProgram\n"
      "\tLoadShader(): glAttachShader vs\n"
      "\tLoadShader(): glAttachShader fs\n"
      "\tLoadShader(): glLinkProgram\n"
      "--- NIMBORA ENGINE: LoadShader(\"shaders/good\") success\n",
      log);

  // Besides the log, the program must be linked and must still have both shaders attached after
  // LoadShader returns.
  GLint linked = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  EXPECT_EQ(GL_TRUE, linked);
  GLint attached = 0;
  glGetProgramiv(program, GL_ATTACHED_SHADERS, &attached);
  EXPECT_EQ(2, attached);
}

std::string BuildShaderLog(const char* base, GLuint* program, ShaderFailure* failure)
{
  // Same capture as LoadShaderLog, but BuildShader reports a failure through ShaderFailure and
  // returns 0, where LoadShader makes the process exit with code 1.
  testing::internal::CaptureStdout();
  *program = BuildShader(base, failure);
  return testing::internal::GetCapturedStdout();
}

struct BrokenCase {
  const char* base;
  // An empty after skips the check on the driver's log, as for empty_fs, whose compile may leave
  // no log at all.
  const char* after;    // the line the failing step's log follows ("": no log expected)
  const char* before;   // the line that follows that log
  // An empty file, as for unlinked, makes the standard error line name the base instead.
  const char* file;     // ShaderFailure.file
  const char* reason;
};

static const BrokenCase kBrokenCases[] = {
  {"shaders/broken_vs", "\tLoadShader(): vs glCompileShader\n", "\tLoadShader(): vs compiled\n",
   "shaders/broken_vs.vs", "the vertex shader did not compile"},
  {"shaders/broken_fs", "\tLoadShader(): fs glCompileShader\n", "\tLoadShader(): fs compiled\n",
   "shaders/broken_fs.fs", "the fragment shader did not compile"},
  {"shaders/empty_fs", "", "", "shaders/empty_fs.fs", "the fragment shader did not compile"},
  {"shaders/unlinked", "\tLoadShader(): glLinkProgram\n", "--- NIMBORA ENGINE: LoadShader(", "",
   "the program did not link"},
};

void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.base; }

class BuildShaderBroken : public testing::TestWithParam<BrokenCase> {};

// Every line of today's log, the driver's log in its place, then the failure line in
// place of the success line; nothing is left of the program.
TEST_P(BuildShaderBroken, LogsEveryStepThenRefusesTheProgram)
{
  const BrokenCase& c = GetParam();
  EnterLoaderFixtures();
  // The program starts at 1 and the failure record is filled with 'x', so a result BuildShader
  // left unwritten would fail the checks below.
  GLuint program = 1;
  ShaderFailure failure;
  memset(&failure, 'x', sizeof failure);
  // This program's name tells which names come next; none of the following seven may still be a
  // program or a shader, so BuildShader must delete whatever it created.
  GLuint before_program = glCreateProgram();   // the next names, to see what is left
  std::string log = BuildShaderLog(c.base, &program, &failure);

  EXPECT_EQ(0u, program);
  EXPECT_STREQ(c.file, failure.file);
  EXPECT_STREQ(c.reason, failure.reason);
  for (GLuint name = before_program + 1; name < before_program + 8; name++) {
    EXPECT_FALSE(glIsProgram(name)) << name;
    EXPECT_FALSE(glIsShader(name)) << name;
  }
  glDeleteProgram(before_program);

  // Even in a failing case, every step line is still logged, including compile lines after the
  // failing step and the link line.
  for (const char* step : {"\tLoadShader(): vs compiled\n", "\tLoadShader(): fs compiled\n",
                           "\tLoadShader(): glLinkProgram\n"})
    EXPECT_NE(std::string::npos, log.find(step)) << step;
  // For broken_vs, the driver's log is the text between "vs glCompileShader" and "vs compiled". It
  // must be framed by newlines, mention "error" and hold failure.log.
  if (c.after[0] != '\0') {
    size_t after = log.find(c.after);
    ASSERT_NE(std::string::npos, after);
    size_t start = after + strlen(c.after);
    size_t before = log.find(c.before, start);
    ASSERT_NE(std::string::npos, before);
    std::string step_log = log.substr(start, before - start);
    // More than two characters, so the leading and trailing newlines are not the same character or
    // the whole text.
    ASSERT_GT(step_log.size(), 2u);
    EXPECT_EQ('\n', step_log.front());
    EXPECT_EQ('\n', step_log.back());
    EXPECT_NE(std::string::npos, step_log.find("error")) << step_log;
    EXPECT_NE(std::string::npos, step_log.find(failure.log)) << failure.log;
    EXPECT_NE('\0', failure.log[0]);
  }

  // The failure line stands where the success line would be, e.g. LoadShader("shaders/broken_fs")
  // failed: the fragment shader did not compile, and it must end the log.
  std::string last = std::string("--- NIMBORA ENGINE: LoadShader(\"") + c.base + "\") failed: " +
                     c.reason + "\n";
  ASSERT_GE(log.size(), last.size());
  EXPECT_EQ(last, log.substr(log.size() - last.size()));
  EXPECT_EQ(std::string::npos, log.find("success"));
}

INSTANTIATE_TEST_SUITE_P(Sources, BuildShaderBroken, testing::ValuesIn(kBrokenCases));

// The line on standard error names the file and the reason, then the compiler's (or
// linker's) first error line, so that a run with its log elsewhere still says where.
TEST_P(BuildShaderBroken, LoadShaderStopsStartUpWithTheReason)
{
  const BrokenCase& c = GetParam();
  EnterLoaderFixtures();
  GLuint program = 0;
  ShaderFailure failure;
  BuildShaderLog(c.base, &program, &failure);
  // first_error is never empty. It is either a line of the driver's log containing "error", or the
  // fixed text used when the driver accepted a blank source and logged nothing.
  ASSERT_NE(failure.first_error[0], '\0');
  if (failure.log[0] != '\0') {
    EXPECT_NE(std::string(failure.log).find(failure.first_error), std::string::npos) << "a line of the log";
    EXPECT_NE(std::string(failure.first_error).find("error"), std::string::npos) << failure.first_error;
  } else {
    EXPECT_STREQ(failure.first_error, "the source holds nothing but blanks");   // a driver that accepts it
  }
  // For unlinked this gives "nimbora: shaders/unlinked: the program did not link: " followed by
  // the linker's first error line.
  std::string line = std::string("nimbora: ") + (c.file[0] ? c.file : c.base) + ": " + c.reason + ": " +
                     failure.first_error + "\n";
  // EXPECT_EXIT runs LoadShader in a child process; the trailing "$" makes the line the last text
  // on its standard error.
  EXPECT_EXIT(LoadShader(c.base), testing::ExitedWithCode(1), Literal(line) + "$");
}

std::string PrintShaderLogOutput(GLuint obj)
{
  testing::internal::CaptureStdout();
  PrintShaderLog(obj);
  return testing::internal::GetCapturedStdout();
}

TEST(PrintShaderLog, PrintsOnlyLogsThatHaveText)
{
  // Newly created objects have empty logs, and for them PrintShaderLog prints nothing at all.
  GLuint fresh_shader = glCreateShader(GL_VERTEX_SHADER);
  GLuint fresh_program = glCreateProgram();
  EXPECT_EQ("", PrintShaderLogOutput(fresh_shader));
  EXPECT_EQ("", PrintShaderLogOutput(fresh_program));

  GLuint broken = glCreateShader(GL_FRAGMENT_SHADER);
  const char* source = "void main() { gl_FragColor = ; }";
  glShaderSource(broken, 1, &source, NULL);
  glCompileShader(broken);
  char text[4096] = "";
  glGetShaderInfoLog(broken, sizeof text, NULL, text);
  ASSERT_NE('\0', text[0]);
  // A non-empty log is printed unchanged, with one newline before it and one after.
  EXPECT_EQ("\n" + std::string(text) + "\n", PrintShaderLogOutput(broken));

  // A program that fails to link: its log is the program's, not a shader's.
  GLuint program = glCreateProgram();
  // Only the broken fragment shader is attached, so linking fails and the program gets a log of
  // its own. Given a program name, PrintShaderLog must print that log.
  glAttachShader(program, broken);
  glLinkProgram(program);
  glGetProgramInfoLog(program, sizeof text, NULL, text);
  ASSERT_NE('\0', text[0]);
  EXPECT_EQ("\n" + std::string(text) + "\n", PrintShaderLogOutput(program));
}

struct MissingCase {
  const char* base;
  const char* error;   // on standard error
};

// Each missing source gives the reader's tab-indented line, then a line naming the file and which
// stage's source could not be read.
static const MissingCase kMissingCases[] = {
  {"shaders/absent", "\terror, can't open file 'shaders/absent.vs' for reading\n"
                     "nimbora: shaders/absent.vs: cannot read the vertex shader source\n"},
  {"shaders/no_fs", "\terror, can't open file 'shaders/no_fs.fs' for reading\n"
                    "nimbora: shaders/no_fs.fs: cannot read the fragment shader source\n"},
};

void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.base; }

class LoadShaderMissing : public testing::TestWithParam<MissingCase> {};

TEST_P(LoadShaderMissing, StopsWithTheReadersMessage)
{
  const MissingCase& c = GetParam();
  EnterLoaderFixtures();
  // No "$" here, so both lines must appear on standard error, but other text may follow them.
  EXPECT_EXIT(LoadShader(c.base), testing::ExitedWithCode(1), Literal(c.error));
}

INSTANTIATE_TEST_SUITE_P(Sources, LoadShaderMissing, testing::ValuesIn(kMissingCases));

// The name in the first line of a program's vertex shader source.
std::string ProgramName(GLuint program)
{
  // Up to two attached shaders are examined, and the first vertex shader's source is read, up to
  // 1023 characters.
  GLuint shaders[2] = {0, 0};
  GLsizei count = 0;
  glGetAttachedShaders(program, 2, &count, shaders);
  for (GLsizei i = 0; i < count; i++) {
    GLint type = 0;
    glGetShaderiv(shaders[i], GL_SHADER_TYPE, &type);
    if (type != GL_VERTEX_SHADER)
      continue;
    char source[1024] = "";
    glGetShaderSource(shaders[i], sizeof source, NULL, source);
    std::string text(source);
    size_t colon = text.find(':');
    // The first three characters are skipped and the text up to the first colon is kept, so "//
    // vhs: ..." gives "vhs"; with no colon, or no vertex shader, the result is empty.
    return colon == std::string::npos ? "" : text.substr(3, colon - 3);   // "// name: ..."
  }
  return "";
}

TEST(LoadShaderPrograms, FillsTheEightGlobalsInOrder)
{
  EnterShowFixtures();
  testing::internal::CaptureStdout();
  // LoadShaderPrograms is expected to call LoadShader once per global, in the order of kOrder
  // below.
  LoadShaderPrograms();
  std::string log = testing::internal::GetCapturedStdout();

  // Each fixture shader names its program in its first line.
  const struct {
    const char* name;
    GLuint* program;
  } kOrder[] = {
    {"projector", &projector_shaderProg}, {"console", &console_shaderProg},
    {"eye", &eye_shaderProg},             {"eye_post", &eye_post_shaderProg},
    {"fsquad", &fsquad_shaderProg},       {"copquad", &copquad_shaderProg},
    {"redcircle", &redcircle_shaderProg}, {"vhs", &vhs_shaderProg},
  };
  size_t at = 0;
  for (const auto& p : kOrder) {
    SCOPED_TRACE(p.name);
    // The start line of each LoadShader block carries the data/shaders path of that program.
    std::string start = std::string("--- NIMBORA ENGINE: LoadShader(\"data/shaders/") + p.name + "\")\n";
    size_t found = log.find(start, at);
    ASSERT_NE(std::string::npos, found);
    // Each search starts past the previous match, so a block found out of order fails the ASSERT.
    // ProgramName then checks that the global received that very program.
    at = found + start.size();
    EXPECT_EQ(p.name, ProgramName(*p.program));
  }
}

}  // namespace
