// Where drawing must start: the history of a run's feedback buffers, frame by frame,
// from the rules the scenes state (SceneMemory), and the first frame a render that keeps
// only later frames must draw. Pure bookkeeping over the scene_memory table: no GL.
#include "scenes/scenes.h"
#include "engine/engine.h"

const char* const feedback_names[NUM_FEEDBACK_BUFFERS] = {"fb", "fb2", "final"};

// Drawing from the earlier start, with both sets of loads there, gives what each gives:
// a buffer stored at a frame was stored at every frame before it (no change to it is
// ever stored again once one was not), and all frames in between are drawn.
static DrawStart Earlier(DrawStart a, DrawStart b)
{
  DrawStart both = {a.frame < b.frame ? a.frame : b.frame, a.loads | b.loads};
  return both;
}

// Where buffer index b is right from at the start of the history's next frame.
static DrawStart Origin(const FeedbackHistory* history, int b)
{
  const int bit = 1 << b;
  if (history->stored & bit) {
    // Untouched, it holds the run's cleared start, as any render's buffers do; else
    // the state pass's copy of it at any frame will do.
    DrawStart here = {history->next, (history->drawn & bit) ? bit : 0};
    return here;
  }
  return history->from[b];
}

void StartFeedbackHistory(FeedbackHistory* history, long first)
{
  history->first = first;
  history->next = first;
  history->stored = (1 << NUM_FEEDBACK_BUFFERS) - 1;
  history->drawn = 0;
  for (int b = 0; b < NUM_FEEDBACK_BUFFERS; b++) {
    history->from[b].frame = first;
    history->from[b].loads = 0;
    history->forget_scene[b] = -1;
    history->forget_run[b] = 0;
  }
}

void AddFrame(FeedbackHistory* history, FrameShown shown)
{
  const int scene = shown.scene, cleared = shown.cleared;
  const SceneMemory* memory = SceneMemoryOf(scene);
  const long i = history->next;
  const DrawStart here = {i, 0};

  // Every buffer as this frame found it; what the frame draws afresh comes from those
  // it blends onto (a cleared one: from this frame alone).
  DrawStart before[NUM_FEEDBACK_BUFFERS];
  DrawStart sources = here;
  for (int b = 0; b < NUM_FEEDBACK_BUFFERS; b++) {
    before[b] = (cleared & (1 << b)) ? here : Origin(history, b);
    if (memory->rule[b] == REMEMBERS || memory->rule[b] == FORGETS)
      sources = Earlier(sources, before[b]);
  }

  for (int b = 0; b < NUM_FEEDBACK_BUFFERS; b++) {
    const int bit = 1 << b;
    const int rule = memory->rule[b];
    if (rule != FORGETS)
      history->forget_scene[b] = -1;      // a run of forgetting frames ends
    if (rule == KEEPS)
      continue;
    history->drawn |= bit;
    if (rule == REMEMBERS && memory->feedback && (history->stored & bit))
      continue;                           // the state pass draws this change too
    if (rule == REMEMBERS) {
      history->from[b] = before[b];       // right from its last clear (or this one)
    } else if (rule == REDRAWS) {
      history->from[b] = sources;
    } else {                              // FORGETS
      if (history->forget_scene[b] != scene) {
        history->forget_scene[b] = scene;
        history->forget_run[b] = 0;
      }
      history->forget_run[b]++;
      const int n = memory->forget_frames;
      if (history->forget_run[b] >= n && i + 1 - n > before[b].frame) {
        DrawStart washed = {i + 1 - n, 0};   // these n frames alone give it
        history->from[b] = washed;
      } else {
        history->from[b] = before[b];
      }
    }
    history->stored &= ~bit;
  }
  history->next = i + 1;
}

DrawStart WarmUpStart(const FeedbackHistory* history, const FrameShown* coming, int count)
{
  // The buffers read as earlier frames left them: decided by the first of the scenes
  // that does anything to each (one that clears it first reads nothing of it).
  int live = 0, decided = 0;
  for (int k = 0; k < count; k++) {
    const SceneMemory* memory = SceneMemoryOf(coming[k].scene);
    for (int b = 0; b < NUM_FEEDBACK_BUFFERS; b++) {
      const int bit = 1 << b;
      const int rule = memory->rule[b];
      if ((decided & bit) || rule == KEEPS)
        continue;
      decided |= bit;
      if ((rule == REMEMBERS || rule == FORGETS) && !(coming[k].cleared & bit))
        live |= bit;
    }
  }

  DrawStart start = {history->next, 0};
  for (int b = 0; b < NUM_FEEDBACK_BUFFERS; b++)
    if (live & (1 << b))
      start = Earlier(start, Origin(history, b));

  // GL state the frame before leaves: that frame must be drawn too.
  if (count > 0) {
    const long latest = history->next - SceneMemoryOf(coming[0].scene)->drawn_before;
    if (start.frame > latest)
      start.frame = latest;
  }
  if (start.frame < history->first)
    start.frame = history->first;
  return start;
}
