// nimbora-sync: the plot command: the slots' lanes, the time axis, the playlist's
// scenes, the slots as the driver moves them, the legend, and the summary it prints.
// The sync tracks' lanes are drawn by tracks.cpp, the soundtrack's by onsets.cpp.
#include "sync_tool.h"
#include "analysis/analysis.h"
#include "sync/sync.h"

#include "engine/engine.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

static int TimeX(long long t, int end)
{
  return kLeft + (int)(t * kPlotWidth / end);
}

int LaneTop(int slot)
{
  return kLanesTop + slot * kLaneHeight;
}

// y of a controller value 0..127 in its lane.
static int ValueY(int slot, int value)
{
  int bottom = LaneTop(slot) + kLaneHeight - 1 - kLanePad;
  return bottom - value * (kLaneHeight - 1 - 2 * kLanePad) / 127;
}

static std::string MinSec(int ms)
{
  char text[32];
  snprintf(text, sizeof(text), "%d:%02d", ms / 60000, ms / 1000 % 60);
  return text;
}

static void DrawLanes(Picture* pic)
{
  for (int slot = 0; slot < NUM_SLOTS; slot++) {
    int top = LaneTop(slot);
    if (slot % 2 == 1)
      FillRect(pic, 0, top, kWidth - 1, top + kLaneHeight - 1, kLaneTint);

    // Number, then the first track that drives the slot and the kinds it gets.
    std::string name, kinds;
    int drivers = 0;
    bool trig = false, param = false;
    for (int i = 0; i < mapping_count; i++) {
      if (mapping_paramnum[i] != slot)
        continue;
      if (drivers++ == 0)
        name = mapping_trackname[i];
      (mapping_type[i] ? param : trig) = true;
    }
    DrawText(pic, 8, top + (kLaneHeight - 14) / 2, std::to_string(slot), 2, kInk);
    if (drivers == 0) {
      DrawText(pic, 40, top + (kLaneHeight - 7) / 2, "-", 1, kDimInk);
      continue;
    }
    if (drivers > 1)
      name += " +" + std::to_string(drivers - 1);
    kinds = trig && param ? "trig+param" : trig ? "trig" : "param";
    DrawText(pic, 40, top + 8, name.substr(0, 16), 1, kInk);
    DrawText(pic, 40, top + 19, kinds, 1, trig ? kTrigger : kParam);
  }
}

static void DrawTimeAxis(Picture* pic, int end)
{
  // Labelled ticks at least 90 px apart, small ticks between them.
  static const struct {
    int major, minor;   // ms
  } kSpacing[] = {{5000, 1000}, {10000, 2000}, {15000, 5000}, {30000, 10000}, {60000, 10000},
                  {120000, 30000}, {300000, 60000}, {600000, 120000}};
  int count = sizeof(kSpacing) / sizeof(kSpacing[0]);
  int major = kSpacing[count - 1].major, minor = kSpacing[count - 1].minor;
  for (int i = 0; i < count; i++)
    if ((long long)kSpacing[i].major * kPlotWidth / end >= 90) {
      major = kSpacing[i].major;
      minor = kSpacing[i].minor;
      break;
    }
  int bottom = LaneTop(plot_lanes);
  FillRect(pic, kLeft, bottom, kLeft + kPlotWidth, bottom, kInk);
  for (int t = 0; t <= end; t += minor) {
    int x = TimeX(t, end);
    bool is_major = t % major == 0;
    if (is_major)
      FillRect(pic, x, kLanesTop, x, bottom - 1, kGrid);
    FillRect(pic, x, bottom + 1, x, bottom + (is_major ? 6 : 3), kInk);
    if (is_major) {
      std::string label = MinSec(t);
      int left = x - TextWidth(label, 1) / 2;
      if (left + TextWidth(label, 1) > kWidth)
        left = kWidth - TextWidth(label, 1);
      DrawText(pic, left, bottom + 10, label, 1, kInk);
    }
  }
  DrawText(pic, 8, bottom + 10, "m:ss", 1, kDimInk);
}

