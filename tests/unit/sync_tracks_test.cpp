// Sync tracks: interpolation at a table of rows for every key type, key editing, the
// .track file's exact bytes and its read-back, damaged files, name escaping, and the
// row clock's tempo from the score.
#include "sync/sync.h"
#include "sync_test_util.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A scratch directory for .track files, removed with everything in it.
class TrackFiles : public testing::Test {
 protected:
  // Every track is forgotten before the directory is made, so indexes start at 0 and no keys are
  // left from an earlier test.
  void SetUp() override
  {
    ForgetSyncTracks();
    char path[] = "/tmp/nimbora_tracks_XXXXXX";
    ASSERT_NE(mkdtemp(path), nullptr);
    dir = path;
  }
  void TearDown() override
  {
    // The whole scratch tree is removed, including directories that a test made below dir.
    std::string command = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(command.c_str()), 0);
  }
  std::string Path(const char* name)
  {
    char path[1024];
    // EXPECT rather than ASSERT, because this helper returns a value.
    EXPECT_TRUE(SyncTrackPath(dir.c_str(), name, path, sizeof path));
    return path;
  }
  // Replaces the named track's file with the exact bytes given, which is how the damaged files are
  // planted.
  void Write(const char* name, const std::string& bytes)
  {
    FILE* f = fopen(Path(name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  std::string dir;
};

// Keys from row 10 (value 2) to row 20 (value 6) with the first key's type; a last
// key at row 30 (value -1).
struct ValueCase {
  int    type;
  double row;
  float  expected;
};
// Worked numbers: at row 12.5, t = (12.5 - 10) / 10 = 0.25, so linear gives 2 + 4 * 0.25 = 3 and
// smooth gives 0.0625 * 2.5 = 0.15625 of the rise.
static const ValueCase kValueCases[] = {
  {SYNC_STEP,   9.0,  2.0f},   // before the first key: its value
  {SYNC_STEP,   10.0, 2.0f},
  {SYNC_STEP,   19.9, 2.0f},
  {SYNC_STEP,   20.0, 6.0f},
  {SYNC_LINEAR, 12.5, 3.0f},   // t = 0.25
  {SYNC_LINEAR, 15.0, 4.0f},
  {SYNC_LINEAR, 17.5, 5.0f},
  {SYNC_SMOOTH, 12.5, 2.0f + 4.0f * 0.15625f},   // t^2 (3 - 2t) = 0.15625
  {SYNC_SMOOTH, 15.0, 4.0f},
  {SYNC_SMOOTH, 17.5, 2.0f + 4.0f * 0.84375f},
  {SYNC_RAMP,   12.5, 2.0f + 4.0f * 0.0625f},    // t^2
  {SYNC_RAMP,   15.0, 3.0f},
  {SYNC_RAMP,   17.5, 2.0f + 4.0f * 0.5625f},
  {SYNC_LINEAR, 30.0, -1.0f},  // the last key
  {SYNC_LINEAR, 1e9,  -1.0f},  // after it: its value
  {SYNC_LINEAR, -5.0, 2.0f},
  {7,           15.0, 2.0f},   // a type we do not know steps
};

static void PutKeys(int track, int type)
{
  // The keys are set out of row order so that the table has to sort them; row 30 is set first yet
  // is the last key.
  SetSyncKey(track, 30, -1.0f, SYNC_LINEAR);   // out of order on purpose
  SetSyncKey(track, 10, 2.0f, type);
  SetSyncKey(track, 20, 6.0f, SYNC_STEP);
}

TEST(SyncTracks, ValueAtRowsForEveryType)
{
  ForgetSyncTracks();
  for (const ValueCase& c : kValueCases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + " row " + std::to_string(c.row));
    // The same name gives the same track each time, so the keys from the previous case must be
    // cleared.
    int track = AddSyncTrack("curve");
    ClearSyncKeys(track);
    PutKeys(track, c.type);
    EXPECT_FLOAT_EQ(SyncTrackValue(track, c.row), c.expected);
  }
}

TEST(SyncTracks, NoKeysGiveZeroAndOneKeyHoldsEverywhere)
{
  ForgetSyncTracks();
  int track = AddSyncTrack("t");
  // With no keys at all, the value is 0 at any row.
  EXPECT_EQ(SyncTrackValue(track, 5.0), 0.0f);
  SetSyncKey(track, 8, 0.5f, SYNC_SMOOTH);
  EXPECT_EQ(SyncTrackValue(track, -100.0), 0.5f);
  EXPECT_EQ(SyncTrackValue(track, 100.0), 0.5f);
}

TEST(SyncTracks, NanAndInfinityAreKeptAsSent)
{
  ForgetSyncTracks();
  int track = AddSyncTrack("odd");
  SetSyncKey(track, 0, NAN, SYNC_LINEAR);
  SetSyncKey(track, 10, INFINITY, SYNC_SMOOTH);
  SetSyncKey(track, 20, 1.0f, SYNC_LINEAR);
  EXPECT_TRUE(isnan(SyncTrackValue(track, 0.0)));
  // Linear from a NaN key gives NaN everywhere between it and the next key.
  EXPECT_TRUE(isnan(SyncTrackValue(track, 5.0)));
  EXPECT_TRUE(isinf(SyncTrackValue(track, 10.0)));
  EXPECT_TRUE(isnan(SyncTrackValue(track, 15.0)));   // inf + (1 - inf) t
  EXPECT_EQ(SyncTrackValue(track, 20.0), 1.0f);
}

TEST(SyncTracks, KeysStaySortedReplacedAndDeleted)
{
  ForgetSyncTracks();
  int track = AddSyncTrack("k");
  EXPECT_EQ(AddSyncTrack("k"), track);   // one name, one track
  SetSyncKey(track, 5, 1.0f, SYNC_STEP);
  SetSyncKey(track, 1, 2.0f, SYNC_STEP);
  SetSyncKey(track, 3, 3.0f, SYNC_STEP);
  // A key at an existing row overwrites both value and type, and the count stays at three.
  SetSyncKey(track, 3, 4.0f, SYNC_RAMP);   // replaces
  ASSERT_EQ(sync_key_count[track], 3);
  EXPECT_EQ(sync_keys[track][0].row, 1);
  EXPECT_EQ(sync_keys[track][1].row, 3);
  EXPECT_EQ(sync_keys[track][1].value, 4.0f);
  EXPECT_EQ(sync_keys[track][1].type, SYNC_RAMP);
  EXPECT_EQ(sync_keys[track][2].row, 5);
  DeleteSyncKey(track, 3);
  // Deleting at a row that has no key leaves the table as it was.
  DeleteSyncKey(track, 4);   // no key there
  ASSERT_EQ(sync_key_count[track], 2);
  EXPECT_EQ(sync_keys[track][1].row, 5);
}

TEST(SyncTracks, FullTablesSayWhichTable)
{
  ForgetSyncTracks();
  int track = AddSyncTrack("full");
  for (int i = 0; i < MAX_SYNC_KEYS; i++)
    ASSERT_EQ(SetSyncKey(track, i, 1.0f, SYNC_STEP), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(SetSyncKey(track, MAX_SYNC_KEYS, 1.0f, SYNC_STEP), -1);
  // Row 0 already has a key, so no new slot is needed and the full table still accepts it.
  EXPECT_EQ(SetSyncKey(track, 0, 9.0f, SYNC_STEP), 0);   // replacing still works
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("the key table of track \"full\" holds 4096 keys"), std::string::npos) << out;

  ForgetSyncTracks();
  for (int i = 0; i < MAX_SYNC_TRACKS; i++)
    ASSERT_EQ(AddSyncTrack(("t" + std::to_string(i)).c_str()), i);
  testing::internal::CaptureStdout();
  EXPECT_EQ(AddSyncTrack("one_more"), -1);
  // A name of MAX_SYNC_NAME characters is also refused; neither refusal adds a track, so the count
  // stays at MAX_SYNC_TRACKS.
  EXPECT_EQ(AddSyncTrack(std::string(MAX_SYNC_NAME, 'x').c_str()), -1);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("the track table holds 64 tracks: \"one_more\""), std::string::npos) << out;
  EXPECT_NE(out.find("longer than 63 characters"), std::string::npos) << out;
  EXPECT_EQ(sync_track_count, MAX_SYNC_TRACKS);
}

