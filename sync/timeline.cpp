// MIDI event timeline: every event of every track of the show's MIDI file, copied by
// value into a fixed per-track table at start-up, with each track's name and length.
//
// The table is huge (64 tracks of 100 000 records) and static: only the rows and
// columns a file fills are ever written, so only those pages become resident.
#include "sync/sync.h"
#include "engine/engine.h"
#include "engine/worker.h"
#include "midi/midifile.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

static MIDI_MSG timeline_table[MAX_TRACKS][MAX_TRACK_EVENTS];
MIDI_MSG (*timeline)[MAX_TRACK_EVENTS] = timeline_table;
char     timeline_trackname[MAX_TRACKS][MAX_NAME];
int      timeline_tracklength[MAX_TRACKS];
int      timeline_trackindex[MAX_TRACKS];
int      timeline_trackcount = 0;
long     timeline_trackcut[MAX_TRACKS];
int      timeline_missingtracks = 0;

// Everything a load finds besides the events, kept aside until it is committed to the
// globals: a replacement fills one on the worker thread.
typedef struct {
  char names[MAX_TRACKS][MAX_NAME];   // first 8 chars, "" if unnamed
  int  lengths[MAX_TRACKS];           // events stored per row
  long cuts[MAX_TRACKS];              // byte where the track is cut short, -1 whole
  long dropped[MAX_TRACKS];           // events beyond the row's capacity
  long events;                        // events stored, all rows
  int  count;                         // rows loaded, 0..MAX_TRACKS
  int  tracks;                        // track chunks in the file
  int  missing;                       // tracks the header states that the file ends before
  int  tempo_us;                      // the first tempo event's; 0 without one
} TimelineRows;

// The first tempo event of the file (in file order) sets the row clock's tempo: its
// three data bytes are microseconds per quarter note. The timeline keeps only a whole
// BPM, too coarse for rows, so the bytes are read here while the file is open.
static void NoteTempo(const MIDI_MSG* msg, TimelineRows* rows)
{
  if (rows->tempo_us > 0)
    return;
  int us = MetaTempoMicros(msg);
  if (us > 0)
    rows->tempo_us = us;
}

// A stored copy keeps its value fields only: its byte pointers led into the reader's
// buffer and the file image, which are reused or released once loading ends.
static void ClearBytePointers(MIDI_MSG* stored)
{
  stored->data = NULL;
  stored->data_sz = 0;
  if (stored->iType == msgSysEx1 || stored->iType == msgSysEx2) {
    stored->MsgData.SysEx.pData = NULL;
  } else if (stored->iType == msgMetaEvent) {
    int type = MIDIMetaType(stored);
    if (type >= metaTextEvent && type <= metaCuePoint)
      stored->MsgData.MetaEvent.Data.Text.pData = NULL;
    else if (type == metaSequencerSpecific)
      stored->MsgData.MetaEvent.Data.Sequencer.pData = NULL;
  }
}

// The track's name is the first 8 bytes of the event's own text (its declared length,
// never more), zero-terminated.
static void StoreTrackName(char* name, const MIDI_MSG* msg)
{
  const BYTE* text = msg->MsgData.MetaEvent.Data.Text.pData;
  int length = text != NULL ? MetaDataLength(msg) : 0;
  if (length > TRACKNAME_CHARS)
    length = TRACKNAME_CHARS;
  if (length > 0)
    memcpy(name, text, (size_t)length);
  name[length] = '\0';
}

// " %.6ld ": the event's tick position, at least six digits with zeros in front,
// between blanks. Written without printf: it comes once for every event.
static void PrintPosition(DWORD tick)
{
  char text[16];
  int at = sizeof(text);
  text[--at] = '\0';
  text[--at] = ' ';
  for (int digits = 0; tick > 0 || digits < 6; digits++) {
    text[--at] = (char)('0' + tick % 10);
    tick /= 10;
  }
  text[--at] = ' ';
  fputs(text + at, stdout);
}

