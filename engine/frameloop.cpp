// The frame loop: the show's script for one step and one frame. The toolkit calls
// logic() when idle and display() for every frame; display() runs logic() again at its
// end, so the clock, the scene choice and the slots are fresh right after each frame.
// It calls into every room by design: the scenes, the MIDI slots, live mode's hooks.
#include "engine/clock.h"
#include "engine/engine.h"
#include "engine/seen.h"
#include "isf/scene_files.h"
#include "scenes/scenes.h"
#include "sync/sync.h"

#include <GL/freeglut.h>

void StepShow(void)
{
  MusicClockStep();                       // start the music once, read its position
  if (logic_hook)
    logic_hook();                         // live mode: transport, reloads
  demo_playlist();                        // choose the scene for this time
  if (current_scene < NUM_SCENES)
    scene_logic[current_scene](0.0f);     // the scene's own logic
  UpdateShaderParams();                   // move the MIDI-driven slots to this time
  StepSceneFiles();                       // scene files keep the triggers they are bound to
}

void logic(void)
{
  if (Quitting())
    return;
  if (StopSignal() != 0) {                 // stopped from outside: end like a key
    quit();
    return;
  }
  StepShow();                             // clock, scene, scene logic, slots
  glutPostRedisplay();                    // and draw again as soon as possible
}

void display(void)
{
  if (Quitting())
    return;
  if (current_scene < NUM_SCENES)
    scene_render[current_scene]();        // the scene draws into the offscreen framebuffers
  else
    DrawSceneFile(current_scene);         // a scene file draws into the final picture
  VHSPost();                              // the finished picture goes to the window
  if (overlay_hook)
    overlay_hook();                       // live mode: the HUD, over the window only
  glutSwapBuffers();
  NoteFrameSwapped(MonotonicSeconds());   // when a frame is seen: how far ahead the clock reads
  frame++;
  logic();
}

int SkipFrame(int feedback)
{
  const SceneMemory* memory = SceneMemoryOf(current_scene);
  int cleared = 0;
  if (feedback && memory->feedback)
    cleared = memory->feedback();         // what feeds fb and fb2, the scene's step first
  else if (memory->step)
    cleared = memory->step();             // what the scene keeps besides its pictures
  frame++;                                // counted as display() counts it
  StepShow();                             // the logic step that display() ends with
  return cleared;
}