TEST(SyncTracks, NamesAreEscapedInPaths)
{
  // Letters, digits, '.', '_' and '/' pass through; any other byte becomes '-' and two uppercase
  // hex digits, with the byte read as unsigned (0xff gives -FF).
  static const struct {
    const char* name;
    const char* path;
  } kCases[] = {
    {"fade", "d/sync_fade.track"},
    {"camera:x", "d/sync_camera-3Ax.track"},
    {"A.b_9/z", "d/sync_A.b_9/z.track"},
    {"a b\xff", "d/sync_a-20b-FF.track"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    char path[64];
    ASSERT_TRUE(SyncTrackPath("d", c.name, path, sizeof path));
    EXPECT_STREQ(path, c.path);
  }
  // "d/sync_fade.track" needs 18 bytes with its terminator, so a 12-byte buffer makes the call
  // fail.
  char small[12];
  EXPECT_FALSE(SyncTrackPath("d", "fade", small, sizeof small));
}

// The bytes on a little-endian machine: count, then row, value, type per key.
TEST_F(TrackFiles, SavedFilesAreByteExact)
{
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "expected bytes are little-endian");
  static const struct {
    const char* name;
    SyncKey     keys[3];
    int         count;
    std::string bytes;
  } kCases[] = {
    {"empty", {}, 0, std::string("\0\0\0\0", 4)},
    {"one", {{0, 1.0f, SYNC_STEP}}, 1,
     std::string("\1\0\0\0" "\0\0\0\0" "\0\0\x80\x3f" "\0", 13)},
    {"cam:x", {{-2, -0.5f, SYNC_SMOOTH}, {256, 2.0f, SYNC_RAMP}, {70000, 0.0f, SYNC_LINEAR}}, 3,
     std::string("\3\0\0\0"
                 "\xfe\xff\xff\xff" "\0\0\0\xbf" "\2"
                 "\0\1\0\0" "\0\0\0\x40" "\3"
                 "\x70\x11\1\0" "\0\0\0\0" "\1", 31)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    int track = AddSyncTrack(c.name);
    for (int i = 0; i < c.count; i++)
      SetSyncKey(track, c.keys[i].row, c.keys[i].value, c.keys[i].type);
    // Each case uses a new name, so it gets its own track and its own file.
    ASSERT_EQ(SaveSyncTrack(dir.c_str(), track), 0);
    EXPECT_EQ(ReadWholeFile(Path(c.name)), c.bytes);
    // The save leaves no ".new" file behind, whether it succeeds or fails.
    EXPECT_NE(access((Path(c.name) + ".new").c_str(), F_OK), 0) << "temporary file left";
  }
}

TEST_F(TrackFiles, ReadBackGivesTheSameValuesForEveryType)
{
  static const int kTypes[] = {SYNC_STEP, SYNC_LINEAR, SYNC_SMOOTH, SYNC_RAMP};
  for (int type : kTypes) {
    std::string name = "type" + std::to_string(type);
    int track = AddSyncTrack(name.c_str());
    PutKeys(track, type);
  }
  // dir is pointed at two levels that do not exist yet; SaveSyncTracks returns how many tracks it
  // wrote.
  dir += "/made/here";   // missing directories are made
  ASSERT_EQ(SaveSyncTracks(dir.c_str(), NULL, 0), 4);

  // Twelve sample rows run from 7.5 to 32.25 in steps of 2.25, covering before the first key, each
  // gap between keys, and past the last key.
  float before[4][12];
  for (int track = 0; track < 4; track++)
    for (int i = 0; i < 12; i++)
      before[track][i] = SyncTrackValue(track, 7.5 + 2.25 * i);
  for (int track = 0; track < 4; track++)
    ClearSyncKeys(track);
  for (int track = 0; track < 4; track++)
    ASSERT_EQ(LoadSyncTrack(dir.c_str(), track), 1);
  for (int track = 0; track < 4; track++)
    for (int i = 0; i < 12; i++) {
      SCOPED_TRACE("track " + std::to_string(track) + " row " + std::to_string(7.5 + 2.25 * i));
      EXPECT_EQ(SyncTrackValue(track, 7.5 + 2.25 * i), before[track][i]);
    }
  // dir is set back so that TearDown removes the whole scratch tree, not just made/here.
  dir = dir.substr(0, dir.size() - strlen("/made/here"));
}

TEST_F(TrackFiles, MissingFileMeansNoKeysAndDamagedFilesAreRefused)
{
  // "short" has fewer than 4 bytes, "negative" reads 0xffffffff as a count beyond the file, and
  // "trailing" has a count of 0 but a fifth byte.
  static const struct {
    const char* what;
    std::string bytes;
    const char* message;
  } kCases[] = {
    {"short", std::string("\1\0", 2), "shorter than its key count"},
    {"count beyond", std::string("\5\0\0\0" "\0\0\0\0" "\0\0\x80\x3f" "\0", 13), "key count beyond the file"},
    {"negative", std::string("\xff\xff\xff\xff", 4), "key count beyond the file"},
    {"trailing", std::string("\0\0\0\0" "x", 5), "size is not 4 + 9 bytes per key"},
  };
  int track = AddSyncTrack("fade");
  testing::internal::CaptureStdout();
  // This key is put in first so that the zero count afterwards shows the missing file cleared it.
  SetSyncKey(track, 1, 1.0f, SYNC_STEP);
  EXPECT_EQ(LoadSyncTrack(dir.c_str(), track), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "");
  EXPECT_EQ(sync_key_count[track], 0);

  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Write("fade", c.bytes);
    // Each case starts with one key again, so a count of 0 proves the refusal dropped it.
    SetSyncKey(track, 1, 1.0f, SYNC_STEP);
    testing::internal::CaptureStdout();
    EXPECT_EQ(LoadSyncTrack(dir.c_str(), track), -1);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("\"" + Path("fade") + "\" refused: " + c.message), std::string::npos) << out;
    EXPECT_EQ(sync_key_count[track], 0);
  }
}

