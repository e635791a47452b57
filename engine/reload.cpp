// Hot reload: data/ is watched with inotify, and a file the show reads is loaded again
// once its save has settled, without a restart and without moving the music. Whatever
// cannot be loaded keeps the last good version and says why: nothing a user saves can
// stop the show.
//
// Editors save in different ways (write in place, or write a new file and rename it
// over the old one; some delete first): every change to a name is noted, and the file
// is read once nothing has happened to it for kSettleSeconds.
#include "engine/live.h"
#include "engine/audio.h"
#include "engine/clock.h"
#include "engine/analysis.h"
#include "model/model.h"
#include "sync/sync.h"

#include <dirent.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

static const double   kSettleSeconds = 0.05;    // quiet time after the last change of a file
static const uint32_t kFileEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MODIFY | IN_CREATE |
                                    IN_DELETE | IN_MOVED_FROM;

// ---------------------------------------------------------------- watcher state
static int watch_fd = -1;
static struct {
  int  wd;
  char dir[MAX_DATA_PATH];
} watched[MAX_WATCHED_DIRS];
static int watched_count = 0;

static struct {
  char   path[MAX_DATA_PATH];
  double due;                               // monotonic s: reload when the clock passes it
} pending[MAX_PENDING];
static int pending_count = 0;

// ---------------------------------------------------------------- what the HUD shows
static ShaderFailure banner[NUM_PROGRAMS];
static int           banner_on[NUM_PROGRAMS];
static char          message[MAX_DATA_PATH + 128];
static double        message_at = -1.0;

const ShaderFailure* ShaderBanner(int index)
{
  return banner_on[index] ? &banner[index] : NULL;
}

const char* ReloadMessage(double* said_at)
{
  *said_at = message_at;
  return message;
}

static void Say(const char* fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(message, sizeof message, fmt, ap);
  va_end(ap);
  message_at = MonotonicSeconds();
}

// ---------------------------------------------------------------- reloading, by kind of file

// A program and the two shaders attached to it; a program that is current goes when
// it stops being current.
static void DeleteProgramAndShaders(GLuint program)
{
  if (program == 0 || !glIsProgram(program))
    return;
  GLuint shaders[2];
  GLsizei count = 0;
  glGetAttachedShaders(program, 2, &count, shaders);
  for (GLsizei i = 0; i < count; i++)
    glDeleteShader(shaders[i]);
  glDeleteProgram(program);
}

// A failed build leaves the last good program in use and its failure on the banner.
static int ReloadProgram(int index)
{
  const char* base;
  GLuint* global = ShowProgram(index, &base);
  ShaderFailure failure;
  GLuint program = BuildShader(base, &failure);
  if (program == 0) {
    banner[index] = failure;
    banner_on[index] = 1;
    Say("%s: %s: the last good program stays", failure.file[0] ? failure.file : base, failure.reason);
    return 0;
  }
  DeleteProgramAndShaders(*global);
  *global = program;
  RegisterSyncUniforms(global);            // its sync_ uniforms, which may have changed
  RegisterAudioInputs(global);             // and its audio inputs
  banner_on[index] = 0;
  Say("%s rebuilt", base);
  return 1;
}

// Same texture name, same loader flags: every pass that binds it sees the new image.
static int ReloadImage(const char* path, int invert, GLuint texture)
{
  if (!ReloadTexture(path, invert, texture)) {
    Say("%s cannot be loaded: the last good image stays", path);
    return 0;
  }
  Say("%s reloaded", path);
  return 1;
}

// The model is imported into a second importer, so that the one drawn stays whole when
// the new file does not import; the old one is released once the new one is in use.
static Assimp::Importer model_importers[2];
static Assimp::Importer* model_owner = &importer;   // the importer that holds `scene`

// A texture the new model names and the table does not hold yet; drawn untextured
// when it cannot be loaded.
static void LoadNewModelTexture(const char* path)
{
  std::map<std::string, GLuint*>::iterator entry = textureIdMap.find(path);
  if (entry != textureIdMap.end() && (GLuint)(uintptr_t)entry->second != NO_TEXTURE)
    return;
  GLuint texture = 0;
  glGenTextures(1, &texture);
  if (!ReloadTexture(path, 0, texture)) {
    glDeleteTextures(1, &texture);
    texture = NO_TEXTURE;
  }
  textureIdMap[path] = (GLuint*)(uintptr_t)texture;
}

