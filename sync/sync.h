// MIDI sync: how the music's score and hand-made curves drive the shaders. The event
// timeline, the track-to-slot mapping file, the shader-parameter driver that moves the
// 16 slots to the music clock, the event dump; the sync tracks and the sync_ uniforms
// they drive; the Rocket editor's link. Stands on the engine core (its clock, its
// worker, its loaders' failure rules) and the MIDI library.
#ifndef NIMBORA_SYNC_H
#define NIMBORA_SYNC_H

#include "midi/midifile.h"

#include <GL/glew.h>

#include <stdio.h>
#include <string.h>

// ---------------------------------------------------------------- table sizes
#define NUM_SLOTS           16       // shader-parameter slots
#define MAX_TRACKS          64       // rows of the timeline
#define MAX_TRACK_EVENTS    100000   // events stored per track
#define MAX_NAME            512      // name buffers: 511 characters and the terminator
#define TRACKNAME_CHARS     8        // characters of a track name that are kept
#define MAX_MAPPINGS        1000     // entries of the mapping table

// How a live replacement ended, told to its caller (engine.h: REPLACE_* and ReplaceDoneFn).
typedef void (*ReplaceDoneFn)(const char* path, int outcome, const char* text);

// ---------------------------------------------------------------- timeline (timeline.cpp)
// Written once by LoadMIDIEventList; afterwards only the driver moves the cursors.
// Rows are tracks in file order, columns events in file order. The stored records keep
// their value fields; their byte pointers are cleared, since the bytes they pointed at
// are gone once loading ends.
extern MIDI_MSG (*timeline)[MAX_TRACK_EVENTS];             // MAX_TRACKS rows; a replaced score swaps the table
extern char     timeline_trackname[MAX_TRACKS][MAX_NAME];  // first 8 chars, "" if unnamed
extern int      timeline_tracklength[MAX_TRACKS];          // events stored per track
extern int      timeline_trackindex[MAX_TRACKS];           // next event not yet applied
extern int      timeline_trackcount;                       // tracks loaded, 0..64
extern long     timeline_trackcut[MAX_TRACKS];             // loaded rows: byte where the track is cut short, -1 whole
extern int      timeline_missingtracks;                    // tracks the header states that the file ends before

// Loads the MIDI file into the timeline, with the event dump on the log, and returns 1;
// on a file that cannot be opened / is not a regular file / is not a Standard MIDI
// File prints the reason line and returns 0 with the timeline untouched. With
// whole_only != 0 a file in which any track is cut short is refused too (checked in a
// pass that prints nothing, before anything is written). On success every row's name,
// length and cursor is rewritten and the cursors are at 0. Never exits.
int  ReadMIDIEventList(const char* pFilename, int whole_only);
void LoadMIDIEventList(const char* pFilename);   // stage 6: ReadMIDIEventList; a refused file ends start-up
                                                 // (live mode: an empty timeline instead)
// Live mode: reads the score at pFilename on the worker thread into a second table and,
// when every track is whole, swaps it in from PollWorker with a summary line (tracks,
// events, what was dropped; no event dump), the mapping read again against the new
// track names and the cursors placed at millis. A score that cannot be read whole
// leaves the timeline untouched. done is told as ReplaceDoneFn (engine.h) says.
void ReplaceScore(const char* pFilename, ReplaceDoneFn done);

// The kind an event acts as: the kind in force for a message in running status, else
// its own.
static inline int MIDIEventKind(const MIDI_MSG* msg)
{
  return msg->bImpliedMsg ? (int)msg->iImpliedMsg : (int)msg->iType;
}

// The meta type and the controller number of msg as plain ints: a file can carry any
// byte there, more values than the enumerations name.
static inline int MIDIMetaType(const MIDI_MSG* msg)
{
  int type;
  memcpy(&type, &msg->MsgData.MetaEvent.iType, sizeof(type));
  return type;
}

static inline int MIDIControlNumber(const MIDI_MSG* msg)
{
  int control;
  memcpy(&control, &msg->MsgData.NoteParameter.iControl, sizeof(control));
  return control;
}

// The microseconds per quarter note of a tempo event (0xFF 0x51 with three data bytes),
// or 0 when msg is no such event or says 0.
static inline int MetaTempoMicros(const MIDI_MSG* msg)
{
  // msg->data: 0xFF, 0x51, the length 3, then the tempo, most significant byte first.
  if (msg->data == NULL || msg->iMsgSize < 6 || msg->data[0] != 0xFF || msg->data[1] != 0x51 ||
      msg->data[2] != 3)
    return 0;
  return msg->data[3] << 16 | msg->data[4] << 8 | msg->data[5];
}

