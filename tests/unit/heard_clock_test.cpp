// The heard clock's arithmetic (engine/heard_clock.h) driven by a table of fake server
// reports: what the server says of our stream's buffer and its sink, what the latency in
// use becomes, and the position heard at a moment for a given anchor.
#include "engine/heard_clock.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

const double kMs = 0.001;

struct Report {
  double buffer_ms, sink_ms;
};

struct ReportsCase {
  const char*         name;
  std::vector<Report> reports;
  bool                known;        // whether anything is known after them
  double              latency_ms;   // their mean, when known
};

// A 1024-frame stream on a null sink: its buffer reads 768 frames (17.41 ms), now and
// then a block (5.80 ms) short, and the sink is configured to 5.80 ms. The steps are
// the server's blocks, not errors: the truth lies between them, and a median of them
// would jump a block when their shares cross a half.
static const ReportsCase kReportsCases[] = {
  {"NoReportsNothingKnown", {}, false, 0.0},
  {"PipewirePulseReportsZeroForBoth", {{0.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}}, false, 0.0},
  {"OneReport", {{17.41, 5.80}}, true, 23.21},
  {"BlockStepsAreAveraged",
   {{17.41, 5.80}, {11.61, 5.80}, {17.41, 5.80}, {17.41, 5.80}, {11.61, 5.80}}, true, 20.89},
  {"ZerosAmongReportsAreNoReports", {{17.41, 5.80}, {0.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}}, true, 23.21},
  {"BufferAndSinkAddUp", {{10.0, 1.0}, {20.0, 3.0}}, true, 17.0},
};

void PrintTo(const ReportsCase& c, std::ostream* os) { *os << c.name; }

class LatencyReportsTable : public testing::TestWithParam<ReportsCase> {};

