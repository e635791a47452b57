// Live mode under random use: keys of every kind and saves good and broken, while the
// frame loop runs on the small show tree. No GL error, no growth in GL objects, and
// (in the sanitizer build, where it runs two minutes) no memory error.
#include "gl_harness.h"
#include "loaders_helpers.h"
#include "engine/engine.h"
#include "engine/live.h"
#include "model/model.h"
#include "sync/sync.h"

#include <GL/freeglut.h>
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SOAK_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define SOAK_UNDER_ASAN 1
#endif
#ifdef SOAK_UNDER_ASAN
const double kSoakSeconds = 120.0;
#else
const double kSoakSeconds = 15.0;
#endif
const double kFrameMs = 20.0;   // music time per frame while playing

// The substitute clock follows the transport: a seek moves it, a pause holds it.
double soak_ms = 0.0;
int    soak_paused = 0;
void SoakSeek(double ms)       { soak_ms = ms; SetTestMillis(ms); }
void SoakPause(int paused)     { soak_paused = paused; }

void Write(const std::string& path, const std::string& text)
{
  std::ofstream(path + ".tmp", std::ios::binary | std::ios::trunc) << text;
  fs::rename(path + ".tmp", path);
}

TEST(LiveSoak, RandomKeysAndSaves)
{
  fs::path scratch = LoadScratchShow("nimbora-soak");
  SetMusicTransport(SoakSeek, SoakPause);
  StartLiveMode();

  const std::string good_fs = "void main() { gl_FragColor = vec4(0.2, 0.4, 0.6, 1.0); }\n";
  const std::string broken_fs = "void main() { gl_FragColor = vec4(0.0) }\n";
  const std::string good_image = [] {
    std::ifstream in(SourcePath("tests/fixtures/loaders/model/first.png"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  const char* const kShaders[] = {"data/shaders/vhs.fs", "data/shaders/fsquad.fs", "data/shaders/eye.vs"};
  const unsigned char kKeys[] = {' ', 'l', 'L', 'h', 'r', '0', '1', '2', '3', '4', '5', 'x', '9'};
  const int kSpecial[] = {GLUT_KEY_RIGHT, GLUT_KEY_LEFT, GLUT_KEY_UP, GLUT_KEY_DOWN,
                          GLUT_KEY_PAGE_DOWN, GLUT_KEY_PAGE_UP, GLUT_KEY_HOME, GLUT_KEY_F1};

  // Settle the first frame, then count.
  SetTestMillis(0.0);
  logic();
  display();
  glUseProgram(0);
  while (glGetError() != GL_NO_ERROR) {}
  const int programs = CountGLPrograms(), shaders = CountGLShaders();
  const int textures = CountGLTextures(), framebuffers = CountGLFramebuffers();

  std::mt19937 random(12345);
  const double began = glutGet(GLUT_ELAPSED_TIME) / 1000.0;
  long frames = 0;
  while (glutGet(GLUT_ELAPSED_TIME) / 1000.0 - began < kSoakSeconds) {
    switch (random() % 8) {
    case 0: LiveKey(kKeys[random() % sizeof kKeys], 0, 0); break;
    case 1: LiveSpecialKey(kSpecial[random() % (sizeof kSpecial / sizeof kSpecial[0])], 0, 0); break;
    case 2: Write(kShaders[random() % 3], random() % 2 ? good_fs : broken_fs); break;
    case 3: Write("data/gfx/noise.jpg", random() % 2 ? good_image : std::string("broken")); break;
    case 4: Write("data/music/mapping.txt", random() % 2 ? "0,kick,trig\n1,second,param\n" : ""); break;
    default: break;                        // most frames just play
    }
    if (!soak_paused)
      soak_ms += kFrameMs;
    SetTestMillis(soak_ms);
    logic();
    display();
    frames++;
    GLenum error = glGetError();
    ASSERT_EQ(error, (GLenum)GL_NO_ERROR) << "frame " << frames << " at " << soak_ms << " ms";
  }

  // Every program whole again, then the counts: the saves replaced objects, never added any.
  Write("data/shaders/vhs.fs", good_fs);
  Write("data/shaders/fsquad.fs", good_fs);
  Write("data/shaders/eye.vs", "void main() { gl_Position = ftransform(); }\n");
  for (int i = 0; i < 100; i++) {
    usleep(10000);
    logic();
  }
  glUseProgram(0);
  EXPECT_EQ(CountGLPrograms(), programs);
  EXPECT_EQ(CountGLShaders(), shaders);
  EXPECT_EQ(CountGLTextures(), textures);
  EXPECT_EQ(CountGLFramebuffers(), framebuffers);
  printf("soak: %ld frames in %.0f s\n", frames, kSoakSeconds);

  StopWatching();
  if (chdir("/") == 0)
    fs::remove_all(scratch);
}

}  // namespace