// Number of data bytes of the meta event in msg (its text, for a text event): the
// length it declares in the length bytes of msg->data, cut to the bytes the record
// actually holds, so that nothing past the event is ever read. 0 when msg holds none.
int MetaDataLength(const MIDI_MSG* msg);

// ---------------------------------------------------------------- mapping (mapping.cpp)
// Written once by ParseMIDITimeline; entries 0..mapping_count-1 are valid, each with
// a slot 0..15 and a track index below timeline_trackcount.
extern int  mapping_paramnum[MAX_MAPPINGS];             // slot, 0..15
extern char mapping_trackname[MAX_MAPPINGS][MAX_NAME];  // name as written in the line
extern int  mapping_type[MAX_MAPPINGS];                 // 1 parameter, 0 trigger
extern int  mapping_tracknum[MAX_MAPPINGS];             // timeline row that matched
extern int  mapping_count;

// Parses the mapping file (with its log) and returns 1; a file that cannot be opened
// (or is not a regular file) prints the error line and returns 0 with the table untouched.
int  ReadMappingFile(const char* mappingFile);
void ParseMIDITimeline(const char* mappingFile);  // stage 7: ReadMappingFile; a refused file ends start-up
                                                  // (live mode: no mapping instead)
// Live mode: parses the mapping file aside (with ReadMappingFile's log) and swaps the
// new table in when the file could be read; an empty file is a save caught half-way and
// refused. On a refusal the old entries stay, matched again by name against the current
// tracks. Returns REPLACE_DONE or REPLACE_REFUSED, with what happened in text.
// text may be NULL.
int  ReplaceMapping(const char* mappingFile, char* text, size_t size);

// What becomes of one line of the mapping file.
enum {
  MAPPING_ENTRY = 0,    // the line makes an entry: slot, track and kind are set
  MAPPING_FEW_FIELDS,   // fewer than three fields: skipped
  MAPPING_LONG_NAME,    // name longer than MAX_NAME - 1 characters: refused
  MAPPING_BAD_SLOT,     // slot outside 0..NUM_SLOTS - 1 (or beyond a long): refused
  MAPPING_NO_TRACK,     // no loaded track carries the name: dropped without a word
  MAPPING_TABLE_FULL,   // it matches, but the table already holds MAX_MAPPINGS entries
};

// One line taken apart. The fields point into the line, which is cut at its commas;
// a field the line lacks is null.
typedef struct {
  char* slot_field;   // the slot as written
  char* name;         // track name, compared exactly
  char* kind;         // "param" exactly makes a parameter, anything else a trigger
  char* rest;         // what follows the kind's comma, ignored ("" when nothing)
  int   slot;         // 0..NUM_SLOTS - 1; -1 until read and in range
  int   type;         // 1 parameter, 0 trigger; -1 without a kind
  int   track;        // timeline row that matched, -1 none
} MappingLine;

// The parser's work on one line, as ParseMIDITimeline does it: drops a carriage
// return at the end, splits the fields, reads the slot, checks the name and looks up
// the track. entries is the number of entries already made, for the table's limit.
// Returns the line's fate (MAPPING_*); prints nothing and writes no table.
int ParseMappingLine(char* line, int entries, MappingLine* out);

// The first loaded track that carries exactly this name, or -1.
int FindTimelineTrack(const char* name);

// Reads the next line of f (without its line feed) into a new buffer of exactly its
// length plus one, which the caller frees. 0: a line was read; EOF (-1): nothing left;
// 1: out of memory, *ln holds what was read so far (or null).
int fggets(char** ln, FILE* f);

// ---------------------------------------------------------------- driver (driver.cpp)
// Shader-parameter slots. Only the parameter driver writes these; scenes read them.
// Value: -1 no value, else a note number (kind 0, trigger, held one logic step)
// or a controller value 0..127 (kind 1, parameter, held until the track's next event).
extern int scene_shader_params[NUM_SLOTS];
extern int scene_shader_param_type[NUM_SLOTS];

// Music time of one MIDI tick, ms: the driver's fixed rate; the score's tempo is not used.
#define MIDI_TICK_MS 1.212

void UpdateShaderParams(void);   // step 4 of logic()
void ResetShaderParams(void);    // the slots back to their start values (slot 0: -1 kind -1, others 0 kind 0)

