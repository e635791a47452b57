// Fuzzes the timeline loader (and so the event dump) with arbitrary file bytes: nothing
// may be read or written outside the file image and the tables, and what is loaded
// must stay inside the tables' limits.
#include "sync/sync.h"
#include "fuzz_scratch.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  InitScratch();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const char* path = WriteScratch(data, size);
  memset(timeline_trackname, 0, sizeof(timeline_trackname));
  memset(timeline_tracklength, 0, sizeof(timeline_tracklength));
  timeline_trackcount = 0;
  // Bytes that are not a MIDI file are refused (and would end start-up in the show).
  ReadMIDIEventList(path, (int)(size & 1));

  CHECK(timeline_trackcount >= 0 && timeline_trackcount <= MAX_TRACKS);
  for (int t = 0; t < timeline_trackcount; t++) {
    CHECK(timeline_tracklength[t] >= 0 && timeline_tracklength[t] <= MAX_TRACK_EVENTS);
    CHECK(timeline_trackcut[t] >= -1 && timeline_trackcut[t] <= (long)size);
    CHECK(strlen(timeline_trackname[t]) <= TRACKNAME_CHARS);
    for (int n = 0; n < timeline_tracklength[t]; n++)
      CHECK(timeline[t][n].data == NULL);
  }
  return 0;
}
