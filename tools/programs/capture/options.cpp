// nimbora-capture: messages, the usage text and the command line.
#include "capture.h"
#include "engine/engine.h"

#include "isf/scene_files.h"
#include "sync/sync.h"

#include <errno.h>
#include <getopt.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

// ---------------------------------------------------------------- options
std::string opt_output;                  // final path of the output
// Set by ParseOptions from the output's extension, or by --still; the modes that write nothing use
// OUTPUT_PNGS.
OutputKind  opt_kind     = OUTPUT_MP4;
int         opt_width    = 1280;         // pixels
int         opt_height   = 720;
int         opt_fps      = 30;
double      opt_start    = 0.0;          // ms of music time, first frame
double      opt_end      = 0.0;          // ms, not included; the show's end unless given
double      opt_lead_in  = 0.0;          // ms drawn before the start, not written
int         opt_scene    = -1;           // forces a scene; -1 follows the playlist
bool        opt_xvfb     = false;        // render on our own Xvfb even with a display
std::string opt_preset   = "veryfast";   // x264 preset
int         opt_crf      = 20;           // x264 constant rate factor
// At most one of --plan, --state-pass, --check-state or --join can change this; SetMode refuses a
// second, different one.
CaptureMode opt_mode     = MODE_CAPTURE;
bool        opt_frames   = false;        // --frames: a chunk of the grid
long        opt_chunk_frames = 0;        // --chunk-frames: frames per chunk (plan, state pass)
std::string opt_state_dir;               // --state-pass DIR, or --state DIR of a chunk
std::string opt_join_dir;                // --join DIR
bool        opt_any_renderer = false;    // --any-renderer: join chunks of different renderers
// These cover 0 to frame_count unless --frames narrows them; ParseOptions sets both.
long        range_first  = 0;            // first frame written
long        range_end    = 0;            // frame after the last written

// ---------------------------------------------------------------- messages

// Prints "nimbora-capture: <message>" and ends with status 1; the exit handler removes
// the unfinished output and stops the helpers.
void Fail(const char* fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  // When mid_line is set, a newline comes first, so the message starts on a line of its own.
  fputs(mid_line ? "\nnimbora-capture: " : "nimbora-capture: ", stderr);
  vfprintf(stderr, fmt, ap);
  fputc('\n', stderr);
  va_end(ap);
  // reported is set before exit(1), so anything that runs at exit sees it already set.
  reported = true;
  exit(1);
}

// A mistake on the command line: one message and status 2.
static void UsageError(const char* fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  // Unlike Fail, this does not check mid_line, and it exits with status 2, not 1.
  fputs("nimbora-capture: ", stderr);
  vfprintf(stderr, fmt, ap);
  fputs("\nTry 'nimbora-capture --help'.\n", stderr);
  va_end(ap);
  exit(2);
}

