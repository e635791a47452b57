// Scene files in the show: the playlist file read and put in force, the ISF files it
// names loaded through the host, each entry's bindings resolved against its file's
// inputs, and every frame's values (time, inputs, pictures) handed to the host.
#include "isf/scene_files.h"
#include "analysis/analysis.h"
#include "engine/engine.h"
#include "isf/isf.h"
#include "isf/playlist_file.h"
#include "scenes/scenes.h"
#include "sync/sync.h"

#include <SOIL/SOIL.h>
#include <errno.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

char opt_scene_file[PLAYLIST_MAX_NAME] = "";
int  scene_files_headers_only = 0;

#define MAX_SCENE_IMAGES 64          // images bound by image: or imported, loaded once each
#define WHY_SIZE         ISF_MAX_REASON

// ---------------------------------------------------------------- tables
// One loaded scene file. Written only by the loaders below.
typedef struct {
  char      name[PLAYLIST_MAX_NAME];   // base name: data/scenes/NAME.fs
  char      path[PLAYLIST_MAX_NAME + 32];
  int       scene;                     // its scene number
  IsfScene* isf;                       // NULL: not built (it did not load, or headers only)
  IsfDesc*  header;                    // headers only: its description (the built one's is isf's)
  int       imported[ISF_MAX_IMPORTED];   // images[] index of each imported image
  bool      reads_pictures;            // has an image input: draws other scenes' pictures
  // Live mode: the imported images its last build that failed names (there or not), so
  // that the image's save rebuilds it. Empty after a build that succeeds.
  int       awaited_count;
  char      awaited[ISF_MAX_IMPORTED][ISF_MAX_PATH];
} SceneFile;
static SceneFile files[MAX_SCENE_FILES];
static int       file_count = 0;

// An image read whole, as the shader should see it (its own size, not a power of two,
// no colour change), for image: sources and imported images.
typedef struct {
  char     path[ISF_MAX_PATH];
  IsfImage image;
} SceneImage;
static SceneImage images[MAX_SCENE_IMAGES];
static int        image_count = 0;

// A binding resolved against its scene file. Parallel to the playlist's bindings.
typedef struct {
  int input;          // index in the file's inputs
  int source_scene;   // scene: the scene number
  int track;          // track: the sync track
  int image;          // image: images[] index
} Resolved;

// The playlist file in force and its resolved bindings; entry e of the engine's
// playlist is entry e of this file.
static PlaylistFile  playlist_file;
static Resolved      resolved[PLAYLIST_MAX_BINDINGS];
static bool          has_playlist = false;
static bool          playlist_refused = false;   // the last read of the file was refused (said; on the banner)
static PlaylistFile  next_file;              // a playlist being read, before it is whole
static Resolved      next_resolved[PLAYLIST_MAX_BINDINGS];

// ---------------------------------------------------------------- messages
// The first line of the last failure said, for live mode's one-line summary.
static char said_failure[512];

// A failure of start-up (the show: it ends here) or of a reload (live mode: said, kept).
static int Failed(const char* file, const char* fmt, ...)
{
  char reason[WHY_SIZE];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(reason, sizeof reason, fmt, ap);
  va_end(ap);
  // A reason that names the file itself (the host's "data/scenes/x.fs: No such file ...")
  // names it once.
  const size_t named = strlen(file);
  if (strncmp(reason, file, named) == 0 && strncmp(reason + named, ": ", 2) == 0)
    memmove(reason, reason + named + 2, strlen(reason + named + 2) + 1);
  // The first line is the reason; a compiler's log may follow on the next lines.
  char first[512];
  snprintf(first, sizeof first, "%.*s", (int)strcspn(reason, "\n"), reason);
  printf("--- NIMBORA ENGINE: %s: %s\n", file, reason);
  if (!startup_stands_in)
    StartupFailed(file, first);
  NoteBrokenFile(file, reason);              // the banner shows a few lines of a log too
  snprintf(said_failure, sizeof said_failure, "%s", first);
  return 0;
}

