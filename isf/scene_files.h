// Scenes of your own: ISF files in data/scenes/ as scenes of the show, placed by the
// playlist file data/playlist.txt (or shown with --scene NAME) and driven by the
// show's sources: MIDI slots, sync tracks, the soundtrack's analysis, other scenes'
// pictures, images, a ramp over the entry. This is the show's side of the ISF host
// (isf/isf.h), which knows nothing of the show.
//
// THE CONTRACT.
// - Nothing without a playlist file and without a named scene: LoadSceneFiles prints
//   nothing, reads nothing and changes nothing, and the show is what it was.
// - Start-up reads the playlist file, then loads each scene file the playlist or
//   --scene names (and the images they import and bind), only those: the other files
//   in data/scenes/ cost nothing. In the show a failure ends start-up with status 1 and
//   one line on standard error: "nimbora: data/playlist.txt: line N: reason" or
//   "nimbora: data/scenes/NAME.fs: reason". In live mode the last good version stays
//   (at start-up, a magenta stand-in) and the failure is on the banner.
// - Each scene file is a scene of its own number (AddScene, from NUM_SCENES on, named by
//   its base name) and the playlist file's entries are put in force (SetPlaylist).
// - Time comes from the music only: TIME is music seconds since the entry began (since
//   the scene came in, when forced), TIMEDELTA the music time since the frame before
//   (0 on the entry's first frame and after a seek), FRAMEINDEX the frames drawn since
//   the entry began or the last seek, DATE the playlist's date (or 2000-01-01) with the
//   music time as the seconds of the day. Never the wall clock.
// - An entry of a scene file starts its pictures afresh: at its first frame and at a
//   seek, its persistent buffers, the framebuffers and the pictures of the scenes it
//   reads are cleared (as a seek clears the built-in scenes' buffers). So every frame
//   of such an entry depends only on the frames since the entry began, and a render
//   that starts inside it draws from there (SceneFileMemory).
// - Inputs: an unbound input takes its DEFAULT; an unbound image input reads the
//   picture of the scene the built-in playlist shows at that time. A MIDI slot gives
//   its 0-127 scaled to MIN..MAX (no value: DEFAULT); a trigger fires an event input on
//   the next frame drawn, or makes a bool true on it.
// Main thread (the GL context's) for everything here.
#ifndef NIMBORA_ISF_SCENE_FILES_H
#define NIMBORA_ISF_SCENE_FILES_H

#include "isf/playlist_file.h"
#include "scenes/scenes.h"

#define PLAYLIST_PATH   "data/playlist.txt"
#define SCENE_FILE_DIR  "data/scenes"
#define MAX_SCENE_FILES 32        // scene files loaded at once (named by the playlist or --scene)

// --scene NAME: a scene file to load and show whatever the playlist says ("" none).
extern char opt_scene_file[PLAYLIST_MAX_NAME];
// 1: a program without GL (the capture's plan, the sync tool's plot) reads the playlist
// and the scene files' headers, builds nothing and draws nothing; what each scene keeps
// and what it reads are known all the same. 0 by default.
extern int  scene_files_headers_only;

// Start-up stage: the playlist file, when there is one, and the scene files named by it
// and by opt_scene_file (which the command line then forces, by its scene number). See
// the contract for failures.
void LoadSceneFiles(void);

// ---------------------------------------------------------------- the frame loop
// Draws scene file scene (a number AddScene gave) for this frame into the final
// picture (fake_framebuffer), with the current entry's bindings.
void DrawSceneFile(int scene);
// Everything DrawSceneFile does to what the scene keeps between frames, without
// drawing: its counts, the triggers it takes, the steps of the built-in scenes it reads.
// Returns the FEEDBACK_ bits the frame clears. (The scene's SceneMemory step.)
int  SkipSceneFile(void);
// Once per logic step, after the slots moved: the triggers bound to event and bool
// inputs of the current entry are kept for the next frame drawn.
void StepSceneFiles(void);
// A seek: the scene files' buffers start afresh, TIMEDELTA and FRAMEINDEX restart.
void SceneFilesPlaced(void);
// What scene keeps between frames, for the capture (see the contract): every added
// scene's memory; NULL for a number that is no scene file.
const SceneMemory* SceneFileMemory(int scene);

// ---------------------------------------------------------------- live mode and the HUD
// Live mode: whether path ("data/scenes/tunnel.fs") is a file the scene files read or
// wait for: the playlist file (there or not), the .fs or .vs of a named scene file
// (loaded, or standing in for one that did not load), an image one of them imports or
// binds, an imported image a scene file that did not build waits for. A few compares
// and no file access: the files in data/scenes/ that nothing names cost nothing.
bool SceneFilesRead(const char* path);
// Calls visit once for each file R reloads: the playlist file (when there is one, or
// was), each named scene file's .fs (it rebuilds with its .vs) and each image they
// read. With waiting, also the imported images a scene file that did not build waits
// for, there or not (for the folders to watch).
void ForEachSceneFileSource(void (*visit)(const char* path, void* context), void* context, bool waiting);
// Live mode: a saved, new or deleted file of SceneFilesRead.
// - The playlist file is read and swapped in whole (the scene files it names load now;
//   one that does not stands in), or refused whole with the last good playlist kept;
//   a deleted one gives the built-in playlist back.
// - A scene file is rebuilt aside. One that builds is swapped in, starts afresh if it
//   is shown (or read by the scene shown), and its entries' bindings are checked again
//   against its new inputs: one that no longer fits leaves its input at DEFAULT, and the
//   playlist is on the banner until a save mends it. A refused playlist is read again
//   (its refusal may have been about this file). One that does not build leaves the
//   last good version drawing (or the magenta stand-in).
// - An image is read again into its texture; a scene file waiting for it is rebuilt.
// Failures are on the banner (NoteBrokenFile: the reason, then a compiler's log on the
// lines after it) until a good version loads. Returns REPLACE_DONE, REPLACE_REFUSED, or
// -1 for a file they do not read; text (text_size bytes) says what happened, in a line.
int  ReloadSceneFile(const char* path, char* text, size_t text_size);
// The current entry's inputs, one line each, for the HUD: "NAME = VALUE (SOURCE)".
// Returns the lines written into lines (up to max, each size bytes).
int  SceneFileInputLines(char lines[][96], int max);

#endif
