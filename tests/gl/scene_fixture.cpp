// Helpers for the scene tests (see scene_fixture.h).
#include "scene_fixture.h"
#include "gl_harness.h"
#include "engine/engine.h"
#include "model/model.h"

#include <gtest/gtest.h>
#include <map>
#include <math.h>
#include <utility>

// Draws still queued when the process exits would be compiled by the driver while the
// toolkit closes the display, after the driver's compiler has been torn down; finish
// them while everything is alive.
class FinishDrawingAtExit : public testing::Environment {
 public:
  void TearDown() override { glFinish(); }
};
static testing::Environment* const finish_drawing =
    testing::AddGlobalTestEnvironment(new FinishDrawingAtExit);

// Builds the program from the files at tests/fixtures/scenes/<name>; a link failure is only a
// non-fatal expectation, so the id is still returned and the test goes on with it.
GLuint FixtureProgram(const char* name)
{
  std::string base = SourcePath(std::string("tests/fixtures/scenes/") + name);
  GLuint program = LoadShader(base.c_str());
  GLint linked = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  EXPECT_EQ(linked, GL_TRUE) << "fixture program " << name << " does not link";
  return program;
}

void UseForAllPrograms(GLuint program)
{
  // The chained assignment puts one program id into all eight globals; tests then replace single
  // ones, such as console_shaderProg.
  projector_shaderProg = console_shaderProg = eye_shaderProg = eye_post_shaderProg = program;
  fsquad_shaderProg = copquad_shaderProg = redcircle_shaderProg = vhs_shaderProg = program;
}

void InstallDistinctPrograms(const char* name)
{
  // The loop writes through these addresses and calls FixtureProgram once per global, so each
  // global gets its own linked program and uniform state read back from one cannot come from
  // another.
  GLuint* globals[] = {&projector_shaderProg, &console_shaderProg, &eye_shaderProg,
                       &eye_post_shaderProg, &fsquad_shaderProg, &copquad_shaderProg,
                       &redcircle_shaderProg, &vhs_shaderProg};
  for (GLuint* global : globals)
    *global = FixtureProgram(name);
}

GLuint SolidTexture(float r, float g, float b, float a)
{
  // Each component is scaled to a byte and rounded, with halves rounded away from zero: 0.8 gives
  // 204, and 0.5 gives 128.
  unsigned char texel[4] = {
    (unsigned char)lround(r * 255.0), (unsigned char)lround(g * 255.0),
    (unsigned char)lround(b * 255.0), (unsigned char)lround(a * 255.0),
  };
  // The active unit's 2D binding is saved here and restored below, so making a texture leaves the
  // caller's bound texture unchanged.
  GLint unit = 0, previous = 0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // With only level 0 uploaded, a mipmapping minification filter would leave the texture
  // incomplete; nearest filtering keeps it sampleable.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
  glBindTexture(GL_TEXTURE_2D, (GLuint)previous);
  return texture;
}

void InstallStandInImages(void)
{
  int* singles[] = {&scene_tex, &console_tex, &console_time_tex, &grayeye_tex,
                    &majictext1_tex, &crewlogo_tex, &noise_tex};
  // Each single image gets its own grey, 0.1, 0.12 and so on up to 0.22. The copkiller reds then
  // start from about 0.24 in steps of 0.01, and room i gets blue 0.25 * (i + 1): room 0 is 0.25
  // and room 1 is 0.5.
  float level = 0.1f;
  for (int* image : singles) {
    *image = (int)SolidTexture(level, level, level, 1.0f);
    level += 0.02f;
  }
  for (int i = 0; i < NUM_COPKILLERS; i++)
    copkillers_tex[i] = (int)SolidTexture(level + 0.01f * i, 0.0f, 0.0f, 1.0f);
  for (int i = 0; i < NUM_ROOMS; i++)
    room_tex[i] = (int)SolidTexture(0.0f, 0.0f, 0.25f * (i + 1), 1.0f);
}

void AtSceneTime(int which, float start_ms, double scene_ms)
{
  // Sets the clock globals directly without running logic(); millis is start plus offset, so start
  // 6000 with offset 510 gives 6510.
  current_scene      = which;
  scene_start_millis = start_ms;
  millis             = (float)(start_ms + scene_ms);
}

void LoadFixtureModel(void)
{
  // Imports only while scene is null, so repeated calls from several tests load the model once.
  if (scene == nullptr)
    scene = Import3DFromFile(SourcePath("tests/fixtures/scenes/triangle.obj"));
}