// One track into its row of events, its name, length and cut into rows; with dump,
// the event dump and the track's lines on the log as it goes.
static void LoadTrack(MIDI_FILE* file, int track, MIDI_MSG* msg, MIDI_MSG* row, TimelineRows* rows,
                      int dump)
{
  int  count = 0;     // events stored
  long dropped = 0;   // events beyond the row's capacity

  if (dump)
    printf("# Track %d\n", track);
  while (midiReadGetNextMessage(file, track, msg)) {
    if (count == MAX_TRACK_EVENTS) {
      dropped++;
      continue;
    }
    if (dump)
      PrintPosition(msg->dwAbsPos);
    int kind = MIDIEventKind(msg);

    MIDI_MSG* stored = &row[count];
    *stored = *msg;
    ClearBytePointers(stored);

    if (kind == msgMetaEvent && MIDIMetaType(msg) == metaSetTempo)
      NoteTempo(msg, rows);
    if (kind == msgMetaEvent && MIDIMetaType(msg) == metaTrackName) {
      StoreTrackName(rows->names[track], msg);
      if (dump)
        printf("track #%d, name = \"%s\"\n", track, rows->names[track]);
    }
    if (dump)
      DebugPrintEvent(kind, *msg);
    count++;
  }
  if (dropped > 0 && dump)
    printf("\tLoadMIDIEventList() - track %d holds more than %d events: %ld events dropped\n",
           track, MAX_TRACK_EVENTS, dropped);
  // The reader stops a track at the first message the file does not hold whole; what
  // came before it is kept, and the log says where the track ends.
  long cut = midiReadGetTrackCut(file, track);
  if (cut >= 0 && dump)
    printf("\tLoadMIDIEventList() - track %d is cut short at byte %ld: %d events kept\n",
           track, cut, count);
  if (dump)
    printf("track length: %d\n", count);
  rows->lengths[track] = count;
  rows->cuts[track] = cut;
  rows->dropped[track] = dropped;
  rows->events += count;
}

// Tracks the header states that the file ends before (beyond the reader's own limit
// of tracks, which is not damage).
static int MissingTracks(MIDI_FILE* file)
{
  int declared = midiReadGetDeclaredTracks(file);
  int present = midiReadGetNumTracks(file);
  return declared > present && present < MAX_MIDI_TRACKS ? declared - present : 0;
}

// Why pFilename cannot be loaded, or NULL: it must be a regular file, not empty, and
// begin with a Standard MIDI File's header chunk. Opens nothing that could block.
static const char* UnloadableReason(const char* pFilename)
{
  const char* reason = NotRegularFile(pFilename);
  if (reason)
    return reason;
  FILE* f = fopen(pFilename, "rb");
  if (!f)
    return "cannot be opened";
  char magic[4];
  size_t got = fread(magic, 1, sizeof magic, f);
  fclose(f);
  if (got == 0)
    return "the file is empty";
  if (got < sizeof magic || memcmp(magic, "MThd", sizeof magic) != 0)
    return "not a Standard MIDI File";
  return NULL;
}

// The first track (or the first missing one) the file does not hold whole; -1 when
// every track is whole. Reads the whole file and prints nothing.
static int FirstCutTrack(MIDI_FILE* file, long* at)
{
  MIDI_MSG msg;
  memset(&msg, 0, sizeof(msg));
  midiReadInitMessage(&msg);
  int tracks = midiReadGetNumTracks(file);
  int found = -1;
  for (int track = 0; track < tracks && found < 0; track++) {
    while (midiReadGetNextMessage(file, track, &msg)) {
    }
    *at = midiReadGetTrackCut(file, track);
    if (*at >= 0)
      found = track;
  }
  midiReadFreeMessage(&msg);
  if (found < 0 && MissingTracks(file) > 0) {
    found = tracks;
    *at = -1;
  }
  return found;
}

// Loads every track of the open file into events (rows in file order) and the rest into
// *rows, which starts afresh; with dump, the event dump as it goes.
static void LoadRows(MIDI_FILE* file, MIDI_MSG (*events)[MAX_TRACK_EVENTS], TimelineRows* rows, int dump)
{
  memset(rows, 0, sizeof *rows);
  for (int track = 0; track < MAX_TRACKS; track++)
    rows->cuts[track] = -1;

  // One record for the whole file; zeroed so that its running-status memory starts
  // from nothing rather than from stack garbage.
  MIDI_MSG msg;
  memset(&msg, 0, sizeof(msg));
  midiReadInitMessage(&msg);
  rows->tracks = midiReadGetNumTracks(file);
  rows->count = rows->tracks < MAX_TRACKS ? (rows->tracks > 0 ? rows->tracks : 0) : MAX_TRACKS;
  for (int track = 0; track < rows->count; track++)
    LoadTrack(file, track, &msg, events[track], rows, dump);
  rows->missing = MissingTracks(file);
  midiReadFreeMessage(&msg);
}

