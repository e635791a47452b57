// clock_probe: plays a soundtrack and samples the music clock the way the frame loop
// reads it, then prints how smooth and how honest it is:
//   largest and median step between readings, the largest jump (a step minus the real
//   time that passed between the two readings, so a stalled sampler does not count as
//   a jump of the clock), how often it went backwards, and how far it strays from
//   SDL_mixer's own position less the audio still buffered, measured right after each
//   mixer update.
// Then it seeks about the stream SEEKS times (forward and back) and pauses and resumes
// it, and prints: how far the first clock reading after a seek lies from the position
// asked for, how long after the seek the clock moves on from there, how far the clock
// strays from the mixer's heard position in the half second after a seek, how far it
// moves once paused, and its step at the resume.
// Usage: clock_probe [FILE.mp3] [SECONDS] [SEEKS]. Run it with SDL_AUDIODRIVER=dummy to
// play in real time without a sound card.
#include "engine/audio.h"
#include "engine/clock.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <vector>

static const double kSampleEvery = 0.0005;   // seconds between readings

static const double kAfterSeek = 0.5;   // seconds watched after each seek

struct SeekFigures {
  int    count;
  double first_error;      // largest |first reading - target|, s
  double median_latency;   // wall s from the seek until the clock reads past the target
  double worst_latency;
  double worst_stray;      // largest |clock - mixer's heard position| after seeks, s
  int    backwards;
};

struct PauseFigures {
  double moved;         // how far the clock went after the pause, s
  double drift;         // how far it went while held, s
  double resume_step;   // first reading after the resume minus the held one, s
};

static void Sleep(double seconds)
{
  struct timespec pause = {(time_t)seconds, (long)((seconds - (time_t)seconds) * 1e9)};
  nanosleep(&pause, NULL);
}

// Seeks to positions spread over the stream, forward and back, watching each one.
static SeekFigures ProbeSeeks(uint32_t stream, int seeks)
{
  SeekFigures f = {0, 0.0, 0.0, 0.0, 0.0, 0};
  double length = AudioStreamLengthSeconds(stream);
  std::vector<double> latencies;
  for (int k = 0; k < seeks; k++) {
    // A stride of 0.618 of the length, folded back: forward and backward jumps.
    double target = fmod(0.1 + k * 0.618, 0.8) * length;
    double seek_at = MonotonicSeconds();
    if (!AudioStreamSeek(stream, target)) {
      fprintf(stderr, "clock_probe: seek to %.3f s failed (error %d)\n", target, AudioErrorCode());
      continue;
    }
    double first = AudioStreamSeconds(stream);
    f.first_error = std::max(f.first_error, fabs(first - target));
    f.count++;

    double previous = first, moved_at = -1.0, last_update = 0.0;
    while (MonotonicSeconds() - seek_at < kAfterSeek) {
      Sleep(kSampleEvery);
      double clock = AudioStreamSeconds(stream);
      double now = MonotonicSeconds();
      if (clock < previous)
        f.backwards++;
      previous = clock;
      if (moved_at < 0.0 && clock > target)
        moved_at = now;
      double mixer, buffered, updated_at;
      AudioStreamMixerState(stream, &mixer, &buffered, &updated_at);
      if (updated_at != last_update && updated_at > seek_at) {
        last_update = updated_at;
        double heard = mixer - buffered + (now - updated_at);
        f.worst_stray = std::max(f.worst_stray, fabs(clock - heard));
      }
    }
    if (moved_at >= 0.0)
      latencies.push_back(moved_at - seek_at);
  }
  std::sort(latencies.begin(), latencies.end());
  if (!latencies.empty()) {
    f.median_latency = latencies[latencies.size() / 2];
    f.worst_latency = latencies.back();
  }
  return f;
}

static PauseFigures ProbePause(uint32_t stream)
{
  PauseFigures f = {0.0, 0.0, 0.0};
  AudioStreamSeek(stream, 0.2 * AudioStreamLengthSeconds(stream));
  Sleep(0.2);
  double before = AudioStreamSeconds(stream);
  AudioStreamPause(stream, 1);
  Sleep(0.1);
  double held = AudioStreamSeconds(stream);
  Sleep(0.3);
  double later = AudioStreamSeconds(stream);
  AudioStreamPause(stream, 0);
  double resumed = AudioStreamSeconds(stream);
  f.moved = held - before;
  f.drift = later - held;
  f.resume_step = resumed - later;
  return f;
}