// ---------------------------------------------------------------- recorder
static std::vector<GLCall> recording;
// A location only means something inside its program, so names are keyed by (program, location);
// entries are filled by lookups made while recording.
static std::map<std::pair<GLuint, GLint>, std::string> location_names;
// glUniform calls name only a location, so the program made current by the last glUseProgram is
// tracked to attribute them.
static GLuint current_program = 0;
static GLuint start_framebuffer = 0;

// These hold GLEW's entry points while the recording wrappers replace them, from StartRecording
// until StopRecording.
static PFNGLUSEPROGRAMPROC           real_UseProgram;
static PFNGLBINDFRAMEBUFFEREXTPROC   real_BindFramebufferEXT;
static PFNGLACTIVETEXTUREPROC        real_ActiveTexture;
static PFNGLGETUNIFORMLOCATIONPROC   real_GetUniformLocation;
static PFNGLUNIFORM1FPROC            real_Uniform1f;
static PFNGLUNIFORM1IPROC            real_Uniform1i;

static std::string NameOf(GLint location)
{
  // A location never looked up since StartRecording, for instance one cached from an earlier
  // frame, is reported as "?".
  auto found = location_names.find(std::make_pair(current_program, location));
  return found == location_names.end() ? std::string("?") : found->second;
}

static void GLAPIENTRY RecUseProgram(GLuint program)
{
  current_program = program;
  recording.push_back({GLCall::kUseProgram, program, "", 0.0});
  real_UseProgram(program);
}

static void GLAPIENTRY RecBindFramebufferEXT(GLenum target, GLuint framebuffer)
{
  recording.push_back({GLCall::kBindFramebuffer, framebuffer, "", 0.0});
  real_BindFramebufferEXT(target, framebuffer);
}

static void GLAPIENTRY RecActiveTexture(GLenum unit)
{
  // Stored as a 0-based unit, so GL_TEXTURE1 is recorded as 1.
  recording.push_back({GLCall::kActiveTexture, unit - GL_TEXTURE0, "", 0.0});
  real_ActiveTexture(unit);
}

static GLint GLAPIENTRY RecGetUniformLocation(GLuint program, const GLchar* name)
{
  GLint location = real_GetUniformLocation(program, name);
  // An inactive name yields -1, and that pair is stored too; the last such lookup in a program
  // names any later calls made at -1.
  location_names[std::make_pair(program, location)] = name;
  recording.push_back({GLCall::kLookup, program, name, 0.0});
  return location;
}

static void GLAPIENTRY RecUniform1f(GLint location, GLfloat value)
{
  recording.push_back({GLCall::kUniform1f, current_program, NameOf(location), value});
  real_Uniform1f(location, value);
}

static void GLAPIENTRY RecUniform1i(GLint location, GLint value)
{
  recording.push_back({GLCall::kUniform1i, current_program, NameOf(location), (double)value});
  real_Uniform1i(location, value);
}

void StartRecording(void)
{
  // Both tables are emptied so that a recording holds only the calls made after this point.
  recording.clear();
  location_names.clear();
  GLint program = 0;
  // Seeding from GL attributes uniform calls made before the frame's first glUseProgram.
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  current_program = (GLuint)program;
  start_framebuffer = (GLuint)IntegerState(GL_FRAMEBUFFER_BINDING_EXT);
  // Each line saves GLEW's pointer and then installs the wrapper; the gl* macros call through
  // these pointers, so engine code is recorded unchanged. Calls must alternate with StopRecording,
  // or the wrappers would be saved as the real functions.
  real_UseProgram         = __glewUseProgram;         __glewUseProgram         = RecUseProgram;
  real_BindFramebufferEXT = __glewBindFramebufferEXT; __glewBindFramebufferEXT = RecBindFramebufferEXT;
  real_ActiveTexture      = __glewActiveTexture;      __glewActiveTexture      = RecActiveTexture;
  real_GetUniformLocation = __glewGetUniformLocation; __glewGetUniformLocation = RecGetUniformLocation;
  real_Uniform1f          = __glewUniform1f;          __glewUniform1f          = RecUniform1f;
  real_Uniform1i          = __glewUniform1i;          __glewUniform1i          = RecUniform1i;
}

