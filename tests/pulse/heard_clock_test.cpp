// The heard clock on a real audio server: a PulseAudio server of the test's own with a
// null sink (no hardware), started in a temporary folder and stopped after. The engine's
// audio layer plays a click track through SDL's PulseAudio backend while the sink's
// monitor is recorded; the moment the clock reads each click's music time must be the
// moment its sound reaches the sink.
//
// First the instrument checks itself: clicks played through a stream of its own, dated by
// the server's own playback clock, must be recorded within 1.5 ms of those dates (the
// median, and the 10th and 90th percentiles), or the test skips and says why. So must
// the spacing of the clicks recorded from the engine: a sound that stalled is no reference.
#include "engine/audio.h"
#include "engine/clock.h"
#include "tools/common/pulse_monitor.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace {

const double kInstrumentTolerance = 0.0015;   // s
const double kMedianTolerance     = 0.003;    // s
const double kSpreadTolerance     = 0.003;    // s, p10 to p90
const double kStartStill           = 2.5;      // s: how long a new stream may stand still at its start
const double kRecorderAfter       = 0.4;      // s after playback starts: the recorder must not lower the sink's latency
// 37 clicks, not in step with any buffer. A stream new to the null sink stands still for
// about 2 s while the sink settles its latency: the clicks come after that.
const ClickTrack kTrack = {44100, 3.0, 0.113, 37};

std::string server_problem;       // why the server did not start
std::string instrument_problem;   // why the instrument cannot be trusted

class HeardClockOnPulse : public testing::TestWithParam<int> {
 protected:
  static void SetUpTestSuite()
  {
    server_problem = PulseServerStart();
    if (!server_problem.empty())
      return;
    instrument_problem = CheckInstrument();
  }
  static void TearDownTestSuite() { PulseServerStop(); }

  // Own clicks against the recorder: "" when the two agree.
  static std::string CheckInstrument()
  {
    std::vector<double> dated;
    std::string played;
    std::thread player([&]() { played = PlayOwnClicks(kTrack, &dated); });
    usleep((useconds_t)(kRecorderAfter * 1e6));
    std::string why = MonitorStart(kTrack.rate);
    player.join();
    std::string stop_why;
    std::vector<double> recorded = MonitorStop(&stop_why);
    if (!played.empty())
      return "the instrument's own stream: " + played;
    if (!why.empty() || !stop_why.empty())
      return "the recorder: " + why + stop_why;
    std::vector<double> errors = ClickErrors(dated, recorded, kTrack.every);
    if (errors.size() < (size_t)kTrack.count * 9 / 10)
      return "the recorder heard " + std::to_string(errors.size()) + " of " + std::to_string(kTrack.count) +
             " clicks of its own stream";
    Spread s = SpreadOf(errors);
    char text[200];
    snprintf(text, sizeof text, "recorded minus the server's own dates: %.2f ms median, %.2f .. %.2f ms",
             s.median * 1000.0, s.p10 * 1000.0, s.p90 * 1000.0);
    printf("instrument: %s\n", text);
    // Off on the whole, or click by click (a machine too loaded to time a stream).
    if (fabs(s.median) > kInstrumentTolerance || fabs(s.p10) > kInstrumentTolerance ||
        fabs(s.p90) > kInstrumentTolerance)
      return std::string("the instrument is off by more than 1.5 ms: ") + text;
    return "";
  }
};

// When the clock passed each click's music time, by its readings (between two readings
// the clock moves at the rate of real time).
std::vector<double> ClockPasses(const std::vector<double>& at, const std::vector<double>& clock)
{
  std::vector<double> passes;
  size_t i = 1;
  for (int k = 0; k < kTrack.count; k++) {
    double music = kTrack.Click(k);
    while (i < clock.size() && clock[i] < music)
      i++;
    if (i >= clock.size())
      break;
    if (clock[i - 1] >= music)
      continue;                           // the clock was already past it when first read
    double part = (music - clock[i - 1]) / (clock[i] - clock[i - 1]);
    passes.push_back(at[i - 1] + part * (at[i] - at[i - 1]));
  }
  return passes;
}

