// HUD of the live mode, drawn over the finished window picture after the VHS pass:
// the music clock and the soundtrack's length, the scene, the frame rate, pause and
// loop, a scene file's inputs with their values and sources, and the 16 slots with the
// track and kind that drive each; when programs read
// the soundtrack's analysis, a strip of its spectrum. A program that does not build
// shows its compiler log on a red banner, HUD or not; so does every other file whose
// last version did not load (an image drawn as a placeholder, a refused save), one line
// each with the reason.
//
// Scene passes inherit whatever GL state the frame before left, so everything this
// changes is put back: the attribute stack, both matrices, the current program and the
// active texture unit.
#include "live/live.h"
#include "analysis/analysis.h"
#include "engine/clock.h"
#include "engine/engine.h"
#include "engine/latency.h"
#include "isf/scene_files.h"
#include "sync/sync.h"

#include <GL/freeglut.h>
#include <stdio.h>
#include <string.h>

static void* const  kFont          = GLUT_BITMAP_8_BY_13;
static const int    kCharWidth     = 8;      // pixels of the font above
static const int    kLineHeight    = 14;     // pixels
static const int    kMargin        = 8;      // pixels from the window's edge
static const int    kTextureUnits  = 4;      // units the passes may leave enabled
static const int    kBannerLines   = 4;      // lines of a compiler log on the banner
static const int    kBrokenLines   = 8;      // files on the banner of files that did not load
static const int    kEntryLines    = 8;      // window lines one line of a banner may take, wrapped
static const int    kWrapLines     = 32;     // window lines of one banner, at most
static const int    kWrapColumns   = 256;    // characters of one wrapped line, at most
static const int    kMinColumns    = 16;     // a narrower window still wraps at this many
static const int    kInputLines    = 12;     // a scene file's inputs on the HUD
static const double kMessageSeconds = 6.0;   // how long a reload's outcome stays on the HUD
static const double kFpsEvery      = 0.5;    // s between frame-rate updates
static const size_t kMessageSize   = 640;    // a message line, with its terminator
static const int    kStripBars     = 128;    // bars of the spectrum strip, 4 bins each
static const int    kStripHeight   = 40;     // pixels

static char   hud_message[kMessageSize];     // ShowHUDMessage's last line
static double hud_message_at = -1.0;         // monotonic s

void ShowHUDMessage(const char* text)
{
  snprintf(hud_message, sizeof hud_message, "%s", text);
  hud_message_at = MonotonicSeconds();
}

const char* HUDMessage(double* said_at)
{
  double reload_at;
  const char* reload = ReloadMessage(&reload_at);
  if (reload_at > hud_message_at) {
    *said_at = reload_at;
    return reload;
  }
  *said_at = hud_message_at;
  return hud_message;
}

// "m:ss.mmm" of a time in ms.
static void FormatTime(char* text, size_t size, double ms)
{
  if (!(ms > 0.0))
    ms = 0.0;
  long whole = (long)ms;
  snprintf(text, size, "%ld:%02ld.%03ld", whole / 60000, whole / 1000 % 60, whole % 1000);
}

static double FramesPerSecond(void)
{
  static double since = -1.0, rate = 0.0;
  static int frames_then = 0;
  double now = MonotonicSeconds();
  if (since < 0.0) {
    since = now;
    frames_then = frame;
  } else if (now - since >= kFpsEvery) {
    rate = (frame - frames_then) / (now - since);
    since = now;
    frames_then = frame;
  }
  return rate;
}

// Text at a window position in pixels, from the bottom-left corner as GL counts.
static void Text(int x, int y, const char* text)
{
  glWindowPos2i(x, y);
  for (const char* c = text; *c; c++)
    glutBitmapCharacter(kFont, (unsigned char)*c);
}

// A translucent dark panel behind the text, so it reads over any picture.
static void Panel(int x0, int y0, int x1, int y1, float r, float g, float b, float a)
{
  glColor4f(r, g, b, a);
  glRecti(x0, y0, x1, y1);
}

