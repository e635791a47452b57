/*
 * Reads three POSIX clocks (monotonic time, this process's CPU time and the calling thread's CPU
 * time), each as seconds in a double.
 */
#include "engine/clock.h"

#include <time.h>

static double Seconds(clockid_t clock)
{
  struct timespec now;
  clock_gettime(clock, &now);
  // Whole seconds plus nanoseconds scaled to seconds: 2 s and 500000000 ns read as 2.5.
  return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

double MonotonicSeconds(void)  { return Seconds(CLOCK_MONOTONIC); }
double ProcessCpuSeconds(void) { return Seconds(CLOCK_PROCESS_CPUTIME_ID); }
double ThreadCpuSeconds(void)  { return Seconds(CLOCK_THREAD_CPUTIME_ID); }