// Places the driver at music time ms as if the show had played from 0 up to just before
// ms (whole ms, as the driver reads the clock): every mapped track's cursor moves to its
// first event due at or after ms, and every slot holds what stepping the driver there
// would leave: parameter slots the value of the last event before ms, trigger slots no
// trigger (unless the trigger was its tracks' very last event). Events due at ms are
// left for the next UpdateShaderParams. Mappings sharing a track are each placed as if
// they had it alone. Binary search per track, no stepping; prints nothing.
void SeekShaderParams(float ms);

// ---------------------------------------------------------------- event dump (dump.cpp)
// ev is the effective kind (iImpliedMsg in running status, else iType). Prints the
// kind's name, the decoded fields and the raw bytes; the record's byte pointers must
// still be valid (the reader's buffer and the open file's image).
void DebugPrintEvent(int ev, MIDI_MSG msg);
void HexList(unsigned char* pData, int iNumBytes);   // "%.2x " per byte, no line feed

// ---------------------------------------------------------------- tracks (tracks.cpp)
// Hand-made curves for shader values: a `uniform float sync_<name>;` in a program is
// driven by the track <name>. Keys sit on rows; rows follow the score's tempo. The
// tracks come from the Rocket editor (rocket.cpp) or from their .track files.
#define MAX_SYNC_TRACKS     64       // tracks, in the order the programs name them
#define MAX_SYNC_KEYS       4096     // keys per track
#define MAX_SYNC_NAME       64       // track name: 63 characters and the terminator
#define SYNC_DIR            "data/sync"   // where the .track files live

// Interpolation from a key to the next, by the first key's type.
enum { SYNC_STEP = 0, SYNC_LINEAR = 1, SYNC_SMOOTH = 2, SYNC_RAMP = 3 };

typedef struct {
  int   row;     // whole row, ascending and unique within a track
  float value;   // as given: the editor link refuses NaN and infinities, files are taken as written
  int   type;    // SYNC_STEP .. SYNC_RAMP; any other type steps
} SyncKey;

// Written by AddSyncTrack, the key functions, the file loader and the editor link.
extern char    sync_track_name[MAX_SYNC_TRACKS][MAX_SYNC_NAME];
extern SyncKey sync_keys[MAX_SYNC_TRACKS][MAX_SYNC_KEYS];
extern int     sync_key_count[MAX_SYNC_TRACKS];
extern int     sync_track_count;                 // 0..MAX_SYNC_TRACKS

// Row clock: row = music ms / 1000 x BPM / 60 x rows per beat. The timeline loader
// sets sync_tempo_us from the score's first tempo event; the live mode sets the rows.
extern int sync_tempo_us;         // microseconds per quarter note, 500000 (120 BPM) by default
extern int sync_rows_per_beat;    // 8 by default

double SyncRow(double ms);        // music ms -> fractional row
double SyncRowMillis(double row); // row -> music ms
// The music time at which to place the show for a whole row: its start, plus a hair
// more than the engine's float clock (millis) can lose on the way from a time to its
// reading, so that the show placed there reads that row back and not the one before.
double SyncRowStartMillis(long long row);
// The rows an editor needs to follow a show length_ms long: every row up to and with
// the one the show ends in (0 for no length).
long long SyncRowCount(double length_ms);

// The track of this name, or -1.
int  FindSyncTrack(const char* name);
// The track of this name, added without keys when new. -1, after one message naming
// the table, when the table is full or the name too long.
int  AddSyncTrack(const char* name);
// Puts a key on a row of a track (replacing the one on that row). 0 done, -1 when the
// track's key table is full (one message naming it).
int  SetSyncKey(int track, int row, float value, int type);
void DeleteSyncKey(int track, int row);   // no key on that row: nothing happens
void ClearSyncKeys(int track);            // the track keeps its name and index
void ForgetSyncTracks(void);              // no tracks at all

// The value of a key list at a fractional row: before the first key the first value,
// after the last the last, between two keys the first key's interpolation; 0 without
// keys. Pure: reads only its arguments.
float SyncKeysValue(const SyncKey* keys, int count, double row);
float SyncTrackValue(int track, double row);

// "<dir>/sync_<name>.track", the name escaped: A-Z a-z 0-9 . _ / stay, any other byte
// becomes "-" and two upper-case hex digits ("camera:x" -> "camera-3Ax"). 0 when the
// path does not fit in size bytes.
int  SyncTrackPath(const char* dir, const char* name, char* path, size_t size);

