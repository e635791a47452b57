// Where drawing must start (scenes/memory.cpp), from the scenes' own rules: runs of
// frames of the playlist's scenes and the forced ones, with the clears their steps
// report, and the first frame a render that keeps only later frames must draw, with
// the buffers it must load from a state pass there.
#include "scenes/scenes.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

const int LEAD = 0, COP = 1, EYE = 2, MODEL = 3, RED = 4;
const int FB = FEEDBACK_FB, FB2 = FEEDBACK_FB2, FINAL = FEEDBACK_FINAL;
const int kCopForget = 60;   // cop_memory.forget_frames, checked below

struct Run { int scene; long frames; };
struct Clear { long frame; int buffers; };

struct WarmUpCase {
  const char* what;
  long first;                     // the run's first frame
  std::vector<Run> runs;          // the frames of the run, scene by scene
  std::vector<Clear> clears;      // what the steps report
  long at;                        // the first frame the render keeps
  std::vector<int> scenes;        // the scenes of the frames it keeps, as they come up
  long want_frame;
  int  want_loads;
};

// The history at the start of frame c.at, after every frame before it.
FeedbackHistory HistoryAt(const WarmUpCase& c)
{
  FeedbackHistory history;
  StartFeedbackHistory(&history, c.first);
  for (const Run& run : c.runs) {
    for (long k = 0; k < run.frames && history.next < c.at; k++) {
      int cleared = 0;
      for (const Clear& clear : c.clears)
        if (clear.frame == history.next)
          cleared = clear.buffers;
      AddFrame(&history, run.scene, cleared);
    }
  }
  EXPECT_EQ(history.next, c.at) << "the runs end before the frame asked for";
  return history;
}

const WarmUpCase kCases[] = {
  // The lead mask never forgets: from its stored buffers, at the frame itself.
  {"lead mask: its own frame, both buffers loaded", 0, {{LEAD, 100}}, {}, 40, {LEAD}, 40, FB | FB2},
  {"lead mask: nothing drawn yet, nothing to load", 0, {{LEAD, 100}}, {}, 0, {LEAD}, 0, 0},
  {"lead mask after lead-in frames (first frame -30)", -30, {{LEAD, 100}}, {}, 0, {LEAD}, 0, FB | FB2},
  {"lead mask on into the cop: the cop reads what the lead draws", 0, {{LEAD, 50}, {COP, 50}}, {},
   45, {LEAD, COP}, 45, FB | FB2},
  // The cop forgets after 60 frames; before that it holds the lead mask's last picture.
  {"cop, first frame: the lead mask's last frame", 0, {{LEAD, 50}, {COP, 100}}, {}, 50, {COP}, 49, FB | FB2},
  {"cop, 59 frames in: still the lead mask's", 0, {{LEAD, 50}, {COP, 100}}, {}, 109, {COP}, 49, FB | FB2},
  {"cop, 60 frames in: 60 frames of cop alone", 0, {{LEAD, 50}, {COP, 100}}, {}, 110, {COP}, 50, 0},
  {"cop, 90 frames in", 0, {{LEAD, 50}, {COP, 100}}, {}, 140, {COP}, 80, 0},
  {"cop run from its own start (--scene 1)", 0, {{COP, 200}}, {}, 30, {COP}, 0, 0},
  {"cop run, 100 frames in", 0, {{COP, 200}}, {}, 100, {COP}, 40, 0},
  {"cop on into the eye: the eye reads fb as the lead mask left it", 0,
   {{LEAD, 50}, {COP, 100}, {EYE, 50}}, {{160, FB}}, 140, {COP, EYE}, 80, FB},
  // The eye holds fb since its last clear; before the first one, fb as the lead left it.
  {"eye before its first clear: fb from the lead mask", 0, {{LEAD, 10}, {COP, 10}, {EYE, 40}},
   {{25, FB}, {40, FB}}, 22, {EYE}, 20, FB},
  {"eye after a clear", 0, {{LEAD, 10}, {COP, 10}, {EYE, 40}}, {{25, FB}, {40, FB}}, 30, {EYE}, 25, 0},
  {"eye on its clear frame: from the clear before", 0, {{LEAD, 10}, {COP, 10}, {EYE, 40}},
   {{25, FB}, {40, FB}}, 40, {EYE}, 25, 0},
  {"eye just after the second clear", 0, {{LEAD, 10}, {COP, 10}, {EYE, 40}}, {{25, FB}, {40, FB}},
   41, {EYE}, 40, 0},
  {"eye run that never saw the lead mask: fb cleared at the eye's start", 0, {{COP, 10}, {EYE, 40}},
   {{30, FB}}, 20, {EYE}, 10, 0},
  {"a clear of another buffer changes nothing", 0, {{LEAD, 10}, {EYE, 40}}, {{15, FINAL}}, 30, {EYE}, 10, FB},
  // Changes to fb by a scene without feedback passes end its being stored.
  {"lead mask after the eye drew into fb: back to the eye's start", 0,
   {{LEAD, 10}, {EYE, 10}, {LEAD, 20}}, {}, 30, {LEAD}, 10, FB | FB2},
  // The red circle: from its last clear.
  {"red circle before its first clear", 0, {{RED, 1000}}, {{1, FINAL}, {501, FINAL}}, 1, {RED}, 0, 0},
  {"red circle after one", 0, {{RED, 1000}}, {{1, FINAL}, {501, FINAL}}, 300, {RED}, 1, 0},
  {"red circle after the next", 0, {{RED, 1000}}, {{1, FINAL}, {501, FINAL}}, 700, {RED}, 501, 0},
  // The model needs the frame before (GL state), and nothing of earlier pictures.
  {"model: one frame before", 0, {{MODEL, 50}}, {}, 20, {MODEL}, 19, 0},
  {"model: not before the run's first frame", 5, {{MODEL, 50}}, {}, 5, {MODEL}, 5, 0},
};