TEST_F(TrackFiles, WriteFailureSaysWhichFileAndWhy)
{
  int track = AddSyncTrack("fade");
  std::string blocked = dir + "/file";
  Write("x", "");
  // The destination directory's path is a regular file, so opening a file under it fails with
  // ENOTDIR.
  ASSERT_EQ(rename(Path("x").c_str(), blocked.c_str()), 0);   // a file where the directory goes
  testing::internal::CaptureStdout();
  EXPECT_EQ(SaveSyncTrack(blocked.c_str(), track), -1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("SaveSyncTrack() - cannot write \"" + blocked + "/sync_fade.track"),
            std::string::npos) << out;
  EXPECT_NE(out.find("Not a directory"), std::string::npos) << out;
}

// The editor's save in one line, whatever fails: how many tracks were written and the
// first failure, never a line per track; the other tracks are still written.
TEST_F(TrackFiles, EditorSaveIsOneLineWithTheFirstFailure)
{
  // SaveSyncFiles writes under data/sync of the current directory, so each case runs in its own
  // fresh numbered directory that the before command prepares.
  static const struct {
    const char* what;
    const char* before;    // shell command run in a fresh directory first
    int         result;
    const char* said;
  } kCases[] = {
    {"all written", "true", 0, "2 tracks written to data/sync/"},
    {"data/sync is a file", "mkdir data && touch data/sync", -1,
     "saved 0 of 2 tracks: cannot write \"data/sync/sync_fade.track.new\": Not a directory"},
    {"one destination is a directory", "mkdir -p data/sync/sync_camera-3Ax.track", -1,
     "saved 1 of 2 tracks: cannot write \"data/sync/sync_camera-3Ax.track\": Is a directory"},
    {"one destination is a FIFO: not replaced", "mkdir -p data/sync && mkfifo data/sync/sync_camera-3Ax.track", -1,
     "saved 1 of 2 tracks: cannot write \"data/sync/sync_camera-3Ax.track\": it is a device or other special file"},
    {"one destination is a link: its file replaced",
     "mkdir -p data/sync elsewhere && touch elsewhere/f && ln -s ../../elsewhere/f data/sync/sync_camera-3Ax.track", 0,
     "2 tracks written to data/sync/"},
    {"both destinations are directories",
     "mkdir -p data/sync/sync_fade.track data/sync/sync_camera-3Ax.track", -1,
     "saved 0 of 2 tracks: cannot write \"data/sync/sync_fade.track\": Is a directory"},
  };
  AddSyncTrack("fade");
  AddSyncTrack("camera:x");
  // Only "fade" gets a key; "camera:x" is still saved, with no keys.
  SetSyncKey(0, 3, 1.0f, SYNC_STEP);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::string here = dir + "/" + std::to_string(n++);
    ASSERT_EQ(mkdir(here.c_str(), 0777), 0);
    ASSERT_EQ(chdir(here.c_str()), 0);
    ASSERT_EQ(system(c.before), 0);
    // said starts as "unchanged", so the test can see that the function overwrote it.
    char said[512] = "unchanged";
    testing::internal::CaptureStdout();
    int result = SaveSyncFiles(said, sizeof said);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, c.result);
    EXPECT_STREQ(said, c.said);
    EXPECT_EQ(out, std::string("--- NIMBORA ENGINE: SaveSyncFiles() - ") + c.said + "\n");
    struct stat info;
    bool fade_written = stat("data/sync/sync_fade.track", &info) == 0 && S_ISREG(info.st_mode);
    // "fade" is saved before "camera:x", so it exists as a regular file when everything succeeded
    // or when exactly one of the two was saved.
    EXPECT_EQ(fade_written, c.result == 0 || strstr(c.said, "saved 1 of 2") != NULL);
    EXPECT_NE(access("data/sync/sync_camera-3Ax.track.new", F_OK), 0) << "temporary file left";
    // The working directory is restored before the next case, since each case's path is relative
    // to it.
    ASSERT_EQ(chdir(cwd), 0);
  }
}

