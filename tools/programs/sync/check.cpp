// nimbora-sync: the dump and check commands.
#include "sync_tool.h"
#include "sync/sync.h"

#include "engine/engine.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

// The cut-off for Quote: a longer text shows only its first kShownChars bytes, then its full
// length.
static const size_t kShownChars = 40;   // longer texts are cut when shown

// text in double quotes, control bytes, quotes and backslashes escaped; a text longer
// than kShownChars is cut and its length told.
static std::string Quote(const char* text)
{
  // Escapes byte by byte: a tab shows as \t, byte 0x01 as \x01 and a quote as \". A 50-character
  // text shows its first 40, then ..." (50 characters), with the closing quote after the dots.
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
  // Adds an s unless n is exactly 1, so 0 reads as "0 note-ons".
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// ---------------------------------------------------------------- dump

int Dump(const char* midiPath)
{
  int tracks;
  // A file CanReadMidi refuses yields kExitFailed without being loaded.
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
  // Counts only note-ons and controller changes, the events the two mapping kinds follow; every
  // other event kind is passed over.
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
  // Each cut track adds one warning. Missing tracks add one warning in all, however many are
  // missing. A file with more track chunks than the timeline holds is told but not counted.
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
    // A non-negative cut is the byte offset where reading stopped; the events before it are kept.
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
  // Skips unnamed tracks and returns the first match, so of "Bass" and "BASS" the lower track
  // number wins.
  for (int t = 0; t < timeline_trackcount; t++)
    if (timeline_trackname[t][0] != '\0' && strcasecmp(name, timeline_trackname[t]) == 0)
      return t;
  return -1;
}

// name without its leading and trailing blanks (spaces and tabs).
static std::string Trimmed(const char* name)
{
  std::string text = name;
  // A name of only blanks gives an empty text, and "  Drums" followed by a tab gives "Drums".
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
  // Gives the first hint that finds a track: blanks around the name, then a too-long name whose
  // start matches, then a difference in case. With none of these, only the plain reason is given.
  if (timeline_trackcount == 0)
    return "the MIDI file has no tracks";
  std::string reason = "no track is named " + Quote(name);
  std::string trimmed = Trimmed(name);
  int track;
  // Only when trimming changed the name and left something, since the untrimmed name has already
  // failed.
  if (trimmed != name && !trimmed.empty() && (track = FindTimelineTrack(trimmed.c_str())) >= 0)
    return reason + "; without its blanks the name is " + TrackLabel(track) +
           " (blanks are part of the name)";
  if (strlen(name) > TRACKNAME_CHARS) {
    // A name longer than TRACKNAME_CHARS cannot equal a kept one, so only its first
    // TRACKNAME_CHARS characters are looked up.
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
  // line is the text as read before parsing, so an empty line is told apart from one with too few
  // fields; an unlisted fate is reported by its number.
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
  // strtol's result is dropped; it only marks where the digits end, so "3x" warns that it reads as
  // 3 and "x" that it reads as 0.
  strtol(m->slot_field, &end, 10);
  if (end == m->slot_field)
    warnings->push_back("slot " + Quote(m->slot_field) + " has no digits: it reads as 0");
  else if (*end != '\0')
    warnings->push_back("slot " + Quote(m->slot_field) + " reads as " +
                        std::to_string(atoi(m->slot_field)) + "; the rest is ignored");

  // Only a trigger whose kind is not exactly "trig" warns; a kind that is "param" apart from case
  // or blanks gets its own message.
  if (m->type == 0 && strcmp(m->kind, "trig") != 0) {
    std::string kind = Trimmed(m->kind);
    if (strcasecmp(kind.c_str(), "param") == 0)
      warnings->push_back("kind " + Quote(m->kind) +
                          " is not exactly \"param\": the line makes a trigger");
    else
      warnings->push_back("kind " + Quote(m->kind) +
                          " is neither \"trig\" nor \"param\": the line makes a trigger");
  }

  // A rest that is empty or holds nothing but commas passes without a warning.
  if (strspn(m->rest, ",") != strlen(m->rest))
    warnings->push_back("text after the third field is ignored: " + Quote(m->rest));
}

// Warnings on what an entry will drive.
static void EntryWarnings(const MappingLine* m, std::vector<std::string>* warnings)
{
  int noteOns, controls;
  // A trigger needs note-ons and a parameter needs controller changes; a track with none of its
  // kind leaves the slot idle.
  CountKinds(m->track, &noteOns, &controls);
  if (m->type == 0 && noteOns == 0)
    warnings->push_back(TrackLabel(m->track) + " has no note-ons: the slot never gets a note");
  if (m->type == 1 && controls == 0)
    warnings->push_back(TrackLabel(m->track) +
                        " has no controller changes: the slot never gets a value");
}

// Loads the timeline and lists its tracks, then parses the mapping file line by line. For each
// line it prints the entry made, or why none is made, with warnings under it.
int Check(const char* midiPath, const char* mappingPath)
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
  // Line numbers start at 1, so 0 means no line yet; only the first line for each slot or track is
  // kept.
  int slot_line[NUM_SLOTS] = {0};    // first line that drives each slot, 0 none
  int track_line[MAX_TRACKS] = {0};  // first line that maps each track, 0 none
  char* line;
  int result;
  // fggets gives 0 for each line read and 1 when out of memory; any other result ends the listing
  // and goes on to the summary.
  while ((result = fggets(&line, f)) == 0) {
    lines++;
    // Taken before ParseMappingLine, so the report shows the line as read.
    std::string shown = Quote(line);
    std::string original = line;
    MappingLine m;
    int fate = ParseMappingLine(line, entries, &m);

    std::vector<std::string> warnings;
    std::string note;
    // Field warnings need the third field present and a name within the limit.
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
      // A shared slot is a note, not a warning, and does not count toward the warnings total.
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
  // An out-of-memory read stops the check with kExitFailed, after the lines before it have been
  // reported.
  if (result == 1) {
    free(line);
    fprintf(stderr, "nimbora-sync: out of memory reading line %d of \"%s\"\n", lines + 1,
            mappingPath);
    return kExitFailed;
  }

  int unmapped = lines - entries;
  printf("%s: %d make an entry, %d make none; %s\n", Count(lines, "line").c_str(), entries,
         unmapped, Count(warned, "warning").c_str());
  // Field and entry warnings alone keep kExitDone; only a line without an entry or a track-list
  // warning gives kExitUnmapped.
  return unmapped > 0 || cutWarnings > 0 ? kExitUnmapped : kExitDone;
}
