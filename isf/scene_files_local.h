// Private to the scene files' three files (scene_files.cpp: loading and the playlist;
// scene_frame.cpp: each frame's values, drawing, memory; scene_reload.cpp: live mode and
// the HUD): their tables and what each hands the others.
#ifndef NIMBORA_ISF_SCENE_FILES_LOCAL_H
#define NIMBORA_ISF_SCENE_FILES_LOCAL_H

#include "isf/isf.h"
#include "isf/playlist_file.h"
#include "isf/scene_files.h"

#define MAX_SCENE_IMAGES 64          // images bound by image: or imported, loaded once each
#define WHY_SIZE         ISF_MAX_REASON

// ---------------------------------------------------------------- tables
// One loaded scene file. Written only by the loaders (scene_files.cpp) and live mode's
// rebuilds (scene_reload.cpp).
typedef struct {
  char      name[PLAYLIST_MAX_NAME];   // base name: data/scenes/NAME.fs
  char      path[PLAYLIST_MAX_NAME + 32];
  int       scene;                     // its scene number
  IsfScene* isf;                       // NULL: not built (it did not load, or headers only)
  IsfDesc*  header;                    // headers only: its description (the built one's is isf's)
  int       imported[ISF_MAX_IMPORTED];   // images[] index of each imported image
  bool      reads_pictures;            // has an image input: draws other scenes' pictures
  // Live mode: the imported images its last build that failed names (there or not), so
  // that the image's save rebuilds it. Empty after a build that succeeds.
  int       awaited_count;
  char      awaited[ISF_MAX_IMPORTED][ISF_MAX_PATH];
} SceneFile;
extern SceneFile files[MAX_SCENE_FILES];
extern int file_count;

// An image read whole, as the shader should see it (its own size, not a power of two,
// no colour change), for image: sources and imported images.
typedef struct {
  char     path[ISF_MAX_PATH];
  IsfImage image;
} SceneImage;
extern SceneImage images[MAX_SCENE_IMAGES];
extern int image_count;

// A binding resolved against its scene file. Parallel to the playlist's bindings.
typedef struct {
  int input;          // index in the file's inputs
  int source_scene;   // scene: the scene number
  int track;          // track: the sync track
  int image;          // image: images[] index
} Resolved;

// The playlist file in force and its resolved bindings; entry e of the engine's
// playlist is entry e of this file.
extern PlaylistFile playlist_file;
extern Resolved resolved[PLAYLIST_MAX_BINDINGS];
extern bool has_playlist;
extern bool playlist_refused;   // the last read of the file was refused (said; on the banner)

// The first line of the last failure said, for live mode's one-line summary.
extern char said_failure[512];

// ---------------------------------------------------------------- scene_files.cpp
// A failure of start-up (the show: it ends here) or of a reload (live mode: said, kept).
int Failed(const char* file, const char* fmt, ...);

// Reads path into a texture of its own size, rows as the file has them (so the host is
// told it is stored upside down). 1 done; 0 with the reason.
int ReadPlainImage(const char* path, IsfImage* image, char* why, size_t why_size);

// The loaded scene file of a scene number, or of a base name; NULL for none.
SceneFile* FileOfScene(int scene);
SceneFile* FileNamed(const char* name);

// The file's description: the built scene's, or the header read alone; NULL while it
// has never loaded.
const IsfDesc* Desc(const SceneFile* file);

// Whether the file may keep something from frame to frame, from its header alone (the
// same answer with GL and without): a persistent pass's buffer does, and so may any
// other buffer a pass draws, since a pass that reads its own buffer keeps it (which only
// the compiler can tell). Counting every buffer makes a render that starts inside such
// an entry draw from the entry's start: sometimes more than needed, never wrong.
bool KeepsBuffers(const IsfDesc* desc);

// Builds the scene file (BuildSceneFile) with its log lines. 1 built; 0 said why, and
// the last good version (or the magenta stand-in) draws in its place.
int BuildAndSay(SceneFile* file);

// Reads, checks and puts in force the playlist file. 1 in force, 0 refused (said).
int ReadPlaylistFile(void);

// Checks binding b against the input it names in isf and resolves its source into *r.
// 1 fits; 0 with the reason (without the line).
int Resolve(const PlaylistBinding* b, const IsfDesc* desc, int own_scene, Resolved* r, char* why,
            size_t why_size);

// ---------------------------------------------------------------- scene_frame.cpp
// What working out a frame's values does to the scenes it reads.
enum {
  DRAW,     // draws them (a frame drawn)
  STEP,     // runs their steps alone, as their renders would (a frame skipped)
  LOOK,     // nothing (the HUD)
};

// A playlist swapped in: the triggers kept for the old one's bindings are dropped.
void ForgetTriggers(void);

// The bindings of the current entry that drive an input, as indices into the
// playlist's bindings (a stand-in's wait for its file; one its rebuilt file no longer
// fits drives nothing).
int EntryBindings(int* bound);

// Every input's value for this frame: defaults, the soundtrack and the show's picture
// for unbound ones, then the entry's bindings; the scenes read are drawn, stepped or
// left alone as mode says.
void FrameValues(const SceneFile* file, const int* bound, int count, IsfValue* values, int mode);

#endif
