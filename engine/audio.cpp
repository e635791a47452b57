// The audio layer over SDL2_mixer. See audio.h for what the position means.
#include "engine/audio.h"
#include "engine/audio_server.h"
#include "engine/clock.h"
#include "engine/heard_clock.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_mixer.h>
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string.h>

#include <atomic>

static const uint32_t kStreamHandle   = 1;     // the layer holds one stream
static const int      kBufferFrames   = 1024;  // one mixing buffer by default: about 23 ms at 44100 Hz
static const int      kMinBufferFrames = 256;  // AudioSetBufferFrames' range
static const int      kMaxBufferFrames = 8192;
static const int      kBytesPerFrame  = 4;     // 16-bit stereo

static const int      kCheckBytes     = 32768; // of the file after its ID3 tag, decoded at open
static const int      kTailBytes      = 4096;  // of the file's end, where tags are looked for
static const int      kMinAudioFrames = 441;   // 10 ms: less is no audio (no MP3 frame is shorter)
static const int      kMaxDevices     = 16;    // device ids searched for the mixer's own
static const size_t   kMessagesSize   = 4096;  // the decoder's messages kept from one call

static int        audio_error   = AUDIO_OK;
static bool       audio_open    = false;
static int        output_rate   = 0;
static Mix_Music* music         = NULL;
static unsigned char* music_bytes = NULL;      // the file the music plays from, in memory
static int64_t    total_frames  = 0;           // the stream's length in output frames
static double     music_seconds = 0.0;         // the stream's stated length
static double     start_seconds = 0.0;         // where AudioStreamPlay starts: 0, or a seek before play
static SDL_AudioDeviceID mixer_device = 0;     // the device the mixer opened
static int        device_frames = kBufferFrames;  // the mixing buffer asked for at AudioInit

// The latency beyond the layer's count: the server's report when there is one, else the
// fallback of the output (see AudioInit), plus the user's offset. Caller's thread.
static int         latency_fallback_source = AUDIO_LATENCY_NONE;
static double      latency_fallback = 0.0;      // s
static double      latency_offset   = 0.0;      // s; positive: the sound comes later
static LatencySlew latency_slew;

// Written by the mixer thread at each mixing buffer, read by the caller's thread.
// A sequence counter keeps the pair consistent without a lock: odd while writing.
static std::atomic<uint32_t> anchor_seq{0};
static std::atomic<int64_t>  anchor_frames{0};     // frames heard at anchor_time
static std::atomic<double>   anchor_time{0.0};     // monotonic seconds
static std::atomic<int64_t>  mixed_frames{0};      // frames of music handed to the device
static std::atomic<int>      buffer_frames{kBufferFrames};
static std::atomic<bool>     started{false};
static std::atomic<bool>     paused{false};        // music and clock held
static std::atomic<bool>     ended{false};         // the music has played out
static bool                  was_playing = false;  // mixer thread, or the caller under LockMixer

static double last_seconds = 0.0;                  // caller's thread: never go back from here

// The mixer mixes each buffer with its device locked. Holding that lock, the caller can
// change the music and the anchor together, and no buffer is counted half by the old
// and half by the new. SDL_LockAudio would lock the device of SDL_OpenAudio, which the
// mixer does not use; the mixer does not name its own, but it is the only one open.
static void LockMixer(void)   { SDL_LockAudioDevice(mixer_device); }
static void UnlockMixer(void) { SDL_UnlockAudioDevice(mixer_device); }

static SDL_AudioDeviceID FindMixerDevice(void)
{
  for (SDL_AudioDeviceID id = 2; id < kMaxDevices; id++)
    if (SDL_GetAudioDeviceStatus(id) != SDL_AUDIO_STOPPED)
      return id;
  return 0;
}

