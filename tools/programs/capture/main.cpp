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
#include "engine/engine.h"
#include "model/model.h"
#include "sync/sync.h"

#include <GL/freeglut.h>
#include <X11/Xlib.h>
#include <png.h>

#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <math.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

// ---------------------------------------------------------------- limits and fixed names
static const char*  kSoundtrack        = "data/music/main_theme.mp3";   // muxed into the MP4
static const double kShowEndMillis     = 300000.0;   // default end of the range, ms
static const int    kMaxSide           = 8192;       // largest width or height, pixels
static const int    kMaxFps            = 240;
static const double kWindowWaitSeconds = 10.0;       // for the window to take its size
static const double kXvfbWaitSeconds   = 10.0;       // for our own X server to answer
static const int    kDisplayTries      = 5;          // attempts to open DISPLAY, 0.1 s apart
static const int    kPipeBytes         = 1 << 20;    // pipe buffer towards ffmpeg
static const int    kProgressWidth     = 30;         // characters of the progress bar
static const double kProgressEvery     = 0.25;       // s between updates on a terminal
static const double kProgressLineEvery = 10.0;       // s between lines elsewhere

// ---------------------------------------------------------------- options
enum OutputKind { OUTPUT_MP4, OUTPUT_PNGS, OUTPUT_STILL };

static std::string opt_output;                  // final path of the output
static OutputKind  opt_kind     = OUTPUT_MP4;
static int         opt_width    = 1280;         // pixels
static int         opt_height   = 720;
static int         opt_fps      = 30;
static double      opt_start    = 0.0;          // ms of music time, first frame
static double      opt_end      = kShowEndMillis;   // ms, not included
static double      opt_lead_in  = 0.0;          // ms drawn before the start, not written
static int         opt_scene    = -1;           // 0..4 forces a scene; -1 follows the playlist
static bool        opt_xvfb     = false;        // render on our own Xvfb even with a display
static std::string opt_preset   = "veryfast";   // x264 preset
static int         opt_crf      = 20;           // x264 constant rate factor

// ---------------------------------------------------------------- run state
static long   frame_count = 0;          // frames of the range, written
static long   lead_frames = 0;          // frames drawn before the range, not written
static double capture_ms  = 0.0;        // what the music clock reads now, ms
static std::string log_path;            // the engine's log, beside the output
static std::string ffmpeg_path;         // resolved before anything starts

// Cleanup state, read by the exit and signal handlers.
static pid_t xvfb_pid     = 0;          // our own X server, 0 if none
static pid_t encoder_pid  = 0;          // ffmpeg, 0 if not running
static int   encoder_fd   = -1;         // write end of the pipe to ffmpeg
static char  temp_path[4096];           // file being written, removed unless finished
static bool  finished     = false;      // the output is complete and under its final name
static bool  reported     = false;      // a failure has been told on standard error
static bool  mid_line     = false;      // the progress bar is on the terminal's last line
static int   user_stderr  = -1;         // our standard error while the engine's goes to the log
static volatile sig_atomic_t frames_written = 0;   // frames of the range handed to ffmpeg
static volatile sig_atomic_t stop_signal    = 0;   // a stop signal that ends the capture early

// Where the time goes: wall-clock and CPU seconds of this process (all its threads,
// Mesa's included) in each part of a frame.
struct Spent { double wall, cpu; };
static Spent spent_render = {0, 0};     // logic() and display(), up to glFinish
static Spent spent_read   = {0, 0};     // glReadPixels
static Spent spent_output = {0, 0};     // pipe writes (waiting for ffmpeg) or PNG encoding

// ---------------------------------------------------------------- messages

