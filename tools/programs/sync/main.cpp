// nimbora-sync: shows an author what the show's MIDI sync will do, computed by the
// engine's own code: the MIDI reader and timeline loader, the event dump, the mapping
// parser (one line at a time through ParseMappingLine), the parameter driver and the
// scene playlist.
//   dump   the event dump, exactly as the engine prints it at start-up
//   check  the tracks with the names the timeline keeps, and the fate of every line
//          of a mapping file; exit status 1 when a line makes no entry or a track is
//          cut short
//   plot   a PNG of the 16 slots over music time, as the driver moves them when the
//          music clock is stepped at a fixed rate, with the playlist's scenes, and a
//          lane for each sync track the shaders name
//   tracks the sync tracks the shaders name (sync_ uniforms) and their keys
#include "engine/engine.h"
#include "sync/sync.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <png.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <dirent.h>
#include <math.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

// ---------------------------------------------------------------- exit status
static const int kExitDone     = 0;   // done; for check: every line makes an entry
static const int kExitUnmapped = 1;   // check: some line makes no entry
static const int kExitFailed   = 2;   // bad usage, or a file that cannot be read or written

static const char kUsage[] =
  "usage: nimbora-sync dump FILE.mid\n"
  "       nimbora-sync check FILE.mid MAPPING.txt\n"
  "       nimbora-sync plot FILE.mid MAPPING.txt OUT.png [--step MS]\n"
  "       nimbora-sync tracks [FILE.mid]\n"
  "       nimbora-sync --help\n";

static const char kHelp[] =
  "\n"
  "Shows what the show's MIDI sync does, computed by the engine's own code.\n"
  "\n"
  "  dump   prints the event dump of FILE.mid exactly as the engine prints it at\n"
  "         start-up.\n"
  "  check  lists the tracks of FILE.mid with their names as the engine keeps them\n"
  "         (at most 8 characters), then each line of MAPPING.txt with its fate: the\n"
  "         track and slot it drives and as what kind, or why it makes no entry.\n"
  "         Warnings mark lines that map, but likely not as meant (\"Param\", a\n"
  "         trailing blank, a kind the track has no events for, ...); a track the\n"
  "         file cuts short is a warning too.\n"
  "  plot   draws the 16 slots over music time into OUT.png, as the engine's\n"
  "         parameter driver moves them when the logic step runs every MS ms of music\n"
  "         time (default 10): triggers as ticks, parameters as steps, one lane per\n"
  "         slot, the playlist's scene boundaries and a time axis; below them a lane\n"
  "         for each sync track (see tracks), its value over the same time.\n"
  "  tracks lists the tracks that the shaders in data/shaders/ drive (each\n"
  "         `uniform float sync_<name>;` is driven by the track <name>), with the keys\n"
  "         of data/sync/sync_<name>.track; rows at the tempo of FILE.mid (120 BPM\n"
  "         without one), 8 rows per beat. Exit status 1 when a track file is refused.\n"
  "\n"
  "Exit status: 0 done (check: every line makes an entry); 1 check: some line makes\n"
  "no entry, or FILE.mid is cut short; 2 bad usage, or a file that cannot be read or\n"
  "written.\n";

static int Usage(void)
{
  fputs(kUsage, stderr);
  fputs("Try 'nimbora-sync --help'.\n", stderr);
  return kExitFailed;
}

// ---------------------------------------------------------------- files and output

// 1 when path is a regular file this process can read; else says why and gives 0.
static int CanRead(const char* path, const char* what)
{
  int fd = open(path, O_RDONLY);
  if (fd < 0) {
    fprintf(stderr, "nimbora-sync: cannot read %s \"%s\": %s\n", what, path, strerror(errno));
    return 0;
  }
  struct stat st;
  int regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  close(fd);
  if (!regular) {
    fprintf(stderr, "nimbora-sync: cannot read %s \"%s\": not a regular file\n", what, path);
    return 0;
  }
  return 1;
}

// 1 when the MIDI reader accepts the file; else says so and gives 0. *tracks: the
// file's track chunks.
static int CanReadMidi(const char* path, int* tracks)
{
  if (!CanRead(path, "MIDI file"))
    return 0;
  MIDI_FILE* file = midiFileOpen(path);
  if (file == NULL) {
    fprintf(stderr, "nimbora-sync: \"%s\" is not a Standard MIDI File the reader accepts\n", path);
    return 0;
  }
  *tracks = midiReadGetNumTracks(file);
  midiFileClose(file);
  return 1;
}

// The engine logs to standard output; while its functions run for check and plot,
// that goes to /dev/null. Returns the saved descriptor for QuietEnd.
static int QuietBegin(void)
{
  fflush(stdout);
  int saved = dup(1);
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) {
    dup2(null, 1);
    close(null);
  }
  return saved;
}

static void QuietEnd(int saved)
{
  fflush(stdout);
  if (saved >= 0) {
    dup2(saved, 1);
    close(saved);
  }
}

static void LoadTimelineQuietly(const char* midiPath)
{
  int saved = QuietBegin();
  ReadMIDIEventList(midiPath, 0);
  QuietEnd(saved);
}

static const size_t kShownChars = 40;   // longer texts are cut when shown

// text in double quotes, control bytes, quotes and backslashes escaped; a text longer
// than kShownChars is cut and its length told.
static std::string Quote(const char* text)
{
  std::string out = "\"";
  size_t length = strlen(text);
  for (size_t i = 0; i < length && i < kShownChars; i++) {
    unsigned char c = (unsigned char)text[i];
    char hex[8];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += (char)c;
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      snprintf(hex, sizeof(hex), "\\x%02x", c);
      out += hex;
    } else {
      out += (char)c;
    }
  }
  if (length > kShownChars)
    out += "...\" (" + std::to_string(length) + " characters)";
  else
    out += "\"";
  return out;
}