// Track file: a native-endian int32 key count, then per key an int32 row, a float32
// value and a u8 type, 9 bytes each, no padding. Writing goes through a temporary file
// in the same directory and a rename; the directory is made when missing.
// SaveSyncTrack: 0 done, -1 after a message naming the file and the reason.
int  SaveSyncTrack(const char* dir, int track);
// Writes every track to dir, trying each even after one has failed, and prints nothing.
// Returns the number written; when one failed, the first failure ("cannot write
// "<file>": <reason>") is put in why (size bytes; why may be null).
int  SaveSyncTracks(const char* dir, char* why, size_t size);
// The editor's save: every track to SYNC_DIR, told in one line, "<M> tracks written to
// data/sync/" or "saved <N> of <M> tracks: <first failure>"; that text (without the
// line's prefix) also goes to said (size bytes; said may be null). 0 when every track
// was written, -1 when one was not.
int  SaveSyncFiles(char* said, size_t size);
// Replaces a track's keys with its file's. 1 loaded, 0 no file (the track keeps no
// keys), -1 a damaged or unreadable file, refused with a message naming it (the track
// keeps no keys).
int  LoadSyncTrack(const char* dir, int track);
void LoadSyncTracks(const char* dir);     // every track
// Live mode: the track's keys from its file, read aside and swapped in when the file is
// whole. While the editor is linked its keys rule and the file is left alone (DONE). A
// damaged file is refused and the keys stay; so does a file that is gone, whose line
// says that the next start will read none. Returns REPLACE_*, with what happened in text.
int  ReplaceSyncTrack(const char* dir, int track, char* text, size_t size);

// ---------------------------------------------------------------- tracks in the shaders (sync_uniforms.cpp)
#define MAX_SYNC_UNIFORMS 256        // sync_ uniforms over all programs

// Lists the active "sync_<name>" float uniforms of the program in *program, each driven
// by the sync track <name> from then on; a track seen for the first time takes its keys
// from its .track file. Call again after the program in *program is replaced: the old
// program's entries go. A program without such uniforms costs nothing later.
void   RegisterSyncUniforms(GLuint* program);
// Sets the sync_ uniforms of program (current) to their tracks at the row of millis;
// no GL call for a program that has none. Passes call it through UseProgram.
void   SetSyncUniforms(GLuint program);
int    SyncUniformCount(void);   // driven uniforms, over all programs

// ---------------------------------------------------------------- Rocket editor link (rocket.cpp)
// The demo's side of the Rocket sync editor's TCP protocol. The engine hands the link
// what the editor's commands do (a null hook ignores its command) and how to read the
// show (a null reader: the link tells the editor nothing of it).
typedef struct {
  void   (*seek)(double ms);      // the editor's cursor moved: show music time ms
  void   (*pause)(int paused);    // 1 pause, 0 play
  void   (*save)(void);           // write the tracks out (SaveSyncFiles)
  double (*now)(void);            // the show's music time, ms, as it stands after the commands
  int    (*paused)(void);         // 1 while the show is paused
  double (*length)(void);         // how long the show runs, ms: the link line says the rows it needs
} RocketHooks;

#define ROCKET_DEFAULT_PORT 1338

// Reads "HOST", "HOST:PORT" or ":PORT" (NULL or "" for the default 127.0.0.1:1338).
// 0 when the text is no such address.
int  ParseRocketAddress(const char* text, char* host, size_t size, int* port);
// Starts linking to the editor at host:port; the first attempt is made at once, then
// one a second until it answers. Never blocks. 0 when host is no IPv4 address or name.
int  RocketStart(const char* host, int port, const RocketHooks* hooks);
// Once per logic step: connects or retries, reads every command that has arrived and
// applies it, then reads the show (hooks now and paused) and tells the editor the whole
// row the show stands on when it is not the row last told or asked for: each row it
// plays into, the row a seek the editor did not ask for put it on (paused or not), the
// row it stands on when the editor asked for one it cannot take (past its end). The
// step that links tells no row, nor does a paused show before the editor has sent one:
// the editor speaks first (it pauses the show and places it at its cursor). When the
// editor stops the show outside the row it was last told, the show is put back into
// that row, so that both stand on the same paused row. An editor that does not answer the greeting
// within 5 s is taken for lost. A key whose value is NaN or infinite is refused with
// one line naming the track and the row.
void RocketUpdate(void);
void RocketStop(void);                    // closes the link; the keys stay
int  RocketLinked(void);                  // 1 after the greeting, until the link drops
// The clock the retries are timed by, in seconds (tests put their own here).
void SetRocketClock(double (*seconds)(void));

#endif
