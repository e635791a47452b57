// The mapping file: which lines become entries, with which slot, track and kind, and
// what the parser says about the lines it refuses. Also its line reader, fggets.
#include "sync/sync.h"
#include "sync_test_util.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Track names the timeline holds in every case: two tracks share the name "kick",
// track 4 has no name.
static const char* const kTrackNames[] = {"kick", "pad", "Conducto", "kick", "", "lead 2"};

// Each case starts from cleared tables (mapping_count 0) and the same six names. Index 4 is empty,
// and a count of 6 leaves any later row unsearched.
static void LoadTrackNames(void)
{
  ResetSyncTables();
  // Six, taken from the array so the list and the count cannot disagree.
  int count = sizeof(kTrackNames) / sizeof(kTrackNames[0]);
  for (int i = 0; i < count; i++)
    strcpy(timeline_trackname[i], kTrackNames[i]);
  timeline_trackcount = count;
}

// One expected row across mapping_paramnum, mapping_trackname, mapping_type and mapping_tracknum.
// Type 1 is a parameter, and 0 is a trigger for any other kind word.
struct Entry {
  int slot;
  const char* name;
  int type;
  int track;
};

// A whole mapping file, the entries it must leave and the log between the fixed opening and
// success lines, which the test adds around it.
struct MappingCase {
  const char* what;
  const char* text;
  int count;
  Entry entries[3];
  const char* log;   // everything between the opening and the success line
};

