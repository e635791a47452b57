// Fuzzes the mapping-file parser with arbitrary text against a fixed timeline, then
// drives the slots with what it made. Every entry must hold a slot 0..15, a loaded
// track whose name it carries (the first one of that name) and a kind 0 or 1; the
// driver must keep every slot at -1 or a value the timeline holds.
#include "engine/engine.h"
#include "sync/sync.h"
#include "fuzz_scratch.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Two tracks share a name; one has none; one holds a blank; a full eight characters.
static const char* const kNames[] = {"kick", "pad", "Conducto", "kick", "", "lead 2"};
static const int kTracks = sizeof(kNames) / sizeof(kNames[0]);
static const int kNote = 61, kParam = 99;   // the values the timeline can put in a slot

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  InitScratch();

  // Each track: a track name at tick 0, a controller at 100, a note-on at 100, the end
  // of the track at 200.
  for (int t = 0; t < kTracks; t++) {
    strcpy(timeline_trackname[t], kNames[t]);
    MIDI_MSG* row = timeline[t];
    memset(row, 0, 4 * sizeof(MIDI_MSG));
    row[0].iType = msgMetaEvent;
    row[0].MsgData.MetaEvent.iType = metaTrackName;
    row[1].iType = msgControlChange;
    row[1].dwAbsPos = 100;
    row[1].MsgData.NoteParameter.iParam = kParam;
    row[2].iType = msgNoteOn;
    row[2].dwAbsPos = 100;
    row[2].MsgData.NoteOn.iNote = kNote;
    row[3].iType = msgMetaEvent;
    row[3].dwAbsPos = 200;
    row[3].MsgData.MetaEvent.iType = metaEndSequence;
    timeline_tracklength[t] = 4;
  }
  timeline_trackcount = kTracks;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const char* path = WriteScratch(data, size);
  mapping_count = 0;
  ParseMIDITimeline(path);

  size_t lines = 1;
  for (size_t i = 0; i < size; i++)
    lines += data[i] == '\n';
  CHECK(mapping_count >= 0 && mapping_count <= MAX_MAPPINGS);
  CHECK((size_t)mapping_count <= lines);
  for (int i = 0; i < mapping_count; i++) {
    int track = mapping_tracknum[i];
    CHECK(mapping_paramnum[i] >= 0 && mapping_paramnum[i] < NUM_SLOTS);
    CHECK(track >= 0 && track < timeline_trackcount);
    CHECK(mapping_type[i] == 0 || mapping_type[i] == 1);
    CHECK(memchr(mapping_trackname[i], '\0', MAX_NAME) != NULL);
    CHECK(strcmp(mapping_trackname[i], timeline_trackname[track]) == 0);
    for (int lower = 0; lower < track; lower++)
      CHECK(strcmp(timeline_trackname[lower], timeline_trackname[track]) != 0);
  }

  // Play the timeline through with whatever mappings were made.
  memset(timeline_trackindex, 0, sizeof(timeline_trackindex));
  for (int s = 0; s < NUM_SLOTS; s++)
    scene_shader_params[s] = scene_shader_param_type[s] = s == 0 ? -1 : 0;
  static const float kTimes[] = {0.0f, 121.0f, 121.0f, 121.0f, 300.0f, 300.0f};
  for (float ms : kTimes) {
    millis = ms;
    UpdateShaderParams();
    for (int s = 0; s < NUM_SLOTS; s++) {
      int v = scene_shader_params[s];
      CHECK(v == -1 || v == kNote || v == kParam || (v == 0 && scene_shader_param_type[s] == 0));
      CHECK(scene_shader_param_type[s] >= -1 && scene_shader_param_type[s] <= 1);
    }
  }
  for (int t = 0; t < kTracks; t++)
    CHECK(timeline_trackindex[t] >= 0 && timeline_trackindex[t] <= timeline_tracklength[t]);
  return 0;
}
