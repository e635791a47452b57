// The audio layer and the soundtrack stage: opening, length, the heard position, and
// the failures that end the start-up. Audio runs on SDL's disk driver (no device needed,
// about twenty times faster than real time).
#include "engine/audio.h"
#include "engine/clock.h"
#include "engine/engine.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

const std::string kShort = std::string(NIMBORA_SOURCE_DIR) + "/tests/fixtures/audio/short.mp3";
const double kShortSeconds = 1.541;   // ffprobe's duration of the fixture

void UseFastDiskAudio()
{
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  setenv("SDL_DISKAUDIODELAY", "1", 1);
}

class AudioLayer : public testing::Test {
 protected:
  void SetUp() override
  {
    UseFastDiskAudio();
    ASSERT_NE(AudioInit(44100), 0);
  }
  void TearDown() override { AudioFree(); }
};

TEST_F(AudioLayer, LengthIsDecodedStereoPcmAtOutputRate)
{
  uint32_t stream = AudioStreamOpen(kShort.c_str());
  ASSERT_NE(stream, 0u);
  uint64_t bytes = AudioStreamLength(stream);
  ASSERT_NE(bytes, AUDIO_LENGTH_UNKNOWN);
  EXPECT_EQ(bytes % 4, 0u);                              // whole 16-bit stereo frames
  EXPECT_NEAR(bytes / 4.0 / 44100.0, kShortSeconds, 0.06);
}

TEST_F(AudioLayer, OpensLocalFilesOnly)
{
  const char* names[] = {
    "no/such/file.mp3",
    "http://localhost/main_theme.mp3",
    NIMBORA_SOURCE_DIR "/tests",                         // a directory is not a stream
  };
  for (const char* name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(AudioStreamOpen(name), 0u);
    EXPECT_EQ(AudioErrorCode(), AUDIO_ERROR_FILE);
  }
}

TEST_F(AudioLayer, NotAnMp3IsAFormatError)
{
  std::string path = testing::TempDir() + "not_audio.mp3";
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("this is text, not audio\n", f);
  fclose(f);
  EXPECT_EQ(AudioStreamOpen(path.c_str()), 0u);
  EXPECT_EQ(AudioErrorCode(), AUDIO_ERROR_FORMAT);
}

TEST_F(AudioLayer, SilentUntilPlayedThenMonotonicAndHoldsAtTheEnd)
{
  uint32_t stream = AudioStreamOpen(kShort.c_str());
  ASSERT_NE(stream, 0u);
  usleep(50 * 1000);
  EXPECT_EQ(AudioStreamSeconds(stream), 0.0) << "opening must not start playback";

  AudioStreamPlay(stream);
  std::vector<double> readings;
  double start = MonotonicSeconds();
  // The disk driver plays the 1.5 s fixture in well under a second; keep reading a
  // while after it has ended.
  while (MonotonicSeconds() - start < 1.5) {
    readings.push_back(AudioStreamSeconds(stream));
    usleep(500);
  }
  ASSERT_FALSE(readings.empty());
  for (size_t i = 1; i < readings.size(); i++)
    ASSERT_GE(readings[i], readings[i - 1]) << "went backwards at reading " << i;
  EXPECT_GE(readings.front(), 0.0);
  EXPECT_NEAR(readings.back(), kShortSeconds, 0.06) << "holds at the end, not back at 0";
  // Once ended it stays put.
  double held = readings.back();
  usleep(100 * 1000);
  EXPECT_EQ(AudioStreamSeconds(stream), held);
}

// ---------------------------------------------------------------- seek and pause

const double kFrame = 1.0 / 44100.0;        // one output frame, s
const double kBuffer = 1024.0 / 44100.0;    // one mixing buffer, s
const double kDecoderSlack = 0.03;          // an MP3 decoder lands on its frames (26 ms)

// The first bytes of the fixture in a scratch file: a soundtrack cut short.
std::string CutFixture(long bytes)
{
  std::string path = testing::TempDir() + "cut_" + std::to_string(bytes) + ".mp3";
  FILE* in = fopen(kShort.c_str(), "rb");
  FILE* out = fopen(path.c_str(), "wb");
  if (in == NULL || out == NULL) {
    ADD_FAILURE() << "cannot make " << path;
    return path;
  }
  std::vector<char> data(bytes);
  size_t got = fread(data.data(), 1, data.size(), in);
  fwrite(data.data(), 1, got, out);
  fclose(in);
  fclose(out);
  return path;
}

// The disk driver plays about twenty times faster than real time; the clock never moves
// faster than this many music seconds per real second.
const double kFastestClock = 40.0;
double last_poll_gap = 0.0;   // real seconds between ClockPasses' last two readings