// Runs on the mixer thread after every mixing buffer. While paused the mixer mixes no
// music, and nothing is counted.
static void PostMix(void* udata, Uint8* stream, int len)
{
  (void)udata; (void)stream;
  if (!started.load() || paused.load())
    return;
  bool playing = Mix_PlayingMusic() != 0;
  // The buffer in which the music ends still carries its last frames.
  if (!playing && !was_playing)
    return;
  was_playing = playing;
  if (!playing)
    ended.store(true);

  int frames = len / kBytesPerFrame;
  int64_t mixed = mixed_frames.load() + frames;
  if (mixed > total_frames)
    mixed = total_frames;
  int64_t heard = mixed - frames;       // the buffer just mixed is not heard yet
  if (heard < 0)
    heard = 0;

  // The caller writes the anchor only under LockMixer, and this runs under the same
  // lock (the mixer's device lock): its last values are stable here.
  double at = SmoothedMixTime(anchor_time.load(), (double)buffer_frames.load() / output_rate,
                              MonotonicSeconds());
  anchor_seq.fetch_add(1);
  mixed_frames.store(mixed);
  buffer_frames.store(frames);
  anchor_frames.store(heard);
  anchor_time.store(at);
  anchor_seq.fetch_add(1);
}

// ---------------------------------------------------------------- the decoder's messages
// libmpg123, which SDL_mixer plays MP3s through, prints its warnings and notes on
// standard error and offers no way to take them ("Warning: Xing stream size off by more
// than 1%, ..."). While a stream call runs the decoder on the caller's thread (open,
// replace, play, seek), standard error goes into a pipe of ours, and what came out is
// kept for the caller's log (AudioDecoderMessages). The pipe does not block: should the
// decoder fill it, the rest is lost, never the program stalled. Anything another thread
// writes to standard error meanwhile goes the same way; what the mixer thread's decoding
// prints while the music plays still reaches standard error.
static char decoder_messages[kMessagesSize];

typedef struct {
  int saved;   // standard error as it was; -1 when not caught
  int pipe;    // the read end
} CaughtMessages;

static CaughtMessages CatchDecoderMessages(void)
{
  CaughtMessages caught = {-1, -1};
  decoder_messages[0] = '\0';
  int ends[2];
  fflush(stderr);
  if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0)
    return caught;
  caught.saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
  if (caught.saved < 0 || dup2(ends[1], STDERR_FILENO) < 0) {
    if (caught.saved >= 0)
      close(caught.saved);
    close(ends[0]);
    close(ends[1]);
    caught.saved = -1;
    return caught;
  }
  close(ends[1]);
  caught.pipe = ends[0];
  return caught;
}

// Standard error back as it was, and what the decoder wrote into decoder_messages.
static void KeepDecoderMessages(CaughtMessages caught)
{
  if (caught.saved < 0)
    return;
  fflush(stderr);
  dup2(caught.saved, STDERR_FILENO);
  close(caught.saved);
  size_t held = 0;
  ssize_t got;
  while (held + 1 < kMessagesSize && (got = read(caught.pipe, decoder_messages + held, kMessagesSize - 1 - held)) > 0)
    held += (size_t)got;
  decoder_messages[held] = '\0';
  close(caught.pipe);
}

const char* AudioDecoderMessages(void)
{
  return decoder_messages;
}

// Where the latency comes from on this output. SDL's PulseAudio backend plays through a
// server that holds more than the layer counts: it is asked (audio_server.cpp), and until
// it answers (or where it answers 0: pipewire-pulse) one more device buffer stands in,
// which is what the server holds besides its sink's latency. The dummy and disk drivers
// hold nothing past what the layer counts. Other outputs report nothing to us: one
// device buffer, which is what their device holds besides the one just mixed.
static void StartLatency(void)
{
  const char* driver = SDL_GetCurrentAudioDriver();
  bool silent = driver && (strcmp(driver, "dummy") == 0 || strcmp(driver, "disk") == 0);
  latency_fallback_source = silent ? AUDIO_LATENCY_NONE : AUDIO_LATENCY_BUFFER;
  latency_fallback = silent ? 0.0 : (double)device_frames / output_rate;
  if (driver && strcmp(driver, "pulseaudio") == 0)
    ServerLatencyStart();
  LatencySlewReset(&latency_slew, latency_fallback + latency_offset);
}

void AudioSetBufferFrames(int frames)
{
  if (frames < kMinBufferFrames || frames > kMaxBufferFrames)
    frames = kBufferFrames;
  device_frames = frames;
}

void AudioSetOffset(double seconds)
{
  latency_offset = seconds;
}

void AudioLatency(AudioLatencyInfo* info)
{
  double server;
  if (ServerLatency(&server)) {
    info->source = AUDIO_LATENCY_SERVER;
    info->reported = server;
  } else {
    info->source = latency_fallback_source;
    info->reported = latency_fallback;
  }
  info->offset = latency_offset;
  info->seconds = info->reported + info->offset;
  info->applied = latency_slew.applied;
}

