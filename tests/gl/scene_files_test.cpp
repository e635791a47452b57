// Scene files in the show, on a scratch copy of the small show tree with a playlist
// file and the scene files of tests/fixtures/isf_show (and tests/fixtures/isf): the
// clock a scene file sees across frames, a pause and seeks at 30 and 60 fps; inputs
// driven by a slot (scaled to MIN..MAX; a trigger true on exactly one frame), by a
// ramp; an unbound image input showing what the built-in playlist shows; a persistent
// buffer cleared at its entry's start and at a seek, also in a scene file another one
// reads; Page Up/Down and the scene names by the playlist file; what each kind of file
// keeps, for the capture; a frame skipped steps a built-in scene it reads as a frame
// drawn does.
#include "gl_harness.h"
#include "loaders_helpers.h"
#include "engine/engine.h"
#include "isf/scene_files.h"
#include "live/live.h"
#include "scenes/scenes.h"
#include "sync/sync.h"

#include <GL/freeglut.h>
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const int kWidth = 64, kHeight = 48;   // the framebuffers' size in these tests

void SeekTestClock(double ms) { SetTestMillis(ms); }
void HoldTestClock(int paused) { (void)paused; }   // the test holds the clock itself

class SceneFiles : public testing::Test {
 protected:
  void SetUp() override
  {
    scratch_ = LoadScratchShow("nimbora-scene-files");
    reshape(kWidth, kHeight);
    SetMusicTransport(SeekTestClock, HoldTestClock);
    fs::create_directories("data/scenes");
  }
  void TearDown() override
  {
    logic_hook = NULL;
    if (chdir("/") == 0)
      fs::remove_all(scratch_);
  }
  // The scene files (paths under tests/fixtures/) into data/scenes/, the playlist file,
  // then the start-up stage that reads them.
  void Install(const std::string& playlist, const std::vector<std::string>& files)
  {
    for (const std::string& f : files)
      fs::copy_file(SourcePath("tests/fixtures/" + f), "data/scenes/" + fs::path(f).filename().string());
    std::ofstream("data/playlist.txt", std::ios::binary) << playlist;
    LoadSceneFiles();
  }
  fs::path scratch_;
};

// One frame at music time ms, as the frame loop runs it.
void FrameAt(double ms)
{
  SetTestMillis(ms);
  logic();
  display();
}

// Pixel x of the final picture's bottom row: RGBA bytes.
std::vector<int> Pixel(int x)
{
  unsigned char p[4];
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, fake_framebuffer);
  glReadPixels(x, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
  return {p[0], p[1], p[2], p[3]};
}

// The whole number clock.fs wrote into pixel x (three bytes, low first).
long Number(int x)
{
  std::vector<int> p = Pixel(x);
  return p[0] + 256L * p[1] + 65536L * p[2];
}

// The final picture, every byte.
std::vector<unsigned char> Picture(void)
{
  std::vector<unsigned char> p((size_t)kWidth * kHeight * 4);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, fake_framebuffer);
  glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
  return p;
}

// ---------------------------------------------------------------- the clock
// TIME counts from the entry's start, TIMEDELTA from the frame before (0 on the entry's
// first frame and after a seek), FRAMEINDEX from the entry's start or the last seek;
// a frame at the same music time (paused) holds the picture; DATE is the playlist's
// date with the music time as its seconds. Whatever the frame rate.
class SceneFileClock : public SceneFiles, public testing::WithParamInterface<int> {};

