// Live authoring mode (nimbora --live): the running show under the author's hands.
// Transport keys (pause, seek, loop, scene), hot reload of whatever changes under
// data/, and a HUD over the window with the clock and the 16 slots. It reaches the show
// only through the frame loop's hooks and the loaders' reload seams; the show without
// --live never runs any of it. This header is the room's whole contract: the show's
// script calls StartLiveMode and StopLiveMode, and nothing below live/ names anything
// here.
#ifndef NIMBORA_LIVE_H
#define NIMBORA_LIVE_H

#include "engine/engine.h"

// ---------------------------------------------------------------- table sizes
#define MAX_PENDING        256     // the show's files changed and not yet reloaded (only those
                                   // take room; past it, everything is reloaded once they settle)
#define MAX_DATA_PATH      512     // a path under data/, with its terminator
#define MIN_LOOP_MS        100     // a shorter loop is refused

// ---------------------------------------------------------------- options (set by ParseOptions)
extern int  opt_live;              // 1: the live-authoring mode (--live)
extern int  opt_rocket;            // 1: link to the sync editor (--rocket, live mode only)
extern char opt_rocket_host[256];
extern int  opt_rocket_port;

// ---------------------------------------------------------------- mode and keys (live.cpp)
// Before the GL context exists (main calls it first thing in live mode): switches off Mesa's on-disk shader cache unless the user
// has set it. Building the same sources over and over (saves, undo) makes Mesa 22's
// linker read freed memory through that cache, and crash; the show never rebuilds.
void AvoidShaderCacheFault(void);
void StartLiveMode(void);          // keys, logic and overlay hooks, the watcher; one log line
void StopLiveMode(void);           // after the frame loop: stops the watcher; unfinished reloads are dropped
void LiveKey(unsigned char key, int x, int y);
void LiveSpecialKey(int key, int x, int y);
void LiveStep(void);               // the logic hook: reloads that settled, the editor, the loop
void SaveTracksForEditor(void);    // the editor's save: SaveSyncFiles, its line on the HUD too

extern int   hud_visible;          // 1: the HUD is drawn (H toggles it)
extern int   loop_state;           // 0 no loop, 1 start marked, 2 looping
extern float loop_start_ms;        // music time, ms
extern float loop_end_ms;          // music time, ms; only while looping

// ---------------------------------------------------------------- hot reload (reload.cpp)
// Watches root (data/), the show's folders in it, and the working directory for root
// itself; 0 if inotify fails or root cannot be watched.
int  StartWatching(const char* root);
// Takes what changed (only the show's files are noted; folders that come, go or are
// replaced are followed) and starts the reloads of what has settled, a few per step.
// Replacements that run on the worker swap in from PollWorker (engine/worker.h).
void PollWatcher(void);
void StopWatching(void);
// Reloads one data file by its path under the working directory ("data/shaders/vhs.fs"),
// waiting for the worker when its loader uses it. 1 reloaded, 0 refused (said why; the
// last good version stays), 2 still being written (looked at again by PollWatcher), -1
// not a file the show reads.
int  ReloadFile(const char* path);
// Notes every file the show reads as changed: PollWatcher reloads them over the next
// steps. One log line.
void ReloadEverything(void);
int  PendingReloads(void);         // files noted as changed whose reload has not started yet

// Programs whose last save did not build, for the banner: the failure of program
// index (0..NUM_PROGRAMS-1), or NULL when it builds (ProgramFailure).
const ShaderFailure* ShaderBanner(int index);
// The last reload's outcome, for the HUD: its text and when it was said (monotonic s).
const char* ReloadMessage(double* said_at);

// ---------------------------------------------------------------- HUD (hud.cpp)
void DrawHUD(void);                // the overlay hook: HUD and banner over the window
// The word the HUD shows for the music: "PAUSED", "ended" (it has played out and the
// clock stands at its end) or "playing".
const char* PlayState(void);
// A line for the HUD's message row, shown for a few seconds (a reload's outcome is put
// there by the reloader). HUDMessage: the newest of them and when it was said
// (monotonic s; negative before anything was said).
void ShowHUDMessage(const char* text);
const char* HUDMessage(double* said_at);

#endif
