// The soundtrack's analysis on generated MP3s (tests/fixtures/audio, made by
// make_analysis_fixtures.sh): where a sine's peak lands and how loud it reads, silence,
// the waveform row, the bands, the onsets of a click track, the stated time constants,
// the same bits by every path to a time, past the end, files of other kinds named .mp3,
// an MP3 that stops decoding partway, the
// background worker's log, the onsets as a MIDI file (read back by our reader and by
// mido) and the plot lane.
#include "analysis/analysis.h"
#include "midi/midifile.h"
#include "sync/sync.h"
#include "sync_test_util.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string Fixture(const std::string& name)
{
  return SourcePath("tests/fixtures/audio/" + name);
}

struct FreeAnalysis {
  void operator()(AudioAnalysis* a) const { AudioAnalysisFree(a); }
};
typedef std::unique_ptr<AudioAnalysis, FreeAnalysis> Analysis;

Analysis Analyse(const std::string& path, AudioAnalysisReport* report = NULL)
{
  return Analysis(AnalyseAudioFile(path.c_str(), report, NULL));
}

// One analysis per fixture for the whole run: the values are a pure function of time,
// so tests may share them.
AudioAnalysis* Shared(const std::string& name)
{
  static std::map<std::string, Analysis> analyses;
  Analysis& a = analyses[name];
  if (!a)
    a = Analyse(Fixture(name));
  EXPECT_NE(a.get(), nullptr) << name;
  return a.get();
}

AudioFrame FrameAt(AudioAnalysis* a, double ms)
{
  AudioFrame f;
  AudioFrameAt(a, ms, &f);
  return f;
}

int PeakBin(const float* bins, int count)
{
  int peak = 0;
  for (int k = 1; k < count; k++)
    if (bins[k] > bins[peak])
      peak = k;
  return peak;
}

// Row 0 saturates at -30 dB, so a loud sine is a run of 255s: its middle.
double MiddleOfLoudestRun(const unsigned char* row, int count)
{
  int loudest = 0;
  for (int k = 0; k < count; k++)
    loudest = row[k] > loudest ? row[k] : loudest;
  int first = -1, last = -1;
  for (int k = 0; k < count; k++)
    if (row[k] == loudest) {
      if (first < 0)
        first = k;
      else if (k != last + 1)
        ADD_FAILURE() << "the loudest bins are not one run: " << last << ", then " << k;
      last = k;
    }
  return (first + last) / 2.0;
}

std::vector<double> ClickTimes(void)
{
  std::ifstream in(Fixture("clicks.txt"));
  std::vector<double> times;
  double ms;
  while (in >> ms)
    times.push_back(ms);
  return times;
}

// ---------------------------------------------------------------- where a sine lands
struct SineCase {
  const char* file;
  int         rate;
  int         bin;      // k x rate / 2048 nearest 1 kHz
  double      at_ms;
};

class SinePeak : public testing::TestWithParam<SineCase> {};

TEST_P(SinePeak, PeakOfTheSpectrumAndOfRowZeroAtItsBin)
{
  const SineCase& c = GetParam();
  AudioAnalysis* a = Shared(c.file);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(AudioAnalysisInfo(a)->rate, c.rate);
  AudioFrame f = FrameAt(a, c.at_ms);
  EXPECT_NEAR(PeakBin(f.fft, AUDIO_FFT_BINS), c.bin, 1);
  EXPECT_NEAR(PeakBin(f.fft_smooth, AUDIO_FFT_BINS), c.bin, 1);
  EXPECT_NEAR(MiddleOfLoudestRun(f.spectrum[0], AUDIO_SPECTRUM_BINS), c.bin, 1.0);
}

static const SineCase kSines[] = {
  {"sine_1k.mp3", 44100, 46, 1000.0},       // 1000 x 2048 / 44100 = 46.4
  {"sine_1k_22k.mp3", 22050, 93, 1000.0},   // 1000 x 2048 / 22050 = 92.9
};
INSTANTIATE_TEST_SUITE_P(Analysis, SinePeak, testing::ValuesIn(kSines));