// ---------------------------------------------------------------- images
// Reads path into a texture of its own size, rows as the file has them (so the host is
// told it is stored upside down). 1 done; 0 with the reason.
static int ReadPlainImage(const char* path, IsfImage* image, char* why, size_t why_size)
{
  const char* not_regular = NotRegularFile(path);
  if (not_regular) {
    snprintf(why, why_size, "%s: %s", path, not_regular);
    return 0;
  }
  int width = 0, height = 0, channels = 0;
  unsigned char* pixels = SOIL_load_image(path, &width, &height, &channels, SOIL_LOAD_RGBA);
  if (pixels == NULL) {
    snprintf(why, why_size, "%s: %s", path, SOIL_last_result());
    return 0;
  }
  GLint max_side = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_side);
  if (width > max_side || height > max_side) {
    SOIL_free_image_data(pixels);
    snprintf(why, why_size, "%s: %dx%d is larger than this GL's textures (%d)", path, width, height, max_side);
    return 0;
  }
  GLint bound = 0, alignment = 4;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  if (image->texture == 0)
    glGenTextures(1, &image->texture);
  glBindTexture(GL_TEXTURE_2D, image->texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
  glBindTexture(GL_TEXTURE_2D, (GLuint)bound);
  SOIL_free_image_data(pixels);
  image->width = width;
  image->height = height;
  image->flipped = 1;   // SOIL hands the top row first
  image->x = image->y = image->tex_width = image->tex_height = 0;
  return 1;
}

// The images[] index of path, read now if it is new. -1 with the reason.
static int SceneImageOf(const char* path, char* why, size_t why_size)
{
  for (int i = 0; i < image_count; i++)
    if (strcmp(images[i].path, path) == 0)
      return i;
  if (image_count == MAX_SCENE_IMAGES) {
    snprintf(why, why_size, "%s: the scene files read %d images at most", path, MAX_SCENE_IMAGES);
    return -1;
  }
  SceneImage* slot = &images[image_count];
  memset(slot, 0, sizeof *slot);
  if (!ReadPlainImage(path, &slot->image, why, why_size)) {
    glDeleteTextures(1, &slot->image.texture);
    return -1;
  }
  snprintf(slot->path, sizeof slot->path, "%s", path);
  return image_count++;
}

// ---------------------------------------------------------------- scene files
static SceneFile* FileOfScene(int scene)
{
  for (int i = 0; i < file_count; i++)
    if (files[i].scene == scene)
      return &files[i];
  return NULL;
}

static SceneFile* FileNamed(const char* name)
{
  for (int i = 0; i < file_count; i++)
    if (strcmp(files[i].name, name) == 0)
      return &files[i];
  return NULL;
}

// The file's description: the built scene's, or the header read alone; NULL while it
// has never loaded.
static const IsfDesc* Desc(const SceneFile* file)
{
  return file->isf ? IsfDescription(file->isf) : file->header;
}

static bool HasInput(const IsfDesc* desc, int type_a, int type_b)
{
  for (int i = 0; i < desc->input_count; i++)
    if (desc->inputs[i].type == type_a || desc->inputs[i].type == type_b)
      return true;
  return false;
}

// Whether the file may keep something from frame to frame, from its header alone (the
// same answer with GL and without): a persistent pass's buffer does, and so may any
// other buffer a pass draws, since a pass that reads its own buffer keeps it (which only
// the compiler can tell). Counting every buffer makes a render that starts inside such
// an entry draw from the entry's start: sometimes more than needed, never wrong.
static bool KeepsBuffers(const IsfDesc* desc)
{
  for (int p = 0; p < desc->pass_count; p++)
    if (desc->passes[p].target[0] != '\0')
      return true;
  return false;
}

// Reads the header of the .fs file at path into *desc, without GL and without looking
// at its imported images. 1 done; 0 with the reason.
static int ParseHeaderOf(const char* path, IsfDesc* desc, char* why, size_t why_size)
{
  const char* not_regular = NotRegularFile(path);
  if (not_regular) {
    snprintf(why, why_size, "%s", not_regular);
    return 0;
  }
  FILE* in = fopen(path, "rb");
  if (in == NULL) {
    snprintf(why, why_size, "%s", strerror(errno));
    return 0;
  }
  char* text = (char*)malloc(ISF_MAX_SOURCE_BYTES + 1);
  size_t bytes = text ? fread(text, 1, ISF_MAX_SOURCE_BYTES + 1, in) : 0;
  fclose(in);
  int ok = 0;
  if (text == NULL)
    snprintf(why, why_size, "out of memory");
  else if (bytes > ISF_MAX_SOURCE_BYTES)
    snprintf(why, why_size, "the file is larger than %d bytes", ISF_MAX_SOURCE_BYTES);
  else
    ok = IsfParseHeader(text, bytes, SCENE_FILE_DIR, desc, why, why_size);
  free(text);
  return ok;
}

