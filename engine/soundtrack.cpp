// The soundtrack and the music clock. The soundtrack's heard position is the only
// clock of the show: every logic step turns it into millis, as it will be heard when
// the frame drawn next is seen.
#include "engine/audio.h"
#include "engine/clock.h"
#include "engine/engine.h"
#include "engine/latency.h"
#include "engine/seen.h"

#include <errno.h>
#include <inttypes.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

static const int    kOutputRate     = 44100;  // Hz
static const double kEndSlackMillis = 50.0;   // an end this close to the stated length is the end
static const double kGiveUpSeconds  = 3.0;    // a file cut short that stays so this long is a broken save
static const double kMovedMillis    = 1.0;    // a show this far past a new soundtrack's end is moved to it
static const int    kDecoderLines   = 8;      // of the decoder's messages from one call, at most

uint32_t music_channel = 0;
int      music_started = -1;
SoundtrackHook soundtrack_content_hook  = NULL;
SoundtrackHook soundtrack_replaced_hook = NULL;

static bool end_reported = false;   // the early end of the soundtrack has been told
static int  music_paused = 0;       // the last PauseMusic

// What the decoder printed during the audio layer's last call, as tab lines of the log
// ("\tReplaceSoundtrack() - the decoder says: Warning: ..."): each message once, at
// most kDecoderLines of them. A sound file the show plays well gives none.
static void SayDecoderMessages(const char* who)
{
  const char* text = AudioDecoderMessages();
  char said[kDecoderLines][256];
  int count = 0, more = 0;
  while (*text) {
    size_t length = strcspn(text, "\n");
    char line[256];
    snprintf(line, sizeof line, "%.*s", (int)(length < sizeof line - 1 ? length : sizeof line - 1), text);
    text += length + (text[length] == '\n' ? 1 : 0);
    bool again = line[0] == '\0';
    for (int i = 0; i < count && !again; i++)
      again = strcmp(said[i], line) == 0;
    if (again)
      continue;
    if (count == kDecoderLines) {
      more++;
      continue;
    }
    snprintf(said[count++], sizeof said[0], "%s", line);
    printf("\t%s - the decoder says: %s\n", who, line);
  }
  if (more > 0)
    printf("\t%s - the decoder says %d more things\n", who, more);
}

static void SoundtrackStart(void)
{
  AudioStreamPlay(music_channel);
  SayDecoderMessages("MusicClockStep()");
}

// The music time the frame drawn next will be seen at: what will be heard by then.
static double SoundtrackSeconds(void)
{
  double now = MonotonicSeconds();
  NoteClockRead(now);
  return AudioStreamSecondsAt(music_channel, now + FrameLeadSeconds());
}