TEST(Analysis, FullScaleSineReadsAboutOneAtItsBin)
{
  // 0.99 of full scale at the centre of bin 43.
  AudioFrame f = FrameAt(Shared("sine_bin43.mp3"), 500.0);
  EXPECT_EQ(PeakBin(f.fft, AUDIO_FFT_BINS), 43);
  EXPECT_NEAR(f.fft[43], 0.99, 0.02);
  EXPECT_NEAR(f.level, 0.99 / sqrt(2.0), 0.015);    // RMS of a sine
  EXPECT_NEAR(f.mid, f.level, 0.01);                // 926 Hz is in the mid band
  EXPECT_LT(f.bass + f.treble, 0.01);
}

// ---------------------------------------------------------------- silence and outside the music
TEST(Analysis, SilenceAndTimesOutsideTheMusicReadZero)
{
  AudioFrame zero;
  memset(&zero, 0, sizeof zero);
  memset(zero.spectrum[1], 128, AUDIO_WAVE_SAMPLES);   // the waveform's silence
  static const struct {
    const char* file;
    double      ms;
  } kCases[] = {
    {"silence.mp3", 0.0}, {"silence.mp3", 1000.0}, {"silence.mp3", 1999.0},
    {"sine_1k.mp3", -0.001}, {"sine_1k.mp3", -5000.0}, {"sine_1k.mp3", NAN},
    {NULL, 1000.0},   // no analysis
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.file ? c.file : "no analysis") + " at " + std::to_string(c.ms));
    AudioFrame f = FrameAt(c.file ? Shared(c.file) : NULL, c.ms);
    EXPECT_EQ(memcmp(&f, &zero, sizeof f), 0);
  }
  for (int band = 0; band < NUM_AUDIO_BANDS; band++)
    EXPECT_EQ(AudioOnsetCount(Shared("silence.mp3"), band), 0) << band;
}

// The soundtrack's end: past the last sample every input goes on as in silence. The
// sine plays to the end of its file at full scale; the last click of the click track
// is 445 ms before its end. Reference values are taken at the end itself.
TEST(Analysis, PastTheEndEveryInputGoesOnAsInSilence)
{
  AudioAnalysis* sine = Shared("sine_1k.mp3");
  AudioAnalysis* clicks = Shared("clicks.mp3");
  const double sine_end = AudioAnalysisInfo(sine)->seconds * 1000.0;
  const double clicks_end = AudioAnalysisInfo(clicks)->seconds * 1000.0;
  const double last_click = AudioOnsetMillis(clicks, AUDIO_BAND_ALL, AudioOnsetCount(clicks, AUDIO_BAND_ALL) - 1);
  const AudioFrame at_end = FrameAt(sine, sine_end);
  ASSERT_GT(at_end.fft_smooth[46], 0.5f) << "the sine's bin is not up at its end";
  const AudioAnalysisReport* r = AudioAnalysisInfo(sine);
  const double hop_share = (double)r->hop / r->rate / AUDIO_SMOOTH_SECONDS;   // one hop of the decay
  // The windows that still hold the file's last samples feed the integral half a window
  // more; then S decays, and all it can add is S x the time constant.
  const double integral_limit = at_end.fft_integrated[46] +
                                at_end.fft_smooth[46] * (AUDIO_SMOOTH_SECONDS + AUDIO_WINDOW / 2.0 / r->rate);

  float integral_before = at_end.fft_integrated[46];
  static const double kAfterEnd[] = {100.0, 150.0, 450.0, 1000.0, 60000.0, 3.6e6};   // ms past the end
  for (double after : kAfterEnd) {
    SCOPED_TRACE(std::to_string(after) + " ms past the end");
    AudioFrame f = FrameAt(sine, sine_end + after);
    EXPECT_EQ(f.level, 0.0f);
    EXPECT_EQ(*std::max_element(f.fft, f.fft + AUDIO_FFT_BINS), 0.0f);
    // The smoothed spectrum decays with its time constant (stepped once a hop) ...
    const double ratio = f.fft_smooth[46] / at_end.fft_smooth[46], constants = after / 1000.0 / AUDIO_SMOOTH_SECONDS;
    if (constants < 50.0) {
      EXPECT_GE(ratio, exp(-constants - hop_share));
      EXPECT_LE(ratio, exp(-constants + hop_share));
    } else {
      EXPECT_LT(ratio, 1e-20);
    }
    // ... and the integral grows ever more slowly, towards S x the time constant more.
    EXPECT_GE(f.fft_integrated[46], integral_before);
    EXPECT_LT(f.fft_integrated[46], integral_limit);
    integral_before = f.fft_integrated[46];
    // The onset of the last click decays on.
    const double onset = exp(-(clicks_end + after - last_click) / (1000.0 * AUDIO_ONSET_DECAY_SECONDS));
    EXPECT_NEAR(FrameAt(clicks, clicks_end + after).onset, onset, 1e-9 + 1e-4 * onset);
  }
  EXPECT_GT(integral_before, at_end.fft_integrated[46]) << "the integral stood still";
}

