// Entry point of the GL tests: opens the engine's own window once (as the show does)
// and runs the first reshape, then hands over to GoogleTest. The music clock is a
// substitute that the tests set.
#include "engine/engine.h"
#include "live/live.h"
#include "gl_harness.h"

#include <GL/freeglut.h>
#include <gtest/gtest.h>
#include <stdlib.h>

static double test_millis = 0.0;
static int    clock_starts = 0;

static void   TestStart(void)   { clock_starts++; }
static double TestSeconds(void) { return test_millis / 1000.0; }

void SetTestMillis(double ms) { test_millis = ms; }
int  TestClockStarts(void)    { return clock_starts; }

uint32_t ReadPixel(int x, int y)
{
  unsigned char p[4];
  glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

static const GLuint kProbeNames = 4096;

// Live names of one kind, probed one by one. The driver may hand out ever higher names
// (a long live session rebuilds programs thousands of times), so the probe reaches past
// a name made and deleted just now as well as past the first kProbeNames.
template <typename IsName, typename MakeName>
static int CountNames(IsName is, MakeName make)
{
  GLuint fresh = make();
  GLuint end = fresh + 1 > kProbeNames ? fresh + 1 : kProbeNames;
  int n = 0;
  for (GLuint i = 1; i < end; i++)
    n += is(i) ? 1 : 0;
  return n;
}

// Each makes a name of its kind and deletes it again, returning the name.
static GLuint FreshTexture(void)      { GLuint n; glGenTextures(1, &n); glDeleteTextures(1, &n); return n; }
static GLuint FreshFramebuffer(void)  { GLuint n; glGenFramebuffersEXT(1, &n); glDeleteFramebuffersEXT(1, &n); return n; }
static GLuint FreshRenderbuffer(void) { GLuint n; glGenRenderbuffersEXT(1, &n); glDeleteRenderbuffersEXT(1, &n); return n; }
static GLuint FreshShader(void)       { GLuint n = glCreateShader(GL_VERTEX_SHADER); glDeleteShader(n); return n; }

int CountGLTextures(void)      { return CountNames([](GLuint i) { return glIsTexture(i); }, FreshTexture); }
int CountGLFramebuffers(void)  { return CountNames([](GLuint i) { return glIsFramebufferEXT(i); }, FreshFramebuffer); }
int CountGLRenderbuffers(void) { return CountNames([](GLuint i) { return glIsRenderbufferEXT(i); }, FreshRenderbuffer); }
// Programs and shaders draw their names from one pool.
int CountGLPrograms(void)      { return CountNames([](GLuint i) { return glIsProgram(i); }, FreshShader); }
int CountGLShaders(void)       { return CountNames([](GLuint i) { return glIsShader(i); }, FreshShader); }

std::string SourcePath(const std::string& relative)
{
  return std::string(NIMBORA_SOURCE_DIR) + "/" + relative;
}

int main(int argc, char** argv)
{
  testing::InitGoogleTest(&argc, argv);
  // The GL driver runs threads of its own, which a forked child lacks and would wait
  // for at exit: death tests start the binary afresh instead.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Test discovery lists the tests without needing an X server.
  if (GTEST_FLAG_GET(list_tests))
    return RUN_ALL_TESTS();

  AvoidShaderCacheFault();   // the live-mode tests rebuild programs, as live mode does
  RunStartupStages(STAGE_WINDOW, STAGE_WINDOW, argc, argv);
  reshape(g_Width, g_Height);
  SetMusicClock(TestStart, TestSeconds);
  return RUN_ALL_TESTS();
}