// The editor places the show at a row's start: through the engine's float clock (ms
// kept as a float, or read as float seconds times 1000) it must read that row, not the
// one before, or the show draws and tells the editor the row before its cursor.
TEST(SyncTracks, RowStartsReadBackAsTheirRow)
{
  static const struct {
    int tempo_us;
    int rows_per_beat;
  } kCases[] = {{465408, 8}, {465408, 64}, {500000, 8}, {250000, 32}, {1000000, 1}};
  // The loop stops at the first row whose start lies past 20 minutes.
  const double kLongest = 1200000.0;   // 20 minutes of music
  long long early_at_the_start = 0;    // rows whose bare start reads as the row before
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.tempo_us) + " us, " + std::to_string(c.rows_per_beat) + " rows per beat");
    sync_tempo_us = c.tempo_us;
    sync_rows_per_beat = c.rows_per_beat;
    long long first_wrong = -1;
    for (long long row = 0; SyncRowMillis((double)row) < kLongest && first_wrong < 0; row++) {
      // Both float clock paths are checked: the milliseconds stored as a float, and float seconds
      // multiplied back by 1000.
      double ms = SyncRowStartMillis(row);
      float kept = (float)ms;
      float read = (float)(ms / 1000.0) * 1000.0f;
      if ((long long)floor(SyncRow(kept)) != row || (long long)floor(SyncRow(read)) != row)
        first_wrong = row;
      // This counts rows whose plain SyncRowMillis start, rounded to float, reads as the row
      // before, which shows the loop reaches the rounding edge that SyncRowStartMillis has to
      // clear.
      if (SyncRow((float)SyncRowMillis((double)row)) < (double)row)
        early_at_the_start++;
    }
    EXPECT_EQ(first_wrong, -1);
  }
  EXPECT_GT(early_at_the_start, 0) << "no row here starts between two floats";
  // Back to 500000 us and 8 rows per beat, the values the other tests expect.
  sync_tempo_us = 500000;
  sync_rows_per_beat = 8;
}

