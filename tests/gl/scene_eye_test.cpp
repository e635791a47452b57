// Eye scene: what the MIDI slots do (clear of fb, overlay switch, room choice, tint),
// the wave uniforms, the order of pass 2's uniforms, pixel routing and the state left.
#include "scene_fixture.h"
#include "gl_harness.h"
#include "engine/engine.h"
#include "scenes/scenes.h"
#include "sync/sync.h"

#include <gtest/gtest.h>
#include <math.h>
#include <set>
#include <stdlib.h>
#include <vector>

namespace {

const float kSceneStart = 200000.0f;   // inside the eye scene's range of the playlist

void AtEyeTime(double scene_ms)
{
  AtSceneTime(2, kSceneStart, scene_ms);
}

void SetSlots(int slot0, int kind0, int slot1)
{
  scene_shader_params[0]     = slot0;
  scene_shader_param_type[0] = kind0;
  scene_shader_params[1]     = slot1;
  scene_shader_param_type[1] = 1;
}

// Fixture programs: pass 1 and 3 (eye_post) draw texture0 + texture1 opaque, pass 2
// (eye) draws nothing, pass 4 (fsquad) draws texture0. At scene time 0 pass 1's quad
// lies in the camera's plane and is clipped, so fb keeps what the preamble left.
// Rooms are blue 0.25, 0.5, 0.75; the overlay is opaque green.
void EyeFixtures(void)
{
  InstallStandInImages();
  UseForAllPrograms(FixtureProgram("tex0"));
  eye_post_shaderProg = FixtureProgram("tex0_plus_tex1");
  eye_shaderProg      = FixtureProgram("discard");
  majictext1_tex      = (int)SolidTexture(0.0f, 1.0f, 0.0f, 1.0f);
  LoadFixtureModel();
}

const int kX = 400, kY = 300;   // a pixel of the middle of the window

struct SlotCase {
  const char* name;
  const char* what;
  int  slot0, kind0, beatmode_before;
  bool clears_fb;
  int  beatmode_after;
  bool picks_room;
};
static const SlotCase kSlotCases[] = {
  {"Note65OverlayOn", "note 65 turns the overlay on", 65, 0, -1, true,  1,  true},
  {"Note65OverlayOff", "note 65 turns the overlay off", 65, 0,  1, true,  -1, true},
  {"OtherNote", "another note picks a room", 64, 0, -1, false, -1, true},
  {"Parameter", "a parameter of 65 does neither", 65, 1, -1, false, -1, false},
  {"NoValue", "no value does neither", -1, 0,  1, false, 1,  false},
  {"InitialSlot", "the initial slot does neither", -1, -1, -1, false, -1, false},
};

void PrintTo(const SlotCase& c, std::ostream* os) { *os << c.what; }

class EyeSlots : public testing::TestWithParam<SlotCase> {};

TEST_P(EyeSlots, ClearOverlayAndRoom)
{
  const SlotCase& c = GetParam();
  SCOPED_TRACE(c.what);
  EyeFixtures();
  FillFramebuffer(fb, 1.0f, 0.0f, 0.0f, 1.0f);
  beatmode = c.beatmode_before;
  std::set<int> rooms;
  for (int round = 0; round < 24; round++) {
    room_texnum = 1;
    if (c.clears_fb) FillFramebuffer(fb, 1.0f, 0.0f, 0.0f, 1.0f);
    beatmode = c.beatmode_before;
    SetSlots(c.slot0, c.kind0, 0);
    AtEyeTime(0.0);
    EyeScene();
    rooms.insert(room_texnum);
    ASSERT_GE(room_texnum, 0);
    ASSERT_LT(room_texnum, NUM_ROOMS);
  }
  EXPECT_EQ(beatmode, c.beatmode_after);
  if (c.picks_room)
    EXPECT_GT(rooms.size(), 1u) << "24 triggers always gave the same room";
  else
    EXPECT_EQ(rooms, std::set<int>{1});

  // fb: cleared to (0, 0, 0, 0.9), or still the red it was filled with.
  EXPECT_PIXEL_NEAR(PixelOf(fb, kX, kY), c.clears_fb ? 0.0 : 1.0, 0.0, 0.0, c.clears_fb ? 0.9 : 1.0, 2);
  // final picture: fb + the room on unit 1 (opaque); then, while beatmode is 1, the
  // green overlay blended as src * src.a + dst * (1 - dst).
  const double red = c.clears_fb ? 0.0 : 1.0, blue = 0.25 * (room_texnum + 1);
  const bool overlay = c.beatmode_after == 1;
  EXPECT_PIXEL_NEAR(PixelOf(fake_framebuffer, kX, kY), overlay ? red * (1 - red) : red,
                    overlay ? 1.0 : 0.0, overlay ? blue * (1 - blue) : blue, 1.0, 2);
}

INSTANTIATE_TEST_SUITE_P(Slot0, EyeSlots, testing::ValuesIn(kSlotCases),
                         [](const testing::TestParamInfo<SlotCase>& info) { return std::string(info.param.name); });

TEST(EyeScene, OverlayAlternatesWithNote65Triggers)
{
  EyeFixtures();
  beatmode = -1;
  static const int kOverlay[] = {1, -1, 1, -1, 1};
  for (int trigger = 0; trigger < 5; trigger++) {
    SCOPED_TRACE(trigger);
    SetSlots(65, 0, 0);
    AtEyeTime(10.0 * trigger);
    EyeScene();
    EXPECT_EQ(beatmode, kOverlay[trigger]);
    SetSlots(-1, 0, 0);   // the trigger has expired: frames in between change nothing
    EyeScene();
    EXPECT_EQ(beatmode, kOverlay[trigger]);
  }
}

TEST(EyeScene, Slot1TintsTheClearColour)
{
  EyeFixtures();
  static const struct { int slot1; float r, g, b, a; } kTints[] = {
    {-1, 0, 0, 0, 0.9f}, {0, 0, 0, 0, 0.9f}, {1, 0, 0, 0, 0.9f}, {126, 0, 0, 0, 0.9f},
    {127, 0.7f, 0.4f, 0.8f, 0.895f},
  };
  for (const auto& c : kTints) {
    SCOPED_TRACE(c.slot1);
    SetSlots(65, 0, c.slot1);
    AtEyeTime(0.0);
    EyeScene();
    GLfloat clear[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    EXPECT_FLOAT_EQ(clear[0], c.r);
    EXPECT_FLOAT_EQ(clear[1], c.g);
    EXPECT_FLOAT_EQ(clear[2], c.b);
    EXPECT_FLOAT_EQ(clear[3], c.a);
    // note 65 cleared fb with it
    EXPECT_PIXEL_NEAR(PixelOf(fb, kX, kY), c.r, c.g, c.b, c.a, 2);
  }
}

// Wave uniforms read back after frames of the show; at scene time 0 they are 1, 1000, 0.
TEST(EyeScene, WaveUniformsFollowTheirFormulas)
{
  InstallStandInImages();
  InstallDistinctPrograms("probe");
  LoadFixtureModel();
  SetSlots(-1, 0, 0);
  static const double kSceneMs[] = {0.0, 1.0, 2500.0, 60000.0, 111000.0};
  SetTestMillis(100000.0);
  logic();
  for (double ms : kSceneMs) {
    SCOPED_TRACE(ms);
    SetTestMillis(188737.0 + ms);
    logic();
    ASSERT_EQ(current_scene, 2);
    display();
    const double t = (float)(((double)millis - scene_start_millis) * 100.0);
    EXPECT_FLOAT_EQ(UniformValue(eye_shaderProg, "waveTime"), (float)(1 + 0.1 * atan(0.0001 * t)));
    EXPECT_FLOAT_EQ(UniformValue(eye_shaderProg, "waveWidth"),
                    (float)(2 * atan(0.00001 * t) + 1000 * cos(0.000001 * t)));
    EXPECT_FLOAT_EQ(UniformValue(eye_shaderProg, "waveHeight"),
                    (float)(2 * atan(0.00001 * t) * 100 * sin(0.0001 * t)));
    EXPECT_FLOAT_EQ(UniformValue(eye_shaderProg, "time"), (float)(t / 100));
    EXPECT_FLOAT_EQ(UniformValue(eye_post_shaderProg, "time"), (float)(t / 100));
    if (ms == 0.0) {
      EXPECT_EQ(UniformValue(eye_shaderProg, "waveTime"), 1.0f);
      EXPECT_EQ(UniformValue(eye_shaderProg, "waveWidth"), 1000.0f);
      EXPECT_EQ(UniformValue(eye_shaderProg, "waveHeight"), 0.0f);
    }
  }
}

TEST(EyeScene, GridPassLooksUpFirstAndSetsTheWaveFirst)
{
  InstallStandInImages();
  InstallDistinctPrograms("probe");
  LoadFixtureModel();
  SetSlots(-1, 0, 0);
  AtEyeTime(1000.0);
  StartRecording();
  EyeScene();
  std::vector<Pass> passes = SplitPasses(StopRecording());
  ASSERT_EQ(passes.size(), 3u);   // no overlay while beatmode is -1
  std::vector<std::string> lookups;
  for (const GLCall& call : passes[1]) {
    if (call.kind == GLCall::kUniform1i) break;
    if (call.kind == GLCall::kLookup) lookups.push_back(call.name);
  }
  EXPECT_EQ(lookups, (std::vector<std::string>{"waveTime", "waveWidth", "waveHeight", "width",
                                               "height", "time", "texture0"}));
  EXPECT_EQ(UniformOrder(passes[1]),
            (std::vector<std::string>{"texture0", "waveTime", "waveWidth", "waveHeight", "width",
                                      "height", "time"}));
}

// Pass 1 reads fb through a copy taken before it draws: with a pass-1 program that
// draws texture0, fb = (0, 0.5, 0, 0.5) becomes src (1 - src.a) + dst * dst =
// (0, 0.5, 0, 0.5) again, where a pass that read nothing (black) would give 0.25; and
// the copy holds fb's picture.
TEST(EyeScene, FeedbackPassReadsACopyOfFb)
{
  EyeFixtures();
  eye_post_shaderProg = FixtureProgram("tex0");
  SetSlots(-1, 0, 0);
  FillFramebuffer(fb, 0.0f, 0.5f, 0.0f, 0.5f);
  // A scene time at which pass 1's quad lies in front of the camera.
  double ms = 0.0;
  for (; ms < 100000.0; ms += 7.0) {
    const double t = (float)(ms * 100.0);
    const double z = 0.1 * tan(0.00001 * t) * ((kSceneStart + ms) - 155520.0) * 0.0001;
    if (z < -0.5 && z > -5.0) break;
  }
  ASSERT_LT(ms, 100000.0);
  AtEyeTime(ms);
  StartRecording();
  EyeScene();
  std::vector<GLCall> calls = StopRecording();
  EXPECT_EQ(PassTarget(calls, 0), fb);
  EXPECT_EQ(PassTarget(calls, 1), fb);
  EXPECT_EQ(PassTarget(calls, 2), fake_framebuffer);
  EXPECT_PIXEL_NEAR(PixelOf(fb, kX, kY), 0.0, 0.5, 0.0, 0.5, 2);

  std::vector<unsigned char> copy((size_t)g_Width * g_Height * 4);
  glBindTexture(GL_TEXTURE_2D, fb_tex_copy);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, copy.data());
  const unsigned char* texel = &copy[((size_t)kY * g_Width + kX) * 4];
  EXPECT_NEAR(texel[1], 128, 1);
  EXPECT_NEAR(texel[3], 128, 1);
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// A frame skipped (a render that starts late steps through the frames before it) moves
// on what a frame drawn does: the overlay, the room and rand() with it, the frame count
// and the logic step; and it tells which frames clear fb.
TEST(EyeScene, SkippedFramesMoveOnWhatDrawnFramesDo)
{
  EyeFixtures();
  static const int kSlot0[] = {65, -1, 64, 65, 65, -1, 12, 65, 3, -1};
  struct End { int beatmode, room, frame, next_rand; float millis; } ends[2];
  for (int skip = 0; skip < 2; skip++) {
    SCOPED_TRACE(skip ? "skipped" : "drawn");
    srand(1);
    beatmode = -1;
    room_texnum = 0;
    frame = 0;
    SetTestMillis(kSceneStart);
    logic();
    ASSERT_EQ(current_scene, 2);
    for (int k = 0; k < (int)(sizeof kSlot0 / sizeof kSlot0[0]); k++) {
      SetSlots(kSlot0[k], 0, 0);
      SetTestMillis(kSceneStart + 33.0 * (k + 1));   // the frame's own logic step reads it
      if (skip)
        EXPECT_EQ(SkipFrame(0), kSlot0[k] == 65 ? FEEDBACK_FB : 0) << "frame " << k;
      else
        display();
    }
    ends[skip] = {beatmode, room_texnum, frame, rand(), millis};
  }
  EXPECT_EQ(ends[1].beatmode, ends[0].beatmode);
  EXPECT_EQ(ends[1].room, ends[0].room);
  EXPECT_EQ(ends[1].frame, ends[0].frame);
  EXPECT_EQ(ends[1].next_rand, ends[0].next_rand);
  EXPECT_EQ(ends[1].millis, ends[0].millis);
  EXPECT_EQ(ends[0].frame, 10);
  EXPECT_EQ(ends[0].beatmode, -1);   // four note-65 frames
}

// The text overlay draws through the fsquad program, whose gamma and grid other passes
// set: the lead mask's copy leaves gamma 4 and its flicker in grid, a run that never drew
// the lead mask leaves gamma 0. With the show's own fsquad, the overlay comes out the
// same bytes whatever they held, also at scene time 0, where the text's alpha is 0.1
// and gamma alone told the program's jobs apart.
TEST(EyeScene, TextOverlayIsTheSameWhateverFsquadHeldBefore)
{
  EyeFixtures();
  fsquad_shaderProg = LoadShader(SourcePath("data/shaders/fsquad").c_str());
  static const float kLeft[][2] = {{0.0f, 0.0f}, {4.0f, 1.3f}, {0.5f, -7.0f}};   // gamma, grid
  std::vector<unsigned char> first, picture((size_t)g_Width * g_Height * 4);
  for (const auto& left : kLeft) {
    SCOPED_TRACE(left[0]);
    glUseProgram(fsquad_shaderProg);
    glUniform1f(glGetUniformLocation(fsquad_shaderProg, "gamma"), left[0]);
    glUniform1f(glGetUniformLocation(fsquad_shaderProg, "grid"), left[1]);
    FillFramebuffer(fb, 0.2f, 0.3f, 0.4f, 1.0f);
    beatmode = -1;                          // note 65 turns the overlay on
    srand(1);                               // the same room each time
    SetSlots(65, 0, 0);
    AtEyeTime(0.0);
    EyeScene();
    ASSERT_EQ(beatmode, 1);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, fake_framebuffer);
    glReadPixels(0, 0, g_Width, g_Height, GL_RGBA, GL_UNSIGNED_BYTE, picture.data());
    if (first.empty())
      first = picture;
    else
      EXPECT_TRUE(picture == first) << "the overlay differs from the one drawn after gamma 0";
    EXPECT_EQ(UniformValue(fsquad_shaderProg, "gamma"), 4.0f);
    EXPECT_EQ(UniformValue(fsquad_shaderProg, "grid"), 1.0f);
  }
}

}  // namespace
