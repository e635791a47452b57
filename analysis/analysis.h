// The soundtrack in the shaders: an analysis of the MP3 (spectrum, waveform, levels,
// onsets) whose every value is a pure function of music time, and the shader inputs
// fed from it. This room is optional to the show: it runs only when a program declares
// an audio_ input (the show's own programs declare none), and it reaches the engine
// only through the seams the show's script connects (a program built, a soundtrack
// replaced). Its promises:
//   - Every value is a pure function of music time: the same bits at a time whatever
//     the path to it (playing at any frame rate, seeking, pausing, another thread), so
//     a capture at 30 or 60 fps, a chunk started anywhere, and live mode agree.
//   - Threads: the whole file is analysed at once on a thread of its own (started by
//     StartAudioAnalysis, cancelled by a newer one); the frame loop never waits for it
//     and reads zeros until it is ready. AudioFrameAt keeps a stepping state: one
//     thread at a time per analysis (the main thread, in the show).
//   - Cost (the show's 309 s MP3, this kind of 2-core machine): about 0.8 s of one core
//     for the whole analysis (near 400x real time), about 38 MB of tables; per frame
//     about 25 us of CPU while playing and about 110 us after a seek, plus about 0.05 ms
//     of GL per frame for a program that reads the inputs (none for one that does not).
//
// What a value at music time t is made of. t becomes the sample s = floor(t x rate)
// of the mono mix ((left + right) / 2 of the 16-bit samples decoded, the mean of more
// channels). An MP3 is decoded by libmpg123, the decoder the audio layer plays it
// through; the audio layer plays a WAV, AIFF, Ogg or FLAC file too, whatever its name,
// and libsndfile decodes those. Then:
//   spectrum   |FFT| of the AUDIO_WINDOW samples centred at s under a Hann window,
//              scaled by 4 / AUDIO_WINDOW so that a full-scale sine reads about 1.0
//              at its bin (bin k is at k x rate / AUDIO_WINDOW Hz);
//   waveform   the AUDIO_WAVE_SAMPLES samples centred at s;
//   level      Hann-weighted RMS of the same window (a full-scale sine reads 0.707);
//   bands      the part of that RMS in 20-250 Hz, 250-2000 Hz and 2-16 kHz (Parseval
//              over the window's bins: same scale as the level);
//   smoothed   hop n (the window centred at sample n x hop) feeds S[n] = a S[n-1] +
//              (1 - a) spectrum[n], a = exp(-hop / (rate x AUDIO_SMOOTH_SECONDS));
//              at s the value is S[floor(s / hop)];
//   integrated the time integral of the smoothed spectrum from 0 s, exact for the
//              stepwise S above: sum of S[j] x hop / rate over the hops before n, plus
//              S[n] x (s - n x hop) / rate;
//   onset      exp(-(s - o) / (rate x AUDIO_ONSET_DECAY_SECONDS)) for the latest
//              onset o <= s, 0 before the first.
// Before 0 every value is 0. Past the decoded end the samples are silence and every
// value goes on as it would in silence: the onset decays, S takes the spectrum of
// silence (zero) at each hop, so it decays towards 0 and the integral levels off. Once
// a hop's window holds no decoded sample (hop L), S[n] = S[L] x a^(n - L) and the
// integral adds S[L] x hop / rate x (1 - a^(n - L)) / (1 - a), in closed form.
//
// Representation (why it stays within 64 MB for the show's five minutes): what has no
// history (spectrum, waveform, level, bands) is computed for each frame from the
// decoded mono samples, kept as 16-bit integers (2 bytes per sample: 27 MB for 309 s
// at 44.1 kHz). What has history is kept as checkpoints: every AUDIO_CHECKPOINT_HOPS
// hops the smoothed spectrum (float) and the integral (double), 12 KB each (10 MB for
// the show). A value between checkpoints is reached by stepping S and the integral
// hop by hop from the nearest state before it, with the one step function that made
// the checkpoints: from the checkpoint after a seek, from the last frame's state while
// playing. The step is deterministic (one FFTW plan per size, made once with
// FFTW_ESTIMATE on buffers of one alignment; no FMA contraction), so every path to a
// time yields the same bits. (FFTW gives another plan other bits: a program that also
// makes measured FFTW plans of these sizes should make them after the first analysis,
// or FFTW's wisdom could hand the analysis one of them.) Onsets are a list of sample
// positions per band.
//
// Hop: the largest power of two not over 12 ms of samples, at most 512 (512 at 44.1 and
// 48 kHz: 11.6 and 10.7 ms).
#ifndef NIMBORA_ANALYSIS_H
#define NIMBORA_ANALYSIS_H

#include <GL/glew.h>
#include <stddef.h>
#include <stdint.h>

#include <atomic>