// Reads the clock until it passes above (true) or a generous deadline passes (false);
// every reading must be at least the one before it.
bool ClockPasses(uint32_t stream, double above, double* last)
{
  double start = MonotonicSeconds();
  double previous = AudioStreamSeconds(stream);
  double previous_at = MonotonicSeconds();
  while (MonotonicSeconds() - start < 5.0) {
    double now = AudioStreamSeconds(stream);
    double now_at = MonotonicSeconds();
    EXPECT_GE(now, previous) << "went backwards";
    last_poll_gap = now_at - previous_at;
    previous = now;
    previous_at = now_at;
    if (now > above) {
      *last = now;
      return true;
    }
    usleep(200);
  }
  *last = previous;
  return false;
}

// How far past its threshold the reading that passed it may lie when the clock moved on
// from where it should: 0.1 s, and what the music played while this process waited
// between its last two readings (a loaded machine may not run it for a while).
double Overshoot(void)
{
  return 0.1 + kFastestClock * last_poll_gap;
}

double DecoderSeconds(uint32_t stream)
{
  double mixer, buffered, updated_at;
  AudioStreamMixerState(stream, &mixer, &buffered, &updated_at);
  return mixer;
}

struct SeekCase {
  const char* what;
  double from;      // where the music plays when the seek comes (after it moved on)
  double target;    // the seek
  double lands;     // where the clock must read right after it
};

static const SeekCase kSeekCases[] = {
  {"forward",                      0.2, 1.2,  1.2},
  {"backward",                     0.9, 0.25, 0.25},
  {"before the start: to 0",       0.5, -3.0, 0.0},
  {"not a number: to 0",           0.5, NAN,  0.0},
};

TEST_F(AudioLayer, SeekReanchorsTheClockAndItMovesOnFromThere)
{
  for (const SeekCase& c : kSeekCases) {
    SCOPED_TRACE(c.what);
    uint32_t stream = AudioStreamOpen(kShort.c_str());
    ASSERT_NE(stream, 0u);
    AudioStreamPlay(stream);
    ASSERT_EQ(AudioStreamSeek(stream, c.from), 1);
    double last;
    ASSERT_TRUE(ClockPasses(stream, c.from, &last));

    ASSERT_EQ(AudioStreamSeek(stream, c.target), 1);
    double first = AudioStreamSeconds(stream);
    EXPECT_NEAR(first, c.lands, kFrame) << "the next reading is the new position";
    EXPECT_NEAR(DecoderSeconds(stream), c.lands, kBuffer + kDecoderSlack) << "the decoder moved";
    ASSERT_TRUE(ClockPasses(stream, c.lands + 0.05, &last)) << "and the clock moves on";
    EXPECT_LT(last, c.lands + 0.05 + Overshoot());
  }
}

// An offset (a headset that reports nothing) holds the clock back by that much: a seek
// still lands where it is asked, and the clock stays there until the sound of it
// arrives, then moves on. On the dummy driver, which plays in real time (the offset is
// real time) and holds nothing itself: no latency but the offset.
TEST(AudioOffset, HoldsASeekUntilItsSoundArrivesAndTheEndIsReachedAfterIt)
{
  const double kOffset = 0.3;
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  ASSERT_NE(AudioInit(44100), 0);
  AudioSetOffset(kOffset);
  AudioLatencyInfo info;
  AudioLatency(&info);
  EXPECT_EQ(info.source, AUDIO_LATENCY_NONE);
  EXPECT_DOUBLE_EQ(info.reported, 0.0);
  EXPECT_DOUBLE_EQ(info.seconds, kOffset);

  uint32_t stream = AudioStreamOpen(kShort.c_str());
  ASSERT_NE(stream, 0u);
  AudioStreamPlay(stream);
  ASSERT_EQ(AudioStreamSeek(stream, 0.5), 1);
  double seek_at = MonotonicSeconds();
  EXPECT_NEAR(AudioStreamSeconds(stream), 0.5, kFrame) << "lands where asked";
  // Within the offset after the seek, every reading is the target: the sound of it has
  // not arrived (the disk driver meanwhile plays far ahead).
  while (MonotonicSeconds() - seek_at < kOffset - 0.05) {
    double now = AudioStreamSeconds(stream);
    if (MonotonicSeconds() - seek_at < kOffset - 0.05) {
      ASSERT_NEAR(now, 0.5, kFrame) << "moved before its sound arrived";
    }
    usleep(1000);
  }
  double last;
  ASSERT_TRUE(ClockPasses(stream, 0.6, &last)) << "and then it moves on";
  // The end: reached and held.
  while (AudioStreamEndSeconds(stream) < 0.0 && MonotonicSeconds() - seek_at < 5.0)
    usleep(1000);
  ASSERT_TRUE(ClockPasses(stream, AudioStreamEndSeconds(stream) - kFrame, &last)) << "the end is reached";
  usleep(50 * 1000);
  EXPECT_NEAR(AudioStreamSeconds(stream), AudioStreamEndSeconds(stream), kFrame) << "and held";
  AudioSetOffset(0.0);
  AudioFree();
}