// The rows found by a load into the globals: names, lengths, cuts, the tempo, cursors at 0.
static void CommitRows(const TimelineRows* rows)
{
  memcpy(timeline_trackname, rows->names, sizeof timeline_trackname);
  memcpy(timeline_tracklength, rows->lengths, sizeof timeline_tracklength);
  memcpy(timeline_trackcut, rows->cuts, sizeof timeline_trackcut);
  memset(timeline_trackindex, 0, sizeof timeline_trackindex);
  timeline_trackcount = rows->count;
  timeline_missingtracks = rows->missing;
  sync_tempo_us = rows->tempo_us > 0 ? rows->tempo_us : 500000;   // 120 BPM without a tempo event
}

static char refused_reason[96];   // why the last refused file was refused

static int RefuseMIDIFile(const char* pFilename, const char* reason)
{
  snprintf(refused_reason, sizeof refused_reason, "%s", reason);
  printf("--- NIMBORA ENGINE: LoadMIDIEventList(\"%s\") failed: %s\n", pFilename, reason);
  return 0;
}

int ReadMIDIEventList(const char* pFilename, int whole_only)
{
  printf("--- NIMBORA ENGINE: LoadMIDIEventList(\"%s\")\n", pFilename);

  const char* reason = UnloadableReason(pFilename);
  if (reason)
    return RefuseMIDIFile(pFilename, reason);
  MIDI_FILE* file = midiFileOpen(pFilename);
  if (file == NULL)
    return RefuseMIDIFile(pFilename, "not a Standard MIDI File the reader accepts");

  if (whole_only) {
    long at = -1;
    int cut = FirstCutTrack(file, &at);
    midiFileClose(file);
    if (cut >= 0) {
      char text[96];
      if (at >= 0)
        snprintf(text, sizeof text, "track %d is cut short at byte %ld", cut, at);
      else
        snprintf(text, sizeof text, "the file ends before track %d", cut);
      return RefuseMIDIFile(pFilename, text);
    }
    file = midiFileOpen(pFilename);
    if (file == NULL)
      return RefuseMIDIFile(pFilename, "not a Standard MIDI File the reader accepts");
  }

  // Every row starts afresh: no name, length or cursor survives from an earlier load.
  static TimelineRows rows;
  LoadRows(file, timeline, &rows, 1);
  if (rows.tracks > MAX_TRACKS)
    printf("\tLoadMIDIEventList() - the file has %d tracks, the timeline holds %d: %d tracks dropped\n",
           rows.tracks, MAX_TRACKS, rows.tracks - MAX_TRACKS);
  if (rows.missing > 0)
    printf("\tLoadMIDIEventList() - the file ends before its last %d tracks: %d of %d tracks loaded\n",
           rows.missing, rows.tracks, rows.tracks + rows.missing);
  CommitRows(&rows);
  midiFileClose(file);

  printf("--- NIMBORA ENGINE: LoadMIDIEventList() success\n");
  return 1;
}

void LoadMIDIEventList(const char* pFilename)
{
  if (ReadMIDIEventList(pFilename, 0))
    return;
  if (!startup_stands_in)
    StartupFailed(pFilename, refused_reason);
  printf("\tLoadMIDIEventList() - %s: %s: no MIDI events until a good save\n", pFilename, refused_reason);
  NoteBrokenFile(pFilename, refused_reason);
}

// ---------------------------------------------------------------- replacing the score (live mode)
// The new score is read on the worker thread into a second table, the spare, which no
// one else reads; the finish swaps the two tables by their pointer, so the frame loop
// pays for no copy of the events. The spare is mapped on first use, so the show never
// has it.

static const size_t kTableBytes = sizeof(MIDI_MSG) * MAX_TRACKS * MAX_TRACK_EVENTS;
static MIDI_MSG (*spare)[MAX_TRACK_EVENTS] = NULL;   // main thread, or the job in flight

typedef struct {
  char          path[512];
  ReplaceDoneFn done;
  MIDI_MSG      (*events)[MAX_TRACK_EVENTS];   // the spare: the worker's alone while it runs
  TimelineRows  rows;
  char          why[96];    // "" when the score loaded whole
  int           again;      // main thread: asked for again while this one ran
} ScoreJob;

static ScoreJob* score_job = NULL;               // main thread: the one in flight

// Gives back the memory of what the table held: it is loaded afresh.
static void ReleaseTable(MIDI_MSG (*events)[MAX_TRACK_EVENTS])
{
  long page = sysconf(_SC_PAGESIZE);
  uintptr_t from = ((uintptr_t)events + page - 1) & ~(uintptr_t)(page - 1);
  uintptr_t to = ((uintptr_t)events + kTableBytes) & ~(uintptr_t)(page - 1);
  if (to > from)
    madvise((void*)from, to - from, MADV_DONTNEED);
}

