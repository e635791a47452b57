// MIDI event timeline: every event of every track of the show's MIDI file, copied by
// value into a fixed per-track table at start-up, with each track's name and length.
//
// The table is huge (64 tracks of 100 000 records) and static: only the rows and
// columns a file fills are ever written, so only those pages become resident.
#include "sync/sync.h"

#include <stdio.h>
#include <string.h>

MIDI_MSG timeline[MAX_TRACKS][MAX_TRACK_EVENTS];
char     timeline_trackname[MAX_TRACKS][MAX_NAME];
int      timeline_tracklength[MAX_TRACKS];
int      timeline_trackindex[MAX_TRACKS];
int      timeline_trackcount = 0;

static bool tempo_seen = false;   // the score's first tempo event has set sync_tempo_us

// The first tempo event of the file (in file order) sets the row clock's tempo: its
// three data bytes are microseconds per quarter note. The timeline keeps only a whole
// BPM, too coarse for rows, so the bytes are read here while the file is open.
static void NoteTempo(const MIDI_MSG* msg)
{
  // msg->data: 0xFF, 0x51, the length 3, then the tempo, most significant byte first.
  if (tempo_seen || msg->data == NULL || msg->iMsgSize < 6 || msg->data[2] != 3)
    return;
  int us = msg->data[3] << 16 | msg->data[4] << 8 | msg->data[5];
  if (us > 0) {
    sync_tempo_us = us;
    tempo_seen = true;
  }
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
static void StoreTrackName(int track, const MIDI_MSG* msg)
{
  const BYTE* text = msg->MsgData.MetaEvent.Data.Text.pData;
  int length = text != NULL ? MetaDataLength(msg) : 0;
  if (length > TRACKNAME_CHARS)
    length = TRACKNAME_CHARS;
  if (length > 0)
    memcpy(timeline_trackname[track], text, (size_t)length);
  timeline_trackname[track][length] = '\0';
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

static void LoadTrack(MIDI_FILE* file, int track, MIDI_MSG* msg)
{
  int  count = 0;     // events stored
  long dropped = 0;   // events beyond the row's capacity

  printf("# Track %d\n", track);
  while (midiReadGetNextMessage(file, track, msg)) {
    if (count == MAX_TRACK_EVENTS) {
      dropped++;
      continue;
    }
    PrintPosition(msg->dwAbsPos);
    int kind = MIDIEventKind(msg);

    MIDI_MSG* stored = &timeline[track][count];
    *stored = *msg;
    ClearBytePointers(stored);

    if (kind == msgMetaEvent && MIDIMetaType(msg) == metaSetTempo)
      NoteTempo(msg);
    if (kind == msgMetaEvent && MIDIMetaType(msg) == metaTrackName) {
      StoreTrackName(track, msg);
      printf("track #%d, name = \"%s\"\n", track, timeline_trackname[track]);
    }
    DebugPrintEvent(kind, *msg);
    count++;
  }
  if (dropped > 0)
    printf("\tLoadMIDIEventList() - track %d holds more than %d events: %ld events dropped\n",
           track, MAX_TRACK_EVENTS, dropped);
  printf("track length: %d\n", count);
  timeline_tracklength[track] = count;
}

void LoadMIDIEventList(const char* pFilename)
{
  printf("--- NIMBORA ENGINE: LoadMIDIEventList(\"%s\")\n", pFilename);

  sync_tempo_us = 500000;   // 120 BPM for a score without a tempo event
  tempo_seen = false;
  MIDI_FILE* file = midiFileOpen(pFilename);
  if (file != NULL) {
    // One record for the whole file; zeroed so that its running-status memory starts
    // from nothing rather than from stack garbage.
    MIDI_MSG msg;
    memset(&msg, 0, sizeof(msg));
    midiReadInitMessage(&msg);

    int tracks = midiReadGetNumTracks(file);
    int loaded = tracks < MAX_TRACKS ? tracks : MAX_TRACKS;
    for (int track = 0; track < loaded; track++)
      LoadTrack(file, track, &msg);
    if (tracks > MAX_TRACKS)
      printf("\tLoadMIDIEventList() - the file has %d tracks, the timeline holds %d: %d tracks dropped\n",
             tracks, MAX_TRACKS, tracks - MAX_TRACKS);
    timeline_trackcount = loaded > 0 ? loaded : 0;

    midiReadFreeMessage(&msg);
    midiFileClose(file);
  }

  printf("--- NIMBORA ENGINE: LoadMIDIEventList() success\n");
}
