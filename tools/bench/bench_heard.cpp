// bench_heard: how far the music time a frame shows lies from the music heard when the
// frame is swapped. It starts a PulseAudio server of its own with a null sink, plays a
// click track as the soundtrack through the engine's audio layer, and runs a frame loop
// as the show's: read the clock (the engine's clock step), draw for most of a frame
// period, swap. The sink's monitor is recorded; each click's sound dates the music heard
// at every swap. Prints, per frame rate, the median and the 10th to 90th percentile of
// (music time shown - music heard at the swap), the latency the layer used, and the cost
// of following the server: its questions and the CPU they took on their thread, and the
// clock step's time on the frame loop.
// Usage (under X, e.g. xvfb-run): bench_heard [SECONDS] [FPS...]   (default 8 s, 30 and 60)
#include "engine/audio.h"
#include "engine/audio_server.h"
#include "engine/clock.h"
#include "engine/engine.h"
#include "engine/seen.h"
#include "tools/bench/bench_common.h"
#include "tools/common/pulse_monitor.h"

#include <GL/freeglut.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

static const double kClickEvery = 0.25;   // s
static const double kWarmUp     = 3.0;    // s of frames before the figures count (a new stream on
                                          // a null sink stands still for about 2 s)

struct Frame {
  double shown;     // music s the frame shows
  double swapped;   // monotonic s
};

static void Display(void) {}

// One run at fps: the frames, and when each click was heard.
static bool Run(const std::string& wav, const ClickTrack& track, double fps, double seconds)
{
  double period = 1.0 / fps;
  int saved = QuietStdout();
  InitAudio(wav.c_str());
  RestoreStdout(saved);
  music_started = -1;
  ResetFrameLead();

  std::vector<Frame> frames;
  std::vector<double> step_costs;
  bool recording = false;
  double start = MonotonicSeconds();
  while (MonotonicSeconds() - start < seconds + kWarmUp) {
    double read = MonotonicSeconds();
    MusicClockStep();                          // the engine's clock step: sets millis
    step_costs.push_back(MonotonicSeconds() - read);
    double shown = millis / 1000.0;
    // Drawing: a frame's worth of time less a little, finished on the GPU.
    glClearColor((float)(frames.size() % 2), 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    double until = read + period * 0.9;
    while (MonotonicSeconds() < until)
      usleep(200);
    glFinish();
    glutSwapBuffers();
    double swapped = MonotonicSeconds();
    NoteFrameSwapped(swapped);
    glutMainLoopEvent();
    double wait = read + period - MonotonicSeconds();
    if (wait > 0.0)
      usleep((useconds_t)(wait * 1e6));
    if (!recording && swapped - start > 0.3) {
      std::string why = MonitorStart(track.rate);
      if (!why.empty()) {
        fprintf(stderr, "bench_heard: %s\n", why.c_str());
        return false;
      }
      recording = true;
    }
    if (swapped - start > kWarmUp)
      frames.push_back(Frame{shown, swapped});
  }
  std::string why;
  std::vector<double> heard = MonitorStop(&why);
  AudioLatencyInfo latency;
  AudioLatency(&latency);
  int answers = 0;
  double follower_cpu = 0.0;
  ServerLatencyCost(&answers, &follower_cpu);
  AudioFree();
  if (heard.size() < 4) {
    fprintf(stderr, "bench_heard: %zu clicks recorded (%s)\n", heard.size(), why.c_str());
    return false;
  }
  // Which click each one heard was: the music time of a click heard amid the frames is
  // about what the frames then showed (they are off by far less than the spacing).
  const Frame& middle = frames[frames.size() / 2];
  double ref = heard.front();
  for (double h : heard)
    if (fabs(h - middle.swapped) < fabs(ref - middle.swapped))
      ref = h;
  double ref_music = middle.shown + (ref - middle.swapped);
  double first_offset = ref - track.Click((int)floor((ref_music - track.first) / kClickEvery + 0.5));
  // The music heard at a swap: the last click heard before it, plus the time since (the
  // music plays on at the rate of real time between two clicks). Each click is named by
  // its distance from the first, so a click lost does not shift the rest.
  std::vector<double> diffs;
  size_t k = 0;
  for (const Frame& f : frames) {
    while (k + 1 < heard.size() && heard[k + 1] <= f.swapped)
      k++;
    if (heard[k] > f.swapped || f.swapped - heard[k] > kClickEvery)
      continue;
    double music = track.Click((int)floor((heard[k] - first_offset - track.first) / kClickEvery + 0.5));
    diffs.push_back(f.shown - (music + (f.swapped - heard[k])));
  }
  if (diffs.empty()) {
    fprintf(stderr, "bench_heard: no frame between two clicks heard\n");
    return false;
  }
  Spread e = SpreadOf(diffs);
  Spread cost = SpreadOf(step_costs);
  printf("bench_heard: %.0f fps, %zu frames measured, %zu clicks heard\n", fps, diffs.size(), heard.size());
  printf("  shown - heard at the swap   %+.1f ms median, %+.1f .. %+.1f ms (p10..p90)\n", e.median * 1000.0,
         e.p10 * 1000.0, e.p90 * 1000.0);
  printf("  latency used                %.1f ms (%s %.1f ms, offset %+.1f ms); frame lead %.1f ms\n",
         latency.seconds * 1000.0, AudioLatencySourceName(latency.source), latency.reported * 1000.0,
         latency.offset * 1000.0, FrameLeadSeconds() * 1000.0);
  printf("  server questions            %d answered, %.2f ms CPU on their thread (%.3f ms each)\n", answers,
         follower_cpu * 1000.0, answers > 0 ? follower_cpu * 1000.0 / answers : 0.0);
  printf("  clock step on the frame loop %.1f us median, %.1f us p90\n", cost.median * 1e6, cost.p90 * 1e6);
  return true;
}

int main(int argc, char** argv)
{
  double seconds = argc > 1 ? atof(argv[1]) : 8.0;
  std::vector<double> rates;
  for (int i = 2; i < argc; i++)
    rates.push_back(atof(argv[i]));
  if (rates.empty())
    rates = {30.0, 60.0};

  std::string why = getenv("PULSE_SERVER") ? "" : PulseServerStart();
  if (!why.empty()) {
    fprintf(stderr, "bench_heard: %s\n", why.c_str());
    return 1;
  }
  setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
  ClickTrack track = {44100, 0.5, kClickEvery, (int)((seconds + kWarmUp + 1.0) / kClickEvery)};
  std::string wav = "/tmp/bench_heard_" + std::to_string(getpid()) + ".wav";
  if (!WriteClickWav(track, wav)) {
    fprintf(stderr, "bench_heard: cannot write %s\n", wav.c_str());
    return 1;
  }

  int glut_argc = 1;
  char* glut_argv[] = {argv[0], NULL};
  glutInit(&glut_argc, glut_argv);
  glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE);
  glutInitWindowSize(800, 600);
  glutCreateWindow("bench_heard");
  glutDisplayFunc(Display);

  printf("bench_heard: load average %.2f on %ld cores\n", MachineLoad(), sysconf(_SC_NPROCESSORS_ONLN));
  bool ok = true;
  for (double fps : rates)
    ok = Run(wav, track, fps, seconds) && ok;
  unlink(wav.c_str());
  PulseServerStop();
  return ok ? 0 : 1;
}
