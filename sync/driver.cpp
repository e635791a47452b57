// Shader-parameter driver: moves the slots forward to the music clock. Each mapping
// applies at most one due event of its track per logic step: a trigger mapping turns
// a note-on into its note number for one step, a parameter mapping holds the latest
// controller value. Constant work per mapping: direct indexing, no search, no
// allocation.
#include "sync/sync.h"
#include "engine/engine.h"
#include "midi/midifile.h"

#include <limits.h>
#include <stdio.h>

// A seek (SeekShaderParams) finds its place by binary search over each mapped track's
// due times, which never decrease along a track (positions are absolute); it writes
// each slot once, from the event that stepping would have applied to it last.

static const double kMsPerTick = MIDI_TICK_MS;   // music time of one MIDI tick, ms; tempo is not used

int scene_shader_params[NUM_SLOTS]     = {-1};  // slot 0: -1, slots 1..15: 0
int scene_shader_param_type[NUM_SLOTS] = {-1};

// A music time in whole ms, truncated toward zero. Times beyond an int are held at
// its ends; a time that is not a number makes nothing due.
static int WholeMillis(float ms)
{
  if (!(ms > (float)INT_MIN))
    return INT_MIN;
  if (ms >= (float)INT_MAX)
    return INT_MAX;
  return (int)ms;
}

// The music clock in whole ms.
static int MusicNow(void)
{
  return WholeMillis(millis);
}

// When an event falls due, in whole ms.
static long long DueMillis(const MIDI_MSG* ev)
{
  return (long long)(ev->dwAbsPos * kMsPerTick);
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

    if (now < DueMillis(ev))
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

void ResetShaderParams(void)
{
  for (int i = 0; i < NUM_SLOTS; i++) {
    scene_shader_params[i] = i == 0 ? -1 : 0;
    scene_shader_param_type[i] = i == 0 ? -1 : 0;
  }
}

// Index of the first event of track due at or after ms.
static int FirstDueAt(int track, long long ms)
{
  int lo = 0, hi = timeline_tracklength[track];
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (DueMillis(&timeline[track][mid]) < ms)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// Stepping the driver from 0 applies an event due at d in the logic step at d, and,
// when several of its track are due at d, one per step: the k-th of them in the
// (k+1)-th step at d. Within a step mappings go in table order. So the last write to a
// slot comes from the mapping whose last applied event is latest by (due, step at that
// time, mapping index); a later trigger reset clears it only if that write was a
// trigger and some mapping of the slot still has events left.
void SeekShaderParams(float ms)
{
  long long now = WholeMillis(ms);
  ResetShaderParams();

  long long last_due[NUM_SLOTS];
  int last_step[NUM_SLOTS], last_mapping[NUM_SLOTS];
  for (int s = 0; s < NUM_SLOTS; s++)
    last_mapping[s] = -1;

  // Every mapped track's cursor goes to its first event due at or after ms. Mappings
  // that share a track are each placed as if the track were theirs alone (stepping
  // would deal its events out between them in turn, which no search can tell).
  for (int i = 0; i < mapping_count; i++) {
    int track = mapping_tracknum[i];
    int slot = mapping_paramnum[i];
    int cursor = FirstDueAt(track, now);
    timeline_trackindex[track] = cursor;
    if (cursor == 0)
      continue;                                   // nothing of this track applied yet
    long long due = DueMillis(&timeline[track][cursor - 1]);
    int step = cursor - 1 - FirstDueAt(track, due);
    if (last_mapping[slot] < 0 || due > last_due[slot] ||
        (due == last_due[slot] && step >= last_step[slot])) {
      last_due[slot] = due;
      last_step[slot] = step;
      last_mapping[slot] = i;
    }
  }

  // Each slot holds what its last write left.
  for (int s = 0; s < NUM_SLOTS; s++) {
    int i = last_mapping[s];
    if (i < 0)
      continue;
    int track = mapping_tracknum[i];
    const MIDI_MSG* ev = &timeline[track][timeline_trackindex[track] - 1];
    int kind = MIDIEventKind(ev);
    if (mapping_type[i] == 0) {
      scene_shader_params[s] = kind == msgNoteOn ? ev->MsgData.NoteOn.iNote : -1;
      scene_shader_param_type[s] = 0;
    } else {
      scene_shader_params[s] = kind == msgControlChange ? ev->MsgData.NoteParameter.iParam : -1;
      scene_shader_param_type[s] = 1;
    }
  }

  // A trigger lasts one step: the step after it clears it, as long as a mapping of the
  // slot still has events left to look at.
  for (int i = 0; i < mapping_count; i++) {
    int track = mapping_tracknum[i];
    int slot = mapping_paramnum[i];
    if (timeline_trackindex[track] < timeline_tracklength[track] && scene_shader_param_type[slot] == 0)
      scene_shader_params[slot] = -1;
  }
}