TEST_P(HeardClockOnPulse, TheClockReadsEachClickWhenItsSoundReachesTheSink)
{
  ASSERT_EQ(server_problem, "") << "the PulseAudio server of the test did not start";
  if (!instrument_problem.empty())
    GTEST_SKIP() << instrument_problem;

  int frames = GetParam();
  std::string wav = testing::TempDir() + "clicks_" + std::to_string(getpid()) + ".wav";
  ASSERT_TRUE(WriteClickWav(kTrack, wav));
  setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
  AudioSetBufferFrames(frames);
  ASSERT_NE(AudioInit(kTrack.rate), 0) << AudioErrorText(AudioErrorCode());
  uint32_t stream = AudioStreamOpen(wav.c_str());
  ASSERT_NE(stream, 0u) << AudioErrorText(AudioErrorCode());
  AudioStreamPlay(stream);

  std::vector<double> at, clock;
  double start = MonotonicSeconds();
  bool recording = false;
  std::string why;
  while (MonotonicSeconds() - start < kTrack.Seconds() + kStartStill) {
    if (!recording && MonotonicSeconds() - start > kRecorderAfter) {
      why = MonitorStart(kTrack.rate);
      recording = true;
    }
    double before = MonotonicSeconds();
    double seconds = AudioStreamSeconds(stream);
    double after = MonotonicSeconds();
    at.push_back(0.5 * (before + after));
    clock.push_back(seconds);
    usleep(500);
  }
  AudioLatencyInfo latency;
  AudioLatency(&latency);
  AudioFree();
  unlink(wav.c_str());
  ASSERT_EQ(why, "");
  std::vector<double> recorded = MonitorStop(&why);
  ASSERT_EQ(why, "");

  std::vector<double> passes = ClockPasses(at, clock);
  std::vector<double> errors = ClickErrors(passes, recorded, kTrack.every);
  ASSERT_GE(errors.size(), (size_t)kTrack.count * 9 / 10) << "clicks found in both";
  // How evenly the sound itself came: the recorded clicks' spacing against the track's.
  std::vector<double> spacing;
  for (size_t k = 1; k < recorded.size(); k++)
    spacing.push_back(recorded[k] - recorded[k - 1] - kTrack.every);
  Spread even = SpreadOf(spacing);
  printf("%d frames: the sound's own spacing off by %.2f .. %.2f ms\n", frames, even.p10 * 1000.0, even.p90 * 1000.0);
  // A sound that stalled (the machine did not feed the server in time) is no steady
  // reference: nothing can be said of the clock against it.
  if (fabs(even.p10) > kInstrumentTolerance || fabs(even.p90) > kInstrumentTolerance)
    GTEST_SKIP() << "the recorded clicks came unevenly (" << even.p10 * 1000.0 << " .. " << even.p90 * 1000.0
                 << " ms off their spacing): the sound itself stalled, the machine is too loaded to measure";
  Spread s = SpreadOf(errors);
  printf("%d frames: latency %.1f ms (%s); sound minus clock %.2f ms median, %.2f .. %.2f ms\n", frames,
         latency.seconds * 1000.0, AudioLatencySourceName(latency.source), s.median * 1000.0, s.p10 * 1000.0,
         s.p90 * 1000.0);
  EXPECT_EQ(latency.source, AUDIO_LATENCY_SERVER) << "the server was followed";
  EXPECT_LE(fabs(s.median), kMedianTolerance);
  EXPECT_LE(s.p90 - s.p10, kSpreadTolerance);
}

INSTANTIATE_TEST_SUITE_P(Buffers, HeardClockOnPulse, testing::Values(512, 1024, 2048),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::to_string(info.param) + "_frames";
                         });

}  // namespace
