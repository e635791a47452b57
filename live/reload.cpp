// Hot reload: data/ is watched with inotify, and a file the show reads is loaded again
// once its save has settled, without a restart and without moving the music. This file
// only decides which of the show's files a changed path is and hands it to the loader
// that owns it (each loader's Replace* builds the new version aside and swaps it in
// when it is whole); whatever cannot be loaded keeps the last good version and says
// why: nothing a user saves can stop the show.
//
// Editors save in different ways (write in place, or write a new file and rename it
// over the old one; some delete first): every change to a name is noted, and the file
// is read once nothing has happened to it for kSettleSeconds. Only names the show reads
// are noted, so a burst of other files never crowds out a save. The watcher follows
// folders that come, go, are moved away or replaced, data/ itself included (the
// working directory is watched for it), and says so when the kernel drops changes.
#include "live/live.h"
#include "engine/clock.h"
#include "engine/engine.h"
#include "engine/worker.h"
#include "isf/scene_files.h"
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

#include <string>
#include <vector>

static const double   kSettleSeconds = 0.05;    // quiet time after the last change of a file
static const double   kLaterSeconds  = 0.25;    // a file still being written is looked at again after this
static const double   kStepSeconds   = 0.03;    // reloads started in one logic step stop once they took this
static const uint32_t kFileEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MODIFY | IN_CREATE |
                                    IN_DELETE | IN_MOVED_FROM;
static const uint32_t kFolderEvents = kFileEvents | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// The working directory: only "data" coming and going is looked at there.
static const uint32_t kRootEvents = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR;

// ---------------------------------------------------------------- what the HUD shows
static char   message[MAX_DATA_PATH + 256];
static double message_at = -1.0;

const ShaderFailure* ShaderBanner(int index)
{
  return ProgramFailure(index);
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

// ---------------------------------------------------------------- the show's files

static int EndsWith(const char* text, const char* end)
{
  size_t n = strlen(text), m = strlen(end);
  return n >= m && strcmp(text + n - m, end) == 0;
}

// The show's files, by the loader that replaces them.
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
  FILE_SCENE,           // the playlist file, a scene file's .fs or .vs, an image a scene file reads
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
    return SceneFilesRead(path) ? FILE_SCENE : FILE_NONE;
  }
  for (int i = 0; i < NUM_IMAGES; i++)
    if (strcmp(startup_images[i].path, path) == 0) {
      *index = i;
      return FILE_IMAGE;
    }
  if (IsModelTexture(path))
    return FILE_MODEL_TEXTURE;
  if (IsModelFile(path))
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
  return SceneFilesRead(path) ? FILE_SCENE : FILE_NONE;
}

// A new program or scene file is compiled to machine code at its first draw.
static bool Compiles(const char* path)
{
  int index;
  const int kind = Classify(path, &index);
  return kind == FILE_PROGRAM || (kind == FILE_SCENE && (EndsWith(path, ".fs") || EndsWith(path, ".vs")));
}

// Calls visit(path, context) once for everything R reloads: one file per program (either
// half rebuilds the pair), every image, the model, each of its textures, the score (the
// mapping comes with it), the soundtrack, every sync track's file, and the scene files'
// (the playlist file, the scene files, their images). With waiting, also the files the
// scene files wait for, there or not.
static void ForEachShowFile(void (*visit)(const char* path, void* context), void* context, bool waiting)
{
  char path[MAX_DATA_PATH];
  for (int i = 0; i < NUM_PROGRAMS; i++) {
    const char* base;
    ShowProgram(i, &base);
    snprintf(path, sizeof path, "%s.vs", base);
    visit(path, context);
  }
  for (int i = 0; i < NUM_IMAGES; i++)
    visit(startup_images[i].path, context);
  visit(MODEL_PATH, context);
  for (int i = 0; i < ModelTextureCount(); i++) {
    snprintf(path, sizeof path, "%s", ModelTexturePath(i));
    visit(path, context);
  }
  visit(MIDI_PATH, context);
  visit(MAPPING_PATH, context);
  visit(SOUNDTRACK_PATH, context);
  for (int track = 0; track < sync_track_count; track++)
    if (SyncTrackPath(SYNC_DIR, sync_track_name[track], path, sizeof path))
      visit(path, context);
  ForEachSceneFileSource(visit, context, waiting);
}

// Whether a folder holds, at some depth, a file the show reads (or may read once the
// folder exists, as data/sync/ before the first save of a track).
typedef struct {
  const char* folder;
  size_t      length;
  bool        found;
} FolderQuery;

static void MatchFolder(const char* path, void* context)
{
  FolderQuery* query = (FolderQuery*)context;
  if (strncmp(path, query->folder, query->length) == 0 && path[query->length] == '/')
    query->found = true;
}

