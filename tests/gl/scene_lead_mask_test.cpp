// Lead-mask scene: uniform values per pass at chosen music times, the order of the
// feedback pass's uniforms, and which framebuffer each pass writes and reads.
#include "scene_fixture.h"
#include "gl_harness.h"
#include "engine/engine.h"
#include "scenes/scenes.h"

#include <gtest/gtest.h>
#include <math.h>

namespace {

// Runs one frame of the show at music time ms, recording the scene's and the VHS
// pass's calls: passes 0..4 are the scene's, pass 5 the VHS pass.
std::vector<GLCall> RecordFrameAt(double ms)
{
  SetTestMillis(ms);
  logic();
  StartRecording();
  display();
  return StopRecording();
}

struct TimeCase { double millis; };
static const TimeCase kTimes[] = {{0.0}, {6510.0}, {40000.25}, {111843.0}};

void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.millis << " ms"; }

class LeadMaskUniforms : public testing::TestWithParam<TimeCase> {};

TEST_P(LeadMaskUniforms, EachPassGetsItsFormula)
{
  InstallStandInImages();
  InstallDistinctPrograms("probe");
  std::vector<GLCall> calls = RecordFrameAt(GetParam().millis);
  ASSERT_EQ(current_scene, 0);
  std::vector<Pass> passes = SplitPasses(calls);
  ASSERT_EQ(passes.size(), 6u);
  const double t = (float)GetParam().millis;

  // pass 1: projector into fb
  EXPECT_FLOAT_EQ(UniformSet(passes[0], "time"), (float)t);
  EXPECT_FLOAT_EQ(UniformSet(passes[0], "alpha"), (float)(0.0001 * t + 0.2 - 0.15 * cos(0.0005 * t)));
  EXPECT_EQ(UniformSet(passes[0], "width"), 800.0);
  EXPECT_EQ(UniformSet(passes[0], "height"), 600.0);
  EXPECT_EQ(UniformSet(passes[0], "texture0"), 0.0);
  // pass 2: feedback into fb2
  EXPECT_FLOAT_EQ(UniformSet(passes[1], "grid"), (float)(0.0005 * cos(t) + 0.001));
  EXPECT_FLOAT_EQ(UniformSet(passes[1], "time"), (float)(t / 100));
  EXPECT_FLOAT_EQ(UniformSet(passes[1], "alpha"), (float)(0.1 + fabs(0.05 * cos(0.08 * t))));
  EXPECT_EQ(UniformSet(passes[1], "gamma"), 0.0);
  // pass 3: copy of fb2
  EXPECT_FLOAT_EQ(UniformSet(passes[2], "time"), (float)(t / 100));
  EXPECT_EQ(UniformSet(passes[2], "alpha"), 1.0);
  EXPECT_EQ(UniformSet(passes[2], "gamma"), 4.0);
  EXPECT_FLOAT_EQ(UniformSet(passes[2], "grid"), (float)(1 + 0.3 * tan(10 * t)));
  // pass 4: projector over the picture
  EXPECT_FLOAT_EQ(UniformSet(passes[3], "time"), (float)t);
  EXPECT_EQ(UniformSet(passes[3], "alpha"), 1.0);
  // pass 5: console, two textures
  EXPECT_FLOAT_EQ(UniformSet(passes[4], "time"), (float)t);
  EXPECT_EQ(UniformSet(passes[4], "alpha"), 1.0);
  EXPECT_EQ(UniformSet(passes[4], "texture0"), 0.0);
  EXPECT_EQ(UniformSet(passes[4], "texture1"), 1.0);

  // Read back from GL: fsquad's last use is pass 3, console's pass 5.
  EXPECT_FLOAT_EQ(UniformValue(fsquad_shaderProg, "gamma"), 4.0f);
  EXPECT_FLOAT_EQ(UniformValue(fsquad_shaderProg, "grid"), (float)(1 + 0.3 * tan(10 * t)));
  EXPECT_FLOAT_EQ(UniformValue(console_shaderProg, "time"), (float)t);
}

INSTANTIATE_TEST_SUITE_P(Times, LeadMaskUniforms, testing::ValuesIn(kTimes),
                         [](const testing::TestParamInfo<TimeCase>& info) {
                           return "at_" + std::to_string((long)info.param.millis) + "ms";
                         });

TEST(LeadMaskScene, ProjectorAlphaIsUnclampedAndFollowsTheAbsoluteClock)
{
  InstallStandInImages();
  InstallDistinctPrograms("probe");
  static const struct { double millis, alpha, tolerance; } kAlpha[] = {
    {0.0, 0.05, 1e-7}, {6510.0, 1.0, 0.01}, {111843.9, 11.26, 0.01},
  };
  for (const auto& c : kAlpha) {
    SCOPED_TRACE(c.millis);
    std::vector<Pass> passes = SplitPasses(RecordFrameAt(c.millis));
    ASSERT_EQ(passes.size(), 6u);
    EXPECT_NEAR(UniformSet(passes[0], "alpha"), c.alpha, c.tolerance);
  }
}