// ---------------------------------------------------------------- the waveform row
TEST(Analysis, WaveformRowOfASineIsThatSine)
{
  AudioAnalysis* a = Shared("sine_1k.mp3");
  AudioFrame f = FrameAt(a, 1000.0);
  // Least squares fit of a 1 kHz sine of any phase to the 512 samples of row 1.
  const double w = 2.0 * M_PI * 1000.0 / 44100.0;
  double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
  for (int i = 0; i < AUDIO_WAVE_SAMPLES; i++) {
    double x = (f.spectrum[1][i] - 128) / 127.0, s = sin(w * i), c = cos(w * i);
    ss += s * s; cc += c * c; sc += s * c; xs += x * s; xc += x * c;
  }
  double det = ss * cc - sc * sc, p = (xs * cc - xc * sc) / det, q = (xc * ss - xs * sc) / det;
  double residual = 0;
  for (int i = 0; i < AUDIO_WAVE_SAMPLES; i++) {
    double e = (f.spectrum[1][i] - 128) / 127.0 - (p * sin(w * i) + q * cos(w * i));
    residual += e * e;
  }
  double amplitude = hypot(p, q);
  EXPECT_LT(sqrt(residual / AUDIO_WAVE_SAMPLES), 0.01) << "not a 1 kHz sine";
  EXPECT_NEAR(amplitude / sqrt(2.0), f.level, 0.01) << "not the sine the level measures";

  // The row moves with the clock, sample by sample.
  AudioFrame g = FrameAt(a, 1000.0 + 100 * 1000.0 / 44100.0 + 1e-6);
  EXPECT_EQ(memcmp(g.spectrum[1], f.spectrum[1] + 100, AUDIO_WAVE_SAMPLES - 100), 0);
}

// ---------------------------------------------------------------- bands
TEST(Analysis, EachToneFallsInItsBand)
{
  static const struct {
    double      ms;
    const char* band;
  } kCases[] = {{500.0, "bass"}, {1500.0, "mid"}, {2500.0, "treble"}};   // 100 Hz, 1 kHz, 5 kHz
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.band);
    AudioFrame f = FrameAt(Shared("tones.mp3"), c.ms);
    std::map<std::string, float> bands = {{"bass", f.bass}, {"mid", f.mid}, {"treble", f.treble}};
    EXPECT_NEAR(f.level, 0.5 / sqrt(2.0), 0.03);
    for (const auto& b : bands) {
      if (b.first == c.band)
        EXPECT_NEAR(b.second, f.level, 0.01 * f.level);
      else
        EXPECT_LT(b.second, 0.02 * f.level) << b.first;
    }
  }
}

// ---------------------------------------------------------------- onsets
TEST(Analysis, OnsetAtEveryClickAndNowhereElse)
{
  AudioAnalysis* a = Shared("clicks.mp3");
  const AudioAnalysisReport* r = AudioAnalysisInfo(a);
  const double hop_ms = 1000.0 * r->hop / r->rate, limit = fmin(hop_ms, 12.0);
  std::vector<double> clicks = ClickTimes();
  ASSERT_EQ(clicks.size(), 11u);
  ASSERT_EQ(AudioOnsetCount(a, AUDIO_BAND_ALL), (int)clicks.size()) << "onsets missed or extra";
  for (size_t i = 0; i < clicks.size(); i++)
    EXPECT_NEAR(AudioOnsetMillis(a, AUDIO_BAND_ALL, (int)i), clicks[i], limit) << "click " << i;
  // The clicks are 3 kHz bursts: the treble band hears each of them too.
  ASSERT_EQ(AudioOnsetCount(a, AUDIO_BAND_TREBLE), (int)clicks.size());
  for (size_t i = 0; i < clicks.size(); i++)
    EXPECT_NEAR(AudioOnsetMillis(a, AUDIO_BAND_TREBLE, (int)i), clicks[i], limit) << "click " << i;
}