// ---------------------------------------------------------------- sizes and constants
#define AUDIO_WINDOW              2048   // samples of the spectrum's Hann window
#define AUDIO_FFT_BINS            1024   // audio_fft*: bins 0..1023
#define AUDIO_SPECTRUM_BINS       512    // audio_spectrum row 0: bins 0..511
#define AUDIO_WAVE_SAMPLES        512    // audio_spectrum row 1
#define AUDIO_MAX_HOP             512    // samples between analysis frames, at most
#define AUDIO_CHECKPOINT_HOPS     32     // hops between two stored smoothing states
#define AUDIO_SMOOTH_SECONDS      0.15   // time constant of audio_fft_smooth, s
#define AUDIO_ONSET_DECAY_SECONDS 0.1    // time constant of audio_onset's decay, s
#define AUDIO_DB_FLOOR            -100.0 // audio_spectrum row 0: this dB reads 0 ...
#define AUDIO_DB_CEILING          -30.0  // ... and this reads 255
#define MAX_AUDIO_PROGRAMS        64     // programs that read audio inputs
#define MAX_AUDIO_PATH            512    // a soundtrack's path, with its terminator

// Onset bands: one onset list each. ALL is 20 Hz-16 kHz, the others as the levels.
enum { AUDIO_BAND_ALL = 0, AUDIO_BAND_BASS, AUDIO_BAND_MID, AUDIO_BAND_TREBLE, NUM_AUDIO_BANDS };

// ---------------------------------------------------------------- the analysis (CPU only)
typedef struct AudioAnalysis AudioAnalysis;   // opaque; made by AnalyseAudioFile

// What an analysis found and what it cost.
typedef struct {
  char    path[MAX_AUDIO_PATH];
  int     rate;             // Hz, the file's own
  int     channels;         // mixed to mono
  int     hop;              // samples between analysis frames
  int64_t samples;          // mono samples decoded
  double  seconds;          // samples / rate
  double  stated_seconds;   // the length the file states (its header, else its size); 0 unknown
  int     cut;              // 1: decoding stopped before the stated end or on an error
  char    why[160];         // why it stopped early, or why nothing decoded; "" when whole
  double  wall_seconds;     // time the analysis took
  double  cpu_seconds;      // CPU time of the thread that ran it
  size_t  table_bytes;      // memory held by the tables
  int     onsets[NUM_AUDIO_BANDS];
} AudioAnalysisReport;

// Decodes the soundtrack at path and analyses all of it, on the calling thread. The
// decoder is chosen by the file's first bytes, as the audio layer chooses its own: MPEG
// audio (an ID3 tag or a Layer III frame), or WAV, AIFF, Ogg or FLAC. Returns the
// analysis, or NULL when the file is none of these or not one sample decodes
// (report->why says why). A file that stops decoding partway gives the analysis of what
// decoded, with report->cut set.
// *cancel (may be NULL) is polled: once it reads true the work stops and NULL comes
// back with why "cancelled". report may be NULL.
AudioAnalysis* AnalyseAudioFile(const char* path, AudioAnalysisReport* report,
                                const std::atomic<bool>* cancel);
void AudioAnalysisFree(AudioAnalysis* analysis);
const AudioAnalysisReport* AudioAnalysisInfo(const AudioAnalysis* analysis);

// Every shader input at one music time.
typedef struct {
  float         fft[AUDIO_FFT_BINS];              // linear magnitude
  float         fft_smooth[AUDIO_FFT_BINS];       // smoothed, same scale
  float         fft_integrated[AUDIO_FFT_BINS];   // magnitude x seconds since 0 s
  unsigned char spectrum[2][AUDIO_SPECTRUM_BINS]; // row 0: fft in dB, -100..-30 -> 0..255;
                                                  // row 1: samples, 128 + 127 x sample
  float         wave[AUDIO_WAVE_SAMPLES];         // the samples of row 1, -1..1
  float         level;                            // RMS, 0..1
  float         bass, mid, treble;                // RMS of each band, 0..1
  float         onset;                            // 1 at an onset, decaying
} AudioFrame;

// The inputs at music time ms into *frame: a pure function of ms. A NULL analysis
// gives zeros (waveform row 128). Keeps a stepping state in the analysis, so one
// thread at a time per analysis.
void AudioFrameAt(AudioAnalysis* analysis, double ms, AudioFrame* frame);
// The level alone at music time ms (no history: any thread).
float AudioLevelAt(const AudioAnalysis* analysis, double ms);

// Onsets of a band, in time order: their count, and the time of onset i in ms.
int    AudioOnsetCount(const AudioAnalysis* analysis, int band);
double AudioOnsetMillis(const AudioAnalysis* analysis, int band, int i);

// A plot lane of columns equal spans from from_ms to to_ms: level[c] the highest level
// in span c (sampled every hop), onsets[c] the number of band-ALL onsets in it.
// Returns columns, or 0 when columns < 1 or to_ms <= from_ms.
int AudioLane(const AudioAnalysis* analysis, double from_ms, double to_ms, int columns,
              float* level, int* onsets);