const char* AudioLatencySourceName(int source)
{
  switch (source) {
    case AUDIO_LATENCY_SERVER: return "server";
    case AUDIO_LATENCY_BUFFER: return "buffer";
  }
  return "none";
}

// The latency the clock subtracts now: the one wanted, reached without a jump.
static double LatencyInUse(void)
{
  AudioLatencyInfo info;
  AudioLatency(&info);
  return LatencySlewStep(&latency_slew, info.seconds, MonotonicSeconds());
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
  if (Mix_OpenAudioDevice(rate, AUDIO_S16SYS, 2, device_frames, NULL, 0) != 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    audio_error = AUDIO_ERROR_DEVICE;
    return 0;
  }
  mixer_device = FindMixerDevice();
  if (mixer_device == 0) {
    Mix_CloseAudio();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    audio_error = AUDIO_ERROR_DEVICE;
    return 0;
  }
  Mix_Init(MIX_INIT_MP3);
  Mix_SetPostMix(PostMix, NULL);
  output_rate = rate;
  audio_open = true;
  StartLatency();
  audio_error = AUDIO_OK;
  return 1;
}

int AudioErrorCode(void)
{
  return audio_error;
}

const char* AudioErrorText(int code)
{
  switch (code) {
    case AUDIO_OK:            return "no error";
    case AUDIO_ERROR_INIT:    return "the audio subsystem cannot start";
    case AUDIO_ERROR_DEVICE:  return "no audio output device can be opened";
    case AUDIO_ERROR_NOINIT:  return "audio is not initialised";
    case AUDIO_ERROR_FILE:    return "not a readable local file";
    case AUDIO_ERROR_FORMAT:  return "not a format the decoder can play";
    case AUDIO_ERROR_NOAUDIO: return "the file decodes to no audio";
    case AUDIO_ERROR_HANDLE:  return "not an open stream";
    case AUDIO_ERROR_SEEK:    return "the decoder cannot seek in the stream";
    case AUDIO_ERROR_PARTIAL: return "the file holds less than its header states";
  }
  return "unknown audio error";
}

void AudioFree(void)
{
  if (!audio_open)
    return;
  ServerLatencyStop();
  Mix_SetPostMix(NULL, NULL);
  if (music) {
    Mix_FreeMusic(music);
    music = NULL;
  }
  free(music_bytes);
  music_bytes = NULL;
  Mix_CloseAudio();
  Mix_Quit();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  audio_open = false;
}

// The file as the decoder sees it while checking for audio: its whole size and its tail
// (where tags are looked for), but its data only up to a limit, where it seems to end.
// A short copy in memory instead would contradict the length the header states, and
// the decoder would warn about that on standard error.
typedef struct {
  SDL_RWops* file;
  Sint64     size;
  Sint64     limit;
} PrefixView;

static Sint64 PrefixSize(SDL_RWops* ops)
{
  return ((PrefixView*)ops->hidden.unknown.data1)->size;
}

static Sint64 PrefixSeek(SDL_RWops* ops, Sint64 offset, int whence)
{
  return SDL_RWseek(((PrefixView*)ops->hidden.unknown.data1)->file, offset, whence);
}

static size_t PrefixRead(SDL_RWops* ops, void* out, size_t size, size_t count)
{
  PrefixView* view = (PrefixView*)ops->hidden.unknown.data1;
  Sint64 at = SDL_RWtell(view->file);
  if (size == 0 || at < 0)
    return 0;
  if (at < view->size - kTailBytes) {
    if (at >= view->limit)
      return 0;
    Sint64 room = (view->limit - at) / (Sint64)size;
    if ((Sint64)count > room)
      count = (size_t)room;
  }
  return SDL_RWread(view->file, out, size, count);
}

static size_t PrefixWrite(SDL_RWops* ops, const void* in, size_t size, size_t count)
{
  (void)ops; (void)in; (void)size; (void)count;
  return 0;
}

static int PrefixClose(SDL_RWops* ops)
{
  PrefixView* view = (PrefixView*)ops->hidden.unknown.data1;
  SDL_RWclose(view->file);
  SDL_FreeRW(ops);
  return 0;
}

