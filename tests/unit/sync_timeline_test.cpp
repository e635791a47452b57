// The MIDI event timeline: the start-up dump of a hand-made file that holds every kind
// of event (compared byte for byte with a reviewed golden text), and the tables it fills.
#include "sync/sync.h"
#include "sync_test_util.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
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

TEST(Timeline, UnreadableFileLoadsNothing)
{
  static const struct {
    const char* what;
    std::string bytes;   // empty: no file at all
  } kCases[] = {
    {"a missing file", ""},
    {"not a MIDI file", "RIFF----WAVE"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ResetSyncTables();
    std::string path = c.bytes.empty() ? "/nonexistent/music.mid" : WriteScratchFile(c.bytes);
    std::string log = CaptureOutput(LoadMIDIEventList, path.c_str());
    EXPECT_EQ(log, "--- NIMBORA ENGINE: LoadMIDIEventList(\"" + path + "\")\n"
                   "--- NIMBORA ENGINE: LoadMIDIEventList() success\n");
    EXPECT_EQ(timeline_trackcount, 0);
  }
}

// Only the pages of the rows and columns a file fills may become resident: the table
// is hundreds of megabytes of address space.
TEST(Timeline, LoadingTouchesOnlyTheRowsItFills)
{
  const long page = sysconf(_SC_PAGESIZE);
  uintptr_t begin = ((uintptr_t)&timeline[0][0] + page - 1) & ~(uintptr_t)(page - 1);
  uintptr_t end = ((uintptr_t)timeline + sizeof(timeline)) & ~(uintptr_t)(page - 1);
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