// Reads the file's header alone into file->header (no GL: a program that only plans or
// plots). 1 done; 0 with the reason.
static int ReadSceneFileHeader(SceneFile* file, char* why, size_t why_size)
{
  IsfDesc* desc = (IsfDesc*)malloc(sizeof *desc);
  if (desc == NULL) {
    snprintf(why, why_size, "out of memory");
    return 0;
  }
  if (!ParseHeaderOf(file->path, desc, why, why_size) || !IsfCheckImported(desc, why, why_size)) {
    free(desc);
    return 0;
  }
  free(file->header);
  file->header = desc;
  return 1;
}

// A build that failed: the imported images its header names (when it reads), which a
// save of one of them should build again (live mode).
static void AwaitImports(SceneFile* file)
{
  file->awaited_count = 0;
  IsfDesc* desc = (IsfDesc*)malloc(sizeof *desc);
  char why[WHY_SIZE];
  if (desc && ParseHeaderOf(file->path, desc, why, sizeof why)) {
    for (int i = 0; i < desc->imported_count; i++)
      snprintf(file->awaited[file->awaited_count++], ISF_MAX_PATH, "%s", desc->imported[i].resolved);
  }
  free(desc);
}

// The soundtrack's analysis, started once when a scene file reads the soundtrack (not
// where only the headers are read: nothing there uses its values).
static void NeedAudio(void)
{
  if (!AudioAnalysisStarted() && !scene_files_headers_only)
    StartAudioAnalysis(SOUNDTRACK_PATH);
}

// Builds the scene file's ISF scene and its imported images into *file (its header
// alone when headers only). 1 done; 0 with the reason (the file's own, or an imported
// image's).
static int BuildSceneFile(SceneFile* file, char* why, size_t why_size)
{
  if (scene_files_headers_only) {
    if (!ReadSceneFileHeader(file, why, why_size))
      return 0;
    file->reads_pictures = HasInput(file->header, ISF_IMAGE, ISF_IMAGE);
    return 1;
  }
  IsfScene* isf = IsfLoad(file->path, g_Width, g_Height, why, why_size);
  if (isf == NULL)
    return 0;
  const IsfDesc* desc = IsfDescription(isf);
  int imported[ISF_MAX_IMPORTED];
  for (int i = 0; i < desc->imported_count; i++) {
    char reason[512];
    imported[i] = SceneImageOf(desc->imported[i].resolved, reason, sizeof reason);
    if (imported[i] < 0) {
      snprintf(why, why_size, "imported image \"%s\": %s", desc->imported[i].name, reason);
      IsfRelease(isf);
      return 0;
    }
  }
  IsfRelease(file->isf);
  file->isf = isf;
  memcpy(file->imported, imported, sizeof imported);
  file->reads_pictures = HasInput(IsfDescription(isf), ISF_IMAGE, ISF_IMAGE);
  if (HasInput(IsfDescription(isf), ISF_AUDIO, ISF_AUDIOFFT))
    NeedAudio();
  return 1;
}

// Builds the scene file (BuildSceneFile) with its log lines. 1 built; 0 said why, and
// the last good version (or the magenta stand-in) draws in its place.
static int BuildAndSay(SceneFile* file)
{
  printf("--- NIMBORA ENGINE: LoadSceneFile(\"%s\")\n", file->path);
  char why[WHY_SIZE];
  if (!BuildSceneFile(file, why, sizeof why)) {
    const bool stands_in = Desc(file) == NULL;
    Failed(file->path, "%s", why);
    AwaitImports(file);
    printf("\tLoadSceneFile() - %s: %s\n", file->path,
           stands_in ? "a magenta stand-in draws in its place" : "the last good version draws on");
    return 0;
  }
  file->awaited_count = 0;
  if (file->isf) {
    const IsfDesc* desc = IsfDescription(file->isf);
    printf("--- NIMBORA ENGINE: LoadSceneFile() success: %d inputs, %d passes, GLSL %d%s\n", desc->input_count,
           desc->pass_count, IsfGLSLVersion(file->isf), IsfKeepsMemory(file->isf) ? ", keeps buffers" : "");
  } else {
    printf("--- NIMBORA ENGINE: LoadSceneFile() success: %d inputs, %d passes (its header only)\n",
           file->header->input_count, file->header->pass_count);
  }
  return 1;
}

