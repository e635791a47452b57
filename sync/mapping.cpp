// Track mapping file: ties MIDI tracks, by name, to shader-parameter slots. Each line
// is "slot,track name,kind"; kind "param" follows the track's controller values, any
// other kind its note-ons.
#include "sync/sync.h"
#include "engine/engine.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

int  mapping_paramnum[MAX_MAPPINGS];
char mapping_trackname[MAX_MAPPINGS][MAX_NAME];
int  mapping_type[MAX_MAPPINGS];
int  mapping_tracknum[MAX_MAPPINGS];
int  mapping_count = 0;

// The next field of a line, or null when none is left. Commas separate fields; a run
// of them counts as one and leading ones are skipped, so no field is empty. The comma
// after the field is overwritten with its terminator.
static char* NextField(char** cursor)
{
  char* p = *cursor;
  while (*p == ',')
    p++;
  if (*p == '\0') {
    *cursor = p;
    return NULL;
  }
  char* field = p;
  while (*p != '\0' && *p != ',')
    p++;
  if (*p == ',')
    *p++ = '\0';
  *cursor = p;
  return field;
}

int FindTimelineTrack(const char* name)
{
  int tracks = timeline_trackcount < MAX_TRACKS ? timeline_trackcount : MAX_TRACKS;
  for (int i = 0; i < tracks; i++)
    if (strncmp(name, timeline_trackname[i], MAX_NAME) == 0)
      return i;
  return -1;
}

int ParseMappingLine(char* line, int entries, MappingLine* out)
{
  out->slot_field = out->name = out->kind = out->rest = NULL;
  out->slot = -1;
  out->type = -1;
  out->track = -1;

  // A line ends before a carriage return that precedes its line feed.
  size_t length = strlen(line);
  if (length > 0 && line[length - 1] == '\r')
    line[length - 1] = '\0';

  char* cursor = line;
  out->slot_field = NextField(&cursor);
  out->name = NextField(&cursor);
  out->kind = NextField(&cursor);
  out->rest = cursor;
  if (out->kind == NULL)
    return MAPPING_FEW_FIELDS;
  out->type = strcmp(out->kind, "param") == 0;
  if (strlen(out->name) > MAX_NAME - 1)
    return MAPPING_LONG_NAME;

  errno = 0;
  long slot = strtol(out->slot_field, NULL, 10);
  if (errno == ERANGE || slot < 0 || slot >= NUM_SLOTS)
    return MAPPING_BAD_SLOT;
  out->slot = (int)slot;

  out->track = FindTimelineTrack(out->name);
  if (out->track < 0)
    return MAPPING_NO_TRACK;
  if (entries >= MAX_MAPPINGS)
    return MAPPING_TABLE_FULL;
  return MAPPING_ENTRY;
}

static const char* mapping_refusal = NULL;   // why the last refused file was refused

// A mapping table being parsed, copied to the globals once the file has been read.
typedef struct {
  int  paramnum[MAX_MAPPINGS];
  char trackname[MAX_MAPPINGS][MAX_NAME];
  int  type[MAX_MAPPINGS];
  int  tracknum[MAX_MAPPINGS];
} MappingTable;
static MappingTable parsed;                  // static: half a megabyte