static void DrawScenes(Picture* pic, const std::vector<SceneStart>& scenes, int end)
{
  for (const SceneStart& s : scenes) {
    if (s.at_ms > end)
      break;
    int x = TimeX(s.at_ms, end);
    FillRect(pic, x, kLanesTop - 22, x, LaneTop(plot_lanes) - 1, kScene);
    std::string label = PlotSceneName(s.scene);
    int left = x + 4;
    if (left + TextWidth(label, 2) > kWidth)
      left = x - 4 - TextWidth(label, 2);
    DrawText(pic, left, kLanesTop - 20, label, 2, kScene);
  }
}

// One column per pixel: a tick where any step in it holds a trigger note, a step line
// through the parameter values of its steps.
static void DrawSlots(Picture* pic, const std::vector<SlotState>& steps, int step, int end)
{
  bool driven[NUM_SLOTS] = {false};
  for (int i = 0; i < mapping_count; i++)
    driven[mapping_paramnum[i]] = true;

  int last_y[NUM_SLOTS];   // the parameter's y at the end of the previous column, -1 none
  for (int slot = 0; slot < NUM_SLOTS; slot++)
    last_y[slot] = -1;
  size_t k = 0;
  for (int col = 0; col < kPlotWidth; col++) {
    // Steps whose time falls in this column: t * kPlotWidth / end == col.
    size_t first = k;
    while (k < steps.size() && (long long)k * step * kPlotWidth / end == col)
      k++;
    int x = kLeft + col;
    for (int slot = 0; slot < NUM_SLOTS; slot++) {
      if (!driven[slot])
        continue;
      bool tick = false;
      int y = last_y[slot];
      for (size_t s = first; s < k; s++) {
        int value = steps[s].value[slot], type = steps[s].type[slot];
        if (type == 0 && value != -1)
          tick = true;
        if (type == 1 && value >= 0) {
          int vy = ValueY(slot, value);
          if (y < 0)
            y = vy;
          FillRect(pic, x, y < vy ? y : vy, x, y < vy ? vy : y, kParam);
          y = vy;
        } else {
          y = -1;
        }
      }
      if (first == k && y >= 0)
        Put(pic, x, y, kParam);   // no step in this column: the value holds
      last_y[slot] = y;
      if (tick)
        FillRect(pic, x, LaneTop(slot) + kLanePad, x, LaneTop(slot) + kLaneHeight - 1 - kLanePad,
                 kTrigger);
    }
  }
}

// Top right: what each colour means.
static void DrawLegend(Picture* pic)
{
  static const struct {
    const char* text;
    Color color;
  } kItems[] = {
    {"| tick: trigger note, held one step", kTrigger},
    {"| step: parameter value 0-127", kParam},
    {"| line: scene start", kScene},
  };
  int width = 0;
  for (const auto& item : kItems)
    width += TextWidth(item.text, 1) + 12;
  int x = kWidth - 8 - width;
  for (const auto& item : kItems) {
    DrawText(pic, x, 4, item.text, 1, item.color);
    x += TextWidth(item.text, 1) + 12;
  }
}

static const char* BaseName(const char* path)
{
  const char* slash = strrchr(path, '/');
  return slash != NULL ? slash + 1 : path;
}