// Whether the start of the file decodes to some audio: up to kCheckBytes after its ID3
// tag (which can hold pictures of any size) go through the decoder as one sound.
static bool DecodesAudio(const unsigned char* bytes, size_t length)
{
  PrefixView view;
  view.file = SDL_RWFromConstMem(bytes, (int)length);
  if (view.file == NULL)
    return false;
  view.size = SDL_RWsize(view.file);
  unsigned char head[10];
  Sint64 tag = 0;
  if (SDL_RWread(view.file, head, 1, sizeof head) == sizeof head && memcmp(head, "ID3", 3) == 0)
    tag = 10 + ((Sint64)(head[6] & 0x7f) << 21 | (Sint64)(head[7] & 0x7f) << 14 |
                (Sint64)(head[8] & 0x7f) << 7 | (Sint64)(head[9] & 0x7f));
  SDL_RWseek(view.file, 0, RW_SEEK_SET);
  view.limit = tag + kCheckBytes;

  SDL_RWops* ops = SDL_AllocRW();
  if (ops == NULL) {
    SDL_RWclose(view.file);
    return false;
  }
  ops->size = PrefixSize;
  ops->seek = PrefixSeek;
  ops->read = PrefixRead;
  ops->write = PrefixWrite;
  ops->close = PrefixClose;
  ops->hidden.unknown.data1 = &view;
  Mix_Chunk* chunk = Mix_LoadWAV_RW(ops, 1);   // closes ops and the file
  if (chunk == NULL)
    return false;
  bool audio = chunk->alen / kBytesPerFrame >= (Uint32)kMinAudioFrames;
  Mix_FreeChunk(chunk);
  return audio;
}

// A file opened aside: the music and the memory it plays from.
typedef struct {
  Mix_Music*     music;
  unsigned char* bytes;
  size_t         length;
} OpenedFile;

static void CloseOpened(OpenedFile* opened)
{
  if (opened->music)
    Mix_FreeMusic(opened->music);
  free(opened->bytes);
  opened->music = NULL;
  opened->bytes = NULL;
}

// The whole file into memory; 0 when it is not a regular local file or cannot be read.
static int ReadWholeFile(const char* path, OpenedFile* opened)
{
  // Only a regular local file; a name is never taken for an address.
  struct stat st;
  if (path == NULL || stat(path, &st) != 0 || !S_ISREG(st.st_mode))
    return 0;
  FILE* file = fopen(path, "rb");
  if (file == NULL)
    return 0;
  size_t size = (size_t)st.st_size;
  opened->bytes = (unsigned char*)malloc(size > 0 ? size : 1);
  opened->length = opened->bytes ? fread(opened->bytes, 1, size, file) : 0;
  int ok = opened->bytes != NULL && !ferror(file);
  fclose(file);
  if (!ok) {
    free(opened->bytes);
    opened->bytes = NULL;
  }
  return ok;
}

// Opens the file aside: read whole, a music the decoder accepts, some audio at its
// start. 0 with audio_error set, and nothing kept, on failure.
static int OpenAside(const char* path, OpenedFile* opened)
{
  opened->music = NULL;
  opened->bytes = NULL;
  opened->length = 0;
  if (!ReadWholeFile(path, opened)) {
    audio_error = AUDIO_ERROR_FILE;
    return 0;
  }
  SDL_RWops* ops = SDL_RWFromConstMem(opened->bytes, (int)opened->length);
  opened->music = ops ? Mix_LoadMUS_RW(ops, 1) : NULL;
  if (opened->music == NULL) {
    CloseOpened(opened);
    audio_error = AUDIO_ERROR_FORMAT;
    return 0;
  }
  // A header alone opens, with the length it states, and then plays nothing: the clock
  // would stand at 0 for good.
  if (!DecodesAudio(opened->bytes, opened->length)) {
    CloseOpened(opened);
    audio_error = AUDIO_ERROR_NOAUDIO;
    return 0;
  }
  return 1;
}

// The new music in place of the old one (halted and freed), with its lengths. Under
// LockMixer, or before the music starts.
static void TakeMusic(OpenedFile* opened)
{
  if (music) {
    Mix_HaltMusic();
    Mix_FreeMusic(music);
  }
  free(music_bytes);
  music = opened->music;
  music_bytes = opened->bytes;
  double duration = Mix_MusicDuration(music);
  music_seconds = duration > 0.0 ? duration : 0.0;
  total_frames = duration > 0.0 ? (int64_t)(duration * output_rate + 0.5) : 0;
}

