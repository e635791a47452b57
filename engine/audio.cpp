// The audio layer over SDL2_mixer. See audio.h for what the position means.
#include "engine/audio.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_mixer.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>

static const uint32_t kStreamHandle   = 1;     // the layer holds one stream
static const int      kBufferFrames   = 1024;  // one mixing buffer: about 23 ms at 44100 Hz
static const int      kBytesPerFrame  = 4;     // 16-bit stereo

static int        audio_error   = AUDIO_OK;
static bool       audio_open    = false;
static int        output_rate   = 0;
static Mix_Music* music         = NULL;
static int64_t    total_frames  = 0;           // the stream's length in output frames

// Written by the mixer thread at each mixing buffer, read by the caller's thread.
// A sequence counter keeps the pair consistent without a lock: odd while writing.
static std::atomic<uint32_t> anchor_seq{0};
static std::atomic<int64_t>  anchor_frames{0};     // frames heard at anchor_time
static std::atomic<double>   anchor_time{0.0};     // monotonic seconds
static std::atomic<int64_t>  mixed_frames{0};      // frames of music handed to the device
static std::atomic<int>      buffer_frames{kBufferFrames};
static std::atomic<bool>     started{false};
static bool                  was_playing = false;  // mixer thread only

static double last_seconds = 0.0;                  // caller's thread: never go back from here

double AudioMonotonicSeconds(void)
{
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Runs on the mixer thread after every mixing buffer.
static void PostMix(void* udata, Uint8* stream, int len)
{
  (void)udata; (void)stream;
  if (!started.load())
    return;
  bool playing = Mix_PlayingMusic() != 0;
  // The buffer in which the music ends still carries its last frames.
  if (!playing && !was_playing)
    return;
  was_playing = playing;

  int frames = len / kBytesPerFrame;
  int64_t mixed = mixed_frames.load() + frames;
  if (mixed > total_frames)
    mixed = total_frames;
  int64_t heard = mixed - frames;       // the buffer just mixed is not heard yet
  if (heard < 0)
    heard = 0;

  anchor_seq.fetch_add(1);
  mixed_frames.store(mixed);
  buffer_frames.store(frames);
  anchor_frames.store(heard);
  anchor_time.store(AudioMonotonicSeconds());
  anchor_seq.fetch_add(1);
}

int AudioInit(int rate)
{
  // SDL would otherwise turn SIGINT and SIGTERM into quit events that nobody reads,
  // and the show could no longer be stopped from outside.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    audio_error = AUDIO_ERROR_INIT;
    return 0;
  }
  if (Mix_OpenAudioDevice(rate, AUDIO_S16SYS, 2, kBufferFrames, NULL, 0) != 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    audio_error = AUDIO_ERROR_DEVICE;
    return 0;
  }
  Mix_Init(MIX_INIT_MP3);
  Mix_SetPostMix(PostMix, NULL);
  output_rate = rate;
  audio_open = true;
  audio_error = AUDIO_OK;
  return 1;
}

int AudioErrorCode(void)
{
  return audio_error;
}

void AudioFree(void)
{
  if (!audio_open)
    return;
  Mix_SetPostMix(NULL, NULL);
  if (music) {
    Mix_FreeMusic(music);
    music = NULL;
  }
  Mix_CloseAudio();
  Mix_Quit();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  audio_open = false;
}

uint32_t AudioStreamOpen(const char* path)
{
  if (!audio_open) {
    audio_error = AUDIO_ERROR_NOINIT;
    return 0;
  }
  // Only a regular local file; a name is never taken for an address.
  struct stat st;
  if (path == NULL || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
    audio_error = AUDIO_ERROR_FILE;
    return 0;
  }
  Mix_Music* opened = Mix_LoadMUS(path);
  if (opened == NULL) {
    audio_error = AUDIO_ERROR_FORMAT;
    return 0;
  }
  if (music) {
    Mix_HaltMusic();
    Mix_FreeMusic(music);
  }
  music = opened;

  // A new stream starts its clock from nothing.
  SDL_LockAudio();
  started.store(false);
  was_playing = false;
  anchor_seq.store(0);
  anchor_frames.store(0);
  anchor_time.store(0.0);
  mixed_frames.store(0);
  last_seconds = 0.0;
  SDL_UnlockAudio();

  double duration = Mix_MusicDuration(music);
  total_frames = duration > 0.0 ? (int64_t)(duration * output_rate + 0.5) : 0;
  audio_error = AUDIO_OK;
  return kStreamHandle;
}

uint64_t AudioStreamLength(uint32_t stream)
{
  if (stream != kStreamHandle || music == NULL) {
    audio_error = AUDIO_ERROR_HANDLE;
    return AUDIO_LENGTH_UNKNOWN;
  }
  return (uint64_t)total_frames * kBytesPerFrame;
}

void AudioStreamPlay(uint32_t stream)
{
  if (stream != kStreamHandle || music == NULL) {
    audio_error = AUDIO_ERROR_HANDLE;
    return;
  }
  SDL_LockAudio();
  started.store(true);
  was_playing = true;
  Mix_PlayMusic(music, 0);
  SDL_UnlockAudio();
}

// A consistent copy of what the mixer thread last wrote.
static void ReadAnchor(int64_t* heard, double* at, int64_t* mixed, int* buffered)
{
  uint32_t before, after;
  do {
    before = anchor_seq.load();
    *heard = anchor_frames.load();
    *at = anchor_time.load();
    *mixed = mixed_frames.load();
    *buffered = buffer_frames.load();
    after = anchor_seq.load();
  } while ((before & 1) != 0 || before != after);
}

double AudioStreamSeconds(uint32_t stream)
{
  if (stream != kStreamHandle || !started.load() || output_rate == 0)
    return last_seconds;

  int64_t heard, mixed;
  double at;
  int buffered;
  ReadAnchor(&heard, &at, &mixed, &buffered);
  if (at == 0.0)                      // playing, but nothing mixed yet
    return last_seconds;

  // Between mixer updates the loudspeaker moves on in real time, but never past the
  // end of what the mixer has handed over.
  double since = AudioMonotonicSeconds() - at;
  double ahead = (double)(mixed - heard) / output_rate;
  if (since > ahead)
    since = ahead;
  if (since < 0.0)
    since = 0.0;
  double seconds = (double)heard / output_rate + since;

  if (seconds > last_seconds)
    last_seconds = seconds;
  return last_seconds;
}

void AudioStreamMixerState(uint32_t stream, double* mixer_position, double* buffered, double* updated_at)
{
  int64_t heard, mixed;
  double at;
  int buffer;
  ReadAnchor(&heard, &at, &mixed, &buffer);
  *mixer_position = (stream == kStreamHandle && music) ? Mix_GetMusicPosition(music) : 0.0;
  *buffered = output_rate > 0 ? (double)buffer / output_rate : 0.0;
  *updated_at = at;
}
