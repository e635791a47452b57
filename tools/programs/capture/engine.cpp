// nimbora-capture: the engine: the show's start-up stages, the fixed-step music clock,
// the window at the picture's size, a forced scene and the pre-roll.
#include "capture.h"
#include "engine/clock.h"
#include "engine/engine.h"
#include "isf/scene_files.h"

#include <GL/freeglut.h>
#include <stdio.h>
#include <unistd.h>

// The show's start-up stages but the soundtrack (stage 9): the capture has its own
// clock and opens no audio device.
void LoadShow(char* program)
{
  // What the stages say on standard error (why start-up stops) belongs to the engine's
  // log too; our one message then quotes its last line.
  fflush(stderr);
  user_stderr = dup(2);
  dup2(1, 2);

  char* args[] = {program, NULL};
  RunStartupStages(STAGE_BANNER, STAGE_SCENES, 1, args);
  FindForcedScene();

  fflush(stdout);
  dup2(user_stderr, 2);
  close(user_stderr);
  user_stderr = -1;
}

// The fixed-step music clock: the capture loop sets capture_ms before each logic step.
void   CaptureClockStart(void)   {}
double CaptureClockSeconds(void) { return capture_ms / 1000.0; }

// Window events may ask for a redisplay while the window settles; frames are drawn only
// by the capture loop, one per clock step, so this stands in meanwhile.
static void NoDisplay(void) {}

static int reshaped_width = 0, reshaped_height = 0;   // what the last reshape reported

static void NoteReshape(int width, int height)
{
  reshape(width, height);
  reshaped_width = width;
  reshaped_height = height;
}

static void PumpEvents(double seconds)
{
  double until = MonotonicSeconds() + seconds;
  do {
    glutMainLoopEvent();
    usleep(1000);
  } while (MonotonicSeconds() < until);
}

// Gives the window the picture's size: the engine's reshape callback must have reported
// it (so the framebuffers have it too) and the window must keep it.
void SetWindowSize(int width, int height)
{
  glutDisplayFunc(NoDisplay);
  glutReshapeFunc(NoteReshape);

  // Let the full-screen request of InitGraphics take effect, then leave full screen:
  // leaving it later would bring back the size from before.
  PumpEvents(0.05);
  if (glutGet(GLUT_FULL_SCREEN)) {
    glutLeaveFullScreen();
    PumpEvents(0.1);
  }
  double deadline = MonotonicSeconds() + kWindowWaitSeconds;
  double ask_at = 0.0;
  for (;;) {
    if (MonotonicSeconds() >= ask_at) {   // ask again now and then, should a request get lost
      glutReshapeWindow(width, height);
      ask_at = MonotonicSeconds() + 0.5;
    }
    PumpEvents(0.01);
    if (reshaped_width == width && reshaped_height == height) {
      PumpEvents(0.1);   // a late event might still change it
      if (reshaped_width == width && reshaped_height == height)
        break;
    }
    if (MonotonicSeconds() > deadline)
      Fail("the window did not take the size %dx%d (last reshape: %dx%d)",
           width, height, reshaped_width, reshaped_height);
  }
  glutReshapeFunc(reshape);
  glutDisplayFunc(display);
  // Mesa's software rasteriser gives the window's buffer its new size at the first
  // drawing after the change; were that the first frame, its image would be lost.
  // Clearing the window here (which every frame does anyway) changes no state.
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  glFinish();
  if (g_Width != width || g_Height != height)
    Fail("the engine did not take the size %dx%d", width, height);
}

void FindForcedScene(void)
{
  if (opt_scene_file[0] != '\0')
    opt_scene = FindScene(opt_scene_file);   // start-up loaded it, or ended
}

// Sets current_scene and scene_start_millis after a logic step when a scene is forced;
// a forced scene is in no playlist entry (a scene file then takes no entry's inputs).
float forced_scene_start = 0.0f;

void ForceScene(void)
{
  if (opt_scene < 0)
    return;
  current_scene = opt_scene;
  current_entry = -1;
  scene_start_millis = forced_scene_start;
}

void ShowFrameAt(long i)
{
  capture_ms = FrameMillis(i);
  StepShow();                       // clock, playlist, scene logic, MIDI slots
  if (i == -lead_frames && opt_scene >= 0)   // the scene's own time: see --help
    forced_scene_start = current_scene == opt_scene ? scene_start_millis : (float)capture_ms;
  ForceScene();
}

// The capture's music moves only with its clock: a seek puts the clock there.
static void CaptureSeek(double ms) { capture_ms = ms; }
static void CapturePause(int paused) { (void)paused; }

// Places the show at the first drawn frame's time as if it had played from 0 ms: the
// playlist's scene and its start time, the MIDI-driven slots and cursors. The seek of
// the live mode and of --start, without its log line, so a capture and a seek agree;
// no stepping through the show.
void PreRoll(void)
{
  SetMusicTransport(CaptureSeek, CapturePause);
  PlaceShow(FrameMillis(-lead_frames));
}