TEST_F(AudioLayer, SeekPastTheEndHoldsAtTheLengthAndASeekBackPlaysAgain)
{
  uint32_t stream = AudioStreamOpen(kShort.c_str());
  ASSERT_NE(stream, 0u);
  double length = AudioStreamLengthSeconds(stream);
  EXPECT_NEAR(length, kShortSeconds, 0.06);
  AudioStreamPlay(stream);
  ASSERT_EQ(AudioStreamSeek(stream, 9.0), 1);
  EXPECT_NEAR(AudioStreamSeconds(stream), length, kFrame);
  EXPECT_NEAR(AudioStreamEndSeconds(stream), length, kFrame);
  usleep(50 * 1000);
  EXPECT_NEAR(AudioStreamSeconds(stream), length, kFrame) << "holds at the end";

  ASSERT_EQ(AudioStreamSeek(stream, 0.4), 1);
  EXPECT_NEAR(AudioStreamSeconds(stream), 0.4, kFrame);
  double last;
  ASSERT_TRUE(ClockPasses(stream, 0.5, &last)) << "played out, then seeked back: it plays";
}

TEST_F(AudioLayer, PauseHoldsTheClockAndResumeGoesOnFromThere)
{
  uint32_t stream = AudioStreamOpen(kShort.c_str());
  ASSERT_NE(stream, 0u);
  AudioStreamPlay(stream);
  ASSERT_EQ(AudioStreamSeek(stream, 0.3), 1);
  double last;
  ASSERT_TRUE(ClockPasses(stream, 0.35, &last));

  double at_pause = AudioStreamSeconds(stream);
  AudioStreamPause(stream, 1);
  AudioStreamPause(stream, 1);                       // idempotent
  EXPECT_EQ(AudioStreamPaused(stream), 1);
  usleep(60 * 1000);                                 // the last buffer plays out meanwhile
  double held = AudioStreamSeconds(stream);
  EXPECT_GE(held, at_pause);
  EXPECT_LE(held, at_pause + kBuffer + kFrame) << "no further than the buffer already handed over";
  usleep(60 * 1000);
  EXPECT_EQ(AudioStreamSeconds(stream), held) << "paused: the clock holds";
  EXPECT_LT(held, AudioStreamLengthSeconds(stream) - 0.5);
  EXPECT_LT(AudioStreamEndSeconds(stream), 0.0) << "paused is not ended";

  AudioStreamPause(stream, 0);
  EXPECT_EQ(AudioStreamPaused(stream), 0);
  EXPECT_GE(AudioStreamSeconds(stream), held);
  ASSERT_TRUE(ClockPasses(stream, held + 0.05, &last)) << "resumed: it moves on";
  EXPECT_LT(last, held + 0.05 + Overshoot()) << "from where it held, not from where the time went";
}

// The show says "paused at" the time it last read, and must stand there: the clock
// holds at its last reading, not at the end of what the device still plays out after
// the pause, and on resume moves on from no earlier than that.
TEST_F(AudioLayer, PauseHoldsTheClockAtItsLastReading)
{
  uint32_t stream = AudioStreamOpen(kShort.c_str());
  ASSERT_NE(stream, 0u);
  AudioStreamPlay(stream);
  double last, read = 0.0;
  // The short fixture plays out in about 80 ms: a loaded machine that leaves this
  // process waiting may see it end before the pause. Then it tries again from 0.1 s.
  for (int attempt = 0; attempt < 10; attempt++) {
    ASSERT_EQ(AudioStreamSeek(stream, 0.1), 1);
    ASSERT_TRUE(ClockPasses(stream, 0.1, &last));
    read = AudioStreamSeconds(stream);
    // The mixer hands the device another buffer, and the music goes on past the reading.
    double position, buffered, updated, then;
    AudioStreamMixerState(stream, &position, &buffered, &then);
    for (int i = 0; i < 5000; i++) {
      AudioStreamMixerState(stream, &position, &buffered, &updated);
      if (updated > then)
        break;
      usleep(100);
    }
    ASSERT_GT(updated, then) << "the mixer stands still";
    AudioStreamPause(stream, 1);
    if (read < AudioStreamLengthSeconds(stream) - 0.5)
      break;
    AudioStreamPause(stream, 0);
  }
  ASSERT_LT(read, AudioStreamLengthSeconds(stream) - 0.5) << "the fixture ended before the pause, every time";
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE("reading " + std::to_string(i));
    EXPECT_EQ(AudioStreamSeconds(stream), read);
    usleep(20 * 1000);
  }

  AudioStreamPause(stream, 0);
  EXPECT_GE(AudioStreamSeconds(stream), read);
  ASSERT_TRUE(ClockPasses(stream, read + 0.2, &last)) << "resumed: it moves on";
}

