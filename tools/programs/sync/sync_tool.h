// What the files of nimbora-sync share: exit statuses, the plot's layout and colours,
// its picture and the functions one file calls in another. Private to this folder.
//   main.cpp          usage and main: the command line to one command
//   files.cpp         reading the input files; the engine's log kept quiet
//   check.cpp         the dump and check commands
//   plot.cpp          the plot command: lanes, time axis, scenes, slots, legend
//   plot_music.cpp    the plot's music: the playlist's scenes, the driver stepped
//   plot_picture.cpp  the plot's picture: pixels, rectangles, text, the PNG file
//   tracks.cpp        the tracks command, and the sync track lanes of the plot
//   onsets.cpp        the onsets command, and the plot's lanes of the soundtrack
#pragma once

#include "analysis/analysis.h"
#include "sync/sync.h"

#include <string>
#include <vector>

// ---------------------------------------------------------------- exit status
static const int kExitDone     = 0;   // done; for check: every line makes an entry
static const int kExitUnmapped = 1;   // check: some line makes no entry
static const int kExitFailed   = 2;   // bad usage, or a file that cannot be read or written

// ---------------------------------------------------------------- plot: layout and colours
static const int kWidth       = 1600;
static const int kLeft        = 144;   // lane labels
static const int kPlotWidth   = 1440;  // music time from x = kLeft on
static const int kLanesTop    = 50;    // title and scene names above
static const int kLaneHeight  = 34;
static const int kLanePad     = 4;     // between a lane's edge and its marks
static const int kAxisHeight  = 34;
static const int kStepMs      = 10;         // default logic-step interval, ms of music
static const int kTimeRoundMs = 10000;      // the time axis ends on a multiple of this
static const int kLongestMs   = 3600000;    // music time driven at most: an hour
static const int kAudioLanes  = 2;          // --audio: the soundtrack's level, its onsets
extern int plot_lanes;    // slot lanes, then one per sync track, then the audio lanes
extern int plot_height;   // pixels: title, lanes and time axis

typedef struct {
  unsigned char r, g, b;
} Color;

static const Color kPaper    = {255, 255, 255};
static const Color kLaneTint = {242, 243, 247};
static const Color kGrid     = {218, 218, 222};
static const Color kInk      = {25, 25, 30};
static const Color kDimInk   = {150, 150, 158};
static const Color kScene    = {0, 140, 70};
static const Color kTrigger  = {210, 40, 30};
static const Color kParam    = {30, 80, 200};
static const Color kTrack    = {220, 120, 0};

typedef struct {
  std::vector<unsigned char> rgb;   // kWidth * plot_height pixels, rows top down
} Picture;

// What the driver left in the slots after one logic step.
typedef struct {
  signed char value[NUM_SLOTS];   // -1, a note number or a controller value
  signed char type[NUM_SLOTS];    // -1, 0 trigger, 1 parameter
} SlotState;

typedef struct {
  int at_ms;    // first whole ms of the range
  int scene;    // scene index, -1: the show's end, where the playlist picks none
} SceneStart;

// ---------------------------------------------------------------- functions
// files.cpp
int CanRead(const char* path, const char* what);    // 1 readable regular file; 0 said why
int CanReadMidi(const char* path, int* tracks);     // 1 the reader accepts it; 0 said why
int QuietBegin(void);                               // engine log to /dev/null; for QuietEnd
void QuietEnd(int saved);                           // standard output back
void LoadTimelineQuietly(const char* midiPath);     // the engine's timeline, no dump

// check.cpp
int Dump(const char* midiPath);                     // the dump command; its exit status
int Check(const char* midiPath, const char* mappingPath);   // the check command

// plot.cpp
int LaneTop(int slot);                              // y of a lane's top, slot or track lane
int Plot(const char* midiPath, const char* mappingPath, const char* outPath, int step,
         bool audio);                               // audio: the soundtrack's lanes too

// plot_music.cpp
// The playlist file (data/playlist.txt) in force as the show's start-up puts it, when
// there is one, its scene files read by their headers; false when the show would refuse
// it or a scene file it names (said on standard error, as "nimbora-sync: FILE: reason").
bool LoadPlaylistQuietly(void);
std::vector<SceneStart> PlaylistScenes(void);       // the playlist's entries and the show's end
const char* PlotSceneName(int scene);               // the scene's name; "end" for the show's end
int Drive(int step, int playlistEnd, std::vector<SlotState>* steps);   // end of the axis, ms

// plot_picture.cpp
void Put(Picture* pic, int x, int y, Color c);      // one pixel; off the picture: nothing
void FillRect(Picture* pic, int x0, int y0, int x1, int y1, Color c);   // corners included
int TextWidth(const std::string& text, int scale);  // pixels
void DrawText(Picture* pic, int x, int y, const std::string& text, int scale, Color c);
// Through a temporary file, never over one of inputs (output_file.h); 1 written, 0 said why.
int WritePng(const char* path, const Picture* pic, const char* const* inputs, int input_count);

// tracks.cpp
int FindTracks(void);                               // 0 when a track file was refused
int Tracks(const char* midiPath);                   // the tracks command
void DrawTracks(Picture* pic, int end);             // one lane per sync track

// onsets.cpp
// The analysis of the MP3 at path (what: its kind, for messages), with a warning when
// it stops decoding partway; NULL when it cannot be read or nothing decodes (said why).
AudioAnalysis* AnalyseMp3(const char* path, const char* what);
int Onsets(const char* mp3Path, const char* outPath, int bands);   // the onsets command
void DrawAudioLanes(Picture* pic, const AudioAnalysis* a, int first, int end);   // level, onsets
