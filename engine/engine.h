// NIMBORA ENGINE core: what every other room stands on, and the show's shared state.
// The window and its offscreen framebuffers, the shader and image loaders (and what a
// loader does with a file that does not load), the soundtrack and its music clock, the
// playlist and the show's place in the music, the transport, the main loop's life.
// Everything here is global and lives for the whole run.
//
// The core names no room above it (sync, model, analysis, scenes, live). Where those
// must follow what the core does (a program built, a soundtrack replaced, a seek), the
// core offers a seam, a hook that is null until the show's script connects it
// (ConnectRooms). The show's script (main, the start-up stages, the frame loop and the
// command line: main.cpp, startup.cpp, frameloop.cpp, options.cpp) is declared here
// too; it is the one part of engine/ that calls every room, by design.
//
// Beside this header: engine/audio.h (the audio layer under the soundtrack),
// engine/clock.h (the clocks the engine measures with), engine/worker.h (heavy work off
// the frame loop).
#ifndef NIMBORA_ENGINE_H
#define NIMBORA_ENGINE_H

#include <GL/glew.h>
#include <stdint.h>

// ---------------------------------------------------------------- table sizes
#define NUM_SCENES        5      // entries in scene_render / scene_logic
#define NUM_COPKILLERS    18     // copkiller1, prip1, ... copkiller9, prip9
#define NUM_ROOMS         3      // room1 .. room3
#define NO_TEXTURE        99999  // LoadTexture's answer for an empty file name
#define NUM_IMAGES        28     // the start-up image list
#define MAX_BROKEN_FILES  64     // files live mode stands in for at once, for the banner
#define MAX_BROKEN_REASON 1024   // a broken file's reason, with the log lines below it

// ---------------------------------------------------------------- the show's data files
#define MODEL_PATH       "data/models/figure01.obj"
#define MIDI_PATH        "data/music/music.mid"
#define MAPPING_PATH     "data/music/mapping.txt"
#define SOUNDTRACK_PATH  "data/music/main_theme.mp3"

// ---------------------------------------------------------------- command line (options.cpp)
// The show takes no options; these serve looking at one moment of it. (Live mode's own
// options are in live.h.)
extern double opt_start_ms;        // music time to start from, ms (--start); 0 by default
extern int    opt_forced_scene;    // 0..NUM_SCENES-1: that scene over the playlist (--scene); -1 none

// Reads our options (those that begin with "--") and leaves the rest in argv for the
// window toolkit. --help prints the usage and exits 0; a bad option prints it on
// standard error and exits 2.
void ParseOptions(int* argc, char** argv);
// Applies --start and --scene before the frame loop: nothing at all without them.
void ApplyStartOptions(void);

// ---------------------------------------------------------------- start-up (startup.cpp)
// The start-up stages, numbered in the order they run.
enum {
  STAGE_BANNER = 1,                // 1. who we are
  STAGE_WINDOW,                    // 2. window, GL context, GLEW, callbacks
  STAGE_PROGRAMS,                  // 3. the eight GLSL programs
  STAGE_IMAGES,                    // 4. the twenty-eight images
  STAGE_MODEL,                     // 5. the model and its material textures
  STAGE_SCORE,                     // 6. every MIDI event, by track, with track names
  STAGE_MAPPING,                   // 7. which track drives which shader slot
  STAGE_SCENES,                    // 8. the playlist file and the scene files it names (nothing
                                   //    at all without a playlist file or --scene NAME)
  STAGE_SOUNDTRACK,                // 9. the soundtrack, open but silent
};
// Runs the start-up stages first..last, one after another; argc and argv go to the
// window toolkit. Each stage deals with its own failures: one that cannot go on says
// why and ends the process with status 1. The show runs them all; a program with a
// music clock of its own (the capture) stops before STAGE_SOUNDTRACK and opens no
// audio device.
void RunStartupStages(int first, int last, int argc, char** argv);
// The seams of the engine core (program_built_hook, soundtrack_content_hook,
// show_placed_hook) connected to the rooms that follow them. RunStartupStages does it
// first; a program that loads or seeks without it calls it once.
void ConnectRooms(void);
// The frame loop's display and idle callbacks on the current window (stage 2 does it).
void ConnectFrameLoop(void);

void PrintBanner(void);            // stage 1: the first line the program writes
void LoadShaderPrograms(void);     // stage 3: the eight programs
void LoadImages(void);             // stage 4: the twenty-eight images

