// bench_scenes: frames per second of each scene through the engine's own frame loop,
// at 1280x720 and 640x360, with the show's shaders, images and model; the share of
// each pass in a frame (glFinish-timed); and, for comparison, a bare loop that draws
// the same passes with the same shaders and nothing else: the same scene functions
// with the uniform entry points turned into no-ops (no lookups, no sets) and no logic
// step (no clock, playlist or slots), only scene, VHS pass and buffer swap.
// Usage: bench_scenes [SECONDS] [DATA_ROOT] [standin]. SECONDS per measure (default 3);
// DATA_ROOT holds data/ (default: the source tree); "standin" replaces the eight
// programs with one trivial test program (tests/fixtures/scenes/probe), which shows
// what the passes cost without the show's shaders. Needs an X server of at least
// 1280x720, e.g. xvfb-run -a -s "-screen 0 1280x1024x24" build/tools/bench_scenes
#include "engine/engine.h"
#include "model/model.h"
#include "scenes/scenes.h"

#include <GL/freeglut.h>
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

static const double kFrameStepMs = 1000.0 / 30.0;   // music time per frame
static const int    kWarmUpFrames = 10;
static const int    kShareFrames  = 30;             // glFinish-timed frames per scene
static const int    kMaxPasses    = 8;
static const int    kRounds       = 6;              // alternating engine / bare slices

struct SceneRun { const char* name; int index; double start_ms; };
static const SceneRun kScenes[] = {
  {"lead-mask", 0, 0.0}, {"cop", 1, 111844.0}, {"eye", 2, 188737.0},
  {"3d-model", 3, 300000.0}, {"red-circle", 4, 300000.0},
};
struct Size { int width, height; };
static const Size kSizes[] = {{1280, 720}, {640, 360}};

// ---------------------------------------------------------------- clock
static double bench_ms = 0.0;   // the substitute music clock, ms
static void   BenchStart(void)   {}
static double BenchSeconds(void) { return bench_ms / 1000.0; }

