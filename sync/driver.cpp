// Shader-parameter driver: moves the slots forward to the music clock. Each mapping
// applies at most one due event of its track per logic step: a trigger mapping turns
// a note-on into its note number for one step, a parameter mapping holds the latest
// controller value. Constant work per mapping: direct indexing, no search, no
// allocation.
#include "sync/sync.h"
#include "engine/engine.h"

#include <limits.h>
#include <stdio.h>

static const double kMsPerTick = 1.212;   // music time of one MIDI tick, ms; tempo is not used

int scene_shader_params[NUM_SLOTS]     = {-1};  // slot 0: -1, slots 1..15: 0
int scene_shader_param_type[NUM_SLOTS] = {-1};

// The music clock in whole ms, truncated toward zero. Times beyond an int are held at
// its ends; a clock that is not a number makes nothing due.
static int MusicNow(void)
{
  float ms = millis;
  if (!(ms > (float)INT_MIN))
    return INT_MIN;
  if (ms >= (float)INT_MAX)
    return INT_MAX;
  return (int)ms;
}

void UpdateShaderParams(void)
{
  int now = MusicNow();

  for (int i = 0; i < mapping_count; i++) {
    int track = mapping_tracknum[i];
    int slot = mapping_paramnum[i];
    int cursor = timeline_trackindex[track];
    if (cursor >= timeline_tracklength[track])
      continue;                                   // the track is finished
    const MIDI_MSG* ev = &timeline[track][cursor];

    // A trigger lasts one step: whatever last wrote a trigger here is cleared.
    if (scene_shader_param_type[slot] == 0)
      scene_shader_params[slot] = -1;

    long long due = (long long)(ev->dwAbsPos * kMsPerTick);
    if (now < due)
      continue;

    // Due: the track's cursor moves on, and the event writes the slot.
    cursor++;
    timeline_trackindex[track] = cursor;
    int kind = MIDIEventKind(ev);

    if (mapping_type[i] == 0) {
      int value = -1;
      if (kind == msgNoteOn) {
        value = ev->MsgData.NoteOn.iNote;
        printf("track #%d, len %d, pos %d: dwAbsPos: %d (millis: %d) -> noteon: %d\n",
               track, timeline_tracklength[track], cursor, (int)ev->dwAbsPos, now, value);
      }
      scene_shader_params[slot] = value;
      scene_shader_param_type[slot] = 0;
    } else {
      scene_shader_params[slot] = kind == msgControlChange ? ev->MsgData.NoteParameter.iParam : -1;
      scene_shader_param_type[slot] = 1;
    }
  }
}
