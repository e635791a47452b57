// The driver's seek: SeekShaderParams(ms) must leave the slots, their kinds and the
// track cursors exactly as stepping UpdateShaderParams from 0 up to just before ms
// does. The reference below defines that stepping; a table of times on a small score
// compares the two from several starting states.
#include "engine/engine.h"
#include "sync/sync.h"
#include "sync_test_util.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// One timeline event: its tick, its kind and its note or controller value.
struct Ev {
  unsigned tick;
  int kind;       // 0x90 note-on, 0x80 note-off, 0xB0 controller, 0xFF meta
  int value;
};

// Due times (tick x 1.212, truncated) in the comments. No two mappings share a track:
// stepping deals a shared track's events out between its mappings in turn, which a
// seek does not reproduce (it places each as if it had the track alone).
static const std::vector<Ev> kTracks[] = {
  // 0: trigger, slot 0. Two note-ons at one time, then the end of the track.
  {{0, 0xFF, 0}, {100, 0x90, 60}, {100, 0x90, 62}, {200, 0x80, 60}, {825, 0x90, 64},
   {1000, 0xFF, 0}},                                  // 0, 121, 121, 242, 999, 1212
  // 1: parameter, slot 1. Two changes at 0; a note-on writes -1; ends on a change.
  {{0, 0xB0, 10}, {0, 0xB0, 20}, {50, 0xB0, 30}, {80, 0x90, 61}, {300, 0xB0, 40}},
                                                      // 0, 0, 60, 96, 363
  // 2: trigger, slot 2. Ends on a note-on, which no later step clears.
  {{0, 0xFF, 0}, {400, 0x90, 70}},                    // 0, 484
  // 3 and 4: a trigger and a parameter mapping on one slot, 5.
  {{50, 0x90, 50}, {50, 0x90, 51}, {700, 0x90, 52}, {900, 0xFF, 0}},   // 60, 60, 848, 1090
  {{50, 0xB0, 99}, {600, 0xB0, 98}},                  // 60, 727
  // 5: parameter, slot 7, dense: three changes due at 0 and two at 1.
  {{0, 0xB0, 1}, {0, 0xB0, 2}, {0, 0xB0, 3}, {1, 0xB0, 4}, {1, 0xB0, 5}},
  // 6: no events at all; trigger, slot 3.
  {},
};
static const int kTrackCount = sizeof(kTracks) / sizeof(kTracks[0]);

struct Map {
  int slot;
  int track;
  int type;       // 0 trigger, 1 parameter
};
static const Map kMaps[] = {
  {0, 0, 0}, {1, 1, 1}, {2, 2, 0}, {5, 3, 0}, {5, 4, 1}, {7, 5, 1}, {3, 6, 0},
};

static void LoadScore(void)
{
  ResetSyncTables();
  for (int t = 0; t < kTrackCount; t++) {
    int n = 0;
    for (const Ev& e : kTracks[t]) {
      MIDI_MSG* m = &timeline[t][n++];
      memset(m, 0, sizeof(*m));
      m->dwAbsPos = e.tick;
      m->iType = (tMIDI_MSG)e.kind;
      if (e.kind == 0x90) {
        m->MsgData.NoteOn.iNote = e.value;
      } else if (e.kind == 0xB0) {
        m->MsgData.NoteParameter.iParam = e.value;
      } else {
        m->MsgData.NoteOn.iNote = 33;   // must never show in a slot
      }
    }
    timeline_tracklength[t] = n;
  }
  timeline_trackcount = kTrackCount;
  for (const Map& m : kMaps) {
    mapping_paramnum[mapping_count] = m.slot;
    mapping_tracknum[mapping_count] = m.track;
    mapping_type[mapping_count] = m.type;
    mapping_count++;
  }
}

// Slots, kinds and cursors: what a seek must reproduce.
struct DriverState {
  int params[NUM_SLOTS];
  int kinds[NUM_SLOTS];
  int cursors[MAX_TRACKS];
};

static DriverState Snapshot(void)
{
  DriverState s;
  memcpy(s.params, scene_shader_params, sizeof(s.params));
  memcpy(s.kinds, scene_shader_param_type, sizeof(s.kinds));
  memcpy(s.cursors, timeline_trackindex, sizeof(s.cursors));
  return s;
}

static void ExpectSame(const DriverState& got, const DriverState& want)
{
  for (int i = 0; i < NUM_SLOTS; i++) {
    EXPECT_EQ(got.params[i], want.params[i]) << "slot " << i;
    EXPECT_EQ(got.kinds[i], want.kinds[i]) << "kind of slot " << i;
  }
  for (int t = 0; t < MAX_TRACKS; t++)
    EXPECT_EQ(got.cursors[t], want.cursors[t]) << "cursor of track " << t;
}

// The reference: slots and cursors back to their start values, then a step at every
// whole ms from 0 to ms-1, each repeated at its time until no cursor moves (so dense
// tracks catch up), then one more step at ms-1. Its note-on lines are dropped.
static int reference_ms = 0;