// ---------------------------------------------------------------- start-up failures
// Ends start-up: flushes the log, prints "nimbora: <file>: <reason>" on standard error
// (so that a run with its log in a file still says why it stopped) and exits with 1.
void StartupFailed(const char* file, const char* reason);

// 0 in the show: a data file that does not load ends start-up. 1 in live mode (main
// sets it before start-up): each loader stands in for such a file and goes on (a
// magenta program, a placeholder image, no model, an empty score or mapping), notes it
// with NoteBrokenFile, and a good save brings the real one in. What nothing can stand
// in for ends start-up in both: no data/ folder, no window or GL, no audio device, no
// soundtrack that plays.
extern int startup_stands_in;
// Live mode's start-up: data/ must be a folder, or start-up ends (nothing else is
// looked at without it).
void RequireDataFolder(void);

// Files whose last version did not load and what is drawn in their place, each with
// the reason, for the HUD's banner until a good version loads. (A program that does not
// build is on ProgramFailure's list instead, with its compiler log.) A reason is one
// line, or one line and a compiler's log on the lines below it (cut to fit). A full
// list drops the newest and says so once.
void NoteBrokenFile(const char* file, const char* reason);   // adds, or updates the reason
void NoteMendedFile(const char* file);                        // no longer broken; unknown files: nothing
int  BrokenFileCount(void);
const char* BrokenFile(int i, const char** reason);           // i in 0..BrokenFileCount()-1

// ---------------------------------------------------------------- replacing a data file (live mode)
// Each loader replaces what it owns: it builds the new version aside, swaps it in only
// when it is whole and valid, leaves the old one untouched otherwise and says why. The
// light ones swap at once and return how it went (REPLACE_*). The heavy ones read and
// convert on the worker thread (engine/worker.h) and swap from PollWorker; their
// caller's ReplaceDoneFn is told how it went, once per run, and a request that comes
// while one for the same thing runs makes one more run after it (the run under way is
// then dropped unswapped: it read an older save).
enum {
  REPLACE_REFUSED = 0,   // said why; the last good version stays
  REPLACE_DONE    = 1,   // the new version is in use
  REPLACE_LATER   = 2,   // the file is still being written: ask again once it has settled
};
// path: the file asked for; text: what happened, for people ("data/gfx/noise.jpg
// reloaded", "...: the last good image stays").
typedef void (*ReplaceDoneFn)(const char* path, int outcome, const char* text);

// Why path cannot be read as a data file without waiting: NULL for a regular file,
// else "No such file or directory" (and the other reasons of stat), "is a directory"
// or "is not a regular file". A FIFO or a device would block or never end, so every
// loader asks this before it opens anything.
const char* NotRegularFile(const char* path);

// ---------------------------------------------------------------- frame loop and playlist
typedef void (*SceneRenderCallback)(void);
typedef void (*SceneLogicCallback)(float dt);

extern SceneRenderCallback scene_render[NUM_SCENES];
extern SceneLogicCallback  scene_logic[NUM_SCENES];

extern int   current_scene;        // the scene shown: 0..4 the scene tables', from 5 an added scene; only the playlist writes it
extern float millis;               // music clock, ms; written only by the clock step
extern float scene_start_millis;   // millis at the last scene change, ms
extern int   frame;                // frames displayed so far; only display() increments it

void logic(void);                  // idle callback, and the last step of every display
void display(void);                // display callback
// The show moved on to the music clock's time: the clock, the scene, the scene's logic,
// the MIDI-driven slots. logic() is this and a request for the next frame; a program
// that steps the show without a window (or without drawing) calls it alone.
void StepShow(void);
// Everything display() does to what the show keeps between frames, without drawing a
// picture: the scene's step, the frame count, the logic step. With feedback != 0 a
// scene that has feedback passes (scenes.h, SceneMemory) draws them, and only them,
// into its own buffers. Returns the FEEDBACK_ bits the frame clears.
int  SkipFrame(int feedback);
void demo_playlist(void);          // picks current_scene (and current_entry) from millis
// current_scene, current_entry and scene_start_millis as the show would have them at ms
// had it played from 0: the scene whose range holds ms, started at the range's start
// (past the end of the show, the last scene; before 0 or not a number, the first).
void SeekPlaylist(float ms);
void keyPress(unsigned char key, int x, int y);
void quit(void);
bool Quitting(void);                // true from quit() on: the toolkit may still hand over events
void StartMainLoop(void);          // until a key or a stop signal; see StopSignal
int  StopSignal(void);             // 0, or the signal (SIGTERM, SIGINT, SIGHUP) that ended the loop
void dummy(float dt);              // the empty scene logic

