// What the files of nimbora-capture share: its limits, its options, its run state
// and the functions one file calls in another. Private to this folder.
//   options.cpp   messages (Fail, the usage text) and the command line
//   files.cpp     paths and files: the output's temporary name, the log, programs
//   cleanup.cpp   what every exit and stop signal undoes: helpers, unfinished files
//   display.cpp   the X display: the one given, or an Xvfb of our own
//   engine.cpp    the engine under the capture's clock, and its window
//   output.cpp    ffmpeg for an MP4, libpng for PNG images
//   progress.cpp  the progress bar on standard error
//   plan.cpp      a run in chunks: the show stepped through, where each chunk starts
//   state.cpp     the state pass, and a chunk's start from what it stored
//   manifest.cpp  manifests of chunks and state passes, hashes, the GL renderer
//   join.cpp      MP4 chunks into one video with the sound
//   main.cpp      the capture loop, the summary and main
#pragma once

#include "engine/clock.h"
#include "engine/engine.h"
#include "scenes/scenes.h"

#include <X11/Xlib.h>
#include <signal.h>
#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

// ---------------------------------------------------------------- limits
static const int    kMaxSide           = 8192;       // largest width or height, pixels
static const int    kMaxFps            = 240;
static const double kWindowWaitSeconds = 10.0;       // for the window to take its size
static const double kXvfbWaitSeconds   = 10.0;       // for our own X server to answer
static const int    kDisplayTries      = 5;          // attempts to open DISPLAY, 0.1 s apart
static const int    kPipeBytes         = 1 << 20;    // pipe buffer towards ffmpeg
static const int    kProgressWidth     = 30;         // characters of the progress bar
static const double kProgressEvery     = 0.25;       // s between updates on a terminal
static const double kProgressLineEvery = 10.0;       // s between lines elsewhere

// ---------------------------------------------------------------- options (options.cpp)
enum OutputKind { OUTPUT_MP4, OUTPUT_PNGS, OUTPUT_STILL };
enum CaptureMode {
  MODE_CAPTURE,       // pictures: the whole range, or a chunk of it (--frames)
  MODE_PLAN,          // --plan: the grid and where chunks start drawing, on standard output
  MODE_STATE_PASS,    // --state-pass: what chunks start from, stored
  MODE_JOIN,          // --join: MP4 chunks into one video with the sound
  MODE_CHECK_STATE,   // --check-state: whether a state pass is whole, nothing written
};

extern std::string opt_output;     // final path of the output
extern OutputKind  opt_kind;
extern int         opt_width;      // pixels
extern int         opt_height;
extern int         opt_fps;
extern double      opt_start;      // ms of music time, first frame
extern double      opt_end;        // ms, not included
extern double      opt_lead_in;    // ms drawn before the start, not written
extern int         opt_scene;      // a scene number forces it; -1 follows the playlist. --scene
                                   // NAME (opt_scene_file, scene_files.h) has its number once
                                   // start-up has loaded it (FindForcedScene)
extern bool        opt_xvfb;       // render on our own Xvfb even with a display
extern std::string opt_preset;     // x264 preset
extern int         opt_crf;        // x264 constant rate factor
extern CaptureMode opt_mode;
extern bool        opt_frames;     // --frames: a chunk of the grid
extern long        opt_chunk_frames;   // --chunk-frames, 0 if not given
extern std::string opt_state_dir;  // --state-pass DIR, or a chunk's --state DIR ("" none)
extern std::string opt_join_dir;   // --join DIR
extern bool        opt_any_renderer;
extern long        range_first;    // first frame of the grid written
extern long        range_end;      // frame after the last written