// The scene file of this base name, loaded now if it is new. NULL when it did not load
// (the show has ended then; live mode has a stand-in scene in its place).
static SceneFile* LoadSceneFile(const char* name)
{
  SceneFile* file = FileNamed(name);
  if (file)
    return file;
  if (file_count == MAX_SCENE_FILES) {
    Failed(PLAYLIST_PATH, "the show loads %d scene files at most: \"%s\" is one too many", MAX_SCENE_FILES, name);
    return NULL;
  }
  file = &files[file_count];
  memset(file, 0, sizeof *file);
  snprintf(file->name, sizeof file->name, "%s", name);
  snprintf(file->path, sizeof file->path, SCENE_FILE_DIR "/%s.fs", name);
  BuildAndSay(file);
  file->scene = AddScene(name);
  if (file->scene < 0) {
    IsfRelease(file->isf);
    free(file->header);
    Failed(file->path, "the scene table is full");
    return NULL;
  }
  file_count++;
  return file;
}

// ---------------------------------------------------------------- bindings
static const char* const kTypeNames[ISF_NUM_TYPES] = {
  "an event", "a bool", "a long", "a float", "a point2D", "a color", "an image", "an audio", "an audioFFT",
};

// Checks binding b against the input it names in isf and resolves its source into *r.
// 1 fits; 0 with the reason (without the line).
static int Resolve(const PlaylistBinding* b, const IsfDesc* desc, int own_scene, Resolved* r, char* why,
                   size_t why_size)
{
  memset(r, 0, sizeof *r);
  r->input = -1;
  for (int i = 0; i < desc->input_count; i++)
    if (strcmp(desc->inputs[i].name, b->input) == 0)
      r->input = i;
  if (r->input < 0) {
    snprintf(why, why_size, "input \"%s\": the scene file has no such input", b->input);
    return 0;
  }
  const int type = desc->inputs[r->input].type;
  const char* type_name = kTypeNames[type];
  bool fits = false;
  switch (b->kind) {
    case SOURCE_NUMBERS:
      fits = (type == ISF_FLOAT || type == ISF_LONG || type == ISF_BOOL) ? b->count == 1
           : type == ISF_POINT2D ? b->count == 2
           : type == ISF_COLOR ? (b->count == 3 || b->count == 4) : false;
      if (!fits) {
        snprintf(why, why_size, "input \"%s\" is %s: it takes %s", b->input, type_name,
                 type == ISF_POINT2D ? "two numbers" : type == ISF_COLOR ? "three or four numbers"
                 : type == ISF_EVENT ? "slot:N" : type == ISF_IMAGE ? "scene: or image:"
                 : type == ISF_AUDIO ? "audio:wave" : type == ISF_AUDIOFFT ? "audio:fft" : "one number");
        return 0;
      }
      return 1;
    case SOURCE_SLOT:
      fits = type == ISF_FLOAT || type == ISF_LONG || type == ISF_BOOL || type == ISF_EVENT;
      break;
    case SOURCE_TRACK:
      fits = type == ISF_FLOAT || type == ISF_LONG || type == ISF_BOOL;
      if (fits) {
        r->track = FindSyncTrack(b->name);
        if (r->track < 0) {
          r->track = AddSyncTrack(b->name);
          if (r->track < 0) {
            snprintf(why, why_size, "input \"%s\": track:%s: the sync track table is full", b->input, b->name);
            return 0;
          }
          LoadSyncTrack(SYNC_DIR, r->track);
        }
      }
      break;
    case SOURCE_AUDIO:
      fits = b->audio == AUDIO_SOURCE_FFT ? type == ISF_AUDIOFFT
           : b->audio == AUDIO_SOURCE_WAVE ? type == ISF_AUDIO : type == ISF_FLOAT;
      break;
    case SOURCE_RAMP:
      fits = type == ISF_FLOAT;
      break;
    case SOURCE_SCENE:
      fits = type == ISF_IMAGE;
      if (fits) {
        r->source_scene = b->scene >= 0 ? b->scene : -1;
        if (b->scene < 0) {
          SceneFile* source = LoadSceneFile(b->name);
          if (source == NULL) {
            snprintf(why, why_size, "input \"%s\": scene:%s did not load", b->input, b->name);
            return 0;
          }
          r->source_scene = source->scene;
        }
        if (r->source_scene == own_scene) {
          snprintf(why, why_size, "input \"%s\": scene:%s is the entry's own scene", b->input,
                   b->scene >= 0 ? "" : b->name);
          return 0;
        }
      }
      break;
    case SOURCE_IMAGE:
      fits = type == ISF_IMAGE;
      if (fits && !scene_files_headers_only) {
        char path[ISF_MAX_PATH + 8], reason[512];
        snprintf(path, sizeof path, "data/%s", b->name);
        r->image = SceneImageOf(path, reason, sizeof reason);
        if (r->image < 0) {
          snprintf(why, why_size, "input \"%s\": %s", b->input, reason);
          return 0;
        }
      }
      break;
  }
  if (!fits) {
    static const char* const kKinds[] = {"numbers", "slot:", "track:", "audio:", "scene:", "image:", "ramp"};
    snprintf(why, why_size, "input \"%s\" is %s: %s%s does not drive it", b->input, type_name, kKinds[b->kind],
             b->kind == SOURCE_AUDIO ? audio_source_names[b->audio] : "");
    return 0;
  }
  if (b->kind == SOURCE_AUDIO)
    NeedAudio();
  return 1;
}

