// Scene files in the show, each frame: the pictures of the scenes a file reads, every
// input's value (time, slots, tracks, the soundtrack, images), the file drawn into the
// final picture or its frame skipped, and what it keeps between frames for the capture.
#include "isf/scene_files.h"
#include "isf/scene_files_local.h"
#include "analysis/analysis.h"
#include "engine/engine.h"
#include "isf/isf.h"
#include "isf/playlist_file.h"
#include "scenes/scenes.h"
#include "sync/sync.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

// ---------------------------------------------------------------- the pictures other scenes draw
// A picture of the window's size that a scene draws into in place of the final picture
// when another scene reads it. One per scene number, made when first needed.
typedef struct {
  GLuint framebuffer, texture, depth;
  int    width, height;
  int    drawn_for;       // frame + 1 of the frame it was last drawn or stepped for; 0 never
} SourcePicture;
static SourcePicture pictures[MAX_SCENES];

static void MakePicture(SourcePicture* p)
{
  if (p->framebuffer && p->width == g_Width && p->height == g_Height)
    return;
  GLint bound_fb = 0, bound_tex = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &bound_fb);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound_tex);
  if (p->framebuffer) {
    glDeleteFramebuffersEXT(1, &p->framebuffer);
    glDeleteTextures(1, &p->texture);
    glDeleteRenderbuffersEXT(1, &p->depth);
  }
  glGenTextures(1, &p->texture);
  glBindTexture(GL_TEXTURE_2D, p->texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, g_Width, g_Height, 0, GL_RGBA, GL_UNSIGNED_BYTE, NULL);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glGenFramebuffersEXT(1, &p->framebuffer);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, p->framebuffer);
  glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, p->texture, 0);
  glGenRenderbuffersEXT(1, &p->depth);
  glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, p->depth);
  glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_DEPTH_COMPONENT24, g_Width, g_Height);
  glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, p->depth);
  GLfloat colour[4];
  glGetFloatv(GL_COLOR_CLEAR_VALUE, colour);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glClearColor(colour[0], colour[1], colour[2], colour[3]);
  glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, 0);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, (GLuint)bound_fb);
  glBindTexture(GL_TEXTURE_2D, (GLuint)bound_tex);
  p->width = g_Width;
  p->height = g_Height;
  p->drawn_for = 0;
}

static void ClearPicture(SourcePicture* p)
{
  if (p->framebuffer == 0)
    return;
  GLint bound = 0;
  GLfloat colour[4];
  glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &bound);
  glGetFloatv(GL_COLOR_CLEAR_VALUE, colour);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, p->framebuffer);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, (GLuint)bound);
  glClearColor(colour[0], colour[1], colour[2], colour[3]);
}

// The built-in playlist's scene at ms and where it began (the show's own timing, which
// an unbound image input reads whatever playlist is in force).
static int BuiltInSceneAt(float ms, float* start)
{
  int entry = 0;
  for (int e = 0; e < NUM_PLAYLIST; e++)
    if (ms >= playlist[e].start_ms)
      entry = e;
  *start = playlist[entry].start_ms;
  return playlist[entry].scene;
}

static void DrawFileInto(SceneFile* file, const int* bound, int count, GLuint framebuffer);

// Draws scene (built-in or a file) for this frame into its picture, as if it had come
// in at start_ms: built-in scenes draw their passes with the final picture swapped for
// this one (they read the framebuffer globals when they draw); a scene file draws with
// its inputs at their defaults. Once per frame per scene; a skipped frame runs the
// steps of the built-in scenes alone.
static GLuint SourcePictureOf(int scene, float start_ms, int mode)
{
  SourcePicture* p = &pictures[scene];
  if (mode == DRAW)
    MakePicture(p);
  if (mode == LOOK || p->drawn_for == frame + 1)
    return p->texture;
  p->drawn_for = frame + 1;
  if (mode == STEP) {
    if (scene < NUM_SCENES && scene_memory[scene]->step) {
      scene_memory[scene]->step();
    } else if (scene >= NUM_SCENES) {
      SceneFile* file = FileOfScene(scene);
      static IsfValue values[ISF_MAX_INPUTS];
      if (file && Desc(file))
        FrameValues(file, NULL, 0, values, STEP);
    }
    return p->texture;
  }
  if (scene < NUM_SCENES) {
    const GLuint keep_fb = fake_framebuffer, keep_tex = fake_framebuffer_tex, keep_depth = depth_rb3;
    const float keep_start = scene_start_millis;
    const int keep_scene = current_scene;
    fake_framebuffer = p->framebuffer;
    fake_framebuffer_tex = p->texture;
    depth_rb3 = p->depth;
    scene_start_millis = start_ms;
    current_scene = scene;
    scene_render[scene]();
    fake_framebuffer = keep_fb;
    fake_framebuffer_tex = keep_tex;
    depth_rb3 = keep_depth;
    scene_start_millis = keep_start;
    current_scene = keep_scene;
  } else {
    SceneFile* file = FileOfScene(scene);
    if (file)
      DrawFileInto(file, NULL, 0, p->framebuffer);
  }
  return p->texture;
}