static int ReloadModel(void)
{
  Assimp::Importer* next = model_owner == &model_importers[0] ? &model_importers[1] : &model_importers[0];
  const aiScene* imported = TryImport3DFromFile(next, MODEL_PATH);
  if (imported == NULL) {
    Say("%s does not import: the last good model stays", MODEL_PATH);
    return 0;
  }
  // Assimp reads a text file of anything as an empty model: that is a bad save.
  if (imported->mNumMeshes == 0) {
    printf("\tReloadFile() - %s holds no meshes\n", MODEL_PATH);
    next->FreeScene();
    Say("%s holds no meshes: the last good model stays", MODEL_PATH);
    return 0;
  }
  if (imported->HasTextures()) {
    printf("\tReloadFile() - %s embeds its textures, which the renderer does not draw\n", MODEL_PATH);
    next->FreeScene();
    Say("%s embeds its textures: the last good model stays", MODEL_PATH);
    return 0;
  }
  for (unsigned int m = 0; m < imported->mNumMaterials; m++) {
    aiString path;
    for (unsigned int i = 0;
         imported->mMaterials[m]->GetTexture(aiTextureType_DIFFUSE, i, &path) == AI_SUCCESS; i++)
      LoadNewModelTexture(path.data);
  }
  scene = imported;
  model_owner->FreeScene();
  model_owner = next;
  Say("%s reimported", MODEL_PATH);
  return 1;
}

// A score that cannot be read whole keeps the old timeline; a new one needs the
// mapping again (it names tracks), and the cursors go to the current time.
static int ReloadScore(void)
{
  if (!ReadMIDIEventList(MIDI_PATH, 1)) {
    Say("%s cannot be read whole: the last good score stays", MIDI_PATH);
    return 0;
  }
  ReadMappingFile(MAPPING_PATH);
  SeekShaderParams(millis);
  Say("%s reloaded", MIDI_PATH);
  return 1;
}

