// bench_scenes: frames per second of each scene through the engine's own frame loop,
// at 1280x720 and 640x360, with the show's shaders, images and model; the share of
// each pass in a frame (glFinish-timed); and, for comparison, a bare loop that draws
// the same passes with the same shaders and nothing else: the same scene functions
// with the uniform entry points turned into no-ops (no lookups, no sets) and no logic
// step (no clock, playlist or slots), only scene, VHS pass and buffer swap.
// Also a reference loop: six full-window passes of a shader that reads its picture
// three times (tests/fixtures/scenes/reference), each pass drawing into a framebuffer from the one before, the last into
// the window. It tells what this renderer can fill in a frame; it is measured alone at
// each size and again beside every scene, so the scenes' figures can be read against it.
// Engine, bare and reference frames take turns, each finished (glFinish) before the
// next; the frame rates come from the median frame times.
// Usage: bench_scenes [SECONDS] [DATA_ROOT] [WORD...]. SECONDS per loop and scene
// (default 3); DATA_ROOT holds data/ (default: the source tree). Each WORD is one of:
// "standin", which replaces the eight programs with one trivial test program
// (tests/fixtures/scenes/probe) to show what the passes cost without the show's
// shaders; a scene name (lead-mask, cop, eye, model, red-circle), to measure only
// the scenes named; a size, 1280x720 or 640x360, to measure only the sizes named.
// Needs an X server of at least 1280x720, e.g.
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/tools/bench_scenes
#include "bench_common.h"
#include "engine/engine.h"
#include "engine/clock.h"
#include "model/model.h"
#include "scenes/scenes.h"
#include "scenes/passes.h"

#include <GL/freeglut.h>
#include <ctype.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

static const double kFrameStepMs = 1000.0 / 30.0;   // music time per frame
static const int    kWarmUpFrames = 10;
static const int    kShareFrames  = 30;             // glFinish-timed frames per scene
static const int    kMaxPasses    = 8;
static const size_t kMinFrames    = 9;              // per loop, however slow

// A scene to measure: its name as one word, and where it is entered: where the playlist
// starts it, or the show's end for the scenes the playlist never shows.
struct SceneRun { std::string name; int index; bool in_playlist; double start_ms; };

static std::vector<SceneRun> ScenesToRun(void)
{
  std::vector<SceneRun> runs;
  for (int scene = 0; scene < NUM_SCENES; scene++) {
    SceneRun run = {scene_names[scene], scene, false, PlaylistStart(NUM_PLAYLIST)};
    std::replace(run.name.begin(), run.name.end(), ' ', '-');
    for (int entry = 0; entry < NUM_PLAYLIST; entry++)
      if (playlist[entry].scene == scene) {
        run.in_playlist = true;
        run.start_ms = PlaylistStart(entry);
      }
    runs.push_back(run);
  }
  return runs;
}
struct Size { int width, height; };
static const Size kSizes[] = {{1280, 720}, {640, 360}};

// ---------------------------------------------------------------- clock
static double bench_ms = 0.0;   // the substitute music clock, ms
static void   BenchStart(void)   {}
static double BenchSeconds(void) { return bench_ms / 1000.0; }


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
  double now = MonotonicSeconds();
  if (pass_count <= kMaxPasses)
    pass_seconds[pass_count] += now - pass_mark;
  pass_mark = now;
  pass_count++;
  real_UseProgram(program);
}

