// The MIDI file library: reads and writes Standard MIDI Files.
//
// Reading: midiFileOpen loads the whole file; midiReadGetNextMessage hands out the
// messages of one track at a time, in file order, into a caller's MIDI_MSG record.
// Times stay in ticks. Writing: midiFileCreate, then the midiTrack* / midiSong* adders
// build each track in memory, and midiFileClose writes the file.
// Failures come back as FALSE, a null handle or 0; the library never ends the process.
#ifndef NIMBORA_MIDIFILE_H
#define NIMBORA_MIDIFILE_H

#include "midi/midiinfo.h"

// ---------------------------------------------------------------- basic types
typedef unsigned char  BYTE;    // unsigned 8-bit
typedef unsigned short WORD;    // unsigned 16-bit
typedef unsigned int   DWORD;   // unsigned 32-bit
typedef int            BOOL;    // 0 false; the library returns 1 for true

#ifndef TRUE
#define TRUE  1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// ---------------------------------------------------------------- table sizes
#define MAX_MIDI_TRACKS      256   // track slots of a file
#define MAX_TRACK_POLYPHONY  64    // pending note-offs per track while writing
#define DEFAULT_PPQN         384   // ticks per quarter note of a new file

// Opaque handle: callers only ever hold a pointer to it.
typedef struct _MIDI_FILE MIDI_FILE;

// One message of a track as the reader delivers it. Channels count 1..16.
typedef struct {
	tMIDI_MSG iType;          // 0x80..0xE0 for channel messages; 0xF0, 0xF7, 0xFF whole
	DWORD     dt;             // delta time before this message, ticks
	DWORD     dwAbsPos;       // ticks from the start of its track, this delta included
	DWORD     iMsgSize;       // bytes of the message held in data
	BOOL      bImpliedMsg;    // TRUE when the message used running status
	tMIDI_MSG iImpliedMsg;    // kind in force for it; written only when bImpliedMsg

	BYTE     *data;           // the message's raw bytes; owned by the record, reused
	DWORD     data_sz;        // capacity of data, bytes

	union {
		struct { int iNote; int iChannel; int iVolume; } NoteOn;
		struct { int iNote; int iChannel; } NoteOff;
		struct { int iNote; int iChannel; int iPressure; } NoteKeyPressure;
		struct { int iChannel; tMIDI_CC iControl; int iParam; } NoteParameter;
		struct { int iChannel; int iProgram; } ChangeProgram;
		struct { int iChannel; int iPressure; } ChangePressure;
		struct { int iChannel; int iPitch; } PitchWheel;   // iPitch -8192..8191
		struct {
			tMIDI_META iType;
			union {
				int iMIDIPort;
				int iSequenceNumber;
				struct { BYTE *pData; } Text;          // into the file image, no zero byte
				struct { int iBPM; } Tempo;
				struct { int iHours; int iMins; int iSecs; int iFrames; int iFF; } SMPTE;
				struct { tMIDI_KEYSIG iKey; } KeySig;
				struct { int iNom; int iDenom; } TimeSig;  // iDenom = 384 << power
				struct { BYTE *pData; int iSize; } Sequencer; // into the file image
			} Data;
		} MetaEvent;
		struct { BYTE *pData; int iSize; } SysEx;        // pData = data
	} MsgData;

	tMIDI_MSG iLastMsgType;   // running status: kind of the last status byte read
	BYTE      iLastMsgChnl;   // running status: its channel, 1..16
} MIDI_MSG;

// ---------------------------------------------------------------- file
MIDI_FILE *midiFileCreate(const char *pFilename, BOOL bOverwriteIfExists);
MIDI_FILE *midiFileOpen(const char *pFilename);
BOOL  midiFileClose(MIDI_FILE *pMF);