// Forces a scene over the playlist: a scene number (0..SceneCount()-1), or -1 to let
// the playlist choose. Set by --scene and the live mode's number keys.
extern int scene_override;

// Scenes: the five built in (0..NUM_SCENES-1, drawn by the scene tables) and the scenes
// other rooms add at start-up (scene files, numbered from NUM_SCENES on), each with a
// name for people. Only the room that adds a scene draws it.
#define MAX_SCENES (NUM_SCENES + 59)   // built-in and added scenes together
extern const char* const scene_names[NUM_SCENES];   // one name per built-in scene, for people
// Adds a scene under name (copied, cut to 127 characters): its number, or -1 when the
// table is full (one message naming it). The number stays for the whole run.
int         AddScene(const char* name);
int         SceneCount(void);            // NUM_SCENES and the scenes added since
const char* SceneName(int scene);        // "" for a number that is no scene
// The scene of this name, or -1. An added scene comes before a built-in one of the
// same name (--scene eye shows data/scenes/eye.fs when start-up loaded it).
int         FindScene(const char* name);

// The playlist: entry e shows its scene from its start until the next entry starts; the
// last entry (scene -1) is the show's end, past which the current scene stays. The
// built-in playlist is the one place the show's own timing is written down; a playlist
// file (data/playlist.txt) puts its own in force in its place (SetPlaylist), for
// everything that reads the playlist.
#define NUM_PLAYLIST 3             // entries of the built-in playlist before the show's end
#define MAX_PLAYLIST 256           // entries of any playlist before its end
typedef struct {
  int   scene;                     // a scene number; -1 for the show's end
  float start_ms;                  // music time, ms
} PlaylistEntry;
extern const PlaylistEntry playlist[NUM_PLAYLIST + 1];   // the built-in playlist

int   PlaylistEntries(void);       // entries of the playlist in force, before its end
float PlaylistStart(int entry);    // entry's start; entry PlaylistEntries(): the show's end
int   PlaylistScene(int entry);    // entry's scene; -1 for the show's end
// The entry whose range, closed below and open above, holds ms; -1 before the first,
// from the show's end on, or for a time that is not a number.
int   PlaylistEntryAt(float ms);
// Puts entries[0..count] in force (count entries, then the end, scene -1), copied:
// starts must rise and count be 1..MAX_PLAYLIST. NULL: the built-in playlist again.
// The scene and its start are placed at millis as SeekPlaylist places them. 0 when
// the entries are no playlist (nothing changes), else 1.
int   SetPlaylist(const PlaylistEntry* entries, int count);
// The entry the show is in: set with current_scene by the playlist; -1 while a scene
// is forced. A new entry restarts its scene's time (scene_start_millis) even when it
// shows the scene the entry before showed.
extern int current_entry;

// Seams for the live mode; both null in the show. logic_hook runs right after the clock
// step of every logic(); overlay_hook draws over the finished window picture before the
// swap, so nothing it draws reaches a scene or a capture.
typedef void (*FrameHook)(void);
extern FrameHook logic_hook;
extern FrameHook overlay_hook;

// ---------------------------------------------------------------- window and framebuffers
extern int g_Width, g_Height;      // window size; 800x600 until the first reshape
extern GLfloat g_nearPlane, g_farPlane;

// Offscreen framebuffers: new names at every reshape, so read these when drawing.
extern GLuint fb, fb_tex, depth_rb;
extern GLuint fb2, fb_tex2, depth_rb2;
extern GLuint fake_framebuffer, fake_framebuffer_tex, depth_rb3;

void InitGraphics(int argc, char** argv);
void reshape(int width, int height);
void InitFBO(void);

// A texture of the window's size that holds a copy of fb_tex, for a pass that reads
// what it draws into (the eye scene's feedback); rebuilt with the framebuffers.
extern GLuint fb_tex_copy;

// ---------------------------------------------------------------- shader programs
extern GLuint projector_shaderProg, console_shaderProg, eye_shaderProg, eye_post_shaderProg;
extern GLuint fsquad_shaderProg, copquad_shaderProg, redcircle_shaderProg, vhs_shaderProg;