int Plot(const char* midiPath, const char* mappingPath, const char* outPath, int step, bool audio)
{
  int fileTracks;
  if (!CanReadMidi(midiPath, &fileTracks) || !CanRead(mappingPath, "mapping file"))
    return kExitFailed;
  // The show's scenes: its playlist file's, when it has one.
  if (!LoadPlaylistQuietly())
    return kExitFailed;
  // The soundtrack the show plays, analysed as the show analyses it for its shaders.
  AudioAnalysis* soundtrack = NULL;
  if (audio && (soundtrack = AnalyseMp3(SOUNDTRACK_PATH, "soundtrack")) == NULL)
    return kExitFailed;

  // The engine's own tables: the timeline, then the mapping file as start-up reads it.
  LoadTimelineQuietly(midiPath);
  int saved = QuietBegin();
  ParseMIDITimeline(mappingPath);
  QuietEnd(saved);

  std::vector<SceneStart> scenes = PlaylistScenes();
  int playlist_end = scenes.back().scene < 0 ? scenes.back().at_ms : 0;
  std::vector<SlotState> steps;
  int end = Drive(step, playlist_end, &steps);
  FindTracks();   // after the timeline: its tempo sets the rows
  const int audio_lane = NUM_SLOTS + sync_track_count;   // the first of the soundtrack's
  plot_lanes = audio_lane + (soundtrack ? kAudioLanes : 0);
  plot_height = kLanesTop + plot_lanes * kLaneHeight + kAxisHeight;

  Picture pic;
  pic.rgb.assign((size_t)kWidth * plot_height * 3, 255);
  FillRect(&pic, 0, 0, kWidth - 1, plot_height - 1, kPaper);
  std::string title = std::string(BaseName(midiPath)) + " + " + BaseName(mappingPath) +
                      ": the 16 slots, logic step every " + std::to_string(step) + " ms";
  DrawText(&pic, 8, 4, title, 1, kInk);
  DrawLegend(&pic);
  DrawLanes(&pic);
  DrawTimeAxis(&pic, end);
  DrawScenes(&pic, scenes, end);
  DrawSlots(&pic, steps, step, end);
  DrawTracks(&pic, end);
  if (soundtrack)
    DrawAudioLanes(&pic, soundtrack, audio_lane, end);
  const char* inputs[] = {midiPath, mappingPath, SOUNDTRACK_PATH};
  if (!WritePng(outPath, &pic, inputs, soundtrack ? 3 : 2)) {
    AudioAnalysisFree(soundtrack);
    return kExitFailed;
  }

  printf("nimbora-sync plot: wrote \"%s\", %dx%d\n", outPath, kWidth, plot_height);
  printf("  music time 0 to %d ms at x %d to %d; slot lanes %d px high, slot 0 at y %d\n", end,
         kLeft, kLeft + kPlotWidth - 1, kLaneHeight, kLanesTop);
  printf("  logic step every %d ms: %zu steps; %d mapping entries\n", step, steps.size(),
         mapping_count);
  printf("  scenes:");
  for (size_t i = 0; i < scenes.size(); i++)
    printf("%s %s from %d ms", i > 0 ? "," : "", PlotSceneName(scenes[i].scene), scenes[i].at_ms);
  printf("\n");
  for (int slot = 0; slot < NUM_SLOTS; slot++) {
    int notes = 0, changes = 0, previous = -2;
    for (const SlotState& s : steps) {
      if (s.type[slot] == 0 && s.value[slot] != -1)
        notes++;
      if (s.type[slot] == 1 && s.value[slot] != previous && s.value[slot] >= 0)
        changes++;
      previous = s.type[slot] == 1 ? s.value[slot] : -2;
    }
    bool driven = false;
    for (int i = 0; i < mapping_count; i++)
      driven = driven || mapping_paramnum[i] == slot;
    if (driven)
      printf("  slot %d: %d steps with a trigger note, %d parameter changes\n", slot, notes,
             changes);
  }
  for (int track = 0; track < sync_track_count; track++)
    printf("  sync track \"%s\": %d keys, lane %d\n", sync_track_name[track], sync_key_count[track],
           NUM_SLOTS + track);
  if (soundtrack) {
    const AudioAnalysisReport* r = AudioAnalysisInfo(soundtrack);
    printf("  soundtrack \"%s\": %.2f s, level lane %d, %d onsets lane %d\n", SOUNDTRACK_PATH, r->seconds,
           audio_lane, r->onsets[AUDIO_BAND_ALL], audio_lane + 1);
    AudioAnalysisFree(soundtrack);
  }
  return kExitDone;
}