TEST(Analysis, OnsetInputIsOneAtTheOnsetAndDecaysWithItsTimeConstant)
{
  AudioAnalysis* a = Shared("clicks.mp3");
  const double sample_ms = 1000.0 / AudioAnalysisInfo(a)->rate;
  for (int i = 1; i < AudioOnsetCount(a, AUDIO_BAND_ALL); i++) {
    SCOPED_TRACE(i);
    double o = AudioOnsetMillis(a, AUDIO_BAND_ALL, i);
    EXPECT_LT(FrameAt(a, o - sample_ms).onset, 0.05f) << "the onset before it has not decayed";
    EXPECT_GT(FrameAt(a, o + 0.5 * sample_ms).onset, 0.999f);
    EXPECT_NEAR(FrameAt(a, o + 1000.0 * AUDIO_ONSET_DECAY_SECONDS + 0.5 * sample_ms).onset, exp(-1.0), 0.001);
  }
}

// ---------------------------------------------------------------- smoothing and integration
TEST(Analysis, SmoothedSpectrumDecaysWithItsTimeConstant)
{
  // The sine stops at 1 s: from 1.1 s on the window holds silence only.
  AudioAnalysis* a = Shared("sine_bin43.mp3");
  const double t1 = 1100.0, t2 = t1 + 1000.0 * AUDIO_SMOOTH_SECONDS;
  AudioFrame f1 = FrameAt(a, t1), f2 = FrameAt(a, t2);
  ASSERT_EQ(f1.fft[43], 0.0f);
  ASSERT_GT(f1.fft_smooth[43], 0.1f);
  // The smoothing steps once a hop: within a hop's share of exp(-1).
  const AudioAnalysisReport* r = AudioAnalysisInfo(a);
  const double hop_share = (double)r->hop / r->rate / AUDIO_SMOOTH_SECONDS;
  double ratio = f2.fft_smooth[43] / f1.fft_smooth[43];
  EXPECT_GT(ratio, exp(-1.0 - hop_share));
  EXPECT_LT(ratio, exp(-1.0 + hop_share));
}

TEST(Analysis, IntegratedSpectrumGrowsByTheSmoothedValueTimesSeconds)
{
  AudioAnalysis* a = Shared("sine_bin43.mp3");
  EXPECT_EQ(FrameAt(a, 0.0).fft_integrated[43], 0.0f);
  // While the sine plays the smoothed value rises: the integral's slope lies between
  // the smoothed values at the ends.
  AudioFrame f1 = FrameAt(a, 600.0), f2 = FrameAt(a, 900.0);
  double slope = (f2.fft_integrated[43] - f1.fft_integrated[43]) / 0.3;
  EXPECT_GE(slope, f1.fft_smooth[43] * 0.999);
  EXPECT_LE(slope, f2.fft_smooth[43] * 1.001);
  // Never decreasing, in any bin, across the sine's end and the silence after it.
  AudioFrame before = FrameAt(a, 0.0);
  for (double t = 7.0; t < 1500.0; t += 7.0) {
    AudioFrame now = FrameAt(a, t);
    for (int k = 0; k < AUDIO_FFT_BINS; k++)
      ASSERT_GE(now.fft_integrated[k], before.fft_integrated[k]) << "bin " << k << " at " << t;
    before = now;
  }
}

// ---------------------------------------------------------------- the same bits by every path
// Each path ends at the time asked for; the frame there must be the same bits as a
// frame computed there straight after a jump from far away.
typedef std::vector<double> Path;

Path Steps(double from, double to, double step)
{
  Path path;
  for (double t = from; t < to; t += step)
    path.push_back(t);
  path.push_back(to);
  return path;
}