static double Now(void)
{
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

// Prints "nimbora-capture: <message>" and ends with status 1; the exit handler removes
// the unfinished output and stops the helpers.
static void Fail(const char* fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  fputs(mid_line ? "\nnimbora-capture: " : "nimbora-capture: ", stderr);
  vfprintf(stderr, fmt, ap);
  fputc('\n', stderr);
  va_end(ap);
  reported = true;
  exit(1);
}

// A mistake on the command line: one message and status 2.
static void UsageError(const char* fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  fputs("nimbora-capture: ", stderr);
  vfprintf(stderr, fmt, ap);
  fputs("\nTry 'nimbora-capture --help'.\n", stderr);
  va_end(ap);
  exit(2);
}

static void Usage(void)
{
  printf(
    "Usage: nimbora-capture [OPTION]...\n"
    "Renders the show to an MP4 video (H.264 with the soundtrack) or to PNG images,\n"
    "without a screen or an audio device. Run it where data/ is, like the show.\n"
    "\n"
    "  -o, --output PATH   NAME.mp4: a video (default show.mp4);\n"
    "                      NAME.png: one image per frame, NAME_000000.png and on;\n"
    "                      with --still, that one image (default still.png)\n"
    "  -s, --size WxH      picture size in pixels (default 1280x720; even for MP4)\n"
    "  -r, --fps N         frames per second (default 30)\n"
    "      --start MS      music time of the first frame, ms (default 0)\n"
    "      --end MS        music time where the range ends, ms, not included\n"
    "                      (default 300000, the whole show)\n"
    "      --still MS      write one PNG of the frame at this music time\n"
    "      --lead-in MS    draw the frames of this long before the start too, without\n"
    "                      writing them, for pictures that build up over frames\n"
    "                      (default 0)\n"
    "      --scene N       show scene N (0-4) for the whole range instead of the\n"
    "                      playlist's choice\n"
    "      --rows-per-beat N  rows of the sync tracks per beat, as the live mode was\n"
    "                      given it (default 8)\n"
    "      --preset NAME   x264 preset (default veryfast)\n"
    "      --crf N         x264 quality, 0-51, lower is better (default 20)\n"
    "      --xvfb          render on an Xvfb of its own even when a display is there\n"
    "  -h, --help          show this help\n"
    "\n"
    "Frame i shows music time START + i * 1000 / FPS ms. Before the first frame the\n"
    "show is placed at its time as if it had played from 0 ms (the playlist's scene,\n"
    "begun where its part begins, and the MIDI-driven parameters), without drawing;\n"
    "what the scenes draw over earlier frames (feedback images) starts afresh at the\n"
    "first frame drawn, unless --lead-in draws some before it.\n"
    "With --scene N the scene's own time counts from where the show starts scene N\n"
    "when the first frame drawn lies inside N's part of the playlist (so --scene 1\n"
    "--start 120000 matches the show), else from the first frame drawn (always for\n"
    "scenes 3 and 4, which the playlist never shows).\n"
    "The engine's log goes to a file beside the output (show.mp4: show.log). Without\n"
    "a usable X display (DISPLAY unset, unopenable or smaller than the picture) it\n"
    "starts an Xvfb of its own and ends it afterwards. MP4 output needs ffmpeg.\n"
    "Stopped by SIGINT (Ctrl-C), SIGTERM or SIGHUP while it writes an MP4, it finishes\n"
    "the video with the frames written so far, says what it holds and exits with\n"
    "128 + the signal's number; a second signal stops it at once, keeping nothing.\n");
  exit(0);
}

// ---------------------------------------------------------------- option parsing

// A whole non-negative number of milliseconds (decimals allowed).
static double ParseMillis(const char* option, const char* text)
{
  char* end = NULL;
  errno = 0;
  double value = strtod(text, &end);
  if (end == text || *end != '\0' || errno != 0 || !isfinite(value) || value < 0.0)
    UsageError("%s wants a time in ms, 0 or more, not '%s'", option, text);
  return value;
}

static int ParseInt(const char* option, const char* text, int low, int high)
{
  char* end = NULL;
  errno = 0;
  long value = strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || value < low || value > high)
    UsageError("%s wants a whole number from %d to %d, not '%s'", option, low, high, text);
  return (int)value;
}

static void ParseSize(const char* text)
{
  int w = 0, h = 0, used = 0;
  if (sscanf(text, "%dx%d%n", &w, &h, &used) != 2 || text[used] != '\0')
    UsageError("--size wants WIDTHxHEIGHT, for example 640x360, not '%s'", text);
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide)
    UsageError("--size: width and height must be 1 to %d pixels, not %dx%d", kMaxSide, w, h);
  opt_width = w;
  opt_height = h;
}

static bool EndsWith(const std::string& s, const char* suffix)
{
  size_t n = strlen(suffix);
  return s.size() > n && strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
}

static double FrameMillis(long i)
{
  return opt_start + (double)i * 1000.0 / opt_fps;
}