// ---------------------------------------------------------------- run state (main.cpp)
extern long   frame_count;         // frames of the grid (written unless --frames picks some)
extern long   lead_frames;         // frames drawn before the grid's first, not written
extern long   progress_total;      // frames the progress bar counts to
extern long   frames_drawn;        // frames drawn so far (all of them, written or not)
extern double capture_ms;          // what the music clock reads now, ms
extern std::string log_path;       // the engine's log, beside the output
extern std::string ffmpeg_path;    // resolved before anything starts

// Cleanup state, read by the exit and signal handlers.
extern pid_t xvfb_pid;             // our own X server, 0 if none
extern pid_t encoder_pid;          // ffmpeg, 0 if not running
extern int   encoder_fd;           // write end of the pipe to ffmpeg
extern char  temp_path[4096];      // file being written, removed unless finished
extern bool  finished;             // the output is complete and under its final name
extern bool  reported;             // a failure has been told on standard error
extern bool  mid_line;             // the progress bar is on the terminal's last line
extern int   user_stderr;          // our standard error while the engine's goes to the log
extern volatile sig_atomic_t frames_written;   // frames of the range handed to ffmpeg
extern volatile sig_atomic_t stop_signal;      // a stop signal that ends the capture early

extern Display* probe_display;     // display.cpp: the connection that found the display usable
extern float forced_scene_start;   // engine.cpp: music time a forced scene started at, ms

// ---------------------------------------------------------------- functions
// options.cpp
void Fail(const char* fmt, ...);                    // "nimbora-capture: <message>", status 1
double FrameMillis(long i);                         // music time of frame i, ms
void ParseOptions(int argc, char** argv);           // sets the opt_ globals, frame_count, lead_frames
// What decides the pictures, one line: size, rate, times, lead-in, scene, rows per beat.
// Chunks, state passes and joins compare it.
std::string PictureOptions(void);

// files.cpp
// Outputs: each written under a temporary name and published by a rename when whole,
// never over a folder, a device or one of the run's inputs (engine/output_file.h).
void AddInput(const std::string& path);             // a file this run reads: no output replaces it
std::string OutputTargetOf(const std::string& path);   // the file that path's output replaces; Fail()s if refused
std::string TempPathFor(const std::string& path);   // hidden name beside that file, with our process id
void Publish(const std::string& path);              // temp_path renamed over path's file; Fail()s if refused
// Removes DIR/.NAME.partial-PID for each of `names` when no process PID runs here (a run
// of the same output killed before it could clean up), saying so on standard error.
// Only this run's own names: on a shared folder, other nodes' runs write other names.
void RemoveDeadLeftovers(const std::string& dir, const std::set<std::string>& names);
std::string FramePath(long i);                      // NAME_000123.png of a PNG sequence
void SetTempPath(const std::string& path);          // the file the exit handler removes
std::string FindProgram(const char* name);          // its path on the PATH, "" if none
std::string LastLogLine(void);                      // the engine log's last non-empty line
void PrepareOutput(void);                           // output writable, standard output to the log
// The end of the playlist file (data/playlist.txt), ms; -1 without one. Fail()s on a
// file the show would refuse ("data/playlist.txt: line N: reason").
double PlaylistFileEnd(void);

// cleanup.cpp
void StopXvfb(void);                                // ends our own X server, if any
void InstallCleanup(void);                          // exit and signal handlers

// display.cpp
void ChooseDisplay(void);                           // DISPLAY usable, or an Xvfb of our own

// engine.cpp
void LoadShow(char* program);                       // the show's start-up stages but audio
void CaptureClockStart(void);                       // the music clock: capture_ms
double CaptureClockSeconds(void);
void SetWindowSize(int width, int height);          // the window and framebuffers take it
void ForceScene(void);                              // --scene after a logic step
void FindForcedScene(void);                         // --scene NAME: opt_scene, after start-up
void PreRoll(void);                                 // the show placed at the first frame

