// The clocks the engine and its tools measure with. Music time is not among them: that
// is the soundtrack's position (MusicClockStep).
#ifndef NIMBORA_CLOCK_H
#define NIMBORA_CLOCK_H

double MonotonicSeconds(void);     // seconds from an arbitrary start; never jumps, never goes back
double ProcessCpuSeconds(void);    // CPU seconds this process has used, all its threads
double ThreadCpuSeconds(void);     // CPU seconds the calling thread has used

#endif
