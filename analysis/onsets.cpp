// Onsets: where something starts in the music, per band, and the onsets as a score.
//
// Detection works on frames of two analysis hops (1024 samples at 44.1 kHz, 43 Hz a
// bin), half a hop apart. The bins are grouped into filters about a twelfth of their
// frequency wide (single bins in the bass), none across a band's edge; a filter's
// level is log(1 + kCompression x its mean magnitude). A band's onset function at a
// frame is the rise of its filters' levels over the frame before, summed where they
// rise, per filter. An onset is a frame where that function is the highest within
// kGapSeconds on either side, at least kFloor, and at least kAboveMean times its mean
// over kMeanSeconds on either side plus the function's mean over the whole file (so
// that loud and quiet music, and bands of any width, are judged alike). The whole file
// is known, so the function is read ahead as well as behind: the onsets are a property
// of the file, the same however it is played.
// The frame only says where to look: the onset is placed where the steepest rise of
// energy within that frame begins (in the steepest of kRefineBlocks blocks, the first
// sample that reaches half of the block's peak; from there back over the samples that
// still rise above the quiet before them, at most kAttackSeconds, to the last quiet
// one). So a frame drawn at the very time a sound starts already sees its onset.
//
// Measured on the show's soundtrack against its score: every kick and 99% of the
// snares have a band-ALL onset within 15 ms (a median 4.7 ms after the note: the hit's
// rise), and 97% of the 1252 onsets lie within 15 ms of some note.
#include "analysis/analysis_local.h"
#include "analysis/analysis.h"
#include "engine/engine.h"
#include "engine/output_file.h"
#include "midi/midifile.h"
#include "sync/sync.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const float  kCompression   = 100.0f;  // level = log(1 + kCompression x magnitude)
static const double kGapSeconds    = 0.03;    // an onset is the highest within this on either side
static const double kMeanSeconds   = 0.1;     // half-width of the moving mean
static const float  kAboveMean     = 1.5f;    // an onset is this times the moving mean ...
static const float  kAboveFile     = 1.0f;    // ... plus this times the file's mean, at least
static const float  kFloor         = 0.01f;   // and at least this
static const int    kFrameHops     = 2;       // a detecting frame is this many analysis hops long
static const int    kDetectHops    = 2;       // detecting frames per analysis hop
static const int    kRefineBlocks  = 16;      // blocks of a frame searched for the steepest rise
static const float  kQuietShare    = 0.1f;    // a sample under this share of the rise's peak is quiet (an encoder's pre-echo is)
static const double kAttackSeconds = 0.0005;  // an attack is followed back this far at most
static const int    kCancelEvery   = 1024;    // frames between looks at the cancel flag
static const int    kFilterWidthDivisor = 12;  // a filter is about a twelfth of its frequency wide
static const int    kMaxFilters    = 256;     // filters of the onset function
static const double kBandEdges[NUM_AUDIO_BANDS][2] = {   // Hz, as the levels
  {20.0, 16000.0}, {20.0, 250.0}, {250.0, 2000.0}, {2000.0, 16000.0},
};

// ---------------------------------------------------------------- detection
// Energy of the samples [first, first + count).
static double BlockEnergy(const AudioAnalysis* a, int64_t first, int count)
{
  double energy = 0.0;
  for (int i = 0; i < count; i++) {
    double x = MonoSample(a, first + i);
    energy += x * x;
  }
  return energy;
}

// The sample where the steepest rise within the frame of size samples centred at centre
// begins, within the decoded samples.
static int64_t PlaceOnset(const AudioAnalysis* a, int64_t centre, int size)
{
  const int block = size / kRefineBlocks;
  const int64_t first = centre - size / 2;
  double before = BlockEnergy(a, first - block, block);
  double steepest = -1.0;
  int best = 0;
  for (int j = 0; j < kRefineBlocks; j++) {
    double energy = BlockEnergy(a, first + (int64_t)j * block, block);
    if (energy - before > steepest) {
      steepest = energy - before;
      best = j;
    }
    before = energy;
  }
  const int64_t start = first + (int64_t)best * block;
  float peak = 0.0f;
  for (int i = 0; i < block; i++)
    peak = fmaxf(peak, fabsf(MonoSample(a, start + i)));
  int64_t at = start;
  for (int i = 0; i < block; i++)
    if (fabsf(MonoSample(a, start + i)) >= 0.5f * peak) {
      at = start + i;
      break;
    }
  // Back to where the attack begins: the last quiet sample before it. No further than
  // kAttackSeconds, so an encoder's pre-echo before a hit does not draw it earlier.
  const int64_t earliest = at - (int64_t)ceil(kAttackSeconds * a->rate);
  while (at > earliest && fabsf(MonoSample(a, at - 1)) >= kQuietShare * peak)
    at--;
  at--;
  return at < 0 ? 0 : at < a->samples ? at : a->samples - 1;
}