// An empty mapping is a save caught half-way rather than a score with no slots.
static int ReloadMapping(void)
{
  struct stat info;
  if (stat(MAPPING_PATH, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0) {
    printf("\tReloadFile() - %s is empty: the last good mapping stays\n", MAPPING_PATH);
    Say("%s is empty: the last good mapping stays", MAPPING_PATH);
    return 0;
  }
  if (!ReadMappingFile(MAPPING_PATH)) {
    Say("%s cannot be read: the last good mapping stays", MAPPING_PATH);
    return 0;
  }
  SeekShaderParams(millis);
  Say("%s reloaded", MAPPING_PATH);
  return 1;
}

// The new stream replaces the old one only once it has opened; it plays on from the
// current time, paused if the show is.
static int ReloadSoundtrack(void)
{
  int paused = TransportPaused();
  uint32_t stream = AudioStreamOpen(SOUNDTRACK_PATH);
  if (stream == 0) {
    printf("\tReloadFile() - %s cannot be opened (audio error %d)\n", SOUNDTRACK_PATH, AudioErrorCode());
    Say("%s cannot be opened: the last good soundtrack stays", SOUNDTRACK_PATH);
    return 0;
  }
  music_channel = stream;
  printf("\tstreaming file [%llu bytes]\n", (unsigned long long)AudioStreamLength(stream));
  AudioStreamSeek(stream, millis / 1000.0);
  if (music_started == 1)
    AudioStreamPlay(stream);
  AudioStreamPause(stream, paused);
  RestartAudioAnalysis(SOUNDTRACK_PATH);   // when programs read it; the old values stay until it is ready
  Say("%s reopened at %d ms", SOUNDTRACK_PATH, (int)millis);
  return 1;
}

static int EndsWith(const char* text, const char* end)
{
  size_t n = strlen(text), m = strlen(end);
  return n >= m && strcmp(text + n - m, end) == 0;
}

// The show's files, by what reloading them takes.
enum FileKind {
  FILE_NONE,            // not a file the show reads: an editor's swap file, a backup, ...
  FILE_PROGRAM,         // index: the program
  FILE_IMAGE,           // index: the start-up image
  FILE_MODEL_TEXTURE,   // a texture the model names
  FILE_MODEL,           // the model or a material library beside it
  FILE_SCORE,
  FILE_MAPPING,
  FILE_SOUNDTRACK,
  FILE_SYNC_TRACK,      // index: the sync track whose file it is
};

static int Classify(const char* path, int* index)
{
  if (EndsWith(path, ".vs") || EndsWith(path, ".fs")) {
    size_t base_length = strlen(path) - 3;
    for (int i = 0; i < NUM_PROGRAMS; i++) {
      const char* base;
      ShowProgram(i, &base);
      if (strlen(base) == base_length && strncmp(base, path, base_length) == 0) {
        *index = i;
        return FILE_PROGRAM;
      }
    }
    return FILE_NONE;
  }
  for (int i = 0; i < NUM_IMAGES; i++)
    if (strcmp(startup_images[i].path, path) == 0) {
      *index = i;
      return FILE_IMAGE;
    }
  if (textureIdMap.count(path))
    return FILE_MODEL_TEXTURE;
  if (strcmp(path, MODEL_PATH) == 0 || (strncmp(path, "data/models/", 12) == 0 && EndsWith(path, ".mtl")))
    return FILE_MODEL;
  if (strcmp(path, MIDI_PATH) == 0)
    return FILE_SCORE;
  if (strcmp(path, MAPPING_PATH) == 0)
    return FILE_MAPPING;
  if (strcmp(path, SOUNDTRACK_PATH) == 0)
    return FILE_SOUNDTRACK;
  for (int track = 0; track < sync_track_count; track++) {
    char track_path[MAX_DATA_PATH];
    if (SyncTrackPath(SYNC_DIR, sync_track_name[track], track_path, sizeof track_path) &&
        strcmp(track_path, path) == 0) {
      *index = track;
      return FILE_SYNC_TRACK;
    }
  }
  return FILE_NONE;
}

// A track's keys from its file. While the editor is linked its keys rule, and the
// file (which it may just have written) is left alone. A file that is gone or refused
// leaves the keys as they were.
static int ReloadSyncTrack(int track)
{
  static SyncKey kept[MAX_SYNC_KEYS];
  if (RocketLinked()) {
    printf("\tReloadFile() - the editor is linked: its keys stay\n");
    Say("the editor is linked: its keys for \"%s\" stay", sync_track_name[track]);
    return 1;
  }
  int count = sync_key_count[track];
  memcpy(kept, sync_keys[track], sizeof(SyncKey) * (size_t)count);
  if (LoadSyncTrack(SYNC_DIR, track) == 1) {
    Say("track \"%s\" reloaded", sync_track_name[track]);
    return 1;
  }
  memcpy(sync_keys[track], kept, sizeof(SyncKey) * (size_t)count);
  sync_key_count[track] = count;
  Say("track \"%s\" cannot be read: its last good keys stay", sync_track_name[track]);
  return 0;
}

static int ReloadModelTexture(const char* path)
{
  GLuint texture = (GLuint)(uintptr_t)textureIdMap[path];
  if (texture != NO_TEXTURE)
    return ReloadImage(path, 0, texture);
  LoadNewModelTexture(path);               // it could not be loaded before
  if ((GLuint)(uintptr_t)textureIdMap[path] == NO_TEXTURE) {
    Say("%s cannot be loaded: the model stays untextured there", path);
    return 0;
  }
  Say("%s loaded", path);
  return 1;
}

int ReloadFile(const char* path)
{
  int index = 0;
  int kind = Classify(path, &index);
  if (kind == FILE_NONE)
    return -1;

  printf("--- NIMBORA ENGINE: ReloadFile(\"%s\")\n", path);
  int reloaded = 0;
  switch (kind) {
  case FILE_PROGRAM:       reloaded = ReloadProgram(index); break;
  case FILE_IMAGE:         reloaded = ReloadImage(path, 1, (GLuint)*startup_images[index].texture); break;
  case FILE_MODEL_TEXTURE: reloaded = ReloadModelTexture(path); break;
  case FILE_MODEL:         reloaded = ReloadModel(); break;
  case FILE_SCORE:         reloaded = ReloadScore(); break;
  case FILE_MAPPING:       reloaded = ReloadMapping(); break;
  case FILE_SOUNDTRACK:    reloaded = ReloadSoundtrack(); break;
  case FILE_SYNC_TRACK:    reloaded = ReloadSyncTrack(index); break;
  }
  if (reloaded)
    printf("--- NIMBORA ENGINE: ReloadFile() success\n");
  else
    printf("--- NIMBORA ENGINE: ReloadFile(\"%s\") failed: the last good version stays\n", path);
  fflush(stdout);
  return reloaded;
}

void ReloadEverything(void)
{
  printf("--- NIMBORA ENGINE: ReloadEverything()\n");
  char path[MAX_DATA_PATH];
  for (int i = 0; i < NUM_PROGRAMS; i++) {
    const char* base;
    ShowProgram(i, &base);
    snprintf(path, sizeof path, "%s.vs", base);   // either half rebuilds the pair
    ReloadFile(path);
  }
  for (int i = 0; i < NUM_IMAGES; i++)
    ReloadFile(startup_images[i].path);
  ReloadFile(MODEL_PATH);                  // its textures come with it
  ReloadFile(MIDI_PATH);                   // and the mapping with the score
  ReloadFile(SOUNDTRACK_PATH);
  char track_path[MAX_DATA_PATH];
  for (int track = 0; track < sync_track_count; track++)
    if (SyncTrackPath(SYNC_DIR, sync_track_name[track], track_path, sizeof track_path))
      ReloadFile(track_path);
}

// ---------------------------------------------------------------- the watcher

static void Watch(const char* dir)
{
  if (watch_fd < 0 || watched_count == MAX_WATCHED_DIRS)
    return;
  int wd = inotify_add_watch(watch_fd, dir, kFileEvents | IN_DELETE_SELF);
  if (wd < 0) {
    printf("\tStartWatching() - cannot watch %s: %s\n", dir, strerror(errno));
    return;
  }
  for (int i = 0; i < watched_count; i++)
    if (watched[i].wd == wd)
      return;                              // already watched
  watched[watched_count].wd = wd;
  snprintf(watched[watched_count].dir, MAX_DATA_PATH, "%s", dir);
  watched_count++;
}

int StartWatching(const char* root)
{
  watch_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch_fd < 0)
    return 0;
  Watch(root);
  DIR* dir = opendir(root);
  if (dir) {
    struct dirent* entry;
    char path[MAX_DATA_PATH];
    while ((entry = readdir(dir)) != NULL) {
      if (entry->d_name[0] == '.')
        continue;
      snprintf(path, sizeof path, "%s/%s", root, entry->d_name);
      struct stat info;
      if (stat(path, &info) == 0 && S_ISDIR(info.st_mode))
        Watch(path);
    }
    closedir(dir);
  }
  return watched_count > 0;
}