static uint32_t OpenStream(const char* path)
{
  if (!audio_open) {
    audio_error = AUDIO_ERROR_NOINIT;
    return 0;
  }
  OpenedFile opened;
  if (!OpenAside(path, &opened))
    return 0;

  // A new stream starts its clock from nothing.
  LockMixer();
  TakeMusic(&opened);
  started.store(false);
  paused.store(false);
  ended.store(false);
  was_playing = false;
  anchor_seq.store(0);
  anchor_frames.store(0);
  anchor_time.store(0.0);
  mixed_frames.store(0);
  last_seconds = 0.0;
  start_seconds = 0.0;
  UnlockMixer();
  audio_error = AUDIO_OK;
  return kStreamHandle;
}

double AudioStreamLengthSeconds(uint32_t stream)
{
  if (stream != kStreamHandle || music == NULL) {
    audio_error = AUDIO_ERROR_HANDLE;
    return 0.0;
  }
  return music_seconds;
}

uint64_t AudioStreamLength(uint32_t stream)
{
  if (stream != kStreamHandle || music == NULL) {
    audio_error = AUDIO_ERROR_HANDLE;
    return AUDIO_LENGTH_UNKNOWN;
  }
  return (uint64_t)total_frames * kBytesPerFrame;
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

// The whole frame at or after seconds: a clock set there never reads earlier than the
// time asked for (a seek to a scene's first ms lands in that scene, not a frame before).
static int64_t FrameAtOrAfter(double seconds)
{
  int64_t frames = (int64_t)ceil(seconds * output_rate - 1e-6);
  return frames < total_frames ? frames : total_frames;
}

// Moves the anchor to frames, with nothing mixed from there yet: the clock reads that
// position until the mixer hands over the first buffer from it. Under LockMixer.
static void Reanchor(int64_t frames)
{
  anchor_seq.fetch_add(1);
  anchor_frames.store(frames);
  mixed_frames.store(frames);
  anchor_time.store(0.0);
  anchor_seq.fetch_add(1);
  last_seconds = (double)frames / output_rate;   // a seek is the one way back
  // The clock jumps here anyway: the latency in use may jump to the one wanted.
  AudioLatencyInfo info;
  AudioLatency(&info);
  LatencySlewReset(&latency_slew, info.seconds);
}

// Starts the music at seconds (paused if a pause is in force), or, at the stream's end,
// leaves it played out there. Under LockMixer; 0 if the decoder cannot seek.
static int StartAt(double seconds)
{
  if (seconds >= music_seconds && seconds > 0.0) {
    Mix_HaltMusic();
    was_playing = false;
    ended.store(true);
    Reanchor(total_frames);
    return 1;
  }
  // Mix_PlayMusic is this with position 0.
  if (Mix_FadeInMusicPos(music, 0, 0, seconds) != 0)
    return 0;
  if (paused.load())
    Mix_PauseMusic();
  was_playing = true;
  ended.store(false);
  Reanchor(FrameAtOrAfter(seconds));
  return 1;
}

// ---------------------------------------------------------------- is an MP3 whole?
// A file being written in place (an encoder's re-export over the soundtrack) opens and
// plays as far as it has got, with a header that states either the whole length or
// nothing yet. LAME and ffmpeg write a Xing/Info frame first, with its frame and byte
// counts zero until the encoder ends and goes back to fill them in; a file written
// without one is caught by its last frame running past the end of the file.

static const size_t kId3HeaderBytes = 10;

// The length in bytes of the MPEG-1/2/2.5 Layer III frame whose header is at h (4 bytes);
// 0 when the bytes are no such header.
static long Mp3FrameBytes(const unsigned char* h)
{
  static const int kKbps[2][16] = {
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},   // MPEG-1
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},       // MPEG-2 and 2.5
  };
  static const int kRates[4][3] = {
    {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000},
  };
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0)
    return 0;
  int version = (h[1] >> 3) & 3, layer = (h[1] >> 1) & 3;
  int bitrate = h[2] >> 4, rate = (h[2] >> 2) & 3, padding = (h[2] >> 1) & 1;
  if (version == 1 || layer != 1 || rate == 3 || kKbps[version != 3][bitrate] == 0)
    return 0;
  long kbps = kKbps[version != 3][bitrate];
  return (version == 3 ? 144000L : 72000L) * kbps / kRates[version][rate] + padding;
}