// Worked readings: "abc", "3abc" and " 7" give slots 0, 3 and 7 as atoi would. "-0" is slot 0 and
// accepted. ",,9,,,pad,,param,," collapses to 9, pad, param. Unknown names leave no entry and no
// line. A bad slot is logged even with an unknown name, because the slot is checked first.
static const MappingCase kCases[] = {
  {"a trigger and a parameter line", "0,kick,trig\n1,pad,param\n", 2,
   {{0, "kick", 0, 0}, {1, "pad", 1, 1}},
   "MIDI track #0 (\"kick\") maps to shader param 0, type: trig\n"
   "MIDI track #1 (\"pad\") maps to shader param 1, type: param\n"},
  {"only exactly \"param\" is a parameter", "2,pad,param \n3,pad,Param\n4,pad,anything\n", 3,
   {{2, "pad", 0, 1}, {3, "pad", 0, 1}, {4, "pad", 0, 1}},
   "MIDI track #1 (\"pad\") maps to shader param 2, type: trig\n"
   "MIDI track #1 (\"pad\") maps to shader param 3, type: trig\n"
   "MIDI track #1 (\"pad\") maps to shader param 4, type: trig\n"},
  {"blanks belong to the name", "0, kick,trig\n0,kick ,trig\n", 0, {}, ""},
  {"blanks inside a name count", "5,lead 2,param\n", 1, {{5, "lead 2", 1, 5}},
   "MIDI track #5 (\"lead 2\") maps to shader param 5, type: param\n"},
  {"slot read like atoi", "abc,kick,trig\n3abc,kick,trig\n 7,kick,trig\n", 3,
   {{0, "kick", 0, 0}, {3, "kick", 0, 0}, {7, "kick", 0, 0}},
   "MIDI track #0 (\"kick\") maps to shader param 0, type: trig\n"
   "MIDI track #0 (\"kick\") maps to shader param 3, type: trig\n"
   "MIDI track #0 (\"kick\") maps to shader param 7, type: trig\n"},
  {"same track and same slot twice", "1,pad,trig\n1,pad,param\n", 2,
   {{1, "pad", 0, 1}, {1, "pad", 1, 1}},
   "MIDI track #1 (\"pad\") maps to shader param 1, type: trig\n"
   "MIDI track #1 (\"pad\") maps to shader param 1, type: param\n"},
  {"text after a third comma is ignored", "0,kick,param,extra\n", 1, {{0, "kick", 1, 0}},
   "MIDI track #0 (\"kick\") maps to shader param 0, type: param\n"},
  {"runs of commas are one separator", "0,,kick,trig\n,,9,,,pad,,param,,\n", 2,
   {{0, "kick", 0, 0}, {9, "pad", 1, 1}},
   "MIDI track #0 (\"kick\") maps to shader param 0, type: trig\n"
   "MIDI track #1 (\"pad\") maps to shader param 9, type: param\n"},
  {"a shared name maps to the lower track", "6,kick,trig\n", 1, {{6, "kick", 0, 0}},
   "MIDI track #0 (\"kick\") maps to shader param 6, type: trig\n"},
  {"unknown names leave no entry and say nothing",
   "0,snare,trig\n1,Kick,trig\n2,Conductor,trig\n", 0, {}, ""},
  {"the stored eight characters match", "2,Conducto,trig\n", 1, {{2, "Conducto", 0, 2}},
   "MIDI track #2 (\"Conducto\") maps to shader param 2, type: trig\n"},
  {"a carriage return before the line feed is not part of the line",
   "0,kick,param\r\n1,pad,param\r\n", 2, {{0, "kick", 1, 0}, {1, "pad", 1, 1}},
   "MIDI track #0 (\"kick\") maps to shader param 0, type: param\n"
   "MIDI track #1 (\"pad\") maps to shader param 1, type: param\n"},
  {"the last line needs no line feed", "15,pad,param", 1, {{15, "pad", 1, 1}},
   "MIDI track #1 (\"pad\") maps to shader param 15, type: param\n"},
  {"lines of fewer than three fields are skipped with a word",
   "\n0,kick\n,,,\n0,kick,\n3,kick,trig\n", 1, {{3, "kick", 0, 0}},
   "\tParseMIDITimeline() - line 1 has fewer than three fields: skipped\n"
   "\tParseMIDITimeline() - line 2 has fewer than three fields: skipped\n"
   "\tParseMIDITimeline() - line 3 has fewer than three fields: skipped\n"
   "\tParseMIDITimeline() - line 4 has fewer than three fields: skipped\n"
   "MIDI track #0 (\"kick\") maps to shader param 3, type: trig\n"},
  {"slots outside 0 to 15 are refused",
   "16,kick,trig\n-1,kick,trig\n99999999999999999999,kick,trig\n15,kick,trig\n-0,kick,trig\n", 2,
   {{15, "kick", 0, 0}, {0, "kick", 0, 0}},
   "\tParseMIDITimeline() - line 1: shader param \"16\" is outside 0 to 15: line refused\n"
   "\tParseMIDITimeline() - line 2: shader param \"-1\" is outside 0 to 15: line refused\n"
   "\tParseMIDITimeline() - line 3: shader param \"99999999999999999999\" is outside 0 to 15: line refused\n"
   "MIDI track #0 (\"kick\") maps to shader param 15, type: trig\n"
   "MIDI track #0 (\"kick\") maps to shader param 0, type: trig\n"},
  {"a bad slot is refused even for an unknown name", "20,snare,trig\n", 0, {},
   "\tParseMIDITimeline() - line 1: shader param \"20\" is outside 0 to 15: line refused\n"},
  {"an empty file", "", 0, {}, ""},
};

void PrintTo(const MappingCase& c, std::ostream* os)
{
  *os << c.what;
}

class Mapping : public testing::TestWithParam<MappingCase> {};

// The whole log is compared, with the scratch path quoted in the opening line. The count is
// asserted so that the loop never reads expected rows the case does not define.
TEST_P(Mapping, MakesEntriesAndLog)
{
  const MappingCase& c = GetParam();
  LoadTrackNames();
  std::string path = WriteScratchFile(c.text);
  std::string log = CaptureOutput(ParseMIDITimeline, path.c_str());

  EXPECT_EQ(log, "--- NIMBORA ENGINE: ParseMIDITimeline(\"" + path + "\")\n" + c.log +
                 "--- NIMBORA ENGINE: ParseMIDITimeline() success\n");
  ASSERT_EQ(mapping_count, c.count);
  for (int i = 0; i < c.count; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(mapping_paramnum[i], c.entries[i].slot);
    EXPECT_STREQ(mapping_trackname[i], c.entries[i].name);
    EXPECT_EQ(mapping_type[i], c.entries[i].type);
    EXPECT_EQ(mapping_tracknum[i], c.entries[i].track);
  }
  // Lines that made no entry leave nothing behind the valid entries.
  EXPECT_EQ(mapping_trackname[c.count][0], '\0');
}