int ReadMappingFile(const char* mappingFile)
{
  printf("--- NIMBORA ENGINE: ParseMIDITimeline(\"%s\")\n", mappingFile);

  // Only a regular file: a FIFO would wait for a writer forever.
  mapping_refusal = NotRegularFile(mappingFile);
  FILE* f = mapping_refusal ? NULL : fopen(mappingFile, "r");
  if (f == NULL) {
    if (!mapping_refusal)
      mapping_refusal = strerror(errno);
    printf("ParseMIDITimeline error: MIDI mapping file \"%s\" cannot be opened\n", mappingFile);
    return 0;
  }

  int   cnt = 0;
  int   lineno = 0;
  int   dropped = 0;   // matching lines beyond the table
  char* line;
  int   result;
  while ((result = fggets(&line, f)) == 0) {
    lineno++;
    MappingLine m;
    switch (ParseMappingLine(line, cnt, &m)) {
    case MAPPING_FEW_FIELDS:
      printf("\tParseMIDITimeline() - line %d has fewer than three fields: skipped\n", lineno);
      break;
    case MAPPING_LONG_NAME:
      printf("\tParseMIDITimeline() - line %d: track name longer than %d characters: line refused\n",
             lineno, MAX_NAME - 1);
      break;
    case MAPPING_BAD_SLOT:
      printf("\tParseMIDITimeline() - line %d: shader param \"%.32s\" is outside 0 to %d: line refused\n",
             lineno, m.slot_field, NUM_SLOTS - 1);
      break;
    case MAPPING_NO_TRACK:
      break;   // a name no loaded track carries: dropped without a word
    case MAPPING_TABLE_FULL:
      dropped++;
      break;
    case MAPPING_ENTRY:
      parsed.paramnum[cnt] = m.slot;
      strcpy(parsed.trackname[cnt], m.name);
      parsed.type[cnt] = m.type;
      parsed.tracknum[cnt] = m.track;
      printf("MIDI track #%d (\"%s\") maps to shader param %d, type: %s\n",
             m.track, m.name, m.slot, m.type ? "param" : "trig");
      cnt++;
      break;
    }
    free(line);
  }
  if (result == 1) {
    // Out of memory: the partial line is not parsed, and nothing after it is read.
    printf("\tParseMIDITimeline() - out of memory reading line %d: the rest of the file is not read\n",
           lineno + 1);
    free(line);
  }
  fclose(f);

  if (dropped > 0)
    printf("\tParseMIDITimeline() - the mapping table holds %d entries: %d more matching lines dropped\n",
           MAX_MAPPINGS, dropped);
  memcpy(mapping_paramnum, parsed.paramnum, sizeof(int) * (size_t)cnt);
  memcpy(mapping_trackname, parsed.trackname, sizeof parsed.trackname[0] * (size_t)cnt);
  memcpy(mapping_type, parsed.type, sizeof(int) * (size_t)cnt);
  memcpy(mapping_tracknum, parsed.tracknum, sizeof(int) * (size_t)cnt);
  mapping_count = cnt;
  printf("--- NIMBORA ENGINE: ParseMIDITimeline() success\n");
  return 1;
}

void ParseMIDITimeline(const char* mappingFile)
{
  if (ReadMappingFile(mappingFile))
    return;
  if (!startup_stands_in)
    StartupFailed(mappingFile, mapping_refusal);
  printf("\tParseMIDITimeline() - %s: %s: no slot is driven until a good save\n", mappingFile, mapping_refusal);
  NoteBrokenFile(mappingFile, mapping_refusal);
}

// The entries matched again by name against the loaded tracks; those whose track is
// gone are dropped.
static void MatchMappingAgain(void)
{
  int kept = 0;
  for (int i = 0; i < mapping_count; i++) {
    int track = FindTimelineTrack(mapping_trackname[i]);
    if (track < 0)
      continue;
    mapping_paramnum[kept] = mapping_paramnum[i];
    if (kept != i)
      memcpy(mapping_trackname[kept], mapping_trackname[i], MAX_NAME);
    mapping_type[kept] = mapping_type[i];
    mapping_tracknum[kept] = track;
    kept++;
  }
  mapping_count = kept;
}

int ReplaceMapping(const char* mappingFile, char* text, size_t size)
{
  char ignored[8];
  if (text == NULL) {
    text = ignored;
    size = sizeof ignored;
  }
  const char* refused = NULL;
  struct stat info;
  if (stat(mappingFile, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0) {
    refused = "the file is empty (a save caught half-way)";
    printf("\tReplaceMapping() - %s: %s: the last good mapping stays\n", mappingFile, refused);
  } else if (!ReadMappingFile(mappingFile)) {
    refused = mapping_refusal;
  }
  if (refused) {
    MatchMappingAgain();                   // the tracks may have moved under the old entries
    snprintf(text, size, "%s: %s: the last good mapping stays", mappingFile, refused);
  } else {
    snprintf(text, size, "%s reloaded: %d entries", mappingFile, mapping_count);
  }
  SeekShaderParams(millis);                // the slots as the new table has them now
  return refused ? REPLACE_REFUSED : REPLACE_DONE;
}
