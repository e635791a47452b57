// The shader-parameter driver, driven by setting the music clock directly: when events
// fall due, what each kind of mapping writes, and how mappings share tracks and slots.
#include "engine/engine.h"
#include "sync/sync.h"
#include "sync_test_util.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <string>

namespace {

// One timeline event: its tick, the kind it acts as, and its note or controller value.
struct Ev {
  unsigned tick;
  int kind;       // 0x90 note-on, 0x80 note-off, 0xB0 controller, 0xFF meta, 0xC0 program
  int value;
  bool running;   // stored as a message in running status
};

struct Map {
  int slot;
  int track;
  int type;       // 0 trigger, 1 parameter
};

struct Check {
  int slot;
  int value;
  int kind;
};

struct Step {
  float millis;
  Check checks[3];   // slot -1 ends the list
};

struct DriverCase {
  const char* what;
  Ev tracks[3][5];   // each track ends at an event with kind 0
  Map maps[3];       // ends at a slot of -1
  Step steps[5];     // ends at a negative time
};

// Ends of the lists below.
#define END      {0, 0, 0, false}
#define END_MAP  {-1, 0, 0}
#define NONE     {-1, 0, 0}
#define END_STEP {-1.0f, {NONE, NONE, NONE}}

static const DriverCase kCases[] = {
  {"tick 100 falls due at 121 ms",
   {{{100, 0x90, 60, false}, END}},
   {{1, 0, 0}, END_MAP},
   {{120.9f, {{1, -1, 0}, NONE}},
    {121.0f, {{1, 60, 0}, NONE}},
    END_STEP}},
  {"tick 825 falls due at 999 ms, not 1000",
   {{{825, 0xB0, 77, false}, END}},
   {{2, 0, 1}, END_MAP},
   {{998.99f, {{2, -1, 0}, NONE}},
    {999.0f, {{2, 77, 1}, NONE}},
    END_STEP}},
  {"a note-on at tick 2001 shows at 2425 ms for one step",
   {{{0, 0xFF, 0, false}, {2001, 0x90, 65, false}, {3000, 0xFF, 0, false}, END}},
   {{0, 0, 0}, END_MAP},
   {{0.0f, {{0, -1, 0}, NONE}},
    {2424.9f, {{0, -1, 0}, NONE}},
    {2425.0f, {{0, 65, 0}, NONE}},
    {2425.5f, {{0, -1, 0}, NONE}},
    END_STEP}},
  {"one event per mapping and step: two note-ons at one tick",
   {{{0, 0xFF, 0, false}, {10, 0x90, 60, false}, {10, 0x90, 62, false}, END}},
   {{3, 0, 0}, END_MAP},
   {{100.0f, {{3, -1, 0}, NONE}},
    {100.0f, {{3, 60, 0}, NONE}},
    {100.0f, {{3, 62, 0}, NONE}},
    {100.0f, {{3, 62, 0}, NONE}},   // the track is finished: its last write stays
    END_STEP}},
  {"mappings on one track share its cursor, in table order",
   {{{0, 0x90, 60, false}, {0, 0x90, 61, false}, {0, 0x90, 62, false}, END}},
   {{1, 0, 0}, {2, 0, 0}, END_MAP},
   {{0.0f, {{1, 60, 0}, {2, 61, 0}, NONE}},
    {0.0f, {{1, 62, 0}, {2, 61, 0}, NONE}},   // track done before mapping 2's turn
    END_STEP}},
  {"two mappings on one slot: the later one wins",
   {{{0, 0x90, 60, false}, END}, {{0, 0xB0, 99, false}, END}},
   {{4, 0, 0}, {4, 1, 1}, END_MAP},
   {{0.0f, {{4, 99, 1}, NONE}},
    END_STEP}},
  {"a parameter holds; a later note-on writes -1",
   {{{0, 0xB0, 100, false}, {100, 0x90, 60, false}, END}},
   {{5, 0, 1}, END_MAP},
   {{0.0f, {{5, 100, 1}, NONE}},
    {120.0f, {{5, 100, 1}, NONE}},
    {121.0f, {{5, -1, 1}, NONE}},
    END_STEP}},
  {"only note-ons trigger (running status too); other kinds write -1",
   {{{0, 0x90, 70, false}, {0, 0x80, 70, false}, {0, 0xC0, 5, false}, {0, 0x90, 71, true}, END}},
   {{6, 0, 0}, END_MAP},
   {{0.0f, {{6, 70, 0}, NONE}},
    {0.0f, {{6, -1, 0}, NONE}},
    {0.0f, {{6, -1, 0}, NONE}},
    {0.0f, {{6, 71, 0}, NONE}},
    END_STEP}},
  {"only controller changes set a parameter",
   {{{0, 0xB0, 12, true}, {0, 0x90, 60, false}, {0, 0xFF, 0, false}, END}},
   {{7, 0, 1}, END_MAP},
   {{0.0f, {{7, 12, 1}, NONE}},
    {0.0f, {{7, -1, 1}, NONE}},
    {0.0f, {{7, -1, 1}, NONE}},
    END_STEP}},
  {"a far event does not hold back the next mapping",
   {{{100000, 0x90, 60, false}, END}, {{0, 0x90, 50, false}, END}},
   {{8, 0, 0}, {9, 1, 0}, END_MAP},
   {{0.0f, {{8, -1, 0}, {9, 50, 0}, NONE}},
    END_STEP}},
  {"slot 0 is not reset before its first write; slots 1..15 are",
   {{{100000, 0x90, 60, false}, END}},
   {{0, 0, 0}, {10, 0, 0}, {11, 0, 1}},
   {{0.0f, {{0, -1, -1}, {10, -1, 0}, {11, -1, 0}}},
    END_STEP}},
  {"a clock that goes back only makes events wait",
   {{{10, 0x90, 60, false}, {20, 0x90, 61, false}, END}},
   {{1, 0, 0}, END_MAP},
   {{13.0f, {{1, 60, 0}, NONE}},
    {5.0f, {{1, -1, 0}, NONE}},
    {25.0f, {{1, 61, 0}, NONE}},
    END_STEP}},
  {"an empty mapping table changes nothing",
   {{{0, 0x90, 60, false}, END}},
   {END_MAP},
   {{0.0f, {{0, -1, -1}, {1, 0, 0}, {15, 0, 0}}},
    {5000.0f, {{0, -1, -1}, {1, 0, 0}, {15, 0, 0}}},
    END_STEP}},
};

static void LoadCase(const DriverCase& c)
{
  ResetSyncTables();
  for (int t = 0; t < 3; t++) {
    int n = 0;
    for (; n < 5 && c.tracks[t][n].kind != 0; n++) {
      const Ev& e = c.tracks[t][n];
      MIDI_MSG* m = &timeline[t][n];
      memset(m, 0, sizeof(*m));
      m->dwAbsPos = e.tick;
      // In running status the kind comes from iImpliedMsg; iType is set to something
      // else here to show that the driver reads the right one.
      m->iType = (tMIDI_MSG)(e.running ? 0x80 : e.kind);
      m->bImpliedMsg = e.running;
      m->iImpliedMsg = (tMIDI_MSG)(e.running ? e.kind : 0xE0);
      if (e.kind == 0x90) {
        m->MsgData.NoteOn.iNote = e.value;
        m->MsgData.NoteOn.iVolume = 0;   // velocity 0 is a note-on like any other
      } else if (e.kind == 0xB0) {
        m->MsgData.NoteParameter.iControl = (tMIDI_CC)(e.value % 128);
        m->MsgData.NoteParameter.iParam = e.value;
      } else {
        m->MsgData.NoteOn.iNote = 33;   // must never show in a slot
      }
    }
    timeline_tracklength[t] = n;
    if (n > 0)
      timeline_trackcount = t + 1;
  }
  for (int i = 0; i < 3 && c.maps[i].slot >= 0; i++) {
    mapping_paramnum[i] = c.maps[i].slot;
    mapping_tracknum[i] = c.maps[i].track;
    mapping_type[i] = c.maps[i].type;
    mapping_count = i + 1;
  }
}

static void RunStep(const char*)
{
  UpdateShaderParams();
}

void PrintTo(const DriverCase& c, std::ostream* os)
{
  *os << c.what;
}

class Driver : public testing::TestWithParam<DriverCase> {};

TEST_P(Driver, MovesSlotsWithTheClock)
{
  const DriverCase& c = GetParam();
  LoadCase(c);
  for (int s = 0; s < 5 && c.steps[s].millis >= 0.0f; s++) {
    SCOPED_TRACE(testing::Message() << c.what << ", step " << s << " at " << c.steps[s].millis);
    millis = c.steps[s].millis;
    CaptureOutput(RunStep, NULL);
    for (int k = 0; k < 3 && c.steps[s].checks[k].slot >= 0; k++) {
      const Check& check = c.steps[s].checks[k];
      EXPECT_EQ(scene_shader_params[check.slot], check.value) << "slot " << check.slot;
      EXPECT_EQ(scene_shader_param_type[check.slot], check.kind) << "slot " << check.slot;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, Driver, testing::ValuesIn(kCases));

TEST(DriverLog, NoteOnOfATriggerIsLogged)
{
  // Track 1: name at 0, note-on 65 at tick 2001, end of track; mapped as a trigger and
  // (again) as a parameter, which logs nothing.
  static const DriverCase c = {
    "", {{END}, {{0, 0xFF, 0, false}, {2001, 0x90, 65, false}, {2001, 0xFF, 0, false}, END}},
    {{0, 1, 0}, END_MAP}, {END_STEP}};
  LoadCase(c);
  millis = 10.0f;
  EXPECT_EQ(CaptureOutput(RunStep, NULL), "");
  millis = 2425.9f;
  EXPECT_EQ(CaptureOutput(RunStep, NULL),
            "track #1, len 3, pos 2: dwAbsPos: 2001 (millis: 2425) -> noteon: 65\n");
  EXPECT_EQ(timeline_trackindex[1], 2);

  mapping_type[0] = 1;
  timeline_trackindex[1] = 1;
  EXPECT_EQ(CaptureOutput(RunStep, NULL), "");
  EXPECT_EQ(scene_shader_params[0], -1);
}

TEST(DriverClock, ClockOutsideIntRangeIsHeld)
{
  static const DriverCase c = {
    "", {{{0, 0x90, 60, false}, {4000000000u, 0x90, 61, false}, END}},
    {{1, 0, 0}, END_MAP}, {END_STEP}};
  LoadCase(c);
  millis = NAN;                 // nothing falls due
  CaptureOutput(RunStep, NULL);
  EXPECT_EQ(timeline_trackindex[0], 0);
  millis = 1e20f;               // held at the largest int: tick 0 falls due ...
  CaptureOutput(RunStep, NULL);
  EXPECT_EQ(scene_shader_params[1], 60);
  CaptureOutput(RunStep, NULL);  // ... but tick 4e9 (4.8e9 ms) stays beyond it
  EXPECT_EQ(timeline_trackindex[0], 1);
  EXPECT_EQ(scene_shader_params[1], -1);
}

}  // namespace
