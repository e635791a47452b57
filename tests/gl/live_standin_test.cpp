// Live mode opens on broken data: each file that does not load is stood in for (a
// magenta program, a placeholder image, no model, an empty score or mapping), listed
// for the banner with its reason, and a good save brings the real one in and takes it
// off the list. What nothing can stand in for (data/ itself) still ends start-up.
#include "gl_harness.h"
#include "loaders_helpers.h"
#include "engine/engine.h"
#include "live/live.h"
#include "model/model.h"
#include "scenes/passes.h"
#include "sync/sync.h"

#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

int Width(GLuint texture)
{
  GLint width = 0;
  glBindTexture(GL_TEXTURE_2D, texture);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  return width;
}

// The colour a program paints over the whole of fb, as RGBA.
uint32_t Paints(GLuint program)
{
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, fb);
  glViewport(0, 0, g_Width, g_Height);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_TEXTURE_2D);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  glUseProgram(program);
  glBegin(GL_QUADS);
  glVertex2f(-1, -1);
  glVertex2f(1, -1);
  glVertex2f(1, 1);
  glVertex2f(-1, 1);
  glEnd();
  glUseProgram(0);
  glFinish();
  uint32_t colour = ReadPixel(g_Width / 2, g_Height / 2);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
  return colour;
}

bool Listed(const char* file)
{
  for (int i = 0; i < BrokenFileCount(); i++) {
    const char* reason;
    if (strcmp(BrokenFile(i, &reason), file) == 0)
      return reason[0] != '\0';
  }
  return false;
}

const uint32_t kMagenta = 0xFF00FFFF;
GLuint stand_in = 0;                     // the program that stood in for vhs

struct Broken {
  const char* file;
  const char* damage;                    // what the file holds at start-up ("-": removed)
  const char* line;                      // the start-up's line for it
  std::function<bool()> stood_in;        // what stands in for it
  std::function<bool()> mended;          // the real one, after a good save
};

TEST(LiveStartUp, StandsInForWhatDoesNotLoadAndAGoodSaveBringsItIn)
{
  fs::path scratch = fs::temp_directory_path() / ("nimbora-standin-" + std::to_string(getpid()));
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  fs::copy(SourcePath("tests/fixtures/e2e/data"), scratch / "data", fs::copy_options::recursive);
  ASSERT_EQ(0, chdir(scratch.c_str()));

  const Broken kBroken[] = {
    {"data/shaders/vhs.fs", "void main() { gl_FragColor = vec4(1.0) }\n",
     "\tLoadShaderPrograms() - data/shaders/vhs.fs: the fragment shader did not compile: 0:1(",
     [] {
       stand_in = vhs_shaderProg;
       return ProgramFailure(NUM_PROGRAMS - 1) && Paints(vhs_shaderProg) == kMagenta;
     },
     [] { return !ProgramFailure(NUM_PROGRAMS - 1) && vhs_shaderProg != stand_in && !glIsProgram(stand_in); }},
    {"data/gfx/noise.jpg", "",
     "\tLoadTexture() - data/gfx/noise.jpg: ",
     [] { return Width((GLuint)noise_tex) == 8 && Listed("data/gfx/noise.jpg"); },
     [] { return Width((GLuint)noise_tex) != 8 && !Listed("data/gfx/noise.jpg"); }},
    {MODEL_PATH, "not a model at all\n",
     "\tLoadModel() - data/models/figure01.obj: ",
     [] { DrawFigure(); return scene == NULL && Listed(MODEL_PATH); },
     [] { return scene != NULL && scene->mNumMeshes > 0 && !Listed(MODEL_PATH); }},
    {MIDI_PATH, "",
     "\tLoadMIDIEventList() - data/music/music.mid: the file is empty: no MIDI events until a good save\n",
     [] { return timeline_trackcount == 0 && Listed(MIDI_PATH); },
     [] { return timeline_trackcount > 0 && !Listed(MIDI_PATH); }},
    {MAPPING_PATH, "-",
     "\tParseMIDITimeline() - data/music/mapping.txt: No such file or directory: no slot is driven until a good save\n",
     [] { return mapping_count == 0 && Listed(MAPPING_PATH); },
     [] { return mapping_count > 0 && !Listed(MAPPING_PATH); }},
  };
  for (const Broken& b : kBroken) {
    if (std::string(b.damage) == "-")
      fs::remove(b.file);
    else
      std::ofstream(b.file, std::ios::binary | std::ios::trunc) << b.damage;
  }

  startup_stands_in = 1;
  testing::internal::CaptureStdout();
  RunStartupStages(STAGE_PROGRAMS, STAGE_MAPPING, 0, NULL);   // it does not end: it goes on
  std::string log = testing::internal::GetCapturedStdout();
  for (const Broken& b : kBroken) {
    SCOPED_TRACE(b.file);
    EXPECT_NE(log.find(b.line), std::string::npos) << log;
    EXPECT_TRUE(b.stood_in());
  }
  EXPECT_EQ(BrokenFileCount(), 4) << "the program is on its own banner";

  // Good saves: the files as the fixture has them.
  for (const Broken& b : kBroken) {
    SCOPED_TRACE(b.file);
    fs::copy_file(SourcePath(std::string("tests/fixtures/e2e/") + b.file), b.file,
                  fs::copy_options::overwrite_existing);
    testing::internal::CaptureStdout();
    EXPECT_EQ(1, ReloadFile(b.file));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(b.mended());
  }
  EXPECT_EQ(BrokenFileCount(), 0);
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
  startup_stands_in = 0;
  if (chdir("/") == 0)
    fs::remove_all(scratch);
}

// A stand-in for a file, never for data/ itself.
TEST(LiveStartUp, EndsWithoutADataFolder)
{
  ASSERT_EQ(0, chdir("/"));
  startup_stands_in = 1;
  EXPECT_EXIT(RunStartupStages(STAGE_PROGRAMS, STAGE_PROGRAMS, 0, NULL), testing::ExitedWithCode(1),
              "^nimbora: data/: No such file or directory\n$");
  startup_stands_in = 0;
}

}  // namespace