static bool IsShowFolder(const char* folder)
{
  FolderQuery query = {folder, strlen(folder), false};
  ForEachShowFile(MatchFolder, &query, true);
  return query.found;
}

// ---------------------------------------------------------------- reloading

static int         outcome_of_wait = -1;   // ReloadFile: the outcome for the path it waits for
static const char* waiting_path = NULL;

static void Note(const char* path, double due, bool waiting, bool bulk);
static void WatchNewShowFolders(void);

// Every replacement ends here, at once or from PollWorker: the result line, the HUD's
// message and banner, and one more look later at a file still being written.
static void ReloadDone(const char* path, int outcome, const char* text)
{
  int index = 0;
  const int kind = Classify(path, &index);
  const bool own_banner = kind == FILE_PROGRAM || kind == FILE_SCENE;   // they say their own failures
  if (waiting_path && strcmp(path, waiting_path) == 0)
    outcome_of_wait = outcome;
  Say("%s", text);
  if (outcome == REPLACE_LATER) {
    Note(path, MonotonicSeconds() + kLaterSeconds, true, false);
    return;
  }
  if (outcome == REPLACE_DONE) {
    printf("--- NIMBORA ENGINE: ReloadFile() success\n");
    if (!own_banner)
      NoteMendedFile(path);
  } else {
    printf("--- NIMBORA ENGINE: ReloadFile(\"%s\") failed: the last good version stays\n", path);
    if (!own_banner)
      NoteBrokenFile(path, text);
  }
  fflush(stdout);
}

// Starts the reload of path: the outcome reaches ReloadDone now, or from PollWorker for
// the loaders that work on the worker thread. -1 when the show does not read it. A file
// looked at again while it is being written gets no second ReloadFile line.
// bulk: noted by R or a folder that came rather than by a save of the file.
static int StartReload(const char* path, bool again, bool bulk)
{
  int index = 0;
  int kind = Classify(path, &index);
  if (kind == FILE_NONE)
    return -1;
  if (!again)
    printf("--- NIMBORA ENGINE: ReloadFile(\"%s\")\n", path);
  char text[MAX_DATA_PATH + 256];
  if (kind != FILE_SCENE && SceneFilesRead(path))
    ReloadSceneFile(path, text, sizeof text);   // an image both the show and a scene file read
  switch (kind) {
  case FILE_PROGRAM: {
    const char* base;
    ShowProgram(index, &base);
    // A save always rebuilds; R keeps a program whose files are what it was built from.
    int replaced = ReplaceProgram(index, bulk);
    const ShaderFailure* failure = ProgramFailure(index);
    if (replaced == REPLACE_PROGRAM_KEPT)
      snprintf(text, sizeof text, "%s unchanged", base);
    else if (replaced)
      snprintf(text, sizeof text, "%s rebuilt", base);
    else
      snprintf(text, sizeof text, "%s: %s: the last good program stays",
               failure->file[0] ? failure->file : base, failure->reason);
    ReloadDone(path, replaced ? REPLACE_DONE : REPLACE_REFUSED, text);
    break;
  }
  case FILE_IMAGE:         ReplaceImage(index, ReloadDone); break;
  case FILE_MODEL_TEXTURE: ReplaceModelTexture(path, ReloadDone); break;
  case FILE_MODEL:         ReplaceModel(path, ReloadDone); break;
  case FILE_SCORE:         ReplaceScore(path, ReloadDone); break;
  case FILE_MAPPING:       ReloadDone(path, ReplaceMapping(path, text, sizeof text), text); break;
  case FILE_SOUNDTRACK:    ReloadDone(path, ReplaceSoundtrack(path, text, sizeof text), text); break;
  case FILE_SYNC_TRACK:    ReloadDone(path, ReplaceSyncTrack(SYNC_DIR, index, text, sizeof text), text); break;
  case FILE_SCENE:
    ReloadDone(path, ReloadSceneFile(path, text, sizeof text), text);
    WatchNewShowFolders();                 // a playlist may name images in folders not watched yet
    break;
  }
  return 1;
}

int ReloadFile(const char* path)
{
  waiting_path = path;
  outcome_of_wait = -1;
  int started = StartReload(path, false, false);
  if (started > 0)
    WaitForWorker();
  waiting_path = NULL;
  return started < 0 ? -1 : outcome_of_wait;
}

// ---------------------------------------------------------------- files waiting to be reloaded

static struct {
  char   path[MAX_DATA_PATH];
  double due;                  // monotonic s: reload when the clock passes it
  bool   waiting;              // looked at before: the file is still being written
  bool   bulk;                 // noted by R or a folder that came, not by a save: goes after saves
} pending[MAX_PENDING];
static int    pending_count = 0;
static int    program_frame = -1;      // the frame a program was last rebuilt for
static double everything_due = -1.0;   // monotonic s: reload everything then (-1: no)

