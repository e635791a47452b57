// The playlist: which scene a music time selects, and when the scene's clock restarts.
#include "engine/engine.h"

#include <gtest/gtest.h>
#include <math.h>

namespace {

struct PlaylistCase {
  const char* what;
  int   scene_before;
  float start_before;
  float time;
  int   scene_after;
  float start_after;
};

static const PlaylistCase kCases[] = {
  {"start of the show is not a change",     0, 0.0f,      0.0f,      0, 0.0f},
  {"just before the cop scene",             0, 0.0f,      111843.9f, 0, 0.0f},
  {"cop scene starts exactly at its time",  0, 0.0f,      111844.0f, 1, 111844.0f},
  {"eye scene starts exactly at its time",  1, 111844.0f, 188737.0f, 2, 188737.0f},
  {"last moment of the eye scene",          2, 188737.0f, 299999.9f, 2, 188737.0f},
  {"the end keeps the current scene",       2, 188737.0f, 300000.0f, 2, 188737.0f},
  {"long after the end, still kept",        1, 5.0f,      400000.0f, 1, 5.0f},
  {"negative time changes nothing",         1, 111844.0f, -1.0f,     1, 111844.0f},
  {"not a number changes nothing",          2, 188737.0f, NAN,       2, 188737.0f},
  {"a clock that went back is placed",      2, 188737.0f, 5000.0f,   0, 5000.0f},
  {"a jump straight into the eye scene",    0, 0.0f,      250000.0f, 2, 250000.0f},
};

class Playlist : public testing::TestWithParam<PlaylistCase> {};

TEST_P(Playlist, ChoosesSceneByRange)
{
  const PlaylistCase& c = GetParam();
  current_scene = c.scene_before;
  scene_start_millis = c.start_before;
  millis = c.time;
  demo_playlist();
  EXPECT_EQ(current_scene, c.scene_after) << c.what;
  EXPECT_EQ(scene_start_millis, c.start_after) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Ranges, Playlist, testing::ValuesIn(kCases));

// A seek places the playlist as playing from 0 would have: the scene whose range holds
// the time, started at the start of its range, whatever the state before.
struct SeekCase {
  float time;
  int   scene_after;
  float start_after;
};

static const SeekCase kSeekCases[] = {
  {0.0f,      0, 0.0f},
  {5000.0f,   0, 0.0f},
  {111843.9f, 0, 0.0f},
  {111844.0f, 1, 111844.0f},       // ranges are closed below
  {150000.0f, 1, 111844.0f},
  {188736.9f, 1, 111844.0f},
  {188737.0f, 2, 188737.0f},
  {299999.9f, 2, 188737.0f},
  {300000.0f, 2, 188737.0f},       // past the end the last scene stays
  {1e9f,      2, 188737.0f},
  {-1.0f,     0, 0.0f},            // before the show: its start
  {NAN,       0, 0.0f},
};

TEST(PlaylistSeek, PlacesAsPlayingFromZero)
{
  static const struct { int scene; float start; } kBefore[] = {{0, 0.0f}, {1, 120000.0f}, {2, 250000.0f}};
  for (const SeekCase& c : kSeekCases) {
    for (const auto& before : kBefore) {
      SCOPED_TRACE(testing::Message() << "seek to " << c.time << " from scene " << before.scene);
      current_scene = before.scene;
      scene_start_millis = before.start;
      SeekPlaylist(c.time);
      EXPECT_EQ(current_scene, c.scene_after);
      EXPECT_EQ(scene_start_millis, c.start_after);
    }
  }
}

// After a seek the frame loop's playlist goes on from there as usual.
TEST(PlaylistSeek, TheNextStepChangesSceneAsUsual)
{
  SeekPlaylist(111000.0f);
  millis = 111900.0f;
  demo_playlist();
  EXPECT_EQ(current_scene, 1);
  EXPECT_EQ(scene_start_millis, 111900.0f);
}

// A forced scene holds across every boundary of the playlist; its own time starts when
// it comes in; giving the choice back lets the ranges choose again.
TEST(PlaylistOverride, AForcedSceneHoldsOverTheRanges)
{
  current_scene = 0;
  scene_start_millis = 0.0f;
  scene_override = 4;
  const float kTimes[] = {1000.0f, 111844.0f, 188737.0f, 300000.0f, 5.0f};
  for (float t : kTimes) {
    SCOPED_TRACE(t);
    millis = t;
    demo_playlist();
    EXPECT_EQ(current_scene, 4);
    EXPECT_EQ(scene_start_millis, 1000.0f);   // when it came in
  }
  scene_override = -1;
  millis = 150000.0f;
  demo_playlist();
  EXPECT_EQ(current_scene, 1);
  EXPECT_EQ(scene_start_millis, 150000.0f);
}

}  // namespace