static void ParseOptions(int argc, char** argv)
{
  enum { OPT_START = 256, OPT_END, OPT_STILL, OPT_LEAD_IN, OPT_SCENE, OPT_PRESET, OPT_CRF,
         OPT_XVFB, OPT_ROWS };
  static const struct option kOptions[] = {
    {"output", required_argument, NULL, 'o'},
    {"size",   required_argument, NULL, 's'},
    {"fps",    required_argument, NULL, 'r'},
    {"start",  required_argument, NULL, OPT_START},
    {"end",    required_argument, NULL, OPT_END},
    {"still",  required_argument, NULL, OPT_STILL},
    {"lead-in", required_argument, NULL, OPT_LEAD_IN},
    {"scene",  required_argument, NULL, OPT_SCENE},
    {"preset", required_argument, NULL, OPT_PRESET},
    {"crf",    required_argument, NULL, OPT_CRF},
    {"xvfb",   no_argument,       NULL, OPT_XVFB},
    {"rows-per-beat", required_argument, NULL, OPT_ROWS},
    {"help",   no_argument,       NULL, 'h'},
    {NULL, 0, NULL, 0},
  };
  bool have_start = false, have_end = false, have_still = false;
  double still = 0.0;

  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, ":o:s:r:h", kOptions, NULL)) != -1) {
    switch (c) {
      case 'o': opt_output = optarg; break;
      case 's': ParseSize(optarg); break;
      case 'r': opt_fps = ParseInt("--fps", optarg, 1, kMaxFps); break;
      case OPT_START: opt_start = ParseMillis("--start", optarg); have_start = true; break;
      case OPT_END: opt_end = ParseMillis("--end", optarg); have_end = true; break;
      case OPT_STILL: still = ParseMillis("--still", optarg); have_still = true; break;
      case OPT_LEAD_IN: opt_lead_in = ParseMillis("--lead-in", optarg); break;
      case OPT_SCENE: opt_scene = ParseInt("--scene", optarg, 0, NUM_SCENES - 1); break;
      case OPT_PRESET: opt_preset = optarg; break;
      case OPT_CRF: opt_crf = ParseInt("--crf", optarg, 0, 51); break;
      case OPT_XVFB: opt_xvfb = true; break;
      case OPT_ROWS: sync_rows_per_beat = ParseInt("--rows-per-beat", optarg, 1, 1000); break;
      case 'h': Usage(); break;
      case ':': UsageError("%s needs a value", argv[optind - 1]); break;
      default:
        if (optopt)
          UsageError("unknown option '-%c'", optopt);
        UsageError("unknown option '%s'", argv[optind - 1]);
    }
  }
  if (optind < argc)
    UsageError("unexpected argument '%s'", argv[optind]);

  if (have_still) {
    if (have_start || have_end)
      UsageError("--still takes the place of --start and --end: give one or the other");
    opt_kind = OUTPUT_STILL;
    if (opt_output.empty())
      opt_output = "still.png";
    if (!EndsWith(opt_output, ".png"))
      UsageError("--still writes a PNG: give an output path ending in .png, not '%s'",
                 opt_output.c_str());
    opt_start = still;
    opt_end = still + 1000.0 / opt_fps;
  } else {
    if (opt_output.empty())
      opt_output = "show.mp4";
    if (EndsWith(opt_output, ".mp4"))
      opt_kind = OUTPUT_MP4;
    else if (EndsWith(opt_output, ".png"))
      opt_kind = OUTPUT_PNGS;
    else
      UsageError("unknown kind of output '%s': give a path ending in .mp4 or .png",
                 opt_output.c_str());
    if (opt_start >= opt_end)
      UsageError("the start (%g ms) must come before the end (%g ms)", opt_start, opt_end);
  }
  if (opt_kind == OUTPUT_MP4 && (opt_width % 2 != 0 || opt_height % 2 != 0))
    UsageError("--size: an MP4 (H.264, 4:2:0) needs an even width and height, not %dx%d",
               opt_width, opt_height);

  // Frame i is at FrameMillis(i); the range holds those before the end.
  frame_count = (long)ceil((opt_end - opt_start) * opt_fps / 1000.0);
  while (frame_count > 1 && FrameMillis(frame_count - 1) >= opt_end)
    frame_count--;
  while (FrameMillis(frame_count) < opt_end)
    frame_count++;
  if (opt_kind == OUTPUT_STILL)
    frame_count = 1;

  // Lead-in frames stand on the same grid, before the start and not before 0 ms.
  lead_frames = (long)ceil(opt_lead_in * opt_fps / 1000.0 - 1e-9);
  while (lead_frames > 0 && FrameMillis(-lead_frames) < 0.0)
    lead_frames--;
}

// ---------------------------------------------------------------- paths and files