// ---------------------------------------------------------------- the frame's values
// What the entry shown keeps from frame to frame. Written by Advance and StepSceneFiles.
static struct {
  int    scene = -1, entry = -2;
  float  start = 0.0f;
  bool   placed = true;                 // a seek since the last frame
  long   frames = 0;                    // FRAMEINDEX
  double time_delta = 0.0;              // TIMEDELTA, s
  float  last_ms = 0.0f;
  bool   first = true;                  // this frame is the entry's first (or a seek's)
  bool   still = false;                 // the music stood still since the frame before
  // Triggers on event and bool inputs, kept from the logic steps until a frame takes
  // them: latched[b] for binding b of latch_entry; fired[b] for the frame drawn now.
  int    latch_entry = -2;
  bool   latched[PLAYLIST_MAX_BINDINGS];
  bool   fired[PLAYLIST_MAX_BINDINGS];
} now;

// A playlist swapped in: the triggers kept for the old one's bindings are dropped.
void ForgetTriggers(void)
{
  now.latch_entry = -2;
  memset(now.latched, 0, sizeof now.latched);
  memset(now.fired, 0, sizeof now.fired);
}

static const PlaylistFileEntry* CurrentFileEntry(void)
{
  if (!has_playlist || current_entry < 0 || current_entry >= playlist_file.entry_count)
    return NULL;
  if (playlist_file.entries[current_entry].scene >= 0)
    return NULL;
  return &playlist_file.entries[current_entry];
}

void StepSceneFiles(void)
{
  const PlaylistFileEntry* entry = CurrentFileEntry();
  if (entry == NULL)
    return;
  if (now.latch_entry != current_entry) {
    memset(now.latched, 0, sizeof now.latched);
    now.latch_entry = current_entry;
  }
  for (int b = entry->first_binding; b < entry->first_binding + entry->binding_count; b++) {
    const PlaylistBinding* binding = &playlist_file.bindings[b];
    if (binding->kind == SOURCE_SLOT && scene_shader_param_type[binding->slot] == 0 &&
        scene_shader_params[binding->slot] != -1)
      now.latched[b] = true;
  }
}

void SceneFilesPlaced(void)
{
  now.placed = true;
}

// Moves the shown entry's clock on to this frame; returns the FEEDBACK_ bits it clears.
static int Advance(bool remembers)
{
  const bool first = now.placed || now.scene != current_scene || now.entry != current_entry ||
                     now.start != scene_start_millis;
  now.still = !first && now.last_ms == millis;
  if (first) {
    now.scene = current_scene;
    now.entry = current_entry;
    now.start = scene_start_millis;
    now.frames = 0;
    now.time_delta = 0.0;
  } else if (!now.still) {
    now.frames++;
    now.time_delta = (millis - now.last_ms) / 1000.0;
  }
  now.first = first;
  now.placed = false;
  now.last_ms = millis;
  if (now.latch_entry == current_entry && !now.still) {
    memcpy(now.fired, now.latched, sizeof now.fired);
    memset(now.latched, 0, sizeof now.latched);
  } else if (!now.still) {
    memset(now.fired, 0, sizeof now.fired);
  }
  return first && remembers ? FEEDBACK_FB | FEEDBACK_FB2 | FEEDBACK_FINAL : 0;
}

// The value a slot gives an input: 0-127 over MIN..MAX (a bool: true from 64 on); false
// when the slot holds no value.
static bool SlotValue(int slot, const IsfInput* input, float* value)
{
  const int v = scene_shader_params[slot];
  if (v < 0)
    return false;
  if (input->type == ISF_BOOL)
    *value = v >= 64 ? 1.0f : 0.0f;
  else
    *value = input->min[0] + (float)v / 127.0f * (input->max[0] - input->min[0]);
  return true;
}

// Where the time of the scene shown counts from: its entry's start (a function of the
// music time alone, however the show got there), or when a forced scene came in.
static float EntryStart(void)
{
  return current_entry >= 0 ? PlaylistStart(current_entry) : scene_start_millis;
}