// Notes a change to path: its reload waits until it has been quiet until due. Should
// the table be full, everything is reloaded once the changes settle: nothing is lost.
static void Note(const char* path, double due, bool waiting, bool bulk)
{
  for (int i = 0; i < pending_count; i++)
    if (strcmp(pending[i].path, path) == 0) {
      if (due > pending[i].due)
        pending[i].due = due;
      pending[i].waiting = pending[i].waiting || waiting;
      pending[i].bulk = pending[i].bulk && bulk;
      return;
    }
  if (pending_count == MAX_PENDING) {
    if (everything_due < 0.0)
      printf("\tPollWatcher() - more than %d of the show's files changed at once: everything is "
             "reloaded once they settle\n", MAX_PENDING);
    everything_due = due;
    return;
  }
  snprintf(pending[pending_count].path, MAX_DATA_PATH, "%s", path);
  pending[pending_count].due = due;
  pending[pending_count].waiting = waiting;
  pending[pending_count].bulk = bulk;
  pending_count++;
}

static void NoteNow(const char* path, void* context)
{
  (void)context;
  Note(path, MonotonicSeconds(), false, true);
}

void ReloadEverything(void)
{
  printf("--- NIMBORA ENGINE: ReloadEverything()\n");
  everything_due = -1.0;
  ForEachShowFile(NoteNow, NULL, false);     // reloaded over the next steps, a few at a time
}

int PendingReloads(void)
{
  return pending_count + (everything_due >= 0.0 ? 1 : 0);
}

// ---------------------------------------------------------------- the watcher

typedef struct {
  int         wd;
  std::string dir;                           // "." for the working directory
} Watched;

static int                  watch_fd = -1;
static std::vector<Watched> watched;         // no limit of our own: the kernel's is said when met
static std::string          watch_root;      // "data"

static Watched* FindWatch(int wd)
{
  for (Watched& w : watched)
    if (w.wd == wd)
      return &w;
  return NULL;
}

// Watches dir; 0 (said why) when the kernel will not.
static int Watch(const char* dir, uint32_t mask)
{
  int wd = inotify_add_watch(watch_fd, dir, mask);
  if (wd < 0) {
    if (errno == ENOSPC)
      printf("\tPollWatcher() - cannot watch %s: the system's limit of watches is reached "
             "(fs.inotify.max_user_watches): saves in it are not seen; R reloads everything\n", dir);
    else if (errno != ENOENT && errno != ENOTDIR)
      printf("\tPollWatcher() - cannot watch %s: %s: saves in it are not seen; R reloads everything\n",
             dir, strerror(errno));
    return 0;
  }
  Watched* known = FindWatch(wd);
  if (known)
    known->dir = dir;                        // the same folder, reached under a new name
  else
    watched.push_back(Watched{wd, dir});
  return 1;
}

// Stops watching dir and every folder under it: it went away, or was moved (the watches
// would follow it to its new name and report its files under the old one).
static void Unwatch(const std::string& dir)
{
  for (size_t i = 0; i < watched.size();) {
    const std::string& d = watched[i].dir;
    if (d == dir || (d.size() > dir.size() && d.compare(0, dir.size(), dir) == 0 && d[dir.size()] == '/')) {
      inotify_rm_watch(watch_fd, watched[i].wd);
      watched.erase(watched.begin() + (long)i);
    } else {
      i++;
    }
  }
}

// Watches a show folder and the show folders in it; with scan, notes every show file
// found there as changed: it may have been written before the watch was in place.
static void WatchTree(const char* dir, bool scan, double now)
{
  if (!Watch(dir, kFolderEvents))
    return;
  DIR* folder = opendir(dir);
  if (folder == NULL)
    return;
  struct dirent* entry;
  std::vector<std::string> inside;
  while ((entry = readdir(folder)) != NULL)
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
      inside.push_back(std::string(dir) + "/" + entry->d_name);
  closedir(folder);
  for (const std::string& path : inside) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
      continue;
    int index;
    if (S_ISDIR(info.st_mode) && IsShowFolder(path.c_str()))
      WatchTree(path.c_str(), scan, now);
    else if (scan && S_ISREG(info.st_mode) && Classify(path.c_str(), &index) != FILE_NONE)
      Note(path.c_str(), now + kSettleSeconds, false, true);
  }
}

// A folder came (made, moved in, or data/ itself again): watched, and its files reloaded.
static void FolderCame(const std::string& dir, double now)
{
  if (dir != watch_root && !IsShowFolder(dir.c_str()))
    return;
  printf("\tPollWatcher() - %s/ came: watching it, its files are reloaded\n", dir.c_str());
  WatchTree(dir.c_str(), true, now);
}

