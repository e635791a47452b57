// The MIDI event timeline: the start-up dump of a hand-made file that holds every kind
// of event (compared byte for byte with a reviewed golden text), and the tables it fills.
#include "sync/sync.h"
#include "sync_test_util.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>

namespace {

static const char kFixtureDir[] = "tests/fixtures/sync";

// Loads the fixture from its own directory, so that the path in the log is the bare
// file name, as in the golden text.
static std::string LoadFixture(void)
{
  char previous[4096];
  if (getcwd(previous, sizeof(previous)) == NULL || chdir(SourcePath(kFixtureDir).c_str()) != 0) {
    ADD_FAILURE() << "cannot enter the fixture directory";
    return "";
  }
  std::string log = CaptureOutput(LoadMIDIEventList, "all_events.mid");
  if (chdir(previous) != 0)
    ADD_FAILURE() << "cannot return to " << previous;
  return log;
}

TEST(Timeline, DumpMatchesGolden)
{
  ResetSyncTables();
  std::string log = LoadFixture();
  std::string golden = ReadWholeFile(SourcePath(std::string(kFixtureDir) + "/all_events.golden.txt"));
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(log, golden);
}

TEST(Timeline, FillsTracksNamesAndLengths)
{
  ResetSyncTables();
  LoadFixture();

  static const struct {
    const char* name;
    int length;
  } kTracks[] = {
    {"Conducto", 19},   // nine characters keep eight
    {"kick", 15},       // four keep four, and nothing of the next event
    {"", 1},            // only an end-of-track event, no name
    {"second", 5},      // the second name replaces the first
    {"", 4},
  };
  ASSERT_EQ(timeline_trackcount, 5);
  for (int t = 0; t < 5; t++) {
    SCOPED_TRACE(t);
    EXPECT_STREQ(timeline_trackname[t], kTracks[t].name);
    EXPECT_EQ(timeline_tracklength[t], kTracks[t].length);
    EXPECT_EQ(timeline_trackindex[t], 0);
    // Every event is stored, meta events included; the last one is the end of track.
    const MIDI_MSG& last = timeline[t][kTracks[t].length - 1];
    EXPECT_EQ(last.iType, msgMetaEvent);
    EXPECT_EQ(last.MsgData.MetaEvent.iType, metaEndSequence);
  }
}

TEST(Timeline, StoresValueFieldsAndClearsBytePointers)
{
  ResetSyncTables();
  LoadFixture();

  const MIDI_MSG& on = timeline[1][1];
  EXPECT_EQ(on.iType, msgNoteOn);
  EXPECT_EQ(on.dwAbsPos, 0u);
  EXPECT_EQ(on.iMsgSize, 3u);
  EXPECT_FALSE(on.bImpliedMsg);
  EXPECT_EQ(on.MsgData.NoteOn.iNote, 60);
  EXPECT_EQ(on.MsgData.NoteOn.iChannel, 1);
  EXPECT_EQ(on.MsgData.NoteOn.iVolume, 100);

  const MIDI_MSG& running = timeline[1][2];
  EXPECT_TRUE(running.bImpliedMsg);
  EXPECT_EQ(running.iImpliedMsg, msgNoteOn);
  EXPECT_EQ(running.dt, 96u);
  EXPECT_EQ(running.dwAbsPos, 96u);
  EXPECT_EQ(running.iMsgSize, 2u);

  EXPECT_EQ(timeline[3][2].dwAbsPos, 2001u);
  EXPECT_EQ(timeline[3][3].dwAbsPos, 1234567u);
  EXPECT_EQ(timeline[1][10].MsgData.PitchWheel.iPitch, -4096);

  // The bytes behind these pointers are gone once loading ends.
  for (int t = 0; t < timeline_trackcount; t++) {
    for (int n = 0; n < timeline_tracklength[t]; n++) {
      SCOPED_TRACE(testing::Message() << "track " << t << ", event " << n);
      const MIDI_MSG& m = timeline[t][n];
      EXPECT_EQ(m.data, nullptr);
      if (m.iType == msgSysEx1 || m.iType == msgSysEx2) {
        EXPECT_EQ(m.MsgData.SysEx.pData, nullptr);
      }
      if (m.iType == msgMetaEvent && m.MsgData.MetaEvent.iType >= metaTextEvent &&
          m.MsgData.MetaEvent.iType <= metaCuePoint) {
        EXPECT_EQ(m.MsgData.MetaEvent.Data.Text.pData, nullptr);
      }
      if (m.iType == msgMetaEvent && m.MsgData.MetaEvent.iType == metaSequencerSpecific) {
        EXPECT_EQ(m.MsgData.MetaEvent.Data.Sequencer.pData, nullptr);
      }
    }
  }
}

// ReadMIDIEventList as a void function of the path, for CaptureOutput.
static int read_result = -1;
static int read_whole_only = 0;
static void ReadInto(const char* path)
{
  read_result = ReadMIDIEventList(path, read_whole_only);
}

// Fills the tables with a recognisable load, so that a refused file can be seen to
// leave them untouched.
static void LoadSentinel(void)
{
  ResetSyncTables();
  std::string path = WriteScratchFile(MidiFile({std::string("\x00\xff\x03\x04kept", 8) +
                                                std::string("\x00\xff\x2f\x00", 4)}));
  read_whole_only = 0;
  CaptureOutput(ReadInto, path.c_str());
  ASSERT_EQ(read_result, 1);
  timeline_trackindex[0] = 1;   // as the driver leaves it
}

static void ExpectSentinel(void)
{
  EXPECT_EQ(timeline_trackcount, 1);
  EXPECT_STREQ(timeline_trackname[0], "kept");
  EXPECT_EQ(timeline_tracklength[0], 2);
  EXPECT_EQ(timeline_trackindex[0], 1);
}

TEST(Timeline, UnreadableFileIsRefusedWithItsReason)
{
  std::string dir = WriteScratchFile("") + ".d";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  std::string fifo = dir + "/fifo.mid";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  static const struct {
    const char* what;
    std::string path;     // as given; empty: a scratch file of these bytes
    std::string bytes;
    const char* reason;
  } kCases[] = {
    {"a missing file", "/nonexistent/music.mid", "", "No such file or directory"},
    {"a directory", dir, "", "is a directory"},
    {"a FIFO", fifo, "", "is not a regular file"},
    {"an empty file", "", "", "the file is empty"},
    {"not a MIDI file", "", "RIFF----WAVE", "not a Standard MIDI File"},
    {"three bytes", "", "MTh", "not a Standard MIDI File"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    LoadSentinel();
    std::string path = c.path.empty() ? WriteScratchFile(c.bytes) : c.path;
    read_whole_only = 0;
    std::string log = CaptureOutput(ReadInto, path.c_str());
    EXPECT_EQ(read_result, 0);
    EXPECT_EQ(log, "--- NIMBORA ENGINE: LoadMIDIEventList(\"" + path + "\")\n"
                   "--- NIMBORA ENGINE: LoadMIDIEventList(\"" + path + "\") failed: " +
                   c.reason + "\n");
    ExpectSentinel();
  }
  unlink(fifo.c_str());
  rmdir(dir.c_str());
}

TEST(Timeline, RefusedFileStopsStartUpWithTheReasonOnStandardError)
{
  EXPECT_EXIT(
      {
        dup2(2, 1);
        LoadMIDIEventList("/nonexistent/music.mid");
      },
      testing::ExitedWithCode(1),
      "failed: No such file or directory\nnimbora: /nonexistent/music.mid: No such file or directory\n$");
}

// A track of three note-ons whose chunk is cut at `keep` bytes of its events.
static std::string CutScore(size_t keep)
{
  std::string events = std::string("\x00\xff\x03\x03" "cut", 7) +
                       std::string("\x00\x90\x3c\x64" "\x60\x90\x3e\x64" "\x60\x90\x40\x64", 12) +
                       std::string("\x00\xff\x2f\x00", 4);
  std::string whole = MidiFile({std::string("\x00\xff\x2f\x00", 4), events});
  return whole.substr(0, whole.size() - events.size() + keep);
}

TEST(Timeline, TrackCutShortKeepsWhatItHoldsAndSaysWhere)
{
  // The header chunk is 14 bytes, track 0 is 8 + 4; track 1's events start at byte 34.
  static const struct {
    size_t keep;       // bytes of track 1's events left in the file
    int    events;     // events kept
    long   at;         // byte where the track is cut
  } kCases[] = {
    {7 + 4, 2, 34 + 11},          // between two messages: at the file's end
    {7 + 6, 2, 34 + 11},          // inside a note-on: where it begins
    {7 + 12, 4, 34 + 19},         // without its end-of-track event
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.keep);
    ResetSyncTables();
    std::string path = WriteScratchFile(CutScore(c.keep));
    read_whole_only = 0;
    std::string log = CaptureOutput(ReadInto, path.c_str());
    EXPECT_EQ(read_result, 1);
    EXPECT_EQ(timeline_tracklength[1], c.events);
    EXPECT_EQ(timeline_trackcut[1], c.at);
    EXPECT_EQ(timeline_trackcut[0], -1);
    std::string line = "\tLoadMIDIEventList() - track 1 is cut short at byte " + std::to_string(c.at) +
                       ": " + std::to_string(c.events) + " events kept\n";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find("track 0 is cut"), std::string::npos);
  }
}

