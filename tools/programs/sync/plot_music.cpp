// nimbora-sync: the plot's music: the playlist's scenes over music time, and the
// engine's parameter driver stepped at a fixed rate.
#include "sync_tool.h"

#include "engine/engine.h"

// The scene the playlist picks at t ms, or -1 when t lies in none of its ranges. The
// frame-loop state it touches is put back.
static int PlaylistSceneAt(int t)
{
  int   scene = current_scene;
  float start = scene_start_millis;
  float clock = millis;
  current_scene = -1;
  millis = (float)t;
  demo_playlist();
  int picked = current_scene;
  current_scene = scene;
  scene_start_millis = start;
  millis = clock;
  return picked;
}

// The playlist's ranges from 0 on, to the whole ms, up to limit ms.
std::vector<SceneStart> ScanPlaylist(int limit)
{
  std::vector<SceneStart> starts;
  int previous = PlaylistSceneAt(0);
  starts.push_back({0, previous});
  for (int t = kStepMs; t <= limit; t += kStepMs) {
    int scene = PlaylistSceneAt(t);
    if (scene == previous)
      continue;
    // The change lies in (t - step, t]: find its first whole ms.
    int lo = t - kStepMs, hi = t;
    while (hi - lo > 1) {
      int mid = lo + (hi - lo) / 2;
      if (PlaylistSceneAt(mid) == previous)
        lo = mid;
      else
        hi = mid;
    }
    starts.push_back({hi, scene});
    previous = scene;
  }
  return starts;
}

const char* SceneName(int scene)
{
  static const char* const names[NUM_SCENES] = {"lead mask", "cop", "eye", "3D model",
                                                "red circle"};
  return scene >= 0 && scene < NUM_SCENES ? names[scene] : "end";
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
