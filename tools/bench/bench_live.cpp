// bench_live: how soon the live mode shows what the author did, measured against the
// frame time of the same run.
//   save-to-frame: a shader saved (new file renamed over the old) until the first frame
//                  drawn with the rebuilt program has finished;
//   seek-to-frame: a seek key until the first frame at the new time has finished.
// Runs the show's start-up on a scratch copy of data/ (the saves must not touch the
// real one), live mode on, the soundtrack playing on SDL's dummy driver unless
// SDL_AUDIODRIVER says otherwise. Needs an X display (xvfb-run).
//   usage: bench_live [ROUNDS]   (from the repository's root, where data/ is)
#include "bench_common.h"
#include "engine/engine.h"
#include "engine/clock.h"
#include "live/live.h"
#include "sync/sync.h"

#include <GL/freeglut.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

// One frame as the toolkit would run it: the window's events, then display (which
// runs logic at its end), finished.
static void Frame(void)
{
  glutMainLoopEvent();
  display();
  glFinish();
}

static double Median(std::vector<double> v)
{
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

static void Report(const char* what, const std::vector<double>& ms, double frame_ms, double target_ms)
{
  double median = Median(ms), worst = *std::max_element(ms.begin(), ms.end());
  printf("%-14s median %6.1f ms  worst %6.1f ms  = %4.1f frames  target %3.0f ms + 1 frame (%5.1f ms): %s\n",
         what, median, worst, median / frame_ms, target_ms, target_ms + frame_ms,
         median <= target_ms + frame_ms ? "met" : "MISSED");
}

int main(int argc, char** argv)
{
  int rounds = argc > 1 ? atoi(argv[1]) : 10;
  if (rounds < 1)
    rounds = 1;
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  AvoidShaderCacheFault();                 // as nimbora --live does
  fs::path scratch = EnterScratchCopyOfData("nimbora-bench-live");
  if (scratch.empty())
    return 1;
  std::string vhs;
  {
    std::ifstream in("data/shaders/vhs.fs", std::ios::binary);
    vhs.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // The show's start-up, its log out of the way.
  fflush(stdout);
  int log = dup(1);
  if (!freopen("/dev/null", "w", stdout))
    return 1;
  RunStartupStages(STAGE_BANNER, STAGE_SOUNDTRACK, 1, argv);
  StartLiveMode();
  for (int i = 0; i < 30; i++)             // the window takes its size, the music starts
    Frame();

  // The peer: plain frames of this run.
  const int kFrames = 60;
  double began = MonotonicSeconds();
  for (int i = 0; i < kFrames; i++)
    Frame();
  double frame_ms = (MonotonicSeconds() - began) * 1000.0 / kFrames;

  std::vector<double> save_ms, seek_ms;
  std::vector<float> seek_to;              // where each seek landed, music ms
  for (int round = 0; round < rounds; round++) {
    // A save: a comment that changes makes it a new source each time.
    GLuint before = vhs_shaderProg;
    std::string source = vhs + "\n// round " + std::to_string(round) + "\n";
    std::ofstream("data/shaders/vhs.fs.new", std::ios::binary) << source;
    double saved = MonotonicSeconds();
    fs::rename("data/shaders/vhs.fs.new", "data/shaders/vhs.fs");
    while (vhs_shaderProg == before && MonotonicSeconds() - saved < 5.0)
      Frame();                             // the frame whose logic reloads ...
    Frame();                               // ... and the first drawn with the new program
    save_ms.push_back((MonotonicSeconds() - saved) * 1000.0);

    // A seek, as the Up key makes it.
    double pressed = MonotonicSeconds();
    LiveSpecialKey(GLUT_KEY_UP, 0, 0);
    Frame();
    seek_ms.push_back((MonotonicSeconds() - pressed) * 1000.0);
    seek_to.push_back(millis);
    if (millis > 250000.0f)
      LiveSpecialKey(GLUT_KEY_HOME, 0, 0);
    for (int i = 0; i < 10; i++)
      Frame();
  }

  fflush(stdout);
  dup2(log, 1);
  double load[3] = {0, 0, 0};
  FILE* loadavg = fopen("/proc/loadavg", "r");
  if (loadavg) {
    if (fscanf(loadavg, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3)
      load[0] = -1;
    fclose(loadavg);
  }
  printf("bench_live: %dx%d window, show data, %d rounds, load average %.2f\n", g_Width, g_Height,
         rounds, load[0]);
  printf("frame (peer)   mean   %6.1f ms over %d frames (%.1f fps)\n", frame_ms, kFrames, 1000.0 / frame_ms);
  Report("save-to-frame", save_ms, frame_ms, 200.0);
  Report("seek-to-frame", seek_ms, frame_ms, 100.0);
  size_t worst = std::max_element(seek_ms.begin(), seek_ms.end()) - seek_ms.begin();
  SeekPlaylist(seek_to[worst]);
  printf("(the slowest seek landed at %.0f ms, scene %d)\n", seek_to[worst], current_scene);
  printf("(save-to-frame includes the watcher's settle time of 50 ms)\n");

  fs::remove_all(scratch);
  fflush(stdout);
  _exit(0);                                // the GL and audio threads need no goodbye
}