static void ForgetTriggers(void);

// Loads what next_file names and resolves its bindings into next_resolved; the engine's
// playlist entries into entries. 1 whole; 0 after the failure was said.
static int ResolvePlaylist(PlaylistEntry* entries)
{
  char why[WHY_SIZE];
  for (int e = 0; e < next_file.entry_count; e++) {
    const PlaylistFileEntry* entry = &next_file.entries[e];
    entries[e].start_ms = (float)entry->start_ms;
    entries[e].scene = entry->scene;
    if (entry->scene >= 0)
      continue;
    SceneFile* file = LoadSceneFile(entry->name);
    if (file == NULL)
      return 0;
    entries[e].scene = file->scene;
    for (int b = entry->first_binding; b < entry->first_binding + entry->binding_count; b++) {
      if (Desc(file) == NULL) {
        next_resolved[b].input = -1;        // a stand-in: its bindings wait for a good save
        continue;
      }
      if (!Resolve(&next_file.bindings[b], Desc(file), file->scene, &next_resolved[b], why, sizeof why))
        return Failed(PLAYLIST_PATH, "line %d: %s", next_file.bindings[b].line, why);
    }
  }
  entries[next_file.entry_count].scene = -1;
  entries[next_file.entry_count].start_ms = (float)next_file.end_ms;
  return 1;
}

// Reads, checks and puts in force the playlist file. 1 in force, 0 refused (said).
static int ReadPlaylistFile(void)
{
  playlist_refused = true;                  // until it is in force
  char why[WHY_SIZE];
  char* text = NULL;
  const char* not_regular = NotRegularFile(PLAYLIST_PATH);
  if (not_regular)
    return Failed(PLAYLIST_PATH, "%s", not_regular);
  FILE* in = fopen(PLAYLIST_PATH, "rb");
  if (in == NULL)
    return Failed(PLAYLIST_PATH, "%s", strerror(errno));
  text = (char*)malloc(PLAYLIST_MAX_BYTES + 1);
  size_t bytes = text ? fread(text, 1, PLAYLIST_MAX_BYTES + 1, in) : 0;
  bool read_error = text == NULL || ferror(in);
  fclose(in);
  if (read_error) {
    free(text);
    return Failed(PLAYLIST_PATH, "cannot be read");
  }
  int parsed = ParsePlaylistFile(text, bytes, &next_file, why, sizeof why);
  free(text);
  if (!parsed)
    return Failed(PLAYLIST_PATH, "%s", why);
  static PlaylistEntry entries[PLAYLIST_MAX_ENTRIES + 1];
  if (!ResolvePlaylist(entries))
    return 0;
  if (!SetPlaylist(entries, next_file.entry_count))
    return Failed(PLAYLIST_PATH, "its entries are no playlist");
  playlist_file = next_file;
  memcpy(resolved, next_resolved, sizeof resolved);
  has_playlist = true;
  playlist_refused = false;
  ForgetTriggers();                         // they were kept by the bindings' old numbers
  printf("--- NIMBORA ENGINE: LoadPlaylist(\"%s\") success: %d entries, %d scene files, the end at %.0f ms\n",
         PLAYLIST_PATH, playlist_file.entry_count, file_count, playlist_file.end_ms);
  NoteMendedFile(PLAYLIST_PATH);
  return 1;
}

