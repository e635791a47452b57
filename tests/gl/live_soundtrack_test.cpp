// The soundtrack's end in live mode, on the real audio layer (SDL's dummy device) and
// its clock: a shorter soundtrack saved over the playing one puts the show at its end
// and says so on one line, the HUD says when the music has run out, and what the
// decoder prints during a save goes into the log, not to standard error. The banner
// keeps long reasons whole, wrapped at the window's edge.
#include "gl_harness.h"
#include "loaders_helpers.h"
#include "scene_fixture.h"
#include "engine/audio.h"
#include "engine/clock.h"
#include "engine/engine.h"
#include "live/live.h"

#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The show's five-minute soundtrack, the small show's 1.5 s one, and the five-minute
// one with 100 KB of zeros after its last frame (more bytes than its header counts:
// libmpg123 warns that its stream size is off).
const char* const kLong = "data/music/main_theme.mp3";
const char* const kShort = "tests/fixtures/e2e/data/music/main_theme.mp3";

void Save(const std::string& bytes)
{
  std::ofstream(SOUNDTRACK_PATH ".new", std::ios::binary | std::ios::trunc) << bytes;
  fs::rename(SOUNDTRACK_PATH ".new", SOUNDTRACK_PATH);
}

std::string Soundtrack(const char* which, bool zeros)
{
  std::ifstream in(SourcePath(which), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return zeros ? bytes + std::string(100000, '\0') : bytes;
}

void   PlaySoundtrack(void)    { AudioStreamPlay(music_channel); }
double SoundtrackClock(void)   { return AudioStreamSeconds(music_channel); }

struct EndCase {
  const char* what;
  const char* first;      // the soundtrack the show starts with
  const char* saved;      // what is saved over it; NULL: nothing, the music plays to its end
  bool        zeros;      // the saved one with zeros after its frames
  double      at_ms;      // where the show is placed before
  bool        paused;
  const char* line;       // the log holds a line that matches this
  const char* state;      // PlayState() after
  bool        at_end;     // the show stands at the music's end, in the scene the playlist has there
};

const EndCase kEnds[] = {
  {"shorter, saved while playing past its end", kLong, kShort, false, 150000.0, false,
   "^--- NIMBORA ENGINE: ReplaceSoundtrack\\(\"data/music/main_theme.mp3\"\\) - ends at 1500 ms, before the "
   "music time 150[0-9]{3} ms: seek to 1500 ms$", "ended", true},
  {"shorter, saved while paused past its end", kLong, kShort, false, 150000.0, true,
   "^--- NIMBORA ENGINE: ReplaceSoundtrack\\(\"data/music/main_theme.mp3\"\\) - ends at 1500 ms, before the "
   "music time 150000 ms: seek to 1500 ms, paused$", "PAUSED", true},
  {"shorter, saved before its end", kLong, kShort, false, 500.0, false,
   "^--- NIMBORA ENGINE: ReplaceSoundtrack\\(\"data/music/main_theme.mp3\"\\) - plays on at [0-9]+ ms of 1500 ms$",
   "playing", false},
  {"played to its end", kShort, NULL, false, 1300.0, false, NULL, "ended", true},
  {"more bytes than its header counts", kLong, kLong, true, 150000.0, false,
   "^\tReplaceSoundtrack\\(\\) - the decoder says: Warning: Xing stream size off by more than 1%, fuzzy "
   "seeking may be even more fuzzy than by design!$", "playing", false},
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.what; }

class SoundtrackEnd : public testing::TestWithParam<EndCase> {
 protected:
  void SetUp() override { scratch_ = LoadScratchShow("nimbora-soundtrack-end"); }
  void TearDown() override
  {
    AudioFree();
    if (chdir("/") == 0)
      fs::remove_all(scratch_);
  }
  fs::path scratch_;
};

TEST_P(SoundtrackEnd, TheShowStandsWhereTheMusicIsAndSaysSo)
{
  const EndCase& c = GetParam();
  Save(Soundtrack(c.first, false));
  testing::internal::CaptureStdout();
  InitAudio(SOUNDTRACK_PATH);
  SetMusicClock(PlaySoundtrack, SoundtrackClock);
  logic();                                 // the music starts
  TransportSeek(c.at_ms);
  if (c.paused)
    TransportPause(1);
  logic();
  testing::internal::GetCapturedStdout();

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  if (c.saved) {
    Save(Soundtrack(c.saved, c.zeros));
    EXPECT_EQ(ReloadFile(SOUNDTRACK_PATH), 1);
  } else {
    for (double until = MonotonicSeconds() + 5.0; !MusicEnded() && MonotonicSeconds() < until;) {
      usleep(10000);
      logic();
    }
  }
  logic();
  std::string err = testing::internal::GetCapturedStderr();
  std::string log = testing::internal::GetCapturedStdout();

  if (c.line) {
    EXPECT_TRUE(std::regex_search(log, std::regex(c.line, std::regex::multiline))) << log;
  }
  EXPECT_EQ(err, "");
  EXPECT_STREQ(PlayState(), c.state);
  if (c.at_end) {
    // Played out, the clock holds where the last mixing buffer (23 ms) was heard from.
    EXPECT_NEAR(millis, MusicLengthMillis(), 24.0);
    EXPECT_EQ(current_scene, 0);
    EXPECT_EQ(scene_start_millis, PlaylistStart(0)) << "the scene's time is not the show's there";
  } else {
    EXPECT_EQ(log.find("seek to"), std::string::npos) << log;
  }
}

INSTANTIATE_TEST_SUITE_P(Live, SoundtrackEnd, testing::ValuesIn(kEnds));

// A reason longer than the window is wide is wrapped onto the lines below, all of it
// inside the window: the banner's panel grows a line for each, and no text reaches
// the window's right margin.
TEST(Banner, LongReasonsAreWrappedAtTheWindowsEdge)
{
  reshape(300, 300);                       // 35 characters a line
  std::string reason;
  for (int i = 0; i < 8; i++)
    reason += "word" + std::to_string(i) + " of a long reason ";   // 8 x 23 characters
  NoteBrokenFile("data/gfx/noise.jpg", reason.c_str());
  FillFramebuffer(0, 0.0f, 0.0f, 0.0f, 1.0f);
  hud_visible = 0;                         // the banner alone
  DrawHUD();
  glFinish();
  int panel_rows = 0, rightmost_text = -1;
  for (int y = 0; y < g_Height; y++) {
    panel_rows += PixelOf(0, 2, y).r > 100;
    for (int x = 0; x < g_Width; x++) {
      RGBA p = PixelOf(0, x, y);
      if (p.r > 200 && p.g > 200 && p.b > 200)
        rightmost_text = std::max(rightmost_text, x);
    }
  }
  const int lines = (int)(strlen("data/gfx/noise.jpg: ") + reason.size()) / 35 + 1;   // at least
  EXPECT_GE(panel_rows, lines * 14) << "the banner is " << panel_rows << " pixels high";
  EXPECT_LT(rightmost_text, g_Width - 8) << "text cut at the window's edge";
}

}  // namespace