// What went wrong with a program that BuildShader could not make.
typedef struct {
  char file[256];     // the source that failed ("<base>.vs" / "<base>.fs"), "" when the link failed
  char reason[64];    // "the vertex shader did not compile", "the program did not link", ...
  char log[4096];     // the driver's info log of the failing step (cut to fit), "" if none
  char first_error[256];   // the log's first error line ("0:3(43): error: ..."), else its
                           // first line; for a blank source, says so; "" for an unreadable file
} ShaderFailure;

// Builds the program of base name pFilename ("<base>.vs", "<base>.fs") with the full
// loader log. Returns the program, or 0 after a "failed: <reason>" line in place of the
// success line, with every GL object it made deleted and *failure (may be NULL) filled.
// Never exits.
GLuint BuildShader(const char* pFilename, ShaderFailure* failure);
// BuildShader; a failure ends start-up with "nimbora: <file>: <reason>: <first error>"
// (in live mode: a stand-in program and the failure on ProgramFailure instead).
GLuint LoadShader(const char* pFilename);

#define NUM_PROGRAMS 8             // the show's GLSL programs

// The show's program number index (0..NUM_PROGRAMS-1, load order): the global that holds
// it, and its base name in *base.
GLuint* ShowProgram(int index, const char** base);

// The failure of program index's last build (at start-up or from a save), or NULL
// while it builds.
const ShaderFailure* ProgramFailure(int index);
// Rebuilds program index from its two files. One that builds replaces the old program
// (deleted with its shaders, its sync_ uniforms listed again) and clears its failure;
// one that does not leaves the old program in use and its failure on ProgramFailure.
// With keep_unchanged, a program built from exactly what its two files hold now is
// kept as it is (R: a rebuilt program costs its first frame a compile to machine code).
// Returns REPLACE_PROGRAM_DONE, REPLACE_PROGRAM_KEPT or 0 (refused).
enum { REPLACE_PROGRAM_DONE = 1, REPLACE_PROGRAM_KEPT = 2 };
int ReplaceProgram(int index, int keep_unchanged);
// The stand-in of a program that does not build: plain magenta wherever it draws. A new
// program object each call, built without a log line.
GLuint StandInProgram(void);

// Runs after every program the loader builds or rebuilds (start-up, live mode), with
// the global that holds it: the rooms that read a program's uniforms (the sync_ tracks,
// the audio inputs) list them there. Null until the show's script connects the rooms.
typedef void (*ProgramHook)(GLuint* program);
extern ProgramHook program_built_hook;
char*  File2String(const char* path);
void   PrintShaderLog(GLuint obj);

// ---------------------------------------------------------------- images
// GL texture names stored as plain ints, filled once at start-up.
extern int scene_tex, console_tex, console_time_tex;
extern int copkillers_tex[NUM_COPKILLERS];
extern int grayeye_tex;
extern int room_tex[NUM_ROOMS];
extern int majictext1_tex, crewlogo_tex, noise_tex;

GLuint LoadTexture(const char* pFilename, int invert);
GLuint LoadTexture(const char* pFilename);

// Loads the image at pFilename into the existing texture name `texture` (same loader
// flags, flipped only when invert == 1), printing the loader's usual line. Returns 1 on
// success; on failure prints the error line with the reason and returns 0, and the
// texture keeps its old image.
int ReloadTexture(const char* pFilename, int invert, GLuint texture);

// A texture that shows where an image did not load: a small magenta and black
// checkerboard, in texture (0: a new name). Returns the name.
GLuint PlaceholderTexture(GLuint texture);

// An image decoded and converted as LoadTexture's loader would (flipped, colours kept
// in the NTSC-safe range, made a power of two, mipmapped, DXT-compressed where the GL
// offers it), ready to be uploaded. Made on the worker thread, uploaded on the main one.
typedef struct PreparedImage PreparedImage;
// What the GL context offers that the conversion depends on; read on the main thread.
typedef struct {
  int dxt;              // 1: S3TC compression is there
  int max_size;         // GL_MAX_TEXTURE_SIZE
} ImageTarget;
ImageTarget CurrentImageTarget(void);
// Worker-safe: reads and converts the image at path (invert as LoadTexture). NULL on
// failure, with the reason in why (size bytes).
PreparedImage* PrepareImage(const char* path, int invert, ImageTarget target, char* why, size_t size);
// Main thread: the prepared image into texture, every level, the loader's filters and
// wrap; the texture binding is put back.
void UploadPreparedImage(const PreparedImage* image, GLuint texture);
void FreePreparedImage(PreparedImage* image);

