// The arithmetic of the heard clock, apart from threads and devices so that a test can
// drive it with a table of server reports. The audio layer (audio.cpp) and its server
// follower (audio_server.cpp) use it; nothing else needs it.
//
// The layer counts the frames it has handed to the device and takes the buffer it has
// just mixed as not heard yet. Past that, the sound waits in the audio server: in its
// buffer of our stream, then in the sink, which takes a block of the stream at a time
// and plays it out over its configured latency. The server reports both; their sum is
// the latency beyond the layer's count, and the clock subtracts it: the position heard
// at `when` is the position the layer handed over `latency` earlier.
#ifndef NIMBORA_HEARD_CLOCK_H
#define NIMBORA_HEARD_CLOCK_H

#define LATENCY_REPORTS 50          // reports whose mean is the latency in use (about 5 s of them)

// Seconds per real second by which the latency in use moves toward a new one: the
// clock runs at most 5% fast or slow while it follows, and never jumps.
static const double kLatencySlewRate = 0.05;

// The latest reports, as latencies beyond the layer's count (s). The server counts our
// buffer in the sink's blocks, so a report reads one of two or three steps a block
// apart, depending on when it was caught; the truth lies between them. Their mean
// follows it; a median would jump a whole block (2.9 ms at 512 frames) whenever the
// steps' shares cross a half, as they do every few seconds. The window is long so that
// one report a block short moves it little (0.2 ms at 2048 frames); a change the server
// announces (another client, another sink) empties it, so that is followed at once.
struct LatencyReports {
  double seconds[LATENCY_REPORTS];
  int    count;                      // 0..LATENCY_REPORTS
  int    next;                       // where the next one goes
};

void   LatencyReportsClear(LatencyReports* reports);
// One report: what the server holds of our stream and the latency its sink is configured
// to (s). A server that reports nothing (both 0: pipewire-pulse) gives no report: 0 is
// returned and nothing is kept. Else 1.
int    LatencyReportAdd(LatencyReports* reports, double buffer_seconds, double sink_seconds);
double LatencyReportsMean(const LatencyReports* reports);   // 0 when there are none

// The median of the first count values (at most 16 are read); 0 for none.
double MedianOf(const double* values, int count);

// The latency in use, moved toward the one wanted at kLatencySlewRate.
struct LatencySlew {
  double applied;                    // s
  double at;                         // monotonic s of the last step; negative before the first
};
void   LatencySlewReset(LatencySlew* slew, double applied);   // starts at applied, no slewing
double LatencySlewStep(LatencySlew* slew, double wanted, double now);   // the latency in use now

// The moment a mix is anchored at, smoothed. Mixes are due one buffer after another;
// the thread that mixes them wakes a little late, by more or less each time, and the
// clock would carry that jitter. The smoothed time is the moment the mix was due (the
// last smoothed one plus the buffer before it) moved kMixTimeGain of the way toward the
// moment it came. A mix that comes more than a buffer late (the first one, one after a
// seek, a pause or a stall: the server, which holds about one buffer, has run dry and
// the sound goes on from this mix) or half a buffer early (a device faster than real
// time, or the mixes that catch up after a stall) starts afresh at its own moment.
// previous: the last smoothed moment, 0 for none; previous_buffer: the buffer mixed
// then, s.
static const double kMixTimeGain = 0.1;
double SmoothedMixTime(double previous, double previous_buffer, double now);

// The position heard at `when` (s): `heard` is the position the layer counted heard at
// `anchor_at`, `ahead` how much it had handed over beyond that (the clock never passes
// the end of what was handed over), `latency` the wait beyond the layer's count. Earlier
// than the anchor this runs back from it; the caller keeps the clock from going back.
double HeardSecondsAt(double heard, double anchor_at, double ahead, double latency, double when);

#endif