static std::string DirName(const std::string& path)
{
  size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

static std::string BaseName(const std::string& path)
{
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// show.mp4 -> show, out/a.png -> out/a
static std::string StripExtension(const std::string& path)
{
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return path;
  return path.substr(0, dot);
}

// The unfinished file: hidden, in the same directory, so that the final rename is atomic.
static std::string TempPathFor(const std::string& path)
{
  char pid[32];
  snprintf(pid, sizeof pid, ".partial-%d", (int)getpid());
  return DirName(path) + "/." + BaseName(path) + pid;
}

// Path of image i of a PNG sequence: NAME_000123.png
static std::string FramePath(long i)
{
  char number[32];
  snprintf(number, sizeof number, "_%06ld.png", i);
  return StripExtension(opt_output) + number;
}

static void SetTempPath(const std::string& path)
{
  snprintf(temp_path, sizeof temp_path, "%s", path.c_str());
}

// A new empty file at path; false with errno set if it cannot be made.
static bool CreateEmpty(const std::string& path)
{
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    return false;
  close(fd);
  return true;
}

static std::string FindProgram(const char* name)
{
  const char* path = getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t from = 0;
  while (from <= dirs.size()) {
    size_t colon = dirs.find(':', from);
    if (colon == std::string::npos)
      colon = dirs.size();
    std::string dir = dirs.substr(from, colon - from);
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0)
      return candidate;
    from = colon + 1;
  }
  return "";
}

// The last non-empty line of the engine's log, for a failure message.
static std::string LastLogLine(void)
{
  FILE* f = fopen(log_path.c_str(), "r");
  if (!f)
    return "";
  std::string last, line;
  int ch;
  while ((ch = fgetc(f)) != EOF) {
    if (ch == '\n') {
      if (!line.empty())
        last = line;
      line.clear();
    } else {
      line += (char)ch;
    }
  }
  if (!line.empty())
    last = line;
  fclose(f);
  return last;
}

// Checks that the output can be written and sends standard output (the engine's log)
// to its file.
static void PrepareOutput(void)
{
  if (opt_kind == OUTPUT_MP4) {
    ffmpeg_path = FindProgram("ffmpeg");
    if (ffmpeg_path.empty())
      Fail("an MP4 needs ffmpeg, which is not on the PATH (install the ffmpeg package, "
           "or write PNG images with -o NAME.png)");
    if (access(kSoundtrack, R_OK) != 0)
      Fail("cannot read the soundtrack %s: %s (run where data/ is)", kSoundtrack, strerror(errno));
  }

  struct stat st;
  if (stat(opt_output.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    Fail("cannot write %s: it is a directory", opt_output.c_str());

  // The MP4 goes to this name until ffmpeg has finished; for PNG images it only proves
  // that the directory takes files.
  std::string temp = TempPathFor(opt_kind == OUTPUT_PNGS ? FramePath(0) : opt_output);
  if (!CreateEmpty(temp))
    Fail("cannot write %s: %s", opt_output.c_str(), strerror(errno));
  SetTempPath(temp);
  if (opt_kind != OUTPUT_MP4) {
    unlink(temp_path);
    temp_path[0] = '\0';
  }

  log_path = StripExtension(opt_output) + ".log";
  int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0)
    Fail("cannot write the log %s: %s", log_path.c_str(), strerror(errno));
  fflush(stdout);
  dup2(fd, 1);
  close(fd);
}

// ---------------------------------------------------------------- cleanup

static void ReapOrKill(pid_t pid, int first_signal)
{
  kill(pid, first_signal);
  double deadline = Now() + 2.0;
  while (waitpid(pid, NULL, WNOHANG) == 0) {
    if (Now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, NULL, 0);
      return;
    }
    usleep(10000);
  }
}

static void StopEncoder(void)
{
  if (encoder_fd >= 0) {
    close(encoder_fd);
    encoder_fd = -1;
  }
  if (encoder_pid > 0) {
    ReapOrKill(encoder_pid, SIGKILL);
    encoder_pid = 0;
  }
}

static void StopXvfb(void)
{
  if (xvfb_pid > 0) {
    ReapOrKill(xvfb_pid, SIGTERM);
    xvfb_pid = 0;
  }
}

// Runs on every exit: a normal end, a Fail(), or a start-up stage of the engine that
// ends the process (its message is in the log, so the last line is shown here).
static void AtExit(void)
{
  if (!finished) {
    fflush(stdout);
    if (user_stderr >= 0)   // an engine stage ended the process: back to our own stderr
      dup2(user_stderr, 2);
    StopEncoder();
    if (temp_path[0] != '\0')
      unlink(temp_path);
    if (!reported)
      fprintf(stderr, "%snimbora-capture: the engine stopped the capture; last line of %s: %s\n",
              mid_line ? "\n" : "", log_path.c_str(), LastLogLine().c_str());
  }
  StopXvfb();
}

// Interrupted: only calls that are safe in a signal handler. Once ffmpeg holds frames,
// the first signal only asks the capture loop to stop, so that the video is finished
// with them; before that, or at a second signal, nothing is kept.
static void OnSignal(int sig)
{
  if (encoder_pid > 0 && frames_written > 0 && stop_signal == 0) {
    stop_signal = sig;
    return;
  }
  if (encoder_pid > 0)
    kill(encoder_pid, SIGKILL);
  if (temp_path[0] != '\0' && !finished)
    unlink(temp_path);
  if (xvfb_pid > 0) {
    kill(xvfb_pid, SIGTERM);
    struct timespec pause = {0, 10000000};
    for (int i = 0; i < 200 && waitpid(xvfb_pid, NULL, WNOHANG) == 0; i++)
      nanosleep(&pause, NULL);
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

static void InstallCleanup(void)
{
  atexit(AtExit);
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  signal(SIGHUP, OnSignal);
  signal(SIGPIPE, SIG_IGN);   // a dead ffmpeg shows as EPIPE on the write
}

// ---------------------------------------------------------------- display

// The connection that found the display usable. It stays open until the engine has
// connected: an X server that loses its last client resets, and refuses connections
// while it does (xvfb-run starts Xvfb that way).
static Display* probe_display = NULL;

// True if DISPLAY names a server we can open whose screen holds the picture.
static bool DisplayUsable(int width, int height)
{
  const char* name = getenv("DISPLAY");
  if (!name || !*name)
    return false;
  // A server in the middle of a reset refuses for a moment: try a few times.
  Display* display = XOpenDisplay(NULL);
  for (int tries = 1; !display && tries < kDisplayTries; tries++) {
    usleep(100000);
    display = XOpenDisplay(NULL);
  }
  if (!display) {
    fprintf(stderr, "nimbora-capture: cannot open the display %s\n", name);
    return false;
  }
  int screen = DefaultScreen(display);
  int sw = DisplayWidth(display, screen), sh = DisplayHeight(display, screen);
  if (sw < width || sh < height) {
    XCloseDisplay(display);
    fprintf(stderr, "nimbora-capture: the display's screen (%dx%d) is smaller than %dx%d\n",
            sw, sh, width, height);
    return false;
  }
  probe_display = display;
  return true;
}

// Starts Xvfb with a screen of the picture's size on a free display number (it tells the
// number through -displayfd once it takes connections) and points DISPLAY at it. Its own
// messages go to the log. It is ended at exit, and by the kernel should we die first.
static void StartXvfb(int width, int height)
{
  std::string xvfb = FindProgram("Xvfb");
  if (xvfb.empty())
    Fail("no usable X display, and no Xvfb to start one (install the xvfb package)");

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    Fail("StartXvfb: pipe: %s", strerror(errno));
  char fd_text[16], screen[64];
  snprintf(fd_text, sizeof fd_text, "%d", fds[1]);
  snprintf(screen, sizeof screen, "%dx%dx24", width, height);
  pid_t parent = getpid();

  fflush(stdout);
  pid_t pid = fork();
  if (pid < 0)
    Fail("StartXvfb: fork: %s", strerror(errno));
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
      _exit(1);
    setpgid(0, 0);   // a Ctrl-C at the terminal is for us to handle, not for our X server
    fcntl(fds[1], F_SETFD, 0);   // the display number goes back through this end
    dup2(1, 2);
    execl(xvfb.c_str(), "Xvfb", "-displayfd", fd_text, "-screen", "0", screen,
          "-nolisten", "tcp", "-noreset", (char*)NULL);
    _exit(127);
  }
  xvfb_pid = pid;
  close(fds[1]);

  char text[32] = "";
  size_t got = 0;
  double deadline = Now() + kXvfbWaitSeconds;
  while (got < sizeof text - 1 && strchr(text, '\n') == NULL) {
    struct pollfd p = {fds[0], POLLIN, 0};
    int left = (int)((deadline - Now()) * 1000.0);
    if (left <= 0 || poll(&p, 1, left) <= 0)
      break;
    ssize_t n = read(fds[0], text + got, sizeof text - 1 - got);
    if (n <= 0)
      break;
    got += (size_t)n;
    text[got] = '\0';
  }
  close(fds[0]);
  int number = -1;
  if (strchr(text, '\n') == NULL || sscanf(text, "%d", &number) != 1 || number < 0)
    Fail("Xvfb did not start (its messages are in %s)", log_path.c_str());

  char display[32];
  snprintf(display, sizeof display, ":%d", number);
  setenv("DISPLAY", display, 1);
  printf("--- nimbora-capture: rendering on Xvfb %s (pid %d), screen %s\n", display, (int)xvfb_pid, screen);
}

static void ChooseDisplay(void)
{
  if (opt_xvfb || !DisplayUsable(opt_width, opt_height))
    StartXvfb(opt_width, opt_height);
}

// ---------------------------------------------------------------- the engine

// The show's start-up stages as engine/main.cpp runs them, but for the soundtrack
// (stage 8): the capture has its own clock and opens no audio device. Keep this list in
// step with main.cpp.
static void LoadShow(char* program)
{
  // What the stages say on standard error (why start-up stops) belongs to the engine's
  // log too; our one message then quotes its last line.
  fflush(stderr);
  user_stderr = dup(2);
  dup2(1, 2);

  char* args[] = {program, NULL};
  PrintBanner();                                   // 1. who we are
  InitGraphics(1, args);                           // 2. window, GL context, GLEW, callbacks
  LoadShaderPrograms();                            // 3. the eight GLSL programs
  LoadImages();                                    // 4. the twenty-eight images
  LoadModel();                                     // 5. the model and its material textures
  LoadMIDIEventList("data/music/music.mid");       // 6. every MIDI event, by track, with track names
  ParseMIDITimeline("data/music/mapping.txt");     // 7. which track drives which shader slot

  fflush(stdout);
  dup2(user_stderr, 2);
  close(user_stderr);
  user_stderr = -1;
}

// The fixed-step music clock: the capture loop sets capture_ms before each logic step.
static void   CaptureClockStart(void)   {}
static double CaptureClockSeconds(void) { return capture_ms / 1000.0; }

// Window events may ask for a redisplay while the window settles; frames are drawn only
// by the capture loop, one per clock step, so this stands in meanwhile.
static void NoDisplay(void) {}

static int reshaped_width = 0, reshaped_height = 0;   // what the last reshape reported

static void NoteReshape(int width, int height)
{
  reshape(width, height);
  reshaped_width = width;
  reshaped_height = height;
}

static void PumpEvents(double seconds)
{
  double until = Now() + seconds;
  do {
    glutMainLoopEvent();
    usleep(1000);
  } while (Now() < until);
}

// Gives the window the picture's size: the engine's reshape callback must have reported
// it (so the framebuffers have it too) and the window must keep it.
static void SetWindowSize(int width, int height)
{
  glutDisplayFunc(NoDisplay);
  glutReshapeFunc(NoteReshape);

  // Let the full-screen request of InitGraphics take effect, then leave full screen:
  // leaving it later would bring back the size from before.
  PumpEvents(0.05);
  if (glutGet(GLUT_FULL_SCREEN)) {
    glutLeaveFullScreen();
    PumpEvents(0.1);
  }
  double deadline = Now() + kWindowWaitSeconds;
  double ask_at = 0.0;
  for (;;) {
    if (Now() >= ask_at) {   // ask again now and then, should a request get lost
      glutReshapeWindow(width, height);
      ask_at = Now() + 0.5;
    }
    PumpEvents(0.01);
    if (reshaped_width == width && reshaped_height == height) {
      PumpEvents(0.1);   // a late event might still change it
      if (reshaped_width == width && reshaped_height == height)
        break;
    }
    if (Now() > deadline)
      Fail("the window did not take the size %dx%d (last reshape: %dx%d)",
           width, height, reshaped_width, reshaped_height);
  }
  glutReshapeFunc(reshape);
  glutDisplayFunc(display);
  // Mesa's software rasteriser gives the window's buffer its new size at the first
  // drawing after the change; were that the first frame, its image would be lost.
  // Clearing the window here (which every frame does anyway) changes no state.
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  glFinish();
  if (g_Width != width || g_Height != height)
    Fail("the engine did not take the size %dx%d", width, height);
}

// Sets current_scene and scene_start_millis after a logic step when a scene is forced.
static float forced_scene_start = 0.0f;

static void ForceScene(void)
{
  if (opt_scene < 0)
    return;
  current_scene = opt_scene;
  scene_start_millis = forced_scene_start;
}

// Places the show at the first drawn frame's time as if it had played from 0 ms: the
// playlist's scene and its start time, the MIDI-driven slots and cursors. The same seek
// as the live mode's, so a capture and a seek agree; no stepping through the show.
static void PreRoll(void)
{
  float first = (float)FrameMillis(-lead_frames);
  SeekPlaylist(first);
  SeekShaderParams(first);
}

// ---------------------------------------------------------------- output

// Starts ffmpeg reading raw BGRA frames (bottom row first, as GL reads them) from a pipe
// and writing H.264 with the soundtrack from the start time on, into the temporary file.
static void StartEncoder(void)
{
  char size[32], rate[16], start[32], length[32], crf[16];
  snprintf(size, sizeof size, "%dx%d", opt_width, opt_height);
  snprintf(rate, sizeof rate, "%d", opt_fps);
  snprintf(start, sizeof start, "%.6f", opt_start / 1000.0);
  snprintf(length, sizeof length, "%.6f", (double)frame_count / opt_fps);
  snprintf(crf, sizeof crf, "%d", opt_crf);

  std::vector<const char*> args = {
    "ffmpeg", "-hide_banner", "-nostats", "-loglevel", "error", "-y",
    "-f", "rawvideo", "-pixel_format", "bgra", "-video_size", size, "-framerate", rate,
    "-i", "pipe:0",
    "-ss", start, "-t", length, "-i", kSoundtrack,
    "-map", "0:v:0", "-map", "1:a:0",
    "-vf", "vflip", "-c:v", "libx264", "-preset", opt_preset.c_str(), "-crf", crf,
    "-pix_fmt", "yuv420p",
    "-c:a", "aac", "-b:a", "192k",
    "-shortest",   // a capture stopped early ends its soundtrack with its pictures
    "-movflags", "+faststart", "-f", "mp4", temp_path, NULL,
  };

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    Fail("StartEncoder: pipe: %s", strerror(errno));
  fcntl(fds[1], F_SETPIPE_SZ, kPipeBytes);   // fewer, larger writes; fine if refused

  fflush(stdout);   // the log keeps its order
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);   // its messages into the log
  // A process group of its own: a Ctrl-C at the terminal reaches only us, and we end
  // ffmpeg's input when we stop, so that it finishes the file.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  int err = posix_spawn(&encoder_pid, ffmpeg_path.c_str(), &actions, &attributes,
                        (char* const*)args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[0]);
  if (err != 0) {
    encoder_pid = 0;
    close(fds[1]);
    Fail("cannot start %s: %s", ffmpeg_path.c_str(), strerror(err));
  }
  encoder_fd = fds[1];
}

