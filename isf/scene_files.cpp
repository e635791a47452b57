// Scene files in the show, loading: the playlist file read and put in force, the ISF
// files it names loaded through the host with the images they read, each entry's
// bindings resolved against its file's inputs. (Each frame's values and drawing:
// scene_frame.cpp; live mode's reloads and the HUD: scene_reload.cpp.)
#include "isf/scene_files.h"
#include "isf/scene_files_local.h"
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

SceneFile  files[MAX_SCENE_FILES];
int        file_count = 0;
SceneImage images[MAX_SCENE_IMAGES];
int        image_count = 0;
PlaylistFile playlist_file;
Resolved   resolved[PLAYLIST_MAX_BINDINGS];
bool       has_playlist = false;
bool       playlist_refused = false;

static PlaylistFile  next_file;              // a playlist being read, before it is whole
static Resolved      next_resolved[PLAYLIST_MAX_BINDINGS];

// ---------------------------------------------------------------- messages
// The first line of the last failure said, for live mode's one-line summary.
char said_failure[512];

// A failure of start-up (the show: it ends here) or of a reload (live mode: said, kept).
int Failed(const char* file, const char* fmt, ...)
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
int ReadPlainImage(const char* path, IsfImage* image, char* why, size_t why_size)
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
SceneFile* FileOfScene(int scene)
{
  for (int i = 0; i < file_count; i++)
    if (files[i].scene == scene)
      return &files[i];
  return NULL;
}

SceneFile* FileNamed(const char* name)
{
  for (int i = 0; i < file_count; i++)
    if (strcmp(files[i].name, name) == 0)
      return &files[i];
  return NULL;
}

// The file's description: the built scene's, or the header read alone; NULL while it
// has never loaded.
const IsfDesc* Desc(const SceneFile* file)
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
bool KeepsBuffers(const IsfDesc* desc)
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
int BuildAndSay(SceneFile* file)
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
int Resolve(const PlaylistBinding* b, const IsfDesc* desc, int own_scene, Resolved* r, char* why,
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
int ReadPlaylistFile(void)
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
