// clock_probe: plays a soundtrack and samples the music clock the way the frame loop
// reads it, then prints how smooth and how honest it is:
//   largest and median step between readings, the largest jump (a step minus the real
//   time that passed between the two readings, so a stalled sampler does not count as
//   a jump of the clock), how often it went backwards, and how far it strays from
//   SDL_mixer's own position less the audio still buffered, measured right after each
//   mixer update.
// Usage: clock_probe [FILE.mp3] [SECONDS]. Run it with SDL_AUDIODRIVER=dummy to play in
// real time without a sound card.
#include "engine/audio.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <vector>

static const double kSampleEvery = 0.0005;   // seconds between readings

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
  double previous_at = AudioMonotonicSeconds();
  double last_update = 0.0, worst_stray = 0.0, worst_jump = 0.0;
  int backwards = 0, updates = 0;
  double start = AudioMonotonicSeconds();
  struct timespec pause = {0, (long)(kSampleEvery * 1e9)};

  while (AudioMonotonicSeconds() - start < seconds) {
    nanosleep(&pause, NULL);
    double now_clock = AudioStreamSeconds(stream);
    double now = AudioMonotonicSeconds();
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
  return 0;
}