// The track and kind that drive a slot, from the mapping ("-" when none; "+N" when
// more lines write the same slot).
static void SlotDriver(int slot, char* text, size_t size)
{
  int first = -1, more = 0;
  for (int i = 0; i < mapping_count; i++)
    if (mapping_paramnum[i] == slot) {
      if (first < 0)
        first = i;
      else
        more++;
    }
  if (first < 0) {
    snprintf(text, size, "-");
    return;
  }
  snprintf(text, size, "%-5s %.16s%s", mapping_type[first] ? "param" : "trig",
           mapping_trackname[first], more ? "+" : "");
  if (more) {
    size_t used = strlen(text);
    snprintf(text + used, size - used, "%d", more);
  }
}

const char* PlayState(void)
{
  if (TransportPaused())
    return "PAUSED";
  return MusicEnded() ? "ended" : "playing";
}

// The status panel, its top at window row top.
static void DrawStatus(int top)
{
  char now[32], length[32], line[160];
  // A scene file's inputs, one line each (one more than fit says there are more).
  char inputs[kInputLines + 1][96];
  int input_count = SceneFileInputLines(inputs, kInputLines + 1);
  if (input_count > kInputLines) {
    input_count = kInputLines;
    snprintf(inputs[kInputLines - 1], sizeof inputs[0], "...");
  }
  int columns = 48;
  for (int i = 0; i < input_count; i++)
    columns = (int)strlen(inputs[i]) + 3 > columns ? (int)strlen(inputs[i]) + 3 : columns;
  const int lines = 5 + input_count + NUM_SLOTS + 1;
  const int width = columns * kCharWidth;
  Panel(kMargin - 4, top - lines * kLineHeight - 6, kMargin + width, top + 2, 0.0f, 0.0f, 0.0f, 0.6f);

  int y = top - kLineHeight + 3;
  glColor3f(1.0f, 1.0f, 1.0f);
  FormatTime(now, sizeof now, millis);
  FormatTime(length, sizeof length, MusicLengthMillis());
  snprintf(line, sizeof line, "%s / %s  %5.1f fps", now, length, FramesPerSecond());
  Text(kMargin, y, line);
  y -= kLineHeight;

  snprintf(line, sizeof line, "scene %d %s%s", current_scene, SceneName(current_scene),
           scene_override >= 0 ? " (forced)" : "");
  Text(kMargin, y, line);
  y -= kLineHeight;
  glColor3f(0.6f, 0.9f, 1.0f);
  for (int i = 0; i < input_count; i++) {
    snprintf(line, sizeof line, "  %.95s", inputs[i]);
    Text(kMargin, y, line);
    y -= kLineHeight;
  }
  glColor3f(1.0f, 1.0f, 1.0f);

  char loop[96] = "";
  if (loop_state == 1) {
    FormatTime(now, sizeof now, loop_start_ms);
    snprintf(loop, sizeof loop, "  loop from %s", now);
  } else if (loop_state == 2) {
    FormatTime(now, sizeof now, loop_start_ms);
    FormatTime(length, sizeof length, loop_end_ms);
    snprintf(loop, sizeof loop, "  loop %s-%s", now, length);
  }
  if (TransportPaused())
    glColor3f(1.0f, 0.8f, 0.2f);
  snprintf(line, sizeof line, "%s%s", PlayState(), loop);
  Text(kMargin, y, line);
  y -= kLineHeight;

  // The latency the clock subtracts, and the offset as the command line takes it.
  char latency[96];
  LatencyText(latency, sizeof latency);
  glColor3f(1.0f, 1.0f, 1.0f);
  snprintf(line, sizeof line, "audio %s", latency);
  Text(kMargin, y, line);
  y -= kLineHeight;
  snprintf(line, sizeof line, "  -/+ nudge 5 ms; --audio-offset %.0f", opt_audio_offset_ms);
  Text(kMargin, y, line);
  y -= kLineHeight;

  glColor3f(0.7f, 0.7f, 0.7f);
  Text(kMargin, y, "slot value kind  track");
  y -= kLineHeight;
  for (int slot = 0; slot < NUM_SLOTS; slot++) {
    char driver[64], value[16];
    SlotDriver(slot, driver, sizeof driver);
    if (scene_shader_params[slot] < 0)
      snprintf(value, sizeof value, "-");
    else
      snprintf(value, sizeof value, "%d", scene_shader_params[slot]);
    // A slot that holds a value now is bright; the rest are grey.
    if (scene_shader_params[slot] >= 0)
      glColor3f(0.4f, 1.0f, 0.4f);
    else
      glColor3f(0.7f, 0.7f, 0.7f);
    snprintf(line, sizeof line, "%4d %5s %s", slot, value, driver);
    Text(kMargin, y, line);
    y -= kLineHeight;
  }

  double said_at;
  const char* message = HUDMessage(&said_at);
  if (said_at >= 0.0 && MonotonicSeconds() - said_at < kMessageSeconds) {
    glColor3f(1.0f, 1.0f, 1.0f);
    Text(kMargin, kMargin, message);
  }
}

