// nimbora-capture: renders the show to an MP4 video or to PNG images, without a screen
// and without an audio device. It runs the engine's start-up stages (all but the
// soundtrack) and the engine's own frame loop, logic() and display(), under a
// fixed-step music clock (frame number / frames per second), reads back every finished
// window image and hands it to ffmpeg (H.264, the soundtrack muxed in) or to libpng.
// Without a usable X display it renders on an Xvfb of its own. The engine's log goes
// to a file beside the output; progress and messages go to standard error. Stopped by
// SIGINT, SIGTERM or SIGHUP while it writes an MP4, it finishes the video with the
// frames written so far, publishes it and exits with 128 + the signal.
// Run it where data/ is, like the show. See --help.
// The files of this folder: see capture.h.
#include "capture.h"

#include "engine/analysis.h"

#include <GL/freeglut.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

// ---------------------------------------------------------------- run state
long   frame_count = 0;          // frames of the range, written
long   lead_frames = 0;          // frames drawn before the range, not written
double capture_ms  = 0.0;        // what the music clock reads now, ms
std::string log_path;            // the engine's log, beside the output
std::string ffmpeg_path;         // resolved before anything starts

// Cleanup state, read by the exit and signal handlers.
pid_t xvfb_pid     = 0;          // our own X server, 0 if none
pid_t encoder_pid  = 0;          // ffmpeg, 0 if not running
int   encoder_fd   = -1;         // write end of the pipe to ffmpeg
char  temp_path[4096];           // file being written, removed unless finished
bool  finished     = false;      // the output is complete and under its final name
bool  reported     = false;      // a failure has been told on standard error
bool  mid_line     = false;      // the progress bar is on the terminal's last line
int   user_stderr  = -1;         // our standard error while the engine's goes to the log
volatile sig_atomic_t frames_written = 0;   // frames of the range handed to ffmpeg
volatile sig_atomic_t stop_signal    = 0;   // a stop signal that ends the capture early

// Where the time goes: wall-clock and CPU seconds of this process (all its threads,
// Mesa's included) in each part of a frame.
struct Spent { double wall, cpu; };
static Spent spent_render = {0, 0};     // logic() and display(), up to glFinish
static Spent spent_read   = {0, 0};     // glReadPixels
static Spent spent_output = {0, 0};     // pipe writes (waiting for ffmpeg) or PNG encoding

// ---------------------------------------------------------------- capture

static void Add(Spent* spent, double wall0, double cpu0, double* wall1, double* cpu1)
{
  *wall1 = MonotonicSeconds();
  *cpu1 = ProcessCpuSeconds();
  spent->wall += *wall1 - wall0;
  spent->cpu += *cpu1 - cpu0;
}