TEST(LeadMaskScene, FeedbackPassLooksUpFirstThenSetsGridFirst)
{
  InstallStandInImages();
  InstallDistinctPrograms("probe");
  std::vector<Pass> passes = SplitPasses(RecordFrameAt(1234.0));
  ASSERT_EQ(passes.size(), 6u);
  const Pass& feedback = passes[1];
  std::vector<std::string> lookups;
  size_t first_set = feedback.size();
  for (size_t i = 0; i < feedback.size(); i++) {
    if (feedback[i].kind == GLCall::kLookup && first_set == feedback.size())
      lookups.push_back(feedback[i].name);
    if (feedback[i].kind == GLCall::kUniform1f && first_set == feedback.size())
      first_set = i;
  }
  EXPECT_EQ(lookups, (std::vector<std::string>{"width", "height", "time", "alpha", "gamma", "grid"}));
  EXPECT_EQ(UniformOrder(feedback),
            (std::vector<std::string>{"grid", "width", "height", "time", "alpha", "gamma", "texture0"}));
}

TEST(LeadMaskScene, PassesDrawIntoFbThenFb2ThenTheFinalPicture)
{
  InstallStandInImages();
  InstallDistinctPrograms("probe");
  std::vector<GLCall> calls = RecordFrameAt(500.0);
  static const GLuint* kTargets[] = {&fb, &fb2, &fake_framebuffer, &fake_framebuffer, &fake_framebuffer};
  for (size_t pass = 0; pass < 5; pass++) {
    SCOPED_TRACE(pass);
    EXPECT_EQ(PassTarget(calls, pass), *kTargets[pass]);
  }
  EXPECT_EQ(PassTarget(calls, 5), 0u);   // the VHS pass
}

// Pixel routing with fixture programs that draw their textures:
//   pass 1 (grid of scene_tex) -> fb, pass 2 (fb_tex) -> fb2, pass 3 (fb_tex2) -> final,
//   pass 4 (grid of scene_tex) and pass 5 (console_tex x console_time_tex) over it.
// Only the grid square at the origin is in view: the lower left of the window.
TEST(LeadMaskScene, RoutingReadBack)
{
  InstallStandInImages();
  UseForAllPrograms(FixtureProgram("tex0"));
  console_shaderProg = FixtureProgram("tex0_times_tex1");
  scene_tex        = (int)SolidTexture(0.8f, 0.0f, 0.0f, 1.0f);
  console_tex      = (int)SolidTexture(0.0f, 0.0f, 1.0f, 1.0f);
  console_time_tex = (int)SolidTexture(0.0f, 0.0f, 0.5f, 1.0f);
  FillFramebuffer(fb, 0.0f, 0.5f, 0.0f, 1.0f);
  FillFramebuffer(fb2, 0.0f, 0.0f, 0.0f, 0.0f);
  FillFramebuffer(fake_framebuffer, 1.0f, 1.0f, 1.0f, 1.0f);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);   // what the VHS pass leaves for pass 3's clear

  SetTestMillis(700.0);
  logic();
  display();
  const int in_x = 100, in_y = 100;     // under the grid square
  const int out_x = 600, out_y = 450;   // outside it

  // fb: scene_tex blended with (SRC_ALPHA, ONE_MINUS_DST_ALPHA) over opaque green.
  EXPECT_PIXEL_NEAR(PixelOf(fb, in_x, in_y), 0.8, 0.0, 0.0, 1.0, 2);
  EXPECT_PIXEL_NEAR(PixelOf(fb, out_x, out_y), 0.0, 0.5, 0.0, 1.0, 2);   // not cleared
  // fb2: src (1 - src) + dst (1 - dst) with dst 0.
  EXPECT_PIXEL_NEAR(PixelOf(fb2, in_x, in_y), 0.16, 0.0, 0.0, 0.0, 2);
  EXPECT_PIXEL_NEAR(PixelOf(fb2, out_x, out_y), 0.0, 0.25, 0.0, 0.0, 2);
  // final: fb2 copied over the cleared picture; pass 4 adds src^2 + dst * dst.a (grid
  // only); pass 5 gives src^2 + dst^2 with src = (0, 0, 0.5, 1).
  EXPECT_PIXEL_NEAR(PixelOf(fake_framebuffer, in_x, in_y), 0.64 * 0.64, 0.0, 0.25, 1.0, 3);
  EXPECT_PIXEL_NEAR(PixelOf(fake_framebuffer, out_x, out_y), 0.0, 0.0625, 0.25, 1.0, 3);
  // The window shows the final picture.
  RGBA shown = PixelOf(0, in_x, in_y);
  RGBA final_in = PixelOf(fake_framebuffer, in_x, in_y);
  EXPECT_EQ(shown.r, final_in.r);
  EXPECT_EQ(shown.b, final_in.b);
}

}  // namespace
