// nimbora-capture: cleanup. Every exit (a normal end, Fail(), an engine stage that ends
// the process) and every stop signal stops our helpers and removes an unfinished file.
#include "capture.h"
#include "engine/clock.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static void ReapOrKill(pid_t pid, int first_signal)
{
  kill(pid, first_signal);
  double deadline = MonotonicSeconds() + 2.0;
  while (waitpid(pid, NULL, WNOHANG) == 0) {
    if (MonotonicSeconds() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, NULL, 0);
      return;
    }
    usleep(10000);
  }
}

static void StopEncoder(void)
{
  if (encoder_fd >= 0) {
    close(encoder_fd);
    encoder_fd = -1;
  }
  if (encoder_pid > 0) {
    ReapOrKill(encoder_pid, SIGKILL);
    encoder_pid = 0;
  }
}

void StopXvfb(void)
{
  if (xvfb_pid > 0) {
    ReapOrKill(xvfb_pid, SIGTERM);
    xvfb_pid = 0;
  }
}

// Runs on every exit: a normal end, a Fail(), or a start-up stage of the engine that
// ends the process (its message is in the log, so the last line is shown here).
static void AtExit(void)
{
  if (!finished) {
    fflush(stdout);
    if (user_stderr >= 0)   // an engine stage ended the process: back to our own stderr
      dup2(user_stderr, 2);
    StopEncoder();
    if (temp_path[0] != '\0')
      unlink(temp_path);
    if (!reported)
      fprintf(stderr, "%snimbora-capture: the engine stopped the capture; last line of %s: %s\n",
              mid_line ? "\n" : "", log_path.c_str(), LastLogLine().c_str());
  }
  StopXvfb();
}

// Interrupted: only calls that are safe in a signal handler. Once ffmpeg holds frames,
// the first signal only asks the capture loop to stop, so that the video is finished
// with them; before that, or at a second signal, nothing is kept.
static void OnSignal(int sig)
{
  if (encoder_pid > 0 && frames_written > 0 && stop_signal == 0) {
    stop_signal = sig;
    return;
  }
  if (encoder_pid > 0)
    kill(encoder_pid, SIGKILL);
  if (temp_path[0] != '\0' && !finished)
    unlink(temp_path);
  if (xvfb_pid > 0) {
    kill(xvfb_pid, SIGTERM);
    struct timespec pause = {0, 10000000};
    for (int i = 0; i < 200 && waitpid(xvfb_pid, NULL, WNOHANG) == 0; i++)
      nanosleep(&pause, NULL);
  }
  // One line, and 128 + the signal as the status, as a shell reports a stopped program.
  static const char kStopped[] = "nimbora-capture: stopped by signal ";
  char number[4] = {(char)('0' + sig / 10), (char)('0' + sig % 10), '\0', '\0'};
  const char* digits = sig >= 10 ? number : number + 1;
  static const char kNothing[] = ": nothing unfinished kept\n";
  const int fd = user_stderr >= 0 ? user_stderr : 2;   // not the engine's log
  if (mid_line)
    (void)!write(fd, "\n", 1);
  (void)!write(fd, kStopped, sizeof kStopped - 1);
  (void)!write(fd, digits, strlen(digits));
  (void)!write(fd, kNothing, sizeof kNothing - 1);
  _exit(128 + sig);
}

void InstallCleanup(void)
{
  atexit(AtExit);
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  signal(SIGHUP, OnSignal);
  signal(SIGPIPE, SIG_IGN);   // a dead ffmpeg shows as EPIPE on the write
}
