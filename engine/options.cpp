// Command line. The show itself takes no options: plain `nimbora` plays it from the
// start. The options serve making a show (--live) and looking at one moment of it
// (--start, --scene). Arguments that do not begin with "--" are left for the window
// toolkit, as they always were.
#include "engine/engine.h"
#include "engine/latency.h"
#include "isf/scene_files.h"
#include "live/live.h"
#include "sync/sync.h"

#include <errno.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

double opt_start_ms = 0.0;
int    opt_forced_scene = -1;

static const char* const kUsage =
  "usage: nimbora [--live [--rocket [HOST[:PORT]]]] [--start MS] [--scene N|NAME]\n"
  "               [--rows-per-beat N] [--audio-offset MS] [toolkit options]\n"
  "  Plays the show from data/ in the working directory; any key quits.\n"
  "  --live       live authoring: pause, seek and loop with the music, reload what\n"
  "               changes under data/, a HUD with the clock and the 16 slots.\n"
  "               Keys: Space pause/resume, Right/Left +-1 s, Up/Down +-10 s,\n"
  "               Page Down/Page Up next/current-or-previous scene, Home to 0,\n"
  "               1..5 show scene 0..4, 0 back to the playlist, L loop start/end/clear,\n"
  "               H HUD on/off, R reload everything, - / + audio offset -5 / +5 ms,\n"
  "               Esc or q quit.\n"
  "  --start MS   start the music and the show at MS ms of music time (past the\n"
  "               soundtrack's end: its end).\n"
  "  --scene N|NAME  show scene N (0-4) whatever the playlist says (3 and 4 are\n"
  "               scenes the built-in playlist never shows), or the scene file\n"
  "               data/scenes/NAME.fs.\n"
  "  --rocket [HOST[:PORT]]  with --live: link to a Rocket sync editor (default\n"
  "               127.0.0.1:1338); it keys the shaders' sync_ uniforms and moves the show.\n"
  "  --rows-per-beat N  rows of the sync tracks per beat of the score's tempo (8).\n"
  "  --audio-offset MS  the sound reaches you MS ms later (negative: earlier) than the\n"
  "               audio output reports: a wireless headset, a projector's delay\n"
  "               (-2000 to 2000; live mode's - and + keys find it).\n"
  "  --help       this text.\n";

static void Usage(const char* fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  fputs("nimbora: ", stderr);
  vfprintf(stderr, fmt, ap);
  fputc('\n', stderr);
  va_end(ap);
  fputs(kUsage, stderr);
  exit(2);
}

// A whole number of ms, 0 or more; anything else is a usage error.
static double ReadMillis(const char* option, const char* text)
{
  if (text == NULL)
    Usage("%s needs a number of milliseconds", option);
  char* end = NULL;
  errno = 0;
  double ms = strtod(text, &end);
  if (end == text || *end != '\0' || errno == ERANGE || !isfinite(ms) || ms < 0.0)
    Usage("%s takes a time in ms, 0 or more, not \"%s\"", option, text);
  return ms;
}

// A whole number from low to high for option; anything else is a usage error.
static int ReadWhole(const char* option, const char* text, long low, long high)
{
  if (text == NULL)
    Usage("%s needs a number", option);
  char* end = NULL;
  errno = 0;
  long number = strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno == ERANGE || number < low || number > high)
    Usage("%s takes a whole number from %ld to %ld, not \"%s\"", option, low, high, text);
  return (int)number;
}

// --scene: a built-in scene's number (digits only), else a scene file's base name.
static void ReadScene(const char* option, const char* text)
{
  if (text != NULL && text[0] != '\0' && strspn(text, "0123456789") != strlen(text)) {
    if (text[0] == '-' || strchr(text, '/') != NULL || strlen(text) >= sizeof opt_scene_file)
      Usage("%s takes a scene's number (0-%d) or a scene file's base name in data/scenes/, not \"%s\"", option,
            NUM_SCENES - 1, text);
    snprintf(opt_scene_file, sizeof opt_scene_file, "%s", text);
    opt_forced_scene = -1;
    return;
  }
  opt_forced_scene = ReadWhole(option, text, 0, NUM_SCENES - 1);
  opt_scene_file[0] = '\0';
}

void ParseOptions(int* argc, char** argv)
{
  int kept = 1;
  for (int i = 1; i < *argc; i++) {
    const char* arg = argv[i];
    if (strncmp(arg, "--", 2) != 0) {
      argv[kept++] = argv[i];              // the toolkit's
      continue;
    }
    // "--option=value" and "--option value" alike.
    char name[64];
    const char* value = strchr(arg, '=');
    size_t length = value ? (size_t)(value - arg) : strlen(arg);
    if (length >= sizeof name)
      Usage("unknown option \"%s\"", arg);
    memcpy(name, arg, length);
    name[length] = '\0';
    if (value)
      value++;
    // An option's value: after "=", or else the next argument.
    auto next_value = [&]() { return value ? value : (i + 1 < *argc ? argv[++i] : NULL); };

    if (strcmp(name, "--help") == 0 && !value) {
      fputs(kUsage, stdout);
      exit(0);
    } else if (strcmp(name, "--live") == 0 && !value) {
      opt_live = 1;
    } else if (strcmp(name, "--start") == 0) {
      opt_start_ms = ReadMillis(name, next_value());
    } else if (strcmp(name, "--scene") == 0) {
      ReadScene(name, next_value());
    } else if (strcmp(name, "--rows-per-beat") == 0) {
      sync_rows_per_beat = ReadWhole(name, next_value(), 1, 1000);
    } else if (strcmp(name, "--audio-offset") == 0) {
      opt_audio_offset_ms = ReadWhole(name, next_value(), -MAX_AUDIO_OFFSET_MS, MAX_AUDIO_OFFSET_MS);
      opt_audio_offset = 1;
    } else if (strcmp(name, "--rocket") == 0) {
      // The address is optional: the next argument is it unless it is an option.
      if (!value && i + 1 < *argc && argv[i + 1][0] != '-')
        value = argv[++i];
      if (!ParseRocketAddress(value, opt_rocket_host, sizeof opt_rocket_host, &opt_rocket_port))
        Usage("--rocket takes HOST or HOST:PORT, not \"%s\"", value);
      opt_rocket = 1;
    } else {
      Usage("unknown option \"%s\"", arg);
    }
  }
  if (opt_rocket && !opt_live)
    Usage("%s goes with --live", "--rocket");
  argv[kept] = NULL;
  *argc = kept;
}

void ApplyStartOptions(void)
{
  if (opt_scene_file[0] != '\0')
    opt_forced_scene = FindScene(opt_scene_file);   // loaded by start-up (or stood in for)
  // The show's log says the latency only when asked for an offset; live mode's always.
  latency_log = opt_live || opt_audio_offset;
  ApplyAudioOffset();
  if (opt_forced_scene >= 0) {
    scene_override = opt_forced_scene;
    current_scene = opt_forced_scene;
    current_entry = -1;
    scene_start_millis = (float)opt_start_ms;
    if (opt_forced_scene < NUM_SCENES)
      printf("--- NIMBORA ENGINE: showing scene %d at %d ms\n", opt_forced_scene, (int)opt_start_ms);
    else
      printf("--- NIMBORA ENGINE: showing scene %d (%s) at %d ms\n", opt_forced_scene, SceneName(opt_forced_scene),
             (int)opt_start_ms);
  }
  if (opt_start_ms > 0.0)
    TransportSeek(opt_start_ms);
}