void PrintTo(const WarmUpCase& c, std::ostream* os) { *os << c.what; }

class WarmUp : public testing::TestWithParam<WarmUpCase> {};

TEST_P(WarmUp, StartsWhereTheBuffersAreKnown)
{
  const WarmUpCase& c = GetParam();
  FeedbackHistory history = HistoryAt(c);
  DrawStart start = WarmUpStart(&history, c.scenes.data(), (int)c.scenes.size());
  EXPECT_EQ(start.frame, c.want_frame);
  EXPECT_EQ(start.loads, c.want_loads);
}

INSTANTIATE_TEST_SUITE_P(Scenes, WarmUp, testing::ValuesIn(kCases));

TEST(WarmUp, TheCopForgetsInSixtyFrames)
{
  EXPECT_EQ(cop_memory.forget_frames, kCopForget);
  EXPECT_EQ(scene_memory[COP], &cop_memory);
}

// Every start the history gives lies in the run, not after the frame asked for, and
// loads only buffers that are still stored there: a frame by frame walk over the
// show's order of scenes, with the eye's clears every 13 frames.
TEST(WarmUp, StartsNeverLieAfterTheFrameNorLoadWhatIsNotStored)
{
  FeedbackHistory history;
  StartFeedbackHistory(&history, -20);
  std::vector<int> stored_at;   // stored bits at each frame's start, from -20
  const int kScenes[] = {LEAD, COP, EYE};
  for (long i = -20; i < 600; i++) {
    const int scene = kScenes[i < 200 ? 0 : i < 400 ? 1 : 2];
    stored_at.push_back(history.stored);
    for (int next : kScenes) {
      if (next < scene) continue;
      DrawStart start = WarmUpStart(&history, &next, 1);
      ASSERT_LE(start.frame, i);
      ASSERT_GE(start.frame, -20);
      ASSERT_EQ(start.loads & ~stored_at[(size_t)(start.frame + 20)], 0)
          << "frame " << i << " loads buffers at " << start.frame << " that were not stored";
    }
    AddFrame(&history, scene, scene == EYE && i % 13 == 0 ? FB : 0);
  }
}

}  // namespace