// ---------------------------------------------------------------- onsets as a score
// What WriteOnsetsMidi wrote.
typedef struct {
  int ppqn;             // ticks per quarter note
  int tempo_us;         // microseconds per quarter note
  int from_score;       // 1: both taken from the score, 0: the engine's own tick
  int tracks;           // onset tracks: 1, or 3 with bands
  int notes;            // note-ons written, over all tracks
} OnsetsMidi;

// Writes the onsets as a Standard MIDI File (format 1) through the engine's MIDI
// writer: a conductor track with the tempo, then one track "onsets" of note-ons at the
// band-ALL onsets or, with bands != 0, three tracks "on_bass", "on_mid", "on_treb".
// Notes are GM drums on channel 10 (36, 38, 42; 36 for "onsets"), velocity from the
// onset's strength, a 32nd note long (shorter when the next onset comes sooner).
// PPQN and tempo are the first tempo and the PPQN of score_path when it exists and
// reads, else 384 and 465408 us (the engine's 1.212 ms tick); ticks follow that tempo,
// so a score made for the engine (its tick is 1.212 ms) plays them at the onsets.
// Written to a temporary name and renamed (output_file.h: a link is followed to its
// file; a folder, a device, the analysed MP3 or score_path itself is refused). 1 done;
// 0 with *why (file and reason) when the file cannot be written. info may be NULL.
int WriteOnsetsMidi(const AudioAnalysis* analysis, const char* out_path, const char* score_path,
                    int bands, OnsetsMidi* info, char* why, size_t why_size);

// ---------------------------------------------------------------- the show's analysis
// The engine runs one analysis at a time on a worker thread; the frame loop never
// waits for it. Until one is ready the inputs are zero; when a new one replaces it
// (the soundtrack reloaded) the old one's values stay until the new one is ready. The
// main thread takes a finished analysis over at its next pass with audio inputs (or in
// WaitForAudioAnalysis) and logs once that it is ready and what it cost.

// Starts analysing path on the worker (a running one is cancelled first). One log
// line. Main thread.
void StartAudioAnalysis(const char* path);
// Runs the analysis again on path, only when one has been started before (a program
// reads audio inputs); nothing at all otherwise. For the soundtrack's reload.
void RestartAudioAnalysis(const char* path);
// Blocks until the worker has finished and its analysis is in use (its log line
// written). 1: an analysis is in use; 0: none (never started, or it failed). For the
// capture, which must not draw a frame before the values exist.
int  WaitForAudioAnalysis(void);
int  AudioAnalysisStarted(void);    // 1 once StartAudioAnalysis ran
int  AudioAnalysisPending(void);    // 1 while the worker has not been taken over

// ---------------------------------------------------------------- shader inputs (GL)
// A program reads the analysis through these uniforms (any subset):
//   sampler2D audio_spectrum        unit 4, 512x2 bytes (one channel)
//   sampler1D audio_fft             unit 5, 1024 floats
//   sampler1D audio_fft_smooth      unit 6
//   sampler1D audio_fft_integrated  unit 7
//   float audio_level, audio_bass, audio_mid, audio_treble, audio_onset
// Textures are linear-filtered and clamped: bin k at (k + 0.5) / size, row 0 of
// audio_spectrum at y 0.25, row 1 at 0.75.
#define AUDIO_FIRST_UNIT 4           // the passes bind units 0 and 1; the HUD clears 0..3
#define AUDIO_SPARE_UNIT 8           // from here on: units of wrongly declared audio_ samplers,
                                     // where nothing is ever bound

// Lists the audio inputs that the program in *program reads (after a link); the first
// program that reads one starts the soundtrack's analysis. Call again after *program
// is replaced: the old program's entry goes. A program without them costs nothing later.
// A uniform named audio_ that is no input, or of another type, is named in the log and
// left unset; a sampler among them is put on a unit of its own from AUDIO_SPARE_UNIT on,
// so that it reads zero and the rest of its pass draws.
void RegisterAudioInputs(GLuint* program);
// Binds the audio textures of program (current) and sets its floats to their values at
// millis; no GL call for a program that reads none. Passes call it through UseProgram.
// Puts the active texture unit back.
void SetAudioInputs(GLuint program);
int  AudioInputProgramCount(void);   // programs that read audio inputs
// The inputs at millis as the programs get them (zeros until an analysis is ready);
// NULL while no program reads any. For the HUD.
const AudioFrame* CurrentAudioFrame(void);
// The inputs at millis for any other reader (the scene files' audio sources): zeros
// until an analysis is ready (StartAudioAnalysis starts one), computed once per music
// time whoever asks. Main thread.
const AudioFrame* AudioFrameNow(void);
// The textures, for tests that read them back: index 0 audio_spectrum, 1 audio_fft,
// 2 audio_fft_smooth, 3 audio_fft_integrated; 0 before a program reads audio inputs.
GLuint AudioInputTexture(int index);

#endif