static void StepTo(const char*)
{
  ResetShaderParams();
  memset(timeline_trackindex, 0, sizeof(timeline_trackindex));
  for (int t = 0; t < reference_ms; t++) {
    millis = (float)t;
    for (;;) {
      int before[MAX_TRACKS];
      memcpy(before, timeline_trackindex, sizeof(before));
      UpdateShaderParams();
      if (memcmp(before, timeline_trackindex, sizeof(before)) == 0)
        break;
    }
  }
  millis = (float)(reference_ms - 1);
  UpdateShaderParams();
}

static DriverState Reference(int ms)
{
  reference_ms = ms;
  CaptureOutput(StepTo, NULL);
  return Snapshot();
}

static float seek_ms = 0.0f;

static void Seek(const char*)
{
  SeekShaderParams(seek_ms);
}

// Seeks and checks that the seek printed nothing.
static DriverState SeekTo(float ms)
{
  seek_ms = ms;
  EXPECT_EQ(CaptureOutput(Seek, NULL), "") << "a seek prints nothing";
  return Snapshot();
}

struct Check {
  int slot;
  int value;
  int kind;
};

struct SeekCase {
  int ms;
  Check checks[3];   // what the slots hold there, worked out by hand; slot -1 ends
};

#define NONE {-1, 0, 0}

static const SeekCase kCases[] = {
  {0,      {{0, -1, -1}, {1, -1, 0}, {3, 0, 0}}},     // slot 0 is not reset before its first write
  {1,      {{0, -1, 0}, {1, 20, 1}, {7, 3, 1}}},      // both changes at 0; three of track 5
  {2,      {{7, 5, 1}, NONE, NONE}},                  // dense track caught up
  {60,     {{1, 20, 1}, {5, -1, 0}, NONE}},           // events at 60 left for the next step
  {61,     {{1, 30, 1}, {5, -1, 0}, NONE}},           // trigger 51 came last at 60, then cleared
  {100,    {{1, -1, 1}, NONE, NONE}},                 // the note-on at 96 wrote -1
  {121,    {{0, -1, 0}, NONE, NONE}},                 // exactly on two note-ons
  {122,    {{0, -1, 0}, {1, -1, 1}, NONE}},           // between events: the triggers are gone
  {485,    {{2, 70, 0}, {1, 40, 1}, NONE}},           // track 2 ended on its note-on: it stays
  {728,    {{5, 98, 1}, NONE, NONE}},                 // the parameter mapping wrote slot 5 last
  {849,    {{5, -1, 0}, NONE, NONE}},                 // then the trigger, cleared
  {1213,   {{0, -1, 0}, {5, -1, 0}, {2, 70, 0}}},     // past the last event of most tracks
  {100000, {{1, 40, 1}, {2, 70, 0}, {9, 0, 0}}},      // far beyond the end; slot 9 unmapped
};

void PrintTo(const SeekCase& c, std::ostream* os)
{
  *os << c.ms << " ms";
}

class DriverSeek : public testing::TestWithParam<SeekCase> {};

TEST_P(DriverSeek, LeavesWhatSteppingLeaves)
{
  const SeekCase& c = GetParam();
  LoadScore();
  DriverState want = Reference(c.ms);
  for (const Check& check : c.checks) {
    if (check.slot < 0)
      break;
    EXPECT_EQ(want.params[check.slot], check.value) << "reference, slot " << check.slot;
    EXPECT_EQ(want.kinds[check.slot], check.kind) << "reference, slot " << check.slot;
  }

  {
    SCOPED_TRACE("from the start");
    ResetShaderParams();
    memset(timeline_trackindex, 0, sizeof(timeline_trackindex));
    ExpectSame(SeekTo((float)c.ms), want);
  }
  {
    SCOPED_TRACE("after a seek to a later time");
    SeekTo(1e6f);
    ExpectSame(SeekTo((float)c.ms), want);
  }
  {
    SCOPED_TRACE("after stepping to 900 ms");
    Reference(900);
    ExpectSame(SeekTo((float)c.ms), want);
  }
  {
    SCOPED_TRACE("a fraction of a ms later is the same whole ms");
    ExpectSame(SeekTo((float)c.ms + 0.5f), want);
  }
}

INSTANTIATE_TEST_SUITE_P(Times, DriverSeek, testing::ValuesIn(kCases));

static void StepAt121(const char*)
{
  millis = 121.0f;
  UpdateShaderParams();
}

TEST(DriverSeekThen, EventsDueAtTheSeekTimeComeWithTheNextStep)
{
  LoadScore();
  SeekTo(121.0f);
  EXPECT_EQ(timeline_trackindex[0], 1);
  EXPECT_EQ(CaptureOutput(StepAt121, NULL),
            "track #0, len 6, pos 2: dwAbsPos: 100 (millis: 121) -> noteon: 60\n");
  EXPECT_EQ(scene_shader_params[0], 60);
  EXPECT_EQ(CaptureOutput(StepAt121, NULL),
            "track #0, len 6, pos 3: dwAbsPos: 100 (millis: 121) -> noteon: 62\n");
  EXPECT_EQ(scene_shader_params[0], 62);
}

TEST(DriverSeekThen, NotANumberOrBeforeZeroIsTheStart)
{
  LoadScore();
  DriverState start = Reference(0);
  ExpectSame(SeekTo(-250.0f), start);
  ExpectSame(SeekTo(NAN), start);
}

}  // namespace