TEST_F(AudioLayer, SeekWhilePausedKeepsThePause)
{
  uint32_t stream = AudioStreamOpen(kShort.c_str());
  ASSERT_NE(stream, 0u);
  AudioStreamPlay(stream);
  AudioStreamPause(stream, 1);
  ASSERT_EQ(AudioStreamSeek(stream, 1.0), 1);
  EXPECT_EQ(AudioStreamPaused(stream), 1);
  EXPECT_NEAR(AudioStreamSeconds(stream), 1.0, kFrame);
  usleep(60 * 1000);
  EXPECT_NEAR(AudioStreamSeconds(stream), 1.0, kFrame) << "still paused, the clock holds";
  EXPECT_NEAR(DecoderSeconds(stream), 1.0, kDecoderSlack) << "the decoder waits at the new place";

  AudioStreamPause(stream, 0);
  double last;
  ASSERT_TRUE(ClockPasses(stream, 1.05, &last));
  EXPECT_LT(last, 1.05 + Overshoot());
}

TEST_F(AudioLayer, SeekAndPauseBeforePlay)
{
  uint32_t stream = AudioStreamOpen(kShort.c_str());
  ASSERT_NE(stream, 0u);
  ASSERT_EQ(AudioStreamSeek(stream, 0.8), 1);
  EXPECT_NEAR(AudioStreamSeconds(stream), 0.8, kFrame) << "before play the clock reads the seek";
  usleep(30 * 1000);
  EXPECT_NEAR(AudioStreamSeconds(stream), 0.8, kFrame) << "and nothing plays";

  AudioStreamPause(stream, 1);
  AudioStreamPlay(stream);
  usleep(60 * 1000);
  EXPECT_NEAR(AudioStreamSeconds(stream), 0.8, kFrame) << "started paused: the clock holds";
  EXPECT_NEAR(DecoderSeconds(stream), 0.8, kDecoderSlack) << "the stream starts where the seek put it";

  AudioStreamPause(stream, 0);
  double last;
  ASSERT_TRUE(ClockPasses(stream, 0.85, &last));
  EXPECT_LT(last, 0.85 + Overshoot());
}

TEST_F(AudioLayer, SeekAndPauseNeedAStream)
{
  EXPECT_EQ(AudioStreamSeek(7, 1.0), 0);
  EXPECT_EQ(AudioErrorCode(), AUDIO_ERROR_HANDLE);
  AudioStreamPause(7, 1);
  EXPECT_EQ(AudioErrorCode(), AUDIO_ERROR_HANDLE);
  EXPECT_EQ(AudioStreamPaused(7), 0);
  EXPECT_LT(AudioStreamEndSeconds(7), 0.0);
}

TEST_F(AudioLayer, AFailedReopenLeavesThePlayingStreamAlone)
{
  uint32_t stream = AudioStreamOpen(kShort.c_str());
  ASSERT_NE(stream, 0u);
  AudioStreamPlay(stream);
  ASSERT_EQ(AudioStreamSeek(stream, 0.2), 1);

  struct { const char* what; std::string path; int error; } bad[] = {
    {"missing", "no/such/file.mp3", AUDIO_ERROR_FILE},
    {"no audio", CutFixture(500), AUDIO_ERROR_NOAUDIO},
  };
  double last = 0.2;
  for (const auto& b : bad) {
    SCOPED_TRACE(b.what);
    EXPECT_EQ(AudioStreamOpen(b.path.c_str()), 0u);
    EXPECT_EQ(AudioErrorCode(), b.error);
    // On a loaded machine the short fixture may have played out meanwhile: bring it back
    // to where it moves on, which only the old stream, still open, can do.
    ASSERT_EQ(AudioStreamSeek(stream, 0.2), 1) << "the old stream is still there";
    ASSERT_TRUE(ClockPasses(stream, 0.22, &last)) << "the old stream plays on";
  }

  // A good file replaces it: silent at 0, then a seek and play go on from there (the
  // hot reload of a soundtrack).
  uint32_t again = AudioStreamOpen(kShort.c_str());
  ASSERT_NE(again, 0u);
  EXPECT_EQ(AudioStreamSeconds(again), 0.0);
  ASSERT_EQ(AudioStreamSeek(again, 0.5), 1);
  AudioStreamPlay(again);
  EXPECT_NEAR(AudioStreamSeconds(again), 0.5, kFrame);
  ASSERT_TRUE(ClockPasses(again, 0.55, &last));
  EXPECT_LT(last, 0.55 + Overshoot());
}