// Instantiates one test per kCases row; PrintTo names each by its description.
INSTANTIATE_TEST_SUITE_P(Lines, Mapping, testing::ValuesIn(kCases));

// After the reset the track count is 0, so "kick" matches nothing and is dropped silently.
// "1,,trig" collapses to two fields and is still logged, so the field count is checked without any
// timeline.
TEST(MappingFile, NoTimelineNoEntries)
{
  ResetSyncTables();
  std::string path = WriteScratchFile("0,kick,trig\n1,,trig\n");
  std::string log = CaptureOutput(ParseMIDITimeline, path.c_str());
  EXPECT_EQ(mapping_count, 0);
  EXPECT_EQ(log, "--- NIMBORA ENGINE: ParseMIDITimeline(\"" + path + "\")\n"
                 "\tParseMIDITimeline() - line 2 has fewer than three fields: skipped\n"
                 "--- NIMBORA ENGINE: ParseMIDITimeline() success\n");
}

TEST(MappingFile, MissingFileEndsTheProcess)
{
  // EXPECT_EXIT runs the block in a child process. An unopenable path makes ParseMIDITimeline
  // print the opening and error lines and exit with code 1.
  EXPECT_EXIT(
      {
        dup2(2, 1);   // the message goes to stdout; the death test reads stderr
        ParseMIDITimeline("/nonexistent/mapping.txt");
      },
      testing::ExitedWithCode(1),
      "--- NIMBORA ENGINE: ParseMIDITimeline\\(\"/nonexistent/mapping.txt\"\\)\n"
      "ParseMIDITimeline error: MIDI mapping file \"/nonexistent/mapping.txt\" cannot be opened\n");
}

// ReadMapping has the one-path signature CaptureOutput calls, so the result of ReadMappingFile
// travels out through this global.
static int mapping_result = -1;
static void ReadMapping(const char* path)
{
  mapping_result = ReadMappingFile(path);
}

// A file that is not there, a directory or a FIFO is refused at once (a FIFO would
// wait for a writer) and the table keeps what it had.
TEST(MappingFile, UnreadableFileIsRefusedAndTheTableKept)
{
  // A fresh scratch path plus ".d" gives a directory name no other test uses; the FIFO is made
  // inside it.
  std::string dir = WriteScratchFile("") + ".d";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  std::string fifo = dir + "/mapping.txt";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string kPaths[] = {"/nonexistent/mapping.txt", dir, fifo};
  for (const std::string& path : kPaths) {
    SCOPED_TRACE(path);
    // Each round first loads a good file: one entry, "pad" on track 1, with result 1. That entry
    // must survive the refusal that follows.
    LoadTrackNames();
    std::string good = WriteScratchFile("0,pad,param\n");
    CaptureOutput(ReadMapping, good.c_str());
    ASSERT_EQ(mapping_result, 1);
    ASSERT_EQ(mapping_count, 1);

    // Unlike ParseMIDITimeline, ReadMappingFile returns 0 after the same two lines instead of
    // ending the process, and the earlier entry stays.
    std::string log = CaptureOutput(ReadMapping, path.c_str());
    EXPECT_EQ(mapping_result, 0);
    EXPECT_EQ(log, "--- NIMBORA ENGINE: ParseMIDITimeline(\"" + path + "\")\n"
                   "ParseMIDITimeline error: MIDI mapping file \"" + path + "\" cannot be opened\n");
    EXPECT_EQ(mapping_count, 1);
    EXPECT_EQ(mapping_tracknum[0], 1);
  }
  // The FIFO is unlinked first, since rmdir only removes an empty directory.
  unlink(fifo.c_str());
  rmdir(dir.c_str());
}

