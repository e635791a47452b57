// The analysis of a soundtrack: decoded (an MP3 with libmpg123, as the player plays it;
// a WAV, AIFF, Ogg or FLAC file with libsndfile) and mixed to mono, the spectrum of a
// window centred at any sample, the checkpoints of the smoothed and integrated spectra,
// and every shader input at a music time. analysis.h says what each value is and how
// the tables are kept.
//
// Cost model of AudioFrameAt: one transform of AUDIO_WINDOW samples for the spectrum
// at t, plus one per hop that the smoothing state has to move (1.4 per frame at 60
// frames a second, at most AUDIO_CHECKPOINT_HOPS after a seek); no allocation.
//
// Every value that has history goes through StepSmoothing, one compiled function
// (noinline, and this file is built without FMA contraction), so that the worker that
// makes the checkpoints and the main thread that steps from them do the same
// arithmetic in the same order.
#include "analysis/analysis_local.h"
#include "analysis/analysis.h"
#include "engine/clock.h"
#include "engine/engine.h"

#include <errno.h>
#include <math.h>
#include <mpg123.h>
#include <sndfile.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <mutex>

static const float  kSampleScale      = 1.0f / 32768.0f;   // a 16-bit sample to -1..1
static const double kMaxHopSeconds    = 0.012;             // a hop is at most this long
static const int    kMinHop           = 16;                // samples
static const int    kReadBytes        = 65536;             // decoded per read
static const int    kMaxChannels      = 64;                // of a file mixed to mono
static const int    kFirstMinutes     = 10;                // of samples held before the first growth, at most
static const int    kCancelEvery      = 256;               // hops between looks at the cancel flag
static const double kStatedSlackSeconds = 0.05;            // this short of the stated length is whole
static const int    kMaxPlans         = 4;                 // transform sizes in use
static const double kBandEdges[NUM_AUDIO_BANDS][2] = {     // Hz, [low, high)
  {20.0, 16000.0}, {20.0, 250.0}, {250.0, 2000.0}, {2000.0, 16000.0},
};

// ---------------------------------------------------------------- FFT plans and windows
// One plan and one window per transform size, made once and kept for the process:
// the same plan for every transform of a size is what makes the results the same bits.
static std::mutex plan_lock;
static struct {
  int        size;
  fftwf_plan plan;
  float*     window;
  double     window_sum;       // sum of the window's values
  double     window_squares;   // sum of their squares
} plans[kMaxPlans];
static int plan_count = 0;

// The table entry of size, made when new; -1 when the table is full or out of memory.
static int PlanIndex(int size)
{
  std::lock_guard<std::mutex> hold(plan_lock);
  for (int i = 0; i < plan_count; i++)
    if (plans[i].size == size)
      return i;
  if (plan_count == kMaxPlans)
    return -1;
  float* in = fftwf_alloc_real((size_t)size);
  fftwf_complex* out = fftwf_alloc_complex((size_t)size / 2 + 1);
  float* window = (float*)malloc(sizeof(float) * (size_t)size);
  if (in == NULL || out == NULL || window == NULL) {
    fftwf_free(in);
    fftwf_free(out);
    free(window);
    return -1;
  }
  // FFTW_ESTIMATE: the planner measures nothing, so the plan is the same in every run.
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(size, in, out, FFTW_ESTIMATE);
  fftwf_free(in);    // the plan runs on the callers' buffers (fftwf_execute_dft_r2c)
  fftwf_free(out);
  if (plan == NULL) {
    free(window);
    return -1;
  }
  double sum = 0.0, squares = 0.0;
  for (int i = 0; i < size; i++) {
    window[i] = (float)(0.5 - 0.5 * cos(2.0 * M_PI * i / size));
    sum += window[i];
    squares += (double)window[i] * window[i];
  }
  plans[plan_count].window_sum = sum;
  plans[plan_count].window_squares = squares;
  plans[plan_count].size = size;
  plans[plan_count].plan = plan;
  plans[plan_count].window = window;
  return plan_count++;
}

int AllocFFTBuffers(FFTBuffers* buffers, int size)
{
  int i = PlanIndex(size);
  buffers->size = size;
  buffers->in = fftwf_alloc_real((size_t)size);
  buffers->out = fftwf_alloc_complex((size_t)size / 2 + 1);
  if (i >= 0 && buffers->in && buffers->out) {
    buffers->plan = plans[i].plan;
    buffers->window = plans[i].window;
    buffers->window_sum = plans[i].window_sum;
    buffers->window_squares = plans[i].window_squares;
    return 1;
  }
  FreeFFTBuffers(buffers);
  return 0;
}