// The onsets of one band from its onset function (frames step samples apart, each
// size samples long) into the analysis. 0 when out of memory.
static int PickOnsets(AudioAnalysis* a, int band, const float* rise, int64_t frames, int step, int size)
{
  const int64_t gap = (int64_t)ceil(kGapSeconds * a->rate / step);
  const int64_t half = (int64_t)ceil(kMeanSeconds * a->rate / step);
  double* sums = (double*)malloc(sizeof(double) * (size_t)(frames + 1));   // sums[n]: rise[0..n)
  size_t most = (size_t)(frames / (gap + 1) + 1);
  a->onset_at[band] = (int64_t*)malloc(sizeof(int64_t) * most);
  a->onset_strength[band] = (float*)malloc(sizeof(float) * most);
  if (sums == NULL || a->onset_at[band] == NULL || a->onset_strength[band] == NULL) {
    free(sums);
    return 0;
  }
  sums[0] = 0.0;
  for (int64_t n = 0; n < frames; n++)
    sums[n + 1] = sums[n] + rise[n];
  const double file_mean = sums[frames] / (double)frames;

  int count = 0;
  float strongest = 0.0f;
  for (int64_t n = 0; n < frames; n++) {
    const float f = rise[n];
    if (f < kFloor)
      continue;
    const int64_t lo = n - half > 0 ? n - half : 0, hi = n + half < frames - 1 ? n + half : frames - 1;
    const double moving_mean = (sums[hi + 1] - sums[lo]) / (double)(hi - lo + 1);
    if (f < kAboveMean * moving_mean + kAboveFile * file_mean)
      continue;
    // The highest within gap; of equal values the first.
    bool highest = true;
    for (int64_t m = n - gap; m <= n + gap && highest; m++)
      if (m >= 0 && m < frames && m != n && (m < n ? rise[m] >= f : rise[m] > f))
        highest = false;
    if (!highest)
      continue;
    a->onset_at[band][count] = PlaceOnset(a, n * step, size);
    a->onset_strength[band][count] = f;
    strongest = fmaxf(strongest, f);
    count++;
  }
  for (int i = 0; i < count; i++)
    a->onset_strength[band][i] /= strongest;
  a->onset_count[band] = count;
  free(sums);
  return 1;
}

// The filters of the onset function: the bins of each level band in groups about a
// twelfth of their frequency wide (single bins at the bottom), none across a band's
// edge. Returns the number of filters; first[f] <= k < end[f], band[f] its band.
static int MakeFilters(int rate, int size, int* first, int* end, int* band, int most)
{
  int count = 0;
  for (int b = AUDIO_BAND_BASS; b < NUM_AUDIO_BANDS; b++) {
    BinRange bins = BandBins(rate, size, kBandEdges[b][0], kBandEdges[b][1]);
    for (int k = bins.first; k < bins.end && count < most;) {
      int width = k / kFilterWidthDivisor > 1 ? k / kFilterWidthDivisor : 1;
      first[count] = k;
      end[count] = k + width < bins.end ? k + width : bins.end;
      band[count] = b;
      k = end[count++];
    }
  }
  return count;
}

