// Frame loop and scene playlist. The toolkit calls logic() when idle and display()
// for every frame; display() runs logic() again at its end, so the clock, the scene
// choice and the slots are fresh right after each frame.
#include "engine/engine.h"
#include "scenes/scenes.h"
#include "sync/sync.h"

#include <GL/freeglut.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

SceneRenderCallback scene_render[NUM_SCENES] = {
  LeadMaskScene, CopScene, EyeScene, KolmeDeeScene, RedCircleScene,
};
SceneLogicCallback scene_logic[NUM_SCENES] = {
  dummy, dummy, dummy, KolmeDeeLogic, dummy,
};
const SceneMemory* const scene_memory[NUM_SCENES] = {
  &lead_mask_memory, &cop_memory, &eye_memory, &kolmedee_memory, &red_circle_memory,
};

int   current_scene      = 0;
float millis             = 0.0f;
float scene_start_millis = 0.0f;
int   frame              = 0;
int   scene_override     = -1;

FrameHook logic_hook   = NULL;
FrameHook overlay_hook = NULL;

// Set by quit(). The toolkit may still deliver the rest of an event batch, or one more
// idle call, before its loop ends; from quit() on, the frame loop does nothing more.
static bool quitting = false;

// A stop signal (SIGTERM, SIGINT, SIGHUP) caught while the frame loop runs. The handler
// only records it; the next logic step quits as a key would, so the log, the window and
// the audio end the same way, and main turns it into the status 128 + N.
static volatile sig_atomic_t stop_signal = 0;
static volatile sig_atomic_t in_loop     = 0;   // 1 while glutMainLoop runs
static const int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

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

void StepShow(void)
{
  MusicClockStep();                       // start the music once, read its position
  if (logic_hook)
    logic_hook();                         // live mode: transport, reloads
  demo_playlist();                        // choose the scene for this time
  scene_logic[current_scene](0.0f);       // the scene's own logic
  UpdateShaderParams();                   // move the MIDI-driven slots to this time
}

void logic(void)
{
  if (quitting)
    return;
  if (stop_signal != 0) {                 // stopped from outside: end like a key
    quit();
    return;
  }
  StepShow();                             // clock, scene, scene logic, slots
  glutPostRedisplay();                    // and draw again as soon as possible
}

void display(void)
{
  if (quitting)
    return;
  scene_render[current_scene]();          // the scene draws into the offscreen framebuffers
  VHSPost();                              // the finished picture goes to the window
  if (overlay_hook)
    overlay_hook();                       // live mode: the HUD, over the window only
  glutSwapBuffers();
  frame++;
  logic();
}

int SkipFrame(int feedback)
{
  const SceneMemory* memory = scene_memory[current_scene];
  int cleared = 0;
  if (feedback && memory->feedback)
    cleared = memory->feedback();         // what feeds fb and fb2, the scene's step first
  else if (memory->step)
    cleared = memory->step();             // what the scene keeps besides its pictures
  frame++;                                // counted as display() counts it
  StepShow();                             // the logic step that display() ends with
  return cleared;
}

void keyPress(unsigned char key, int x, int y)
{
  (void)key; (void)x; (void)y;
  if (!quitting)
    quit();
}

void quit(void)
{
  printf("--- NIMBORA ENGINE: time to quit()\n");
  quitting = true;
  glutLeaveMainLoop();
}

bool Quitting(void)
{
  return quitting;
}

int StopSignal(void)
{
  return stop_signal;
}

// Inside the frame loop a stop signal is recorded for the next logic step. Until the loop
// starts (a long start-up) the signals keep their default action, and the log, written
// line by line, still ends with a whole line; once the loop has returned there is no
// step to see a signal either, so it takes its default action again.
static void OnStopSignal(int sig)
{
  if (in_loop) {
    if (stop_signal == 0)
      stop_signal = sig;
    return;
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

static void InstallStopSignals(void)
{
  for (int sig : kStopSignals) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(sig, &action, NULL);
  }
}

void StartMainLoop(void)
{
  printf("--- NIMBORA ENGINE: StartMainLoop()\n");
  // Come back here when the loop ends (after a key, a stop signal or the window's
  // close), so that main can give the status.
  glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_GLUTMAINLOOP_RETURNS);
  InstallStopSignals();
  in_loop = 1;
  glutMainLoop();
  in_loop = 0;
}