// Draws the lead-in frames and the frames of the range, and writes the latter.
static void CaptureFrames(void)
{
  size_t bytes = (size_t)opt_width * (size_t)opt_height * 4;
  std::vector<unsigned char> pixels(bytes);

  // The finished image is in the window's front buffer after display(): the engine
  // asks for no display mode, so the window is single-buffered and the front is its
  // only buffer; were it double-buffered, the front holds the image after the swap.
  GLint doublebuffer = 0;
  glGetIntegerv(GL_DOUBLEBUFFER, &doublebuffer);
  printf("--- nimbora-capture: %ld frames of %dx%d at %d fps from %.3f ms (%ld before it "
         "not written), %s-buffered window\n", frame_count, opt_width, opt_height, opt_fps,
         opt_start, lead_frames, doublebuffer ? "double" : "single");

  double began = MonotonicSeconds();
  for (long i = -lead_frames; i < frame_count; i++) {
    if (stop_signal != 0)   // stopped from outside: the video ends with the frames so far
      break;
    double wall0 = MonotonicSeconds(), cpu0 = ProcessCpuSeconds(), wall1, cpu1;
    capture_ms = FrameMillis(i);
    logic();                          // clock, playlist, scene logic, MIDI slots
    if (i == -lead_frames && opt_scene >= 0)   // the scene's own time: see --help
      forced_scene_start = current_scene == opt_scene ? scene_start_millis : (float)capture_ms;
    ForceScene();
    display();                        // the scene, the VHS pass, swap, and logic() again
    glFinish();
    Add(&spent_render, wall0, cpu0, &wall1, &cpu1);
    if (i < 0) {
      ShowProgress(i + lead_frames + 1, wall1 - began);
      continue;
    }

    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    glReadBuffer(GL_FRONT);
    glReadPixels(0, 0, opt_width, opt_height, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
    Add(&spent_read, wall1, cpu1, &wall0, &cpu0);

    if (opt_kind == OUTPUT_MP4) {
      EncodeFrame(pixels.data(), bytes);
      frames_written = (sig_atomic_t)(i + 1);
    } else if (opt_kind == OUTPUT_PNGS)
      WritePng(FramePath(i), pixels.data(), opt_width, opt_height);
    else
      WritePng(opt_output, pixels.data(), opt_width, opt_height);
    Add(&spent_output, wall0, cpu0, &wall1, &cpu1);
    ShowProgress(i + lead_frames + 1, wall1 - began);
  }
}

// CPU seconds that a process of ours has used so far (for our own Xvfb), 0 if unknown.
static double ProcessCpu(pid_t pid)
{
  char path[64], text[1024];
  snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
  FILE* f = fopen(path, "r");
  if (!f)
    return 0.0;
  size_t n = fread(text, 1, sizeof text - 1, f);
  fclose(f);
  text[n] = '\0';
  const char* after_name = strrchr(text, ')');
  unsigned long utime = 0, stime = 0;
  if (!after_name || sscanf(after_name + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu",
                            &utime, &stime) != 2)
    return 0.0;
  return (double)(utime + stime) / (double)sysconf(_SC_CLK_TCK);
}

static void PrintSummary(double took)
{
  struct rusage children;
  getrusage(RUSAGE_CHILDREN, &children);   // ffmpeg, once it has been waited for
  double encoder_cpu = (double)children.ru_utime.tv_sec + children.ru_utime.tv_usec * 1e-6 +
                       (double)children.ru_stime.tv_sec + children.ru_stime.tv_usec * 1e-6;
  double seconds = (double)frame_count / opt_fps;
  long drawn = frame_count + lead_frames;
  fprintf(stderr, "nimbora-capture: wrote %s: %ld frames (%.1f s of show) in %.1f s, "
          "%.1f fps, %.2fx real time\n",
          opt_kind == OUTPUT_PNGS ? FramePath(0).c_str() : opt_output.c_str(), frame_count,
          seconds, took, drawn / took, seconds / took);
  fprintf(stderr, "  per frame, wall (CPU) ms: render %.1f (%.1f), read-back %.1f (%.1f), "
          "%s %.1f (%.1f)", 1000.0 * spent_render.wall / drawn, 1000.0 * spent_render.cpu / drawn,
          1000.0 * spent_read.wall / frame_count, 1000.0 * spent_read.cpu / frame_count,
          opt_kind == OUTPUT_MP4 ? "waiting for ffmpeg" : "PNG writing",
          1000.0 * spent_output.wall / frame_count, 1000.0 * spent_output.cpu / frame_count);
  if (opt_kind == OUTPUT_MP4)
    fprintf(stderr, "; ffmpeg CPU %.1f", 1000.0 * encoder_cpu / frame_count);
  if (xvfb_pid > 0)
    fprintf(stderr, "; Xvfb CPU %.1f", 1000.0 * ProcessCpu(xvfb_pid) / drawn);
  fputc('\n', stderr);
}

int main(int argc, char** argv)
{
  ParseOptions(argc, argv);
  InstallCleanup();
  PrepareOutput();
  ChooseDisplay();

  SetMusicClock(CaptureClockStart, CaptureClockSeconds);
  LoadShow(argv[0]);
  if (probe_display)
    XCloseDisplay(probe_display);
  SetWindowSize(opt_width, opt_height);
  // A program that reads audio inputs started the soundtrack's analysis at start-up;
  // every frame must see its values at the frame's time, as the show would once it is
  // ready, so no frame is drawn before it is (the ready line goes to the log).
  WaitForAudioAnalysis();
  PreRoll();

  double began = MonotonicSeconds();
  if (opt_kind == OUTPUT_MP4)
    StartEncoder();
  CaptureFrames();
  if (stop_signal != 0)
    FinishStopped();
  if (opt_kind == OUTPUT_MP4) {
    double wall0 = MonotonicSeconds(), cpu0 = ProcessCpuSeconds(), wall1, cpu1;
    FinishEncoder();
    Add(&spent_output, wall0, cpu0, &wall1, &cpu1);
    Publish(opt_output);
  }
  double took = MonotonicSeconds() - began;
  finished = true;
  fflush(stdout);
  PrintSummary(took);

  glutExit();
  StopXvfb();
  return 0;
}