static std::string DescribeStatus(int status)
{
  char text[64];
  if (WIFEXITED(status))
    snprintf(text, sizeof text, "status %d", WEXITSTATUS(status));
  else if (WIFSIGNALED(status))
    snprintf(text, sizeof text, "signal %d", WTERMSIG(status));
  else
    snprintf(text, sizeof text, "wait status %d", status);
  return text;
}

// Closes the pipe (the end of the frames for ffmpeg) and waits for ffmpeg to end;
// its wait status.
static int WaitEncoder(void)
{
  close(encoder_fd);
  encoder_fd = -1;
  int status = 0;
  waitpid(encoder_pid, &status, 0);
  encoder_pid = 0;
  return status;
}

// ffmpeg is gone or failed: say how, with where its messages are.
static void EncoderFailed(int status)
{
  Fail("ffmpeg failed (%s); its messages are in %s", DescribeStatus(status).c_str(),
       log_path.c_str());
}

static void EncodeFrame(const unsigned char* pixels, size_t bytes)
{
  while (bytes > 0) {
    ssize_t n = write(encoder_fd, pixels, bytes);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      EncoderFailed(WaitEncoder());
    pixels += n;
    bytes -= (size_t)n;
  }
}

static void FinishEncoder(void)
{
  int status = WaitEncoder();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    EncoderFailed(status);
}

