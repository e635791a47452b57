// When a frame is seen. The frame loop reads the music clock, draws, and swaps; the
// picture reaches the eye at the swap (under Xvfb) or at the display's next refresh
// after it. So the music time a frame should show is the time heard at that moment, not
// at the moment the clock was read: the clock step asks the audio layer for the position
// FrameLeadSeconds() ahead.
#ifndef NIMBORA_SEEN_H
#define NIMBORA_SEEN_H

#define SEEN_FRAMES 9              // recent frames whose median lead is used

// The clock step, as it reads the music clock for the frame about to be drawn.
void   NoteClockRead(double now);
// The frame loop, right after each swap: the lead of the frame just swapped (from its
// clock read to the swap, plus the wait until the display presents it where the display
// reports that: GLX_OML_sync_control).
void   NoteFrameSwapped(double now);
// The expected time from a clock read now to the moment its frame is seen, s: the median
// of the last SEEN_FRAMES frames' leads; 0 before the first swap.
double FrameLeadSeconds(void);
// Forgets the leads measured (a new run of the frame loop, a test).
void   ResetFrameLead(void);

#endif
