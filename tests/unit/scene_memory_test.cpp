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
const int kCopForget = 90;   // cop_memory.forget_frames, checked below

struct Run { int scene; long frames; };
struct Clear { long frame; int buffers; };

struct WarmUpCase {
  const char* what;
  long first;                     // the run's first frame
  std::vector<Run> runs;          // the frames of the run, scene by scene
  std::vector<Clear> clears;      // what the steps report
  long at;                        // the first frame the render keeps
  long end;                       // the frame after the last it keeps
  long want_frame;
  int  want_loads;
};

// Frame i of the case's run: its scene and what its step clears.
FrameShown FrameOf(const WarmUpCase& c, long i)
{
  FrameShown shown = {-1, 0};
  long k = c.first;
  for (const Run& run : c.runs) {
    if (i < k + run.frames) {
      shown.scene = run.scene;
      break;
    }
    k += run.frames;
  }
  for (const Clear& clear : c.clears)
    if (clear.frame == i)
      shown.cleared = clear.buffers;
  return shown;
}

// Where the case's render starts: the history up to c.at, the frames where scenes come
// up from there to c.end.
DrawStart StartOf(const WarmUpCase& c)
{
  FeedbackHistory history;
  StartFeedbackHistory(&history, c.first);
  for (long i = c.first; i < c.at; i++)
    AddFrame(&history, FrameOf(c, i));
  std::vector<FrameShown> coming;
  for (long i = c.at; i < c.end; i++) {
    FrameShown shown = FrameOf(c, i);
    EXPECT_GE(shown.scene, 0) << "the runs end before frame " << i;
    if (coming.empty() || coming.back().scene != shown.scene)
      coming.push_back(shown);
  }
  return WarmUpStart(&history, coming.data(), (int)coming.size());
}

// what | first | runs | clears | frames kept at..end | where drawing starts, what it loads
const WarmUpCase kCases[] = {
  // The lead mask never forgets: from its stored buffers, at the frame itself.
  {"lead mask: its own frame, both buffers loaded", 0, {{LEAD, 100}}, {}, 40, 60, 40, FB | FB2},
  {"lead mask: nothing drawn yet, nothing to load", 0, {{LEAD, 100}}, {}, 0, 30, 0, 0},
  {"lead mask after lead-in frames (first frame -30)", -30, {{LEAD, 100}}, {}, 0, 30, 0, FB | FB2},
  {"lead mask on into the cop: the cop reads what the lead draws", 0, {{LEAD, 50}, {COP, 50}}, {},
   45, 60, 45, FB | FB2},
  // The cop forgets after kCopForget frames; before that it holds the lead mask's last
  // picture.
  {"cop, first frame: the lead mask's last frame", 0, {{LEAD, 50}, {COP, 200}}, {}, 50, 60, 49, FB | FB2},
  {"cop, one frame short of forgetting: still the lead mask's", 0, {{LEAD, 50}, {COP, 200}}, {},
   50 + kCopForget - 1, 50 + kCopForget + 10, 49, FB | FB2},
  {"cop, as many frames in as it remembers: the cop's alone", 0, {{LEAD, 50}, {COP, 200}}, {},
   50 + kCopForget, 50 + kCopForget + 10, 50, 0},
  {"cop, 30 frames more", 0, {{LEAD, 50}, {COP, 200}}, {}, 80 + kCopForget, 90 + kCopForget, 80, 0},
  {"cop run from its own start (--scene 1)", 0, {{COP, 200}}, {}, 30, 40, 0, 0},
  {"cop run, 100 frames past forgetting", 0, {{COP, 300}}, {}, 100 + kCopForget, 110 + kCopForget, 100, 0},
  {"cop on into the eye: the eye reads fb as the lead mask left it", 0,
   {{LEAD, 50}, {COP, 150}, {EYE, 50}}, {{210, FB}}, 180, 220, 180 - kCopForget, FB},
  {"cop on into the eye, which clears fb first: fb is not read", 0,
   {{LEAD, 50}, {COP, 150}, {EYE, 50}}, {{200, FB}}, 180, 220, 180 - kCopForget, 0},
  // The eye holds fb since its last clear; before the first one, fb as the lead left it.
  {"eye before its first clear: fb from the lead mask", 0, {{LEAD, 10}, {COP, 10}, {EYE, 40}},
   {{25, FB}, {40, FB}}, 22, 30, 20, FB},
  {"eye after a clear", 0, {{LEAD, 10}, {COP, 10}, {EYE, 40}}, {{25, FB}, {40, FB}}, 30, 45, 25, 0},
  {"eye starting on a clear: nothing before it", 0, {{LEAD, 10}, {COP, 10}, {EYE, 40}},
   {{25, FB}, {40, FB}}, 40, 45, 40, 0},
  {"eye just after the second clear", 0, {{LEAD, 10}, {COP, 10}, {EYE, 40}}, {{25, FB}, {40, FB}},
   41, 50, 40, 0},
  {"eye run that never saw the lead mask: fb cleared at the eye's start", 0, {{COP, 10}, {EYE, 40}},
   {{30, FB}}, 20, 30, 10, 0},
  {"a clear of another buffer changes nothing", 0, {{LEAD, 10}, {EYE, 40}}, {{15, FINAL}}, 30, 40, 10, FB},
  // Changes to fb by a scene without feedback passes end its being stored.
  {"lead mask after the eye drew into fb: back to the eye's start", 0,
   {{LEAD, 10}, {EYE, 10}, {LEAD, 20}}, {}, 30, 35, 10, FB | FB2},
  // The red circle: from its last clear.
  {"red circle before its first clear", 0, {{RED, 1000}}, {{2, FINAL}, {502, FINAL}}, 1, 10, 0, 0},
  {"red circle starting on a clear", 0, {{RED, 1000}}, {{1, FINAL}, {501, FINAL}}, 501, 510, 501, 0},
  {"red circle after one", 0, {{RED, 1000}}, {{1, FINAL}, {501, FINAL}}, 300, 310, 1, 0},
  {"red circle after the next", 0, {{RED, 1000}}, {{1, FINAL}, {501, FINAL}}, 700, 710, 501, 0},
  // The model needs the frame before (GL state), and nothing of earlier pictures.
  {"model: one frame before", 0, {{MODEL, 50}}, {}, 20, 30, 19, 0},
  {"model: not before the run's first frame", 5, {{MODEL, 50}}, {}, 5, 10, 5, 0},
};

void PrintTo(const WarmUpCase& c, std::ostream* os) { *os << c.what; }

class WarmUp : public testing::TestWithParam<WarmUpCase> {};

TEST_P(WarmUp, StartsWhereTheBuffersAreKnown)
{
  const WarmUpCase& c = GetParam();
  DrawStart start = StartOf(c);
  EXPECT_EQ(start.frame, c.want_frame);
  EXPECT_EQ(start.loads, c.want_loads);
}

INSTANTIATE_TEST_SUITE_P(Scenes, WarmUp, testing::ValuesIn(kCases));

TEST(WarmUp, TheCasesKnowTheCopsMemory)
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
      FrameShown coming = {next, 0};
      DrawStart start = WarmUpStart(&history, &coming, 1);
      ASSERT_LE(start.frame, i);
      ASSERT_GE(start.frame, -20);
      ASSERT_EQ(start.loads & ~stored_at[(size_t)(start.frame + 20)], 0)
          << "frame " << i << " loads buffers at " << start.frame << " that were not stored";
    }
    FrameShown shown = {scene, scene == EYE && i % 13 == 0 ? FB : 0};
    AddFrame(&history, shown);
  }
}

}  // namespace
