// The toolkit's main loop and how it ends: a key, the window's close, or a stop
// signal, which the next logic step turns into the same quit as a key.
#include "engine/engine.h"

#include <GL/freeglut.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

// Set by quit(). The toolkit may still deliver the rest of an event batch, or one more
// idle call, before its loop ends; from quit() on, the frame loop does nothing more.
static bool quitting = false;

// A stop signal (SIGTERM, SIGINT, SIGHUP) caught while the frame loop runs. The handler
// only records it; the next logic step quits as a key would, so the log, the window and
// the audio end the same way, and main turns it into the status 128 + N.
static volatile sig_atomic_t stop_signal = 0;
static volatile sig_atomic_t in_loop     = 0;   // 1 while glutMainLoop runs
static const int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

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
