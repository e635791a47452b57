// bench_analysis: what the soundtrack's analysis costs, in figures measured in one run.
//   analysis  the show's soundtrack analysed on one thread: wall and CPU time against
//             the music's length, and the memory its tables hold (with the process's
//             resident memory before and after, as a check)
//   fft       the two FFT libraries we could use, on the transforms the analysis runs
//             (real, single precision, 2048 and 1024 samples): time per transform and
//             the ratio, and whether the same input gives the same bits on another
//             buffer, under another plan, or by the other library
//   frame     the inputs for one frame (AudioFrameAt) while playing at 60 and 30
//             frames a second and after seeks, on the CPU
//   gl        with an X display: the show's frame at 1280x720 against the inputs' cost
//             in a frame (values, texture uploads, binds and uniforms of the first pass
//             that reads them, after a frame in which the example program of
//             tests/fixtures/audio_inputs drew with them), both measured here
// The load average before and after is printed: other work on the machine slows every
// figure, the ratios less.
//   usage: bench_analysis [MP3]   (from anywhere; the source tree's data/ by default)
//   under a display: xvfb-run -a -s "-screen 0 1280x1024x24" build/tools/bench_analysis
#include "bench_common.h"
#include "analysis/analysis.h"
#include "engine/clock.h"
#include "engine/engine.h"
#include "model/model.h"
#include "scenes/passes.h"
#include "scenes/scenes.h"

#include <GL/freeglut.h>
#include <fcntl.h>
#include <fftw3.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#ifdef HAVE_KISSFFT
#include <kiss_fftr.h>
#endif

static const int    kTransforms    = 20000;   // per library and size
static const int    kFrames        = 3000;    // frames per frame-cost measure
static const double kFirstFrameMs  = 60000.0; // where the frame measures start
static const int    kSeeks         = 300;
static const int    kGLFrames      = 120;
static const double kTargetSpeed   = 100.0;   // x real time, at least
static const double kTargetFrameMs = 0.1;     // the inputs per frame, at most
static const double kTargetShare   = 0.01;    // of a 720p frame, at most
static const double kTargetMB      = 64.0;    // tables, at most

// ---------------------------------------------------------------- clocks and figures

static std::string LoadAverage(void)
{
  char text[128] = "?";
  FILE* f = fopen("/proc/loadavg", "r");
  if (f) {
    if (!fgets(text, sizeof text, f))
      text[0] = '\0';
    fclose(f);
  }
  text[strcspn(text, "\n")] = '\0';
  return text;
}

static double ResidentMB(void)
{
  long pages = 0, resident = 0;
  FILE* f = fopen("/proc/self/statm", "r");
  if (f) {
    if (fscanf(f, "%ld %ld", &pages, &resident) != 2)
      resident = 0;
    fclose(f);
  }
  return resident * (double)sysconf(_SC_PAGESIZE) / 1e6;
}

static double Median(std::vector<double> v)
{
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

static double Percentile(std::vector<double> v, double p)
{
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, (size_t)(p * v.size()))];
}

static const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

// ---------------------------------------------------------------- fft
static void FillSignal(float* x, int n)
{
  for (int i = 0; i < n; i++)
    x[i] = (float)(0.5 * sin(0.37 * i) + 0.3 * sin(2.1 * i + 0.4) + 0.01 * ((i * 7919) % 101 - 50));
}

// Bins whose bits differ between two outputs of n / 2 + 1 complex values.
static int DifferingBins(const float* a, const float* b, int n)
{
  int differ = 0;
  for (int k = 0; k <= n / 2; k++)
    differ += memcmp(a + 2 * k, b + 2 * k, 2 * sizeof(float)) != 0;
  return differ;
}

static void CompareFFT(int n)
{
  float* in = fftwf_alloc_real(n);
  float* in2 = fftwf_alloc_real(n);
  fftwf_complex* out = fftwf_alloc_complex(n / 2 + 1);
  fftwf_complex* out2 = fftwf_alloc_complex(n / 2 + 1);
  fftwf_complex* out3 = fftwf_alloc_complex(n / 2 + 1);
  std::vector<float> shifted_store(n + 1);
  float* shifted = shifted_store.data() + ((uintptr_t)shifted_store.data() % 16 == 0 ? 1 : 0);   // misaligned
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE);
  FillSignal(in, n);
  memcpy(in2, in, sizeof(float) * n);
  memcpy(shifted, in, sizeof(float) * n);

  double t0 = MonotonicSeconds();
  for (int r = 0; r < kTransforms; r++)
    fftwf_execute_dft_r2c(plan, in, out);
  double fftw_us = (MonotonicSeconds() - t0) / kTransforms * 1e6;

  // Same plan, another buffer of the same alignment; a plan for misaligned buffers; a
  // measured plan.
  fftwf_execute_dft_r2c(plan, in2, out2);
  int other_buffer = DifferingBins((float*)out, (float*)out2, n);
  fftwf_plan unaligned = fftwf_plan_dft_r2c_1d(n, shifted, out3, FFTW_ESTIMATE | FFTW_UNALIGNED);
  fftwf_execute(unaligned);
  int other_alignment = DifferingBins((float*)out, (float*)out3, n);
  float* measure_in = fftwf_alloc_real(n);
  fftwf_plan measured = fftwf_plan_dft_r2c_1d(n, measure_in, out3, FFTW_MEASURE);
  memcpy(measure_in, in, sizeof(float) * n);
  fftwf_execute(measured);
  int other_plan = DifferingBins((float*)out, (float*)out3, n);

  printf("  %4d samples  FFTW %6.2f us", n, fftw_us);