static void SoundtrackSeek(double ms)
{
  int sought = AudioStreamSeek(music_channel, ms / 1000.0);
  SayDecoderMessages("SeekMusic()");
  if (!sought) {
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
  clock_start = start ? start : SoundtrackStart;
  clock_seconds = seconds ? seconds : SoundtrackSeconds;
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

int MusicEnded(void)
{
  return music_channel != 0 && AudioStreamEndSeconds(music_channel) >= 0.0;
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
  SayDecoderMessages("InitAudio()");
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
  ReportLatency();
}

// ---------------------------------------------------------------- latency and offset

static const double kLatencyTellMillis = 1.0;   // a smaller change is not told

double opt_audio_offset_ms = 0.0;
int    opt_audio_offset    = 0;
int    latency_log         = 0;

static double told_latency_ms = -1e9;           // the latency the log said last, ms

void ApplyAudioOffset(void)
{
  AudioSetOffset(opt_audio_offset_ms / 1000.0);
  if (opt_audio_offset)
    printf("--- NIMBORA ENGINE: audio offset %+.0f ms\n", opt_audio_offset_ms);
}

void NudgeAudioOffset(double ms)
{
  double offset = opt_audio_offset_ms + ms;
  if (offset > MAX_AUDIO_OFFSET_MS)
    offset = MAX_AUDIO_OFFSET_MS;
  if (offset < -MAX_AUDIO_OFFSET_MS)
    offset = -MAX_AUDIO_OFFSET_MS;
  opt_audio_offset_ms = offset;
  AudioSetOffset(offset / 1000.0);
}

void LatencyText(char* text, size_t size)
{
  AudioLatencyInfo info;
  AudioLatency(&info);
  snprintf(text, size, "%.1f ms: %s %.1f ms, offset %+.0f ms", info.seconds * 1000.0,
           AudioLatencySourceName(info.source), info.reported * 1000.0, info.offset * 1000.0);
}

void ReportLatency(void)
{
  if (!latency_log || music_channel == 0)
    return;
  AudioLatencyInfo info;
  AudioLatency(&info);
  double ms = info.seconds * 1000.0;
  if (fabs(ms - told_latency_ms) <= kLatencyTellMillis)
    return;
  told_latency_ms = ms;
  char text[128];
  LatencyText(text, sizeof text);
  printf("--- NIMBORA ENGINE: audio latency %s\n", text);
}

// ---------------------------------------------------------------- replacing the soundtrack (live mode)

// A file that holds less than it states, as last seen: while it keeps changing it is a
// save in progress; once it has stood still for kGiveUpSeconds it is a broken one.
static struct {
  bool   waiting;
  off_t  size;
  double changed_at;     // monotonic s: when it was first seen at this size
} partial = {false, 0, 0.0};

// A file that may be a save in progress: LATER while it changes or is new, REFUSED once
// it has stood still for kGiveUpSeconds. what: how it falls short.
static int WaitOrRefuse(const char* path, off_t file_size, const char* what, char* text, size_t size)
{
  double now = MonotonicSeconds();
  if (!partial.waiting || partial.size != file_size) {
    if (!partial.waiting)
      printf("\tReplaceSoundtrack() - %s %s: waiting for the rest\n", path, what);
    partial.waiting = true;
    partial.size = file_size;
    partial.changed_at = now;
  }
  if (now - partial.changed_at < kGiveUpSeconds) {
    snprintf(text, size, "%s is being written: waiting for the rest", path);
    return REPLACE_LATER;
  }
  partial.waiting = false;
  printf("\tReplaceSoundtrack() - %s %s and has not changed for %.0f s: the last good soundtrack stays\n",
         path, what, kGiveUpSeconds);
  snprintf(text, size, "%s %s: the last good soundtrack stays", path, what);
  return REPLACE_REFUSED;
}

int ReplaceSoundtrack(const char* path, char* text, size_t size)
{
  struct stat info;
  const char* not_file = NotRegularFile(path);
  if (not_file == NULL && stat(path, &info) != 0)
    not_file = strerror(errno);
  if (not_file != NULL) {
    partial.waiting = false;
    printf("\tReplaceSoundtrack() - %s: %s: the last good soundtrack stays\n", path, not_file);
    snprintf(text, size, "%s: %s: the last good soundtrack stays", path, not_file);
    return REPLACE_REFUSED;
  }
  // An encoder writing over the file empties it first, and may take a while to write
  // its first bytes.
  if (info.st_size == 0)
    return WaitOrRefuse(path, 0, "is empty", text, size);

  const double before = millis;            // where the show stands in the old music
  const int replaced = AudioStreamReplace(music_channel, path);
  SayDecoderMessages("ReplaceSoundtrack()");
  if (replaced) {
    partial.waiting = false;
    end_reported = false;                  // the new music's own end is told again
    double at = AudioStreamSeconds(music_channel) * 1000.0;
    const double length = MusicLengthMillis();
    if (before > length + kMovedMillis) {
      // The new music ends before that time and stands played out at its end: so does
      // the show, its scene and slots placed there as a seek places them.
      at = PlaceShow(length);
      printf("--- NIMBORA ENGINE: ReplaceSoundtrack(\"%s\") - ends at %.0f ms, before the music time %.0f ms: "
             "seek to %.0f ms%s\n", path, length, before, at, MusicPaused() ? ", paused" : "");
      snprintf(text, size, "%s ends at %.0f ms, before %.0f ms: the show stands at its end", path, length, before);
    } else {
      printf("--- NIMBORA ENGINE: ReplaceSoundtrack(\"%s\") - plays on at %.0f ms of %.0f ms%s\n", path, at,
             MusicLengthMillis(), MusicPaused() ? ", paused" : "");
      snprintf(text, size, "%s plays on at %.0f ms", path, at);
    }
    if (soundtrack_content_hook)
      soundtrack_content_hook(path);       // its analysis, when programs read it (old values until ready)
    if (soundtrack_replaced_hook)
      soundtrack_replaced_hook(path);
    return REPLACE_DONE;
  }

  // What does not play yet may still be on its way: an encoder's first bytes are a tag
  // and a header without audio.
  int code = AudioErrorCode();
  if (code == AUDIO_ERROR_PARTIAL)
    return WaitOrRefuse(path, info.st_size, "holds less than its header states", text, size);
  if (code == AUDIO_ERROR_FORMAT || code == AUDIO_ERROR_NOAUDIO) {
    char what[128];
    snprintf(what, sizeof what, "does not play (%s)", AudioErrorText(code));
    return WaitOrRefuse(path, info.st_size, what, text, size);
  }
  partial.waiting = false;
  printf("\tReplaceSoundtrack() - %s cannot be opened (audio error %d: %s): the last good soundtrack stays\n",
         path, code, AudioErrorText(code));
  snprintf(text, size, "%s cannot be opened: %s: the last good soundtrack stays", path, AudioErrorText(code));
  return REPLACE_REFUSED;
}
