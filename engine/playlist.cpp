// The show's place in its music: the clock's reading, the scene the playlist chose for
// it and when that scene began, the frames drawn, the scenes there are, and the
// playlist itself. The frame loop (frameloop.cpp) moves these on; every room reads them.
#include "engine/engine.h"

#include <math.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

int   current_scene      = 0;
int   current_entry      = 0;
float millis             = 0.0f;
float scene_start_millis = 0.0f;
int   frame              = 0;
int   scene_override     = -1;

FrameHook logic_hook   = NULL;
FrameHook overlay_hook = NULL;

// Where each scene of the show starts, in music time, and where the show ends.
const PlaylistEntry playlist[NUM_PLAYLIST + 1] = {
  {0, 0.0f},                              // lead mask
  {1, 111844.0f},                         // cop
  {2, 188737.0f},                         // eye
  {-1, 300000.0f},                        // the end: later times keep the current scene
};

const char* const scene_names[NUM_SCENES] = {"lead mask", "cop", "eye", "model", "red circle"};

// ---------------------------------------------------------------- scenes
#define SCENE_NAME_SIZE 128
static char added_names[MAX_SCENES - NUM_SCENES][SCENE_NAME_SIZE];   // written only by AddScene
static int  added_count = 0;

int AddScene(const char* name)
{
  if (added_count == MAX_SCENES - NUM_SCENES) {
    printf("\tAddScene() - the scene table holds %d scenes: \"%s\" is not added\n", MAX_SCENES, name);
    return -1;
  }
  snprintf(added_names[added_count], SCENE_NAME_SIZE, "%s", name);
  return NUM_SCENES + added_count++;
}

int SceneCount(void)
{
  return NUM_SCENES + added_count;
}

const char* SceneName(int scene)
{
  if (scene >= 0 && scene < NUM_SCENES)
    return scene_names[scene];
  if (scene >= NUM_SCENES && scene < SceneCount())
    return added_names[scene - NUM_SCENES];
  return "";
}

int FindScene(const char* name)
{
  // Added scenes first: a scene file may well be called "eye" or "model".
  for (int scene = SceneCount() - 1; scene >= 0; scene--)
    if (strcmp(SceneName(scene), name) == 0)
      return scene;
  return -1;
}

// ---------------------------------------------------------------- the playlist in force
// The built-in playlist until SetPlaylist puts another in force; entries[count] is the end.
static PlaylistEntry file_playlist[MAX_PLAYLIST + 1];
static const PlaylistEntry* entries = playlist;
static int entry_count = NUM_PLAYLIST;

int PlaylistEntries(void)
{
  return entry_count;
}

float PlaylistStart(int entry)
{
  return entries[entry].start_ms;
}

int PlaylistScene(int entry)
{
  return entries[entry].scene;
}

int PlaylistEntryAt(float ms)
{
  for (int entry = 0; entry < entry_count; entry++)
    if (ms >= entries[entry].start_ms && ms < entries[entry + 1].start_ms)
      return entry;
  return -1;
}

int SetPlaylist(const PlaylistEntry* from, int count)
{
  if (from == NULL) {
    entries = playlist;
    entry_count = NUM_PLAYLIST;
  } else {
    if (count < 1 || count > MAX_PLAYLIST)
      return 0;
    for (int entry = 0; entry <= count; entry++) {
      const bool last = entry == count;
      if (!isfinite(from[entry].start_ms) || (last != (from[entry].scene == -1)) ||
          (!last && (from[entry].scene < 0 || from[entry].scene >= SceneCount())) ||
          (entry > 0 && !(from[entry].start_ms > from[entry - 1].start_ms)))
        return 0;
    }
    memcpy(file_playlist, from, sizeof file_playlist[0] * (size_t)(count + 1));
    entries = file_playlist;
    entry_count = count;
  }
  if (scene_override < 0)
    SeekPlaylist(millis);
  return 1;
}

// ---------------------------------------------------------------- the scene for the time
void dummy(float dt)
{
  (void)dt;
}

void demo_playlist(void)
{
  int previous = current_scene;

  // A forced scene starts its own time when it comes in.
  if (scene_override >= 0) {
    current_scene = scene_override;
    current_entry = -1;
    if (current_scene != previous)
      scene_start_millis = millis;
    return;
  }

  // A time in no entry's range (negative, past the end, not a number) keeps the
  // current scene. A new entry starts its scene's time even on the same scene.
  int entry = PlaylistEntryAt(millis);
  bool new_entry = false;
  if (entry >= 0) {
    current_scene = entries[entry].scene;
    new_entry = entry != current_entry;
    current_entry = entry;
  }

  if (current_scene != previous || new_entry)
    scene_start_millis = millis;
}

void SeekPlaylist(float ms)
{
  // Had the show played from 0, each scene would have begun as its range began. Past
  // the show's end the last scene stays; before 0, or not a number, the first.
  int entry = PlaylistEntryAt(ms);
  if (entry < 0)
    entry = ms >= PlaylistStart(entry_count) ? entry_count - 1 : 0;
  current_scene = entries[entry].scene;
  current_entry = entry;
  scene_start_millis = entries[entry].start_ms;
}