// Worker thread: the spare's memory back to the system (it holds the old score's events
// after a swap); the next score is read into it afresh.
static void ReleaseSpareWork(void* table)
{
  ReleaseTable((MIDI_MSG(*)[MAX_TRACK_EVENTS])table);
}

// Worker thread: the file into the spare and the job's rows; nothing printed.
static void ReadScoreWork(void* data)
{
  ScoreJob* job = (ScoreJob*)data;
  const char* reason = UnloadableReason(job->path);
  MIDI_FILE* file = reason ? NULL : midiFileOpen(job->path);
  if (reason == NULL && file == NULL)
    reason = "not a Standard MIDI File the reader accepts";
  if (reason) {
    snprintf(job->why, sizeof job->why, "%s", reason);
    return;
  }
  ReleaseTable(job->events);
  LoadRows(file, job->events, &job->rows, 0);
  midiFileClose(file);
  // A save caught half-way cuts tracks short: only a whole score replaces the old one.
  for (int track = 0; track < job->rows.count && job->why[0] == '\0'; track++)
    if (job->rows.cuts[track] >= 0)
      snprintf(job->why, sizeof job->why, "track %d is cut short at byte %ld", track, job->rows.cuts[track]);
  if (job->why[0] == '\0' && job->rows.missing > 0)
    snprintf(job->why, sizeof job->why, "the file ends before track %d", job->rows.tracks);
}

static void FinishScoreJob(void* data);

static void StartScoreJob(ScoreJob* job)
{
  job->again = 0;
  job->why[0] = '\0';
  job->events = spare;
  SubmitWork(ReadScoreWork, FinishScoreJob, job);
}

// Main thread: the swap, a summary, the mapping against the new names, the cursors at
// the current time.
static void FinishScoreJob(void* data)
{
  ScoreJob* job = (ScoreJob*)data;
  if (job->again) {                        // it read an older save: read the file again
    StartScoreJob(job);
    return;
  }
  score_job = NULL;
  char text[700];
  int outcome = REPLACE_REFUSED;
  if (job->why[0] != '\0') {
    printf("--- NIMBORA ENGINE: ReplaceScore(\"%s\") failed: %s\n", job->path, job->why);
    snprintf(text, sizeof text, "%s: %s: the last good score stays", job->path, job->why);
  } else {
    spare = timeline;
    timeline = job->events;
    SubmitWork(ReleaseSpareWork, NULL, spare);   // the old events' memory goes back, off the loop
    CommitRows(&job->rows);
    const TimelineRows* rows = &job->rows;
    printf("--- NIMBORA ENGINE: ReplaceScore(\"%s\") - %d tracks, %ld events, %d us per quarter\n",
           job->path, rows->count, rows->events, sync_tempo_us);
    for (int track = 0; track < rows->count; track++)
      if (rows->dropped[track] > 0)
        printf("\tReplaceScore() - track %d holds more than %d events: %ld events dropped\n", track,
               MAX_TRACK_EVENTS, rows->dropped[track]);
    if (rows->tracks > MAX_TRACKS)
      printf("\tReplaceScore() - the file has %d tracks, the timeline holds %d: %d tracks dropped\n",
             rows->tracks, MAX_TRACKS, rows->tracks - MAX_TRACKS);
    ReplaceMapping(MAPPING_PATH, NULL, 0); // it names tracks, whose rows have moved; seeks the slots
    snprintf(text, sizeof text, "%s reloaded: %d tracks, %ld events", job->path, rows->count, rows->events);
    outcome = REPLACE_DONE;
  }
  ReplaceDoneFn done = job->done;
  char path[sizeof job->path];
  memcpy(path, job->path, sizeof path);
  free(job);
  done(path, outcome, text);
}

void ReplaceScore(const char* path, ReplaceDoneFn done)
{
  if (score_job) {                         // one is under way: it runs again when it ends
    score_job->again = 1;
    return;
  }
  if (spare == NULL) {
    void* table = mmap(NULL, kTableBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                       -1, 0);
    if (table == MAP_FAILED) {
      char text[600];
      snprintf(text, sizeof text, "%s cannot be read: no memory for a second timeline: %s", path,
               strerror(errno));
      printf("--- NIMBORA ENGINE: ReplaceScore(\"%s\") failed: no memory for a second timeline: %s\n", path,
             strerror(errno));
      done(path, REPLACE_REFUSED, text);
      return;
    }
    spare = (MIDI_MSG(*)[MAX_TRACK_EVENTS])table;
  }
  ScoreJob* job = (ScoreJob*)calloc(1, sizeof(ScoreJob));
  snprintf(job->path, sizeof job->path, "%s", path);
  job->done = done;
  score_job = job;
  StartScoreJob(job);
}
