// The two scenes the playlist never selects: the lit 3D model and the red circle.
// Selected, both draw into the final picture, so that the VHS pass shows them.
#include "scene_fixture.h"
#include "gl_harness.h"
#include "engine/engine.h"
#include "scenes/scenes.h"

#include <gtest/gtest.h>
#include <math.h>

namespace {

// Runs one frame of the show with scene `which` current; the clock stands past the end
// of the playlist, which then keeps whatever scene is current.
void FrameOfScene(int which)
{
  SetTestMillis(305000.0);
  current_scene = which;
  logic();
  ASSERT_EQ(current_scene, which);
  display();
}

TEST(KolmeDeeScene, TheModelReachesTheWindow)
{
  reshape(240, 180);   // within the window the toolkit made
  InstallStandInImages();
  UseForAllPrograms(FixtureProgram("tex0"));
  LoadFixtureModel();
  FrameOfScene(3);
  // Final picture: cleared to white with alpha 0, the black model in the middle (its
  // alpha is the material's, which is the model's business).
  EXPECT_PIXEL_NEAR(PixelOf(fake_framebuffer, 10, 10), 1.0, 1.0, 1.0, 0.0, 1);
  RGBA model = PixelOf(fake_framebuffer, 120, 90);
  EXPECT_EQ(model.r + model.g + model.b, 0);
  // The window shows it.
  RGBA corner = PixelOf(0, 10, 10), middle = PixelOf(0, 120, 90);
  EXPECT_EQ(corner.r, 255);
  EXPECT_EQ(middle.r, 0);
}

TEST(KolmeDeeScene, LeavesDepthTestAndLightingOn)
{
  InstallStandInImages();
  InstallDistinctPrograms("probe");
  LoadFixtureModel();
  VHSPost();
  KolmeDeeScene();
  // The fixture's material has no texture: it must not sample the final picture,
  // which the VHS pass left bound.
  EXPECT_EQ(TextureOnUnit(0), 0u);
  static const GLenum kOn[] = {GL_TEXTURE_2D, GL_DEPTH_TEST, GL_LIGHTING, GL_LIGHT0, GL_LIGHT1, GL_NORMALIZE};
  for (GLenum cap : kOn)
    EXPECT_TRUE(glIsEnabled(cap)) << std::hex << cap;
  EXPECT_EQ(IntegerState(GL_DEPTH_FUNC), GL_LEQUAL);
  EXPECT_EQ(IntegerState(GL_LIGHT_MODEL_TWO_SIDE), 1);
  EXPECT_EQ(IntegerState(GL_PERSPECTIVE_CORRECTION_HINT), GL_NICEST);
  EXPECT_EQ(IntegerState(GL_SHADE_MODEL), GL_SMOOTH);
  GLfloat clear[4], depth = 0;
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
  glGetFloatv(GL_DEPTH_CLEAR_VALUE, &depth);
  EXPECT_EQ(clear[0], 1.0f); EXPECT_EQ(clear[1], 1.0f); EXPECT_EQ(clear[2], 1.0f); EXPECT_EQ(clear[3], 0.0f);
  EXPECT_EQ(depth, 1.0f);
  GLfloat ambient[4], diffuse[4];
  glGetLightfv(GL_LIGHT1, GL_AMBIENT, ambient);
  glGetLightfv(GL_LIGHT1, GL_DIFFUSE, diffuse);
  EXPECT_EQ(ambient[0], 0.5f); EXPECT_EQ(ambient[3], 1.0f);
  EXPECT_EQ(diffuse[0], 1.0f); EXPECT_EQ(diffuse[3], 1.0f);
  // The light's position went through the VHS pass's translation (-1.2, -1, -1).
  GLfloat position[4];
  glGetLightfv(GL_LIGHT1, GL_POSITION, position);
  EXPECT_FLOAT_EQ(position[0], -1.2f);
  EXPECT_FLOAT_EQ(position[1], -1.0f);
  EXPECT_FLOAT_EQ(position[2], 14.0f);
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST(RedCircleScene, ClearsOnFramesOneFiveHundredOneAndSoOn)
{
  InstallStandInImages();
  UseForAllPrograms(FixtureProgram("discard"));   // only the clear shows
  static const struct { int frame; bool clears; } kFrames[] = {
    {0, false}, {1, true}, {2, false}, {500, false}, {501, true}, {1001, true}, {1000, false},
  };
  for (const auto& c : kFrames) {
    SCOPED_TRACE(c.frame);
    glClearDepth(0.25);
    FillFramebuffer(fake_framebuffer, 0.0f, 0.0f, 1.0f, 1.0f);   // depth 0.25 too
    glClearDepth(1.0);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    frame = c.frame;
    RedCircleScene();
    EXPECT_PIXEL_NEAR(PixelOf(fake_framebuffer, 400, 300), 0.0, 0.0, c.clears ? 0.0 : 1.0,
                      c.clears ? 0.0 : 1.0, 0);
    GLfloat depth = 0;   // the colour buffer only
    glReadPixels(400, 300, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    EXPECT_NEAR(depth, 0.25f, 1e-6);
  }
}

TEST(RedCircleScene, DrawsThePlaneIntoTheFinalPicture)
{
  InstallStandInImages();
  UseForAllPrograms(FixtureProgram("tex0"));
  grayeye_tex = (int)SolidTexture(0.0f, 1.0f, 0.0f, 1.0f);
  FillFramebuffer(fake_framebuffer, 0.0f, 0.0f, 0.0f, 1.0f);
  frame = 2;
  StartRecording();
  FrameOfScene(4);
  std::vector<GLCall> calls = StopRecording();
  std::vector<Pass> passes = SplitPasses(calls);
  ASSERT_EQ(passes.size(), 2u);   // the scene's pass and the VHS pass
  EXPECT_EQ(PassTarget(calls, 0), fake_framebuffer);
  EXPECT_EQ(UniformOrder(passes[0]), (std::vector<std::string>{"width", "height", "texture0"}));

  std::vector<unsigned char> pixels((size_t)g_Width * g_Height * 4);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, fake_framebuffer);
  glReadPixels(0, 0, g_Width, g_Height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  int green = 0;
  for (size_t i = 0; i < pixels.size(); i += 4)
    green += pixels[i + 1] > 200 ? 1 : 0;
  EXPECT_GT(green, 0) << "no square of the plane reached the final picture";
  EXPECT_EQ(IntegerState(GL_BLEND_SRC_RGB), GL_SRC_ALPHA);
}

}  // namespace
