// nimbora-sync: sync tracks: the tracks command, which lists the tracks the shaders
// name with their keys, and the plot's lanes for them.
#include "sync_tool.h"
#include "sync/sync.h"

#include <dirent.h>
#include <math.h>
#include <stdio.h>

#include <algorithm>

static const char kShaderDir[] = "data/shaders";
static std::vector<std::string> track_files[MAX_SYNC_TRACKS];   // shader files naming each track

// Adds the track of every `uniform float sync_<name>` declared in the text (comments
// aside, as the compiler would see the declarations).
static void ScanShaderText(const std::string& text, const std::string& file)
{
  size_t at = 0;
  while ((at = text.find("uniform", at)) != std::string::npos) {
    size_t end = text.find(';', at);
    if (end == std::string::npos)
      break;
    std::string decl = text.substr(at + 7, end - at - 7);
    at = end;
    size_t type_at = decl.find_first_not_of(" \t\r\n");
    if (type_at == std::string::npos || decl.compare(type_at, 6, "float ") != 0)
      continue;
    std::string names = decl.substr(type_at + 6);
    size_t from = 0;
    while (from <= names.size()) {
      size_t comma = names.find(',', from);
      std::string name = names.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
      size_t a = name.find_first_not_of(" \t\r\n"), b = name.find_last_not_of(" \t\r\n");
      name = a == std::string::npos ? "" : name.substr(a, b - a + 1);
      if (name.compare(0, 5, "sync_") == 0 && name.size() > 5 && name.find('[') == std::string::npos) {
        int track = AddSyncTrack(name.c_str() + 5);
        if (track >= 0)
          track_files[track].push_back(file);
      }
      if (comma == std::string::npos)
        break;
      from = comma + 1;
    }
  }
}

// Finds the tracks in data/shaders/*.vs and *.fs, in name order, and loads their keys
// from data/sync/. Returns 0 when a track file was refused (its message is printed).
int FindTracks(void)
{
  ForgetSyncTracks();
  std::vector<std::string> files;
  if (DIR* dir = opendir(kShaderDir)) {
    while (dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      if (name.size() > 3 && (name.compare(name.size() - 3, 3, ".vs") == 0 ||
                              name.compare(name.size() - 3, 3, ".fs") == 0))
        files.push_back(name);
    }
    closedir(dir);
  }
  std::sort(files.begin(), files.end());
  for (const std::string& file : files) {
    std::string path = std::string(kShaderDir) + "/" + file;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
      continue;
    std::string text;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
      text.append(chunk, n);
    fclose(f);
    ScanShaderText(text, file);
  }
  int all_read = 1;
  for (int track = 0; track < sync_track_count; track++)
    if (LoadSyncTrack(SYNC_DIR, track) < 0)
      all_read = 0;
  return all_read;
}

static const char* KeyTypeName(int type)
{
  static const char* const names[] = {"step", "linear", "smooth", "ramp"};
  return type >= 0 && type <= 3 ? names[type] : "step (unknown type)";
}

int Tracks(const char* midiPath)
{
  if (midiPath) {
    int fileTracks;
    if (!CanReadMidi(midiPath, &fileTracks))
      return kExitFailed;
    LoadTimelineQuietly(midiPath);
  }
  int all_read = FindTracks();
  printf("%d sync tracks in %s/; %.3f BPM, %d rows per beat (%.3f ms per row)\n", sync_track_count,
         kShaderDir, 60e6 / sync_tempo_us, sync_rows_per_beat, SyncRowMillis(1.0));
  for (int track = 0; track < sync_track_count; track++) {
    char path[1024];
    SyncTrackPath(SYNC_DIR, sync_track_name[track], path, sizeof path);
    std::string used;
    for (const std::string& file : track_files[track])
      used += (used.empty() ? "" : ", ") + file;
    printf("track \"%s\" (sync_%s in %s): %d keys from %s\n", sync_track_name[track],
           sync_track_name[track], used.c_str(), sync_key_count[track], path);
    for (int k = 0; k < sync_key_count[track]; k++) {
      const SyncKey* key = &sync_keys[track][k];
      printf("  row %6d  %10.3f s  %-12g %s\n", key->row, SyncRowMillis(key->row) / 1000.0,
             (double)key->value, KeyTypeName(key->type));
    }
  }
  return all_read ? kExitDone : kExitUnmapped;
}

// One lane per track under the slots: the value over music time, scaled from the
// track's lowest finite key value at the foot to its highest at the head.
void DrawTracks(Picture* pic, int end)
{
  for (int track = 0; track < sync_track_count; track++) {
    int lane = NUM_SLOTS + track;
    int top = LaneTop(lane);
    if (lane % 2 == 1)
      FillRect(pic, 0, top, kWidth - 1, top + kLaneHeight - 1, kLaneTint);
    float lo = 0.0f, hi = 0.0f;
    bool any = false;
    for (int k = 0; k < sync_key_count[track]; k++) {
      float v = sync_keys[track][k].value;
      if (!isfinite(v))
        continue;
      lo = any && lo < v ? lo : v;
      hi = any && hi > v ? hi : v;
      any = true;
    }
    char range[64];
    snprintf(range, sizeof range, "%g..%g", (double)lo, (double)hi);
    DrawText(pic, 8, top + 8, ("sync_" + std::string(sync_track_name[track])).substr(0, 22), 1, kInk);
    DrawText(pic, 8, top + 19, any ? range : "no keys", 1, kTrack);
    int last_y = -1;
    for (int col = 0; col < kPlotWidth; col++) {
      double ms = (double)col * end / kPlotWidth;
      float v = SyncTrackValue(track, SyncRow(ms));
      if (!isfinite(v)) {
        last_y = -1;
        continue;
      }
      double unit = hi > lo ? (v - lo) / (hi - lo) : 0.5;
      int y = top + kLaneHeight - 1 - kLanePad - (int)(unit * (kLaneHeight - 1 - 2 * kLanePad));
      if (last_y < 0)
        last_y = y;
      FillRect(pic, kLeft + col, last_y < y ? last_y : y, kLeft + col, last_y < y ? y : last_y, kTrack);
      last_y = y;
    }
  }
}
