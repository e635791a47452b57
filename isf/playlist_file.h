// The playlist file, data/playlist.txt: which scene the show shows from when, and what
// drives each input of a scene file. Reading it is pure (text in, a table out); what
// the names mean (scene files, their inputs) is checked by the one who loads them.
//
// One entry per line, '#' starts a comment (outside double quotes), blank lines are
// nothing:
//     START_MS SCENE [INPUT=SOURCE]...
//     END_MS end                        (the last line that is not blank)
//     date YYYY-MM-DD                   (anywhere: the DATE scene files see)
// START_MS is music time in ms, 0 or more; the first entry starts at 0 and every start
// is later than the one before; END_MS is later than the last start. SCENE is a
// built-in scene's number (0-4) or a scene file's base name ("data/scenes/NAME.fs");
// a name with spaces stands in double quotes. SOURCE is one of
//     1.5  or  1,0.5,0,1     numbers (one per component)
//     slot:N                 MIDI slot N (0-15)
//     track:NAME             the sync track NAME
//     audio:level|bass|mid|treble|onset|fft|wave   the soundtrack's analysis
//     scene:N  or  scene:NAME   that scene's picture, drawn for it this frame
//     image:PATH             an image under data/ (PATH relative to data/)
//     ramp                   0 at the entry's start to 1 at its end
// A quoted part may stand anywhere in a word (image:"gfx/my picture.png").
#ifndef NIMBORA_ISF_PLAYLIST_FILE_H
#define NIMBORA_ISF_PLAYLIST_FILE_H

#include <stddef.h>

#define PLAYLIST_MAX_ENTRIES   256        // entries before the end (the engine's MAX_PLAYLIST)
#define PLAYLIST_MAX_BINDINGS  1024       // INPUT=SOURCE words in the whole file
#define PLAYLIST_MAX_NAME      128        // a scene, input, track name or image path, with its terminator
#define PLAYLIST_MAX_LINE      4096       // characters of a line
#define PLAYLIST_MAX_BYTES     (1 << 20)  // the whole file
#define PLAYLIST_BUILT_IN      5          // scene numbers 0..4 are the built-in scenes

enum {
  SOURCE_NUMBERS = 0,    // numbers[0..count)
  SOURCE_SLOT,           // slot
  SOURCE_TRACK,          // name
  SOURCE_AUDIO,          // audio: one of AUDIO_SOURCE_*
  SOURCE_SCENE,          // scene >= 0 a built-in scene, else name
  SOURCE_IMAGE,          // name: the path under data/
  SOURCE_RAMP,
};
enum {
  AUDIO_SOURCE_LEVEL = 0, AUDIO_SOURCE_BASS, AUDIO_SOURCE_MID, AUDIO_SOURCE_TREBLE,
  AUDIO_SOURCE_ONSET, AUDIO_SOURCE_FFT, AUDIO_SOURCE_WAVE, NUM_AUDIO_SOURCES
};
extern const char* const audio_source_names[NUM_AUDIO_SOURCES];   // "level", ..., "wave"

typedef struct {
  char  input[PLAYLIST_MAX_NAME];  // the input's NAME
  int   kind;                      // SOURCE_*
  float numbers[4];
  int   count;                     // numbers given (1..4)
  int   slot;                      // 0..15
  int   audio;                     // AUDIO_SOURCE_*
  int   scene;                     // scene:N, 0..4; -1 for scene:NAME
  char  name[PLAYLIST_MAX_NAME];   // track name, scene name, image path
  int   line;                      // where it was written
} PlaylistBinding;

typedef struct {
  double start_ms;
  int    scene;                    // 0..4 a built-in scene; -1: a scene file, name
  char   name[PLAYLIST_MAX_NAME];  // the scene file's base name
  int    first_binding;            // its bindings: bindings[first_binding ..
  int    binding_count;            //                 + binding_count)
  int    line;
} PlaylistFileEntry;

typedef struct {
  int               entry_count;
  PlaylistFileEntry entries[PLAYLIST_MAX_ENTRIES];
  double            end_ms;
  int               binding_count;
  PlaylistBinding   bindings[PLAYLIST_MAX_BINDINGS];
  int               date[3];       // year, month, day; the built-in date unless the file sets one
} PlaylistFile;

// The date scene files see when no playlist sets one.
#define PLAYLIST_DEFAULT_YEAR  2000
#define PLAYLIST_DEFAULT_MONTH 1
#define PLAYLIST_DEFAULT_DAY   1

// Reads a playlist's text (bytes bytes, need not be terminated) into *file. 1 read;
// 0 refused, with "line N: reason" (or a reason about the whole file) in why.
int ParsePlaylistFile(const char* text, size_t bytes, PlaylistFile* file, char* why, size_t why_size);

#endif