// ---------------------------------------------------------------- replacing the music (live mode)

// The fixture with some of its bytes changed, and cut to a length (-1: whole), in a
// scratch file.
std::string AlteredFixture(const char* name, long cut, std::vector<std::pair<long, std::string>> patches)
{
  std::string path = testing::TempDir() + name;
  FILE* in = fopen(kShort.c_str(), "rb");
  std::vector<char> data(1 << 16);
  size_t got = in ? fread(data.data(), 1, data.size(), in) : 0;
  if (in)
    fclose(in);
  data.resize(cut >= 0 && (size_t)cut < got ? (size_t)cut : got);
  for (const auto& patch : patches) {
    if (data.size() < patch.first + patch.second.size())
      data.resize(patch.first + patch.second.size());
    memcpy(data.data() + patch.first, patch.second.data(), patch.second.size());
  }
  FILE* out = fopen(path.c_str(), "wb");
  if (out == NULL) {
    ADD_FAILURE() << "cannot make " << path;
    return path;
  }
  fwrite(data.data(), 1, data.size(), out);
  fclose(out);
  return path;
}

// The fixture's Info frame (LAME's Xing tag under another name) sits at byte 81: its
// flags, then the frame count at 89 (and the byte count after it).
const long kInfoAt = 81, kFramesAt = 89;

struct ReplaceCase {
  const char* what;
  bool        play;       // started before the replacement
  double      seek;       // where it was put, s
  bool        pause;
};

static const ReplaceCase kReplaceCases[] = {
  {"before play",          false, 0.4, false},
  {"paused",               true,  0.6, true},
  {"played out at its end", true, 10.0, false},
  {"playing",              true,  0.3, false},
};

// The new music goes on where the old one was: the clock neither jumps back to 0 nor
// on, nor loses the pause. In real time (SDL's dummy driver), so that "on" can be told
// from the music playing on while the new file is opened.
TEST(AudioReplace, KeepsThePlace)
{
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  ASSERT_NE(AudioInit(44100), 0);
  for (const ReplaceCase& c : kReplaceCases) {
    SCOPED_TRACE(c.what);
    uint32_t stream = AudioStreamOpen(kShort.c_str());
    ASSERT_NE(stream, 0u);
    ASSERT_EQ(AudioStreamSeek(stream, c.seek), 1);
    if (c.pause)
      AudioStreamPause(stream, 1);
    if (c.play)
      AudioStreamPlay(stream);
    usleep(30 * 1000);
    double before = AudioStreamSeconds(stream);
    double asked = MonotonicSeconds();
    ASSERT_EQ(AudioStreamReplace(stream, kShort.c_str()), 1) << AudioErrorText(AudioErrorCode());
    double after = AudioStreamSeconds(stream);
    double opening = c.play && !c.pause ? MonotonicSeconds() - asked : 0.0;   // the music played on meanwhile
    EXPECT_GE(after, before - kFrame) << "never back";
    EXPECT_LT(after, before + opening + kBuffer + kDecoderSlack) << "nor on";
    EXPECT_EQ(AudioStreamPaused(stream), c.pause ? 1 : 0);
    if (c.pause || !c.play) {
      usleep(100 * 1000);
      EXPECT_EQ(AudioStreamSeconds(stream), after) << "a held clock stays held";
    }
    if (!c.play) {
      AudioStreamPlay(stream);
      EXPECT_NEAR(AudioStreamSeconds(stream), c.seek, kFrame) << "starts where it was put";
    }
    if (!c.pause && c.seek < kShortSeconds) {
      double last;
      EXPECT_TRUE(ClockPasses(stream, after + 0.05, &last)) << "and plays on";
    }
  }
  AudioFree();
}

struct PartialCase {
  const char* what;
  std::string path;
  int         error;
};