// output.cpp
void StartEncoder(void);                            // ffmpeg reads frames from a pipe
void EncodeFrame(const unsigned char* pixels, size_t bytes);
void FinishEncoder(void);                           // ffmpeg ends; Fail() if it failed
void WritePng(const std::string& path, const unsigned char* pixels, int width, int height);
void FinishStopped(void);                           // a signal stopped it: keep the video, exit
std::string DescribeStatus(int status);             // "status 3", "signal 9"
// Runs ffprobe with args (its messages into the log): true when it ended well, with
// what it printed in text. Fail()s if there is no ffprobe.
bool Ffprobe(const std::vector<const char*>& args, std::string* text);
// ffmpeg's audio filter that pads the soundtrack, from start_ms on, with silence to
// `length` seconds; says so on one line (standard error and the log) when the music ends
// before that.
std::string SoundPadding(double start_ms, double length);

void ShowFrameAt(long i);                           // frame i's time, a logic step, the forced scene

// progress.cpp
void ShowProgress(long done, double elapsed);

// plan.cpp
struct ChunkPlan {
  long first, end;                                  // frames first..end-1 of the grid
  DrawStart start;                                  // where drawing starts, what it loads
};
extern std::vector<FrameShown> shown;               // from -lead_frames on (see Shown)
extern double plan_seconds;                         // what ReplayShow took
FrameShown& Shown(long i);                          // frame i, -lead_frames <= i
// Steps the show from the run's first frame to frame end (excluded) without drawing,
// in a child process, into `shown`. Call it before the window exists: the child loads
// the score and the mapping alone. Fail()s if the stepping fails.
void ReplayShow(long end);
// Frame i, just stepped in `scene` clearing `cleared`, went as planned; Fail()s if not
// (the show would then not be the same run twice).
void CheckStep(long i, int scene, int cleared);
DrawStart PlanRange(long first, long end);          // where frames first..end-1 start drawing
std::vector<ChunkPlan> PlanChunks(void);            // the chunks of opt_chunk_frames frames
std::string BufferList(int buffers);                // "fb,fb2", "-" for none
void PrintPlan(void);                               // --plan

// state.cpp
// --state-pass, after the pre-roll: the folder's manifest removed first (a state pass
// stopped halfway leaves none), the snapshots, then the manifest with their SHA-256 sums.
void RunStatePass(void);
// --check-state: every snapshot that chunks of opt_chunk_frames load is in opt_state_dir,
// of these options, data and engine, with the sum its manifest records; Fail()s if not.
void CheckState(void);
// A chunk that starts at `start`: checks now that the state pass in opt_state_dir holds
// what it loads (Fail()s saying why not) and reads it; LoadStartState puts it into the
// buffers when the frame comes.
void ReadStartState(DrawStart start);
void LoadStartState(void);
extern std::string state_renderer;                  // the state pass's renderer, "" if none used

// manifest.cpp
// A manifest: lines "key value", the first one "nimbora-capture <kind> 1".
struct Manifest {
  std::string path;
  std::vector<std::string> lines;
};
bool ReadManifest(const std::string& path, Manifest* manifest, std::string* why);
std::string ManifestValue(const Manifest& manifest, const char* key);   // first, "" if none
void WriteFileWhole(const std::string& path, const std::string& text);  // temp + rename, Fail()s
std::string OptionValue(const std::string& options, const char* key);   // "fps" of PictureOptions
std::string FileSha256(const std::string& path);   // in hex, as sha256sum; Fail()s if unreadable
std::string BytesSha256(const void* bytes, size_t size);
std::string DataTreeHash(void);                     // of every file under data/
std::string EngineHash(void);                       // of this program
std::string RendererName(void);                     // GL_RENDERER and GL_VERSION
std::string ChunkManifestPath(void);                // beside the chunk
void WriteChunkManifest(DrawStart start);

// join.cpp
// --join: the chunk manifests of the folder read, their files taken as inputs (the
// output may be none of them: Fail()s), before the log or the output is opened.
void ReadJoinChunks(void);
void RunJoin(void);                                 // --join