static float RampValue(void)
{
  if (current_entry < 0)
    return 0.0f;
  const float from = PlaylistStart(current_entry), to = PlaylistStart(current_entry + 1);
  const float ramp = (millis - from) / (to - from);
  return ramp < 0.0f ? 0.0f : ramp > 1.0f ? 1.0f : ramp;
}

// A number into an input of one component: a long rounds it, a bool is true when it is
// not 0.
static void SetNumber(IsfValue* value, const IsfInput* input, float number)
{
  switch (input->type) {
    case ISF_LONG:  value->i = (int)lrintf(number); break;
    case ISF_BOOL:
    case ISF_EVENT: value->i = number != 0.0f; break;
    default:        value->f[0] = number; break;
  }
}

// The pictures and the soundtrack an input reads when nothing binds it.
static void UnboundValue(const IsfInput* input, IsfValue* value, int mode)
{
  if (input->type == ISF_IMAGE) {
    float start;
    int scene = BuiltInSceneAt(millis, &start);
    value->image.texture = SourcePictureOf(scene, start, mode);
    value->image.width = g_Width;
    value->image.height = g_Height;
  } else if (input->type == ISF_AUDIO || input->type == ISF_AUDIOFFT) {
    const AudioFrame* audio = AudioFrameNow();
    value->audio.samples = input->type == ISF_AUDIO ? audio->wave : audio->fft;
    value->audio.rows = 1;
    value->audio.columns = input->type == ISF_AUDIO ? AUDIO_WAVE_SAMPLES : AUDIO_FFT_BINS;
  }
}

// Every input's value for this frame: defaults, the soundtrack and the show's picture
// for unbound ones, then the entry's bindings; the scenes read are drawn, stepped or
// left alone as mode says.
void FrameValues(const SceneFile* file, const int* bound, int count, IsfValue* values, int mode)
{
  const IsfDesc* desc = Desc(file);
  IsfDefaultValues(desc, values);
  bool is_bound[ISF_MAX_INPUTS] = {false};
  for (int k = 0; k < count; k++)
    is_bound[resolved[bound[k]].input] = true;
  for (int i = 0; i < desc->input_count; i++)
    if (!is_bound[i])
      UnboundValue(&desc->inputs[i], &values[i], mode);

  const float entry_start = EntryStart();
  for (int k = 0; k < count; k++) {
    const int b = bound[k];
    const PlaylistBinding* binding = &playlist_file.bindings[b];
    const Resolved* r = &resolved[b];
    const IsfInput* input = &desc->inputs[r->input];
    IsfValue* value = &values[r->input];
    float number;
    switch (binding->kind) {
      case SOURCE_NUMBERS:
        if (input->type == ISF_POINT2D || input->type == ISF_COLOR) {
          for (int c = 0; c < binding->count; c++)
            value->f[c] = binding->numbers[c];
          if (input->type == ISF_COLOR && binding->count == 3)
            value->f[3] = 1.0f;
        } else {
          SetNumber(value, input, binding->numbers[0]);
        }
        break;
      case SOURCE_SLOT:
        if (input->type == ISF_EVENT || (input->type == ISF_BOOL && scene_shader_param_type[binding->slot] == 0))
          value->i = now.fired[b];
        else if (SlotValue(binding->slot, input, &number))
          SetNumber(value, input, number);
        break;
      case SOURCE_TRACK:
        SetNumber(value, input, SyncTrackValue(r->track, SyncRow(millis)));
        break;
      case SOURCE_AUDIO: {
        const AudioFrame* audio = AudioFrameNow();
        const float levels[] = {audio->level, audio->bass, audio->mid, audio->treble, audio->onset};
        if (binding->audio == AUDIO_SOURCE_FFT || binding->audio == AUDIO_SOURCE_WAVE)
          UnboundValue(input, value, mode);
        else
          SetNumber(value, input, levels[binding->audio]);
        break;
      }
      case SOURCE_RAMP:
        SetNumber(value, input, RampValue());
        break;
      case SOURCE_SCENE:
        value->image.texture = SourcePictureOf(r->source_scene, entry_start, mode);
        value->image.width = g_Width;
        value->image.height = g_Height;
        break;
      case SOURCE_IMAGE:
        if (!scene_files_headers_only)
          value->image = images[r->image].image;
        break;
    }
  }
}

// Draws the magenta of a scene file that did not load into framebuffer.
static void DrawStandIn(GLuint framebuffer)
{
  GLint bound = 0;
  GLfloat colour[4];
  glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &bound);
  glGetFloatv(GL_COLOR_CLEAR_VALUE, colour);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer);
  glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, (GLuint)bound);
  glClearColor(colour[0], colour[1], colour[2], colour[3]);
}