// ---------------------------------------------------------------- scenes
static void EnterScene(const SceneRun& run)
{
  // Through the playlist where it can choose the scene, so that its start time is set:
  // from another scene's time into this one's.
  bench_ms = run.start_ms > 1.0 ? PlaylistStart(0) : PlaylistStart(1);
  logic();
  bench_ms = run.start_ms;
  logic();
  if (!run.in_playlist) {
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

// One frame through the frame loop, as the toolkit calls it; seconds until drawn.
static double EngineFrame(void)
{
  double start = MonotonicSeconds();
  bench_ms += kFrameStepMs;
  display();
  glFinish();
  return MonotonicSeconds() - start;
}

// One frame of the same passes with the uniform entry points as no-ops and no logic
// step; seconds until drawn.
static double BareFrame(void)
{
  UniformsOff(true);
  double start = MonotonicSeconds();
  bench_ms += kFrameStepMs;
  millis = (float)bench_ms;
  scene_render[current_scene]();
  VHSPost();
  glutSwapBuffers();
  glFinish();
  double seconds = MonotonicSeconds() - start;
  UniformsOff(false);
  return seconds;
}

static double Median(std::vector<double> v)
{
  std::sort(v.begin(), v.end());
  return (v[(v.size() - 1) / 2] + v[v.size() / 2]) / 2.0;
}

// ---------------------------------------------------------------- reference loop
static const int kReferencePasses = 6;
// One frame of the reference loop: fb -> fb2 -> fake_framebuffer -> fb -> fb2 ->
// fake_framebuffer -> window, each pass a full-window quad reading the picture before.
static double ReferenceFrame(GLuint program)
{
  const GLuint targets[kReferencePasses] = {fb2, fake_framebuffer, fb, fb2, fake_framebuffer, 0};
  const GLuint sources[kReferencePasses] = {fb_tex, fb_tex2, fake_framebuffer_tex,
                                            fb_tex, fb_tex2, fake_framebuffer_tex};
  double start = MonotonicSeconds();
  glUseProgram(program);
  glDisable(GL_BLEND);
  glUniform1f(glGetUniformLocation(program, "width"), (float)g_Width);
  glUniform1f(glGetUniformLocation(program, "height"), (float)g_Height);
  glUniform1i(glGetUniformLocation(program, "texture0"), 0);
  glActiveTexture(GL_TEXTURE0);
  for (int pass = 0; pass < kReferencePasses; pass++) {
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, targets[pass]);
    glBindTexture(GL_TEXTURE_2D, sources[pass]);
    DrawScreenQuad();
  }
  glutSwapBuffers();
  glFinish();
  return MonotonicSeconds() - start;
}

static double MeasureReferenceFps(GLuint program, double seconds)
{
  std::vector<double> frames;
  for (int i = 0; i < kWarmUpFrames; i++)
    ReferenceFrame(program);
  double start = MonotonicSeconds();
  while (MonotonicSeconds() - start < seconds || frames.size() < kMinFrames)
    frames.push_back(ReferenceFrame(program));
  return 1.0 / Median(frames);
}

// Engine, bare and reference frames in turn, each finished before the next, so that
// load from other processes on the machine falls on all alike; frame rates from the
// median frame times, which a passing burst of load does not move.
// Also the processor time the whole process (the renderer's threads included) spends
// on an engine frame, and frames of the reference loop in the same turns: on this
// shared virtual machine the speed of the processor drifts by a tenth and more within
// a minute, and the reference measured alongside tells the scene's speed from the
// machine's. (The reference draws over the scene's framebuffers; what the passes cost
// on this renderer does not depend on what those hold.)
struct Figures { double engine_fps, bare_fps, reference_fps, engine_cpu_ms; };

static Figures MeasureFps(const SceneRun& run, double seconds, GLuint reference)
{
  EnterScene(run);
  std::vector<double> engine, bare, ref, cpu;
  double start = MonotonicSeconds();
  while (MonotonicSeconds() - start < 3.0 * seconds || engine.size() < kMinFrames) {
    double cpu_start = ProcessCpuSeconds();
    engine.push_back(EngineFrame());
    cpu.push_back(ProcessCpuSeconds() - cpu_start);
    bare.push_back(BareFrame());
    ref.push_back(ReferenceFrame(reference));
  }
  return {1.0 / Median(engine), 1.0 / Median(bare), 1.0 / Median(ref), 1000.0 * Median(cpu)};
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
    pass_mark = MonotonicSeconds();
    pass_count = 0;
    scene_render[current_scene]();
    VHSPost();
    glFinish();
    double end = MonotonicSeconds();
    if (pass_count <= kMaxPasses)
      pass_seconds[pass_count] += end - pass_mark;
    passes = pass_count;
    glutSwapBuffers();
    glFinish();
    swap_seconds += MonotonicSeconds() - end;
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

int main(int argc, char** argv)
{
  double seconds = argc > 1 ? atof(argv[1]) : 3.0;
  std::string root;
  if (argc > 2) {
    root = argv[2];
  } else {
    root = NIMBORA_SOURCE_DIR;
  }
  if (chdir(root.c_str()) != 0) {
    fprintf(stderr, "bench_scenes: cannot enter %s\n", root.c_str());
    return 1;
  }

  int saved = QuietStdout();
  RunStartupStages(STAGE_WINDOW, STAGE_MODEL, argc > 0 ? 1 : 0, argv);
  reshape(kSizes[0].width, kSizes[0].height);
  // Words after the root: "standin", scene names and sizes.
  bool standin = false;
  std::vector<std::string> scene_words, size_words;
  for (int i = 3; i < argc; i++) {
    std::string word = argv[i];
    if (word == "standin")
      standin = true;
    else if (word.find('x') != std::string::npos && isdigit((unsigned char)word[0]))
      size_words.push_back(word);
    else
      scene_words.push_back(word);
  }
  auto chosen = [](const std::vector<std::string>& words, const std::string& name) {
    return words.empty() || std::find(words.begin(), words.end(), name) != words.end();
  };
  if (standin) {
    GLuint* programs[] = {&projector_shaderProg, &console_shaderProg, &eye_shaderProg,
                          &eye_post_shaderProg, &fsquad_shaderProg, &copquad_shaderProg,
                          &redcircle_shaderProg, &vhs_shaderProg};
    for (GLuint* program : programs)
      *program = LoadShader("tests/fixtures/scenes/probe");
  }
  const GLuint reference = LoadShader("tests/fixtures/scenes/reference");
  SetMusicClock(BenchStart, BenchSeconds);
  RestoreStdout(saved);

  printf("bench_scenes: %s, data from %s/data, %s shaders, %.1f s per measure\n",
         (const char*)glGetString(GL_RENDERER), root.c_str(), standin ? "stand-in" : "the show's",
         seconds);
  for (const Size& size : kSizes) {
    char size_name[32];
    snprintf(size_name, sizeof size_name, "%dx%d", size.width, size.height);
    if (!chosen(size_words, size_name))
      continue;
    saved = QuietStdout();
    SizeWindow(size.width, size.height);
    RestoreStdout(saved);
    printf("\n%s\nreference: %d full-window passes of a three-fetch shader: %.1f fps\n", size_name,
           kReferencePasses, MeasureReferenceFps(reference, seconds));
    printf("%-11s %10s %10s %11s %8s %11s %7s   %s\n", "scene", "engine fps", "bare fps",
           "engine/bare", "ref fps", "engine/ref", "cpu ms", "share of frame time per pass");
    for (const SceneRun& run : ScenesToRun()) {
      if (!chosen(scene_words, run.name))
        continue;
      saved = QuietStdout();
      Figures f = MeasureFps(run, seconds, reference);
      std::string shares = PassShares(run);
      RestoreStdout(saved);
      printf("%-11s %10.1f %10.1f %10.1f%% %8.1f %10.1f%% %7.1f   %s\n", run.name.c_str(), f.engine_fps,
             f.bare_fps, 100.0 * f.engine_fps / f.bare_fps, f.reference_fps,
             100.0 * f.engine_fps / f.reference_fps, f.engine_cpu_ms, shares.c_str());
      fflush(stdout);
      if (run.index == 3)   // the model scene
        UndoModelSceneState();
    }
  }
  glFinish();   // nothing left for the driver to compile while the display closes
  return 0;
}