// Moves the finished temporary file to its final name.
static void Publish(const std::string& path)
{
  if (rename(temp_path, path.c_str()) != 0)
    Fail("cannot rename %s to %s: %s", temp_path, path.c_str(), strerror(errno));
  temp_path[0] = '\0';
}

// Writes a BGRA image, bottom row first, as an 8-bit RGB PNG at path (through a
// temporary file in the same directory).
static void WritePng(const std::string& path, const unsigned char* pixels, int width, int height)
{
  SetTempPath(TempPathFor(path));
  FILE* f = fopen(temp_path, "wb");
  if (!f)
    Fail("cannot write %s: %s", path.c_str(), strerror(errno));

  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
  png_infop info = png ? png_create_info_struct(png) : NULL;
  if (!info)
    Fail("WritePng: out of memory");
  std::vector<png_bytep> rows((size_t)height);
  if (setjmp(png_jmpbuf(png)))
    Fail("cannot write %s (libpng failed; disk full?)", path.c_str());

  png_init_io(png, f);
  // The show's film grain leaves little to compress: the fastest level with the one
  // cheap filter writes 640x360 in about half the time of level 3 with every filter
  // tried, at the same size.
  png_set_compression_level(png, 1);
  png_set_filter(png, 0, PNG_FILTER_SUB);
  png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)height, 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_set_bgr(png);                              // the bytes come as B, G, R ...
  png_set_filler(png, 0, PNG_FILLER_AFTER);      // ... and a fourth that is dropped
  for (int y = 0; y < height; y++)
    rows[(size_t)y] = (png_bytep)pixels + (size_t)(height - 1 - y) * (size_t)width * 4;
  png_write_image(png, rows.data());
  png_write_end(png, NULL);
  png_destroy_write_struct(&png, &info);
  if (fclose(f) != 0)
    Fail("cannot write %s: %s", path.c_str(), strerror(errno));
  Publish(path);
}

