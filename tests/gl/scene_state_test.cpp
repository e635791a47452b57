// The GL state each scene and the VHS pass leave behind for whatever draws next:
// bound framebuffer, current program, blending and its factors, active unit and the
// textures on units 0 and 1. Each case runs after a VHS pass, as in the frame loop.
#include "scene_fixture.h"
#include "engine/engine.h"
#include "scenes/scenes.h"
#include "sync/sync.h"

#include <gtest/gtest.h>

namespace {

GLuint kNone = 0;   // the window's framebuffer; no program

void NoSlots(void)
{
  scene_shader_params[0] = -1;
  scene_shader_param_type[0] = 0;
}

void LeadMaskAt500(void)   { AtSceneTime(0, 0.0f, 500.0); }
void CopAt3(void)          { AtSceneTime(1, 120000.0f, 3.0); }    // cos(3) < 0.5
void CopAt0(void)          { AtSceneTime(1, 120000.0f, 0.0); }    // cos(0) >= 0.5
void EyeQuiet(void)        { NoSlots(); beatmode = -1; AtSceneTime(2, 200000.0f, 100.0); }
void EyeOverlay(void)      { NoSlots(); beatmode = 1; AtSceneTime(2, 200000.0f, 100.0); }
void ModelScene(void)      { AtSceneTime(3, 300000.0f, 10.0); }
void RedCircle(void)       { frame = 7; AtSceneTime(4, 300000.0f, 10.0); }
void AfterLeadMask(void)   { LeadMaskScene(); }   // leaves another target, blend, unit 1

struct StateCase {
  const char* name;
  void (*prepare)(void);
  void (*draw)(void);
  GLuint* framebuffer;
  GLuint* program;
  bool    blend;
  GLenum  src, dst;              // checked while blending is on
  GLenum  active_unit;
  int*    unit0;                 // image expected on unit 0 (null: not checked)
  int*    unit1;
};

static const StateCase kStates[] = {
  {"LeadMask", LeadMaskAt500, LeadMaskScene, &fake_framebuffer, &console_shaderProg, true,
   GL_SRC_COLOR, GL_DST_COLOR, GL_TEXTURE1, &console_tex, &console_time_tex},
  {"CopModulate", CopAt3, CopScene, &fake_framebuffer, &copquad_shaderProg, true,
   GL_SRC_COLOR, GL_DST_ALPHA, GL_TEXTURE1, &copkillers_tex[0], &copkillers_tex[17]},
  {"CopSubtract", CopAt0, CopScene, &fake_framebuffer, &copquad_shaderProg, true,
   GL_SRC_COLOR, GL_ONE_MINUS_DST_COLOR, GL_TEXTURE1, &copkillers_tex[0], &copkillers_tex[17]},
  {"EyeWithoutOverlay", EyeQuiet, EyeScene, &fake_framebuffer, &eye_post_shaderProg, false,
   0, 0, GL_TEXTURE1, nullptr, &room_tex[0]},
  // The overlay selects unit 0 for its image, so unit 0 is the active one after it.
  {"EyeWithOverlay", EyeOverlay, EyeScene, &fake_framebuffer, &fsquad_shaderProg, true,
   GL_SRC_ALPHA, GL_ONE_MINUS_DST_COLOR, GL_TEXTURE0, &majictext1_tex, &room_tex[0]},
  // No program and no blend state of its own: blending stays as the VHS pass left it.
  {"Model", ModelScene, KolmeDeeScene, &fake_framebuffer, &kNone, false,
   0, 0, GL_TEXTURE0, nullptr, nullptr},
  {"RedCircle", RedCircle, RedCircleScene, &fake_framebuffer, &redcircle_shaderProg, true,
   GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_TEXTURE0, &grayeye_tex, nullptr},
  {"VHS", AfterLeadMask, VHSPost, &kNone, &vhs_shaderProg, false,
   0, 0, GL_TEXTURE0, nullptr, nullptr},
};

void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

class StateLeft : public testing::TestWithParam<StateCase> {};

TEST_P(StateLeft, AsTheLastPassSetIt)
{
  const StateCase& c = GetParam();
  InstallStandInImages();
  InstallDistinctPrograms("probe");
  LoadFixtureModel();
  VHSPost();   // the end of the previous frame
  c.prepare();
  c.draw();
  EXPECT_EQ((GLuint)IntegerState(GL_FRAMEBUFFER_BINDING_EXT), *c.framebuffer);
  EXPECT_EQ((GLuint)IntegerState(GL_CURRENT_PROGRAM), *c.program);
  EXPECT_EQ((bool)glIsEnabled(GL_BLEND), c.blend);
  if (c.blend) {
    EXPECT_EQ(IntegerState(GL_BLEND_SRC_RGB), (GLint)c.src);
    EXPECT_EQ(IntegerState(GL_BLEND_DST_RGB), (GLint)c.dst);
  }
  EXPECT_EQ(IntegerState(GL_ACTIVE_TEXTURE), (GLint)c.active_unit);
  if (c.unit0) {
    EXPECT_EQ(TextureOnUnit(0), (GLuint)*c.unit0);
  }
  if (c.unit1) {
    EXPECT_EQ(TextureOnUnit(1), (GLuint)*c.unit1);
  }
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

INSTANTIATE_TEST_SUITE_P(Scenes, StateLeft, testing::ValuesIn(kStates),
                         [](const testing::TestParamInfo<StateCase>& info) { return std::string(info.param.name); });

}  // namespace
