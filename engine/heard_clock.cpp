// The heard clock's arithmetic: see heard_clock.h.
#include "engine/heard_clock.h"

#include <algorithm>

static const int kMedianMax = 16;   // the most values MedianOf sorts

void LatencyReportsClear(LatencyReports* reports)
{
  reports->count = 0;
  reports->next = 0;
}

int LatencyReportAdd(LatencyReports* reports, double buffer_seconds, double sink_seconds)
{
  double seconds = buffer_seconds + sink_seconds;
  if (!(seconds > 0.0))                 // pipewire-pulse reports 0 for both
    return 0;
  reports->seconds[reports->next] = seconds;
  reports->next = (reports->next + 1) % LATENCY_REPORTS;
  if (reports->count < LATENCY_REPORTS)
    reports->count++;
  return 1;
}

double MedianOf(const double* values, int count)
{
  if (count <= 0)
    return 0.0;
  double sorted[kMedianMax];
  if (count > kMedianMax)
    count = kMedianMax;
  for (int i = 0; i < count; i++) {        // insertion: a handful of values
    int j = i;
    for (; j > 0 && sorted[j - 1] > values[i]; j--)
      sorted[j] = sorted[j - 1];
    sorted[j] = values[i];
  }
  int half = count / 2;
  return count % 2 ? sorted[half] : 0.5 * (sorted[half - 1] + sorted[half]);
}

double LatencyReportsMean(const LatencyReports* reports)
{
  if (reports->count <= 0)
    return 0.0;
  double sum = 0.0;
  for (int i = 0; i < reports->count; i++)
    sum += reports->seconds[i];
  return sum / reports->count;
}

void LatencySlewReset(LatencySlew* slew, double applied)
{
  slew->applied = applied;
  slew->at = -1.0;
}

double LatencySlewStep(LatencySlew* slew, double wanted, double now)
{
  if (slew->at >= 0.0 && now > slew->at) {
    double room = kLatencySlewRate * (now - slew->at);
    slew->applied += std::max(-room, std::min(room, wanted - slew->applied));
  }
  if (now > slew->at)
    slew->at = now;
  return slew->applied;
}

double HeardSecondsAt(double heard, double anchor_at, double ahead, double latency, double when)
{
  // What the layer handed over `latency` before `when`, at most all it handed over.
  double since = std::min(when - latency - anchor_at, ahead);
  return heard + since;
}

double SmoothedMixTime(double previous, double previous_buffer, double now)
{
  if (previous <= 0.0)
    return now;
  double due = previous + previous_buffer;
  double error = now - due;
  // Late by more than a buffer: a stall, and the sound stopped with it. Early by half a
  // buffer or more: the mixes that catch up after one, or a device that takes buffers
  // faster than they play (a driver that writes to a file); there is no schedule to keep.
  if (error > previous_buffer || error < -0.5 * previous_buffer)
    return now;
  return due + kMixTimeGain * error;
}