TEST_P(SceneFileClock, FollowsTheMusicAcrossAPauseAndSeeks)
{
  Install("date 2024-02-29\n0 0\n1000 clock\n5000 end\n", {"isf_show/clock.fs"});
  const double entry = 1000.0, step = 1000.0 / GetParam();
  struct Op {
    bool seek;
    double at;
  };
  std::vector<Op> ops = {{false, 900.0}};              // the built-in scene before the entry
  for (int i = 0; i < 5; i++)
    ops.push_back({false, entry + i * step});
  ops.push_back({false, entry + 4 * step});            // paused: the same time again
  ops.push_back({false, entry + 5 * step});
  ops.push_back({true, 3000.0});                       // forward inside the entry
  for (int i = 0; i < 3; i++)
    ops.push_back({false, 3000.0 + i * step});
  ops.push_back({true, 1500.0});                       // and back
  ops.push_back({false, 1500.0});
  ops.push_back({false, 1500.0 + step});

  // What the music says each frame sees.
  bool restart = true;
  long index = 0;
  double last = -1.0, delta = 0.0;
  for (const Op& op : ops) {
    if (op.seek) {
      TransportSeek(op.at);
      restart = true;
      continue;
    }
    FrameAt(op.at);
    if (op.at < entry)
      continue;
    SCOPED_TRACE(testing::Message() << "frame at " << op.at << " ms");
    if (restart) {
      index = 0;
      delta = 0.0;
    } else if (op.at != last) {
      index++;
      delta = op.at - last;
    }                                                  // else: the picture holds
    restart = false;
    last = op.at;
    EXPECT_EQ(Number(0), index) << "FRAMEINDEX";
    EXPECT_NEAR(Number(1), (op.at - entry) * 10.0, 1.0) << "TIME, 0.1 ms";
    EXPECT_NEAR(Number(2), delta * 10.0, 1.0) << "TIMEDELTA, 0.1 ms";
    EXPECT_NEAR(Number(3), op.at, 1.0) << "DATE's seconds, ms";
    EXPECT_EQ(Pixel(4), (std::vector<int>{24, 2, 29, 255})) << "DATE's year - 2000, month, day";
  }
}

INSTANTIATE_TEST_SUITE_P(FramesPerSecond, SceneFileClock, testing::Values(30, 60));

// ---------------------------------------------------------------- inputs
const char* const kInputsPlaylist =
    "0 0\n1000 inputs amount=slot:9 progress=ramp hit=slot:10 lit=slot:10\n3000 end\n";

int hook_steps = 0;                    // logic steps so far
std::string trigger_steps;             // 't' at step k: slot 10 holds a trigger during step k
int slot_value = -1;                   // slot 9's parameter value in every step

void DriveSlots(void)
{
  const bool trigger = hook_steps < (int)trigger_steps.size() && trigger_steps[hook_steps] == 't';
  scene_shader_params[10] = trigger ? 60 : -1;
  scene_shader_param_type[10] = 0;
  scene_shader_params[9] = slot_value;
  scene_shader_param_type[9] = 1;
  hook_steps++;
}

// A slot's 0-127 over the input's MIN..MAX; no value: its DEFAULT.
TEST_F(SceneFiles, ASlotIsScaledToTheInputsRange)
{
  Install(kInputsPlaylist, {"isf_show/inputs.fs"});
  logic_hook = DriveSlots;
  static const struct { int value; float amount; } kCases[] = {{0, 2.0f}, {127, 6.0f}, {64, 2.0f + 4.0f * 64 / 127}, {-1, 3.0f}};
  double t = 1000.0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "slot value " << c.value);
    slot_value = c.value;
    FrameAt(t += 10.0);
    EXPECT_NEAR(Pixel(0)[0], (c.amount - 2.0f) / 4.0f * 255.0f, 1.0f);
  }
}

// 0 at the entry's start to 1 at its end, and 1 past the show's end.
TEST_F(SceneFiles, ARampRisesOverTheEntry)
{
  Install(kInputsPlaylist, {"isf_show/inputs.fs"});
  for (double t : {1000.0, 1500.0, 2000.0, 2900.0, 3500.0}) {
    SCOPED_TRACE(testing::Message() << "at " << t << " ms");
    FrameAt(t);
    const double ramp = t >= 3000.0 ? 1.0 : (t - 1000.0) / 2000.0;
    EXPECT_NEAR(Pixel(1)[0], ramp * 255.0, 1.0);
  }
}