static void Usage(void)
{
  // The one %.0f in the text is filled with PlaylistStart(NUM_PLAYLIST), the end used by default
  // when there is no playlist file.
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
    "                      (default: the whole show, to the end line of\n"
    "                      data/playlist.txt when there is one, else to %.0f)\n"
    "      --still MS      write one PNG of the frame at this music time\n"
    "      --lead-in MS    draw the frames of this long before the start too, without\n"
    "                      writing them, for pictures that build up over frames\n"
    "                      (default 0)\n"
    "      --scene N|NAME  show scene N (0-4), or the scene file\n"
    "                      data/scenes/NAME.fs, for the whole range instead of the\n"
    "                      playlist's choice\n"
    "      --rows-per-beat N  rows of the sync tracks per beat, as the live mode was\n"
    "                      given it (default 8)\n"
    "      --preset NAME   x264 preset (default veryfast)\n"
    "      --crf N         x264 quality, 0-51, lower is better (default 20)\n"
    "      --xvfb          render on an Xvfb of its own even when a display is there\n"
    "  -h, --help          show this help\n"
    "\n"
    "Rendering in chunks (on many machines; see tools/farm/README.md):\n"
    "      --frames A:B    only frames A to B-1 of the frames these options render, each\n"
    "                      byte for byte that frame of the whole run; NAME.mp4 is a\n"
    "                      chunk (video only) with NAME.manifest beside it; pictures\n"
    "                      keep their index on the whole run, with chunk_A_B.manifest\n"
    "      --state DIR     the state pass for --frames, where the range needs one\n"
    "      --chunk-frames N  frames per chunk, for --plan and --state-pass\n"
    "      --plan          print the number of frames ('frames F'), whether chunks of N\n"
    "                      frames need a state pass ('state-pass yes' or 'no') and where\n"
    "                      each chunk starts drawing; writes nothing\n"
    "      --state-pass DIR  store in DIR what chunks of N frames start from\n"
    "      --check-state DIR  whether DIR holds a whole state pass for chunks of N\n"
    "                      frames of these options (every snapshot they load, each with\n"
    "                      the SHA-256 its manifest records): status 0, or 1 saying why\n"
    "      --join DIR      join the MP4 chunks in DIR into -o's video, with the sound\n"
    "      --any-renderer  with --join: accept chunks drawn by different GL renderers\n"
    "\n"
    "Frame i shows music time START + i * 1000 / FPS ms. Before the first frame the\n"
    "show is placed at its time as if it had played from 0 ms (the playlist's scene,\n"
    "begun where its part begins, and the MIDI-driven parameters), without drawing;\n"
    "what the scenes draw over earlier frames (feedback images) starts afresh at the\n"
    "first frame drawn, unless --lead-in draws some before it.\n"
    "With --scene N the scene's own time counts from where the show starts scene N\n"
    "when the first frame drawn lies inside N's part of the playlist (so --scene 1\n"
    "--start 120000 matches the show), else from the first frame drawn (always for\n"
    "scenes 3 and 4, which the built-in playlist never shows). A scene file forced so\n"
    "takes its inputs' defaults, as the show's --scene NAME does.\n"
    "With data/playlist.txt the show follows that playlist (a file the show would\n"
    "refuse is refused here, with its line); chunks of a scene file that keeps buffers\n"
    "or reads other scenes' pictures start drawing where its entry starts, as those\n"
    "start afresh there.\n"
    "The engine's log goes to a file beside the output (show.mp4: show.log). Without\n"
    "a usable X display (DISPLAY unset, unopenable or smaller than the picture) it\n"
    "starts an Xvfb of its own and ends it afterwards. MP4 output needs ffmpeg.\n"
    "Stopped by SIGINT (Ctrl-C), SIGTERM or SIGHUP while it writes an MP4, it finishes\n"
    "the video with the frames written so far, says what it holds and exits with\n"
    "128 + the signal's number. A second signal stops it at once, and so does the first\n"
    "one at any other time (a chunk, pictures, a state pass, a join): the file it was\n"
    "writing is removed, one line says so, and it exits with 128 + the signal's number.\n"
    "A range past the soundtrack's end is drawn whole, its sound padded with silence.\n",
    PlaylistStart(NUM_PLAYLIST));
  exit(0);
}

// ---------------------------------------------------------------- option parsing

// A whole non-negative number of milliseconds (decimals allowed).
static double ParseMillis(const char* option, const char* text)
{
  char* end = NULL;
  // errno is cleared first, so an ERANGE seen below comes from this strtod. Trailing text ("5ms"),
  // inf, nan and negative values are refused. "12.5" and "1e3" (1000) are accepted.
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
  // The bounds are inclusive. Because value has already been checked against int limits, the cast
  // to int cannot change it.
  long value = strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || value < low || value > high)
    UsageError("%s wants a whole number from %d to %d, not '%s'", option, low, high, text);
  return (int)value;
}

static void ParseSize(const char* text)
{
  int w = 0, h = 0, used = 0;
  // %n records how many characters were used, so trailing text such as "640x360p" is refused. A
  // sign such as "-5x3" gets through sscanf but is caught by the w <= 0 check.
  if (sscanf(text, "%dx%d%n", &w, &h, &used) != 2 || text[used] != '\0')
    UsageError("--size wants WIDTHxHEIGHT, for example 640x360, not '%s'", text);
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide)
    UsageError("--size: width and height must be 1 to %d pixels, not %dx%d", kMaxSide, w, h);
  opt_width = w;
  opt_height = h;
}

