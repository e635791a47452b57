// Cop scene: the image pair on units 0 and 1 against the scene time, the uniforms read
// back after a frame, the blend branch, and the final picture it blends onto.
#include "scene_fixture.h"
#include "gl_harness.h"
#include "engine/engine.h"
#include "scenes/scenes.h"

#include <gtest/gtest.h>
#include <math.h>

namespace {

const float kSceneStart = 120000.0f;   // inside the cop scene's range of the playlist

void AtCopTime(double t)
{
  AtSceneTime(1, kSceneStart, t);
}

struct PairCase { double t; int unit0, unit1; };
static const PairCase kPairs[] = {
  {0.0, 0, 17},      {1999.0, 0, 17},     // copkiller1 with prip9
  {2000.0, 1, 0},    {3999.5, 1, 0},      // prip1 with copkiller1
  {4000.0, 2, 1},    {33999.0, 16, 15},
  {34000.0, 17, 16}, {68000.0, 17, 16},   // prip9 with copkiller9 from 34 s on
  {-1500.0, 0, 17},                       // truncation toward zero
  {-2000.0, 0, 17},  {-9000.0, 0, 17},    // a clock that ran backwards: first pair
};

void PrintTo(const PairCase& c, std::ostream* os) { *os << "t = " << c.t << " ms"; }

class CopPairs : public testing::TestWithParam<PairCase> {};

TEST_P(CopPairs, ImagesOnBothUnits)
{
  InstallStandInImages();
  InstallDistinctPrograms("probe");
  AtCopTime(GetParam().t);
  CopScene();
  EXPECT_EQ(TextureOnUnit(0), (GLuint)copkillers_tex[GetParam().unit0]);
  EXPECT_EQ(TextureOnUnit(1), (GLuint)copkillers_tex[GetParam().unit1]);
}

INSTANTIATE_TEST_SUITE_P(SceneTimes, CopPairs, testing::ValuesIn(kPairs),
                         [](const testing::TestParamInfo<PairCase>& info) {
                           long t = (long)info.param.t;
                           return (t < 0 ? "minus_" : "at_") + std::to_string(labs(t)) + "ms";
                         });

TEST(CopScene, UniformsReadBackAfterAFrame)
{
  InstallStandInImages();
  InstallDistinctPrograms("probe");
  static const double kTimes[] = {0.0, 3.0, 1570.75, 20000.0, 76000.0};
  for (double t : kTimes) {
    SCOPED_TRACE(t);
    SetTestMillis(kSceneStart);   // display() ends with a logic step: keep the scene
    AtCopTime(t);
    display();
    EXPECT_FLOAT_EQ(UniformValue(copquad_shaderProg, "grid"), (float)tan(t));
    EXPECT_FLOAT_EQ(UniformValue(copquad_shaderProg, "time"), (float)(t / 100));
    EXPECT_FLOAT_EQ(UniformValue(copquad_shaderProg, "alpha"), (float)(0.01 * cos(0.1 * t)));
    EXPECT_EQ(UniformValue(copquad_shaderProg, "width"), 800.0f);
    EXPECT_EQ(UniformValue(copquad_shaderProg, "height"), 600.0f);
  }
}

TEST(CopScene, LooksUpFirstThenSetsGridFirst)
{
  InstallStandInImages();
  InstallDistinctPrograms("probe");
  AtCopTime(100.0);
  StartRecording();
  CopScene();
  std::vector<Pass> passes = SplitPasses(StopRecording());
  ASSERT_EQ(passes.size(), 1u);
  EXPECT_EQ(UniformOrder(passes[0]),
            (std::vector<std::string>{"grid", "width", "height", "time", "alpha", "texture0", "texture1"}));
  size_t lookups_before_first_set = 0;
  for (const GLCall& call : passes[0]) {
    if (call.kind == GLCall::kUniform1f) break;
    if (call.kind == GLCall::kLookup) lookups_before_first_set++;
  }
  EXPECT_EQ(lookups_before_first_set, 5u);
}

// A scene time whose cosine rounds to exactly 0.5 as a float: a float near pi/3 + 2 pi k.
float TimeWithCosineHalf(void)
{
  for (int k = 0; k < 100000; k++) {
    float t = (float)(M_PI / 3 + 2 * M_PI * k);
    for (int step = 0; step < 4; step++, t = nextafterf(t, 0.0f))
      if ((float)cos((double)t) == 0.5f) return t;
  }
  ADD_FAILURE() << "no float time with cos == 0.5";
  return 0.0f;
}

TEST(CopScene, BlendBranchFollowsTheCosineOfTime)
{
  InstallStandInImages();
  InstallDistinctPrograms("probe");
  struct BranchCase { float t; GLenum dst; GLint env; };
  const BranchCase kBranches[] = {
    {0.0f, GL_ONE_MINUS_DST_COLOR, GL_COMBINE},    // cos 1: the subtracting branch
    {3.0f, GL_DST_ALPHA, GL_MODULATE},             // cos -0.99
    {1.5f, GL_DST_ALPHA, GL_MODULATE},             // cos 0.07
    {TimeWithCosineHalf(), GL_ONE_MINUS_DST_COLOR, GL_COMBINE},   // exactly 0.5
  };
  for (const BranchCase& c : kBranches) {
    SCOPED_TRACE(c.t);
    millis = c.t;                  // scene started at 0: the scene time is exactly t
    scene_start_millis = 0.0f;
    glActiveTexture(GL_TEXTURE0);  // the unit whose environment the scene sets
    CopScene();
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(IntegerState(GL_BLEND_SRC_RGB), GL_SRC_COLOR);
    EXPECT_EQ(IntegerState(GL_BLEND_DST_RGB), (GLint)c.dst);
    glActiveTexture(GL_TEXTURE0);
    GLint env = 0, combine = 0;
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &env);
    glGetTexEnviv(GL_TEXTURE_ENV, GL_COMBINE_RGB, &combine);
    EXPECT_EQ(env, c.env);
    if (env == GL_COMBINE) {
      EXPECT_EQ(combine, GL_SUBTRACT);
    }
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
  }
}

// The pair is blended over the final picture, which the scene never clears:
// src^2 + dst * dst.a in the branch at t = 3.
TEST(CopScene, BlendsThePairOverTheFinalPicture)
{
  InstallStandInImages();
  UseForAllPrograms(FixtureProgram("tex0_plus_tex1"));
  for (int i = 0; i < NUM_COPKILLERS; i++)
    copkillers_tex[i] = (int)SolidTexture(0.0f, 0.0f, 0.0f, 1.0f);
  copkillers_tex[0]  = (int)SolidTexture(0.5f, 0.0f, 0.0f, 1.0f);
  copkillers_tex[17] = (int)SolidTexture(0.0f, 0.5f, 0.0f, 1.0f);
  FillFramebuffer(fake_framebuffer, 0.0f, 0.0f, 1.0f, 1.0f);
  AtCopTime(3.0);
  CopScene();
  EXPECT_PIXEL_NEAR(PixelOf(fake_framebuffer, 400, 300), 0.25, 0.25, 1.0, 1.0, 2);
  EXPECT_PIXEL_NEAR(PixelOf(fake_framebuffer, 10, 590), 0.25, 0.25, 1.0, 1.0, 2);
}

}  // namespace