#ifdef HAVE_KISSFFT
  kiss_fftr_cfg kiss = kiss_fftr_alloc(n, 0, NULL, NULL);
  std::vector<kiss_fft_cpx> k1(n / 2 + 1), k2(n / 2 + 1);
  t0 = MonotonicSeconds();
  for (int r = 0; r < kTransforms; r++)
    kiss_fftr(kiss, in, k1.data());
  double kiss_us = (MonotonicSeconds() - t0) / kTransforms * 1e6;
  kiss_fftr(kiss, in2, k2.data());
  int kiss_other_buffer = DifferingBins((float*)k1.data(), (float*)k2.data(), n);
  double largest = 0.0;
  for (int k = 0; k <= n / 2; k++)
    largest = fmax(largest, hypot(k1[k].r - out[k][0], k1[k].i - out[k][1]));
  printf("  KissFFT %6.2f us  KissFFT/FFTW %4.1fx\n", kiss_us, kiss_us / fftw_us);
  printf("                bins differing from FFTW's first result: same plan, other buffer %d; "
         "unaligned plan %d; measured plan %d; KissFFT, other buffer %d (vs its own first)\n"
         "                largest |KissFFT - FFTW| %.2e\n",
         other_buffer, other_alignment, other_plan, kiss_other_buffer, largest);
  kiss_fftr_free(kiss);
#else
  printf("  (KissFFT not built in: libkissfft-dev)\n"
         "                bins differing from FFTW's first result: same plan, other buffer %d; "
         "unaligned plan %d; measured plan %d\n", other_buffer, other_alignment, other_plan);
#endif
  fftwf_destroy_plan(plan);
  fftwf_destroy_plan(unaligned);
  fftwf_destroy_plan(measured);
  fftwf_free(in);
  fftwf_free(in2);
  fftwf_free(measure_in);
  fftwf_free(out);
  fftwf_free(out2);
  fftwf_free(out3);
}

// ---------------------------------------------------------------- frame, CPU
// Microseconds of each AudioFrameAt along a list of times.
static std::vector<double> FrameCosts(AudioAnalysis* a, const std::vector<double>& times)
{
  static AudioFrame frame;
  std::vector<double> us;
  for (double t : times) {
    double t0 = ThreadCpuSeconds();
    AudioFrameAt(a, t, &frame);
    us.push_back((ThreadCpuSeconds() - t0) * 1e6);
  }
  return us;
}

static std::vector<double> Playing(double fps)
{
  std::vector<double> times;
  for (int i = 0; i < kFrames; i++)
    times.push_back(kFirstFrameMs + i * 1000.0 / fps);
  return times;
}

static std::vector<double> Seeking(double length_ms)
{
  std::vector<double> times;
  unsigned seed = 12345;
  for (int i = 0; i < kSeeks; i++) {
    seed = seed * 1103515245u + 12345u;
    times.push_back(fmod((double)(seed >> 8), length_ms));
  }
  return times;
}

// ---------------------------------------------------------------- gl
static double bench_ms = 0.0;
static void   BenchStart(void)   {}
static double BenchSeconds(void) { return bench_ms / 1000.0; }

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
  reshape(width, height);
}

// One show frame at ms, finished; its milliseconds.
static double ShowFrame(double ms)
{
  bench_ms = ms;
  logic();
  double t0 = MonotonicSeconds();
  scene_render[current_scene]();
  VHSPost();
  glFinish();
  return (MonotonicSeconds() - t0) * 1000.0;
}

// The first pass of a frame that reads the inputs: values, uploads, binds, uniforms,
// finished; in *values_ms the part that computes the values (no GL). Against the same
// pass with the show's VHS program.
static double InputsPass(GLuint program, double ms, double* values_ms)
{
  bench_ms = ms;
  logic();
  glFinish();
  double t0 = MonotonicSeconds();
  CurrentAudioFrame();                     // the values alone (NULL, nothing, without inputs)
  double t1 = MonotonicSeconds();
  UseProgram(program);
  glFinish();
  *values_ms = (t1 - t0) * 1000.0;
  return (MonotonicSeconds() - t0) * 1000.0;
}

