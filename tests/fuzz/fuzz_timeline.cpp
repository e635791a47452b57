// Fuzzes the timeline loader (and so the event dump) with arbitrary file bytes: nothing
// may be read or written outside the file image and the tables, and what is loaded
// must stay inside the tables' limits.
#include "sync/sync.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static char path[] = "/tmp/nimbora_fuzz_timeline_XXXXXX";

#define CHECK(cond) do { if (!(cond)) { fprintf(stderr, "failed: %s\n", #cond); abort(); } } while (0)

static void RemoveScratch(void)
{
  unlink(path);
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  if (freopen("/dev/null", "w", stdout) == NULL)
    abort();
  int fd = mkstemp(path);
  if (fd < 0)
    abort();
  close(fd);
  atexit(RemoveScratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  FILE* f = fopen(path, "wb");
  CHECK(f != NULL);
  CHECK(fwrite(data, 1, size, f) == size);
  fclose(f);

  memset(timeline_trackname, 0, sizeof(timeline_trackname));
  memset(timeline_tracklength, 0, sizeof(timeline_tracklength));
  timeline_trackcount = 0;
  LoadMIDIEventList(path);

  CHECK(timeline_trackcount >= 0 && timeline_trackcount <= MAX_TRACKS);
  for (int t = 0; t < timeline_trackcount; t++) {
    CHECK(timeline_tracklength[t] >= 0 && timeline_tracklength[t] <= MAX_TRACK_EVENTS);
    CHECK(strlen(timeline_trackname[t]) <= TRACKNAME_CHARS);
    for (int n = 0; n < timeline_tracklength[t]; n++)
      CHECK(timeline[t][n].data == NULL);
  }
  return 0;
}