void LoadSceneFiles(void)
{
  struct stat info;
  const bool playlist_there = lstat(PLAYLIST_PATH, &info) == 0;
  if (!playlist_there && opt_scene_file[0] == '\0')
    return;                                  // the show as it is: nothing read, nothing said
  if (playlist_there) {
    printf("--- NIMBORA ENGINE: LoadPlaylist(\"%s\")\n", PLAYLIST_PATH);
    ReadPlaylistFile();
  }
  if (opt_scene_file[0] != '\0') {
    LoadSceneFile(opt_scene_file);         // ApplyStartOptions shows it, as it shows --scene N
  }
}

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

// What working out a frame's values does to the scenes it reads.
enum {
  DRAW,     // draws them (a frame drawn)
  STEP,     // runs their steps alone, as their renders would (a frame skipped)
  LOOK,     // nothing (the HUD)
};

static void DrawFileInto(SceneFile* file, const int* bindings_of_entry, int binding_count, GLuint framebuffer);
static void FrameValues(const SceneFile* file, const int* bound, int count, IsfValue* values, int mode);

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
static void ForgetTriggers(void)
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
static void FrameValues(const SceneFile* file, const int* bound, int count, IsfValue* values, int mode)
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
static int EntryBindings(int* bound)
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

// ---------------------------------------------------------------- live mode and the HUD
// The named scene file whose .fs or .vs path is; NULL for any other path.
static SceneFile* FileOfSource(const char* path)
{
  const size_t length = strlen(path);
  for (int i = 0; i < file_count; i++) {
    const char* fs = files[i].path;
    if (strlen(fs) == length && strncmp(fs, path, length - 2) == 0 &&
        (strcmp(path + length - 2, "fs") == 0 || strcmp(path + length - 2, "vs") == 0))
      return &files[i];
  }
  return NULL;
}

static bool Awaits(const SceneFile* file, const char* path)
{
  for (int i = 0; i < file->awaited_count; i++)
    if (strcmp(file->awaited[i], path) == 0)
      return true;
  return false;
}

bool SceneFilesRead(const char* path)
{
  if (strcmp(path, PLAYLIST_PATH) == 0 || FileOfSource(path) != NULL)
    return true;
  for (int i = 0; i < image_count; i++)
    if (strcmp(images[i].path, path) == 0)
      return true;
  for (int i = 0; i < file_count; i++)
    if (Awaits(&files[i], path))
      return true;
  return false;
}

void ForEachSceneFileSource(void (*visit)(const char* path, void* context), void* context, bool waiting)
{
  struct stat info;
  if (has_playlist || playlist_refused || lstat(PLAYLIST_PATH, &info) == 0)
    visit(PLAYLIST_PATH, context);
  for (int i = 0; i < file_count; i++)
    visit(files[i].path, context);
  for (int i = 0; i < image_count; i++)
    visit(images[i].path, context);
  for (int i = 0; waiting && i < file_count; i++)
    for (int k = 0; k < files[i].awaited_count; k++)
      visit(files[i].awaited[k], context);
}

// Whether the scene shown is scene, or reads scene's picture.
static bool ShownSceneReads(int scene)
{
  if (current_scene == scene)
    return true;
  int bound[ISF_MAX_INPUTS];
  const int count = EntryBindings(bound);
  for (int k = 0; k < count; k++)
    if (playlist_file.bindings[bound[k]].kind == SOURCE_SCENE && resolved[bound[k]].source_scene == scene)
      return true;
  return false;
}