// The capture was stopped by a signal after some frames went to ffmpeg: ffmpeg ends the
// video where its input ends, the video goes under its name, and the exit status
// tells the caller which signal stopped it.
static void FinishStopped(void)
{
  int sig = stop_signal;
  long frames = frames_written;
  FinishEncoder();
  Publish(opt_output);
  finished = true;
  fflush(stdout);
  fprintf(stderr, "%snimbora-capture: stopped by signal %d: wrote %s: %ld of %ld frames, "
          "music time %.3f ms to %.3f ms\n", mid_line ? "\n" : "", sig, opt_output.c_str(),
          frames, frame_count, opt_start, FrameMillis(frames));
  mid_line = false;
  glutExit();
  StopXvfb();
  exit(128 + sig);
}

// ---------------------------------------------------------------- progress

static void ShowProgress(long done, double elapsed)
{
  static double last_shown = -1e9;
  long total = frame_count + lead_frames;
  bool terminal = isatty(2);
  bool last = done == total;
  double now = Now();
  if (!last && now - last_shown < (terminal ? kProgressEvery : kProgressLineEvery))
    return;
  last_shown = now;

  double fraction = (double)done / (double)total;
  double fps = elapsed > 0.0 ? done / elapsed : 0.0;
  double left = fps > 0.0 ? (total - done) / fps : 0.0;
  char bar[kProgressWidth + 1];
  int filled = (int)(fraction * kProgressWidth);
  for (int i = 0; i < kProgressWidth; i++)
    bar[i] = i < filled ? '#' : '.';
  bar[kProgressWidth] = '\0';
  fprintf(stderr, "%s[%s] %ld/%ld frames %5.1f%% %6.1f fps  %d:%02d left%s",
          terminal ? "\r" : "", bar, done, total, fraction * 100.0, fps,
          (int)left / 60, (int)left % 60, terminal && !last ? "" : "\n");
  mid_line = terminal && !last;
}

// ---------------------------------------------------------------- capture

static double CpuNow(void)
{
  struct timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

static void Add(Spent* spent, double wall0, double cpu0, double* wall1, double* cpu1)
{
  *wall1 = Now();
  *cpu1 = CpuNow();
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

  double began = Now();
  for (long i = -lead_frames; i < frame_count; i++) {
    if (stop_signal != 0)   // stopped from outside: the video ends with the frames so far
      break;
    double wall0 = Now(), cpu0 = CpuNow(), wall1, cpu1;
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
  PreRoll();

  double began = Now();
  if (opt_kind == OUTPUT_MP4)
    StartEncoder();
  CaptureFrames();
  if (stop_signal != 0)
    FinishStopped();
  if (opt_kind == OUTPUT_MP4) {
    double wall0 = Now(), cpu0 = CpuNow(), wall1, cpu1;
    FinishEncoder();
    Add(&spent_output, wall0, cpu0, &wall1, &cpu1);
    Publish(opt_output);
  }
  double took = Now() - began;
  finished = true;
  fflush(stdout);
  PrintSummary(took);

  glutExit();
  StopXvfb();
  return 0;
}
