// The whole show through the frame loop, 0 to 310 000 ms of music on a stepping clock,
// with reshapes along the way: no GL error, no growth in GL objects, every scene of the
// playlist shown.
#include "scene_fixture.h"
#include "gl_harness.h"
#include "engine/engine.h"
#include "scenes/scenes.h"
#include "sync/sync.h"
#include "model/model.h"

#include <gtest/gtest.h>
#include <set>
#include <unistd.h>

namespace {

const double kStepMs = 20.0;          // music time per frame, fixture data
const double kShowDataStepMs = 100.0;  // the same with the show's heavier data
const double kEndMs  = 310000.0;   // past the end of the playlist

struct Reshape { double at_ms; int width, height; };
static const Reshape kReshapes[] = {
  {0.0, 200, 150}, {60000.0, 160, 90}, {150000.0, 240, 135}, {240000.0, 200, 150},
  {299990.0, 128, 128},
};

// Plays the show from 0 to kEndMs in steps of step_ms; fails at the first GL error.
void PlayWholeShow(double step_ms)
{
  reshape(kReshapes[0].width, kReshapes[0].height);
  while (glGetError() != GL_NO_ERROR) {}

  const int textures = CountGLTextures();
  const int framebuffers = CountGLFramebuffers();
  const int renderbuffers = CountGLRenderbuffers();
  const int frames_before = frame;
  size_t next_reshape = 1;
  std::set<int> scenes_shown;
  int frames = 0;
  for (double ms = 0.0; ms <= kEndMs; ms += step_ms) {
    if (next_reshape < sizeof kReshapes / sizeof kReshapes[0] && ms >= kReshapes[next_reshape].at_ms) {
      reshape(kReshapes[next_reshape].width, kReshapes[next_reshape].height);
      next_reshape++;
    }
    // Slot 0 pulses a note-65 trigger now and then, and other notes; slot 1 sweeps
    // its controller.
    scene_shader_params[0]     = frames % 40 == 0 ? 65 : (frames % 13 == 0 ? 60 : -1);
    scene_shader_param_type[0] = 0;
    scene_shader_params[1]     = frames % 128;
    scene_shader_param_type[1] = 1;
    SetTestMillis(ms);
    logic();
    display();
    frames++;
    scenes_shown.insert(current_scene);
    GLenum error = glGetError();
    ASSERT_EQ(error, (GLenum)GL_NO_ERROR) << "at " << ms << " ms, scene " << current_scene;
  }
  EXPECT_EQ(scenes_shown, (std::set<int>{0, 1, 2}));
  EXPECT_EQ(current_scene, 2);   // kept after the end of the playlist
  EXPECT_EQ(frame - frames_before, frames);
  EXPECT_EQ(CountGLTextures(), textures);
  EXPECT_EQ(CountGLFramebuffers(), framebuffers);
  EXPECT_EQ(CountGLRenderbuffers(), renderbuffers);
}

TEST(SceneSoak, WholeShowWithFixtureProgramsAndImages)
{
  InstallStandInImages();
  InstallDistinctPrograms("probe");
  LoadFixtureModel();
  PlayWholeShow(kStepMs);
}

// The show's own programs, images and model, as start-up loads them: a uniform whose
// type does not match what the scenes set, for one, shows as a GL error here.
TEST(SceneSoak, WholeShowWithTheShowsData)
{
  if (chdir(SourcePath("").c_str()) != 0 || access("data/shaders/vhs.fs", R_OK) != 0)
    GTEST_SKIP() << "no data/ in the source tree";
  RunStartupStages(STAGE_PROGRAMS, STAGE_MODEL, 0, NULL);
  PlayWholeShow(kShowDataStepMs);
}

}  // namespace