// What a save in progress or a broken save leaves: refused, and the music plays on
// untouched, from memory even when its own file is what was overwritten.
TEST_F(AudioLayer, ARefusedReplacementLeavesTheMusicAlone)
{
  std::string playing = AlteredFixture("playing.mp3", -1, {});
  const PartialCase kCases[] = {
    {"missing", "no/such/file.mp3", AUDIO_ERROR_FILE},
    {"empty", AlteredFixture("empty.mp3", 0, {}), AUDIO_ERROR_FORMAT},
    {"the encoder has not counted its frames yet",
     AlteredFixture("uncounted.mp3", -1, {{kFramesAt, std::string(4, '\0')}}), AUDIO_ERROR_PARTIAL},
    {"fewer bytes than its header counts", AlteredFixture("short_of_bytes.mp3", 8000, {}), AUDIO_ERROR_PARTIAL},
    {"no tag, its last frame cut",
     AlteredFixture("last_frame_cut.mp3", 8000, {{kInfoAt, "None"}}), AUDIO_ERROR_PARTIAL},
    {"text", AlteredFixture("text.mp3", 0, {{0, "not audio at all\n"}}), AUDIO_ERROR_FORMAT},
  };
  uint32_t stream = AudioStreamOpen(playing.c_str());
  ASSERT_NE(stream, 0u);
  double length = AudioStreamLengthSeconds(stream);
  AudioStreamPlay(stream);
  ASSERT_EQ(AudioStreamSeek(stream, 0.1), 1);
  AudioStreamPause(stream, 1);             // held, so that each case sees it where it was
  double held = AudioStreamSeconds(stream);
  for (const PartialCase& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(AudioStreamReplace(stream, c.path.c_str()), 0);
    EXPECT_EQ(AudioErrorCode(), c.error);
    EXPECT_EQ(AudioStreamSeconds(stream), held);
    EXPECT_EQ(AudioStreamLengthSeconds(stream), length);
    EXPECT_EQ(AudioStreamPaused(stream), 1);
  }

  // Its own file emptied under it: it plays on to its stated end, not to where the
  // file now ends.
  FILE* emptied = fopen(playing.c_str(), "wb");
  ASSERT_NE(emptied, nullptr);
  fclose(emptied);
  AudioStreamPause(stream, 0);
  double start = MonotonicSeconds();
  while (AudioStreamEndSeconds(stream) < 0.0 && MonotonicSeconds() - start < 5.0)
    usleep(500);
  EXPECT_NEAR(AudioStreamEndSeconds(stream), length, 0.06);
}

// Cut short, the stream opens with its header's full length; it then plays out early
// and the clock holds where it ended. With no audio at all it does not open.
TEST_F(AudioLayer, ACutStreamEndsEarlyAndHolds)
{
  struct { long bytes; int opens; int error; } cuts[] = {
    {300, 0, AUDIO_ERROR_FORMAT},     // not even a header
    {500, 0, AUDIO_ERROR_NOAUDIO},    // a header, no audio frame
    {1024, 1, AUDIO_OK},              // a few frames
  };
  for (const auto& cut : cuts) {
    SCOPED_TRACE(testing::Message() << cut.bytes << " bytes");
    std::string path = CutFixture(cut.bytes);
    uint32_t stream = AudioStreamOpen(path.c_str());
    if (!cut.opens) {
      EXPECT_EQ(stream, 0u);
      EXPECT_EQ(AudioErrorCode(), cut.error);
      continue;
    }
    ASSERT_NE(stream, 0u);
    EXPECT_NEAR(AudioStreamLengthSeconds(stream), kShortSeconds, 0.06) << "the header's length";
    AudioStreamPlay(stream);
    double start = MonotonicSeconds();
    while (AudioStreamEndSeconds(stream) < 0.0 && MonotonicSeconds() - start < 5.0)
      usleep(500);
    double end = AudioStreamEndSeconds(stream);
    EXPECT_GT(end, 0.0);
    EXPECT_LT(end, 0.2) << "ended long before the stated length";
    usleep(60 * 1000);
    EXPECT_NEAR(AudioStreamSeconds(stream), end, 1e-9) << "the clock holds where it ended";
  }
}

// The soundtrack stage's failures end the process after one line on standard output.
// The death statements send standard output to standard error so the line can be matched.
TEST(SoundtrackStage, MissingFileEndsWithStatusOne)
{
  UseFastDiskAudio();
  EXPECT_EXIT({ dup2(2, 1); InitAudio("data/music/no_such.mp3"); fflush(stdout); },
              testing::ExitedWithCode(1),
              "InitAudio\\(\\) - loading soundtrack from file \"data/music/no_such.mp3\"\n"
              "InitAudio\\(\\) error! could not load file\\. \\(audio error 4: not a readable local file\\)\n"
              "nimbora: data/music/no_such.mp3: No such file or directory\n$");
}

TEST(SoundtrackStage, NoAudioEndsWithStatusOneAndSaysWhy)
{
  UseFastDiskAudio();
  std::string path = CutFixture(500);
  EXPECT_EXIT({ dup2(2, 1); InitAudio(path.c_str()); },
              testing::ExitedWithCode(1),
              "InitAudio\\(\\) error! could not load file\\. \\(audio error 7: the file decodes to no audio\\)\n"
              "nimbora: .*cut_500\\.mp3: the file decodes to no audio\n");
}

TEST(SoundtrackStage, NoUsableDeviceEndsWithStatusOne)
{
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  EXPECT_EXIT({ dup2(2, 1); InitAudio(kShort.c_str()); },
              testing::ExitedWithCode(1),
              "BASS error\\([0-9]+\\): InitAudio\\(\\) - can't initialize device\n");
}