void FreeFFTBuffers(FFTBuffers* buffers)
{
  fftwf_free(buffers->in);
  fftwf_free(buffers->out);
  buffers->in = NULL;
  buffers->out = NULL;
}

BinRange BandBins(int rate, int size, double low, double high)
{
  BinRange bins;
  bins.first = (int)ceil(low * size / rate);
  bins.end = (int)ceil(high * size / rate);
  if (bins.first < 1)
    bins.first = 1;
  if (bins.end > size / 2)
    bins.end = size / 2;
  if (bins.end < bins.first)
    bins.end = bins.first;
  return bins;
}

// ---------------------------------------------------------------- samples and windows
float MonoSample(const AudioAnalysis* analysis, int64_t at)
{
  if (at < 0 || at >= analysis->samples)
    return 0.0f;
  return (float)analysis->pcm[at] * kSampleScale;
}

// The size samples centred at centre, times the window, into in (zeros outside the
// decoded range).
static void FillWindow(const AudioAnalysis* analysis, int64_t centre, int size, const float* window, float* in)
{
  const int64_t first = centre - size / 2;
  int from = first < 0 ? (int)(first < -size ? size : -first) : 0;
  int to = first + size > analysis->samples ? (int)(analysis->samples - first) : size;
  if (to < from)
    to = from;
  for (int i = 0; i < from; i++)
    in[i] = 0.0f;
  const int16_t* pcm = analysis->pcm;
  for (int i = from; i < to; i++)
    in[i] = (float)pcm[first + i] * kSampleScale * window[i];
  for (int i = to; i < size; i++)
    in[i] = 0.0f;
}

// Sum of squares of size values, in four running sums (a fixed order: the same bits
// every time) so that the additions need not wait for each other.
static double Energy(const float* in, int size)
{
  double sums[4] = {0.0, 0.0, 0.0, 0.0};
  for (int i = 0; i + 3 < size; i += 4)
    for (int j = 0; j < 4; j++)
      sums[j] += (double)in[i + j] * in[i + j];
  return (sums[0] + sums[1]) + (sums[2] + sums[3]);
}

void WindowedTransform(const AudioAnalysis* analysis, int64_t centre, FFTBuffers* buffers, double* energy)
{
  FillWindow(analysis, centre, buffers->size, buffers->window, buffers->in);
  if (energy != NULL)
    *energy = Energy(buffers->in, buffers->size);
  fftwf_execute_dft_r2c(buffers->plan, buffers->in, buffers->out);
}

// |bin| x 2 / sum(window): a full-scale sine at a bin's centre reads 1.0 there.
static float MagnitudeScale(const FFTBuffers* buffers)
{
  return (float)(2.0 / buffers->window_sum);
}

// ---------------------------------------------------------------- decoding
static bool Cancelled(const std::atomic<bool>* cancel)
{
  return cancel != NULL && cancel->load(std::memory_order_relaxed);
}

// Appends frames of 16-bit interleaved samples to the mono mix; 0 out of memory. Two
// channels mix as (left + right) / 2, more as their mean.
static int AppendMono(AudioAnalysis* a, int64_t* capacity, const int16_t* data, int64_t frames, int channels)
{
  if (a->samples + frames > *capacity) {
    int64_t grown = *capacity * 2 > a->samples + frames ? *capacity * 2 : a->samples + frames;
    int16_t* pcm = (int16_t*)realloc(a->pcm, sizeof(int16_t) * (size_t)grown);
    if (pcm == NULL)
      return 0;
    a->pcm = pcm;
    *capacity = grown;
  }
  int16_t* out = a->pcm + a->samples;
  if (channels == 1) {
    memcpy(out, data, sizeof(int16_t) * (size_t)frames);
  } else if (channels == 2) {
    for (int64_t i = 0; i < frames; i++)
      out[i] = (int16_t)(((int)data[2 * i] + (int)data[2 * i + 1]) >> 1);
  } else {
    for (int64_t i = 0; i < frames; i++) {
      int sum = 0;
      for (int c = 0; c < channels; c++)
        sum += data[i * channels + c];
      out[i] = (int16_t)(sum / channels);
    }
  }
  a->samples += frames;
  return 1;
}

