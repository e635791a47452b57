// Live mode's answer to the editor's save: the tracks are written, and the outcome, a
// failure included, is one line on the log and the HUD's message row.
#include "live/live.h"
#include "sync/sync.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(LiveEditorSave, OutcomeGoesToTheLogAndTheHUD)
{
  static const struct {
    const char* what;
    const char* before;   // shell command run in a fresh directory first
    const char* said;
  } kCases[] = {
    {"written", "true", "1 tracks written to data/sync/"},
    {"data/sync is a file", "mkdir data && touch data/sync",
     "saved 0 of 1 tracks: cannot write \"data/sync/sync_fade.track.new\": Not a directory"},
  };
  char scratch[] = "/tmp/nimbora_editor_save_XXXXXX";
  ASSERT_NE(mkdtemp(scratch), nullptr);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ForgetSyncTracks();
  AddSyncTrack("fade");
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::string here = std::string(scratch) + "/" + std::to_string(n++);
    ASSERT_EQ(mkdir(here.c_str(), 0777), 0);
    ASSERT_EQ(chdir(here.c_str()), 0);
    ASSERT_EQ(system(c.before), 0);
    testing::internal::CaptureStdout();
    SaveTracksForEditor();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, std::string("--- NIMBORA ENGINE: SaveSyncFiles() - ") + c.said + "\n");
    double said_at = -1.0;
    EXPECT_STREQ(HUDMessage(&said_at), c.said);
    EXPECT_GE(said_at, 0.0);
    ASSERT_EQ(chdir(cwd), 0);
  }
  std::string command = std::string("rm -rf '") + scratch + "'";
  EXPECT_EQ(system(command.c_str()), 0);
  ForgetSyncTracks();
}

}  // namespace