// --frames A:B, whole frame numbers with A < B.
static void ParseFrames(const char* text, long* first, long* end)
{
  long a = -1, b = -1;
  int used = 0;
  // "0:300" is accepted, while "300:300" and "-1:5" are refused. Whether END fits within the run's
  // frame count is checked later, in ParseOptions, once that count is known.
  if (sscanf(text, "%ld:%ld%n", &a, &b, &used) != 2 || text[used] != '\0' || a < 0 || b <= a)
    UsageError("--frames wants FIRST:END, whole frame numbers with FIRST < END, not '%s'", text);
  *first = a;
  *end = b;
}

// --scene: a built-in scene's number (digits only), else a scene file's base name,
// which start-up loads and numbers.
static void ParseScene(const char* text)
{
  // All digits means a built-in number, so "07" is scene 7, range-checked. Each branch clears the
  // other's setting, so the last --scene given wins.
  if (text[0] != '\0' && strspn(text, "0123456789") == strlen(text)) {
    opt_scene = ParseInt("--scene", text, 0, NUM_SCENES - 1);
    opt_scene_file[0] = '\0';
    return;
  }
  // Empty text, a leading '-', a '/' or a name too long for opt_scene_file are refused. A name is
  // therefore always a bare base name.
  if (text[0] == '\0' || text[0] == '-' || strchr(text, '/') != NULL || strlen(text) >= sizeof opt_scene_file)
    UsageError("--scene wants a scene's number (0-%d) or a scene file's base name in data/scenes/, not '%s'",
               NUM_SCENES - 1, text);
  snprintf(opt_scene_file, sizeof opt_scene_file, "%s", text);
  opt_scene = -1;
}

// One mode besides the capture: --plan, --state-pass, --check-state or --join.
static void SetMode(CaptureMode mode, const char* option)
{
  // Giving the same mode twice is allowed; only two different modes are refused.
  if (opt_mode != MODE_CAPTURE && opt_mode != mode)
    UsageError("%s does not go with --plan, --state-pass, --check-state or --join", option);
  opt_mode = mode;
}

static bool EndsWith(const std::string& s, const char* suffix)
{
  size_t n = strlen(suffix);
  // The path must be longer than the suffix, so ".mp4" alone does not count. The comparison
  // ignores case, so "SHOW.MP4" counts.
  return s.size() > n && strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
}

double FrameMillis(long i)
{
  // For example, with start 1000 and fps 30, frame 3 is at 1000 + 3000 / 30 = 1100 ms. Negative i
  // gives lead-in frames before the start.
  return opt_start + (double)i * 1000.0 / opt_fps;
}

