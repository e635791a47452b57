// The soundtrack and the music clock. The soundtrack's heard position is the only
// clock of the show: every logic step turns it into millis.
#include "engine/audio.h"
#include "engine/engine.h"

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>

static const int kOutputRate = 44100;   // Hz

uint32_t music_channel = 0;
int      music_started = -1;

static void   SoundtrackStart(void)   { AudioStreamPlay(music_channel); }
static double SoundtrackSeconds(void) { return AudioStreamSeconds(music_channel); }

static MusicStartFn   clock_start   = SoundtrackStart;
static MusicSecondsFn clock_seconds = SoundtrackSeconds;

void SetMusicClock(MusicStartFn start, MusicSecondsFn seconds)
{
  clock_start = start;
  clock_seconds = seconds;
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
    printf("InitAudio() error! could not load file.");
    exit(1);
  }
  // The layer opens local files only, so this is always the local-file line.
  printf("\tstreaming file [%" PRIu64 " bytes]\n", AudioStreamLength(stream));
  music_channel = stream;
}

void MusicClockStep(void)
{
  if (music_started == -1) {
    clock_start();
    music_started = 1;
  }
  float seconds = (float)clock_seconds();
  millis = seconds * 1000.0f;
}