TEST(Timeline, WholeOnlyRefusesACutScoreBeforeWritingAnything)
{
  LoadSentinel();
  std::string path = WriteScratchFile(CutScore(7 + 6));
  read_whole_only = 1;
  std::string log = CaptureOutput(ReadInto, path.c_str());
  EXPECT_EQ(read_result, 0);
  EXPECT_EQ(log, "--- NIMBORA ENGINE: LoadMIDIEventList(\"" + path + "\")\n"
                 "--- NIMBORA ENGINE: LoadMIDIEventList(\"" + path +
                 "\") failed: track 1 is cut short at byte 45\n");
  ExpectSentinel();

  // The whole score loads, with whole_only too.
  path = WriteScratchFile(CutScore(7 + 12 + 4));
  log = CaptureOutput(ReadInto, path.c_str());
  EXPECT_EQ(read_result, 1);
  EXPECT_EQ(log.find("cut short"), std::string::npos);
  EXPECT_EQ(timeline_tracklength[1], 5);
  EXPECT_EQ(timeline_trackcut[1], -1);
}

TEST(Timeline, ALoadRewritesEveryRow)
{
  LoadSentinel();
  timeline_tracklength[5] = 7;   // a row beyond the next file's tracks
  std::string path = WriteScratchFile(MidiFile({std::string("\x00\xff\x2f\x00", 4)}));
  read_whole_only = 0;
  CaptureOutput(ReadInto, path.c_str());
  EXPECT_EQ(read_result, 1);
  EXPECT_EQ(timeline_trackcount, 1);
  EXPECT_STREQ(timeline_trackname[0], "");   // no name left from the earlier file
  EXPECT_EQ(timeline_tracklength[0], 1);
  EXPECT_EQ(timeline_trackindex[0], 0);
  EXPECT_EQ(timeline_tracklength[5], 0);
}

// Only the pages of the rows and columns a file fills may become resident: the table
// is hundreds of megabytes of address space.
TEST(Timeline, LoadingTouchesOnlyTheRowsItFills)
{
  const long page = sysconf(_SC_PAGESIZE);
  uintptr_t begin = ((uintptr_t)&timeline[0][0] + page - 1) & ~(uintptr_t)(page - 1);
  uintptr_t end = ((uintptr_t)timeline + sizeof(MIDI_MSG) * MAX_TRACKS * MAX_TRACK_EVENTS) & ~(uintptr_t)(page - 1);
  size_t pages = (end - begin) / page;

  // Start from a table with nothing resident (the pages read as zero again).
  ASSERT_EQ(madvise((void*)begin, end - begin, MADV_DONTNEED), 0);
  ResetSyncTables();
  LoadFixture();

  std::vector<unsigned char> resident(pages);
  ASSERT_EQ(mincore((void*)begin, end - begin, resident.data()), 0);
  size_t count = 0;
  for (unsigned char r : resident)
    count += r & 1;
  // Five rows of at most 19 records: one or two pages each.
  EXPECT_LE(count, 10u) << "of " << pages << " pages";
  EXPECT_GE(count, 1u);
}

}  // namespace
