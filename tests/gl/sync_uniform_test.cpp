// Shader values from sync tracks: a fixture program's sync_ uniforms driven by a fake
// Rocket editor through SET_KEY, DELETE_KEY, SET_ROW and PAUSE, read back from GL and
// from the picture; no extra GL call for programs without sync_ uniforms; a replaced
// program drops its entries.
#include "scene_fixture.h"
#include "gl_harness.h"
#include "../fake_editor.h"
#include "engine/engine.h"
#include "scenes/passes.h"
#include "scenes/scenes.h"
#include "sync/sync.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string>
#include <vector>

namespace {

static std::vector<int> pauses;   // what the pause hook saw
static int paused = 0;

// The editor's cursor moves the test clock, as the live mode's seek moves the music.
static void SeekTestClock(double ms) { SetTestMillis(ms); }
static void RecordPause(int p) { pauses.push_back(p); paused = p; }

// The track names the demo asked for, in order, taken off what the editor received.
static std::vector<std::string> TakeTrackRequests(FakeEditor* editor)
{
  std::vector<std::string> names;
  std::string bytes = editor->Received();
  size_t at = 0;
  while (at + 5 <= bytes.size() && bytes[at] == 2) {
    uint32_t n = (uint32_t)(unsigned char)bytes[at + 1] << 24 | (uint32_t)(unsigned char)bytes[at + 2] << 16 |
                 (uint32_t)(unsigned char)bytes[at + 3] << 8 | (unsigned char)bytes[at + 4];
    if (at + 5 + n > bytes.size())
      break;
    names.push_back(bytes.substr(at + 5, n));
    at += 5 + n;
  }
  editor->Consume(at);
  return names;
}

static double ShowMillis(void) { return millis; }
static int    ShowPaused(void) { return paused; }

// One frame: the logic step (clock from the test, then the link), then the VHS pass,
// which draws the fixture program into the window.
static void Frame(void)
{
  logic();
  RocketUpdate();
  VHSPost();
  glFinish();
}

TEST(SyncUniforms, EditorDrivesTheUniformAndThePicture)
{
  ForgetSyncTracks();
  sync_tempo_us = 500000;   // 120 BPM, 8 rows a beat: a row is 62.5 ms
  sync_rows_per_beat = 8;
  GLuint program = FixtureProgram("sync_fade");
  UseForAllPrograms(program);
  InstallStandInImages();
  testing::internal::CaptureStdout();
  RegisterSyncUniforms(&vhs_shaderProg);
  std::string log = testing::internal::GetCapturedStdout();
  ASSERT_EQ(sync_track_count, 2) << log;
  EXPECT_NE(log.find("sync_fade drives track \"fade\", no keys (no file)"), std::string::npos) << log;

  FakeEditor editor;
  ASSERT_NE(editor.Listen(), 0);
  RocketHooks hooks = {SeekTestClock, RecordPause, NULL, ShowMillis, ShowPaused, NULL};
  ASSERT_TRUE(RocketStart("127.0.0.1", editor.Port(), &hooks));
  SetTestMillis(SyncRowMillis(5.0));
  auto step = [] { logic(); RocketUpdate(); };
  ASSERT_TRUE(editor.Pump(step, [&] { return editor.Received().size() >= 19; }));
  editor.Consume(19);
  editor.Greet();
  std::vector<std::string> names;
  ASSERT_TRUE(editor.Pump(step, [&] {
    std::vector<std::string> got = TakeTrackRequests(&editor);
    names.insert(names.end(), got.begin(), got.end());
    return names.size() == 2;
  }));
  uint32_t fade = names[0] == "fade" ? 0 : 1;
  uint32_t camera = 1 - fade;
  EXPECT_EQ(names[camera], "camera_x");

  // Each editor command, then the uniform and the pixel at the row the clock is on.
  static const struct {
    const char* what;
    std::string bytes;
    double      fade, camera;
    double      row;   // where the clock stands after the command
  } kSteps[] = {
    {"keys", FakeEditor::SetKey(0, 0, 0.2f, SYNC_LINEAR) + FakeEditor::SetKey(0, 10, 0.6f, SYNC_STEP) +
             FakeEditor::SetKey(0, 20, 0.9f, SYNC_STEP) + FakeEditor::SetKey(1, 0, 0.5f, SYNC_STEP),
     0.4, 0.5, 5.0},
    {"delete the middle key", FakeEditor::DeleteKey(0, 10), 0.2 + 0.7 * 5.0 / 20.0, 0.5, 5.0},
    {"cursor to row 20", FakeEditor::SetRow(20), 0.9, 0.5, 20.0},
    {"pause", FakeEditor::Pause(1), 0.9, 0.5, 20.0},
  };
  for (const auto& c : kSteps) {
    SCOPED_TRACE(c.what);
    std::string bytes = c.bytes;
    if (fade == 1) {   // the driver listed camera_x first: swap the indices
      for (size_t at = 0; at < bytes.size();) {
        if (bytes[at] == 0 || bytes[at] == 1)
          bytes[at + 4] = (char)(1 - bytes[at + 4]);
        at += bytes[at] == 0 ? 14 : bytes[at] == 1 ? 9 : bytes[at] == 3 ? 5 : 2;
      }
    }
    editor.Send(bytes);
    for (int i = 0; i < 20; i++)
      editor.Pump(step, [] { return false; }, 1);
    Frame();
    EXPECT_NEAR(SyncRow(millis), c.row, 1e-4);   // the editor's row places the show a hair inside it
    EXPECT_EQ(floor(SyncRow(millis)), c.row);
    EXPECT_NEAR(UniformValue(program, "sync_fade"), c.fade, 1e-6);
    EXPECT_NEAR(UniformValue(program, "sync_camera_x"), c.camera, 1e-6);
    RGBA p = PixelOf(0, 10, 10);
    EXPECT_NEAR(p.r, c.fade * 255.0, 1.0);
    EXPECT_NEAR(p.g, c.camera * 255.0, 1.0);
  }
  EXPECT_EQ(pauses, std::vector<int>{1});
  // Paused, a move the editor did not make (the engine's own seek) is told once, as the
  // whole row the show lands on; playing on, each whole row it enters.
  editor.Consume(editor.Received().size());
  SetTestMillis(SyncRowMillis(30.5));
  for (int i = 0; i < 5; i++)
    editor.Pump(step, [] { return false; }, 1);
  EXPECT_EQ(editor.Received(), FakeEditor::SetRow(30));
  editor.Consume(editor.Received().size());
  editor.Send(FakeEditor::Pause(0));
  SetTestMillis(SyncRowMillis(31.5));
  ASSERT_TRUE(editor.Pump(step, [&] { return editor.Received() == FakeEditor::SetRow(31); }))
      << editor.Received().size();
  RocketStop();
}

// No extra GL call for a program without sync_ uniforms; one glUniform1f per sync_
// uniform right after glUseProgram for one with them.
TEST(SyncUniforms, OnlyProgramsWithSyncUniformsSeeExtraCalls)
{
  ForgetSyncTracks();
  GLuint plain = FixtureProgram("probe");
  GLuint synced = FixtureProgram("sync_fade");
  GLuint plain_var = plain, synced_var = synced;
  RegisterSyncUniforms(&plain_var);
  EXPECT_EQ(SyncUniformCount(), 0);
  RegisterSyncUniforms(&synced_var);
  EXPECT_EQ(SyncUniformCount(), 2);

  static const struct {
    const char* what;
    GLuint*     program;
    size_t      uniform_calls;
  } kCases[] = {{"plain", &plain_var, 0}, {"synced", &synced_var, 2}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    StartRecording();
    UseProgram(*c.program);
    std::vector<GLCall> calls = StopRecording();
    ASSERT_EQ(calls.size(), 1 + c.uniform_calls);
    EXPECT_EQ(calls[0].kind, GLCall::kUseProgram);
    for (size_t i = 1; i < calls.size(); i++)
      EXPECT_EQ(calls[i].kind, GLCall::kUniform1f);
  }

  // The live reload relinks: the variable gets a program without sync_ uniforms.
  synced_var = plain;
  RegisterSyncUniforms(&synced_var);
  EXPECT_EQ(SyncUniformCount(), 0);
  StartRecording();
  UseProgram(synced);
  EXPECT_EQ(StopRecording().size(), 1u) << "entries of the replaced program kept";
}

}  // namespace
