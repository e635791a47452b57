// The latency between the music the engine hands over and the music heard, as the
// show and live mode use and report it: the audio layer's figure (the server's report,
// or one device buffer, engine/audio.h) plus the user's offset for what nothing reports.
#ifndef NIMBORA_LATENCY_H
#define NIMBORA_LATENCY_H

#include <stddef.h>

#define MAX_AUDIO_OFFSET_MS 2000   // --audio-offset and the nudges stay within +-this

extern double opt_audio_offset_ms;   // --audio-offset MS; positive: the sound comes later
extern int    opt_audio_offset;      // 1: --audio-offset was given
extern int    latency_log;           // 1: the log says the latency and its changes (live mode,
                                     // or the show with --audio-offset); set before the loop

// Hands the offset to the audio layer; with --audio-offset, one log line saying it.
void   ApplyAudioOffset(void);
// Moves the offset by ms (live mode's nudge keys), within +-MAX_AUDIO_OFFSET_MS.
void   NudgeAudioOffset(double ms);
// Run every logic step: when latency_log is set, one log line the first time and
// whenever the latency in use changes by more than a millisecond, with its source.
void   ReportLatency(void);
// "38.2 ms: server 23.2 ms, offset +15 ms", for the HUD.
void   LatencyText(char* text, size_t size);

#endif
