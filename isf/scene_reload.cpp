// Scene files in live mode: a saved playlist, scene file or image taken in (or refused
// with the last good version kept), and the current entry's inputs for the HUD.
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
#include <sys/stat.h>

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
    SceneFilesPlaced();                      // starts afresh, as after a seek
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
