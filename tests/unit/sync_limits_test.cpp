// The limits of the fixed tables: what is kept, what is dropped, the one line that says
// so, and that nothing is written outside the tables. (Writes past the end of a global
// table are caught by the sanitizer build; writes from one timeline row into the next
// are checked here.)
#include "engine/engine.h"
#include "sync/sync.h"
#include "sync_test_util.h"

#include <gtest/gtest.h>
#include <string.h>
#include <string>

namespace {

static size_t CountOf(const std::string& text, const std::string& piece)
{
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
    count++;
  return count;
}

static std::string EndOfTrack(void)
{
  return std::string("\x00\xff\x2f\x00", 4);
}

static std::string TrackName(const std::string& name)
{
  return std::string("\x00\xff\x03", 3) + (char)name.size() + name;
}

TEST(Limits, TracksBeyondSixtyFourAreDropped)
{
  std::vector<std::string> tracks;
  for (int t = 0; t < MAX_TRACKS + 2; t++)
    tracks.push_back(TrackName("t" + std::to_string(t)) + EndOfTrack());
  std::string path = WriteScratchFile(MidiFile(tracks));

  ResetSyncTables();
  std::string log = CaptureOutput(LoadMIDIEventList, path.c_str());

  EXPECT_EQ(timeline_trackcount, MAX_TRACKS);
  EXPECT_STREQ(timeline_trackname[MAX_TRACKS - 1], "t63");
  EXPECT_EQ(timeline_tracklength[MAX_TRACKS - 1], 2);
  EXPECT_NE(log.find("# Track 63\n"), std::string::npos);
  EXPECT_EQ(log.find("# Track 64\n"), std::string::npos);
  EXPECT_EQ(log.find("t64"), std::string::npos);
  EXPECT_EQ(CountOf(log, "\tLoadMIDIEventList() - the file has 66 tracks, the timeline holds 64: "
                         "2 tracks dropped\n"), 1u);
  EXPECT_EQ(log.substr(log.size() - 48), "--- NIMBORA ENGINE: LoadMIDIEventList() success\n");
}

TEST(Limits, EventsBeyondTheRowAreDropped)
{
  // One track: a note-on, then running-status note-ons one tick apart, 100 003 events.
  const int events = MAX_TRACK_EVENTS + 3;
  std::string body("\x01\x90\x3c\x64", 4);
  for (int i = 1; i < events; i++)
    body += std::string("\x01\x3c\x64", 3);
  std::string path = WriteScratchFile(MidiFile({body}));

  // The row after it must stay as it is.
  MIDI_MSG canary[3];
  memset(canary, 0xA5, sizeof(canary));
  ResetSyncTables();
  memcpy(&timeline[1][0], canary, sizeof(canary));

  std::string log = CaptureOutput(LoadMIDIEventList, path.c_str());

  EXPECT_EQ(timeline_trackcount, 1);
  EXPECT_EQ(timeline_tracklength[0], MAX_TRACK_EVENTS);
  EXPECT_EQ(timeline[0][MAX_TRACK_EVENTS - 1].dwAbsPos, (DWORD)MAX_TRACK_EVENTS);
  EXPECT_EQ(memcmp(&timeline[1][0], canary, sizeof(canary)), 0);
  // Dropped events are neither stored nor dumped.
  EXPECT_EQ(CountOf(log, "Note on"), (size_t)MAX_TRACK_EVENTS);
  EXPECT_EQ(CountOf(log, "\tLoadMIDIEventList() - track 0 holds more than 100000 events: "
                         "3 events dropped\ntrack length: 100000\n"), 1u);
  memset(&timeline[1][0], 0, sizeof(canary));
}

static void LoadKick(void)
{
  ResetSyncTables();
  strcpy(timeline_trackname[0], "kick");
  timeline_trackcount = 1;
}

TEST(Limits, MatchingLinesBeyondTheTableAreDropped)
{
  std::string text;
  for (int i = 0; i < MAX_MAPPINGS + 3; i++)
    text += std::to_string(i % NUM_SLOTS) + ",kick,trig\n" + "1,snare,trig\n";
  std::string path = WriteScratchFile(text);
  LoadKick();
  std::string log = CaptureOutput(ParseMIDITimeline, path.c_str());

  EXPECT_EQ(mapping_count, MAX_MAPPINGS);
  EXPECT_EQ(mapping_paramnum[MAX_MAPPINGS - 1], (MAX_MAPPINGS - 1) % NUM_SLOTS);
  EXPECT_EQ(CountOf(log, "maps to shader param"), (size_t)MAX_MAPPINGS);
  EXPECT_EQ(CountOf(log, "\tParseMIDITimeline() - the mapping table holds 1000 entries: "
                         "3 more matching lines dropped\n"
                         "--- NIMBORA ENGINE: ParseMIDITimeline() success\n"), 1u);
}

TEST(Limits, NameLongerThan511IsRefused)
{
  // The timeline's own names never exceed 8 characters; a longer one is set here to
  // show that 511 characters still match and 512 are refused.
  LoadKick();
  memset(timeline_trackname[1], 'n', MAX_NAME - 1);
  timeline_trackcount = 2;
  std::string name511(MAX_NAME - 1, 'n');
  std::string path = WriteScratchFile("3," + name511 + ",param\n4," + name511 + "n,param\n");
  std::string log = CaptureOutput(ParseMIDITimeline, path.c_str());

  ASSERT_EQ(mapping_count, 1);
  EXPECT_EQ(mapping_paramnum[0], 3);
  EXPECT_EQ(mapping_tracknum[0], 1);
  EXPECT_EQ(std::string(mapping_trackname[0]), name511);
  EXPECT_EQ(CountOf(log, "\tParseMIDITimeline() - line 2: track name longer than 511 characters: "
                         "line refused\n"), 1u);
}

TEST(Limits, RefusedSlotsNeverReachTheSlotArrays)
{
  LoadKick();
  memset(&timeline[0][0], 0, sizeof(MIDI_MSG));
  timeline[0][0].iType = msgNoteOn;
  timeline[0][0].MsgData.NoteOn.iNote = 42;
  timeline_tracklength[0] = 1;
  std::string path = WriteScratchFile("16,kick,trig\n-1,kick,param\n2147483648,kick,trig\n");
  std::string log = CaptureOutput(ParseMIDITimeline, path.c_str());
  EXPECT_EQ(mapping_count, 0);
  EXPECT_EQ(CountOf(log, "is outside 0 to 15: line refused\n"), 3u);

  int params[NUM_SLOTS], types[NUM_SLOTS];
  memcpy(params, scene_shader_params, sizeof(params));
  memcpy(types, scene_shader_param_type, sizeof(types));
  millis = 1000.0f;
  CaptureOutput([](const char*) { UpdateShaderParams(); }, NULL);
  EXPECT_EQ(memcmp(params, scene_shader_params, sizeof(params)), 0);
  EXPECT_EQ(memcmp(types, scene_shader_param_type, sizeof(types)), 0);
  EXPECT_EQ(timeline_trackindex[0], 0);
}

}  // namespace
