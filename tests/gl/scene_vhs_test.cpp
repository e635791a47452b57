// VHS pass: the final picture over the cleared window, its time uniform, and the state
// it leaves for the next frame.
#include "scene_fixture.h"
#include "gl_harness.h"
#include "engine/engine.h"
#include "scenes/scenes.h"

#include <gtest/gtest.h>

namespace {

// With a program that draws the final picture on the right half only, the left half
// shows the clear: the window is cleared before the quad is drawn. The size stays
// within the window the toolkit made (its main loop never runs here).
TEST(VHSPost, ShowsTheFinalPictureOverTheClearedWindow)
{
  reshape(240, 180);
  InstallStandInImages();
  UseForAllPrograms(FixtureProgram("vhs_half"));
  FillFramebuffer(0, 1.0f, 0.0f, 0.0f, 1.0f);
  FillFramebuffer(fake_framebuffer, 0.0f, 0.5f, 1.0f, 1.0f);
  VHSPost();
  static const struct { int x, y; bool shown; } kPixels[] = {
    {5, 5, false}, {115, 175, false}, {125, 5, true}, {235, 175, true}, {180, 90, true},
  };
  for (const auto& c : kPixels) {
    SCOPED_TRACE(c.x);
    RGBA p = PixelOf(0, c.x, c.y);
    EXPECT_EQ(p.r, 0);
    EXPECT_NEAR(p.g, c.shown ? 128 : 0, 1);
    EXPECT_NEAR(p.b, c.shown ? 255 : 0, 1);
  }
}

TEST(VHSPost, TimeIsSceneTimeInHundredsOfMilliseconds)
{
  InstallStandInImages();
  InstallDistinctPrograms("probe");
  static const struct { float millis, start, time; } kTimes[] = {
    {0.0f, 0.0f, 0.0f}, {2500.0f, 0.0f, 25.0f}, {112144.0f, 111844.0f, 3.0f},
  };
  for (const auto& c : kTimes) {
    SCOPED_TRACE(c.millis);
    millis = c.millis;
    scene_start_millis = c.start;
    VHSPost();
    EXPECT_FLOAT_EQ(UniformValue(vhs_shaderProg, "time"), c.time);
    EXPECT_EQ(UniformValue(vhs_shaderProg, "width"), 800.0f);
    EXPECT_EQ(UniformValue(vhs_shaderProg, "height"), 600.0f);
  }
  // Through the frame loop: the scene switch at 111844 ms restarts it.
  SetTestMillis(111000.0);
  logic();
  SetTestMillis(111844.0);
  logic();
  SetTestMillis(112144.0);
  logic();
  display();
  EXPECT_FLOAT_EQ(UniformValue(vhs_shaderProg, "time"), 3.0f);
}

TEST(VHSPost, LeavesClearValuesAndTheQuadsTransformForTheNextFrame)
{
  InstallStandInImages();
  InstallDistinctPrograms("probe");
  LoadFixtureModel();
  KolmeDeeScene();   // sets another clear colour and transform
  VHSPost();
  EXPECT_EQ(TextureOnUnit(0), fake_framebuffer_tex);
  GLfloat clear[4], depth = 0, modelview[16];
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
  glGetFloatv(GL_DEPTH_CLEAR_VALUE, &depth);
  glGetFloatv(GL_MODELVIEW_MATRIX, modelview);
  for (int i = 0; i < 4; i++)
    EXPECT_EQ(clear[i], 0.0f);
  EXPECT_EQ(depth, 1.0f);
  static const GLfloat kTranslation[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -1.2f, -1, -1, 1};
  for (int i = 0; i < 16; i++)
    EXPECT_FLOAT_EQ(modelview[i], kTranslation[i]) << i;
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

}  // namespace
