// The show's place in its music: the clock's reading, the scene the playlist chose for
// it and when that scene began, the frames drawn, and the playlist itself. The frame
// loop (frameloop.cpp) moves these on; every room reads them.
#include "engine/engine.h"

#include <stddef.h>

int   current_scene      = 0;
float millis             = 0.0f;
float scene_start_millis = 0.0f;
int   frame              = 0;
int   scene_override     = -1;

FrameHook logic_hook   = NULL;
FrameHook overlay_hook = NULL;

// Where each scene of the playlist starts, in music time, and where the show ends.
const PlaylistEntry playlist[NUM_PLAYLIST + 1] = {
  {0, 0.0f},                              // lead mask
  {1, 111844.0f},                         // cop
  {2, 188737.0f},                         // eye
  {-1, 300000.0f},                        // the end: later times keep the current scene
};

const char* const scene_names[NUM_SCENES] = {"lead mask", "cop", "eye", "model", "red circle"};

void dummy(float dt)
{
  (void)dt;
}

float PlaylistStart(int entry)
{
  return playlist[entry].start_ms;
}

int PlaylistEntryAt(float ms)
{
  for (int entry = 0; entry < NUM_PLAYLIST; entry++)
    if (ms >= playlist[entry].start_ms && ms < playlist[entry + 1].start_ms)
      return entry;
  return -1;
}

void demo_playlist(void)
{
  int previous = current_scene;

  // A forced scene starts its own time when it comes in.
  if (scene_override >= 0) {
    current_scene = scene_override;
    if (current_scene != previous)
      scene_start_millis = millis;
    return;
  }

  // A time in no entry's range (negative, past the end, not a number) keeps the
  // current scene.
  int entry = PlaylistEntryAt(millis);
  if (entry >= 0)
    current_scene = playlist[entry].scene;

  if (current_scene != previous)
    scene_start_millis = millis;
}

void SeekPlaylist(float ms)
{
  // Had the show played from 0, each scene would have begun as its range began. Past
  // the show's end the last scene stays; before 0, or not a number, the first.
  int entry = PlaylistEntryAt(ms);
  if (entry < 0)
    entry = ms >= PlaylistStart(NUM_PLAYLIST) ? NUM_PLAYLIST - 1 : 0;
  current_scene = playlist[entry].scene;
  scene_start_millis = playlist[entry].start_ms;
}