// Replaces start-up image index (0..NUM_IMAGES-1) from its file, decoded and converted
// on the worker, uploaded into the same texture name; a file that does not load leaves
// the texture as it was. done is told as ReplaceDoneFn says.
void ReplaceImage(int index, ReplaceDoneFn done);
// The same for any texture name and file (a model's), with LoadTexture's invert.
void ReplaceTexture(const char* path, int invert, GLuint texture, ReplaceDoneFn done);

// The start-up image list, in load order: each file and the global it fills.
typedef struct {
  const char* path;
  int*        texture;
} StartupImage;
extern const StartupImage startup_images[NUM_IMAGES];

// ---------------------------------------------------------------- soundtrack and music clock
extern uint32_t music_channel;     // the audio layer's stream handle; 0 until InitAudio succeeds
extern int      music_started;     // -1 until playback has started, then 1

void InitAudio(const char* pFilename);
void BassError(const char* text);  // prints the audio error line and ends the process

// The music clock's source. By default the soundtrack: start plays it, seconds reads
// the position heard when the frame drawn next is seen. Tests and tools put a
// substitute clock here before the loop runs (NULL: the soundtrack's again); logic()
// cannot tell the difference.
typedef void   (*MusicStartFn)(void);
typedef double (*MusicSecondsFn)(void);
void SetMusicClock(MusicStartFn start, MusicSecondsFn seconds);
void MusicClockStep(void);         // step 1 of logic(): start once, then set millis;
                                   // tells once when the soundtrack ends before its length

// Moving through the soundtrack. By default these act on the soundtrack stream; a
// caller that runs a substitute clock puts its own here (null: the soundtrack's).
typedef void (*MusicSeekFn)(double ms);
typedef void (*MusicPauseFn)(int paused);
void   SetMusicTransport(MusicSeekFn seek, MusicPauseFn pause);
void   SeekMusic(double ms);       // to ms, clamped to the soundtrack; no log line (a failure says why)
void   PauseMusic(int paused);     // nonzero pauses, 0 resumes; music and clock together
int    MusicPaused(void);          // what the last PauseMusic asked for
int    MusicEnded(void);           // 1 once the soundtrack has played out: the clock stands at its end
double MusicLengthMillis(void);    // the soundtrack's stated length, ms; 0 before InitAudio

// Replaces the soundtrack from its file. A file still being written (its size changing,
// its header stating more than it holds, its last frame cut) is waited for (LATER); one
// that stays cut short, is empty or does not play is refused without touching the
// music or the clock. A good one plays on from the current music time, paused if the
// show is, with one log line; one that ends before that time stands played out at its
// end, and the show is placed there (PlaceShow), its line saying so ("seek to"). Then
// the hooks below run. What the decoder printed goes into the log. Returns REPLACE_*,
// with what happened in text (size bytes).
int ReplaceSoundtrack(const char* path, char* text, size_t size);
// Run after every successful ReplaceSoundtrack, once the new file plays: first
// soundtrack_content_hook, which the show's script connects to what follows the music's
// content (its analysis, when programs read it), then soundtrack_replaced_hook, free
// for any other user. Both null by default.
typedef void (*SoundtrackHook)(const char* path);
extern SoundtrackHook soundtrack_content_hook;
extern SoundtrackHook soundtrack_replaced_hook;

// ---------------------------------------------------------------- transport (transport.cpp)
// Places the show at music time ms (clamped to 0 and the soundtrack's end) as if it had
// played there from 0: the music, the clock, the playlist's scene (unless a scene is
// forced), then show_placed_hook (the MIDI slots, connected by the show's script); the
// framebuffers that scenes feed back into are cleared. A pause stays. Says nothing;
// returns the time it placed the show at, ms.
double PlaceShow(double ms);
typedef void (*PlaceHook)(float ms);
extern PlaceHook show_placed_hook;
// PlaceShow with one log line: "--- NIMBORA ENGINE: seek to <ms> ms".
void TransportSeek(double ms);
void TransportPause(int paused);   // music and clock together; one log line each time
int  TransportPaused(void);
void ClearFeedbackFramebuffers(void);   // fb, fb2 and the final picture to black

#endif