int main(int argc, char** argv)
{
  const char* path = argc > 1 ? argv[1] : "data/music/main_theme.mp3";
  double seconds = argc > 2 ? atof(argv[2]) : 5.0;

  if (!AudioInit(44100)) {
    fprintf(stderr, "clock_probe: no audio output (error %d)\n", AudioErrorCode());
    return 1;
  }
  uint32_t stream = AudioStreamOpen(path);
  if (stream == 0) {
    fprintf(stderr, "clock_probe: cannot open %s (error %d)\n", path, AudioErrorCode());
    return 1;
  }
  AudioStreamPlay(stream);

  std::vector<double> steps;
  double previous = AudioStreamSeconds(stream);
  double previous_at = MonotonicSeconds();
  double last_update = 0.0, worst_stray = 0.0, worst_jump = 0.0;
  int backwards = 0, updates = 0;
  double start = MonotonicSeconds();
  struct timespec pause = {0, (long)(kSampleEvery * 1e9)};

  while (MonotonicSeconds() - start < seconds) {
    nanosleep(&pause, NULL);
    double now_clock = AudioStreamSeconds(stream);
    double now = MonotonicSeconds();
    double mixer, buffered, updated_at;
    AudioStreamMixerState(stream, &mixer, &buffered, &updated_at);

    if (now_clock < previous)
      backwards++;
    steps.push_back(now_clock - previous);
    if (now_clock > previous)
      worst_jump = std::max(worst_jump, (now_clock - previous) - (now - previous_at));
    previous = now_clock;
    previous_at = now;

    // Right after a mixer update its heard position is known exactly: compare.
    if (updated_at != last_update && updated_at != 0.0) {
      last_update = updated_at;
      updates++;
      double heard = mixer - buffered + (now - updated_at);
      worst_stray = std::max(worst_stray, fabs(now_clock - heard));
    }
  }
  int seeks = argc > 3 ? atoi(argv[3]) : 10;
  SeekFigures figures = ProbeSeeks(stream, seeks);
  PauseFigures paused = ProbePause(stream);
  double length = AudioStreamLengthSeconds(stream);
  AudioFree();

  std::vector<double> sorted = steps;
  std::sort(sorted.begin(), sorted.end());
  double median = sorted.empty() ? 0.0 : sorted[sorted.size() / 2];
  double largest = sorted.empty() ? 0.0 : sorted.back();
  printf("clock_probe: %zu readings over %.1f s, %d mixer updates\n", steps.size(), seconds, updates);
  printf("  largest step   %.3f ms\n", largest * 1000.0);
  printf("  median step    %.3f ms\n", median * 1000.0);
  printf("  largest jump   %.3f ms beyond the real time between readings\n", worst_jump * 1000.0);
  printf("  backwards      %d\n", backwards);
  printf("  largest stray  %.3f ms from the mixer's heard position\n", worst_stray * 1000.0);
  printf("clock_probe: %d seeks over %.1f s of stream\n", figures.count, length);
  printf("  seek to first clock reading  %.3f ms from the position asked for (largest)\n",
         figures.first_error * 1000.0);
  printf("  seek to moving on            %.3f ms median, %.3f ms largest (wall)\n",
         figures.median_latency * 1000.0, figures.worst_latency * 1000.0);
  printf("  stray after a seek           %.3f ms from the mixer's heard position (largest)\n",
         figures.worst_stray * 1000.0);
  printf("  backwards between seeks      %d\n", figures.backwards);
  printf("clock_probe: pause and resume\n");
  printf("  moved once paused            %.3f ms (the buffer handed over plays out)\n",
         paused.moved * 1000.0);
  printf("  moved while held             %.3f ms\n", paused.drift * 1000.0);
  printf("  step at resume               %.3f ms\n", paused.resume_step * 1000.0);
  return 0;
}
