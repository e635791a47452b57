// A small audio layer of our own over SDL2_mixer: one output device and one music
// stream, with a play position that follows what is being heard.
//
// The mixer reports its position in whole mixing buffers, and that position is the
// decoder's, ahead of the loudspeaker by the audio still buffered. The layer counts
// the frames the mixer hands to the device, subtracts the buffered audio, and
// interpolates between mixer updates with a monotonic clock, so the position moves
// smoothly, never backwards, and holds at the end once the stream has played out.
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
};

#define AUDIO_LENGTH_UNKNOWN UINT64_MAX

int      AudioInit(int rate);                    // default output device; nonzero on success
int      AudioErrorCode(void);                   // code of the last failed call
void     AudioFree(void);                        // closes the device; streams are gone

uint32_t AudioStreamOpen(const char* path);      // local files only; 0 on failure; silent
uint64_t AudioStreamLength(uint32_t stream);     // bytes of decoded 16-bit stereo PCM at the output rate
void     AudioStreamPlay(uint32_t stream);       // from the start; once
double   AudioStreamSeconds(uint32_t stream);    // the heard position, seconds, smoothed

// What the mixer itself reports, for measuring the clock against it: SDL_mixer's own
// (decoder) position, the audio still buffered ahead of the loudspeaker, and when, on
// the monotonic clock in seconds, the mixer last handed a buffer to the device.
void     AudioStreamMixerState(uint32_t stream, double* mixer_position, double* buffered, double* updated_at);
double   AudioMonotonicSeconds(void);

#endif