static void MeasureGL(int argc, char** argv, const char* mp3)
{
  int saved = QuietStdout();
  RunStartupStages(STAGE_WINDOW, STAGE_MODEL, argc, argv);
  SizeWindow(1280, 720);
  SetMusicClock(BenchStart, BenchSeconds);
  GLuint show_vhs = vhs_shaderProg;
  GLuint example = LoadShader("tests/fixtures/audio_inputs/data/shaders/vhs");
  StartAudioAnalysis(mp3);
  RegisterAudioInputs(&example);
  WaitForAudioAnalysis();
  RestoreStdout(saved);
  printf("\ngl (%s, %dx%d)\n", (const char*)glGetString(GL_RENDERER), glutGet(GLUT_WINDOW_WIDTH),
         glutGet(GLUT_WINDOW_HEIGHT));

  static const double kStarts[] = {60000.0, 150000.0, 230000.0};   // one time in each scene
  std::vector<double> frame_ms, inputs_ms, plain_ms, values_ms;
  for (double start : kStarts) {
    bench_ms = start - 5000.0;
    logic();                               // the playlist's scene, entered before
    for (int i = 0; i < kGLFrames; i++) {
      double t = start + i * 1000.0 / 60.0;
      double values = 0.0, unused = 0.0;
      frame_ms.push_back(ShowFrame(t));
      UseProgram(example);                 // the example draws, sampling the textures, as in a frame
      DrawScreenQuad();
      glFinish();
      inputs_ms.push_back(InputsPass(example, t + 0.5, &values));   // a new time: computed and uploaded
      values_ms.push_back(values);
      plain_ms.push_back(InputsPass(show_vhs, t + 0.5, &unused));
    }
  }
  double frame = Median(frame_ms), with = Median(inputs_ms), without = Median(plain_ms);
  double cost = with - without;
  printf("  the show's frame at 1280x720: median %.2f ms over %zu frames in three scenes\n", frame,
         frame_ms.size());
  printf("  first pass reading the inputs: median %.4f ms (the values %.4f ms, the rest GL); the same pass "
         "without them %.4f ms\n", with, Median(values_ms), without);
  printf("  the inputs per frame: %.4f ms = %.3f%% of the frame  (targets %.1f ms: %s, %.0f%%: %s)\n", cost,
         100.0 * cost / frame, kTargetFrameMs, Verdict(cost <= kTargetFrameMs), 100.0 * kTargetShare,
         Verdict(cost <= kTargetShare * frame));
  glFinish();
}

int main(int argc, char** argv)
{
  std::string root = NIMBORA_SOURCE_DIR;
  if (chdir(root.c_str()) != 0) {
    fprintf(stderr, "bench_analysis: cannot enter %s\n", root.c_str());
    return 1;
  }
  const char* mp3 = argc > 1 ? argv[1] : SOUNDTRACK_PATH;
  printf("bench_analysis: %s; load average at the start: %s\n", mp3, LoadAverage().c_str());

  double before = ResidentMB();
  AudioAnalysisReport r;
  AudioAnalysis* a = AnalyseAudioFile(mp3, &r, NULL);
  if (a == NULL) {
    fprintf(stderr, "bench_analysis: %s: %s\n", mp3, r.why);
    return 1;
  }
  double after = ResidentMB();
  printf("\nanalysis of %.1f s of audio (%d Hz, hop %d) on one thread\n", r.seconds, r.rate, r.hop);
  printf("  wall %.3f s = %.0fx real time; CPU %.3f s = %.0fx real time  (target %.0fx: %s)\n", r.wall_seconds,
         r.seconds / r.wall_seconds, r.cpu_seconds, r.seconds / r.cpu_seconds, kTargetSpeed,
         Verdict(r.seconds / r.cpu_seconds >= kTargetSpeed));
  printf("  tables %.1f MB (target %.0f MB: %s); resident memory %.1f -> %.1f MB\n", r.table_bytes / 1e6,
         kTargetMB, Verdict(r.table_bytes / 1e6 <= kTargetMB), before, after);
  printf("  onsets: %d all, %d bass, %d mid, %d treble\n", r.onsets[AUDIO_BAND_ALL], r.onsets[AUDIO_BAND_BASS],
         r.onsets[AUDIO_BAND_MID], r.onsets[AUDIO_BAND_TREBLE]);

  // After the analysis: its plans are made, so the measured plans made here cannot reach
  // them through FFTW's wisdom.
  printf("\nfft (real, single precision, %d transforms each)\n", kTransforms);
  CompareFFT(AUDIO_WINDOW);
  CompareFFT(AUDIO_WINDOW / 2);

  printf("\nframe (AudioFrameAt, CPU time, %d frames from %.0f s)\n", kFrames, kFirstFrameMs / 1000.0);
  for (double fps : {60.0, 30.0}) {
    std::vector<double> us = FrameCosts(a, Playing(fps));
    printf("  playing at %2.0f fps: median %5.1f us, 99th percentile %5.1f us\n", fps, Median(us),
           Percentile(us, 0.99));
  }
  std::vector<double> seek_us = FrameCosts(a, Seeking(r.seconds * 1000.0));
  printf("  after a seek:      median %5.1f us, worst %5.1f us (%d seeks)\n", Median(seek_us),
         *std::max_element(seek_us.begin(), seek_us.end()), kSeeks);
  AudioAnalysisFree(a);

  if (getenv("DISPLAY") != NULL)
    MeasureGL(argc > 0 ? 1 : 0, argv, mp3);
  else
    printf("\ngl: no X display (run under xvfb-run)\n");
  printf("\nload average at the end: %s\n", LoadAverage().c_str());
  return 0;
}