// A trigger lasts one logic step; the frame loop runs steps between frames and after
// each one. The event (and the bool bound to the same slot) is true on the frame drawn
// next after the step, and on that frame alone.
TEST_F(SceneFiles, ATriggerFiresOnExactlyOneFrame)
{
  Install(kInputsPlaylist, {"isf_show/inputs.fs"});
  // Ops: 'l' a logic step, 't' a logic step with a trigger, 'd' a frame (and the step
  // after it); the frames' events as expected, in order.
  static const struct { const char* ops; const char* fired; } kCases[] = {
    {"tdd", "10"},        // a trigger, then two frames
    {"tldd", "10"},       // over before the frame: still drawn once
    {"dtdtdd", "0110"},   // two triggers, two frames
    {"ttdd", "10"},       // two triggers before one frame: that frame
    {"dddd", "0000"},
  };
  logic_hook = DriveSlots;
  double t = 1000.0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.ops);
    FrameAt(t += 10.0);                  // a frame without a trigger before each case,
    SetTestMillis(t += 10.0);            // and a step: each frame below draws at the time
    logic();                             // of the step before it, later than the last
    std::string steps, fired;
    for (const char* op = c.ops; *op; op++)
      steps += *op == 'd' ? "l" : std::string(1, *op);
    trigger_steps = std::string(hook_steps, 'l') + steps;
    for (const char* op = c.ops; *op; op++) {
      SetTestMillis(t += 10.0);
      if (*op == 'd') {
        display();
        const int hit = Pixel(2)[0], lit = Pixel(3)[0];
        EXPECT_EQ(hit, lit) << "the event and the bool on the same slot";
        fired += hit == 255 ? '1' : hit == 0 ? '0' : '?';
      } else {
        logic();
      }
    }
    EXPECT_EQ(fired, c.fired);
  }
}

// ---------------------------------------------------------------- pictures
// An unbound image input reads the picture of the scene the built-in playlist shows at
// that time, begun where the built-in playlist begins it: the same picture that scene
// draws on its own from cleared framebuffers.
TEST_F(SceneFiles, AnUnboundImageShowsTheBuiltInPlaylistsScene)
{
  Install("0 filter\n200000 end\n", {"isf_show/filter.fs"});
  static const struct { double at; int scene; float start; } kCases[] = {{500.0, 0, 0.0f}, {120000.0, 1, 111844.0f}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "at " << c.at << " ms");
    TransportSeek(c.at);                  // the entry starts afresh here
    FrameAt(c.at);
    ASSERT_GE(current_scene, NUM_SCENES);
    const std::vector<unsigned char> filtered = Picture();

    ClearFeedbackFramebuffers();
    const int shown = current_scene;
    const float start = scene_start_millis;
    current_scene = c.scene;
    scene_start_millis = c.start;
    scene_render[c.scene]();
    current_scene = shown;
    scene_start_millis = start;
    const std::vector<unsigned char> drawn = Picture();
    EXPECT_TRUE(filtered == drawn);
    EXPECT_NE(std::count(drawn.begin(), drawn.end(), 0), (long)drawn.size()) << "a blank picture proves nothing";
  }
}

// A persistent buffer starts afresh at its entry's first frame (also when the entry
// before showed the same file) and at a seek.
TEST_F(SceneFiles, PersistentBuffersStartAfreshAtTheEntryAndAtASeek)
{
  Install("0 0\n1000 sum step=0.1\n2000 sum step=0.1\n3000 end\n", {"isf_show/sum.fs"});
  static const struct { bool seek; double at; int frames; } kSteps[] = {
    {false, 900.0, 0},   // the built-in scene
    {false, 1000.0, 1}, {false, 1010.0, 2}, {false, 1020.0, 3},
    {true, 1500.0, 0},   {false, 1500.0, 1}, {false, 1510.0, 2},
    {false, 2000.0, 1},  {false, 2010.0, 2},   // the next entry, the same file
  };
  for (const auto& s : kSteps) {
    SCOPED_TRACE(testing::Message() << (s.seek ? "seek to " : "frame at ") << s.at);
    if (s.seek) {
      TransportSeek(s.at);
      continue;
    }
    FrameAt(s.at);
    if (s.frames > 0) {
      EXPECT_NEAR(Pixel(0)[0], 0.1 * s.frames * 255.0, 1.0) << "frames summed since the start";
    }
  }
}

// A scene file read by another (scene:NAME) starts afresh with the entry that reads it:
// its persistent buffer holds nothing of the entries before.
TEST_F(SceneFiles, ASceneFileReadByAnotherStartsAfreshWithIt)
{
  Install("0 sum\n1000 filter inputImage=scene:sum\n2000 end\n", {"isf_show/sum.fs", "isf_show/filter.fs"});
  for (double t : {900.0, 910.0, 920.0})
    FrameAt(t);                           // sum on its own: three steps of its default 0.1
  ASSERT_NEAR(Pixel(0)[0], 0.3 * 255.0, 1.0);
  FrameAt(1000.0);
  EXPECT_NEAR(Pixel(0)[0], 0.1 * 255.0, 1.0) << "one step since the filter's entry began";
  FrameAt(1010.0);
  EXPECT_NEAR(Pixel(0)[0], 0.2 * 255.0, 1.0);
}