// The first of the playlist's bindings that no loaded scene file fits now (its input
// drives nothing), as "line N: reason" in why; 0 when every one fits.
static int FirstLooseBinding(char* why, size_t why_size)
{
  for (int e = 0; has_playlist && e < playlist_file.entry_count; e++) {
    const PlaylistFileEntry* entry = &playlist_file.entries[e];
    const SceneFile* file = entry->scene < 0 ? FileNamed(entry->name) : NULL;
    if (file == NULL || Desc(file) == NULL)
      continue;                              // built in, or a stand-in whose bindings wait
    for (int b = entry->first_binding; b < entry->first_binding + entry->binding_count; b++)
      if (resolved[b].input < 0) {
        Resolved scratch;
        char reason[512];
        if (!Resolve(&playlist_file.bindings[b], Desc(file), file->scene, &scratch, reason, sizeof reason))
          snprintf(why, why_size, "line %d: %s", playlist_file.bindings[b].line, reason);
        return 1;
      }
  }
  return 0;
}

// The playlist in force checked again against a rebuilt scene file's inputs (their
// names, types and order may have changed). A binding that no longer fits drives
// nothing, and the playlist is on the banner until a save of either mends it.
static void RecheckBindings(const SceneFile* file)
{
  for (int e = 0; has_playlist && e < playlist_file.entry_count; e++) {
    const PlaylistFileEntry* entry = &playlist_file.entries[e];
    if (entry->scene >= 0 || strcmp(entry->name, file->name) != 0)
      continue;
    for (int b = entry->first_binding; b < entry->first_binding + entry->binding_count; b++) {
      char why[WHY_SIZE];
      if (!Resolve(&playlist_file.bindings[b], Desc(file), file->scene, &resolved[b], why, sizeof why)) {
        resolved[b].input = -1;
        printf("\tLoadSceneFile() - %s: line %d: %s: that input stays at its default\n", PLAYLIST_PATH,
               playlist_file.bindings[b].line, why);
      }
    }
  }
  if (playlist_refused)
    return;                                  // the banner says why the file on disk is not in force
  char why[WHY_SIZE] = "";
  if (FirstLooseBinding(why, sizeof why)) {
    char reason[WHY_SIZE + 64];
    snprintf(reason, sizeof reason, "%s (that input stays at its default)", why);
    NoteBrokenFile(PLAYLIST_PATH, reason);
  } else {
    NoteMendedFile(PLAYLIST_PATH);
  }
}

// A saved (or new) scene file: rebuilt and swapped in, or the last good one kept.
static int RebuildSceneFile(SceneFile* file, char* text, size_t text_size)
{
  const bool had = Desc(file) != NULL;
  if (!BuildAndSay(file)) {
    snprintf(text, text_size, "%s: %s: %s", file->path, said_failure,
             had ? "the last good version draws on" : "a magenta stand-in draws in its place");
    return REPLACE_REFUSED;
  }
  NoteMendedFile(file->path);
  if (ShownSceneReads(file->scene))
    now.placed = true;                       // starts afresh, as after a seek
  struct stat info;
  if (!(playlist_refused && lstat(PLAYLIST_PATH, &info) == 0 && ReadPlaylistFile()))
    RecheckBindings(file);
  snprintf(text, text_size, "%s rebuilt", file->path);
  return REPLACE_DONE;
}

// A saved, new or deleted playlist file.
static int ReloadPlaylist(char* text, size_t text_size)
{
  struct stat info;
  if (lstat(PLAYLIST_PATH, &info) != 0) {
    SetPlaylist(NULL, 0);
    has_playlist = false;
    playlist_refused = false;
    ForgetTriggers();
    NoteMendedFile(PLAYLIST_PATH);
    printf("--- NIMBORA ENGINE: LoadPlaylist() - %s is gone: the built-in playlist plays\n", PLAYLIST_PATH);
    snprintf(text, text_size, "%s is gone: the built-in playlist plays", PLAYLIST_PATH);
    return REPLACE_DONE;
  }
  printf("--- NIMBORA ENGINE: LoadPlaylist(\"%s\")\n", PLAYLIST_PATH);
  if (!ReadPlaylistFile()) {
    snprintf(text, text_size, "%s: %s: the last good playlist stays", PLAYLIST_PATH, said_failure);
    return REPLACE_REFUSED;
  }
  snprintf(text, text_size, "%s: %d entries in force", PLAYLIST_PATH, playlist_file.entry_count);
  return REPLACE_DONE;
}

