// The show's committed score and mapping agree with each other and with the scenes:
// every mapping line names a track of data/music/music.mid, and played through the
// parameter driver the score gives the eye scene what it reacts to, inside its time
// range: note-65 triggers in slot 0 (fb clears, text flips), other triggers there (new
// room images) and, at the climaxes, slot 1 at 127 as a parameter (tinted clear).
#include "sync_test_util.h"

#include "engine/engine.h"
#include "sync/sync.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

static const int kEyeStartMs = 188737;   // the eye scene's time range, music ms
static const int kEyeEndMs   = 300000;
static const int kShowEndMs  = 310000;   // past the score's last event
static const int kMarkerNote = 65;
static const int kTintValue  = 127;

// Standard output goes to /dev/null while this lives: the loader prints every event
// and the driver every trigger.
class QuietStdout {
 public:
  QuietStdout() {
    fflush(stdout);
    saved_ = dup(1);
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    close(null_fd);
  }
  ~QuietStdout() {
    fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }

 private:
  int saved_;
};

// What the driver put into slots 0 and 1 at each millisecond of the show.
struct Playback {
  std::vector<int> marker_ms;        // steps on which slot 0 held a note-65 trigger
  std::vector<int> trigger_ms;       // steps on which slot 0 held any trigger
  std::vector<int> tint_ms;          // steps on which slot 1 held 127 as a parameter
};

class ContentTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ResetSyncTables();
    QuietStdout quiet;
    LoadMIDIEventList(SourcePath("data/music/music.mid").c_str());
    ParseMIDITimeline(SourcePath("data/music/mapping.txt").c_str());
  }

  // Plays the whole score through the driver, one step per millisecond, as the frame
  // loop does with the music clock.
  static Playback Play() {
    Playback p;
    QuietStdout quiet;
    for (int ms = 0; ms < kShowEndMs; ms++) {
      millis = (float)ms;
      UpdateShaderParams();
      if (scene_shader_param_type[0] == 0 && scene_shader_params[0] != -1) {
        p.trigger_ms.push_back(ms);
        if (scene_shader_params[0] == kMarkerNote)
          p.marker_ms.push_back(ms);
      }
      if (scene_shader_param_type[1] == 1 && scene_shader_params[1] == kTintValue)
        p.tint_ms.push_back(ms);
    }
    return p;
  }
};

// The mapping file's lines, as written.
static std::vector<std::string> MappingLines(void) {
  std::istringstream in(ReadWholeFile(SourcePath("data/music/mapping.txt")));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (!line.empty())
      lines.push_back(line);
  return lines;
}

TEST_F(ContentTest, EveryMappingLineNamesATrackOfTheScore) {
  std::vector<std::string> lines = MappingLines();
  ASSERT_FALSE(lines.empty());
  ASSERT_GT(timeline_trackcount, 0) << "the score did not load";
  EXPECT_EQ(mapping_count, (int)lines.size()) << "a line matched no track and was dropped";
  for (int i = 0; i < mapping_count && i < (int)lines.size(); i++) {
    SCOPED_TRACE(lines[i]);
    int track = mapping_tracknum[i];
    ASSERT_GE(track, 0);
    ASSERT_LT(track, timeline_trackcount);
    EXPECT_STREQ(mapping_trackname[i], timeline_trackname[track]);
    EXPECT_GE(mapping_paramnum[i], 0);
    EXPECT_LT(mapping_paramnum[i], NUM_SLOTS);
  }
}

TEST_F(ContentTest, SlotZeroIsTheKickAsTriggerAndSlotOneAParameter) {
  bool slot0 = false, slot1 = false;
  for (int i = 0; i < mapping_count; i++) {
    SCOPED_TRACE(mapping_trackname[i]);
    if (mapping_paramnum[i] == 0) {
      slot0 = true;
      EXPECT_STREQ(mapping_trackname[i], "kick");
      EXPECT_EQ(mapping_type[i], 0);
    }
    if (mapping_paramnum[i] == 1) {
      slot1 = true;
      EXPECT_EQ(mapping_type[i], 1);
    }
  }
  EXPECT_TRUE(slot0);
  EXPECT_TRUE(slot1);
}

TEST_F(ContentTest, EyeSceneGetsItsMarkersTriggersAndTint) {
  Playback p = Play();

  // Note-65 triggers: there are some, all inside the eye scene, the first on the
  // scene's first millisecond (its downbeat).
  ASSERT_FALSE(p.marker_ms.empty());
  EXPECT_EQ(p.marker_ms.front(), kEyeStartMs);
  for (int ms : p.marker_ms) {
    SCOPED_TRACE(ms);
    EXPECT_GE(ms, kEyeStartMs);
    EXPECT_LT(ms, kEyeEndMs);
  }
  // The text overlay flips on each: at least a few dozen flips over the scene.
  EXPECT_GE(p.marker_ms.size(), 32u);

  // Other slot-0 triggers (the kicks) pick new rooms between the markers.
  int eye_triggers = 0;
  for (int ms : p.trigger_ms)
    eye_triggers += ms >= kEyeStartMs && ms < kEyeEndMs;
  EXPECT_GT(eye_triggers, (int)p.marker_ms.size());

  // Slot 1 holds 127 as a parameter during parts of the eye scene (the climaxes), so
  // that some of its clears are tinted, but not all of it.
  int tinted = 0;
  for (int ms : p.tint_ms)
    tinted += ms >= kEyeStartMs && ms < kEyeEndMs;
  EXPECT_GT(tinted, 0);
  EXPECT_LT(tinted, kEyeEndMs - kEyeStartMs);
}