TEST(Analysis, SameBitsAtATimeByEveryPath)
{
  const std::string file = Fixture("clicks.mp3");
  Analysis reference = Analyse(file), stepped = Analyse(file), threaded;
  std::thread worker([&] { threaded = Analyse(file); });
  worker.join();
  ASSERT_TRUE(reference && stepped && threaded);
  const double sample_ms = 1000.0 / 44100.0, hop_ms = 512 * sample_ms;
  const double times[] = {
    0.0, 1234.5,
    64 * hop_ms + 0.5 * sample_ms,          // on a checkpoint's hop
    64 * hop_ms - 0.5 * sample_ms,          // the sample before it
    95 * hop_ms + 0.5 * sample_ms,          // the last hop before the next checkpoint
    5999.0, 6400.0,                         // at the end, past it
  };
  for (double t : times) {
    SCOPED_TRACE("at " + std::to_string(t) + " ms");
    AudioFrame want;
    AudioFrameAt(reference.get(), 1e9, &want);   // far away first: t straight from its checkpoint
    AudioFrameAt(reference.get(), t, &want);
    const struct {
      const char*    what;
      AudioAnalysis* analysis;
      Path           path;
    } kPaths[] = {
      {"played from 0 at 60 fps", stepped.get(), Steps(0.0, t, 1000.0 / 60.0)},
      {"played from 0 at 30 fps", stepped.get(), Steps(0.0, t, 1000.0 / 30.0)},
      {"played from 2 s before in 7 ms steps", stepped.get(), Steps(t - 2000.0, t, 7.0)},
      {"seek back from later", stepped.get(), {t + 3000.0, t}},
      {"seek forward from 0", stepped.get(), {0.0, t}},
      {"paused there for 5 frames", stepped.get(), {t, t, t, t, t}},
      {"analysed on another thread", threaded.get(), {1e9, t}},
    };
    for (const auto& p : kPaths) {
      SCOPED_TRACE(p.what);
      AudioFrame got;
      for (double at : p.path)
        AudioFrameAt(p.analysis, at, &got);
      EXPECT_EQ(memcmp(&got, &want, sizeof got), 0);
    }
  }
}

// ---------------------------------------------------------------- bad input
TEST(Analysis, AnMp3ThatStopsDecodingPartwayGivesWhatDecoded)
{
  const std::string whole = ReadWholeFile(Fixture("sine_1k.mp3"));
  std::string garbage = whole.substr(0, whole.size() * 2 / 5);
  srand(7);
  while (garbage.size() < whole.size())
    garbage += (char)(rand() & 0xff);
  static const struct {
    const char* what;
    std::string bytes;
  } kCases[] = {
    {"cut in half", whole.substr(0, whole.size() / 2)},
    {"noise after 40%", garbage},
  };
  AudioAnalysis* full = Shared("sine_1k.mp3");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    AudioAnalysisReport r;
    Analysis a = Analyse(WriteScratchFile(c.bytes), &r);
    ASSERT_NE(a.get(), nullptr) << r.why;
    EXPECT_EQ(r.cut, 1);
    EXPECT_STRNE(r.why, "");
    EXPECT_NEAR(r.stated_seconds, 3.0, 0.05);
    EXPECT_GT(r.seconds, 0.8);
    EXPECT_LT(r.seconds, 2.0);
    // What decoded is what the whole file gives there.
    AudioFrame got = FrameAt(a.get(), 500.0), want = FrameAt(full, 500.0);
    EXPECT_EQ(memcmp(&got, &want, sizeof got), 0);
  }
}

