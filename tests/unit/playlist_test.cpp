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
  current_entry = PlaylistEntryAt(c.start_before);   // the entry the scene began in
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

// A playlist put in force in place of the built-in one: every reader follows it, an
// entry that shows the scene the entry before showed restarts the scene's time, and
// the built-in playlist comes back whole.
TEST(PlaylistInForce, ReplacesTheBuiltInOneForEveryReader)
{
  const PlaylistEntry kFile[] = {{2, 0.0f}, {2, 5000.0f}, {0, 9000.0f}, {-1, 12000.0f}};
  scene_override = -1;
  millis = 0.0f;
  ASSERT_EQ(SetPlaylist(kFile, 3), 1);
  EXPECT_EQ(PlaylistEntries(), 3);
  EXPECT_EQ(PlaylistStart(3), 12000.0f);
  EXPECT_EQ(PlaylistScene(1), 2);
  EXPECT_EQ(PlaylistEntryAt(9500.0f), 2);
  EXPECT_EQ(current_scene, 2);

  millis = 4999.0f;
  demo_playlist();
  EXPECT_EQ(scene_start_millis, 0.0f);
  millis = 5003.0f;                        // the same scene, a new entry: its time restarts
  demo_playlist();
  EXPECT_EQ(current_entry, 1);
  EXPECT_EQ(scene_start_millis, 5003.0f);
  SeekPlaylist(11000.0f);
  EXPECT_EQ(current_scene, 0);
  EXPECT_EQ(scene_start_millis, 9000.0f);
  SeekPlaylist(20000.0f);                  // past the end: the last entry stays
  EXPECT_EQ(current_entry, 2);

  ASSERT_EQ(SetPlaylist(NULL, 0), 1);
  EXPECT_EQ(PlaylistEntries(), NUM_PLAYLIST);
  EXPECT_EQ(PlaylistStart(NUM_PLAYLIST), 300000.0f);
  EXPECT_EQ(PlaylistEntryAt(150000.0f), 1);
}

TEST(PlaylistInForce, RefusesWhatIsNoPlaylist)
{
  static const struct {
    const char* what;
    PlaylistEntry entries[3];
    int count;
  } kBad[] = {
    {"starts that do not rise", {{0, 0.0f}, {1, 0.0f}, {-1, 100.0f}}, 2},
    {"an end before the last start", {{0, 0.0f}, {1, 50.0f}, {-1, 40.0f}}, 2},
    {"no end", {{0, 0.0f}, {1, 50.0f}, {1, 100.0f}}, 2},
    {"a scene that is no scene", {{0, 0.0f}, {99, 50.0f}, {-1, 100.0f}}, 2},
    {"an end in the middle", {{0, 0.0f}, {-1, 50.0f}, {-1, 100.0f}}, 2},
    {"no entries", {{-1, 0.0f}}, 0},
    {"a start that is not a number", {{0, NAN}, {-1, 100.0f}}, 1},
  };
  for (const auto& c : kBad) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SetPlaylist(c.entries, c.count), 0);
    EXPECT_EQ(PlaylistEntries(), NUM_PLAYLIST);   // the one in force stays
  }
}

// Scenes other rooms add have numbers after the five and names of their own.
TEST(Scenes, AddedScenesAreNumberedAfterTheBuiltInOnes)
{
  const int before = SceneCount();
  int added = AddScene("tunnel");
  ASSERT_EQ(added, before);
  EXPECT_GE(added, NUM_SCENES);
  EXPECT_STREQ(SceneName(added), "tunnel");
  EXPECT_EQ(FindScene("tunnel"), added);
  EXPECT_EQ(FindScene("cop"), 1);
  const int eye_file = AddScene("eye");      // a scene file named as a built-in scene is
  EXPECT_EQ(FindScene("eye"), eye_file);     // the one --scene eye means
  EXPECT_STREQ(SceneName(-1), "");
  EXPECT_STREQ(SceneName(SceneCount()), "");
  while (SceneCount() < MAX_SCENES)
    ASSERT_GE(AddScene("more"), 0);
  EXPECT_EQ(AddScene("one too many"), -1);
}

}  // namespace