std::vector<GLCall> StopRecording(void)
{
  // The real pointers go back before returning; the returned vector is a copy, and the stored
  // calls stay until the next StartRecording.
  __glewUseProgram         = real_UseProgram;
  __glewBindFramebufferEXT = real_BindFramebufferEXT;
  __glewActiveTexture      = real_ActiveTexture;
  __glewGetUniformLocation = real_GetUniformLocation;
  __glewUniform1f          = real_Uniform1f;
  __glewUniform1i          = real_Uniform1i;
  return recording;
}

std::vector<Pass> SplitPasses(const std::vector<GLCall>& calls)
{
  std::vector<Pass> passes;
  for (const GLCall& call : calls) {
    // Calls before the first glUseProgram belong to no pass and are dropped: [bind, use A,
    // uniform, use B] gives [[use A, uniform], [use B]].
    if (call.kind == GLCall::kUseProgram)
      passes.push_back(Pass());
    if (!passes.empty())
      passes.back().push_back(call);
  }
  return passes;
}

double UniformSet(const Pass& pass, const char* name)
{
  // Scanning backwards makes the last set win: grid set to 1 and then 2 gives 2.
  for (auto it = pass.rbegin(); it != pass.rend(); ++it)
    if ((it->kind == GLCall::kUniform1f || it->kind == GLCall::kUniform1i) && it->name == name)
      return it->value;
  // The failure is non-fatal; NaN compares unequal to everything, so the caller's check fails as
  // well.
  ADD_FAILURE() << "the pass sets no uniform \"" << name << "\"";
  return NAN;
}

std::vector<std::string> UniformOrder(const Pass& pass)
{
  std::vector<std::string> names;
  for (const GLCall& call : pass)
    if (call.kind == GLCall::kUniform1f || call.kind == GLCall::kUniform1i)
      names.push_back(call.name);
  return names;
}

GLuint PassTarget(const std::vector<GLCall>& calls, size_t pass_index)
{
  // Follows the latest framebuffer bind up to the pass_index-th glUseProgram. The post-increment
  // compares the old count, so pass 0 is the first glUseProgram, and a bind made later inside the
  // pass is not counted.
  GLuint target = start_framebuffer;
  size_t passes_seen = 0;
  for (const GLCall& call : calls) {
    if (call.kind == GLCall::kBindFramebuffer)
      target = call.object;
    if (call.kind == GLCall::kUseProgram && passes_seen++ == pass_index)
      return target;
  }
  ADD_FAILURE() << "no pass " << pass_index;
  return 0;
}

// ---------------------------------------------------------------- read-back
GLint IntegerState(GLenum what)
{
  GLint value = 0;
  glGetIntegerv(what, &value);
  return value;
}

RGBA PixelOf(GLuint framebuffer, int x, int y)
{
  // The binding is saved and restored, so reading a pixel does not change which framebuffer a
  // later draw goes to.
  GLint previous = IntegerState(GL_FRAMEBUFFER_BINDING_EXT);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer);
  uint32_t p = ReadPixel(x, y);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, (GLuint)previous);
  // The shifts take red from the highest byte: 0xCC0000FF gives (204, 0, 0, 255).
  return RGBA{(int)(p >> 24), (int)(p >> 16 & 255), (int)(p >> 8 & 255), (int)(p & 255)};
}

void FillFramebuffer(GLuint framebuffer, float r, float g, float b, float a)
{
  GLint previous = IntegerState(GL_FRAMEBUFFER_BINDING_EXT);
  GLfloat clear[4];
  // The clear colour is saved and restored. The depth buffer is cleared with the current depth
  // clear value, so a caller can set that value first.
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer);
  glClearColor(r, g, b, a);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glClearColor(clear[0], clear[1], clear[2], clear[3]);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, (GLuint)previous);
}

float UniformValue(GLuint program, const char* name)
{
  GLint location = glGetUniformLocation(program, name);
  // The check is non-fatal, so the read still happens and its result is returned.
  EXPECT_NE(location, -1) << "uniform \"" << name << "\" not active";
  GLfloat value = NAN;
  glGetUniformfv(program, location, &value);
  return value;
}

GLuint TextureOnUnit(int unit)
{
  // Switching units is needed to query another unit's binding; the previous active unit is
  // restored afterwards.
  GLint active = IntegerState(GL_ACTIVE_TEXTURE);
  glActiveTexture(GL_TEXTURE0 + unit);
  GLint texture = IntegerState(GL_TEXTURE_BINDING_2D);
  glActiveTexture((GLenum)active);
  return (GLuint)texture;
}