int FindOnsets(AudioAnalysis* a, const std::atomic<bool>* cancel)
{
  const int size = a->hop * kFrameHops, step = a->hop / kDetectHops;
  const int64_t frames = a->samples / step + 1;
  int first[kMaxFilters], end[kMaxFilters], band_of[kMaxFilters], filters_in[NUM_AUDIO_BANDS] = {0};
  float previous[kMaxFilters] = {0.0f};   // log magnitude of each filter in the frame before
  const int filters = MakeFilters(a->rate, size, first, end, band_of, kMaxFilters);
  for (int f = 0; f < filters; f++) {
    filters_in[AUDIO_BAND_ALL]++;
    filters_in[band_of[f]]++;
  }
  float* rise = (float*)malloc(sizeof(float) * NUM_AUDIO_BANDS * (size_t)frames);
  FFTBuffers buffers;
  if (rise == NULL || !AllocFFTBuffers(&buffers, size)) {
    free(rise);
    return 0;
  }
  const float scale = (float)(2.0 / buffers.window_sum);
  int ok = 1;
  for (int64_t n = 0; n < frames; n++) {
    if (n % kCancelEvery == 0 && cancel != NULL && cancel->load(std::memory_order_relaxed)) {
      ok = 0;
      break;
    }
    WindowedTransform(a, n * step, &buffers, NULL);
    float sum[NUM_AUDIO_BANDS] = {0.0f};
    for (int f = 0; f < filters; f++) {
      float magnitude = 0.0f;
      for (int k = first[f]; k < end[f]; k++) {
        const float re = buffers.out[k][0], im = buffers.out[k][1];
        magnitude += sqrtf(re * re + im * im);
      }
      const float level = log1pf(kCompression * scale * magnitude / (float)(end[f] - first[f]));
      const float up = level - previous[f];
      previous[f] = level;
      if (up > 0.0f) {
        sum[AUDIO_BAND_ALL] += up;
        sum[band_of[f]] += up;
      }
    }
    for (int b = 0; b < NUM_AUDIO_BANDS; b++)
      rise[(size_t)b * frames + n] = filters_in[b] > 0 ? sum[b] / filters_in[b] : 0.0f;
  }
  for (int b = 0; b < NUM_AUDIO_BANDS && ok; b++)
    ok = PickOnsets(a, b, rise + (size_t)b * frames, frames, step, size);
  FreeFFTBuffers(&buffers);
  free(rise);
  return ok;
}

// ---------------------------------------------------------------- onsets as a score
static const int kEnginePPQN      = DEFAULT_PPQN;   // the engine's tick (MIDI_TICK_MS) as PPQN ...
static const int kEngineTempo     =                 // ... and tempo, us per quarter (465408)
  (int)(MIDI_TICK_MS * 1000.0 * kEnginePPQN + 0.5);
static const int kDefaultTempo    = 500000;   // a score without a tempo event: MIDI's 120 BPM
static const int kNoteFraction    = 8;        // notes are a quarter / 8 long (a 32nd)
static const int kDrumChannel     = 10;

typedef struct {
  const char* name;   // the track's name: the mapping file names it (8 characters kept)
  int         note;   // GM drum
  int         band;
} OnsetTrack;

static const OnsetTrack kAllTrack = {"onsets", 36, AUDIO_BAND_ALL};
static const OnsetTrack kBandTracks[] = {
  {"on_bass", 36, AUDIO_BAND_BASS}, {"on_mid", 38, AUDIO_BAND_MID}, {"on_treb", 42, AUDIO_BAND_TREBLE},
};

// The PPQN and first tempo (in file order) of the score at path; 0 when there is no
// such file or it does not read as a Standard MIDI File with ticks per quarter note.
static int ScoreTiming(const char* path, int* ppqn, int* tempo_us)
{
  if (path == NULL || NotRegularFile(path) != NULL)
    return 0;
  MIDI_FILE* score = midiFileOpen(path);
  if (score == NULL)
    return 0;
  *ppqn = midiFileGetPPQN(score);
  *tempo_us = 0;
  MIDI_MSG msg;
  midiReadInitMessage(&msg);
  for (int track = 0; track < midiReadGetNumTracks(score) && *tempo_us == 0; track++)
    while (*tempo_us == 0 && midiReadGetNextMessage(score, track, &msg))
      if (msg.iType == msgMetaEvent && MIDIMetaType(&msg) == metaSetTempo)
        *tempo_us = MetaTempoMicros(&msg);
  midiReadFreeMessage(&msg);
  midiFileClose(score);
  if (*tempo_us <= 0)
    *tempo_us = kDefaultTempo;
  return *ppqn > 0 && *ppqn < 0x8000;
}