// ---------------------------------------------------------------- fggets

struct LinesCase {
  const char* what;
  std::string input;
  // The lines fggets returns, in order, each compared byte for byte; after the last one it returns
  // EOF.
  std::vector<std::string> lines;   // every line fggets hands over, then it says EOF
};

// 111 characters plus the terminator fill the first 112-byte buffer, and the 112th forces growth.
// With 128-byte growth, 239 characters fill 240 bytes exactly, 240 need the next step and 241 end
// without a line feed. A "\r" stays in the line, and only "\n" is stripped.
static std::vector<LinesCase> LinesCases()
{
  return {
    {"an empty stream", "", {}},
    {"one empty line", "\n", {""}},
    {"two empty lines", "\n\n", {"", ""}},
    {"a last line without a line feed", "abc\ndef", {"abc", "def"}},
    {"the line feed is not stored, a carriage return is", "a\r\nb\n", {"a\r", "b"}},
    {"a zero byte is kept inside the line", std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
    {"111 characters fit the first buffer", std::string(111, 'x') + "\n", {std::string(111, 'x')}},
    {"the 112th character grows it", std::string(112, 'y') + "\n", {std::string(112, 'y')}},
    {"239, 240 and 241 characters",
     std::string(239, 'a') + "\n" + std::string(240, 'b') + "\n" + std::string(241, 'c'),
     {std::string(239, 'a'), std::string(240, 'b'), std::string(241, 'c')}},
    {"a long line", std::string(100000, 'z') + "\nend\n", {std::string(100000, 'z'), "end"}},
  };
}

TEST(Fggets, ReadsLinesThenEof)
{
  for (const LinesCase& c : LinesCases()) {
    SCOPED_TRACE(c.what);
    std::string path = WriteScratchFile(c.input);
    FILE* f = fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    for (const std::string& expected : c.lines) {
      // Preset to a non-null value so that each call must overwrite it; on EOF it must become
      // null.
      char* line = (char*)"not set";
      ASSERT_EQ(fggets(&line, f), 0);
      ASSERT_NE(line, nullptr);
      // Compared by the expected length because a line may hold a zero byte; the terminator is
      // then checked separately.
      EXPECT_EQ(std::string(line, expected.size()), expected);
      EXPECT_EQ(line[expected.size()], '\0');
      // The buffer must be a heap block large enough for the line and its terminator, which is
      // also what makes the free below valid.
      EXPECT_GE(malloc_usable_size(line), expected.size() + 1);
      free(line);
    }
    char* line = (char*)"not set";
    EXPECT_EQ(fggets(&line, f), EOF);
    EXPECT_EQ(line, nullptr);
    // A second call after EOF must again return EOF and set the line to null.
    EXPECT_EQ(fggets(&line, f), EOF);   // and stays there
    fclose(f);
  }
}

// ---------------------------------------------------------------- out of memory
// The address space of a child process is capped just above what it uses, and a line
// far longer than that is read. Allocators under a sanitizer reserve huge shadow
// regions and cannot run under such a cap, so these run in plain builds only.
#if defined(__SANITIZE_ADDRESS__)
#define NIMBORA_NO_AS_LIMIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NIMBORA_NO_AS_LIMIT 1
#endif
#endif

#ifndef NIMBORA_NO_AS_LIMIT
// 8 MiB of address space above the current size; the 4 × kHeadroom (32 MiB) lines below cannot fit
// in it.
static const size_t kHeadroom = 8u << 20;   // bytes the child may still map


// The first field of /proc/self/statm is the total program size in pages; times the page size plus
// kHeadroom gives both the soft and hard RLIMIT_AS. Either failure exits with code 3, distinct
// from 0 and 2.
static void CapAddressSpace(void)
{
  long pages = 0;
  FILE* f = fopen("/proc/self/statm", "r");
  if (f == NULL || fscanf(f, "%ld", &pages) != 1)
    _exit(3);
  fclose(f);
  struct rlimit limit;
  limit.rlim_cur = limit.rlim_max = (rlim_t)pages * (rlim_t)sysconf(_SC_PAGESIZE) + kHeadroom;
  if (setrlimit(RLIMIT_AS, &limit) != 0)
    _exit(3);
}

// glibc's mallinfo2: bytes in use in the arena (uordblks) plus bytes in mmapped blocks (hblkhd),
// so a large line buffer is counted whichever way it was allocated.
static size_t HeapInUse(void)
{
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

#endif

// Inside a death-test child an EXPECT cannot reach the parent, so a failed check prints its
// condition to stderr and exits with 2, which fails the ExitedWithCode(0) match.
#define CHILD_CHECK(cond) \
  do { if (!(cond)) { fprintf(stderr, "failed: %s\n", #cond); _exit(2); } } while (0)

TEST(FggetsOutOfMemory, HandsOverThePartialLine)
{
#ifdef NIMBORA_NO_AS_LIMIT
  GTEST_SKIP() << "no address-space cap under a sanitizer";
#else
  // A 32 MiB line exceeds the headroom, so fggets runs out of memory partway and must return 1
  // with what it stored so far.
  std::string path = WriteScratchFile(std::string(4 * kHeadroom, 'a') + "\nnext\n");
  EXPECT_EXIT(
      {
        FILE* f = fopen(path.c_str(), "r");
        CHILD_CHECK(f != NULL);
        CapAddressSpace();
        char* line = NULL;
        int result = fggets(&line, f);
        CHILD_CHECK(result == 1);
        CHILD_CHECK(line != NULL);
        size_t stored = strlen(line);
        // What was stored fills a buffer of 112 + k * 128 bytes, terminator included.
        CHILD_CHECK(stored > 0 && (stored + 1 - 112) % 128 == 0);
        CHILD_CHECK(strspn(line, "a") == stored);
        fprintf(stderr, "ok\n");
        _exit(0);
      },
      testing::ExitedWithCode(0), "ok");
#endif
}

TEST(FggetsOutOfMemory, ParserFreesThePartialLineAndKeepsEarlierEntries)
{
#ifdef NIMBORA_NO_AS_LIMIT
  GTEST_SKIP() << "no address-space cap under a sanitizer";
#else
  std::string mapping = WriteScratchFile("0,kick,trig\n" + std::string(4 * kHeadroom, 'a') +
                                         "\n1,pad,param\n");
  // The child's stdout is redirected to this file because the death test matches only stderr; the
  // parent reads the file after the child exits.
  char log_path[] = "/tmp/nimbora_sync_log_XXXXXX";
  int log_fd = mkstemp(log_path);
  ASSERT_GE(log_fd, 0);
  close(log_fd);
  EXPECT_EXIT(
      {
        LoadTrackNames();
        CHILD_CHECK(freopen(log_path, "w", stdout) != NULL);
        printf("start\n");           // the stream's buffer exists before the cap
        fflush(stdout);
        size_t before = HeapInUse();
        CapAddressSpace();
        ParseMIDITimeline(mapping.c_str());
        fflush(stdout);
        CHILD_CHECK(mapping_count == 1);
        CHILD_CHECK(mapping_tracknum[0] == 0);
        // The partial line of several megabytes is gone again.
        CHILD_CHECK(HeapInUse() < before + (1u << 20));
        fprintf(stderr, "ok\n");
        _exit(0);
      },
      testing::ExitedWithCode(0), "ok");
  std::string log = ReadWholeFile(log_path);
  unlink(log_path);
  // "start" comes from the child before the cap. No entry for "1,pad,param" appears, and the run
  // still ends with the success line.
  EXPECT_EQ(log, "start\n--- NIMBORA ENGINE: ParseMIDITimeline(\"" + mapping + "\")\n"
                 "MIDI track #0 (\"kick\") maps to shader param 0, type: trig\n"
                 "\tParseMIDITimeline() - out of memory reading line 2: the rest of the file is not read\n"
                 "--- NIMBORA ENGINE: ParseMIDITimeline() success\n");
#endif
}

}  // namespace
