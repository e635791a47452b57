// One mapping line taken apart: its fate and the fields it hands back, which the
// mapping file checker reports. (What ParseMIDITimeline prints and stores for each
// fate is checked in sync_mapping_test.cpp.)
#include "sync/sync.h"
#include "sync_test_util.h"

#include <gtest/gtest.h>
#include <string.h>
#include <string>

namespace {

// Indexes 0 and 3 both hold "kick", so a case expecting track 0 for "kick" shows that the lower
// index wins. "Conducto" is eight characters, so "Conductor" finds no track.
static const char* const kTrackNames[] = {"kick", "pad", "Conducto", "kick"};

// One call of ParseMappingLine: the input line, the number of entries said to exist already, the
// fate returned and every field handed back. A -1 in slot, type or track marks a value the case
// expects to be left unset for that fate.
struct LineCase {
  const char* what;
  const char* line;
  int entries;        // entries made before this line
  int fate;
  const char* slot_field;   // null: the line lacks the field
  const char* name;
  const char* kind;
  const char* rest;
  int slot;
  int type;
  int track;
};

// A null line stands for "4," plus 512 'n' plus ",trig", built in the test. Those cases expect
// slot -1 with type 0, so the name length is judged before a valid slot is kept. The reverse holds
// for a bad slot: "-1,snare" gives MAPPING_BAD_SLOT, not MAPPING_NO_TRACK. With MAX_MAPPINGS
// entries, "kick" still finds track 0 and yields MAPPING_TABLE_FULL, while "snare" yields
// MAPPING_NO_TRACK.
static const LineCase kCases[] = {
  {"a trigger", "0,kick,trig", 0, MAPPING_ENTRY, "0", "kick", "trig", "", 0, 0, 0},
  {"a parameter, carriage return dropped", "15,pad,param\r", 7, MAPPING_ENTRY,
   "15", "pad", "param", "", 15, 1, 1},
  {"a capital makes a trigger", "1,pad,Param", 0, MAPPING_ENTRY, "1", "pad", "Param", "", 1, 0, 1},
  {"a trailing blank makes a trigger", "1,pad,param ", 0, MAPPING_ENTRY,
   "1", "pad", "param ", "", 1, 0, 1},
  {"text after the kind is handed back", "2,kick,param,extra,more", 0, MAPPING_ENTRY,
   "2", "kick", "param", "extra,more", 2, 1, 0},
  {"slot read like atoi", "3abc,Conducto,trig", 0, MAPPING_ENTRY,
   "3abc", "Conducto", "trig", "", 3, 0, 2},
  {"empty line", "", 0, MAPPING_FEW_FIELDS, nullptr, nullptr, nullptr, "", -1, -1, -1},
  {"two fields", "0,kick,", 0, MAPPING_FEW_FIELDS, "0", "kick", nullptr, "", -1, -1, -1},
  {"name of 512 characters", nullptr, 0, MAPPING_LONG_NAME, "4", nullptr, "trig", "", -1, 0, -1},
  {"slot 16", "16,kick,trig", 0, MAPPING_BAD_SLOT, "16", "kick", "trig", "", -1, 0, -1},
  {"slot beyond a long", "99999999999999999999,kick,trig", 0, MAPPING_BAD_SLOT,
   "99999999999999999999", "kick", "trig", "", -1, 0, -1},
  {"the slot is judged before the name", "-1,snare,param", 0, MAPPING_BAD_SLOT,
   "-1", "snare", "param", "", -1, 1, -1},
  {"a name longer than the stored eight", "5,Conductor,trig", 0, MAPPING_NO_TRACK,
   "5", "Conductor", "trig", "", 5, 0, -1},
  {"a leading blank", "5, kick,trig", 0, MAPPING_NO_TRACK, "5", " kick", "trig", "", 5, 0, -1},
  {"the table is full", "6,kick,trig", MAX_MAPPINGS, MAPPING_TABLE_FULL,
   "6", "kick", "trig", "", 6, 0, 0},
  {"a full table does not hide an unknown name", "6,snare,trig", MAX_MAPPINGS, MAPPING_NO_TRACK,
   "6", "snare", "trig", "", 6, 0, -1},
};

// gtest calls this to name each instance in failure output by its description.
void PrintTo(const LineCase& c, std::ostream* os)
{
  *os << c.what;
}

// A null expected value requires a null field. A null field where text is expected is reported as
// missing, rather than passed to EXPECT_STREQ.
static void ExpectField(const char* got, const char* expected)
{
  if (expected == nullptr)
    EXPECT_EQ(got, nullptr);
  else if (got == nullptr)
    ADD_FAILURE() << "field missing, expected \"" << expected << "\"";
  else
    EXPECT_STREQ(got, expected);
}

class MappingLineFate : public testing::TestWithParam<LineCase> {};

TEST_P(MappingLineFate, FieldsAndFate)
{
  const LineCase& c = GetParam();
  // Clears the tables so that mapping_count starts at 0 and the final check can see whether the
  // table was touched.
  ResetSyncTables();
  for (int i = 0; i < 4; i++)
    strcpy(timeline_trackname[i], kTrackNames[i]);
  timeline_trackcount = 4;

  std::string long_name(MAX_NAME, 'n');
  // A writable std::string, because ParseMappingLine takes a non-const char*.
  std::string text = c.line != nullptr ? c.line : "4," + long_name + ",trig";
  MappingLine m;
  // c.entries is only the count handed to the parser; the table itself stays empty, so the
  // full-table fate is reached without filling it.
  EXPECT_EQ(ParseMappingLine(&text[0], c.entries, &m), c.fate);
  ExpectField(m.slot_field, c.slot_field);
  ExpectField(m.name, c.line != nullptr ? c.name : long_name.c_str());
  ExpectField(m.kind, c.kind);
  ExpectField(m.rest, c.rest);
  EXPECT_EQ(m.slot, c.slot);
  EXPECT_EQ(m.type, c.type);
  EXPECT_EQ(m.track, c.track);
  EXPECT_EQ(mapping_count, 0);   // the table is not touched
}

INSTANTIATE_TEST_SUITE_P(Lines, MappingLineFate, testing::ValuesIn(kCases));

// Only the first timeline_trackcount names are searched, by exact, case-sensitive comparison.
// "kick" gives the first of its two indexes. "Kick" gives -1. "lead" at index 4 lies past the
// count of 4 and also gives -1.
TEST(FindTimelineTrack, FirstExactMatchAmongLoadedTracks)
{
  ResetSyncTables();
  for (int i = 0; i < 4; i++)
    strcpy(timeline_trackname[i], kTrackNames[i]);
  strcpy(timeline_trackname[4], "lead");   // beyond the loaded count
  timeline_trackcount = 4;
  EXPECT_EQ(FindTimelineTrack("kick"), 0);
  EXPECT_EQ(FindTimelineTrack("Conducto"), 2);
  EXPECT_EQ(FindTimelineTrack("Kick"), -1);
  EXPECT_EQ(FindTimelineTrack("lead"), -1);
}

}  // namespace
