// What the heard-clock test and benchmark measure with: a PulseAudio server of their
// own in a temporary folder (a null sink, no hardware), a click track, a recorder of the
// sink's monitor that knows when each frame it records was heard, and a player of its
// own that checks that recorder against the server's own playback clock.
//
// When a frame was heard comes from the server's timing of the record stream: the
// monitor of a sink reports the sink's latency as its own (negated), so the stream time
// of a recorded frame is the time the sink plays it. Every time here is
// MonotonicSeconds (engine/clock.h).
#ifndef NIMBORA_PULSE_MONITOR_H
#define NIMBORA_PULSE_MONITOR_H

#include <string>
#include <vector>

// ---------------------------------------------------------------- the server
// Starts `pulseaudio` with a null sink (the default sink) and a socket in a new folder
// under the temporary directory, points PULSE_SERVER at it, and waits until it answers.
// Returns "" on success, else why not (not installed, did not answer).
std::string PulseServerStart(void);
void        PulseServerStop(void);   // stops the server it started and removes its folder

// ---------------------------------------------------------------- the click track
struct ClickTrack {
  int    rate;
  double first;                  // s: the first click
  double every;                  // s: between clicks
  int    count;
  double Click(int k) const { return first + every * k; }
  double Seconds(void) const { return first + every * count + 0.5; }
};
// 16-bit stereo PCM of the track: silence and 2 ms pulses at half scale.
std::vector<short> ClickSamples(const ClickTrack& track);
// The same as a WAV file at path; false if it cannot be written.
bool WriteClickWav(const ClickTrack& track, const std::string& path);

// ---------------------------------------------------------------- the recorder
// Records the default sink's monitor at the track's rate (stereo, the server's default
// buffering: asking for low latency would lower the sink's own). "" or why not.
std::string MonitorStart(int rate);
// Stops recording; the times at which each click was heard (onsets over a quarter of
// full scale after 20 ms of quiet), and in *why a reason if the timing was never known.
std::vector<double> MonitorStop(std::string* why);

// ---------------------------------------------------------------- the player of our own
// Plays the track through a stream of the instrument's own and returns when each click
// was heard by the server's own playback clock. "" or why not.
std::string PlayOwnClicks(const ClickTrack& track, std::vector<double>* heard);

// ---------------------------------------------------------------- figures
struct Spread {
  double median, p10, p90;
};
Spread SpreadOf(std::vector<double> values);   // values must not be empty

// Pairs each expected click time with the recorded click nearest to it (within half the
// track's spacing) and returns recorded - expected for those found.
std::vector<double> ClickErrors(const std::vector<double>& expected, const std::vector<double>& recorded,
                                double spacing);

#endif