void StopWatching(void)
{
  if (watch_fd >= 0)
    close(watch_fd);
  watch_fd = -1;
  watched_count = 0;
  pending_count = 0;
}

// Notes a change to path: its reload waits until it has been quiet for a while.
static void Note(const char* path, double now)
{
  for (int i = 0; i < pending_count; i++)
    if (strcmp(pending[i].path, path) == 0) {
      pending[i].due = now + kSettleSeconds;
      return;
    }
  if (pending_count == MAX_PENDING)
    return;                                // R reloads everything, should a burst overflow
  snprintf(pending[pending_count].path, MAX_DATA_PATH, "%s", path);
  pending[pending_count].due = now + kSettleSeconds;
  pending_count++;
}

static const char* WatchedDir(int wd)
{
  for (int i = 0; i < watched_count; i++)
    if (watched[i].wd == wd)
      return watched[i].dir;
  return NULL;
}

void PollWatcher(void)
{
  if (watch_fd < 0)
    return;
  double now = MonotonicSeconds();
  alignas(struct inotify_event) char buffer[16384];
  ssize_t got;
  while ((got = read(watch_fd, buffer, sizeof buffer)) > 0) {
    for (char* at = buffer; at < buffer + got;) {
      const struct inotify_event* event = (const struct inotify_event*)at;
      at += sizeof(struct inotify_event) + event->len;
      if (event->mask & IN_Q_OVERFLOW) {
        ReloadEverything();                // changes were lost: take everything anew
        continue;
      }
      const char* dir = WatchedDir(event->wd);
      if (dir == NULL || event->len == 0)
        continue;
      char path[MAX_DATA_PATH];
      snprintf(path, sizeof path, "%s/%s", dir, event->name);
      if (event->mask & IN_ISDIR) {
        if (event->mask & (IN_CREATE | IN_MOVED_TO))
          Watch(path);                     // a folder made after the start (data/sync/)
        continue;
      }
      Note(path, now);
    }
  }

  // Reload what has settled, oldest first; a reload may take a while, so the time is
  // read once and the rest waits for the next step.
  for (int i = 0; i < pending_count;) {
    if (pending[i].due > now) {
      i++;
      continue;
    }
    char path[MAX_DATA_PATH];
    memcpy(path, pending[i].path, sizeof path);
    pending[i] = pending[--pending_count];
    ReloadFile(path);
  }
}