TEST(SyncTracks, RowCountCoversTheShow)
{
  static const struct {
    const char* what;
    double      length_ms;
    int         tempo_us;
    int         rows_per_beat;
    long long   rows;
  } kCases[] = {
    {"no length", 0.0, 500000, 8, 0},
    {"negative", -5.0, 500000, 8, 0},
    {"not a number", NAN, 500000, 8, 0},
    {"a hair", 0.001, 500000, 8, 1},
    {"just before row 10", 624.9, 500000, 8, 10},
    {"on row 10's start", 625.0, 500000, 8, 11},
    {"the show", 309262.608, 465408, 8, 5316},     // 5315.98 rows of 58.176 ms
    {"the show at 4 rows per beat", 309262.608, 465408, 4, 2658},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    sync_tempo_us = c.tempo_us;
    sync_rows_per_beat = c.rows_per_beat;
    EXPECT_EQ(SyncRowCount(c.length_ms), c.rows);
  }
  sync_tempo_us = 500000;
  sync_rows_per_beat = 8;
}

// The score's first tempo event sets the row clock: 465408 us per quarter is 128.92
// BPM, 17.19 rows a second at 8 rows per beat; no tempo event means 120 BPM.
TEST(SyncTracks, RowClockFollowsTheScoresTempo)
{
  static const struct {
    const char* what;
    std::string events;
    int         tempo_us;
  } kCases[] = {
    {"show tempo", std::string("\0\xff\x51\x03\x07\x1a\x00" "\0\xff\x51\x03\x0f\x42\x40" "\0\xff\x2f\0", 18), 465408},
    {"no tempo", std::string("\0\xff\x2f\0", 4), 500000},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // The tempo is set to 1 first, so the "no tempo" case shows that the load writes 500000 rather
    // than leaving the old value.
    sync_tempo_us = 1;
    ResetSyncTables();
    std::string path = WriteScratchFile(MidiFile({c.events}));
    CaptureOutput(LoadMIDIEventList, path.c_str());
    EXPECT_EQ(sync_tempo_us, c.tempo_us);
  }
  sync_tempo_us = 465408;
  sync_rows_per_beat = 8;
  // At 465408 us a beat lasts 0.465408 s, so 1000 ms is about 2.149 beats, which is 17.19 rows at
  // 8 rows per beat; SyncRowMillis undoes SyncRow.
  EXPECT_NEAR(SyncRow(1000.0), 1e6 / 465408.0 * 8.0, 1e-9);
  EXPECT_NEAR(SyncRowMillis(SyncRow(12345.0)), 12345.0, 1e-9);
  sync_rows_per_beat = 4;
  EXPECT_NEAR(SyncRow(1000.0), 1e6 / 465408.0 * 4.0, 1e-9);
  sync_rows_per_beat = 8;
  sync_tempo_us = 500000;
}

}  // namespace