// "1 note-on", "2 note-ons".
static std::string Count(int n, const char* what)
{
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// ---------------------------------------------------------------- dump

static int Dump(const char* midiPath)
{
  int tracks;
  if (!CanReadMidi(midiPath, &tracks))
    return kExitFailed;
  LoadMIDIEventList(midiPath);
  fflush(stdout);
  return kExitDone;
}

// ---------------------------------------------------------------- check

// Events of one timeline row by the kind each mapping kind follows.
static void CountKinds(int track, int* noteOns, int* controls)
{
  *noteOns = *controls = 0;
  for (int i = 0; i < timeline_tracklength[track]; i++) {
    int kind = MIDIEventKind(&timeline[track][i]);
    if (kind == msgNoteOn)
      (*noteOns)++;
    else if (kind == msgControlChange)
      (*controls)++;
  }
}

// Lists the tracks; returns the number of warnings printed (tracks cut short).
static int ListTracks(const char* midiPath, int fileTracks)
{
  int warned = 0;
  printf("tracks of %s (names as the timeline keeps them, at most %d characters):\n",
         Quote(midiPath).c_str(), TRACKNAME_CHARS);
  for (int t = 0; t < timeline_trackcount; t++) {
    int noteOns, controls;
    CountKinds(t, &noteOns, &controls);
    printf("  #%-2d %-10s %s: %s, %s%s\n", t, Quote(timeline_trackname[t]).c_str(),
           Count(timeline_tracklength[t], "event").c_str(), Count(noteOns, "note-on").c_str(),
           Count(controls, "controller change").c_str(),
           timeline_trackname[t][0] == '\0' ? "; no name: no line can map it" : "");
    if (timeline_trackcut[t] >= 0) {
      printf("    warning: the track is cut short at byte %ld: %s kept\n", timeline_trackcut[t],
             Count(timeline_tracklength[t], "event").c_str());
      warned++;
    }
  }
  if (timeline_missingtracks > 0) {
    printf("    warning: the file ends before its last %s\n",
           Count(timeline_missingtracks, "track").c_str());
    warned++;
  }
  if (timeline_trackcount == 0)
    printf("  none\n");
  if (fileTracks > timeline_trackcount)
    printf("  the file has %d track chunks; the timeline holds the first %d\n",
           fileTracks, timeline_trackcount);
  return warned;
}

// A loaded track whose name equals name but for case, or -1.
static int FindTrackIgnoringCase(const char* name)
{
  for (int t = 0; t < timeline_trackcount; t++)
    if (timeline_trackname[t][0] != '\0' && strcasecmp(name, timeline_trackname[t]) == 0)
      return t;
  return -1;
}

// name without its leading and trailing blanks (spaces and tabs).
static std::string Trimmed(const char* name)
{
  std::string text = name;
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos)
    return "";
  size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

static std::string TrackLabel(int track)
{
  return "track #" + std::to_string(track) + " " + Quote(timeline_trackname[track]);
}

// Why a well-formed line names no loaded track.
static std::string NoTrackReason(const char* name)
{
  if (timeline_trackcount == 0)
    return "the MIDI file has no tracks";
  std::string reason = "no track is named " + Quote(name);
  std::string trimmed = Trimmed(name);
  int track;
  if (trimmed != name && !trimmed.empty() && (track = FindTimelineTrack(trimmed.c_str())) >= 0)
    return reason + "; without its blanks the name is " + TrackLabel(track) +
           " (blanks are part of the name)";
  if (strlen(name) > TRACKNAME_CHARS) {
    std::string first(name, TRACKNAME_CHARS);
    if ((track = FindTimelineTrack(first.c_str())) >= 0)
      return Quote(name) + " is longer than the " + std::to_string(TRACKNAME_CHARS) +
             " characters a track name keeps; its first " + std::to_string(TRACKNAME_CHARS) +
             " are " + TrackLabel(track) + ": write those";
  }
  if ((track = FindTrackIgnoringCase(name)) >= 0)
    return reason + "; " + TrackLabel(track) + " differs only in case (case counts)";
  return reason;
}

// The fate of a line that makes no entry.
static std::string NoEntryReason(int fate, const char* line, const MappingLine* m)
{
  switch (fate) {
  case MAPPING_FEW_FIELDS:
    return line[0] == '\0' ? "the line is empty; three fields are expected: slot,track name,kind"
                           : "fewer than three fields; expected: slot,track name,kind";
  case MAPPING_LONG_NAME:
    return "the track name has " + std::to_string(strlen(m->name)) +
           " characters, more than the " + std::to_string(MAX_NAME - 1) + " a line may hold";
  case MAPPING_BAD_SLOT:
    return "slot " + Quote(m->slot_field) + " is outside 0 to " + std::to_string(NUM_SLOTS - 1);
  case MAPPING_NO_TRACK:
    return NoTrackReason(m->name);
  case MAPPING_TABLE_FULL:
    return "the mapping table is full (" + std::to_string(MAX_MAPPINGS) + " entries)";
  default:
    return "unknown fate " + std::to_string(fate);
  }
}

// Warnings on the fields of a line that has all three: things the parser accepts that
// an author likely did not mean.
static void FieldWarnings(const MappingLine* m, std::vector<std::string>* warnings)
{
  char* end;
  strtol(m->slot_field, &end, 10);
  if (end == m->slot_field)
    warnings->push_back("slot " + Quote(m->slot_field) + " has no digits: it reads as 0");
  else if (*end != '\0')
    warnings->push_back("slot " + Quote(m->slot_field) + " reads as " +
                        std::to_string(atoi(m->slot_field)) + "; the rest is ignored");

  if (m->type == 0 && strcmp(m->kind, "trig") != 0) {
    std::string kind = Trimmed(m->kind);
    if (strcasecmp(kind.c_str(), "param") == 0)
      warnings->push_back("kind " + Quote(m->kind) +
                          " is not exactly \"param\": the line makes a trigger");
    else
      warnings->push_back("kind " + Quote(m->kind) +
                          " is neither \"trig\" nor \"param\": the line makes a trigger");
  }

  if (strspn(m->rest, ",") != strlen(m->rest))
    warnings->push_back("text after the third field is ignored: " + Quote(m->rest));
}

// Warnings on what an entry will drive.
static void EntryWarnings(const MappingLine* m, std::vector<std::string>* warnings)
{
  int noteOns, controls;
  CountKinds(m->track, &noteOns, &controls);
  if (m->type == 0 && noteOns == 0)
    warnings->push_back(TrackLabel(m->track) + " has no note-ons: the slot never gets a note");
  if (m->type == 1 && controls == 0)
    warnings->push_back(TrackLabel(m->track) +
                        " has no controller changes: the slot never gets a value");
}

static int Check(const char* midiPath, const char* mappingPath)
{
  int fileTracks;
  if (!CanReadMidi(midiPath, &fileTracks) || !CanRead(mappingPath, "mapping file"))
    return kExitFailed;
  FILE* f = fopen(mappingPath, "r");
  if (f == NULL) {
    fprintf(stderr, "nimbora-sync: cannot read mapping file \"%s\": %s\n", mappingPath,
            strerror(errno));
    return kExitFailed;
  }
  LoadTimelineQuietly(midiPath);
  int cutWarnings = ListTracks(midiPath, fileTracks);
  printf("lines of %s:\n", Quote(mappingPath).c_str());

  int lines = 0, entries = 0, warned = cutWarnings;
  int slot_line[NUM_SLOTS] = {0};    // first line that drives each slot, 0 none
  int track_line[MAX_TRACKS] = {0};  // first line that maps each track, 0 none
  char* line;
  int result;
  while ((result = fggets(&line, f)) == 0) {
    lines++;
    std::string shown = Quote(line);
    std::string original = line;
    MappingLine m;
    int fate = ParseMappingLine(line, entries, &m);

    std::vector<std::string> warnings;
    std::string note;
    if (m.kind != NULL && fate != MAPPING_LONG_NAME)
      FieldWarnings(&m, &warnings);
    if (fate == MAPPING_ENTRY) {
      printf("  line %d %s: %s drives slot %d as a %s\n", lines, shown.c_str(),
             TrackLabel(m.track).c_str(), m.slot, m.type ? "parameter" : "trigger");
      EntryWarnings(&m, &warnings);
      // The driver keeps one cursor per track: each event goes to one entry only.
      if (track_line[m.track] != 0)
        warnings.push_back(TrackLabel(m.track) + " is also mapped by line " +
                           std::to_string(track_line[m.track]) +
                           ": the entries share its events, each event reaches only one of them");
      else
        track_line[m.track] = lines;
      if (slot_line[m.slot] != 0)
        note = "slot " + std::to_string(m.slot) + " is also driven by line " +
               std::to_string(slot_line[m.slot]);
      else
        slot_line[m.slot] = lines;
      entries++;
    } else {
      printf("  line %d %s: no entry: %s\n", lines, shown.c_str(),
             NoEntryReason(fate, original.c_str(), &m).c_str());
    }
    for (const std::string& w : warnings)
      printf("    warning: %s\n", w.c_str());
    if (!note.empty())
      printf("    note: %s\n", note.c_str());
    warned += (int)warnings.size();
    free(line);
  }
  fclose(f);
  if (result == 1) {
    free(line);
    fprintf(stderr, "nimbora-sync: out of memory reading line %d of \"%s\"\n", lines + 1,
            mappingPath);
    return kExitFailed;
  }

  int unmapped = lines - entries;
  printf("%s: %d make an entry, %d make none; %s\n", Count(lines, "line").c_str(), entries,
         unmapped, Count(warned, "warning").c_str());
  return unmapped > 0 || cutWarnings > 0 ? kExitUnmapped : kExitDone;
}

// ---------------------------------------------------------------- plot: picture and font

static const int kWidth       = 1600;
static const int kLeft        = 144;   // lane labels
static const int kPlotWidth   = 1440;  // music time from x = kLeft on
static const int kLanesTop    = 50;    // title and scene names above
static const int kLaneHeight  = 34;
static const int kLanePad     = 4;     // between a lane's edge and its marks
static const int kAxisHeight  = 34;
static int plot_lanes = NUM_SLOTS;   // slot lanes, then one per sync track
static int plot_height = kLanesTop + NUM_SLOTS * kLaneHeight + kAxisHeight;
static const int kStepMs      = 10;         // default logic-step interval, ms of music
static const int kTimeRoundMs = 10000;      // the time axis ends on a multiple of this
static const int kLongestMs   = 3600000;    // music time driven at most: an hour

typedef struct {
  unsigned char r, g, b;
} Color;

static const Color kPaper    = {255, 255, 255};
static const Color kLaneTint = {242, 243, 247};
static const Color kGrid     = {218, 218, 222};
static const Color kInk      = {25, 25, 30};
static const Color kDimInk   = {150, 150, 158};
static const Color kScene    = {0, 140, 70};
static const Color kTrigger  = {210, 40, 30};
static const Color kParam    = {30, 80, 200};
static const Color kTrack    = {220, 120, 0};

typedef struct {
  std::vector<unsigned char> rgb;   // kWidth * plot_height pixels, rows top down
} Picture;

static void Put(Picture* pic, int x, int y, Color c)
{
  if (x < 0 || x >= kWidth || y < 0 || y >= plot_height)
    return;
  unsigned char* p = &pic->rgb[((size_t)y * kWidth + x) * 3];
  p[0] = c.r;
  p[1] = c.g;
  p[2] = c.b;
}

static void FillRect(Picture* pic, int x0, int y0, int x1, int y1, Color c)
{
  for (int y = y0; y <= y1; y++)
    for (int x = x0; x <= x1; x++)
      Put(pic, x, y, c);
}

// A 5x7 font, one string per row, '#' for ink. Characters it lacks draw as a box.
// Letters with a descender are drawn two rows lower.
typedef struct {
  char c;
  const char* rows[7];
} Glyph;

static const Glyph kFont[] = {
  {' ', {".....", ".....", ".....", ".....", ".....", ".....", "....."}},
  {'!', {"..#..", "..#..", "..#..", "..#..", "..#..", ".....", "..#.."}},
  {'"', {".#.#.", ".#.#.", ".....", ".....", ".....", ".....", "....."}},
  {'#', {".#.#.", ".#.#.", "#####", ".#.#.", "#####", ".#.#.", ".#.#."}},
  {'%', {"##...", "##..#", "...#.", "..#..", ".#...", "#..##", "...##"}},
  {'\'', {"..#..", "..#..", ".....", ".....", ".....", ".....", "....."}},
  {'(', {"...#.", "..#..", ".#...", ".#...", ".#...", "..#..", "...#."}},
  {')', {".#...", "..#..", "...#.", "...#.", "...#.", "..#..", ".#..."}},
  {'*', {".....", "..#..", "#.#.#", ".###.", "#.#.#", "..#..", "....."}},
  {'+', {".....", "..#..", "..#..", "#####", "..#..", "..#..", "....."}},
  {',', {".....", ".....", ".....", ".....", ".##..", "..#..", ".#..."}},
  {'-', {".....", ".....", ".....", "#####", ".....", ".....", "....."}},
  {'.', {".....", ".....", ".....", ".....", ".....", ".##..", ".##.."}},
  {'/', {".....", "....#", "...#.", "..#..", ".#...", "#....", "....."}},
  {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
  {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
  {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
  {'3', {"#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."}},
  {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
  {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
  {'6', {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."}},
  {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
  {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
  {'9', {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."}},
  {':', {".....", ".##..", ".##..", ".....", ".##..", ".##..", "....."}},
  {'<', {"...#.", "..#..", ".#...", "#....", ".#...", "..#..", "...#."}},
  {'=', {".....", ".....", "#####", ".....", "#####", ".....", "....."}},
  {'>', {".#...", "..#..", "...#.", "....#", "...#.", "..#..", ".#..."}},
  {'?', {".###.", "#...#", "....#", "...#.", "..#..", ".....", "..#.."}},
  {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
  {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
  {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
  {'D', {"###..", "#..#.", "#...#", "#...#", "#...#", "#..#.", "###.."}},
  {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
  {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
  {'G', {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"}},
  {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
  {'I', {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
  {'J', {"..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."}},
  {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
  {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
  {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
  {'N', {"#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#"}},
  {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
  {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
  {'Q', {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}},
  {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
  {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
  {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
  {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
  {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
  {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."}},
  {'X', {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}},
  {'Y', {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."}},
  {'Z', {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"}},
  {'[', {".###.", ".#...", ".#...", ".#...", ".#...", ".#...", ".###."}},
  {']', {".###.", "...#.", "...#.", "...#.", "...#.", "...#.", ".###."}},
  {'_', {".....", ".....", ".....", ".....", ".....", ".....", "#####"}},
  {'|', {"..#..", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
  {'a', {".....", ".....", ".###.", "....#", ".####", "#...#", ".####"}},
  {'b', {"#....", "#....", "#.##.", "##..#", "#...#", "#...#", "####."}},
  {'c', {".....", ".....", ".###.", "#....", "#....", "#...#", ".###."}},
  {'d', {"....#", "....#", ".##.#", "#..##", "#...#", "#...#", ".####"}},
  {'e', {".....", ".....", ".###.", "#...#", "#####", "#....", ".###."}},
  {'f', {"..##.", ".#..#", ".#...", "###..", ".#...", ".#...", ".#..."}},
  {'g', {".####", "#...#", "#...#", "#...#", ".####", "....#", ".###."}},
  {'h', {"#....", "#....", "#.##.", "##..#", "#...#", "#...#", "#...#"}},
  {'i', {"..#..", ".....", ".##..", "..#..", "..#..", "..#..", ".###."}},
  {'j', {"...#.", ".....", "..##.", "...#.", "...#.", "#..#.", ".##.."}},
  {'k', {"#....", "#....", "#..#.", "#.#..", "##...", "#.#..", "#..#."}},
  {'l', {".##..", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
  {'m', {".....", ".....", "##.#.", "#.#.#", "#.#.#", "#...#", "#...#"}},
  {'n', {".....", ".....", "#.##.", "##..#", "#...#", "#...#", "#...#"}},
  {'o', {".....", ".....", ".###.", "#...#", "#...#", "#...#", ".###."}},
  {'p', {"####.", "#...#", "#...#", "#...#", "####.", "#....", "#...."}},
  {'q', {".####", "#...#", "#...#", "#...#", ".####", "....#", "....#"}},
  {'r', {".....", ".....", "#.##.", "##..#", "#....", "#....", "#...."}},
  {'s', {".....", ".....", ".####", "#....", ".###.", "....#", "####."}},
  {'t', {".#...", ".#...", "###..", ".#...", ".#...", ".#..#", "..##."}},
  {'u', {".....", ".....", "#...#", "#...#", "#...#", "#..##", ".##.#"}},
  {'v', {".....", ".....", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
  {'w', {".....", ".....", "#...#", "#...#", "#.#.#", "#.#.#", ".#.#."}},
  {'x', {".....", ".....", "#...#", ".#.#.", "..#..", ".#.#.", "#...#"}},
  {'y', {"#...#", "#...#", "#...#", "#...#", ".####", "....#", ".###."}},
  {'z', {".....", ".....", "#####", "...#.", "..#..", ".#...", "#####"}},
};

static const int  kGlyphAdvance = 6;   // 5 columns and a blank one, times the scale
static const char kDescenders[] = "gpqy";

static const Glyph* FindGlyph(char c)
{
  for (const Glyph& g : kFont)
    if (g.c == c)
      return &g;
  return NULL;
}

static int TextWidth(const std::string& text, int scale)
{
  return (int)text.size() * kGlyphAdvance * scale;
}

// Draws text with its top left corner at (x, y).
static void DrawText(Picture* pic, int x, int y, const std::string& text, int scale, Color c)
{
  for (char ch : text) {
    const Glyph* g = FindGlyph(ch);
    int top = y + (ch != '\0' && strchr(kDescenders, ch) != NULL ? 2 * scale : 0);
    for (int row = 0; row < 7; row++)
      for (int col = 0; col < 5; col++) {
        bool ink = g != NULL ? g->rows[row][col] == '#'
                             : (row == 0 || row == 6 || col == 0 || col == 4);
        if (ink)
          FillRect(pic, x + col * scale, top + row * scale, x + col * scale + scale - 1,
                   top + row * scale + scale - 1, c);
      }
    x += kGlyphAdvance * scale;
  }
}

// ---------------------------------------------------------------- plot: music

// What the driver left in the slots after one logic step.
typedef struct {
  signed char value[NUM_SLOTS];   // -1, a note number or a controller value
  signed char type[NUM_SLOTS];    // -1, 0 trigger, 1 parameter
} SlotState;

typedef struct {
  int at_ms;    // first whole ms of the range
  int scene;    // scene index, -1: the playlist picks none from here on
} SceneStart;

// The scene the playlist picks at t ms, or -1 when t lies in none of its ranges. The
// frame-loop state it touches is put back.
static int PlaylistSceneAt(int t)
{
  int   scene = current_scene;
  float start = scene_start_millis;
  float clock = millis;
  current_scene = -1;
  millis = (float)t;
  demo_playlist();
  int picked = current_scene;
  current_scene = scene;
  scene_start_millis = start;
  millis = clock;
  return picked;
}

// The playlist's ranges from 0 on, to the whole ms, up to limit ms.
static std::vector<SceneStart> ScanPlaylist(int limit)
{
  std::vector<SceneStart> starts;
  int previous = PlaylistSceneAt(0);
  starts.push_back({0, previous});
  for (int t = kStepMs; t <= limit; t += kStepMs) {
    int scene = PlaylistSceneAt(t);
    if (scene == previous)
      continue;
    // The change lies in (t - step, t]: find its first whole ms.
    int lo = t - kStepMs, hi = t;
    while (hi - lo > 1) {
      int mid = lo + (hi - lo) / 2;
      if (PlaylistSceneAt(mid) == previous)
        lo = mid;
      else
        hi = mid;
    }
    starts.push_back({hi, scene});
    previous = scene;
  }
  return starts;
}

static const char* SceneName(int scene)
{
  static const char* const names[NUM_SCENES] = {"lead mask", "cop", "eye", "3D model",
                                                "red circle"};
  return scene >= 0 && scene < NUM_SCENES ? names[scene] : "end";
}

static bool AllMappedTracksFinished(void)
{
  for (int i = 0; i < mapping_count; i++) {
    int track = mapping_tracknum[i];
    if (timeline_trackindex[track] < timeline_tracklength[track])
      return false;
  }
  return true;
}

static void Record(std::vector<SlotState>* steps)
{
  SlotState s;
  for (int i = 0; i < NUM_SLOTS; i++) {
    s.value[i] = (signed char)scene_shader_params[i];
    s.type[i] = (signed char)scene_shader_param_type[i];
  }
  steps->push_back(s);
}

// Runs the driver with the music clock at 0, step, 2 step, ... until every mapped track
// is finished and the playlist has ended, then on to a round end; no further than
// kLongestMs. Step k is at k * step ms. Returns the end of the time axis.
static int Drive(int step, int playlistEnd, std::vector<SlotState>* steps)
{
  int saved = QuietBegin();
  int t = 0;
  for (;;) {
    millis = (float)t;
    UpdateShaderParams();
    Record(steps);
    if ((AllMappedTracksFinished() && t >= playlistEnd) || t + step > kLongestMs)
      break;
    t += step;
  }
  int end = (t + kTimeRoundMs - 1) / kTimeRoundMs * kTimeRoundMs;
  if (end == 0)
    end = kTimeRoundMs;
  while (t + step <= end) {
    t += step;
    millis = (float)t;
    UpdateShaderParams();
    Record(steps);
  }
  QuietEnd(saved);
  return end;
}

// ---------------------------------------------------------------- plot: drawing

static int TimeX(long long t, int end)
{
  return kLeft + (int)(t * kPlotWidth / end);
}

static int LaneTop(int slot)
{
  return kLanesTop + slot * kLaneHeight;
}

// y of a controller value 0..127 in its lane.
static int ValueY(int slot, int value)
{
  int bottom = LaneTop(slot) + kLaneHeight - 1 - kLanePad;
  return bottom - value * (kLaneHeight - 1 - 2 * kLanePad) / 127;
}

static std::string MinSec(int ms)
{
  char text[32];
  snprintf(text, sizeof(text), "%d:%02d", ms / 60000, ms / 1000 % 60);
  return text;
}

static void DrawLanes(Picture* pic)
{
  for (int slot = 0; slot < NUM_SLOTS; slot++) {
    int top = LaneTop(slot);
    if (slot % 2 == 1)
      FillRect(pic, 0, top, kWidth - 1, top + kLaneHeight - 1, kLaneTint);

    // Number, then the first track that drives the slot and the kinds it gets.
    std::string name, kinds;
    int drivers = 0;
    bool trig = false, param = false;
    for (int i = 0; i < mapping_count; i++) {
      if (mapping_paramnum[i] != slot)
        continue;
      if (drivers++ == 0)
        name = mapping_trackname[i];
      (mapping_type[i] ? param : trig) = true;
    }
    DrawText(pic, 8, top + (kLaneHeight - 14) / 2, std::to_string(slot), 2, kInk);
    if (drivers == 0) {
      DrawText(pic, 40, top + (kLaneHeight - 7) / 2, "-", 1, kDimInk);
      continue;
    }
    if (drivers > 1)
      name += " +" + std::to_string(drivers - 1);
    kinds = trig && param ? "trig+param" : trig ? "trig" : "param";
    DrawText(pic, 40, top + 8, name.substr(0, 16), 1, kInk);
    DrawText(pic, 40, top + 19, kinds, 1, trig ? kTrigger : kParam);
  }
}

static void DrawTimeAxis(Picture* pic, int end)
{
  // Labelled ticks at least 90 px apart, small ticks between them.
  static const struct {
    int major, minor;   // ms
  } kSpacing[] = {{5000, 1000}, {10000, 2000}, {15000, 5000}, {30000, 10000}, {60000, 10000},
                  {120000, 30000}, {300000, 60000}, {600000, 120000}};
  int count = sizeof(kSpacing) / sizeof(kSpacing[0]);
  int major = kSpacing[count - 1].major, minor = kSpacing[count - 1].minor;
  for (int i = 0; i < count; i++)
    if ((long long)kSpacing[i].major * kPlotWidth / end >= 90) {
      major = kSpacing[i].major;
      minor = kSpacing[i].minor;
      break;
    }
  int bottom = LaneTop(plot_lanes);
  FillRect(pic, kLeft, bottom, kLeft + kPlotWidth, bottom, kInk);
  for (int t = 0; t <= end; t += minor) {
    int x = TimeX(t, end);
    bool is_major = t % major == 0;
    if (is_major)
      FillRect(pic, x, kLanesTop, x, bottom - 1, kGrid);
    FillRect(pic, x, bottom + 1, x, bottom + (is_major ? 6 : 3), kInk);
    if (is_major) {
      std::string label = MinSec(t);
      int left = x - TextWidth(label, 1) / 2;
      if (left + TextWidth(label, 1) > kWidth)
        left = kWidth - TextWidth(label, 1);
      DrawText(pic, left, bottom + 10, label, 1, kInk);
    }
  }
  DrawText(pic, 8, bottom + 10, "m:ss", 1, kDimInk);
}

static void DrawScenes(Picture* pic, const std::vector<SceneStart>& scenes, int end)
{
  for (const SceneStart& s : scenes) {
    if (s.at_ms > end)
      break;
    int x = TimeX(s.at_ms, end);
    FillRect(pic, x, kLanesTop - 22, x, LaneTop(plot_lanes) - 1, kScene);
    std::string label = SceneName(s.scene);
    int left = x + 4;
    if (left + TextWidth(label, 2) > kWidth)
      left = x - 4 - TextWidth(label, 2);
    DrawText(pic, left, kLanesTop - 20, label, 2, kScene);
  }
}

// One column per pixel: a tick where any step in it holds a trigger note, a step line
// through the parameter values of its steps.
static void DrawSlots(Picture* pic, const std::vector<SlotState>& steps, int step, int end)
{
  bool driven[NUM_SLOTS] = {false};
  for (int i = 0; i < mapping_count; i++)
    driven[mapping_paramnum[i]] = true;

  int last_y[NUM_SLOTS];   // the parameter's y at the end of the previous column, -1 none
  for (int slot = 0; slot < NUM_SLOTS; slot++)
    last_y[slot] = -1;
  size_t k = 0;
  for (int col = 0; col < kPlotWidth; col++) {
    // Steps whose time falls in this column: t * kPlotWidth / end == col.
    size_t first = k;
    while (k < steps.size() && (long long)k * step * kPlotWidth / end == col)
      k++;
    int x = kLeft + col;
    for (int slot = 0; slot < NUM_SLOTS; slot++) {
      if (!driven[slot])
        continue;
      bool tick = false;
      int y = last_y[slot];
      for (size_t s = first; s < k; s++) {
        int value = steps[s].value[slot], type = steps[s].type[slot];
        if (type == 0 && value != -1)
          tick = true;
        if (type == 1 && value >= 0) {
          int vy = ValueY(slot, value);
          if (y < 0)
            y = vy;
          FillRect(pic, x, y < vy ? y : vy, x, y < vy ? vy : y, kParam);
          y = vy;
        } else {
          y = -1;
        }
      }
      if (first == k && y >= 0)
        Put(pic, x, y, kParam);   // no step in this column: the value holds
      last_y[slot] = y;
      if (tick)
        FillRect(pic, x, LaneTop(slot) + kLanePad, x, LaneTop(slot) + kLaneHeight - 1 - kLanePad,
                 kTrigger);
    }
  }
}

// ---------------------------------------------------------------- sync tracks

static const char kShaderDir[] = "data/shaders";
static std::vector<std::string> track_files[MAX_SYNC_TRACKS];   // shader files naming each track

// Adds the track of every `uniform float sync_<name>` declared in the text (comments
// aside, as the compiler would see the declarations).
static void ScanShaderText(const std::string& text, const std::string& file)
{
  size_t at = 0;
  while ((at = text.find("uniform", at)) != std::string::npos) {
    size_t end = text.find(';', at);
    if (end == std::string::npos)
      break;
    std::string decl = text.substr(at + 7, end - at - 7);
    at = end;
    size_t type_at = decl.find_first_not_of(" \t\r\n");
    if (type_at == std::string::npos || decl.compare(type_at, 6, "float ") != 0)
      continue;
    std::string names = decl.substr(type_at + 6);
    size_t from = 0;
    while (from <= names.size()) {
      size_t comma = names.find(',', from);
      std::string name = names.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
      size_t a = name.find_first_not_of(" \t\r\n"), b = name.find_last_not_of(" \t\r\n");
      name = a == std::string::npos ? "" : name.substr(a, b - a + 1);
      if (name.compare(0, 5, "sync_") == 0 && name.size() > 5 && name.find('[') == std::string::npos) {
        int track = AddSyncTrack(name.c_str() + 5);
        if (track >= 0)
          track_files[track].push_back(file);
      }
      if (comma == std::string::npos)
        break;
      from = comma + 1;
    }
  }
}

// Finds the tracks in data/shaders/*.vs and *.fs, in name order, and loads their keys
// from data/sync/. Returns 0 when a track file was refused (its message is printed).
static int FindTracks(void)
{
  ForgetSyncTracks();
  std::vector<std::string> files;
  if (DIR* dir = opendir(kShaderDir)) {
    while (dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      if (name.size() > 3 && (name.compare(name.size() - 3, 3, ".vs") == 0 ||
                              name.compare(name.size() - 3, 3, ".fs") == 0))
        files.push_back(name);
    }
    closedir(dir);
  }
  std::sort(files.begin(), files.end());
  for (const std::string& file : files) {
    std::string path = std::string(kShaderDir) + "/" + file;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
      continue;
    std::string text;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
      text.append(chunk, n);
    fclose(f);
    ScanShaderText(text, file);
  }
  int all_read = 1;
  for (int track = 0; track < sync_track_count; track++)
    if (LoadSyncTrack(SYNC_DIR, track) < 0)
      all_read = 0;
  return all_read;
}

static const char* KeyTypeName(int type)
{
  static const char* const names[] = {"step", "linear", "smooth", "ramp"};
  return type >= 0 && type <= 3 ? names[type] : "step (unknown type)";
}

static int Tracks(const char* midiPath)
{
  if (midiPath) {
    int fileTracks;
    if (!CanReadMidi(midiPath, &fileTracks))
      return kExitFailed;
    LoadTimelineQuietly(midiPath);
  }
  int all_read = FindTracks();
  printf("%d sync tracks in %s/; %.3f BPM, %d rows per beat (%.3f ms per row)\n", sync_track_count,
         kShaderDir, 60e6 / sync_tempo_us, sync_rows_per_beat, SyncRowMillis(1.0));
  for (int track = 0; track < sync_track_count; track++) {
    char path[1024];
    SyncTrackPath(SYNC_DIR, sync_track_name[track], path, sizeof path);
    std::string used;
    for (const std::string& file : track_files[track])
      used += (used.empty() ? "" : ", ") + file;
    printf("track \"%s\" (sync_%s in %s): %d keys from %s\n", sync_track_name[track],
           sync_track_name[track], used.c_str(), sync_key_count[track], path);
    for (int k = 0; k < sync_key_count[track]; k++) {
      const SyncKey* key = &sync_keys[track][k];
      printf("  row %6d  %10.3f s  %-12g %s\n", key->row, SyncRowMillis(key->row) / 1000.0,
             (double)key->value, KeyTypeName(key->type));
    }
  }
  return all_read ? kExitDone : kExitUnmapped;
}

// One lane per track under the slots: the value over music time, scaled from the
// track's lowest finite key value at the foot to its highest at the head.
static void DrawTracks(Picture* pic, int end)
{
  for (int track = 0; track < sync_track_count; track++) {
    int lane = NUM_SLOTS + track;
    int top = LaneTop(lane);
    if (lane % 2 == 1)
      FillRect(pic, 0, top, kWidth - 1, top + kLaneHeight - 1, kLaneTint);
    float lo = 0.0f, hi = 0.0f;
    bool any = false;
    for (int k = 0; k < sync_key_count[track]; k++) {
      float v = sync_keys[track][k].value;
      if (!isfinite(v))
        continue;
      lo = any && lo < v ? lo : v;
      hi = any && hi > v ? hi : v;
      any = true;
    }
    char range[64];
    snprintf(range, sizeof range, "%g..%g", (double)lo, (double)hi);
    DrawText(pic, 8, top + 8, ("sync_" + std::string(sync_track_name[track])).substr(0, 22), 1, kInk);
    DrawText(pic, 8, top + 19, any ? range : "no keys", 1, kTrack);
    int last_y = -1;
    for (int col = 0; col < kPlotWidth; col++) {
      double ms = (double)col * end / kPlotWidth;
      float v = SyncTrackValue(track, SyncRow(ms));
      if (!isfinite(v)) {
        last_y = -1;
        continue;
      }
      double unit = hi > lo ? (v - lo) / (hi - lo) : 0.5;
      int y = top + kLaneHeight - 1 - kLanePad - (int)(unit * (kLaneHeight - 1 - 2 * kLanePad));
      if (last_y < 0)
        last_y = y;
      FillRect(pic, kLeft + col, last_y < y ? last_y : y, kLeft + col, last_y < y ? y : last_y, kTrack);
      last_y = y;
    }
  }
}

// Top right: what each colour means.
static void DrawLegend(Picture* pic)
{
  static const struct {
    const char* text;
    Color color;
  } kItems[] = {
    {"| tick: trigger note, held one step", kTrigger},
    {"| step: parameter value 0-127", kParam},
    {"| line: scene start", kScene},
  };
  int width = 0;
  for (const auto& item : kItems)
    width += TextWidth(item.text, 1) + 12;
  int x = kWidth - 8 - width;
  for (const auto& item : kItems) {
    DrawText(pic, x, 4, item.text, 1, item.color);
    x += TextWidth(item.text, 1) + 12;
  }
}

static int WritePng(const char* path, const Picture* pic)
{
  png_image image;
  memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  image.width = kWidth;
  image.height = plot_height;
  image.format = PNG_FORMAT_RGB;
  if (!png_image_write_to_file(&image, path, 0, pic->rgb.data(), kWidth * 3, NULL)) {
    fprintf(stderr, "nimbora-sync: cannot write \"%s\": %s\n", path,
            errno != 0 ? strerror(errno) : image.message);
    return 0;
  }
  return 1;
}

static const char* BaseName(const char* path)
{
  const char* slash = strrchr(path, '/');
  return slash != NULL ? slash + 1 : path;
}

static int Plot(const char* midiPath, const char* mappingPath, const char* outPath, int step)
{
  int fileTracks;
  if (!CanReadMidi(midiPath, &fileTracks) || !CanRead(mappingPath, "mapping file"))
    return kExitFailed;

  // The engine's own tables: the timeline, then the mapping file as start-up reads it.
  LoadTimelineQuietly(midiPath);
  int saved = QuietBegin();
  ParseMIDITimeline(mappingPath);
  QuietEnd(saved);

  std::vector<SceneStart> scenes = ScanPlaylist(kLongestMs);
  int playlist_end = scenes.back().scene < 0 ? scenes.back().at_ms : 0;
  std::vector<SlotState> steps;
  int end = Drive(step, playlist_end, &steps);
  FindTracks();   // after the timeline: its tempo sets the rows
  plot_lanes = NUM_SLOTS + sync_track_count;
  plot_height = kLanesTop + plot_lanes * kLaneHeight + kAxisHeight;

  Picture pic;
  pic.rgb.assign((size_t)kWidth * plot_height * 3, 255);
  FillRect(&pic, 0, 0, kWidth - 1, plot_height - 1, kPaper);
  std::string title = std::string(BaseName(midiPath)) + " + " + BaseName(mappingPath) +
                      ": the 16 slots, logic step every " + std::to_string(step) + " ms";
  DrawText(&pic, 8, 4, title, 1, kInk);
  DrawLegend(&pic);
  DrawLanes(&pic);
  DrawTimeAxis(&pic, end);
  DrawScenes(&pic, scenes, end);
  DrawSlots(&pic, steps, step, end);
  DrawTracks(&pic, end);
  errno = 0;
  if (!WritePng(outPath, &pic))
    return kExitFailed;

  printf("nimbora-sync plot: wrote \"%s\", %dx%d\n", outPath, kWidth, plot_height);
  printf("  music time 0 to %d ms at x %d to %d; slot lanes %d px high, slot 0 at y %d\n", end,
         kLeft, kLeft + kPlotWidth - 1, kLaneHeight, kLanesTop);
  printf("  logic step every %d ms: %zu steps; %d mapping entries\n", step, steps.size(),
         mapping_count);
  printf("  scenes:");
  for (size_t i = 0; i < scenes.size(); i++)
    printf("%s %s from %d ms", i > 0 ? "," : "", SceneName(scenes[i].scene), scenes[i].at_ms);
  printf("\n");
  for (int slot = 0; slot < NUM_SLOTS; slot++) {
    int notes = 0, changes = 0, previous = -2;
    for (const SlotState& s : steps) {
      if (s.type[slot] == 0 && s.value[slot] != -1)
        notes++;
      if (s.type[slot] == 1 && s.value[slot] != previous && s.value[slot] >= 0)
        changes++;
      previous = s.type[slot] == 1 ? s.value[slot] : -2;
    }
    bool driven = false;
    for (int i = 0; i < mapping_count; i++)
      driven = driven || mapping_paramnum[i] == slot;
    if (driven)
      printf("  slot %d: %d steps with a trigger note, %d parameter changes\n", slot, notes,
             changes);
  }
  for (int track = 0; track < sync_track_count; track++)
    printf("  sync track \"%s\": %d keys, lane %d\n", sync_track_name[track], sync_key_count[track],
           NUM_SLOTS + track);
  return kExitDone;
}

// ---------------------------------------------------------------- main

int main(int argc, char** argv)
{
  std::vector<const char*> args;
  int step = kStepMs;
  bool step_given = false;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
      fputs(kUsage, stdout);
      fputs(kHelp, stdout);
      return kExitDone;
    }
    if (strcmp(argv[i], "--step") == 0) {
      char* end = NULL;
      long ms = i + 1 < argc ? strtol(argv[i + 1], &end, 10) : 0;
      if (end == NULL || *end != '\0' || end == argv[i + 1] || ms < 1 || ms > 1000) {
        fprintf(stderr, "nimbora-sync: --step takes whole ms from 1 to 1000\n");
        return Usage();
      }
      step = (int)ms;
      step_given = true;
      i++;
      continue;
    }
    if (argv[i][0] == '-' && argv[i][1] != '\0') {
      fprintf(stderr, "nimbora-sync: unknown option \"%s\"\n", argv[i]);
      return Usage();
    }
    args.push_back(argv[i]);
  }
  if (args.empty())
    return Usage();

  std::string command = args[0];
  size_t operands = args.size() - 1;
  if (command == "dump" && operands == 1 && !step_given)
    return Dump(args[1]);
  if (command == "check" && operands == 2 && !step_given)
    return Check(args[1], args[2]);
  if (command == "plot" && operands == 3)
    return Plot(args[1], args[2], args[3], step);
  if (command == "tracks" && operands <= 1 && !step_given)
    return Tracks(operands == 1 ? args[1] : NULL);

  if (command != "dump" && command != "check" && command != "plot" && command != "tracks")
    fprintf(stderr, "nimbora-sync: unknown command \"%s\"\n", command.c_str());
  else
    fprintf(stderr, "nimbora-sync: wrong arguments for %s\n", command.c_str());
  return Usage();
}
