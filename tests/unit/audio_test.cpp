// The audio layer and the soundtrack stage: opening, length, the heard position, and
// the failures that end the start-up. Audio runs on SDL's disk driver (no device needed,
// about twenty times faster than real time).
#include "engine/audio.h"
#include "engine/engine.h"

#include <gtest/gtest.h>
#include <stdlib.h>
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
  double start = AudioMonotonicSeconds();
  // The disk driver plays the 1.5 s fixture in well under a second; keep reading a
  // while after it has ended.
  while (AudioMonotonicSeconds() - start < 1.5) {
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

// The soundtrack stage's failures end the process after one line on standard output.
// The death statements send standard output to standard error so the line can be matched.
TEST(SoundtrackStage, MissingFileEndsWithStatusOne)
{
  UseFastDiskAudio();
  EXPECT_EXIT({ dup2(2, 1); InitAudio("data/music/no_such.mp3"); fflush(stdout); },
              testing::ExitedWithCode(1),
              "InitAudio\\(\\) - loading soundtrack from file \"data/music/no_such.mp3\"\n"
              "InitAudio\\(\\) error! could not load file\\.$");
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

}  // namespace
