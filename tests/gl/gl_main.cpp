// Entry point of the GL tests: opens the engine's own window once (as the show does)
// and runs the first reshape, then hands over to GoogleTest. The music clock is a
// substitute that the tests set.
#include "engine/engine.h"
#include "engine/live.h"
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

// Live names of one kind, probed one by one.
template <typename IsName>
static int CountNames(IsName is)
{
  int n = 0;
  for (GLuint i = 1; i < kProbeNames; i++)
    n += is(i) ? 1 : 0;
  return n;
}

int CountGLTextures(void)      { return CountNames([](GLuint i) { return glIsTexture(i); }); }
int CountGLFramebuffers(void)  { return CountNames([](GLuint i) { return glIsFramebufferEXT(i); }); }
int CountGLRenderbuffers(void) { return CountNames([](GLuint i) { return glIsRenderbufferEXT(i); }); }
int CountGLPrograms(void)      { return CountNames([](GLuint i) { return glIsProgram(i); }); }
int CountGLShaders(void)       { return CountNames([](GLuint i) { return glIsShader(i); }); }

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
  InitGraphics(argc, argv);
  reshape(g_Width, g_Height);
  SetMusicClock(TestStart, TestSeconds);
  return RUN_ALL_TESTS();
}
