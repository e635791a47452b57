// Track mapping file: ties MIDI tracks, by name, to shader-parameter slots. Each line
// is "slot,track name,kind"; kind "param" follows the track's controller values, any
// other kind its note-ons.
#include "sync/sync.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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

// The first loaded track of that name, or -1.
static int FindTrack(const char* name)
{
  int tracks = timeline_trackcount < MAX_TRACKS ? timeline_trackcount : MAX_TRACKS;
  for (int i = 0; i < tracks; i++)
    if (strncmp(name, timeline_trackname[i], MAX_NAME) == 0)
      return i;
  return -1;
}

void ParseMIDITimeline(const char* mappingFile)
{
  printf("--- NIMBORA ENGINE: ParseMIDITimeline(\"%s\")\n", mappingFile);

  FILE* f = fopen(mappingFile, "r");
  if (f == NULL) {
    printf("ParseMIDITimeline error: MIDI mapping file \"%s\" cannot be opened\n", mappingFile);
    exit(1);
  }

  int   cnt = 0;
  int   lineno = 0;
  int   dropped = 0;   // matching lines beyond the table
  char* line;
  int   result;
  while ((result = fggets(&line, f)) == 0) {
    lineno++;
    // A line ends before a carriage return that precedes its line feed.
    size_t length = strlen(line);
    if (length > 0 && line[length - 1] == '\r')
      line[length - 1] = '\0';

    char* cursor = line;
    char* slot_field = NextField(&cursor);
    char* name = NextField(&cursor);
    char* kind = NextField(&cursor);

    if (kind == NULL) {
      printf("\tParseMIDITimeline() - line %d has fewer than three fields: skipped\n", lineno);
    } else if (strlen(name) > MAX_NAME - 1) {
      printf("\tParseMIDITimeline() - line %d: track name longer than %d characters: line refused\n",
             lineno, MAX_NAME - 1);
    } else {
      errno = 0;
      long slot = strtol(slot_field, NULL, 10);
      int track;
      if (errno == ERANGE || slot < 0 || slot >= NUM_SLOTS) {
        printf("\tParseMIDITimeline() - line %d: shader param \"%.32s\" is outside 0 to %d: line refused\n",
               lineno, slot_field, NUM_SLOTS - 1);
      } else if ((track = FindTrack(name)) < 0) {
        // A name no loaded track carries: dropped without a word.
      } else if (cnt == MAX_MAPPINGS) {
        dropped++;
      } else {
        int param = strcmp(kind, "param") == 0;
        mapping_paramnum[cnt] = (int)slot;
        strcpy(mapping_trackname[cnt], name);
        mapping_type[cnt] = param;
        mapping_tracknum[cnt] = track;
        printf("MIDI track #%d (\"%s\") maps to shader param %d, type: %s\n",
               track, name, (int)slot, param ? "param" : "trig");
        cnt++;
      }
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
  mapping_count = cnt;
  printf("--- NIMBORA ENGINE: ParseMIDITimeline() success\n");
}