static uint32_t BigEndian32(const unsigned char* b)
{
  return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | (uint32_t)b[3];
}

// 0 when the bytes are an MP3 that holds less than it states; 1 when it holds it all,
// and for anything this cannot judge (no MP3 frames where they should start).
static int Mp3Whole(const unsigned char* bytes, size_t length)
{
  size_t start = 0;
  if (length >= kId3HeaderBytes && memcmp(bytes, "ID3", 3) == 0) {
    start = kId3HeaderBytes + ((size_t)(bytes[6] & 0x7f) << 21 | (size_t)(bytes[7] & 0x7f) << 14 |
                               (size_t)(bytes[8] & 0x7f) << 7 | (size_t)(bytes[9] & 0x7f));
    if (bytes[5] & 0x10)
      start += kId3HeaderBytes;            // a footer after the tag
    if (start > length)
      return 0;                            // the tag itself is cut
  }
  if (start + 4 > length || Mp3FrameBytes(bytes + start) == 0)
    return 1;
  long first = Mp3FrameBytes(bytes + start);
  // The Xing/Info frame: its flags, then the frame count (flag 1) and byte count (flag 2).
  for (size_t at = start + 4; at + 16 <= length && at < start + (size_t)first; at++) {
    if (memcmp(bytes + at, "Xing", 4) != 0 && memcmp(bytes + at, "Info", 4) != 0)
      continue;
    uint32_t flags = BigEndian32(bytes + at + 4);
    size_t field = at + 8;
    if (flags & 1) {
      if (BigEndian32(bytes + field) == 0)
        return 0;                          // not filled in yet: the encoder is still at work
      field += 4;
    }
    if ((flags & 2) && field + 4 <= length && BigEndian32(bytes + field) > length - start)
      return 0;
    break;
  }
  // Frame after frame to the end; tags or anything else after the frames end the walk.
  size_t at = start;
  while (at + 4 <= length) {
    long frame = Mp3FrameBytes(bytes + at);
    if (frame == 0)
      return 1;
    if (at + (size_t)frame > length)
      return 0;                            // the last frame runs past the end
    at += (size_t)frame;
  }
  return 1;
}

static int ReplaceStream(uint32_t stream, const char* path)
{
  if (!audio_open) {
    audio_error = AUDIO_ERROR_NOINIT;
    return 0;
  }
  if (stream != kStreamHandle || music == NULL) {
    audio_error = AUDIO_ERROR_HANDLE;
    return 0;
  }
  OpenedFile opened;
  if (!OpenAside(path, &opened))
    return 0;
  if (!Mp3Whole(opened.bytes, opened.length)) {
    CloseOpened(&opened);
    audio_error = AUDIO_ERROR_PARTIAL;
    return 0;
  }

  double at = AudioStreamSeconds(stream);   // the heard position, where the new music goes on
  LockMixer();
  TakeMusic(&opened);
  if (at > music_seconds)
    at = music_seconds;
  if (!started.load()) {
    start_seconds = at;                    // AudioStreamPlay starts there
    last_seconds = at;
  } else if (!StartAt(at)) {
    StartAt(0.0);                          // a decoder that cannot seek there plays from the start
  }
  UnlockMixer();
  audio_error = AUDIO_OK;
  return 1;
}

static void PlayStream(uint32_t stream)
{
  if (stream != kStreamHandle || music == NULL) {
    audio_error = AUDIO_ERROR_HANDLE;
    return;
  }
  LockMixer();
  started.store(true);
  if (!StartAt(start_seconds))
    audio_error = AUDIO_ERROR_SEEK;
  UnlockMixer();
}

static int SeekStream(uint32_t stream, double seconds)
{
  if (stream != kStreamHandle || music == NULL) {
    audio_error = AUDIO_ERROR_HANDLE;
    return 0;
  }
  if (!(seconds > 0.0))                 // negative, or not a number
    seconds = 0.0;
  if (seconds > music_seconds)
    seconds = music_seconds;

  int ok = 1;
  LockMixer();
  if (!started.load()) {
    start_seconds = seconds;            // AudioStreamPlay starts there
    last_seconds = seconds;
  } else if (seconds < music_seconds && Mix_PlayingMusic()) {
    // Playing or paused: the decoder moves, and the buffers mixed from now on are
    // counted from the new place.
    ok = Mix_SetMusicPosition(seconds) == 0;
    if (ok)
      Reanchor(FrameAtOrAfter(seconds));
  } else {
    // Played out (or a seek to the very end): the music starts again from there.
    ok = StartAt(seconds);
  }
  UnlockMixer();
  if (!ok) {
    audio_error = AUDIO_ERROR_SEEK;
    return 0;
  }
  return 1;
}

