// The soundtrack and the music clock. The soundtrack's heard position is the only
// clock of the show: every logic step turns it into millis.
#include "engine/audio.h"
#include "engine/engine.h"

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>

static const int    kOutputRate     = 44100;  // Hz
static const double kEndSlackMillis = 50.0;   // an end this close to the stated length is the end

uint32_t music_channel = 0;
int      music_started = -1;

static bool end_reported = false;   // the early end of the soundtrack has been told
static int  music_paused = 0;       // the last PauseMusic

static void   SoundtrackStart(void)   { AudioStreamPlay(music_channel); }
static double SoundtrackSeconds(void) { return AudioStreamSeconds(music_channel); }

static void SoundtrackSeek(double ms)
{
  if (!AudioStreamSeek(music_channel, ms / 1000.0)) {
    printf("--- NIMBORA ENGINE: SeekMusic(%.0f) failed: %s\n", ms, AudioErrorText(AudioErrorCode()));
    return;
  }
  end_reported = false;   // the music plays again: a new end is told again
}

static void SoundtrackPause(int paused) { AudioStreamPause(music_channel, paused); }

static MusicStartFn   clock_start   = SoundtrackStart;
static MusicSecondsFn clock_seconds = SoundtrackSeconds;
static MusicSeekFn    transport_seek  = SoundtrackSeek;
static MusicPauseFn   transport_pause = SoundtrackPause;

void SetMusicClock(MusicStartFn start, MusicSecondsFn seconds)
{
  clock_start = start;
  clock_seconds = seconds;
}

void SetMusicTransport(MusicSeekFn seek, MusicPauseFn pause)
{
  transport_seek = seek ? seek : SoundtrackSeek;
  transport_pause = pause ? pause : SoundtrackPause;
}

void SeekMusic(double ms)
{
  transport_seek(ms);
}

void PauseMusic(int paused)
{
  music_paused = paused != 0;
  transport_pause(music_paused);
}

int MusicPaused(void)
{
  return music_paused;
}

double MusicLengthMillis(void)
{
  if (music_channel == 0)
    return 0.0;
  return AudioStreamLengthSeconds(music_channel) * 1000.0;
}

void BassError(const char* text)
{
  printf("BASS error(%d): %s\n", AudioErrorCode(), text);
  AudioFree();
  // A show without sound cannot keep its clock: this is a failure.
  exit(1);
}

void InitAudio(const char* pFilename)
{
  printf("--- NIMBORA-ENGINE: InitAudio()\n");
  if (!AudioInit(kOutputRate))
    BassError("InitAudio() - can't initialize device");

  printf("\tInitAudio() - loading soundtrack from file \"%s\"\n", pFilename);
  uint32_t stream = AudioStreamOpen(pFilename);
  if (stream == 0) {
    // The layer's code and reason; for a file that is not there or not a file, the
    // system's own word for it. A file that opens but decodes no audio is refused too.
    int code = AudioErrorCode();
    printf("InitAudio() error! could not load file. (audio error %d: %s)\n", code, AudioErrorText(code));
    const char* why = code == AUDIO_ERROR_FILE ? NotRegularFile(pFilename) : NULL;
    StartupFailed(pFilename, why ? why : AudioErrorText(code));
  }
  // The layer opens local files only, so this is always the local-file line.
  printf("\tstreaming file [%" PRIu64 " bytes]\n", AudioStreamLength(stream));
  music_channel = stream;
}

// A soundtrack cut short plays out long before the length its header states, and the
// show then stands still at that time. Says so once, where it ended.
static void ReportEarlyEnd(void)
{
  if (end_reported || music_channel == 0)
    return;
  double end = AudioStreamEndSeconds(music_channel) * 1000.0;
  if (end < 0.0)
    return;
  double length = MusicLengthMillis();
  end_reported = true;
  if (end < length - kEndSlackMillis)
    printf("--- NIMBORA ENGINE: the soundtrack ended at %.0f ms of %.0f ms: the clock holds there\n",
           end, length);
}

void MusicClockStep(void)
{
  if (music_started == -1) {
    clock_start();
    music_started = 1;
  }
  float seconds = (float)clock_seconds();
  millis = seconds * 1000.0f;
  ReportEarlyEnd();
}