int ReloadSceneFile(const char* path, char* text, size_t text_size)
{
  if (strcmp(path, PLAYLIST_PATH) == 0)
    return ReloadPlaylist(text, text_size);
  SceneFile* source = FileOfSource(path);
  if (source)
    return RebuildSceneFile(source, text, text_size);
  int outcome = -1;
  for (int i = 0; i < image_count; i++)
    if (strcmp(images[i].path, path) == 0) {
      char why[WHY_SIZE];
      if (ReadPlainImage(path, &images[i].image, why, sizeof why)) {
        NoteMendedFile(path);
        snprintf(text, text_size, "%s reloaded", path);
        outcome = REPLACE_DONE;
      } else {
        const size_t named = strlen(path);       // the reason without the path it starts with
        Failed(path, "%s: the last good image stays", why + (strncmp(why, path, named) == 0 ? named + 2 : 0));
        snprintf(text, text_size, "%s: %s", path, said_failure);
        outcome = REPLACE_REFUSED;
      }
    }
  // Scene files that did not build for want of it: their turn now.
  for (int i = 0; i < file_count; i++)
    if (Awaits(&files[i], path))
      outcome = RebuildSceneFile(&files[i], text, text_size);
  return outcome;
}

int SceneFileInputLines(char lines[][96], int max)
{
  SceneFile* file = FileOfScene(current_scene);
  if (file == NULL || Desc(file) == NULL)
    return 0;
  const IsfDesc* desc = Desc(file);
  int bound[ISF_MAX_INPUTS];
  const int count = EntryBindings(bound);
  static IsfValue values[ISF_MAX_INPUTS];
  FrameValues(file, bound, count, values, LOOK);
  int written = 0;
  for (int i = 0; i < desc->input_count && written < max; i++) {
    const IsfInput* input = &desc->inputs[i];
    const IsfValue* v = &values[i];
    char source[48] = "default";
    for (int k = 0; k < count; k++)
      if (resolved[bound[k]].input == i) {
        const PlaylistBinding* b = &playlist_file.bindings[bound[k]];
        switch (b->kind) {
          case SOURCE_NUMBERS: snprintf(source, sizeof source, "set"); break;
          case SOURCE_SLOT:    snprintf(source, sizeof source, "slot:%d", b->slot); break;
          case SOURCE_TRACK:   snprintf(source, sizeof source, "track:%s", b->name); break;
          case SOURCE_AUDIO:   snprintf(source, sizeof source, "audio:%s", audio_source_names[b->audio]); break;
          case SOURCE_SCENE:   snprintf(source, sizeof source, "scene:%s", SceneName(resolved[bound[k]].source_scene)); break;
          case SOURCE_IMAGE:   snprintf(source, sizeof source, "image:%s", b->name); break;
          case SOURCE_RAMP:    snprintf(source, sizeof source, "ramp"); break;
        }
      }
    switch (input->type) {
      case ISF_FLOAT:   snprintf(lines[written], 96, "%s = %.3f (%s)", input->name, v->f[0], source); break;
      case ISF_POINT2D: snprintf(lines[written], 96, "%s = %.2f,%.2f (%s)", input->name, v->f[0], v->f[1], source); break;
      case ISF_COLOR:   snprintf(lines[written], 96, "%s = %.2f,%.2f,%.2f,%.2f (%s)", input->name, v->f[0], v->f[1],
                                 v->f[2], v->f[3], source); break;
      case ISF_IMAGE:
      case ISF_AUDIO:
      case ISF_AUDIOFFT: snprintf(lines[written], 96, "%s (%s)", input->name, source); break;
      default:          snprintf(lines[written], 96, "%s = %d (%s)", input->name, v->i, source); break;
    }
    written++;
  }
  return written;
}