// ---------------------------------------------------------------- the playlist file for everyone
// Page Down goes to the next entry's start of the playlist file (its end after the
// last), Page Up to the start of the entry shown or the one before; the scene there
// has the scene file's name.
TEST_F(SceneFiles, PageUpAndDownGoToThePlaylistFilesStarts)
{
  Install("0 0\n1000 clock\n2500 1\n4000 end\n", {"isf_show/clock.fs"});
  static const struct { double now; int key; double to; const char* scene; } kCases[] = {
    {500.0, GLUT_KEY_PAGE_DOWN, 1000.0, "clock"},
    {1200.0, GLUT_KEY_PAGE_DOWN, 2500.0, "cop"},
    {3000.0, GLUT_KEY_PAGE_DOWN, 4000.0, "cop"},     // the end: the last scene stays
    {2600.0, GLUT_KEY_PAGE_UP, 1000.0, "clock"},     // just past a start: the one before
    {3800.0, GLUT_KEY_PAGE_UP, 2500.0, "cop"},
    {1200.0, GLUT_KEY_PAGE_UP, 0.0, "lead mask"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "at " << c.now << " ms, key " << c.key);
    TransportSeek(c.now);
    FrameAt(c.now);
    LiveSpecialKey(c.key, 0, 0);
    EXPECT_EQ(millis, (float)c.to);
    FrameAt(c.to);
    EXPECT_STREQ(SceneName(current_scene), c.scene);
  }
}

// ---------------------------------------------------------------- what a scene file keeps
// The same answer whether the files are built (the show) or read by their headers (the
// capture's plan): a file with a pass that draws a buffer (persistent, or one a pass
// may read back) or that reads pictures starts afresh at its entry, so a render draws
// from there.
class SceneFileMemoryRules : public SceneFiles, public testing::WithParamInterface<int> {};

TEST_P(SceneFileMemoryRules, SameForBuiltFilesAndHeaders)
{
  scene_files_headers_only = GetParam();
  static const struct { const char* file; bool from_entry; } kCases[] = {
    {"isf_show/sum.fs", true},          // a persistent buffer
    {"isf/own_buffer.fs", true},        // a pass that reads its own buffer
    {"isf_show/two_pass.fs", true},     // a buffer drawn afresh each frame: counted as kept
    {"isf_show/filter.fs", true},       // reads another scene's picture
    {"isf_show/clock.fs", false},
    {"isf/generator.fs", false},
  };
  std::string playlist;
  std::vector<std::string> files;
  for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; i++) {
    playlist += std::to_string(1000 * i) + " " + fs::path(kCases[i].file).stem().string() + "\n";
    files.push_back(kCases[i].file);
  }
  Install(playlist + "10000 end\n", files);
  for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; i++) {
    SCOPED_TRACE(kCases[i].file);
    const int scene = PlaylistScene((int)i);
    const SceneMemory* m = SceneMemoryOf(scene);
    ASSERT_EQ(m, SceneFileMemory(scene));
    EXPECT_EQ(m->rule[0] == REMEMBERS && m->rule[1] == REMEMBERS, kCases[i].from_entry);
    EXPECT_EQ(m->rule[2], REDRAWS);
  }
}

INSTANTIATE_TEST_SUITE_P(BuiltOrHeaders, SceneFileMemoryRules, testing::Values(0, 1));

// A frame skipped (a chunk's start, the plan) runs the step of a built-in scene that a
// scene file reads as a frame drawn runs it, from the run's first frame on: here the
// eye's note 65 flips its overlay.
TEST_F(SceneFiles, ASkippedFrameStepsTheScenesItReadsAsADrawnOne)
{
  Install("0 filter inputImage=scene:2\n1000 end\n", {"isf_show/filter.fs"});
  for (bool draw : {false, true}) {        // skipped first: the run's first frame
    SCOPED_TRACE(draw ? "drawn" : "skipped");
    const int before = beatmode;
    SetTestMillis(10.0 * frame);
    logic();
    scene_shader_params[0] = 65;           // the eye's beat, for this frame
    scene_shader_param_type[0] = 0;
    if (draw)
      display();
    else
      SkipFrame(0);
    EXPECT_EQ(beatmode, -before);
  }
}

}  // namespace