// A banner's lines, wrapped at the window's edge: kept whole, not cut.
typedef struct {
  char text[kWrapLines][kWrapColumns + 1];
  int  count;
} BannerLines;

// Adds text to the banner's lines, wrapped at columns characters (after a space where
// one falls in the line's second half, else mid-word); past kEntryLines lines, or the
// banner's kWrapLines, its last line ends in "...".
static void AddWrapped(BannerLines* banner, const char* text, int columns)
{
  if (columns > kWrapColumns)
    columns = kWrapColumns;
  const int limit = banner->count + kEntryLines < kWrapLines ? banner->count + kEntryLines : kWrapLines;
  size_t left = strlen(text);
  while (left > 0) {
    if (banner->count == limit) {
      char* last = banner->text[limit - 1];
      size_t end = strlen(last);
      snprintf(last + (end > 3 ? end - 3 : 0), 4, "...");
      return;
    }
    size_t take = left;
    if (take > (size_t)columns) {
      take = (size_t)columns;
      for (size_t at = take; at > (size_t)columns / 2; at--)
        if (text[at] == ' ') {
          take = at;
          break;
        }
    }
    snprintf(banner->text[banner->count++], kWrapColumns + 1, "%.*s", (int)take, text);
    text += take;
    left -= take;
    while (left > 0 && *text == ' ') {
      text++;
      left--;
    }
  }
}

// The banner's lines on a red panel from window row y down; returns the row below it.
static int DrawBanner(const BannerLines* banner, int y)
{
  Panel(0, y - banner->count * kLineHeight - 4, g_Width, y, 0.6f, 0.0f, 0.0f, 0.85f);
  glColor3f(1.0f, 1.0f, 1.0f);
  for (int l = 0; l < banner->count; l++)
    Text(kMargin, y - (l + 1) * kLineHeight + 3, banner->text[l]);
  return y - banner->count * kLineHeight - 6;
}

// Lines of a log into the banner (empty ones skipped), indented, up to max of them.
static void AddLogLines(BannerLines* banner, const char* at, int max, int columns)
{
  char line[kMessageSize];
  for (int lines = 0; *at && lines < max;) {
    const char* end = strchr(at, '\n');
    size_t length = end ? (size_t)(end - at) : strlen(at);
    if (length > 0) {
      snprintf(line, sizeof line, "  %.*s", (int)(length < sizeof line - 3 ? length : sizeof line - 3), at);
      AddWrapped(banner, line, columns);
      lines++;
    }
    at += length + (end ? 1 : 0);
  }
}

