// A small audio layer of our own over SDL2_mixer: one output device and one music
// stream, with a play position that follows what is being heard.
//
// The mixer reports its position in whole mixing buffers, and that position is the
// decoder's, ahead of the loudspeaker by the audio still buffered. The layer counts
// the frames the mixer hands to the device, subtracts the buffer just mixed, and
// interpolates between mixer updates with a monotonic clock. Past the device the sound
// still waits: in an audio server (its buffer of our stream and its sink's latency, as
// the server reports them, learned on a thread of its own), or in a device that reports
// nothing (one more device buffer is taken for it). The position subtracts that latency
// and the user's offset (AudioLatency), moves smoothly, never backwards (a change of
// latency is followed at 5% of real time), and holds at the end once the stream has
// played out and its sound has arrived. A seek moves the position at once (the only way
// it goes back) and holds there until the sound of it arrives; a pause holds it where it
// was last read.
#ifndef NIMBORA_AUDIO_H
#define NIMBORA_AUDIO_H

#include <stdint.h>

// Error codes of this layer (AudioErrorCode).
enum {
  AUDIO_OK            = 0,
  AUDIO_ERROR_INIT    = 1,   // the audio subsystem cannot start
  AUDIO_ERROR_DEVICE  = 2,   // no output device can be opened at the rate asked for
  AUDIO_ERROR_NOINIT  = 3,   // a stream call before AudioInit
  AUDIO_ERROR_FILE    = 4,   // not a readable local file
  AUDIO_ERROR_FORMAT  = 5,   // the file cannot be decoded
  AUDIO_ERROR_HANDLE  = 6,   // not a stream of this layer
  AUDIO_ERROR_NOAUDIO = 7,   // the file opens but its start decodes to no audio at all
  AUDIO_ERROR_SEEK    = 8,   // the decoder cannot move to the position asked for
  AUDIO_ERROR_PARTIAL = 9,   // an MP3 that holds less than it states: its header counts more
                             // bytes or frames, or its last frame runs past its end
};

#define AUDIO_LENGTH_UNKNOWN UINT64_MAX

// The mixing buffer AudioInit asks the device for, in frames (256 to 8192; anything
// else: the default, 1024). Before AudioInit; tests and benchmarks set it.
void     AudioSetBufferFrames(int frames);
int      AudioInit(int rate);                    // default output device; nonzero on success
int      AudioErrorCode(void);                   // code of the last failed call
const char* AudioErrorText(int code);            // a short reason for a code, for messages
void     AudioFree(void);                        // closes the device; streams are gone

// Local files only; 0 on failure, and then a stream already open stays as it was
// (playing on). A new stream replaces the old one: silent, unpaused, at 0. The file is
// read whole into memory and played from there, so that a save over it (a re-export
// written in place) cannot pull the music out from under the stream.
uint32_t AudioStreamOpen(const char* path);
// Replaces the open stream's music with path's, keeping its place: the new music plays
// on from the heard position (at its own end when it is shorter), paused if the stream
// was, silent if it had not started. An MP3 that holds less than it states (a file
// still being written) is refused (AUDIO_ERROR_PARTIAL) like one that does not play;
// on any refusal the old music and its clock go on untouched. Returns 1, or 0 with
// AudioErrorCode set.
int      AudioStreamReplace(uint32_t stream, const char* path);
uint64_t AudioStreamLength(uint32_t stream);     // bytes of decoded 16-bit stereo PCM at the output rate
double   AudioStreamLengthSeconds(uint32_t stream);   // the stream's stated length, seconds
void     AudioStreamPlay(uint32_t stream);       // from 0 (or where a seek put it); once
double   AudioStreamSeconds(uint32_t stream);    // the heard position, seconds, smoothed
// The position that will be heard at `when` (MonotonicSeconds, now or a little ahead: the
// moment a frame drawn now will be seen). Every reading, for whatever moment, is a floor
// for the next: the clock never goes back but by a seek.
double   AudioStreamSecondsAt(uint32_t stream, double when);

// Moves the play position to seconds, clamped to 0 and to the stream's length. The
// clock re-anchors at once: the next AudioStreamSeconds reads the new position and
// moves on from there. Before play the stream will start there; while paused the pause
// stays. Returns 1, or 0 with AudioErrorCode set (bad handle, the decoder cannot seek).
int      AudioStreamSeek(uint32_t stream, double seconds);
// Pauses (paused != 0) or resumes: music and clock stop together and go on from where
// they stopped. The clock holds at the position AudioStreamSeconds last returned, while
// the buffer already handed to the device (at most 1024 frames) plays out; on resume it
// catches up with the music, that much further on. Idempotent; a pause before play
// makes the stream start paused.
void     AudioStreamPause(uint32_t stream, int paused);
int      AudioStreamPaused(uint32_t stream);
// Where the music ran out, seconds (the position the clock holds at), once the stream
// has played to its end; negative while it has not (not started, playing, paused).
double   AudioStreamEndSeconds(uint32_t stream);

// What the decoder printed while the last AudioStreamOpen, AudioStreamReplace,
// AudioStreamPlay or AudioStreamSeek ran (its warnings, "Warning: Xing stream size off
// by more than 1%, ..."), one message a line as it printed them; "" for nothing. Those
// calls keep the decoder's messages off standard error, for the caller to log.
const char* AudioDecoderMessages(void);

// ---------------------------------------------------------------- latency
// Where the latency the position subtracts comes from.
enum {
  AUDIO_LATENCY_NONE   = 0,   // an output that holds nothing past the layer's count (dummy, disk)
  AUDIO_LATENCY_BUFFER = 1,   // one device buffer: an output that reports nothing, or reports 0
  AUDIO_LATENCY_SERVER = 2,   // the audio server's report for our stream
};
typedef struct {
  double seconds;    // the latency wanted: reported + offset
  double reported;   // what the source says (s)
  double offset;     // the user's (s)
  double applied;    // what the clock subtracts now, on its way to `seconds`
  int    source;     // AUDIO_LATENCY_*
} AudioLatencyInfo;
// The user's offset for what nothing reports (a wireless headset, a projector), seconds;
// positive: the sound comes later. Any time; the clock follows without a jump.
void     AudioSetOffset(double seconds);
void     AudioLatency(AudioLatencyInfo* info);
const char* AudioLatencySourceName(int source);  // "server", "buffer", "none"

// For measuring the clock against: the position heard at `when` by the layer's count
// and the latency in use, as it is, without the floor the clock keeps (it can read
// earlier than a reading before it). Negative while the stream is not playing.
double   AudioStreamHeardAt(uint32_t stream, double when);

// What the mixer itself reports, for measuring the clock against it: SDL_mixer's own
// (decoder) position, the audio still buffered ahead of the loudspeaker, and when, in
// MonotonicSeconds (engine/clock.h), the mixer last handed a buffer to the device.
void     AudioStreamMixerState(uint32_t stream, double* mixer_position, double* buffered, double* updated_at);

#endif