// The stream calls that run the decoder on the caller's thread, with its messages
// caught.
uint32_t AudioStreamOpen(const char* path)
{
  CaughtMessages caught = CatchDecoderMessages();
  uint32_t stream = OpenStream(path);
  KeepDecoderMessages(caught);
  return stream;
}

int AudioStreamReplace(uint32_t stream, const char* path)
{
  CaughtMessages caught = CatchDecoderMessages();
  int replaced = ReplaceStream(stream, path);
  KeepDecoderMessages(caught);
  return replaced;
}

void AudioStreamPlay(uint32_t stream)
{
  CaughtMessages caught = CatchDecoderMessages();
  PlayStream(stream);
  KeepDecoderMessages(caught);
}

int AudioStreamSeek(uint32_t stream, double seconds)
{
  CaughtMessages caught = CatchDecoderMessages();
  int sought = SeekStream(stream, seconds);
  KeepDecoderMessages(caught);
  return sought;
}

void AudioStreamPause(uint32_t stream, int pause)
{
  if (stream != kStreamHandle || music == NULL) {
    audio_error = AUDIO_ERROR_HANDLE;
    return;
  }
  bool want = pause != 0;
  LockMixer();
  if (want != paused.load()) {
    paused.store(want);
    // The buffer handed over last still plays out, but the clock holds where the caller
    // last read it (AudioStreamSeconds): the time it shows is the time it stays at. On
    // resume the clock catches up with the music, at most that buffer further on.
    if (started.load()) {
      if (want)
        Mix_PauseMusic();
      else
        Mix_ResumeMusic();
    }
  }
  UnlockMixer();
}

int AudioStreamPaused(uint32_t stream)
{
  return stream == kStreamHandle && music != NULL && paused.load() ? 1 : 0;
}

double AudioStreamEndSeconds(uint32_t stream)
{
  if (stream != kStreamHandle || music == NULL || !ended.load() || output_rate == 0)
    return -1.0;
  int64_t heard, mixed;
  double at;
  int buffered;
  ReadAnchor(&heard, &at, &mixed, &buffered);
  return (double)mixed / output_rate;
}

// How far past the anchor the clock may run, s: to the end of what the mixer handed
// over, and while the music plays one buffer further, which the mixer hands over next
// (a reading for the moment a frame will be seen looks that far ahead). Once the music
// has played out, no further: the clock holds at its end.
static double AheadSeconds(int64_t heard, int64_t mixed, int buffered)
{
  int64_t ahead = mixed - heard + (ended.load() ? 0 : buffered);
  return (double)ahead / output_rate;
}

double AudioStreamSeconds(uint32_t stream)
{
  return AudioStreamSecondsAt(stream, MonotonicSeconds());
}

double AudioStreamSecondsAt(uint32_t stream, double when)
{
  if (stream != kStreamHandle || !started.load() || output_rate == 0 || paused.load())
    return last_seconds;

  int64_t heard, mixed;
  double at;
  int buffered;
  ReadAnchor(&heard, &at, &mixed, &buffered);
  if (at == 0.0)                      // playing, but nothing mixed yet
    return last_seconds;

  // Between mixer updates the loudspeaker moves on in real time, `latency` behind what
  // the layer hands over. After a seek this reads the target until its sound arrives:
  // the clock holds there.
  double seconds = HeardSecondsAt((double)heard / output_rate, at, AheadSeconds(heard, mixed, buffered),
                                  LatencyInUse(), when);
  if (seconds > last_seconds)
    last_seconds = seconds;
  return last_seconds;
}

double AudioStreamHeardAt(uint32_t stream, double when)
{
  if (stream != kStreamHandle || !started.load() || output_rate == 0 || paused.load())
    return -1.0;
  int64_t heard, mixed;
  double at;
  int buffered;
  ReadAnchor(&heard, &at, &mixed, &buffered);
  if (at == 0.0)
    return -1.0;
  return HeardSecondsAt((double)heard / output_rate, at, AheadSeconds(heard, mixed, buffered),
                        latency_slew.applied, when);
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
