// nimbora-sync: the soundtrack: the onsets command, which writes the onsets the
// engine's analysis finds in an MP3 as a Standard MIDI File, and the plot's lanes of
// the soundtrack's level and onsets. Both analyse the MP3 exactly as the show does
// for its audio inputs (AnalyseAudioFile), so the notes and marks stand where the
// shaders see audio_onset rise.
#include "sync_tool.h"
#include "analysis/analysis.h"
#include "sync/sync.h"

#include "engine/engine.h"

#include <math.h>
#include <stdio.h>

#include <vector>

static const Color kLevel = {0, 150, 150};    // the level lane's area
static const Color kOnset = {150, 60, 190};   // the onset lane's ticks

// ---------------------------------------------------------------- the analysis
AudioAnalysis* AnalyseMp3(const char* path, const char* what)
{
  if (!CanRead(path, what))
    return NULL;
  AudioAnalysisReport r;
  AudioAnalysis* a = AnalyseAudioFile(path, &r, NULL);
  if (a == NULL) {
    fprintf(stderr, "nimbora-sync: \"%s\" does not decode as MP3 audio: %s\n", path, r.why);
    return NULL;
  }
  if (r.cut) {
    char stated[48] = "";
    if (r.stated_seconds > 0.0)
      snprintf(stated, sizeof stated, " of %.2f s", r.stated_seconds);
    fprintf(stderr, "nimbora-sync: warning: \"%s\" stops decoding at %.2f s%s (%s): only what decoded is "
            "analysed\n", path, r.seconds, stated, r.why);
  }
  return a;
}

// ---------------------------------------------------------------- the onsets command
int Onsets(const char* mp3Path, const char* outPath, int bands)
{
  AudioAnalysis* a = AnalyseMp3(mp3Path, "MP3 file");
  if (a == NULL)
    return kExitFailed;
  const AudioAnalysisReport* r = AudioAnalysisInfo(a);
  OnsetsMidi info;
  char why[600];
  if (!WriteOnsetsMidi(a, outPath, MIDI_PATH, bands, &info, why, sizeof why)) {
    fprintf(stderr, "nimbora-sync: cannot write \"%s\": %s\n", outPath, why);
    AudioAnalysisFree(a);
    return kExitFailed;
  }
  // A score that is there but does not read gives the engine's own tick: say so, as
  // the author expected the score's.
  const bool score_there = NotRegularFile(MIDI_PATH) == NULL;
  if (score_there && !info.from_score)
    fprintf(stderr, "nimbora-sync: warning: \"%s\" does not read as a Standard MIDI File with ticks per "
            "quarter note: the onsets are written at the engine's own tick\n", MIDI_PATH);

  printf("nimbora-sync onsets: \"%s\": %.2f s of audio at %d Hz, %d onsets (bass %d, mid %d, treble %d)\n",
         mp3Path, r->seconds, r->rate, r->onsets[AUDIO_BAND_ALL], r->onsets[AUDIO_BAND_BASS],
         r->onsets[AUDIO_BAND_MID], r->onsets[AUDIO_BAND_TREBLE]);
  printf("nimbora-sync onsets: wrote \"%s\": %d notes in %d %s (%s), %d ticks per quarter note at %d us per "
         "quarter note, ", outPath, info.notes, info.tracks, info.tracks == 1 ? "track" : "tracks",
         bands ? "\"on_bass\", \"on_mid\", \"on_treb\"" : "\"onsets\"", info.ppqn, info.tempo_us);
  if (info.from_score)
    printf("from %s\n", MIDI_PATH);
  else
    printf("the engine's own tick of %.3f ms (%s)\n", MIDI_TICK_MS,
           score_there ? "the score does not read" : "no " MIDI_PATH);
  AudioAnalysisFree(a);
  return kExitDone;
}

// ---------------------------------------------------------------- the plot's lanes
// Two lanes from lane first on: the level, as an area from 0 at the foot to the
// highest level of the plot at the head, and a tick in each column that holds an
// onset (band ALL).
void DrawAudioLanes(Picture* pic, const AudioAnalysis* a, int first, int end)
{
  std::vector<float> level(kPlotWidth);
  std::vector<int> onsets(kPlotWidth);
  AudioLane(a, 0.0, end, kPlotWidth, level.data(), onsets.data());
  float highest = 0.0f;
  int count = 0;
  for (int col = 0; col < kPlotWidth; col++) {
    highest = fmaxf(highest, level[col]);
    count += onsets[col];
  }
  for (int lane = first; lane < first + kAudioLanes; lane++)
    if (lane % 2 == 1)
      FillRect(pic, 0, LaneTop(lane), kWidth - 1, LaneTop(lane) + kLaneHeight - 1, kLaneTint);

  char text[64];
  int top = LaneTop(first);
  snprintf(text, sizeof text, "0..%.3f", (double)highest);
  DrawText(pic, 8, top + 8, "soundtrack level", 1, kInk);
  DrawText(pic, 8, top + 19, text, 1, kLevel);
  const int foot = top + kLaneHeight - 1 - kLanePad, span = kLaneHeight - 1 - 2 * kLanePad;
  for (int col = 0; col < kPlotWidth && highest > 0.0f; col++) {
    int height = (int)lround(level[col] / highest * span);
    if (height > 0)
      FillRect(pic, kLeft + col, foot - height, kLeft + col, foot, kLevel);
  }

  top = LaneTop(first + 1);
  snprintf(text, sizeof text, "%d", count);
  DrawText(pic, 8, top + 8, "soundtrack onsets", 1, kInk);
  DrawText(pic, 8, top + 19, text, 1, kOnset);
  for (int col = 0; col < kPlotWidth; col++)
    if (onsets[col] > 0)
      FillRect(pic, kLeft + col, top + kLanePad, kLeft + col, top + kLaneHeight - 1 - kLanePad, kOnset);
}
