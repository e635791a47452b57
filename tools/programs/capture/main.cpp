// nimbora-capture: renders the show to an MP4 video or to PNG images, without a screen
// and without an audio device. It runs the engine's start-up stages (all but the
// soundtrack) and the engine's own frame loop, logic() and display(), under a
// fixed-step music clock (frame number / frames per second), reads back every finished
// window image and hands it to ffmpeg (H.264, the soundtrack muxed in) or to libpng.
// Without a usable X display it renders on an Xvfb of its own. The engine's log goes
// to a file beside the output; progress and messages go to standard error. Stopped by
// SIGINT, SIGTERM or SIGHUP while it writes an MP4, it finishes the video with the
// frames written so far, publishes it and exits with 128 + the signal; stopped at any
// other time, it removes what it had not finished, says so and exits the same way.
// Run it where data/ is, like the show. See --help.
// The files of this folder: see capture.h.
#include "capture.h"
#include "engine/clock.h"
#include "engine/engine.h"
#include "scenes/scenes.h"

#include "analysis/analysis.h"

#include <GL/freeglut.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

// ---------------------------------------------------------------- run state
long   frame_count = 0;          // frames of the grid (written unless --frames picks some)
long   lead_frames = 0;          // frames drawn before the grid's first, not written
long   progress_total = 0;       // frames the progress bar counts to
long   frames_drawn = 0;         // frames drawn so far (all of them, written or not)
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
static Spent spent_replay = {0, 0};     // frames stepped without drawing (a chunk's start)
static Spent spent_before = {0, 0};     // frames drawn before the range: lead-in, warm-up
static Spent spent_render = {0, 0};     // logic() and display() of the range, up to glFinish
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