// A folder went (deleted, or moved away): its watches go; should it be back already
// under its name (replaced at once), the new one is watched.
static void FolderWent(const std::string& dir, double now)
{
  bool was_watched = false;
  for (const Watched& w : watched)
    was_watched = was_watched || w.dir == dir;
  if (!was_watched)
    return;
  Unwatch(dir);
  printf("\tPollWatcher() - %s/ went away: saves in it are seen again once it is back\n", dir.c_str());
  struct stat info;
  if (stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    FolderCame(dir, now);
}

// Show folders that a reload made (a playlist naming an image in a folder of its own):
// watched from now on. The folders already watched are kept as they are.
static void WatchNewShowFolders(void)
{
  if (watch_fd >= 0)
    WatchTree(watch_root.c_str(), false, MonotonicSeconds());
}

// The working directory (for data/ itself) and every show folder there is.
static void WatchEverything(double now, bool scan)
{
  for (const Watched& w : watched)
    inotify_rm_watch(watch_fd, w.wd);
  watched.clear();
  char cwd[] = ".";
  Watch(cwd, kRootEvents);
  WatchTree(watch_root.c_str(), scan, now);
}

int StartWatching(const char* root)
{
  watch_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch_fd < 0)
    return 0;
  watch_root = root;
  WatchEverything(MonotonicSeconds(), false);
  for (const Watched& w : watched)
    if (w.dir == watch_root)
      return 1;
  return 0;
}

void StopWatching(void)
{
  if (watch_fd >= 0)
    close(watch_fd);
  watch_fd = -1;
  watched.clear();
  pending_count = 0;
  everything_due = -1.0;
}

// Takes every event the kernel holds: notes the show's files, follows folders.
static void ReadEvents(double now)
{
  alignas(struct inotify_event) char buffer[16384];
  ssize_t got;
  while ((got = read(watch_fd, buffer, sizeof buffer)) > 0) {
    for (char* at = buffer; at < buffer + got;) {
      const struct inotify_event* event = (const struct inotify_event*)at;
      at += sizeof(struct inotify_event) + event->len;
      if (event->mask & IN_Q_OVERFLOW) {
        printf("--- NIMBORA ENGINE: PollWatcher() - the kernel's event queue overflowed: changes were "
               "lost; watching data/ afresh and reloading everything\n");
        WatchEverything(now, false);
        everything_due = now;
        continue;
      }
      Watched* w = FindWatch(event->wd);
      if (w == NULL)
        continue;
      std::string dir = w->dir;
      if (event->mask & IN_IGNORED) {      // the kernel dropped the watch: the folder is gone
        Unwatch(dir);
        continue;
      }
      if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
        FolderWent(dir, now);
        continue;
      }
      if (event->len == 0)
        continue;
      std::string path = dir == "." ? std::string(event->name) : dir + "/" + event->name;
      if (event->mask & IN_ISDIR) {
        if (event->mask & (IN_CREATE | IN_MOVED_TO))
          FolderCame(path, now);
        else if (event->mask & (IN_DELETE | IN_MOVED_FROM))
          FolderWent(path, now);
        continue;
      }
      int index;
      if (dir != "." && Classify(path.c_str(), &index) != FILE_NONE)
        Note(path.c_str(), now + kSettleSeconds, false, false);   // only the show's files take room
    }
  }
}

void PollWatcher(void)
{
  double now = MonotonicSeconds();
  if (watch_fd >= 0)
    ReadEvents(now);
  if (everything_due >= 0.0 && now >= everything_due)
    ReloadEverything();

  // Reload what has settled, a few at a time: a step stops starting reloads once they
  // took kStepSeconds (R's sixty files spread over frames); the rest wait a step. Saves
  // go first, R's and a new folder's files after them.
  // A new program is compiled to machine code at its first draw: one per frame drawn,
  // so that no frame pays for several (the frame loop steps twice a frame: idle and
  // after display).
  double began = MonotonicSeconds();
  for (int pass = 0; pass < 2; pass++)
    for (int i = 0; i < pending_count;) {
      bool program = Compiles(pending[i].path);
      if (pending[i].due > now || pending[i].bulk != (pass == 1) || (program && program_frame == frame)) {
        i++;
        continue;
      }
      char path[MAX_DATA_PATH];
      memcpy(path, pending[i].path, sizeof path);
      bool again = pending[i].waiting, bulk = pending[i].bulk;
      pending[i] = pending[--pending_count];
      StartReload(path, again, bulk);
      if (program)
        program_frame = frame;
      if (MonotonicSeconds() - began > kStepSeconds)
        return;
    }
}