// Takes the rate, the channels and the length a file states (frames per channel, <= 0
// unknown) and makes room for the samples: for what the file states, but no more than
// kFirstMinutes at first (a damaged header may state anything; the buffer grows as the
// audio comes). 0 out of memory.
static int BeginSamples(AudioAnalysis* a, AudioAnalysisReport* r, long rate, int channels, int64_t stated,
                        int64_t* capacity)
{
  a->rate = (int)rate;
  r->rate = (int)rate;
  r->channels = channels;
  r->stated_seconds = stated > 0 ? (double)stated / rate : 0.0;
  *capacity = stated > 0 ? stated + rate : (int64_t)rate * 60;
  if (*capacity > (int64_t)rate * 60 * kFirstMinutes)
    *capacity = (int64_t)rate * 60 * kFirstMinutes;
  a->pcm = (int16_t*)malloc(sizeof(int16_t) * (size_t)*capacity);
  if (a->pcm == NULL)
    snprintf(r->why, sizeof r->why, "out of memory");
  return a->pcm != NULL;
}

// One read of a decoder: up to frames frames of 16-bit interleaved samples into out.
// Returns the frames read; *more is 0 once the audio has ended, or stopped (then
// r->cut and r->why say why; what was read before stays).
typedef int64_t (*ReadFrames)(void* decoder, int16_t* out, int64_t frames, int* more, AudioAnalysisReport* r);

// Every frame a decoder gives, into the mono mix (room made by BeginSamples). 0 when
// out of memory or cancelled.
static int ReadAll(AudioAnalysis* a, AudioAnalysisReport* r, const std::atomic<bool>* cancel, int channels,
                   int64_t capacity, ReadFrames read, void* decoder)
{
  int16_t* chunk = (int16_t*)malloc(kReadBytes);
  int ok = chunk != NULL, more = 1;
  if (!ok)
    snprintf(r->why, sizeof r->why, "out of memory");
  while (ok && more) {
    if (Cancelled(cancel)) {
      snprintf(r->why, sizeof r->why, "cancelled");
      ok = 0;
      break;
    }
    int64_t got = read(decoder, chunk, kReadBytes / (2 * channels), &more, r);
    if (got > 0 && !AppendMono(a, &capacity, chunk, got, channels)) {
      snprintf(r->why, sizeof r->why, "out of memory");
      ok = 0;
    }
  }
  free(chunk);
  return ok;
}

// ---- MPEG audio through libmpg123, the decoder the player plays it through
typedef struct {
  mpg123_handle* handle;
  long           rate;
  int            channels;
} MpegDecoder;

static int64_t ReadMpeg(void* decoder, int16_t* out, int64_t frames, int* more, AudioAnalysisReport* r)
{
  MpegDecoder* d = (MpegDecoder*)decoder;
  size_t got = 0;
  int status = mpg123_read(d->handle, (unsigned char*)out, (size_t)frames * 2 * (size_t)d->channels, &got);
  *more = status == MPG123_OK;
  if (status == MPG123_NEW_FORMAT) {
    long now_rate = 0;
    int now_channels = 0, now_encoding = 0;
    mpg123_getformat(d->handle, &now_rate, &now_channels, &now_encoding);
    *more = now_rate == d->rate && now_channels == d->channels;
    if (!*more) {
      r->cut = 1;
      snprintf(r->why, sizeof r->why, "the format changes to %ld Hz, %d channels", now_rate, now_channels);
    }
  } else if (status != MPG123_OK && status != MPG123_DONE) {
    r->cut = 1;
    snprintf(r->why, sizeof r->why, "%s", mpg123_strerror(d->handle));
  }
  return (int64_t)(got / (2 * (size_t)d->channels));
}