TEST(Analysis, WhatCannotBeAnalysedSaysWhy)
{
  static const struct {
    const char* what;
    std::string path;
    const char* why;   // a part of the reason
  } kCases[] = {
    {"missing", "/no/such/file.mp3", "No such file or directory"},
    {"a directory", SourcePath("tests/fixtures/audio"), "is a directory"},
    {"text", SourcePath("tests/fixtures/audio/clicks.txt"), "no MP3, WAV, AIFF, Ogg or FLAC audio at its start"},
    {"a score", SourcePath("data/music/music.mid"), "a MIDI file, not recorded audio"},
    {"empty", WriteScratchFile(""), "the file is empty"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    AudioAnalysisReport r;
    Analysis a = Analyse(c.path, &r);
    EXPECT_EQ(a.get(), nullptr);
    EXPECT_STRNE(r.why, "");
    EXPECT_NE(strstr(r.why, c.why), nullptr) << r.why;
  }
}

// Files of other kinds named .mp3: the player plays each as what its first bytes say
// it is (never by its name), so the analysis reads it as that too, and finds the click
// track's clicks where they are. Made from the click track by ffmpeg.
struct KindCase {
  const char* what;
  const char* ffmpeg;     // output options
  int         rate, channels;
};
static const KindCase kKinds[] = {
  {"WAV, 16-bit stereo", "-f wav", 44100, 2},
  {"WAV, 32-bit float mono at 48 kHz", "-ac 1 -ar 48000 -c:a pcm_f32le -f wav", 48000, 1},
  {"AIFF", "-f aiff", 44100, 2},
  {"FLAC", "-c:a flac -f flac", 44100, 2},
  {"Ogg Vorbis", "-c:a libvorbis -f ogg", 44100, 2},
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.what; }

class SoundtrackKind : public testing::TestWithParam<KindCase> {};

TEST_P(SoundtrackKind, NamedMp3ItIsReadAsWhatItIs)
{
  const KindCase& c = GetParam();
  char dir[] = "/tmp/nimbora-kind-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/main_theme.mp3";
  const std::string command = "ffmpeg -nostdin -loglevel error -y -i " + Fixture("clicks.mp3") + " " + c.ffmpeg +
                              " " + path;
  ASSERT_EQ(system(command.c_str()), 0) << command;
  AudioAnalysisReport r;
  Analysis a = Analyse(path, &r);
  ASSERT_NE(a.get(), nullptr) << r.why;
  EXPECT_EQ(r.cut, 0) << r.why;
  EXPECT_EQ(r.rate, c.rate);
  EXPECT_EQ(r.channels, c.channels);
  EXPECT_NEAR(r.seconds, 6.0, 0.05);
  std::vector<double> clicks = ClickTimes();
  ASSERT_EQ(AudioOnsetCount(a.get(), AUDIO_BAND_ALL), (int)clicks.size());
  for (size_t i = 0; i < clicks.size(); i++)
    EXPECT_NEAR(AudioOnsetMillis(a.get(), AUDIO_BAND_ALL, (int)i), clicks[i], 12.0) << "click " << i;
  EXPECT_EQ(system(("rm -rf " + std::string(dir)).c_str()), 0);
}

INSTANTIATE_TEST_SUITE_P(Analysis, SoundtrackKind, testing::ValuesIn(kKinds));

// ---------------------------------------------------------------- the worker and its log
std::string StartAndWait(const std::string& path, int* in_use)
{
  testing::internal::CaptureStdout();
  if (path.empty())
    RestartAudioAnalysis("/no/such/file.mp3");
  else
    StartAudioAnalysis(path.c_str());
  *in_use = WaitForAudioAnalysis();
  return testing::internal::GetCapturedStdout();
}

TEST(AnalysisWorker, SaysOnceWhenReadyWhatItCostOrWhyNot)
{
  int in_use = -1;
  std::string log;
  if (!AudioAnalysisStarted()) {
    // Nothing started: a restart (the soundtrack's reload) does nothing and says nothing.
    log = StartAndWait("", &in_use);
    EXPECT_EQ(log, "");
    EXPECT_EQ(in_use, 0);
  }

  const std::string clicks = Fixture("clicks.mp3");
  log = StartAndWait(clicks, &in_use);
  EXPECT_EQ(in_use, 1);
  std::string start = "--- NIMBORA ENGINE: StartAudioAnalysis(\"" + clicks + "\")\n";
  ASSERT_EQ(log.compare(0, start.size(), start), 0) << log;
  std::string rest = log.substr(start.size());
  EXPECT_EQ(rest.find("--- NIMBORA ENGINE: StartAudioAnalysis(\"" + clicks + "\") ready: 6.00 s of audio in "),
            0u) << log;
  EXPECT_NE(rest.find(" s of CPU), 11 onsets, tables 0.7 MB\n"), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
  EXPECT_EQ(WaitForAudioAnalysis(), 1);   // taken over once: nothing more to say
  EXPECT_FALSE(AudioAnalysisPending());

  const std::string whole = ReadWholeFile(Fixture("sine_1k.mp3"));
  const std::string cut = WriteScratchFile(whole.substr(0, whole.size() / 2));
  log = StartAndWait(cut, &in_use);
  EXPECT_EQ(in_use, 1);
  EXPECT_NE(log.find("\tStartAudioAnalysis() - " + cut + " stops decoding at 1."), std::string::npos) << log;
  EXPECT_NE(log.find(" of 3.00 s ("), std::string::npos) << log;
  EXPECT_NE(log.find("): the analysis covers what decoded\n"), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;

  log = StartAndWait("/no/such/file.mp3", &in_use);
  EXPECT_EQ(in_use, 0);
  EXPECT_NE(log.find("--- NIMBORA ENGINE: StartAudioAnalysis(\"/no/such/file.mp3\") failed: No such file or "
                     "directory: the audio inputs read zero\n"), std::string::npos) << log;
}

// ---------------------------------------------------------------- onsets as a score
// The note-ons of each track of a MIDI file, in ms, by our reader: the tempo of its
// first tempo event and its PPQN.
struct ReadBack {
  int ppqn = 0, tempo_us = 0;
  std::vector<std::string> names;
  std::vector<std::vector<double>> ms;   // per track
};

ReadBack ReadOurs(const std::string& path)
{
  ReadBack back;
  MIDI_FILE* mf = midiFileOpen(path.c_str());
  EXPECT_NE(mf, nullptr) << path;
  if (mf == NULL)
    return back;
  back.ppqn = midiFileGetPPQN(mf);
  MIDI_MSG msg;
  midiReadInitMessage(&msg);
  std::vector<std::vector<DWORD>> ticks;
  for (int t = 0; t < midiReadGetNumTracks(mf); t++) {
    back.names.push_back("");
    ticks.push_back({});
    while (midiReadGetNextMessage(mf, t, &msg)) {
      if (msg.iType == msgMetaEvent && MIDIMetaType(&msg) == metaSetTempo && back.tempo_us == 0)
        back.tempo_us = MetaTempoMicros(&msg);
      if (msg.iType == msgMetaEvent && MIDIMetaType(&msg) == metaTrackName)
        back.names.back().assign((const char*)msg.MsgData.MetaEvent.Data.Text.pData, MetaDataLength(&msg));
      if (MIDIEventKind(&msg) == msgNoteOn && msg.MsgData.NoteOn.iVolume > 0)
        ticks.back().push_back(msg.dwAbsPos);
    }
  }
  midiReadFreeMessage(&msg);
  midiFileClose(mf);
  for (const auto& track : ticks) {
    back.ms.push_back({});
    for (DWORD tick : track)
      back.ms.back().push_back(tick * (double)back.tempo_us / back.ppqn / 1000.0);
  }
  return back;
}

// The same through mido (Debian's python3-mido): note-on times in ms per track.
std::vector<std::vector<double>> ReadWithMido(const std::string& path)
{
  std::string command =
    "/usr/bin/python3 -c 'import sys, mido\n"
    "f = mido.MidiFile(sys.argv[1])\n"
    "tempo = next((m.tempo for t in f.tracks for m in t if m.type == \"set_tempo\"), 500000)\n"
    "for t in f.tracks:\n"
    "  tick, out = 0, []\n"
    "  for m in t:\n"
    "    tick += m.time\n"
    "    if m.type == \"note_on\" and m.velocity > 0: out.append(\"%.6f\" % (1000 * mido.tick2second(tick, f.ticks_per_beat, tempo)))\n"
    "  print(\" \".join(out))' " + path;
  FILE* pipe = popen(command.c_str(), "r");
  std::vector<std::vector<double>> tracks;
  char line[1 << 16];
  while (pipe && fgets(line, sizeof line, pipe)) {
    std::istringstream in(line);
    tracks.push_back({});
    double ms;
    while (in >> ms)
      tracks.back().push_back(ms);
  }
  EXPECT_EQ(pipe ? pclose(pipe) : -1, 0) << "mido could not read " << path;
  return tracks;
}

class OnsetsMidiFile : public testing::Test {
 protected:
  void SetUp() override
  {
    char dir[] = "/tmp/nimbora-onsets-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    scratch = dir;
  }
  void TearDown() override
  {
    std::string command = "rm -rf " + scratch;
    EXPECT_EQ(system(command.c_str()), 0);
  }
  std::string scratch;
};

TEST_F(OnsetsMidiFile, NoteOnsAtTheOnsetsReadBackByOursAndByMido)
{
  AudioAnalysis* a = Shared("clicks.mp3");
  // A score with its own PPQN and tempo (480, 120 BPM), written with our writer.
  const std::string score = scratch + "/score.mid";
  MIDI_FILE* mf = midiFileCreate(score.c_str(), TRUE);
  ASSERT_NE(mf, nullptr);
  midiFileSetPPQN(mf, 480);
  const BYTE tempo[] = {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};   // 500000 us
  midiTrackAddRaw(mf, 0, sizeof tempo, tempo, FALSE, 0);
  ASSERT_TRUE(midiFileClose(mf));

  static const struct {
    const char* what;
    const char* score;   // under the scratch folder, or the show's
    int         bands;
    int         ppqn, tempo_us, from_score;
    std::vector<std::string> names;
  } kCases[] = {
    {"no score: the engine's tick", "none.mid", 0, 384, 465408, 0, {"onsets"}},
    {"the show's score", NULL, 0, 384, 465408, 1, {"onsets"}},
    {"a score at 480 and 120 BPM", "score.mid", 0, 480, 500000, 1, {"onsets"}},
    {"bands", "none.mid", 1, 384, 465408, 0, {"on_bass", "on_mid", "on_treb"}},
  };
  const int bands_of[] = {AUDIO_BAND_ALL};
  const int bands_all[] = {AUDIO_BAND_BASS, AUDIO_BAND_MID, AUDIO_BAND_TREBLE};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::string out = scratch + "/onsets.mid";
    std::string score_path = c.score ? scratch + "/" + c.score : SourcePath("data/music/music.mid");
    OnsetsMidi info;
    char why[256] = "";
    ASSERT_EQ(WriteOnsetsMidi(a, out.c_str(), score_path.c_str(), c.bands, &info, why, sizeof why), 1) << why;
    EXPECT_EQ(info.ppqn, c.ppqn);
    EXPECT_EQ(info.tempo_us, c.tempo_us);
    EXPECT_EQ(info.from_score, c.from_score);
    EXPECT_EQ(info.tracks, (int)c.names.size());
    struct stat st;
    EXPECT_NE(stat((out + ".new").c_str(), &st), 0) << "the temporary file stayed";

    ReadBack ours = ReadOurs(out);
    std::vector<std::vector<double>> mido = ReadWithMido(out);
    ASSERT_EQ(ours.names.size(), c.names.size() + 1);   // the tempo track first
    ASSERT_EQ(mido.size(), c.names.size() + 1);
    EXPECT_EQ(ours.ppqn, c.ppqn);
    EXPECT_EQ(ours.tempo_us, c.tempo_us);
    const double half_tick = c.tempo_us / 1000.0 / c.ppqn / 2.0;
    int notes = 0;
    for (size_t t = 0; t < c.names.size(); t++) {
      SCOPED_TRACE(c.names[t]);
      EXPECT_EQ(ours.names[t + 1], c.names[t]);
      int band = c.bands ? bands_all[t] : bands_of[t];
      ASSERT_EQ((int)ours.ms[t + 1].size(), AudioOnsetCount(a, band));
      ASSERT_EQ(mido[t + 1].size(), ours.ms[t + 1].size());
      for (int i = 0; i < AudioOnsetCount(a, band); i++) {
        EXPECT_NEAR(ours.ms[t + 1][i], AudioOnsetMillis(a, band, i), half_tick + 1e-6) << i;
        EXPECT_NEAR(mido[t + 1][i], ours.ms[t + 1][i], 1e-3) << i;
      }
      notes += AudioOnsetCount(a, band);
    }
    EXPECT_EQ(info.notes, notes);
  }
}

TEST_F(OnsetsMidiFile, AFileThatCannotBeWrittenSaysWhichAndWhy)
{
  char why[256] = "";
  std::string out = scratch + "/no/such/folder/onsets.mid";
  EXPECT_EQ(WriteOnsetsMidi(Shared("clicks.mp3"), out.c_str(), NULL, 0, NULL, why, sizeof why), 0);
  EXPECT_EQ(std::string(why), out + ".new: No such file or directory");
}

// ---------------------------------------------------------------- the plot lane
TEST(Analysis, LaneHasTheLevelAndAMarkWhereEachClickIs)
{
  AudioAnalysis* a = Shared("clicks.mp3");
  const int columns = 60;   // 100 ms each
  std::vector<float> level(columns);
  std::vector<int> onsets(columns);
  ASSERT_EQ(AudioLane(a, 0.0, 6000.0, columns, level.data(), onsets.data()), columns);
  std::vector<int> want(columns, 0);
  for (double click : ClickTimes())
    want[(int)(click / 100.0)]++;
  EXPECT_EQ(onsets, want);
  for (int c = 0; c < columns; c++) {
    // A click is heard in its column, and through the window maybe in a neighbour;
    // a column with no click near it is silent.
    bool near = (c > 0 && want[c - 1] > 0) || (c + 1 < columns && want[c + 1] > 0);
    if (want[c] > 0) {
      EXPECT_GT(level[c], 0.05f) << c;
    } else if (!near) {
      EXPECT_EQ(level[c], 0.0f) << c;
    }
  }
  EXPECT_EQ(AudioLane(a, 10.0, 10.0, columns, level.data(), onsets.data()), 0);
  EXPECT_EQ(AudioLane(a, 0.0, 10.0, 0, level.data(), onsets.data()), 0);
}

}  // namespace
