// The audio layer's follower of a PulseAudio server (or PipeWire's PulseAudio layer):
// how long our stream's sound waits in the server, learned on a connection of its own,
// on a thread of its own, so that neither the mixer thread nor the frame loop ever waits
// for the server. Only the audio layer (audio.cpp) uses it.
//
// The follower finds this process's playback stream on the server (its sink input),
// asks for its buffer and for the latency of the sink it plays to every kServerAskEvery
// seconds, and at once when a stream or sink changes (another client connecting changes
// the sink's latency): each answer is one report (engine/heard_clock.h).
#ifndef NIMBORA_AUDIO_SERVER_H
#define NIMBORA_AUDIO_SERVER_H

// Connects to the server SDL plays to (PULSE_SERVER, or the default). 1 when following;
// 0 when there is no server to ask (then ServerLatency never knows).
int  ServerLatencyStart(void);
void ServerLatencyStop(void);
// The median of the latest reports (s), 1; 0 while nothing is known (no server, our
// stream not found yet, or a server that reports 0).
int  ServerLatency(double* seconds);
// Cost figures: questions answered and the follower thread's CPU seconds so far.
void ServerLatencyCost(int* answers, double* cpu_seconds);

#endif