// A program that does not build: "file: reason", then lines of its compiler log
// ("  0:12(3): error: ..."); every other file that did not load, one entry each with
// its reason (and, for a scene file that does not compile, a few lines of its log).
// All wrapped at the window's edge.
static int DrawBanners(int y)
{
  int columns = (g_Width - 2 * kMargin) / kCharWidth;
  if (columns < kMinColumns)
    columns = kMinColumns;
  char line[kMessageSize];
  for (int i = 0; i < NUM_PROGRAMS; i++) {
    const ShaderFailure* failure = ShaderBanner(i);
    if (failure == NULL)
      continue;
    BannerLines banner;
    banner.count = 0;
    const char* base;
    ShowProgram(i, &base);
    snprintf(line, sizeof line, "%s: %s", failure->file[0] ? failure->file : base, failure->reason);
    AddWrapped(&banner, line, columns);
    AddLogLines(&banner, failure->log, kBannerLines - 1, columns);
    y = DrawBanner(&banner, y);
  }

  // Every other file that did not load: one entry each, the rest counted.
  int files = BrokenFileCount();
  if (files > 0) {
    int shown = files < kBrokenLines ? files : kBrokenLines;
    BannerLines banner;
    banner.count = 0;
    for (int i = 0; i < shown; i++) {
      const char* reason;
      const char* file = BrokenFile(i, &reason);
      const size_t first = strcspn(reason, "\n");
      snprintf(line, sizeof line, "%s: %.*s", file, (int)first, reason);
      AddWrapped(&banner, line, columns);
      AddLogLines(&banner, reason + first, kBannerLines - 1, columns);
    }
    if (files > shown) {
      snprintf(line, sizeof line, "and %d more files that did not load (see the log)", files - shown);
      AddWrapped(&banner, line, columns);
    }
    y = DrawBanner(&banner, y);
  }
  return y;
}

// The audio inputs at the clock, bottom right: row 0 of audio_spectrum as bars (each
// the loudest of its 4 bins), the level and the onset as two squares; "analysing"
// while the worker has not finished.
static void DrawSpectrumStrip(void)
{
  const AudioFrame* audio = CurrentAudioFrame();
  if (audio == NULL)
    return;
  const int width = 2 * kStripBars, x0 = g_Width - kMargin - width - 2 * kLineHeight, y0 = kMargin;
  Panel(x0 - 4, y0 - 4, g_Width - kMargin + 4, y0 + kStripHeight + kLineHeight + 2, 0.0f, 0.0f, 0.0f, 0.6f);
  glColor3f(0.3f, 0.9f, 1.0f);
  const int bins = AUDIO_SPECTRUM_BINS / kStripBars;
  for (int bar = 0; bar < kStripBars; bar++) {
    int loudest = 0;
    for (int k = 0; k < bins; k++)
      loudest = audio->spectrum[0][bar * bins + k] > loudest ? audio->spectrum[0][bar * bins + k] : loudest;
    glRecti(x0 + 2 * bar, y0, x0 + 2 * bar + 1, y0 + 1 + loudest * kStripHeight / 255);
  }
  const int side = kLineHeight, right = x0 + width + kLineHeight / 2;
  glColor3f(audio->level, audio->level, audio->level);
  glRecti(right, y0, right + side, y0 + side);
  glColor4f(1.0f, 1.0f, 0.4f, audio->onset);
  glRecti(right, y0 + side + 4, right + side, y0 + 2 * side + 4);
  glColor3f(0.7f, 0.7f, 0.7f);
  Text(x0, y0 + kStripHeight + 4, AudioAnalysisPending() ? "audio: analysing" : "audio spectrum, level, onset");
}

void DrawHUD(void)
{
  GLint program = 0, unit = GL_TEXTURE0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
  glPushAttrib(GL_ALL_ATTRIB_BITS);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glOrtho(0.0, g_Width, 0.0, g_Height, -1.0, 1.0);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();

  // Plain colour: no program, no texture on any unit, no lighting or tests; blended
  // panels.
  glUseProgram(0);
  for (int i = 0; i < kTextureUnits; i++) {
    glActiveTexture(GL_TEXTURE0 + i);
    glDisable(GL_TEXTURE_2D);
  }
  glActiveTexture(GL_TEXTURE0);
  glDisable(GL_LIGHTING);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_FOG);
  glDisable(GL_ALPHA_TEST);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

  int below_banners = DrawBanners(g_Height);
  if (hud_visible) {
    DrawStatus(below_banners - kMargin);
    DrawSpectrumStrip();
  }

  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopAttrib();
  glActiveTexture((GLenum)unit);
  glUseProgram((GLuint)program);
}