TEST(SoundtrackStage, OpensSilentAndPrintsTheLength)
{
  UseFastDiskAudio();
  testing::internal::CaptureStdout();
  InitAudio(kShort.c_str());
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("--- NIMBORA-ENGINE: InitAudio()\n"
                     "\tInitAudio() - loading soundtrack from file \"" + kShort + "\"\n"
                     "\tstreaming file ["), 0u) << out;
  EXPECT_NE(music_channel, 0u);
  EXPECT_EQ(music_started, -1);
  EXPECT_EQ(AudioStreamSeconds(music_channel), 0.0);
  AudioFree();
}

// A soundtrack cut short: the frame loop's clock step says once where it ended, and
// millis holds there while the steps go on.
TEST(SoundtrackStage, AnEarlyEndIsToldOnceAndTheClockHolds)
{
  UseFastDiskAudio();
  std::string path = CutFixture(1024);
  testing::internal::CaptureStdout();
  InitAudio(path.c_str());
  double length = MusicLengthMillis();
  double start = MonotonicSeconds();
  while (AudioStreamEndSeconds(music_channel) < 0.0 && MonotonicSeconds() - start < 5.0) {
    MusicClockStep();
    usleep(500);
  }
  for (int i = 0; i < 200; i++) {                  // the loop goes on
    MusicClockStep();
    usleep(500);
  }
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  double end = AudioStreamEndSeconds(music_channel) * 1000.0;
  EXPECT_NEAR(length, kShortSeconds * 1000.0, 60.0);
  EXPECT_NEAR(millis, end, 0.01) << "the clock holds where it ended";

  char line[160];
  snprintf(line, sizeof line,
           "--- NIMBORA ENGINE: the soundtrack ended at %.0f ms of %.0f ms: the clock holds there\n",
           end, length);
  size_t at = out.find(line);
  EXPECT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.find("the soundtrack ended", at + strlen(line)), std::string::npos) << "told once: " << out;
  EXPECT_NE(out.find("\tstreaming file [" + std::to_string(AudioStreamLength(music_channel)) +
                     " bytes]\n"), std::string::npos) << "the header's length, as before: " << out;

  music_started = -1;
  AudioFree();
  music_channel = 0;
}

// A good soundtrack played to its end says nothing more.
TEST(SoundtrackStage, AFullEndSaysNothing)
{
  UseFastDiskAudio();
  testing::internal::CaptureStdout();
  InitAudio(kShort.c_str());
  double start = MonotonicSeconds();
  while (AudioStreamEndSeconds(music_channel) < 0.0 && MonotonicSeconds() - start < 5.0) {
    MusicClockStep();
    usleep(500);
  }
  for (int i = 0; i < 20; i++)
    MusicClockStep();
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_GE(AudioStreamEndSeconds(music_channel), 0.0);
  EXPECT_EQ(out.find("the soundtrack ended"), std::string::npos) << out;
  music_started = -1;
  AudioFree();
  music_channel = 0;
}

// The soundtrack's replacement: a save in progress is waited for, and refused only once
// it has stood still cut short; a good one plays on with one line and the hook; the
// music's own early end is not said for it.
static std::vector<std::string> hooked;
static void Hook(const char* path) { hooked.push_back(path); }