static void DrawFileInto(SceneFile* file, const int* bound, int count, GLuint framebuffer)
{
  if (file->isf == NULL) {
    DrawStandIn(framebuffer);
    return;
  }
  static IsfValue values[ISF_MAX_INPUTS];
  FrameValues(file, bound, count, values, DRAW);
  IsfImage imported[ISF_MAX_IMPORTED];
  const IsfDesc* desc = IsfDescription(file->isf);
  for (int i = 0; i < desc->imported_count; i++)
    imported[i] = images[file->imported[i]].image;
  const int* date = has_playlist ? playlist_file.date : NULL;
  const float seconds = millis / 1000.0f;
  IsfFrame f;
  f.framebuffer = framebuffer;
  f.width = g_Width;
  f.height = g_Height;
  f.time = (millis - EntryStart()) / 1000.0;
  f.time_delta = now.time_delta;
  f.frame_index = (int)now.frames;
  f.date[0] = (float)(date ? date[0] : PLAYLIST_DEFAULT_YEAR);
  f.date[1] = (float)(date ? date[1] : PLAYLIST_DEFAULT_MONTH);
  f.date[2] = (float)(date ? date[2] : PLAYLIST_DEFAULT_DAY);
  f.date[3] = seconds < 0.0f ? 0.0f : seconds;
  f.values = values;
  f.imported = imported;
  char why[WHY_SIZE];
  if (!IsfDraw(file->isf, &f, why, sizeof why)) {
    static char said[WHY_SIZE];
    if (strcmp(said, why) != 0)                 // once per reason, not once per frame
      printf("\tDrawSceneFile() - %s: %s: nothing drawn\n", file->path, why);
    snprintf(said, sizeof said, "%s", why);
  }
}

// The bindings of the current entry that drive an input, as indices into the
// playlist's bindings (a stand-in's wait for its file; one its rebuilt file no longer
// fits drives nothing).
int EntryBindings(int* bound)
{
  const PlaylistFileEntry* entry = CurrentFileEntry();
  if (entry == NULL)
    return 0;
  int count = 0;
  for (int b = entry->first_binding; b < entry->first_binding + entry->binding_count; b++)
    if (resolved[b].input >= 0)
      bound[count++] = b;
  return count;
}

static bool Remembers(const SceneFile* file)
{
  return Desc(file) != NULL && (KeepsBuffers(Desc(file)) || file->reads_pictures);
}

// At an entry's first frame (or a seek's): everything it draws from starts afresh.
static void StartAfresh(SceneFile* file)
{
  if (file->isf)
    IsfClearMemory(file->isf);
  if (file->reads_pictures) {
    ClearFeedbackFramebuffers();
    for (int s = 0; s < MAX_SCENES; s++)
      ClearPicture(&pictures[s]);
    // The scene files it may read draw their pictures from buffers of their own.
    for (int f = 0; f < file_count; f++)
      if (files[f].isf)
        IsfClearMemory(files[f].isf);
  }
}

void DrawSceneFile(int scene)
{
  SceneFile* file = FileOfScene(scene);
  if (file == NULL)
    return;
  Advance(Remembers(file));
  if (now.first)
    StartAfresh(file);
  else if (now.still)
    return;                                  // the music stands still: so does the picture
  int bound[ISF_MAX_INPUTS];
  const int count = EntryBindings(bound);
  DrawFileInto(file, bound, count, fake_framebuffer);
}

int SkipSceneFile(void)
{
  SceneFile* file = FileOfScene(current_scene);
  if (file == NULL)
    return 0;
  const int cleared = Advance(Remembers(file));
  if (Desc(file) == NULL || now.still)
    return cleared;
  static IsfValue values[ISF_MAX_INPUTS];
  int bound[ISF_MAX_INPUTS];
  FrameValues(file, bound, EntryBindings(bound), values, STEP);
  return cleared;
}

// ---------------------------------------------------------------- memory, for the capture
static const SceneMemory kFreshMemory = {
  SkipSceneFile, {KEEPS, KEEPS, REDRAWS}, 0, 0, NULL,
};
// Persistent buffers, or other scenes' pictures: all of it since the entry began.
static const SceneMemory kEntryMemory = {
  SkipSceneFile, {REMEMBERS, REMEMBERS, REDRAWS}, 0, 1, NULL,
};

const SceneMemory* SceneFileMemory(int scene)
{
  const SceneFile* file = FileOfScene(scene);
  if (file == NULL)
    return NULL;
  return Remembers(file) ? &kEntryMemory : &kFreshMemory;
}