// Steps through the frames before `start` without drawing them, draws from there (with
// what it loads from the state pass), and writes the range's frames. A whole capture
// starts drawing at its first frame, the first lead-in frame if any.
static void CaptureFrames(DrawStart start)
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
  if (opt_frames)
    printf("--- nimbora-capture: frames %ld to %ld: stepping from frame %ld, drawing from %ld, "
           "loading %s there\n", range_first, range_end - 1, -lead_frames, start.frame,
           BufferList(start.loads).c_str());

  progress_total = range_end - start.frame;
  double began = MonotonicSeconds();
  for (long i = -lead_frames; i < range_end; i++) {
    if (stop_signal != 0)   // stopped from outside: the video ends with the frames so far
      break;
    double wall0 = MonotonicSeconds(), cpu0 = ProcessCpuSeconds(), wall1, cpu1;
    ShowFrameAt(i);                   // clock, playlist, scene logic, MIDI slots
    if (i < start.frame) {            // before the drawing starts: the steps alone
      const int scene = current_scene;
      CheckStep(i, scene, SkipFrame(0));
      Add(&spent_replay, wall0, cpu0, &wall1, &cpu1);
      continue;
    }
    if (i == start.frame)
      LoadStartState();               // what the state pass stored, if anything
    display();                        // the scene, the VHS pass, swap, and logic() again
    glFinish();
    frames_drawn++;
    if (i < range_first) {            // lead-in or warm-up: drawn, not written
      Add(&spent_before, wall0, cpu0, &wall1, &cpu1);
      ShowProgress(frames_drawn, wall1 - began);
      continue;
    }
    Add(&spent_render, wall0, cpu0, &wall1, &cpu1);

    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    glReadBuffer(GL_FRONT);
    glReadPixels(0, 0, opt_width, opt_height, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
    Add(&spent_read, wall1, cpu1, &wall0, &cpu0);

    if (opt_kind == OUTPUT_MP4) {
      EncodeFrame(pixels.data(), bytes);
      if (!opt_frames)                // a chunk stopped halfway keeps nothing
        frames_written = (sig_atomic_t)(i + 1);
    } else if (opt_kind == OUTPUT_PNGS)
      WritePng(FramePath(i), pixels.data(), opt_width, opt_height);
    else
      WritePng(opt_output, pixels.data(), opt_width, opt_height);
    Add(&spent_output, wall0, cpu0, &wall1, &cpu1);
    ShowProgress(frames_drawn, wall1 - began);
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

// Milliseconds per frame.
static double PerFrame(double seconds, long frames)
{
  return frames > 0 ? 1000.0 * seconds / (double)frames : 0.0;
}

static void PrintSummary(double took)
{
  struct rusage children;
  getrusage(RUSAGE_CHILDREN, &children);   // ffmpeg, once it has been waited for
  double encoder_cpu = (double)children.ru_utime.tv_sec + children.ru_utime.tv_usec * 1e-6 +
                       (double)children.ru_stime.tv_sec + children.ru_stime.tv_usec * 1e-6;
  long written = range_end - range_first;
  double seconds = (double)written / opt_fps;
  fprintf(stderr, "nimbora-capture: wrote %s: %ld frames (%.1f s of show) in %.1f s, "
          "%.1f fps, %.2fx real time\n",
          opt_kind == OUTPUT_PNGS ? FramePath(range_first).c_str() : opt_output.c_str(), written,
          seconds, took, frames_drawn / took, seconds / took);
  long before = frames_drawn - written;
  if (opt_frames) {
    // What a chunk spends on its start: the plan, the frames stepped through, those
    // drawn and not written. A benchmark reads this line.
    long replayed = range_first + lead_frames - before;
    fprintf(stderr, "  chunk %ld:%ld of %ld: plan %.3f s; stepped %ld frames in %.3f s; "
            "drew %ld frames before it in %.3f s; its own %ld frames in %.3f s\n",
            range_first, range_end, frame_count, plan_seconds, replayed, spent_replay.wall,
            before, spent_before.wall, written,
            spent_render.wall + spent_read.wall + spent_output.wall);
  }
  fprintf(stderr, "  per frame, wall (CPU) ms: render %.1f (%.1f), read-back %.1f (%.1f), "
          "%s %.1f (%.1f)",
          PerFrame(spent_render.wall + spent_before.wall, frames_drawn),
          PerFrame(spent_render.cpu + spent_before.cpu, frames_drawn),
          PerFrame(spent_read.wall, written), PerFrame(spent_read.cpu, written),
          opt_kind == OUTPUT_MP4 ? "waiting for ffmpeg" : "PNG writing",
          PerFrame(spent_output.wall, written),
          PerFrame(spent_output.cpu, written));
  if (opt_kind == OUTPUT_MP4)
    fprintf(stderr, "; ffmpeg CPU %.1f", 1000.0 * encoder_cpu / written);
  if (xvfb_pid > 0)
    fprintf(stderr, "; Xvfb CPU %.1f", 1000.0 * ProcessCpu(xvfb_pid) / frames_drawn);
  fputc('\n', stderr);
}

// A state pass ends: what it stored, in how long.
static void FinishStatePass(double began)
{
  finished = true;
  fflush(stdout);
  double took = MonotonicSeconds() - began;
  fprintf(stderr, "nimbora-capture: stored the state for chunks of %ld frames in %s: %ld frames "
          "in %.1f s, %.1f fps (plan %.3f s)\n", opt_chunk_frames, opt_state_dir.c_str(),
          frames_drawn, took, frames_drawn / took, plan_seconds);
}

int main(int argc, char** argv)
{
  ParseOptions(argc, argv);
  if (opt_mode == MODE_PLAN) {          // the plan on standard output, nothing written
    PrintPlan();
    return 0;
  }
  if (opt_mode == MODE_CHECK_STATE) {   // a state pass judged whole or not, nothing written
    ReplayShow(frame_count);
    CheckState();
    return 0;
  }
  AddInput(SOUNDTRACK_PATH);            // no output replaces the music
  if (opt_mode == MODE_JOIN) {          // the chunks' videos into one, no drawing
    InstallCleanup();
    ReadJoinChunks();
    PrepareOutput();
    RunJoin();
    return 0;
  }
  // A chunk and a state pass know the whole run's frames before they draw one; a chunk
  // that cannot start (no state pass where it needs one) is refused before it writes.
  if (opt_frames || opt_mode == MODE_STATE_PASS)
    ReplayShow(opt_frames ? range_end : frame_count);
  InstallCleanup();
  DrawStart start = {-lead_frames, 0};
  if (opt_frames) {
    start = PlanRange(range_first, range_end);
    ReadStartState(start);
  }
  PrepareOutput();
  if (opt_frames || opt_mode == MODE_STATE_PASS) {
    DataTreeHash();                     // for the manifest: the data as start-up reads it
    EngineHash();
  }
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
  if (opt_mode == MODE_STATE_PASS) {
    RunStatePass();
    FinishStatePass(began);
    glutExit();
    StopXvfb();
    return 0;
  }
  if (opt_kind == OUTPUT_MP4)
    StartEncoder();
  CaptureFrames(start);
  if (stop_signal != 0)
    FinishStopped();
  if (opt_kind == OUTPUT_MP4) {
    double wall0 = MonotonicSeconds(), cpu0 = ProcessCpuSeconds(), wall1, cpu1;
    FinishEncoder();
    Add(&spent_output, wall0, cpu0, &wall1, &cpu1);
    Publish(opt_output);
  }
  if (opt_frames)
    WriteChunkManifest(start);          // last: the chunk is whole
  double took = MonotonicSeconds() - began;
  finished = true;
  fflush(stdout);
  PrintSummary(took);

  glutExit();
  StopXvfb();
  return 0;
}