// One onset track: its name, channel, and a note at each onset of its band.
static bool WriteOnsetTrack(MIDI_FILE* mf, int track, const AudioAnalysis* a, const OnsetTrack* what,
                            int ppqn, int tempo_us, int* notes)
{
  bool ok = midiTrackAddText(mf, track, textTrackName, what->name) != FALSE;
  midiFileSetTracksDefaultChannel(mf, track, kDrumChannel);
  const int count = AudioOnsetCount(a, what->band);
  const double ticks_per_ms = 1000.0 * ppqn / tempo_us;
  long long now = 0, last = -1;
  for (int i = 0; i < count && ok; i++) {
    long long tick = llround(AudioOnsetMillis(a, what->band, i) * ticks_per_ms);
    if (tick <= last)
      continue;                            // two onsets on one tick: the first stands
    long long next = i + 1 < count ? llround(AudioOnsetMillis(a, what->band, i + 1) * ticks_per_ms) : -1;
    long long length = ppqn / kNoteFraction > 0 ? ppqn / kNoteFraction : 1;
    if (next > tick && next - tick < length)
      length = next - tick;
    int velocity = 1 + (int)lround(126.0 * a->onset_strength[what->band][i]);
    ok = midiTrackIncTime(mf, track, (int)(tick - now), TRUE) != FALSE &&
         midiTrackAddNote(mf, track, what->note, (int)length, velocity, FALSE, TRUE) != FALSE;
    now = tick;
    last = tick;
    (*notes)++;
  }
  return ok;
}

int WriteOnsetsMidi(const AudioAnalysis* analysis, const char* out_path, const char* score_path, int bands,
                    OnsetsMidi* info, char* why, size_t why_size)
{
  OnsetsMidi local;
  OnsetsMidi* written = info ? info : &local;
  memset(written, 0, sizeof *written);
  written->from_score = ScoreTiming(score_path, &written->ppqn, &written->tempo_us);
  if (!written->from_score) {
    written->ppqn = kEnginePPQN;
    written->tempo_us = kEngineTempo;
  }

  // Never over the music it was made from, nor the score it takes its tempo from.
  const char* inputs[] = {AudioAnalysisInfo(analysis)->path, score_path};
  char target[kOutputPathSize], temp[kOutputPathSize + 8];
  if (!OutputTarget(out_path, inputs, 2, target, sizeof target, why, why_size)) {
    char reason[256];
    snprintf(reason, sizeof reason, "%s", why);
    snprintf(why, why_size, "%s: %s", out_path, reason);
    return 0;
  }
  snprintf(temp, sizeof temp, "%s.new", target);
  MIDI_FILE* mf = midiFileCreate(temp, TRUE);
  if (mf == NULL) {
    snprintf(why, why_size, "%s: %s", temp, strerror(errno));
    return 0;
  }
  midiFileSetPPQN(mf, written->ppqn);
  const BYTE tempo[] = {0xFF, 0x51, 0x03, (BYTE)(written->tempo_us >> 16), (BYTE)(written->tempo_us >> 8),
                        (BYTE)written->tempo_us};
  bool ok = midiTrackAddText(mf, 0, textTrackName, "tempo") != FALSE &&
            midiTrackAddRaw(mf, 0, sizeof tempo, tempo, FALSE, 0) != FALSE;
  const OnsetTrack* tracks = bands ? kBandTracks : &kAllTrack;
  written->tracks = bands ? (int)(sizeof kBandTracks / sizeof kBandTracks[0]) : 1;
  for (int t = 0; t < written->tracks && ok; t++)
    ok = WriteOnsetTrack(mf, t + 1, analysis, &tracks[t], written->ppqn, written->tempo_us, &written->notes);
  errno = 0;
  bool closed = midiFileClose(mf) != FALSE;
  if (!ok || !closed) {
    snprintf(why, why_size, "%s: %s", temp, !ok ? "the MIDI writer refused an event" :
             errno ? strerror(errno) : "cannot be written whole");
    unlink(temp);
    return 0;
  }
  char reason[256];
  if (!ReplaceOutput(temp, out_path, inputs, 2, reason, sizeof reason)) {
    snprintf(why, why_size, "%s: %s", out_path, reason);
    return 0;
  }
  return 1;
}
