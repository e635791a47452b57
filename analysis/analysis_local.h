// Private to the analysis (analysis.cpp, onsets.cpp, audio_inputs.cpp): the tables of
// one analysis and the FFT pieces they share.
#ifndef NIMBORA_ANALYSIS_LOCAL_H
#define NIMBORA_ANALYSIS_LOCAL_H

#include "analysis/analysis.h"

#include <fftw3.h>

// One real-to-complex transform's buffers, aligned as FFTW's plans expect.
// The plan and window are shared by every buffer of a size, made once per size and
// process (under a lock: FFTW's planner is not thread-safe; running a plan is); the
// same plan for every transform of a size is what makes the results the same bits.
typedef struct {
  int            size;
  float*         in;               // size samples
  fftwf_complex* out;              // size / 2 + 1 bins
  fftwf_plan     plan;
  const float*   window;           // the periodic Hann window of size samples
  double         window_sum;       // sum of its values
  double         window_squares;   // sum of their squares
} FFTBuffers;

// Bins of one band for a transform of a given size: first <= k < end.
typedef struct {
  int first, end;
} BinRange;

struct AudioAnalysis {
  AudioAnalysisReport report;
  int       rate;
  int       hop;                          // samples between analysis frames
  int64_t   samples;                      // mono samples in pcm
  int16_t*  pcm;                          // the mono mix, (left + right) / 2
  int64_t   last_hop;                     // frames 0..last_hop, frame n centred at n x hop; the
                                          // windows of later frames hold silence only
  float     keep;                         // smoothing: S = keep x S + (1 - keep) x spectrum
  BinRange  bands[NUM_AUDIO_BANDS];       // of AUDIO_WINDOW's bins

  int       checkpoints;                  // states at hops 0, K, 2K, ... (K = AUDIO_CHECKPOINT_HOPS)
  float*    smooth_at;                    // [checkpoints][AUDIO_FFT_BINS]
  double*   integral_at;                  // [checkpoints][AUDIO_FFT_BINS]

  int       onset_count[NUM_AUDIO_BANDS];
  int64_t*  onset_at[NUM_AUDIO_BANDS];    // sample positions, ascending
  float*    onset_strength[NUM_AUDIO_BANDS];   // 0..1 of the band's strongest

  // The stepping state of AudioFrameAt: S and the integral at state_hop (-1: none).
  int64_t   state_hop;
  float     state_smooth[AUDIO_FFT_BINS];
  double    state_integral[AUDIO_FFT_BINS];
  FFTBuffers frame_fft;                   // AudioFrameAt's transform
};

// ---------------------------------------------------------------- FFT (analysis.cpp)
int  AllocFFTBuffers(FFTBuffers* buffers, int size);   // 0 when out of memory
void FreeFFTBuffers(FFTBuffers* buffers);
// The bins of a transform of size samples at rate whose centre lies in [low, high) Hz,
// never bin 0 or past size / 2.
BinRange BandBins(int rate, int size, double low, double high);
// The size samples centred at sample centre (zeros outside the decoded range) times
// the window into buffers->in, transformed into buffers->out; with energy, the
// windowed samples' sum of squares there.
void WindowedTransform(const AudioAnalysis* analysis, int64_t centre, FFTBuffers* buffers, double* energy);
// A sample of the mono mix as a float, -1..1; 0 outside the decoded range.
float MonoSample(const AudioAnalysis* analysis, int64_t at);

// ---------------------------------------------------------------- onsets (onsets.cpp)
// Finds the onsets of every band into the analysis. 0 when out of memory or cancelled.
int FindOnsets(AudioAnalysis* analysis, const std::atomic<bool>* cancel);

#endif
