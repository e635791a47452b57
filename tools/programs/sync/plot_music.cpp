// nimbora-sync: the plot's music: the playlist's scenes over music time, and the
// engine's parameter driver stepped at a fixed rate.
#include "sync_tool.h"
#include "sync/sync.h"

#include "engine/engine.h"
#include "isf/scene_files.h"

#include <math.h>
#include <stdio.h>

bool LoadPlaylistQuietly(void)
{
  scene_files_headers_only = 1;   // no GL here: the scene files by their headers
  startup_stands_in = 1;          // a file that does not load is ours to tell (below)
  int saved = QuietBegin();
  LoadSceneFiles();
  QuietEnd(saved);
  startup_stands_in = 0;
  if (BrokenFileCount() == 0)
    return true;
  const char* reason = "";
  const char* file = BrokenFile(0, &reason);
  fprintf(stderr, "nimbora-sync: %s: %s\n", file, reason);
  return false;
}

// The playlist's entries, each from its first whole ms, and the show's end (scene -1).
std::vector<SceneStart> PlaylistScenes(void)
{
  std::vector<SceneStart> starts;
  for (int entry = 0; entry <= PlaylistEntries(); entry++)
    starts.push_back({(int)ceilf(PlaylistStart(entry)), PlaylistScene(entry)});
  return starts;
}

const char* PlotSceneName(int scene)
{
  return scene >= 0 ? SceneName(scene) : "end";
}

static bool AllMappedTracksFinished(void)
{
  for (int i = 0; i < mapping_count; i++) {
    int track = mapping_tracknum[i];
    if (timeline_trackindex[track] < timeline_tracklength[track])
      return false;
  }
  return true;
}

static void Record(std::vector<SlotState>* steps)
{
  SlotState s;
  for (int i = 0; i < NUM_SLOTS; i++) {
    s.value[i] = (signed char)scene_shader_params[i];
    s.type[i] = (signed char)scene_shader_param_type[i];
  }
  steps->push_back(s);
}

// Runs the driver with the music clock at 0, step, 2 step, ... until every mapped track
// is finished and the playlist has ended, then on to a round end; no further than
// kLongestMs. Step k is at k * step ms. Returns the end of the time axis.
int Drive(int step, int playlistEnd, std::vector<SlotState>* steps)
{
  int saved = QuietBegin();
  int t = 0;
  for (;;) {
    millis = (float)t;
    UpdateShaderParams();
    Record(steps);
    if ((AllMappedTracksFinished() && t >= playlistEnd) || t + step > kLongestMs)
      break;
    t += step;
  }
  int end = (t + kTimeRoundMs - 1) / kTimeRoundMs * kTimeRoundMs;
  if (end == 0)
    end = kTimeRoundMs;
  while (t + step <= end) {
    t += step;
    millis = (float)t;
    UpdateShaderParams();
    Record(steps);
  }
  QuietEnd(saved);
  return end;
}