void ParseOptions(int argc, char** argv)
{
  // The codes start at 256, above any char value, so they cannot clash with the short options'
  // letters.
  enum { OPT_START = 256, OPT_END, OPT_STILL, OPT_LEAD_IN, OPT_SCENE, OPT_PRESET, OPT_CRF,
         OPT_XVFB, OPT_ROWS, OPT_FRAMES, OPT_CHUNK_FRAMES, OPT_PLAN, OPT_STATE_PASS, OPT_STATE,
         OPT_JOIN, OPT_ANY_RENDERER, OPT_CHECK_STATE };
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
    {"frames", required_argument, NULL, OPT_FRAMES},
    {"chunk-frames", required_argument, NULL, OPT_CHUNK_FRAMES},
    {"plan",   no_argument,       NULL, OPT_PLAN},
    {"state-pass", required_argument, NULL, OPT_STATE_PASS},
    {"state",  required_argument, NULL, OPT_STATE},
    {"join",   required_argument, NULL, OPT_JOIN},
    {"check-state", required_argument, NULL, OPT_CHECK_STATE},
    {"any-renderer", no_argument, NULL, OPT_ANY_RENDERER},
    {"help",   no_argument,       NULL, 'h'},
    {NULL, 0, NULL, 0},
  };
  bool have_start = false, have_end = false, have_still = false, have_output = false;
  bool have_state = false, picture_options = false;
  double still = 0.0;
  long first = 0, end = 0;

  // opterr = 0 stops getopt_long printing its own messages. The leading ':' in the option string
  // makes a missing value return ':' rather than '?', so both cases get UsageError's wording.
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, ":o:s:r:h", kOptions, NULL)) != -1) {
    // Every option other than -o, --join, --any-renderer, --xvfb and -h counts as a picture
    // option. This flag is what makes --join refuse them.
    if (c != 'o' && c != OPT_JOIN && c != OPT_ANY_RENDERER && c != OPT_XVFB && c != 'h')
      picture_options = true;
    switch (c) {
      case 'o': opt_output = optarg; have_output = true; break;
      case 's': ParseSize(optarg); break;
      case 'r': opt_fps = ParseInt("--fps", optarg, 1, kMaxFps); break;
      case OPT_START: opt_start = ParseMillis("--start", optarg); have_start = true; break;
      case OPT_END: opt_end = ParseMillis("--end", optarg); have_end = true; break;
      case OPT_STILL: still = ParseMillis("--still", optarg); have_still = true; break;
      case OPT_LEAD_IN: opt_lead_in = ParseMillis("--lead-in", optarg); break;
      case OPT_SCENE: ParseScene(optarg); break;
      case OPT_PRESET: opt_preset = optarg; break;
      case OPT_CRF: opt_crf = ParseInt("--crf", optarg, 0, 51); break;
      case OPT_XVFB: opt_xvfb = true; break;
      case OPT_ROWS: sync_rows_per_beat = ParseInt("--rows-per-beat", optarg, 1, 1000); break;
      case OPT_FRAMES: ParseFrames(optarg, &first, &end); opt_frames = true; break;
      case OPT_CHUNK_FRAMES:
        opt_chunk_frames = ParseInt("--chunk-frames", optarg, 1, 1000000000);
        break;
      case OPT_PLAN: SetMode(MODE_PLAN, "--plan"); break;
      case OPT_STATE_PASS: SetMode(MODE_STATE_PASS, "--state-pass"); opt_state_dir = optarg; break;
      case OPT_STATE: opt_state_dir = optarg; have_state = true; break;
      case OPT_JOIN: SetMode(MODE_JOIN, "--join"); opt_join_dir = optarg; break;
      case OPT_CHECK_STATE:
        SetMode(MODE_CHECK_STATE, "--check-state");
        opt_state_dir = optarg;
        break;
      case OPT_ANY_RENDERER: opt_any_renderer = true; break;
      case 'h': Usage(); break;
      // optind already points past the option that lacks a value, so argv[optind - 1] names it.
      case ':': UsageError("%s needs a value", argv[optind - 1]); break;
      default:
        // optopt is non-zero for an unknown short option. For an unknown long option it is zero,
        // and the word itself is reported instead.
        if (optopt)
          UsageError("unknown option '-%c'", optopt);
        UsageError("unknown option '%s'", argv[optind - 1]);
    }
  }
  if (optind < argc)
    UsageError("unexpected argument '%s'", argv[optind]);

  // What goes with what.
  if (opt_mode == MODE_JOIN) {
    // The join returns before the frame grid is worked out, so frame_count and the range stay
    // unset in this mode.
    if (picture_options)
      UsageError("--join takes the chunks' own options: give it only -o and --any-renderer");
    if (opt_output.empty())
      opt_output = "show.mp4";
    if (!EndsWith(opt_output, ".mp4"))
      UsageError("--join writes an MP4: give an output path ending in .mp4, not '%s'",
                 opt_output.c_str());
    return;
  }
  if (opt_any_renderer)
    UsageError("--any-renderer goes with --join");
  // The whole show: to the playlist file's end when there is one.
  const double playlist_end = PlaylistFileEnd();
  // The end of a playlist file, when that is zero or more, is used as the default end. Otherwise
  // the end is where the built-in playlist ends.
  if (!have_end)
    opt_end = playlist_end >= 0.0 ? playlist_end : PlaylistStart(NUM_PLAYLIST);
  // mode_option is only read when the mode is not MODE_CAPTURE, so the "--check-state" fallback
  // never names a plain capture.
  const char* mode_option = opt_mode == MODE_PLAN ? "--plan"
                          : opt_mode == MODE_STATE_PASS ? "--state-pass" : "--check-state";
  if (opt_mode != MODE_CAPTURE && opt_chunk_frames == 0)
    UsageError("%s needs --chunk-frames N", mode_option);
  if (opt_mode == MODE_CAPTURE && opt_chunk_frames != 0)
    UsageError("--chunk-frames goes with --plan, --state-pass or --check-state");
  if (opt_mode != MODE_CAPTURE && (have_output || have_still || opt_frames || have_state))
    UsageError("%s writes no pictures: -o, --still, --frames and --state do not go with it",
               mode_option);
  if (have_state && !opt_frames)
    UsageError("--state goes with --frames");
  if (opt_frames && have_still)
    UsageError("--frames and --still do not go together");

  if (opt_mode != MODE_CAPTURE) {
    // Setting OUTPUT_PNGS here also keeps the even-size rule for MP4 below from applying to modes
    // that write nothing.
    opt_kind = OUTPUT_PNGS;   // no output; the grid alone
    if (opt_start >= opt_end)
      UsageError("the start (%g ms) must come before the end (%g ms)", opt_start, opt_end);
  } else if (have_still) {
    if (have_start || have_end)
      UsageError("--still takes the place of --start and --end: give one or the other");
    opt_kind = OUTPUT_STILL;
    if (opt_output.empty())
      opt_output = "still.png";
    if (!EndsWith(opt_output, ".png"))
      UsageError("--still writes a PNG: give an output path ending in .png, not '%s'",
                 opt_output.c_str());
    // A still spans exactly one frame. For example, --still 5000 at 30 fps gives the range 5000 to
    // 5033.33 ms.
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
  // The two loops correct rounding in the ceil above, leaving frame_count as the smallest count
  // for which FrameMillis(frame_count) >= opt_end, and never below 1. For example, start 0, end
  // 1000 and 30 fps give 30 frames, because frame 30 falls at 1000 ms, which is not included. An
  // end of 1001 gives 31 frames.
  while (frame_count > 1 && FrameMillis(frame_count - 1) >= opt_end)
    frame_count--;
  while (FrameMillis(frame_count) < opt_end)
    frame_count++;
  // A still is always one frame, whatever rounding makes of its one-frame span.
  if (opt_kind == OUTPUT_STILL)
    frame_count = 1;

  // Lead-in frames stand on the same grid, before the start and not before 0 ms.
  lead_frames = (long)ceil(opt_lead_in * opt_fps / 1000.0 - 1e-9);
  // The 1e-9 keeps an exact multiple of the frame time from rounding up by one frame. Frames
  // before 0 ms are then dropped. For example, start 100, lead-in 1000 and 30 fps begin at 30 lead
  // frames and end at 3, since FrameMillis(-3) is 0.
  while (lead_frames > 0 && FrameMillis(-lead_frames) < 0.0)
    lead_frames--;

  range_first = 0;
  range_end = frame_count;
  if (opt_frames) {
    // FIRST < END already holds from ParseFrames. Only END can lie outside the grid, and END equal
    // to frame_count is allowed because it is not included.
    if (end > frame_count)
      UsageError("--frames %ld:%ld: these options render %ld frames (0:%ld)", first, end,
                 frame_count, frame_count);
    range_first = first;
    range_end = end;
  }
}

std::string PictureOptions(void)
{
  // This text is recorded in the manifests for comparison. %.17g prints enough digits for a double
  // to read back exactly, so equal options give equal text.
  char text[512];
  // A scene file by its name: its number depends on what start-up loads before it.
  char scene[PLAYLIST_MAX_NAME + 2];
  if (opt_scene_file[0] != '\0')
    snprintf(scene, sizeof scene, "\"%s\"", opt_scene_file);
  else
    snprintf(scene, sizeof scene, "%d", opt_scene);
  snprintf(text, sizeof text, "size=%dx%d fps=%d start=%.17g end=%.17g lead-in=%.17g scene=%s "
           "rows-per-beat=%d", opt_width, opt_height, opt_fps, opt_start, opt_end, opt_lead_in,
           scene, sync_rows_per_beat);
  return text;
}