TEST_P(LatencyReportsTable, MeanOfWhatTheServerSaid)
{
  const ReportsCase& c = GetParam();
  LatencyReports reports;
  LatencyReportsClear(&reports);
  int kept = 0;
  for (const Report& r : c.reports)
    kept += LatencyReportAdd(&reports, r.buffer_ms * kMs, r.sink_ms * kMs);
  EXPECT_EQ(kept > 0, c.known);
  EXPECT_LE(reports.count, LATENCY_REPORTS);
  if (c.known)
    EXPECT_NEAR(LatencyReportsMean(&reports), c.latency_ms * kMs, 1e-9);
  else
    EXPECT_EQ(LatencyReportsMean(&reports), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Fake, LatencyReportsTable, testing::ValuesIn(kReportsCases),
                         [](const testing::TestParamInfo<ReportsCase>& info) { return info.param.name; });

// A change the server does not announce: once the window holds only newer reports, the
// older weigh nothing.
TEST(LatencyReports, TheWindowForgetsOldReports)
{
  LatencyReports reports;
  LatencyReportsClear(&reports);
  for (int i = 0; i < LATENCY_REPORTS; i++)
    LatencyReportAdd(&reports, 34.83 * kMs, 11.61 * kMs);
  for (int i = 0; i < LATENCY_REPORTS - 1; i++)
    LatencyReportAdd(&reports, 17.41 * kMs, 2.90 * kMs);
  EXPECT_GT(LatencyReportsMean(&reports), 20.31 * kMs + 1e-9) << "one old report is still in the window";
  LatencyReportAdd(&reports, 17.41 * kMs, 2.90 * kMs);
  EXPECT_EQ(reports.count, LATENCY_REPORTS);
  EXPECT_NEAR(LatencyReportsMean(&reports), 20.31 * kMs, 1e-9);
}

struct MixCase {
  const char* name;
  double      now;        // when the mix came, against the one before at 100.0 s
  double      expected;   // its smoothed moment
};

// A 2048-frame stream (a buffer of 46.44 ms), the mix before smoothed to 100.0 s: the
// next is due at 100.04644.
const double kBuffer = 2048.0 / 44100.0;
const double kDue = 100.0 + kBuffer;
static const MixCase kMixCases[] = {
  {"OnTime", kDue, kDue},
  {"AFewMsLateMovesATenthOfTheWay", kDue + 0.002, kDue + 0.0002},
  {"EarlyByLessThanHalfABufferMovesATenth", kDue - 0.010, kDue - 0.001},
  // Seen on PulseAudio: a mix 49.6 ms late, the sound stalled 15 ms with it, and the
  // mixes after it kept the new schedule. Smoothed, the clock took a second to follow.
  {"LateByMoreThanABufferStartsAfresh", kDue + 0.0496, kDue + 0.0496},
  {"CatchingUpAfterAStallStartsAfresh", kDue - 0.034, kDue - 0.034},
};

void PrintTo(const MixCase& c, std::ostream* os) { *os << c.name; }

class MixTimeTable : public testing::TestWithParam<MixCase> {};

TEST_P(MixTimeTable, SmoothedWhileOnScheduleAfreshAfterAStall)
{
  const MixCase& c = GetParam();
  EXPECT_NEAR(SmoothedMixTime(100.0, kBuffer, c.now), c.expected, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Mixes, MixTimeTable, testing::ValuesIn(kMixCases),
                         [](const testing::TestParamInfo<MixCase>& info) { return info.param.name; });

TEST(MixTime, TheFirstMixIsItsOwnMoment)
{
  EXPECT_DOUBLE_EQ(SmoothedMixTime(0.0, kBuffer, 123.456), 123.456);
}

TEST(LatencySlew, StartsWhereResetAndFollowsAtTheSlewRateWithoutOvershoot)
{
  LatencySlew slew;
  LatencySlewReset(&slew, 23.2 * kMs);   // the device buffer until the server answers
  EXPECT_DOUBLE_EQ(LatencySlewStep(&slew, 46.4 * kMs, 100.0), 23.2 * kMs) << "the first step only starts the clock";
  // 0.1 s later it may have moved 5 ms at most.
  EXPECT_NEAR(LatencySlewStep(&slew, 46.4 * kMs, 100.1), 23.2 * kMs + kLatencySlewRate * 0.1, 1e-12);
  // Long after, it is there and stays there.
  EXPECT_DOUBLE_EQ(LatencySlewStep(&slew, 46.4 * kMs, 110.0), 46.4 * kMs);
  EXPECT_DOUBLE_EQ(LatencySlewStep(&slew, 46.4 * kMs, 111.0), 46.4 * kMs);
  // Downward as well, and a reading for an earlier moment does not move it.
  EXPECT_NEAR(LatencySlewStep(&slew, 0.0, 111.2), 46.4 * kMs - kLatencySlewRate * 0.2, 1e-12);
  double held = slew.applied;
  EXPECT_DOUBLE_EQ(LatencySlewStep(&slew, 0.0, 111.0), held);
}

// While the latency in use follows a jump of the server's report, the heard position
// never runs back and never faster than (1 + slew rate) times real time.
TEST(LatencySlew, TheClockStaysSmoothWhileTheLatencyMoves)
{
  LatencySlew slew;
  LatencySlewReset(&slew, 11.6 * kMs);
  double previous = -1.0;
  for (int step = 0; step <= 2000; step++) {
    double now = 50.0 + step * 0.001;
    double wanted = step < 500 ? 11.6 * kMs : step < 1200 ? 52.0 * kMs : 5.0 * kMs;
    double latency = LatencySlewStep(&slew, wanted, now);
    // A steady stream: heard 10.0 s at the anchor 50.0, a buffer handed over past it.
    double heard = HeardSecondsAt(10.0 + step * 0.001, now, 0.0232, latency, now);
    if (previous >= 0.0) {
      SCOPED_TRACE(step);
      EXPECT_GT(heard - previous, 0.001 * (1.0 - kLatencySlewRate) - 1e-12);
      EXPECT_LT(heard - previous, 0.001 * (1.0 + kLatencySlewRate) + 1e-12);
    }
    previous = heard;
  }
}

struct HeardCase {
  const char* name;
  double heard, anchor_at, ahead, latency_ms, when;
  double expected;
};

static const HeardCase kHeardCases[] = {
  // At the anchor with no latency: the layer's own count.
  {"AtTheAnchorNoLatency", 10.0, 100.0, 0.0232, 0.0, 100.0, 10.0},
  // The server holds 23.2 ms: at the anchor the listener is that far behind.
  {"LatencyBehindTheAnchor", 10.0, 100.0, 0.0232, 23.2, 100.0, 10.0 - 0.0232},
  // Between mixes it moves in real time.
  {"MovesInRealTime", 10.0, 100.0, 0.0232, 23.2, 100.010, 10.0 - 0.0132},
  // A frame seen 16 ms from now shows what will be heard then.
  {"AMomentAhead", 10.0, 100.0, 0.0232, 23.2, 100.016, 10.0 - 0.0072},
  // Never past what was handed over, however late: the end holds once its sound arrived.
  {"HoldsAtTheEndOfWhatWasHandedOver", 10.0, 100.0, 0.0232, 23.2, 105.0, 10.0232},
  {"ReachesTheEndOnlyAfterTheLatency", 10.0, 100.0, 0.0232, 23.2, 100.0232, 10.0},
};

void PrintTo(const HeardCase& c, std::ostream* os) { *os << c.name; }

class HeardSecondsTable : public testing::TestWithParam<HeardCase> {};

TEST_P(HeardSecondsTable, PositionHeardAtAMoment)
{
  const HeardCase& c = GetParam();
  EXPECT_NEAR(HeardSecondsAt(c.heard, c.anchor_at, c.ahead, c.latency_ms * kMs, c.when), c.expected, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Anchor, HeardSecondsTable, testing::ValuesIn(kHeardCases),
                         [](const testing::TestParamInfo<HeardCase>& info) { return info.param.name; });

TEST(MedianOf, OddEvenAndNone)
{
  const double values[] = {5.0, 1.0, 4.0, 2.0, 3.0};
  EXPECT_EQ(MedianOf(values, 5), 3.0);
  EXPECT_EQ(MedianOf(values, 4), 3.0);   // 1 2 4 5
  EXPECT_EQ(MedianOf(values, 1), 5.0);
  EXPECT_EQ(MedianOf(values, 0), 0.0);
}

}  // namespace