int   midiFileSetTracksDefaultChannel(MIDI_FILE *pMF, int iTrack, int iChannel);
int   midiFileGetTracksDefaultChannel(const MIDI_FILE *pMF, int iTrack);
int   midiFileSetPPQN(MIDI_FILE *pMF, int PPQN);
int   midiFileGetPPQN(const MIDI_FILE *pMF);
int   midiFileSetVersion(MIDI_FILE *pMF, int iVersion);
int   midiFileGetVersion(const MIDI_FILE *pMF);
BOOL  midiFileFlushTrack(MIDI_FILE *pMF, int iTrack, BOOL bFlushToEnd, DWORD dwEndTimePos);
BOOL  midiFileSyncTracks(MIDI_FILE *pMF, int iTrack1, int iTrack2);

// ---------------------------------------------------------------- writing: meta events
BOOL  midiSongAddSMPTEOffset(MIDI_FILE *pMF, int iTrack, int iHours, int iMins, int iSecs, int iFrames, int iFFrames);
BOOL  midiSongAddSimpleTimeSig(MIDI_FILE *pMF, int iTrack, int iNom, int iDenom);
BOOL  midiSongAddTimeSig(MIDI_FILE *pMF, int iTrack, int iNom, int iDenom, int iClockInMetroTick, int iNotated32nds);
BOOL  midiSongAddKeySig(MIDI_FILE *pMF, int iTrack, tMIDI_KEYSIG iKey);
BOOL  midiSongAddTempo(MIDI_FILE *pMF, int iTrack, int iTempo);
BOOL  midiSongAddMIDIPort(MIDI_FILE *pMF, int iTrack, int iPort);
BOOL  midiSongAddEndSequence(MIDI_FILE *pMF, int iTrack);

// ---------------------------------------------------------------- writing: track data and time
BOOL  midiTrackAddRaw(MIDI_FILE *pMF, int iTrack, int data_sz, const BYTE *pData, BOOL bMovePtr, int dt);
BOOL  midiTrackIncTime(MIDI_FILE *pMF, int iTrack, int iDeltaTime, BOOL bOverridePPQN);
BOOL  midiTrackAddText(MIDI_FILE *pMF, int iTrack, tMIDI_TEXT iType, const char *pTxt);
BOOL  midiTrackAddMsg(MIDI_FILE *pMF, int iTrack, tMIDI_MSG iMsg, int iParam1, int iParam2);
BOOL  midiTrackSetKeyPressure(MIDI_FILE *pMF, int iTrack, int iNote, int iAftertouch);
BOOL  midiTrackAddControlChange(MIDI_FILE *pMF, int iTrack, tMIDI_CC iCCType, int iParam);
BOOL  midiTrackAddProgramChange(MIDI_FILE *pMF, int iTrack, int iInstrPatch);
BOOL  midiTrackChangeKeyPressure(MIDI_FILE *pMF, int iTrack, int iDeltaPressure);
BOOL  midiTrackSetPitchWheel(MIDI_FILE *pMF, int iTrack, int iWheelPos);
BOOL  midiTrackAddNote(MIDI_FILE *pMF, int iTrack, int iNote, int iLength, int iVol, BOOL bAutoInc, BOOL bOverrideLength);
BOOL  midiTrackAddRest(MIDI_FILE *pMF, int iTrack, int iLength, BOOL bOverridePPQN);
int   midiTrackGetEndPos(MIDI_FILE *pMF, int iTrack);

// ---------------------------------------------------------------- reading
int   midiReadGetNumTracks(const MIDI_FILE *pMF);
BOOL  midiReadGetNextMessage(const MIDI_FILE *pMF, int iTrack, MIDI_MSG *pMsg);
void  midiReadInitMessage(MIDI_MSG *pMsg);
void  midiReadFreeMessage(MIDI_MSG *pMsg);
// The track count the file's header states (more than midiReadGetNumTracks when the
// file ends before some of its tracks).
int   midiReadGetDeclaredTracks(const MIDI_FILE *pMF);
// Where a track read to its end stopped short, as a byte offset into the file: the
// first byte of a message cut off, or the file's end for a chunk longer than the
// file; -1 for a whole track.
long  midiReadGetTrackCut(const MIDI_FILE *pMF, int iTrack);

// Internal: opens a file image held in memory (copied) exactly as midiFileOpen opens
// a file's contents. Used by midiFileOpen's tests and the fuzzer.
MIDI_FILE *_midiFileOpenMemory(const BYTE *pData, DWORD iSize);

#endif