// See Decode.
static int DecodeMpeg(AudioAnalysis* a, const char* path, AudioAnalysisReport* r, const std::atomic<bool>* cancel,
                      int64_t* stated)
{
  static std::once_flag initialised;
  std::call_once(initialised, [] { mpg123_init(); });
  int error = MPG123_OK;
  MpegDecoder d = {mpg123_new(NULL, &error), 0, 0};
  if (d.handle == NULL) {
    snprintf(r->why, sizeof r->why, "the decoder cannot start: %s", mpg123_plain_strerror(error));
    return 0;
  }
  // The decoder says nothing on standard error: what goes wrong comes back in r->why.
  mpg123_param(d.handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
  mpg123_format_none(d.handle);
  const long* rates;
  size_t rate_count;
  mpg123_rates(&rates, &rate_count);
  for (size_t i = 0; i < rate_count; i++)
    mpg123_format(d.handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);

  int encoding = 0, ok = 0;
  if (mpg123_open(d.handle, path) != MPG123_OK) {
    snprintf(r->why, sizeof r->why, "%s", mpg123_strerror(d.handle));
    mpg123_delete(d.handle);
    return 0;
  }
  if (mpg123_getformat(d.handle, &d.rate, &d.channels, &encoding) != MPG123_OK || d.rate <= 0 || d.channels < 1 ||
      d.channels > 2) {
    snprintf(r->why, sizeof r->why, "no MPEG audio found (%s)", mpg123_strerror(d.handle));
  } else {
    *stated = mpg123_length(d.handle);   // per channel; MPG123_ERR when unknown
    int64_t capacity = 0;
    ok = BeginSamples(a, r, d.rate, d.channels, *stated, &capacity) &&
         ReadAll(a, r, cancel, d.channels, capacity, ReadMpeg, &d);
  }
  mpg123_close(d.handle);
  mpg123_delete(d.handle);
  return ok;
}

// ---- WAV, AIFF, Ogg and FLAC through libsndfile: read as floats (-1..1 whatever the
// file's own format), rounded to 16 bits and clipped
typedef struct {
  SNDFILE* file;
  int      channels;
  float*   floats;     // one read's worth
} SampledDecoder;

static int64_t ReadSampled(void* decoder, int16_t* out, int64_t frames, int* more, AudioAnalysisReport* r)
{
  SampledDecoder* d = (SampledDecoder*)decoder;
  sf_count_t got = sf_readf_float(d->file, d->floats, frames);
  for (sf_count_t i = 0; i < got * d->channels; i++) {
    float v = d->floats[i] * 32768.0f;
    out[i] = (int16_t)(v >= 32767.0f ? 32767 : v <= -32768.0f ? -32768 : lrintf(v));
  }
  *more = got == frames;
  if (!*more && sf_error(d->file) != SF_ERR_NO_ERROR) {
    r->cut = 1;
    snprintf(r->why, sizeof r->why, "%s", sf_strerror(d->file));
  }
  return got;
}

// See Decode.
static int DecodeSampled(AudioAnalysis* a, const char* path, AudioAnalysisReport* r,
                         const std::atomic<bool>* cancel, int64_t* stated)
{
  SF_INFO info;
  memset(&info, 0, sizeof info);
  SampledDecoder d = {sf_open(path, SFM_READ, &info), info.channels, NULL};
  if (d.file == NULL) {
    snprintf(r->why, sizeof r->why, "%s", sf_strerror(NULL));
    return 0;
  }
  d.channels = info.channels;
  int ok = 0;
  if (info.samplerate <= 0 || info.channels < 1 || info.channels > kMaxChannels) {
    snprintf(r->why, sizeof r->why, "%d Hz, %d channels: not audio the analysis can mix", info.samplerate,
             info.channels);
  } else {
    *stated = info.frames;
    int64_t capacity = 0;
    d.floats = (float*)malloc(sizeof(float) * (size_t)(kReadBytes / 2));
    if (d.floats == NULL)
      snprintf(r->why, sizeof r->why, "out of memory");
    ok = d.floats != NULL && BeginSamples(a, r, info.samplerate, d.channels, *stated, &capacity) &&
         ReadAll(a, r, cancel, d.channels, capacity, ReadSampled, &d);
  }
  free(d.floats);
  sf_close(d.file);
  return ok;
}

// Which decoder reads the file, judged as the player's decoder library judges it, by
// its first bytes and never by its name: a WAV named .mp3 plays as a WAV in the show, so
// the analysis reads it as one. What the player would play through no decoder of
// recorded audio (a MIDI score, a tracker module) or not at all is refused, said why.
enum { DECODE_MPEG, DECODE_SAMPLED, DECODE_NONE };
static int DecoderFor(const char* path, char* why, size_t size)
{
  unsigned char head[12];
  FILE* file = fopen(path, "rb");
  if (file == NULL) {
    snprintf(why, size, "%s", strerror(errno));
    return DECODE_NONE;
  }
  size_t got = fread(head, 1, sizeof head, file);
  fclose(file);
  memset(head + got, 0, sizeof head - got);
  if ((memcmp(head, "RIFF", 4) == 0 && memcmp(head + 8, "WAVE", 4) == 0) || memcmp(head, "FORM", 4) == 0 ||
      memcmp(head, "OggS", 4) == 0 || memcmp(head, "fLaC", 4) == 0)
    return DECODE_SAMPLED;
  if (memcmp(head, "ID3", 3) == 0 || (head[0] == 0xFF && (head[1] & 0xE6) == 0xE2))   // a tag, or a Layer III frame
    return DECODE_MPEG;
  if (got == 0)
    snprintf(why, size, "the file is empty");
  else if (memcmp(head, "MThd", 4) == 0)
    snprintf(why, size, "a MIDI file, not recorded audio");
  else
    snprintf(why, size, "no MP3, WAV, AIFF, Ogg or FLAC audio at its start");
  return DECODE_NONE;
}

// The mono mix of path into a->pcm, with the rate and what the file states. 0 when
// nothing decodes (r->why says why) or cancelled; a file that stops decoding partway
// keeps what decoded, with r->cut and r->why set.
static int Decode(AudioAnalysis* a, const char* path, AudioAnalysisReport* r, const std::atomic<bool>* cancel)
{
  const char* not_file = NotRegularFile(path);
  if (not_file != NULL) {
    snprintf(r->why, sizeof r->why, "%s", not_file);
    return 0;
  }
  int64_t stated = 0;   // frames per channel the file states; <= 0 unknown
  int ok = 0;
  switch (DecoderFor(path, r->why, sizeof r->why)) {
    case DECODE_MPEG:    ok = DecodeMpeg(a, path, r, cancel, &stated); break;
    case DECODE_SAMPLED: ok = DecodeSampled(a, path, r, cancel, &stated); break;
    default:             return 0;
  }
  if (!ok)
    return 0;
  if (a->samples == 0) {
    if (r->why[0] == '\0')
      snprintf(r->why, sizeof r->why, "no audio decodes");
    return 0;
  }
  if (!r->cut && stated > 0 && (double)a->samples < (double)stated - kStatedSlackSeconds * a->rate) {
    r->cut = 1;
    snprintf(r->why, sizeof r->why, "the file ends before the length it states");
  }
  return 1;
}

// ---------------------------------------------------------------- smoothing
// One hop of history: from the state at hop n - 1 to the state at hop n. The integral
// takes S[n - 1] over one hop; S takes the spectrum at hop n. The one function every
// smoothed or integrated value comes from.
__attribute__((noinline)) static void StepSmoothing(const AudioAnalysis* a, int64_t n, float* smooth,
                                                    double* integral, FFTBuffers* buffers)
{
  const double hop_seconds = (double)a->hop / a->rate;
  const float keep = a->keep, take = 1.0f - a->keep, scale = MagnitudeScale(buffers);
  WindowedTransform(a, n * a->hop, buffers, NULL);
  for (int k = 0; k < AUDIO_FFT_BINS; k++) {
    const float re = buffers->out[k][0], im = buffers->out[k][1];
    integral[k] += (double)smooth[k] * hop_seconds;
    smooth[k] = keep * smooth[k] + take * (sqrtf(re * re + im * im) * scale);
  }
}

// The checkpoints: the state at every AUDIO_CHECKPOINT_HOPS-th hop, stepped from
// silence before 0. 0 when out of memory or cancelled.
static int MakeCheckpoints(AudioAnalysis* a, const std::atomic<bool>* cancel)
{
  a->checkpoints = (int)(a->last_hop / AUDIO_CHECKPOINT_HOPS + 1);
  size_t bins = (size_t)a->checkpoints * AUDIO_FFT_BINS;
  a->smooth_at = (float*)malloc(sizeof(float) * bins);
  a->integral_at = (double*)malloc(sizeof(double) * bins);
  FFTBuffers buffers;
  if (a->smooth_at == NULL || a->integral_at == NULL || !AllocFFTBuffers(&buffers, AUDIO_WINDOW))
    return 0;
  float smooth[AUDIO_FFT_BINS] = {0.0f};      // silence before hop 0
  double integral[AUDIO_FFT_BINS] = {0.0};
  int ok = 1;
  for (int64_t n = 0; n <= a->last_hop; n++) {
    if (n % kCancelEvery == 0 && Cancelled(cancel)) {
      ok = 0;
      break;
    }
    StepSmoothing(a, n, smooth, integral, &buffers);
    if (n % AUDIO_CHECKPOINT_HOPS == 0) {
      size_t at = (size_t)(n / AUDIO_CHECKPOINT_HOPS) * AUDIO_FFT_BINS;
      memcpy(a->smooth_at + at, smooth, sizeof smooth);
      memcpy(a->integral_at + at, integral, sizeof integral);
    }
  }
  FreeFFTBuffers(&buffers);
  return ok;
}

// Moves the stepping state to hop n: on from where it is when that is at or after
// n's checkpoint, else from n's checkpoint.
static void AdvanceState(AudioAnalysis* a, int64_t n)
{
  int64_t base = n / AUDIO_CHECKPOINT_HOPS * AUDIO_CHECKPOINT_HOPS;
  if (a->state_hop < base || a->state_hop > n) {
    size_t at = (size_t)(n / AUDIO_CHECKPOINT_HOPS) * AUDIO_FFT_BINS;
    memcpy(a->state_smooth, a->smooth_at + at, sizeof a->state_smooth);
    memcpy(a->state_integral, a->integral_at + at, sizeof a->state_integral);
    a->state_hop = base;
  }
  while (a->state_hop < n) {
    a->state_hop++;
    StepSmoothing(a, a->state_hop, a->state_smooth, a->state_integral, &a->frame_fft);
  }
}

// ---------------------------------------------------------------- the analysis
static int HopFor(int rate)
{
  int hop = AUDIO_MAX_HOP;
  while (hop > kMinHop && hop > rate * kMaxHopSeconds)
    hop /= 2;
  return hop;
}

static size_t TableBytes(const AudioAnalysis* a)
{
  size_t bytes = sizeof(int16_t) * (size_t)a->samples +
                 (sizeof(float) + sizeof(double)) * (size_t)a->checkpoints * AUDIO_FFT_BINS;
  for (int band = 0; band < NUM_AUDIO_BANDS; band++)
    bytes += (sizeof(int64_t) + sizeof(float)) * (size_t)a->onset_count[band];
  return bytes;
}

AudioAnalysis* AnalyseAudioFile(const char* path, AudioAnalysisReport* report, const std::atomic<bool>* cancel)
{
  double wall = MonotonicSeconds(), cpu = ThreadCpuSeconds();
  AudioAnalysisReport local;
  AudioAnalysisReport* r = report ? report : &local;
  memset(r, 0, sizeof *r);
  snprintf(r->path, sizeof r->path, "%s", path);

  AudioAnalysis* a = (AudioAnalysis*)calloc(1, sizeof *a);
  if (a == NULL) {
    snprintf(r->why, sizeof r->why, "out of memory");
    return NULL;
  }
  a->state_hop = -1;
  if (!Decode(a, path, r, cancel)) {
    AudioAnalysisFree(a);
    return NULL;
  }
  a->hop = HopFor(a->rate);
  a->last_hop = (a->samples - 1 + AUDIO_WINDOW / 2) / a->hop;   // its window holds the last sample
  a->keep = (float)exp(-(double)a->hop / (a->rate * AUDIO_SMOOTH_SECONDS));
  for (int band = 0; band < NUM_AUDIO_BANDS; band++)
    a->bands[band] = BandBins(a->rate, AUDIO_WINDOW, kBandEdges[band][0], kBandEdges[band][1]);
  if (!AllocFFTBuffers(&a->frame_fft, AUDIO_WINDOW) || !MakeCheckpoints(a, cancel) || !FindOnsets(a, cancel)) {
    // The worker's cut reason, if any, gives way to why the analysis did not finish.
    snprintf(r->why, sizeof r->why, "%s", Cancelled(cancel) ? "cancelled" : "out of memory");
    AudioAnalysisFree(a);
    return NULL;
  }
  r->hop = a->hop;
  r->samples = a->samples;
  r->seconds = (double)a->samples / a->rate;
  r->table_bytes = TableBytes(a);
  for (int band = 0; band < NUM_AUDIO_BANDS; band++)
    r->onsets[band] = a->onset_count[band];
  r->wall_seconds = MonotonicSeconds() - wall;
  r->cpu_seconds = ThreadCpuSeconds() - cpu;
  a->report = *r;
  return a;
}

void AudioAnalysisFree(AudioAnalysis* analysis)
{
  if (analysis == NULL)
    return;
  free(analysis->pcm);
  free(analysis->smooth_at);
  free(analysis->integral_at);
  for (int band = 0; band < NUM_AUDIO_BANDS; band++) {
    free(analysis->onset_at[band]);
    free(analysis->onset_strength[band]);
  }
  FreeFFTBuffers(&analysis->frame_fft);
  free(analysis);
}

const AudioAnalysisReport* AudioAnalysisInfo(const AudioAnalysis* analysis)
{
  return analysis ? &analysis->report : NULL;
}

// ---------------------------------------------------------------- values at a time
// The sample of music time ms, as a whole number of any size (ms >= 0).
static double SamplePosition(const AudioAnalysis* a, double ms)
{
  return floor(ms * a->rate / 1000.0);
}

// The same as an index, capped a window past the end: every window from there on holds
// silence only.
static int64_t SampleAt(const AudioAnalysis* a, double ms)
{
  double at = SamplePosition(a, ms);
  double cap = (double)a->samples + AUDIO_WINDOW;
  return (int64_t)(at < cap ? at : cap);
}

static unsigned char DecibelByte(float magnitude)
{
  if (!(magnitude > 0.0f))
    return 0;
  const float span = (float)(AUDIO_DB_CEILING - AUDIO_DB_FLOOR);
  float v = (20.0f * log10f(magnitude) - (float)AUDIO_DB_FLOOR) / span * 255.0f;
  if (!(v > 0.0f))
    return 0;
  return v >= 255.0f ? 255 : (unsigned char)floorf(v + 0.5f);
}

static unsigned char WaveByte(float sample)
{
  return (unsigned char)(128 + (int)floorf(127.0f * sample + 0.5f));
}

// What has no history: the spectrum, both rows of audio_spectrum, level and bands.
static void RawInputs(AudioAnalysis* a, int64_t s, AudioFrame* f)
{
  double energy = 0.0;
  WindowedTransform(a, s, &a->frame_fft, &energy);
  const double window_squares = a->frame_fft.window_squares;
  const fftwf_complex* out = a->frame_fft.out;
  const float scale = MagnitudeScale(&a->frame_fft);
  for (int k = 0; k < AUDIO_FFT_BINS; k++) {
    const float re = out[k][0], im = out[k][1];
    f->fft[k] = sqrtf(re * re + im * im) * scale;
  }
  for (int k = 0; k < AUDIO_SPECTRUM_BINS; k++)
    f->spectrum[0][k] = DecibelByte(f->fft[k]);
  for (int i = 0; i < AUDIO_WAVE_SAMPLES; i++) {
    f->wave[i] = MonoSample(a, s - AUDIO_WAVE_SAMPLES / 2 + i);
    f->spectrum[1][i] = WaveByte(f->wave[i]);
  }

  // Parseval: the window's energy is sum |bin|^2 / size over all bins, each bin but 0
  // and size / 2 counted twice over the half the transform gives.
  f->level = fminf(1.0f, (float)sqrt(energy / window_squares));
  float* bands[NUM_AUDIO_BANDS] = {NULL, &f->bass, &f->mid, &f->treble};
  for (int band = AUDIO_BAND_BASS; band < NUM_AUDIO_BANDS; band++) {
    double power = 0.0;
    for (int k = a->bands[band].first; k < a->bands[band].end; k++)
      power += (double)out[k][0] * out[k][0] + (double)out[k][1] * out[k][1];
    *bands[band] = fminf(1.0f, (float)sqrt(2.0 * power / AUDIO_WINDOW / window_squares));
  }
}

// The smoothed and integrated spectra at sample position at (a whole number >= 0). Up
// to the last hop whose window holds a decoded sample they are stepped; past it every
// hop's spectrum is that of silence, zero, so S[n] = S[L] x keep^(n - L) and the
// integral sums that geometric series: one closed form for every path to a time, so
// that all of them give the same bits, and a time far past the end costs no hops.
static void SmoothedInputs(AudioAnalysis* a, double at, AudioFrame* f)
{
  const double n = floor(at / a->hop);
  if (n <= (double)a->last_hop) {
    const int64_t hop = (int64_t)n;
    AdvanceState(a, hop);
    const double into = (at - (double)(hop * a->hop)) / a->rate;   // seconds into hop n
    for (int k = 0; k < AUDIO_FFT_BINS; k++) {
      f->fft_smooth[k] = a->state_smooth[k];
      f->fft_integrated[k] = (float)(a->state_integral[k] + (double)a->state_smooth[k] * into);
    }
    return;
  }
  AdvanceState(a, a->last_hop);
  const double keep = a->keep, past = n - (double)a->last_hop;   // hops of silence
  const double decay = pow(keep, past), hop_seconds = (double)a->hop / a->rate;
  const double series = hop_seconds * (1.0 - decay) / (1.0 - keep);   // sum of keep^j x hop, j < past
  const double into = (at - n * a->hop) / a->rate;
  for (int k = 0; k < AUDIO_FFT_BINS; k++) {
    const double last = a->state_smooth[k];
    const float smooth = (float)(last * decay);
    f->fft_smooth[k] = smooth;
    f->fft_integrated[k] = (float)(a->state_integral[k] + last * series + (double)smooth * into);
  }
}

// The index of the last onset of band at or before sample s, or -1.
static int LastOnset(const AudioAnalysis* a, int band, int64_t s)
{
  const int64_t* at = a->onset_at[band];
  int lo = 0, hi = a->onset_count[band];
  // at[0..lo) are <= s, at[hi..count) are > s
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (at[mid] <= s)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo - 1;
}

void AudioFrameAt(AudioAnalysis* analysis, double ms, AudioFrame* frame)
{
  memset(frame, 0, sizeof *frame);
  memset(frame->spectrum[1], 128, AUDIO_WAVE_SAMPLES);
  if (analysis == NULL || !(ms >= 0.0))
    return;
  const double at = SamplePosition(analysis, ms);
  const int64_t s = SampleAt(analysis, ms);
  RawInputs(analysis, s, frame);
  SmoothedInputs(analysis, at, frame);
  int last = LastOnset(analysis, AUDIO_BAND_ALL, s);
  if (last >= 0)
    frame->onset = (float)exp(-(at - (double)analysis->onset_at[AUDIO_BAND_ALL][last]) /
                              (analysis->rate * AUDIO_ONSET_DECAY_SECONDS));
}

float AudioLevelAt(const AudioAnalysis* analysis, double ms)
{
  if (analysis == NULL || !(ms >= 0.0))
    return 0.0f;
  const FFTBuffers* window = &analysis->frame_fft;   // its window only: nothing is transformed
  float in[AUDIO_WINDOW];
  FillWindow(analysis, SampleAt(analysis, ms), AUDIO_WINDOW, window->window, in);
  double energy = Energy(in, AUDIO_WINDOW);
  return fminf(1.0f, (float)sqrt(energy / window->window_squares));
}

int AudioOnsetCount(const AudioAnalysis* analysis, int band)
{
  if (analysis == NULL || band < 0 || band >= NUM_AUDIO_BANDS)
    return 0;
  return analysis->onset_count[band];
}

double AudioOnsetMillis(const AudioAnalysis* analysis, int band, int i)
{
  return (double)analysis->onset_at[band][i] * 1000.0 / analysis->rate;
}

int AudioLane(const AudioAnalysis* analysis, double from_ms, double to_ms, int columns, float* level, int* onsets)
{
  if (columns < 1 || !(to_ms > from_ms))
    return 0;
  const double span = (to_ms - from_ms) / columns;
  const double hop_ms = analysis ? 1000.0 * analysis->hop / analysis->rate : span;
  int next = 0;   // the first onset not yet counted
  const int count = AudioOnsetCount(analysis, AUDIO_BAND_ALL);
  while (next < count && AudioOnsetMillis(analysis, AUDIO_BAND_ALL, next) < from_ms)
    next++;
  for (int c = 0; c < columns; c++) {
    const double start = from_ms + span * c, end = c == columns - 1 ? to_ms : start + span;
    float highest = 0.0f;
    for (double t = start; t < end; t += hop_ms)
      highest = fmaxf(highest, AudioLevelAt(analysis, t));
    level[c] = highest;
    onsets[c] = 0;
    while (next < count && AudioOnsetMillis(analysis, AUDIO_BAND_ALL, next) < end) {
      onsets[c]++;
      next++;
    }
  }
  return columns;
}