static double Now(void)
{
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// ---------------------------------------------------------------- bare loop: uniforms off
static PFNGLGETUNIFORMLOCATIONPROC real_GetUniformLocation;
static PFNGLUNIFORM1FPROC          real_Uniform1f;
static PFNGLUNIFORM1IPROC          real_Uniform1i;
static GLint GLAPIENTRY NoLookup(GLuint, const GLchar*) { return -1; }
static void  GLAPIENTRY NoUniform1f(GLint, GLfloat) {}
static void  GLAPIENTRY NoUniform1i(GLint, GLint) {}

static void UniformsOff(bool off)
{
  if (off) {
    real_GetUniformLocation = __glewGetUniformLocation; __glewGetUniformLocation = NoLookup;
    real_Uniform1f = __glewUniform1f;                   __glewUniform1f = NoUniform1f;
    real_Uniform1i = __glewUniform1i;                   __glewUniform1i = NoUniform1i;
  } else {
    __glewGetUniformLocation = real_GetUniformLocation;
    __glewUniform1f = real_Uniform1f;
    __glewUniform1i = real_Uniform1i;
  }
}

// ---------------------------------------------------------------- pass timing
// Every pass makes its program current first, so a glFinish at each glUseProgram
// splits the frame into passes.
static PFNGLUSEPROGRAMPROC real_UseProgram;
static double pass_mark;
static int    pass_count;
static double pass_seconds[kMaxPasses + 1];   // [0]: before the first pass

static void GLAPIENTRY TimedUseProgram(GLuint program)
{
  glFinish();
  double now = Now();
  if (pass_count <= kMaxPasses)
    pass_seconds[pass_count] += now - pass_mark;
  pass_mark = now;
  pass_count++;
  real_UseProgram(program);
}

// ---------------------------------------------------------------- scenes
static void EnterScene(const SceneRun& run)
{
  // Through the playlist where it can choose the scene, so that its start time is set.
  bench_ms = run.start_ms > 1.0 ? 0.0 : 150000.0;
  logic();
  bench_ms = run.start_ms;
  logic();
  if (run.index > 2) {
    current_scene = run.index;
    scene_start_millis = (float)run.start_ms;
  }
  beatmode = 1;   // the eye scene with its text overlay: its heavier case
  for (int i = 0; i < kWarmUpFrames; i++) {
    bench_ms += kFrameStepMs;
    display();
  }
  glFinish();
}

// Frames drawn in `seconds` through the frame loop: display() as the toolkit calls it.
static int EngineFrames(double seconds, double* elapsed)
{
  int frames = 0;
  double start = Now();
  while (Now() - start < seconds) {
    bench_ms += kFrameStepMs;
    display();
    frames++;
  }
  glFinish();
  *elapsed += Now() - start;
  return frames;
}

// The same passes with the uniform entry points as no-ops and no logic step.
static int BareFrames(double seconds, double* elapsed)
{
  UniformsOff(true);
  int frames = 0;
  double start = Now();
  while (Now() - start < seconds) {
    bench_ms += kFrameStepMs;
    millis = (float)bench_ms;
    scene_render[current_scene]();
    VHSPost();
    glutSwapBuffers();
    frames++;
  }
  glFinish();
  *elapsed += Now() - start;
  UniformsOff(false);
  return frames;
}

// Engine and bare loop in alternating slices, so that load from other processes on
// the machine falls on both alike.
static void MeasureFps(const SceneRun& run, double seconds, double* engine_fps, double* bare_fps)
{
  EnterScene(run);
  int engine_frames = 0, bare_frames = 0;
  double engine_time = 0.0, bare_time = 0.0;
  for (int round = 0; round < kRounds; round++) {
    engine_frames += EngineFrames(seconds / kRounds, &engine_time);
    bare_frames += BareFrames(seconds / kRounds, &bare_time);
  }
  *engine_fps = engine_frames / engine_time;
  *bare_fps = bare_frames / bare_time;
}

// Shares of the frame: each pass (the VHS pass last) and the buffer swap.
static std::string PassShares(const SceneRun& run)
{
  EnterScene(run);
  memset(pass_seconds, 0, sizeof pass_seconds);
  double swap_seconds = 0.0;
  int passes = 0;
  real_UseProgram = __glewUseProgram;
  __glewUseProgram = TimedUseProgram;
  for (int i = 0; i < kShareFrames; i++) {
    bench_ms += kFrameStepMs;
    glFinish();
    pass_mark = Now();
    pass_count = 0;
    scene_render[current_scene]();
    VHSPost();
    glFinish();
    double end = Now();
    if (pass_count <= kMaxPasses)
      pass_seconds[pass_count] += end - pass_mark;
    passes = pass_count;
    glutSwapBuffers();
    glFinish();
    swap_seconds += Now() - end;
    logic();
  }
  __glewUseProgram = real_UseProgram;

  double total = swap_seconds;
  for (int p = 0; p <= passes && p <= kMaxPasses; p++)
    total += pass_seconds[p];
  std::string out;
  char item[64];
  if (pass_seconds[0] / total >= 0.005) {
    snprintf(item, sizeof item, "pre %.0f%% ", 100.0 * pass_seconds[0] / total);
    out += item;
  }
  for (int p = 1; p <= passes && p <= kMaxPasses; p++) {
    if (p == passes)
      snprintf(item, sizeof item, "vhs %.0f%% ", 100.0 * pass_seconds[p] / total);
    else
      snprintf(item, sizeof item, "p%d %.0f%% ", p, 100.0 * pass_seconds[p] / total);
    out += item;
  }
  snprintf(item, sizeof item, "swap %.0f%%  (%.1f ms/frame timed)", 100.0 * swap_seconds / total,
           1000.0 * total / kShareFrames);
  out += item;
  return out;
}

// The 3D model scene leaves depth testing and lighting on for whatever follows; the
// show never runs a scene after it, so the bench switches them off again.
static void UndoModelSceneState(void)
{
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_LIGHTING);
  glDisable(GL_LIGHT0);
  glDisable(GL_LIGHT1);
  glDisable(GL_NORMALIZE);
  glDisable(GL_CULL_FACE);
  glDisable(GL_COLOR_MATERIAL);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
}