TEST(SoundtrackStage, ASaveInProgressIsWaitedForAndAGoodOnePlaysOn)
{
  UseFastDiskAudio();
  std::string path = AlteredFixture("soundtrack.mp3", -1, {});
  testing::internal::CaptureStdout();
  InitAudio(path.c_str());
  soundtrack_replaced_hook = Hook;
  hooked.clear();
  MusicClockStep();                               // started
  SeekMusic(300.0);
  PauseMusic(1);
  double length = MusicLengthMillis();
  char text[600];

  AlteredFixture("soundtrack.mp3", -1, {{kFramesAt, std::string(4, '\0')}});   // the encoder at work
  EXPECT_EQ(ReplaceSoundtrack(path.c_str(), text, sizeof text), REPLACE_LATER);
  EXPECT_EQ(ReplaceSoundtrack(path.c_str(), text, sizeof text), REPLACE_LATER);
  AlteredFixture("soundtrack.mp3", -1, {});                                     // and done
  EXPECT_EQ(ReplaceSoundtrack(path.c_str(), text, sizeof text), REPLACE_DONE);
  EXPECT_EQ(hooked, std::vector<std::string>{path});
  EXPECT_NEAR(AudioStreamSeconds(music_channel), 0.3, kFrame);
  EXPECT_EQ(AudioStreamPaused(music_channel), 1);

  // An encoder empties the file first, then writes: both are waited for, and what then
  // stands still cut short is refused.
  for (long cut : {0L, 8000L}) {
    SCOPED_TRACE(cut);
    AlteredFixture("soundtrack.mp3", cut, {});
    EXPECT_EQ(ReplaceSoundtrack(path.c_str(), text, sizeof text), REPLACE_LATER);
    EXPECT_EQ(ReplaceSoundtrack(path.c_str(), text, sizeof text), REPLACE_LATER);
    usleep(3100 * 1000);
    EXPECT_EQ(ReplaceSoundtrack(path.c_str(), text, sizeof text), REPLACE_REFUSED);
  }
  // Text where the music was: waited for too, as it might be a save's first bytes.
  AlteredFixture("soundtrack.mp3", 0, {{0, "not audio at all\n"}});
  EXPECT_EQ(ReplaceSoundtrack(path.c_str(), text, sizeof text), REPLACE_LATER);
  EXPECT_EQ(hooked.size(), 1u);
  EXPECT_EQ(MusicLengthMillis(), length);
  EXPECT_NEAR(AudioStreamSeconds(music_channel), 0.3, kFrame) << "the clock untouched";

  PauseMusic(0);                                  // it plays out to the end it states
  double start = MonotonicSeconds();
  while (AudioStreamEndSeconds(music_channel) < 0.0 && MonotonicSeconds() - start < 5.0) {
    MusicClockStep();
    usleep(500);
  }
  MusicClockStep();
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  const std::string waiting = "\tReplaceSoundtrack() - " + path + " holds less than its header states: waiting for the rest\n";
  size_t first = out.find(waiting);
  EXPECT_NE(first, std::string::npos) << out;
  EXPECT_NE(out.find(waiting, first + 1), std::string::npos) << "once per wait: " << out;
  EXPECT_EQ(out.find(waiting, out.find(waiting, first + 1) + 1), std::string::npos) << "once per wait: " << out;
  EXPECT_NE(out.find("--- NIMBORA ENGINE: ReplaceSoundtrack(\"" + path + "\") - plays on at 300 ms of " +
                     std::to_string((int)(length + 0.5)) + " ms, paused\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\tReplaceSoundtrack() - " + path + " is empty: waiting for the rest\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("\tReplaceSoundtrack() - " + path + " is empty and has not changed for 3 s: the last good "
                     "soundtrack stays\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\tReplaceSoundtrack() - " + path + " holds less than its header states and has not changed "
                     "for 3 s: the last good soundtrack stays\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("the soundtrack ended"), std::string::npos) << out;
  soundtrack_replaced_hook = NULL;
  music_started = -1;
  AudioFree();
  music_channel = 0;
}

static double seen_seek = -1.0;
static int    seen_pause = -1;
static void FakeSeek(double ms)    { seen_seek = ms; }
static void FakePause(int paused)  { seen_pause = paused; }

TEST(SoundtrackStage, TransportActsOnTheSoundtrackOrOnWhatIsInstalled)
{
  music_channel = 0;
  EXPECT_EQ(MusicLengthMillis(), 0.0) << "before InitAudio";

  UseFastDiskAudio();
  testing::internal::CaptureStdout();
  InitAudio(kShort.c_str());
  fflush(stdout);
  testing::internal::GetCapturedStdout();
  EXPECT_NEAR(MusicLengthMillis(), kShortSeconds * 1000.0, 60.0);

  // By default: the soundtrack stream.
  SeekMusic(700.0);
  EXPECT_NEAR(AudioStreamSeconds(music_channel), 0.7, kFrame);
  SeekMusic(1e9);
  EXPECT_NEAR(AudioStreamSeconds(music_channel) * 1000.0, MusicLengthMillis(), 0.1) << "clamped";
  PauseMusic(1);
  EXPECT_EQ(MusicPaused(), 1);
  EXPECT_EQ(AudioStreamPaused(music_channel), 1);
  PauseMusic(0);
  EXPECT_EQ(AudioStreamPaused(music_channel), 0);

  // A substitute transport gets the calls instead; the stream is left alone.
  SetMusicTransport(FakeSeek, FakePause);
  SeekMusic(1234.5);
  PauseMusic(1);
  EXPECT_EQ(seen_seek, 1234.5);
  EXPECT_EQ(seen_pause, 1);
  EXPECT_EQ(MusicPaused(), 1);
  EXPECT_EQ(AudioStreamPaused(music_channel), 0);
  EXPECT_NEAR(AudioStreamSeconds(music_channel) * 1000.0, MusicLengthMillis(), 0.1);
  PauseMusic(0);

  SetMusicTransport(NULL, NULL);                   // back to the soundtrack
  SeekMusic(300.0);
  EXPECT_NEAR(AudioStreamSeconds(music_channel), 0.3, kFrame);
  AudioFree();
  music_channel = 0;
}

}  // namespace