// ---------------------------------------------------------------- window
// The window follows the size asked (the toolkit may answer a first request with the
// size it had before leaving full screen, so the request is repeated), then the
// engine's reshape rebuilds the framebuffers at that size.
static void SizeWindow(int width, int height)
{
  for (int i = 0; i < 400; i++) {
    if (i % 20 == 0)
      glutReshapeWindow(width, height);
    glutMainLoopEvent();
    if (glutGet(GLUT_WINDOW_WIDTH) == width && glutGet(GLUT_WINDOW_HEIGHT) == height)
      break;
    usleep(5000);
  }
  if (glutGet(GLUT_WINDOW_WIDTH) != width || glutGet(GLUT_WINDOW_HEIGHT) != height)
    fprintf(stderr, "bench_scenes: the window is %dx%d, not %dx%d\n",
            glutGet(GLUT_WINDOW_WIDTH), glutGet(GLUT_WINDOW_HEIGHT), width, height);
  reshape(width, height);
}

// The loaders log every step; the figures should stand alone on standard output.
static int QuietStdout(void)
{
  fflush(stdout);
  int saved = dup(1);
  int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  close(null);
  return saved;
}

static void RestoreStdout(int saved)
{
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
}

int main(int argc, char** argv)
{
  double seconds = argc > 1 ? atof(argv[1]) : 3.0;
  std::string root;
  if (argc > 2) {
    root = argv[2];
  } else {
    char here[] = __FILE__;
    root = dirname(dirname(here));
  }
  if (chdir(root.c_str()) != 0) {
    fprintf(stderr, "bench_scenes: cannot enter %s\n", root.c_str());
    return 1;
  }

  int saved = QuietStdout();
  InitGraphics(argc > 0 ? 1 : 0, argv);
  reshape(kSizes[0].width, kSizes[0].height);
  LoadShaderPrograms();
  const bool standin = argc > 3 && strcmp(argv[3], "standin") == 0;
  if (standin) {
    GLuint* programs[] = {&projector_shaderProg, &console_shaderProg, &eye_shaderProg,
                          &eye_post_shaderProg, &fsquad_shaderProg, &copquad_shaderProg,
                          &redcircle_shaderProg, &vhs_shaderProg};
    for (GLuint* program : programs)
      *program = LoadShader("tests/fixtures/scenes/probe");
  }
  LoadImages();
  LoadModel();
  SetMusicClock(BenchStart, BenchSeconds);
  RestoreStdout(saved);

  printf("bench_scenes: %s, data from %s/data, %s shaders, %.1f s per measure\n",
         (const char*)glGetString(GL_RENDERER), root.c_str(), standin ? "stand-in" : "the show's",
         seconds);
  for (const Size& size : kSizes) {
    saved = QuietStdout();
    SizeWindow(size.width, size.height);
    RestoreStdout(saved);
    printf("\n%dx%d\n%-11s %10s %10s %8s   %s\n", size.width, size.height, "scene",
           "engine fps", "bare fps", "engine/bare", "share of frame time per pass");
    for (const SceneRun& run : kScenes) {
      saved = QuietStdout();
      double engine = 0.0, bare = 0.0;
      MeasureFps(run, seconds, &engine, &bare);
      std::string shares = PassShares(run);
      RestoreStdout(saved);
      printf("%-11s %10.1f %10.1f %10.1f%%   %s\n", run.name, engine, bare, 100.0 * engine / bare,
             shares.c_str());
      fflush(stdout);
      if (run.index == 3)
        UndoModelSceneState();
    }
  }
  glFinish();   // nothing left for the driver to compile while the display closes
  return 0;
}
