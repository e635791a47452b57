// The MIDI file library: Standard MIDI File reader and writer.
//
// Reading loads the whole file into one buffer (the image) and decodes messages in
// place from it, one per call, per track. Writing assembles each track in a growable
// buffer and writes the file in one pass when it is closed.
#include "midi/midifile.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#define TRACK_BLOCK_SIZE   8092        // a track's write buffer grows by this much
#define WRITE_SLACK        32          // adders ask for this many bytes beyond what they write
#define MAX_VARLEN         0x0FFFFFFFu // largest value a 4-byte variable-length quantity holds
#define MAX_DENOM_POWER    22          // 384 << 22 is the largest time-signature iDenom an int holds
#define HEADER_CHUNK_SIZE  14          // "MThd", length, format, track count, division
#define CHUNK_HEADER_SIZE  8           // chunk type and length
#define MIN_TEMPO_BPM      4           // 60000000 / 4 is the first value that fits 24 bits
#define MAX_TEMPO_BPM      60000000    // one microsecond per quarter note
#define HUGE_PAGE_SIZE     (2u << 20)  // transparent huge page of x86-64 Linux

// ---------------------------------------------------------------- private records

typedef struct {
	BYTE  note;       // note number
	BYTE  chn;        // channel 0..15
	BYTE  valid;      // nonzero while the slot holds a pending note
	BYTE  p2;         // spare
	DWORD end_pos;    // absolute tick at which the note-off is due
} MIDI_LAST_NOTE;

typedef struct {
	BYTE  *ptr;              // reading: next byte; writing: next free byte (null until written)
	BYTE  *pBase;            // reading: start of the chunk; writing: start of the buffer
	BYTE  *pEnd;             // reading: first byte after the chunk's data; writing: end of capacity
	DWORD  pos;              // absolute tick of the last message read / event written
	DWORD  dt;               // writing: delta still to be placed before the next event
	DWORD  sz;               // reading: chunk data length as stored
	DWORD  iBlockSize;       // writing: buffer capacity, bytes
	BYTE   iDefaultChannel;  // writing: channel 0..15 of every channel message
	BYTE   last_status;      // reading: last channel status byte of this track (0: none yet)
	BYTE  *pCut;             // reading: where the bytes stopped making a whole message (null: nowhere yet)
	MIDI_LAST_NOTE LastNote[MAX_TRACK_POLYPHONY];   // writing: pending note-offs
} MIDI_FILE_TRACK;

typedef struct {
	DWORD iHeaderSize;   // header chunk data length as stored
	WORD  iVersion;      // format 0, 1 or 2
	WORD  iNumTracks;    // tracks set up for reading
	WORD  PPQN;          // ticks per quarter note (division, unchanged)
	WORD  iDeclaredTracks;   // reading: the track count the header states
} MIDI_HEADER;

struct _MIDI_FILE {
	FILE           *pFile;            // output stream while writing; null when reading
	BOOL            bOpenForWriting;
	MIDI_HEADER     Header;
	BYTE           *ptr;              // reading: the file image
	DWORD           file_sz;          // not used
	MIDI_FILE_TRACK Track[MAX_MIDI_TRACKS];
};

typedef struct {
	int iIdx;      // index of the slot in LastNote
	int iEndPos;   // its end_pos
} MIDI_END_POINT;

// ---------------------------------------------------------------- shared helpers

static DWORD _midiBE32(const BYTE *p)
{
	return ((DWORD)p[0] << 24) | ((DWORD)p[1] << 16) | ((DWORD)p[2] << 8) | (DWORD)p[3];
}

static WORD _midiBE16(const BYTE *p)
{
	return (WORD)((p[0] << 8) | p[1]);
}

// TRUE when the handle is usable with that track: any slot of a file being written,
// or one of the tracks set up when the file was opened for reading.
static BOOL _midiValidateTrack(const _MIDI_FILE *pMF, int iTrack)
{
	if (!pMF)
		return FALSE;
	if (pMF->bOpenForWriting)
		return iTrack >= 0 && iTrack < MAX_MIDI_TRACKS;
	return pMF->ptr && iTrack >= 0 && iTrack < (int)pMF->Header.iNumTracks;
}

// The adders only ever work on a file being written: on a file opened for reading
// the track pointers lead into the image, which must not be written or reallocated.
static BOOL _midiValidateWriteTrack(const _MIDI_FILE *pMF, int iTrack)
{
	return pMF && pMF->bOpenForWriting && _midiValidateTrack(pMF, iTrack);
}

// ================================================================ reading

// a when the flag (0 or 1) is set, else b; without a branch, for values that change
// from message to message in no pattern a branch predictor could learn.
static inline int _midiSelect(int iFlag, int a, int b)
{
	return b ^ ((a ^ b) & -iFlag);
}

// Bytes of a channel message with its status byte, by the status's high nibble - 8.
static const BYTE kChannelMsgSize[8] = { 3, 3, 3, 3, 2, 2, 3, 0 };

// Reads one variable-length quantity starting at p and stores it in *pValue (32-bit,
// higher bits shift out). Returns the position after it, or null when it runs into
// pEnd before its last byte: the quantity is then incomplete and *pValue undefined.
static BYTE *_midiReadVarLen(BYTE *p, const BYTE *pEnd, DWORD *pValue)
{
	DWORD v = 0;
	while (p < pEnd) {
		BYTE c = *p++;
		v = (v << 7) | (c & 0x7F);
		if (!(c & 0x80)) {
			*pValue = v;
			return p;
		}
	}
	return NULL;
}

// Makes sure the record's buffer holds sz bytes (reallocating to exactly sz when it is
// smaller) and copies sz bytes from pSrc when bCopy is set. If the buffer cannot be
// enlarged the old one is released and the record is left without one: FALSE.
static BOOL _midiReadTrackCopyData(MIDI_MSG *pMsg, const BYTE *pSrc, DWORD sz, BOOL bCopy)
{
	if (sz > pMsg->data_sz) {
		BYTE *p = (BYTE *)realloc(pMsg->data, sz);
		if (!p) {
			free(pMsg->data);
			pMsg->data = NULL;
			pMsg->data_sz = 0;
			return FALSE;
		}
		pMsg->data = p;
		pMsg->data_sz = sz;
	}
	if (bCopy && pSrc && pMsg->data)
		memcpy(pMsg->data, pSrc, sz);
	return pMsg->data != NULL;
}

// A track whose remaining bytes do not make a whole message is finished where its good
// data ends: the read position jumps to the chunk's end, so every later call gives FALSE.
static BOOL _midiEndDamagedTrack(MIDI_FILE_TRACK *pTrk)
{
	if (!pTrk->pCut)
		pTrk->pCut = pTrk->ptr;
	pTrk->ptr = pTrk->pEnd;
	return FALSE;
}

// Sets up a file record for reading over pImage (sz bytes, allocated with malloc). The
// record takes the image over; on failure the image is released and the result is null.
//
// Beyond the "MThd" check, the image is only trusted as far as it goes:
// - an image shorter than the 14 bytes of a header chunk is refused like a missing "MThd";
// - tracks are the chunks that follow the header, in order, as long as a whole chunk
//   header (8 bytes) is present, at most the declared count and at most 256;
//   Header.iNumTracks is set to the number of tracks actually set up, so the track
//   count, the track check and the image always agree;
// - a chunk whose declared length runs past the end of the image is cut at the end of
//   the image (its `sz` keeps the declared length); it is the last track.
static MIDI_FILE *_midiOpenImage(BYTE *pImage, size_t sz)
{
	if (!pImage || sz < HEADER_CHUNK_SIZE || memcmp(pImage, "MThd", 4) != 0) {
		free(pImage);
		return NULL;
	}
	_MIDI_FILE *pMF = (_MIDI_FILE *)calloc(1, sizeof(_MIDI_FILE));   // clears pos and last_status
	if (!pMF) {
		free(pImage);
		return NULL;
	}
	pMF->ptr = pImage;
	pMF->Header.iHeaderSize = _midiBE32(pImage + 4);
	pMF->Header.iVersion    = _midiBE16(pImage + 8);
	pMF->Header.PPQN        = _midiBE16(pImage + 12);
	int iDeclared = _midiBE16(pImage + 10);
	pMF->Header.iDeclaredTracks = (WORD)iDeclared;

	size_t off = 8 + (size_t)pMF->Header.iHeaderSize;   // first chunk after the header's data
	int n = 0;
	while (n < iDeclared && n < MAX_MIDI_TRACKS && off <= sz && sz - off >= CHUNK_HEADER_SIZE) {
		MIDI_FILE_TRACK *pTrk = &pMF->Track[n];
		pTrk->pBase = pImage + off;
		pTrk->sz    = _midiBE32(pImage + off + 4);
		pTrk->ptr   = pTrk->pBase + CHUNK_HEADER_SIZE;
		size_t avail = sz - off - CHUNK_HEADER_SIZE;
		size_t len = pTrk->sz < avail ? pTrk->sz : avail;
		pTrk->pEnd  = pTrk->ptr + len;
		off += CHUNK_HEADER_SIZE + len;
		n++;
	}
	pMF->Header.iNumTracks = (WORD)n;
	pMF->bOpenForWriting = FALSE;
	pMF->pFile = NULL;
	return pMF;
}

// Allocates a file image of sz bytes (one byte for an empty file). The whole huge pages
// inside a large image are marked for transparent huge pages: a fresh buffer otherwise
// takes a page fault for every 4 kB page while the file is read into it, and on our
// virtual machines another when the reader first touches the page (some 130 ms for a
// 32 MB file, against 10-30 ms on 2 MB pages). It is only advice: where the system
// refuses it, nothing changes.
static BYTE *_midiAllocImage(size_t sz)
{
	BYTE *p = (BYTE *)malloc(sz ? sz : 1);
#ifdef MADV_HUGEPAGE
	if (p) {
		uintptr_t first = ((uintptr_t)p + HUGE_PAGE_SIZE - 1) & ~(uintptr_t)(HUGE_PAGE_SIZE - 1);
		uintptr_t end = ((uintptr_t)p + sz) & ~(uintptr_t)(HUGE_PAGE_SIZE - 1);
		if (end > first)
			madvise((void *)first, end - first, MADV_HUGEPAGE);
	}
#endif
	return p;
}

// Opens the named file for reading and loads it whole. Null when it cannot be opened
// or read in full (a short read, a stream that cannot seek, more than 4 GB), when
// memory cannot be had, or when it is not a MIDI file. The stream is always closed.
MIDI_FILE *midiFileOpen(const char *pFilename)
{
	if (!pFilename)
		return NULL;
	FILE *fp = fopen(pFilename, "rb");
	if (!fp)
		return NULL;
	BYTE *pImage = NULL;
	long len = -1;
	if (fseek(fp, 0, SEEK_END) == 0)
		len = ftell(fp);
	if (len >= 0 && (unsigned long)len <= 0xFFFFFFFFul && fseek(fp, 0, SEEK_SET) == 0) {
		pImage = _midiAllocImage((size_t)len);
		if (pImage && fread(pImage, 1, (size_t)len, fp) != (size_t)len) {
			free(pImage);
			pImage = NULL;
		}
	}
	fclose(fp);
	if (!pImage)
		return NULL;
	return _midiOpenImage(pImage, (size_t)len);
}

MIDI_FILE *_midiFileOpenMemory(const BYTE *pData, DWORD iSize)
{
	if (!pData && iSize)
		return NULL;
	BYTE *pImage = _midiAllocImage(iSize);
	if (!pImage)
		return NULL;
	if (iSize)
		memcpy(pImage, pData, iSize);
	return _midiOpenImage(pImage, iSize);
}

int midiReadGetNumTracks(const MIDI_FILE *pMF)
{
	return pMF ? (int)pMF->Header.iNumTracks : 0;
}

int midiReadGetDeclaredTracks(const MIDI_FILE *pMF)
{
	return pMF && !pMF->bOpenForWriting ? (int)pMF->Header.iDeclaredTracks : 0;
}

long midiReadGetTrackCut(const MIDI_FILE *pMF, int iTrack)
{
	if (!_midiValidateTrack(pMF, iTrack) || pMF->bOpenForWriting)
		return -1;
	const MIDI_FILE_TRACK *pTrk = &pMF->Track[iTrack];
	if (pTrk->pCut)
		return (long)(pTrk->pCut - pMF->ptr);
	// A chunk that declares more bytes than the file holds was cut at the file's end.
	if ((size_t)(pTrk->pEnd - pTrk->pBase) < CHUNK_HEADER_SIZE + (size_t)pTrk->sz)
		return (long)(pTrk->pEnd - pMF->ptr);
	return -1;
}

void midiReadInitMessage(MIDI_MSG *pMsg)
{
	pMsg->data = NULL;
	pMsg->data_sz = 0;
	pMsg->bImpliedMsg = FALSE;
}

void midiReadFreeMessage(MIDI_MSG *pMsg)
{
	free(pMsg->data);
	pMsg->data = NULL;
}

// Data bytes each meta type needs before its fields can be decoded.
static DWORD _midiMetaMinLength(int iType)
{
	switch (iType) {
	case metaSequenceNumber: return 2;
	case metaMIDIPort:       return 1;
	case metaSetTempo:       return 3;
	case metaSMPTEOffset:    return 5;
	case metaTimeSig:        return 2;
	case metaKeySig:         return 2;
	default:                 return 0;
	}
}

// Decodes the data bytes m[0..L-1] of a meta event of the given type. A meta event too
// short for its type (sequence number < 2 bytes, port < 1, tempo < 3, SMPTE < 5, time
// or key signature < 2) has its decoded fields zeroed instead: nothing past the event's
// declared data is read. A tempo of 0 microseconds gives iBPM 0. A time signature whose
// power of two does not fit an int (above 22) gives iDenom 0. End of track and types
// without a decoding leave the fields as they were.
static void _midiDecodeMeta(MIDI_MSG *pMsg, int iType, BYTE *m, DWORD L)
{
	if (L < _midiMetaMinLength(iType)) {
		memset(&pMsg->MsgData.MetaEvent.Data, 0, sizeof(pMsg->MsgData.MetaEvent.Data));
		return;
	}
	switch (iType) {
	case metaSequenceNumber:
		pMsg->MsgData.MetaEvent.Data.iSequenceNumber = m[0] * 256 + m[1];
		break;
	case metaTextEvent: case metaCopyright: case metaTrackName: case metaInstrument:
	case metaLyric: case metaMarker: case metaCuePoint:
		pMsg->MsgData.MetaEvent.Data.Text.pData = m;
		break;
	case metaMIDIPort:
		pMsg->MsgData.MetaEvent.Data.iMIDIPort = m[0];
		break;
	case metaSetTempo: {
		DWORD us = ((DWORD)m[0] << 16) | ((DWORD)m[1] << 8) | m[2];
		pMsg->MsgData.MetaEvent.Data.Tempo.iBPM = us ? (int)(60000000u / us) : 0;
		break;
	}
	case metaSMPTEOffset:
		pMsg->MsgData.MetaEvent.Data.SMPTE.iHours  = m[0];
		pMsg->MsgData.MetaEvent.Data.SMPTE.iMins   = m[1];
		pMsg->MsgData.MetaEvent.Data.SMPTE.iSecs   = m[2];
		pMsg->MsgData.MetaEvent.Data.SMPTE.iFrames = m[3];
		pMsg->MsgData.MetaEvent.Data.SMPTE.iFF     = m[4];
		break;
	case metaTimeSig:
		pMsg->MsgData.MetaEvent.Data.TimeSig.iNom = m[0];
		pMsg->MsgData.MetaEvent.Data.TimeSig.iDenom = m[1] <= MAX_DENOM_POWER ? 384 << m[1] : 0;
		break;
	case metaKeySig: {
		int iKey = (m[0] & 0x80) ? ((-(int)m[0]) & keyMaskKey) | keyMaskNeg : m[0] & keyMaskKey;
		if (m[1])
			iKey |= keyMaskMin;
		pMsg->MsgData.MetaEvent.Data.KeySig.iKey = (tMIDI_KEYSIG)iKey;
		break;
	}
	case metaSequencerSpecific:
		pMsg->MsgData.MetaEvent.Data.Sequencer.pData = m;
		pMsg->MsgData.MetaEvent.Data.Sequencer.iSize = (int)L;
		break;
	default:
		break;
	}
}

// Last step of delivering a message: its delta and absolute time, and the track's read
// position moved past it.
static inline BOOL _midiMoveOn(MIDI_FILE_TRACK *pTrk, MIDI_MSG *pMsg, DWORD dt, BYTE *pNext)
{
	pTrk->pos += dt;
	pMsg->dt = dt;
	pMsg->dwAbsPos = pTrk->pos;
	pTrk->ptr = pNext;
	return TRUE;
}

// Meta events (FF type length data), sysex (F0/F7 length data) and the other system
// statuses (the byte alone), for midiReadGetNextMessage; p is on the status byte and dt
// the delta time read before it. Kept out of line: they are rare, and the channel path
// stays small without them.
static BOOL __attribute__((noinline))
_midiReadSystemMessage(MIDI_FILE_TRACK *pTrk, MIDI_MSG *pMsg, BYTE *p, DWORD dt)
{
	BYTE *pEnd = pTrk->pEnd;
	BYTE b = *p;
	DWORD S = 1;
	if (b == msgMetaEvent || b == msgSysEx1 || b == msgSysEx2) {
		BOOL bMeta = (b == msgMetaEvent);
		BYTE *q = p + 1;
		if (bMeta && ++q > pEnd)
			return _midiEndDamagedTrack(pTrk);
		DWORD L;
		q = _midiReadVarLen(q, pEnd, &L);
		if (!q || (DWORD)(pEnd - q) < L)
			return _midiEndDamagedTrack(pTrk);
		S = (DWORD)(q - p) + L;      // whole event; never more than the chunk holds
		if (!_midiReadTrackCopyData(pMsg, p, S, TRUE))
			return FALSE;
		if (bMeta) {
			pMsg->MsgData.MetaEvent.iType = (tMIDI_META)p[1];
			_midiDecodeMeta(pMsg, p[1], q, L);
		} else {
			pMsg->MsgData.SysEx.pData = pMsg->data;
			pMsg->MsgData.SysEx.iSize = (int)S;
		}
	} else if (!_midiReadTrackCopyData(pMsg, p, 1, TRUE)) {
		return FALSE;
	}
	pMsg->iType = (tMIDI_MSG)b;
	pMsg->bImpliedMsg = FALSE;
	pMsg->iLastMsgType = (tMIDI_MSG)b;
	pMsg->iLastMsgChnl = (BYTE)((b & 0x0F) + 1);
	pMsg->iMsgSize = S;
	return _midiMoveOn(pTrk, pMsg, dt, p + S);
}

// The channel-message bytes for a record whose buffer holds fewer than three: grows it
// to the message's size and copies that much. Without memory the message is delivered
// all the same, without bytes. Out of line: it runs only until the buffer has grown.
static BOOL __attribute__((noinline)) _midiCopyChannelBytes(MIDI_MSG *pMsg, const BYTE *p, DWORD iSize)
{
	_midiReadTrackCopyData(pMsg, p, iSize, TRUE);
	return TRUE;
}

// Status of a channel message whose first byte (after its delta time) is b, below 0xF0:
// b itself, or for a data byte the running status (see midiReadGetNextMessage), or 0
// when there is none. The record's memory counts when it holds a channel kind 0x80..0xE0
// and a channel 1..16: rotating t - 0x80 right by four bits leaves 0..6 exactly for
// those kinds, and c - 1 has no bit above the low four exactly for those channels.
static inline int _midiChannelStatus(const MIDI_FILE_TRACK *pTrk, const MIDI_MSG *pMsg, int b)
{
	unsigned t = (unsigned)pMsg->iLastMsgType;
	unsigned c = pMsg->iLastMsgChnl;
	unsigned u = t - msgNoteOff;
	int iRecordOk = (((u >> 4) | (u << 28)) | ((c - 1) & ~0x0Fu)) <= 6;
	int iRunning = _midiSelect(iRecordOk, (int)(t | (c - 1)), pTrk->last_status);
	return _midiSelect(b < 0x80, iRunning, b);
}

// Decodes and delivers a channel message whose status is known (iImplied: 1 when it came
// from running status). p is where its bytes start in the chunk; bytes holds the three
// bytes from there, the first in the lowest eight bits (zeros past the chunk's end).
// Written without branches: kinds and running status change from message to message in
// no pattern a branch predictor could learn. A field that only some messages set is
// stored through a pointer chosen between the field and a scratch word: the compiler
// makes that one conditional move, and it saves loading the field's old value.
static inline BOOL _midiDeliverChannel(MIDI_FILE_TRACK *pTrk, MIDI_MSG *pMsg, BYTE *p, uint32_t bytes,
                                       int status, int iImplied, DWORD dt)
{
	unsigned k = (unsigned)(status >> 4) & 7;   // 0 = note-off .. 6 = pitch wheel
	DWORD iSize = kChannelMsgSize[k] - (DWORD)iImplied;
	int kind = status & 0xF0;
	int ch = (status & 0x0F) + 1;
	int iDiscard;     // where a store goes that the record must not take

	// The track moves on first: the next call waits for its read position, and what is
	// stored early need not be kept in a register (this order measured some 5% faster).
	pMsg->iMsgSize = iSize;
	_midiMoveOn(pTrk, pMsg, dt, p + iSize);
	pTrk->last_status = (BYTE)status;
	pMsg->iType = (tMIDI_MSG)kind;
	pMsg->bImpliedMsg = iImplied;
	// running status sets iImpliedMsg and keeps the memory; a status byte sets the memory
	*(iImplied ? &pMsg->iImpliedMsg : &pMsg->iLastMsgType) = (tMIDI_MSG)kind;
	pMsg->iLastMsgChnl = (BYTE)_midiSelect(iImplied, pMsg->iLastMsgChnl, ch);

	// Words of MsgData: note kinds give note, channel (, value); the others channel,
	// value (, value). Note-off, program, pressure and pitch wheel leave the third be.
	uint32_t data = bytes >> (8 - 8 * iImplied);   // data bytes from the lowest eight bits
	int d0 = data & 0xFF;
	int d1 = (data >> 8) & 0xFF;
	int iNoteFirst = k < 3;
	int iThird = k - 1 < 3u;
	int iSecond = _midiSelect(k == 6, (d0 + d1 * 128) - 8192, d0);
	pMsg->MsgData.NoteOn.iNote = _midiSelect(iNoteFirst, d0, ch);
	pMsg->MsgData.NoteOn.iChannel = _midiSelect(iNoteFirst, ch, iSecond);
	*(iThird ? &pMsg->MsgData.NoteOn.iVolume : &iDiscard) = d1;

	if (pMsg->data_sz < 3)
		return _midiCopyChannelBytes(pMsg, p, iSize);
	// all three bytes, whatever the size: no library call, and bytes past iSize do not count
	BYTE *pData = pMsg->data;
	pData[0] = (BYTE)bytes;
	pData[1] = (BYTE)(bytes >> 8);
	pData[2] = (BYTE)(bytes >> 16);
	return TRUE;
}

// Every message midiReadGetNextMessage does not take on its short path: delta times of
// more than one byte, system messages, messages near or past the chunk's end, damage.
static BOOL __attribute__((noinline)) _midiReadMessage(MIDI_FILE_TRACK *pTrk, MIDI_MSG *pMsg)
{
	BYTE *p = pTrk->ptr;
	BYTE *pEnd = pTrk->pEnd;
	if (p >= pEnd)
		return FALSE;

	DWORD dt;
	if (*p < 0x80) {
		dt = *p++;
	} else {
		p = _midiReadVarLen(p, pEnd, &dt);
		if (!p)
			return _midiEndDamagedTrack(pTrk);
	}
	if (p >= pEnd)
		return _midiEndDamagedTrack(pTrk);   // a delta time with no event after it

	int b = *p;
	if (b >= 0xF0)
		return _midiReadSystemMessage(pTrk, pMsg, p, dt);

	// channel message, with its own status or in running status
	int iImplied = b < 0x80;
	int status = _midiChannelStatus(pTrk, pMsg, b);
	if (status < 0x80)
		return _midiEndDamagedTrack(pTrk);   // a data byte and no channel status to go with it
	DWORD iLeft = (DWORD)(pEnd - p);
	if (iLeft < kChannelMsgSize[(status >> 4) & 7] - (DWORD)iImplied)
		return _midiEndDamagedTrack(pTrk);
	uint32_t bytes = 0;
	for (DWORD i = 0; i < 3 && i < iLeft; i++)
		bytes |= (uint32_t)p[i] << (8 * i);
	return _midiDeliverChannel(pTrk, pMsg, p, bytes, status, iImplied, dt);
}

// Hands out the next message of a track. FALSE at the end of the track, for an invalid
// handle or track, for a file being written, when a meta or sysex event cannot be held
// (no memory), and for damaged data. A message that is not whole inside its chunk
// (delta time, status, data bytes, length or declared data running past the chunk's
// end, which is never past the image's end) ends the track there: nothing of it is
// delivered and the track gives FALSE from then on.
//
// Running status. The record remembers the last status byte read with it
// (iLastMsgType, iLastMsgChnl), and every status byte sets that memory, meta (0xFF,
// channel 16) and sysex ones included. Each track slot remembers, in last_status, the
// last channel status in force in that track. A data byte where a status is expected
// takes the record's memory when that is a channel kind (0x80..0xE0 with a channel
// 1..16); otherwise (after a meta, sysex or other system status) it takes the track's
// last_status, because files rely on running status surviving meta and sysex events.
// The record's memory is left as it was in that case, so after a meta event it still
// says 0xFF and 16; iImpliedMsg gives the kind actually used. With neither available
// (no channel status seen yet), the data byte cannot be read and the track ends there.
// Read one track after another, both rules give the same answer; the record's memory
// only matters when one record reads tracks interleaved.
//
// Status bytes 0xF1..0xF6 and 0xF8..0xFE (not found in MIDI files) are delivered as a
// one-byte message: iType = the byte, iMsgSize 1, data = the byte, nothing decoded;
// reading goes on with the next byte as a delta time.
BOOL midiReadGetNextMessage(const MIDI_FILE *pConstMF, int iTrack, MIDI_MSG *pMsg)
{
	_MIDI_FILE *pMF = (_MIDI_FILE *)pConstMF;   // the read state lives in the record
	// a file opened for reading always holds its image: this is _midiValidateTrack's test
	if (!pMF || pMF->bOpenForWriting || (unsigned)iTrack >= pMF->Header.iNumTracks || !pMsg)
		return FALSE;
	MIDI_FILE_TRACK *pTrk = &pMF->Track[iTrack];
	BYTE *p = pTrk->ptr;
	// Most messages are a one-byte delta time and a channel message, with at least four
	// bytes to the chunk's end: those four bytes are read at once and decoded here.
	if (pTrk->pEnd - p >= 4) {
		uint32_t w = (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
		int b = (w >> 8) & 0xFF;
		if (!(w & 0x80) && b < 0xF0) {
			int status = _midiChannelStatus(pTrk, pMsg, b);
			if (status < 0x80)
				return _midiEndDamagedTrack(pTrk);   // a data byte and no channel status to go with it
			return _midiDeliverChannel(pTrk, pMsg, p + 1, w >> 8, status, b < 0x80, w & 0x7F);
		}
	}
	return _midiReadMessage(pTrk, pMsg);
}

// ================================================================ writing

// Writes v (at most MAX_VARLEN; callers check) as a variable-length quantity at p and
// returns the position after it.
static BYTE *_midiWriteVarLen(BYTE *p, DWORD v)
{
	if (v >= (1u << 21)) *p++ = (BYTE)(0x80 | ((v >> 21) & 0x7F));
	if (v >= (1u << 14)) *p++ = (BYTE)(0x80 | ((v >> 14) & 0x7F));
	if (v >= (1u << 7))  *p++ = (BYTE)(0x80 | ((v >> 7) & 0x7F));
	*p++ = (BYTE)(v & 0x7F);
	return p;
}

// Makes room for sz bytes at the track's write position, growing its buffer by whole
// blocks of TRACK_BLOCK_SIZE. Returns the write position, or null without memory (the
// buffer then stays as it was).
static BYTE *_midiGetPtr(_MIDI_FILE *pMF, int iTrack, size_t sz)
{
	MIDI_FILE_TRACK *pTrk = &pMF->Track[iTrack];
	if (pTrk->ptr && (size_t)(pTrk->pEnd - pTrk->ptr) >= sz)
		return pTrk->ptr;
	size_t used = pTrk->ptr ? (size_t)(pTrk->ptr - pTrk->pBase) : 0;
	size_t cap = pTrk->iBlockSize;
	size_t need = used + sz;
	size_t blocks = need > cap ? (need - cap + TRACK_BLOCK_SIZE - 1) / TRACK_BLOCK_SIZE : 1;
	size_t newcap = cap + blocks * TRACK_BLOCK_SIZE;
	if (newcap > 0xFFFFFFFFu)
		return NULL;
	BYTE *p = (BYTE *)realloc(pTrk->pBase, newcap);
	if (!p)
		return NULL;
	pTrk->pBase = p;
	pTrk->ptr = p + used;
	pTrk->pEnd = p + newcap;
	pTrk->iBlockSize = (DWORD)newcap;
	return pTrk->ptr;
}

// Converts a note-length code (quarter note = 384) to ticks at the file's PPQN, or
// passes a tick count through when bOverride is set. Other codes count as a quarter.
static int _midiGetLength(int iPPQN, int iLength, BOOL bOverride)
{
	if (bOverride)
		return iLength;
	switch (iLength) {
	case 1536: return iPPQN * 4;       // whole
	case 1152: return iPPQN * 3;       // dotted half
	case 768:  return iPPQN * 2;       // half
	case 576:  return iPPQN * 3 / 2;   // dotted quarter
	case 384:  return iPPQN;           // quarter
	case 288:  return iPPQN * 3 / 4;   // dotted eighth
	case 256:  return iPPQN * 2 / 3;   // quarter-note triplet
	case 192:  return iPPQN / 2;       // eighth
	case 144:  return iPPQN * 3 / 8;   // dotted sixteenth
	case 96:   return iPPQN / 4;       // sixteenth
	case 72:   return iPPQN * 3 / 16;  // dotted thirty-second
	case 48:   return iPPQN / 8;       // thirty-second
	default:   return iPPQN;
	}
}

static int qs_cmp_pEndPoints(const void *e1, const void *e2)
{
	const MIDI_END_POINT *p1 = (const MIDI_END_POINT *)e1;
	const MIDI_END_POINT *p2 = (const MIDI_END_POINT *)e2;
	DWORD a = (DWORD)p1->iEndPos, b = (DWORD)p2->iEndPos;   // ticks are unsigned
	return a < b ? -1 : a > b;
}

// Creates a file for writing. Null without memory, when the file exists and
// bOverwriteIfExists is clear, or when it cannot be opened for writing.
MIDI_FILE *midiFileCreate(const char *pFilename, BOOL bOverwriteIfExists)
{
	if (!pFilename)
		return NULL;
	_MIDI_FILE *pMF = (_MIDI_FILE *)calloc(1, sizeof(_MIDI_FILE));
	if (!pMF)
		return NULL;
	if (!bOverwriteIfExists) {
		FILE *fp = fopen(pFilename, "r");
		if (fp) {
			fclose(fp);
			free(pMF);
			return NULL;
		}
	}
	pMF->pFile = fopen(pFilename, "wb+");
	if (!pMF->pFile) {
		free(pMF);
		return NULL;
	}
	pMF->bOpenForWriting = TRUE;
	pMF->Header.PPQN = DEFAULT_PPQN;
	pMF->Header.iVersion = 1;
	for (int i = 0; i < MAX_MIDI_TRACKS; i++)
		pMF->Track[i].iDefaultChannel = (BYTE)(i & 0x0F);   // the rest is zero from calloc
	return pMF;
}

int midiFileSetTracksDefaultChannel(MIDI_FILE *pMF, int iTrack, int iChannel)
{
	if (!_midiValidateTrack(pMF, iTrack) || iChannel < 1 || iChannel > 16)
		return 0;
	int iPrev = pMF->Track[iTrack].iDefaultChannel + 1;
	pMF->Track[iTrack].iDefaultChannel = (BYTE)(iChannel - 1);
	return iPrev;
}

int midiFileGetTracksDefaultChannel(const MIDI_FILE *pMF, int iTrack)
{
	if (!_midiValidateTrack(pMF, iTrack))
		return 0;
	return pMF->Track[iTrack].iDefaultChannel + 1;
}

int midiFileSetPPQN(MIDI_FILE *pMF, int PPQN)
{
	if (!pMF)
		return DEFAULT_PPQN;
	int iPrev = pMF->Header.PPQN;
	pMF->Header.PPQN = (WORD)PPQN;
	return iPrev;
}

int midiFileGetPPQN(const MIDI_FILE *pMF)
{
	return pMF ? (int)pMF->Header.PPQN : DEFAULT_PPQN;
}

int midiFileSetVersion(MIDI_FILE *pMF, int iVersion)
{
	if (!pMF || iVersion < 0 || iVersion > 2)
		return 1;
	int iPrev = pMF->Header.iVersion;
	pMF->Header.iVersion = (WORD)iVersion;
	return iPrev;
}

int midiFileGetVersion(const MIDI_FILE *pMF)
{
	return pMF ? (int)pMF->Header.iVersion : 1;
}

// Appends the delta time (the pending dt, plus dt when bMovePtr is set) and data_sz
// bytes as they are. FALSE, with nothing written, when the delta is negative or needs
// more than 28 bits or the track's time would pass 32 bits, or without memory.
BOOL midiTrackAddRaw(MIDI_FILE *pMF, int iTrack, int data_sz, const BYTE *pData, BOOL bMovePtr, int dt)
{
	if (!_midiValidateWriteTrack(pMF, iTrack) || data_sz < 0 || (data_sz > 0 && !pData))
		return FALSE;
	MIDI_FILE_TRACK *pTrk = &pMF->Track[iTrack];
	uint64_t delta = pTrk->dt;
	if (bMovePtr) {
		if (dt < 0)
			return FALSE;
		delta += (uint64_t)dt;
	}
	if (delta > MAX_VARLEN || pTrk->pos + delta > 0xFFFFFFFFu)
		return FALSE;
	BYTE *p = _midiGetPtr(pMF, iTrack, (size_t)data_sz + WRITE_SLACK);
	if (!p)
		return FALSE;
	p = _midiWriteVarLen(p, (DWORD)delta);
	if (data_sz)
		memcpy(p, pData, (size_t)data_sz);
	pTrk->ptr = p + data_sz;
	pTrk->pos += (DWORD)delta;
	pTrk->dt = 0;
	return TRUE;
}

// Writes the pending note-offs due up to an end time: the latest pending end with
// bFlushToEnd (the track's position when none is pending), else dwEndTimePos. Then the
// pending delta becomes end time - position. FALSE, with nothing written, when
// dwEndTimePos lies before the track's position or more than 28 bits after it.
// A note-off due before the track's position (raw events moved time past it) is
// written at the position with delta 0: a delta is never negative.
BOOL midiFileFlushTrack(MIDI_FILE *pMF, int iTrack, BOOL bFlushToEnd, DWORD dwEndTimePos)
{
	if (!_midiValidateWriteTrack(pMF, iTrack))
		return FALSE;
	MIDI_FILE_TRACK *pTrk = &pMF->Track[iTrack];
	if (!bFlushToEnd && (dwEndTimePos < pTrk->pos || dwEndTimePos - pTrk->pos > MAX_VARLEN))
		return FALSE;

	MIDI_END_POINT list[MAX_TRACK_POLYPHONY];
	int n = 0;
	DWORD dwLatest = pTrk->pos;
	for (int i = 0; i < MAX_TRACK_POLYPHONY; i++) {
		if (!pTrk->LastNote[i].valid)
			continue;
		list[n].iIdx = i;
		list[n].iEndPos = (int)pTrk->LastNote[i].end_pos;
		if (n == 0 || pTrk->LastNote[i].end_pos > dwLatest)
			dwLatest = pTrk->LastNote[i].end_pos;
		n++;
	}
	DWORD dwEnd = bFlushToEnd ? dwLatest : dwEndTimePos;
	qsort(list, (size_t)n, sizeof(list[0]), qs_cmp_pEndPoints);

	for (int j = 0; j < n; j++) {
		MIDI_LAST_NOTE *pNote = &pTrk->LastNote[list[j].iIdx];
		if (!bFlushToEnd && pNote->end_pos > dwEnd)
			break;
		BYTE *p = _midiGetPtr(pMF, iTrack, WRITE_SLACK);
		if (!p)
			return FALSE;
		DWORD delta = pNote->end_pos > pTrk->pos ? pNote->end_pos - pTrk->pos : 0;
		p = _midiWriteVarLen(p, delta);
		*p++ = (BYTE)(msgNoteOff | pNote->chn);
		*p++ = pNote->note;
		*p++ = 0;
		pTrk->ptr = p;
		pTrk->pos += delta;
		pNote->valid = 0;
	}
	pTrk->dt = dwEnd > pTrk->pos ? dwEnd - pTrk->pos : 0;
	return TRUE;
}

// Moves the track's time forward by a length (code or ticks), writing the note-offs that
// fall due on the way. FALSE for a negative length, or when the span from the last event
// to the new time needs more than 28 bits or the time would pass 32 bits.
BOOL midiTrackIncTime(MIDI_FILE *pMF, int iTrack, int iDeltaTime, BOOL bOverridePPQN)
{
	if (!_midiValidateWriteTrack(pMF, iTrack))
		return FALSE;
	MIDI_FILE_TRACK *pTrk = &pMF->Track[iTrack];
	int iLen = _midiGetLength(pMF->Header.PPQN, iDeltaTime, bOverridePPQN);
	if (iLen < 0)
		return FALSE;
	uint64_t span = (uint64_t)pTrk->dt + (uint64_t)iLen;
	if (span > MAX_VARLEN || pTrk->pos + span > 0xFFFFFFFFu)
		return FALSE;
	return midiFileFlushTrack(pMF, iTrack, FALSE, (DWORD)(pTrk->pos + span));
}

BOOL midiTrackAddRest(MIDI_FILE *pMF, int iTrack, int iLength, BOOL bOverridePPQN)
{
	return midiTrackIncTime(pMF, iTrack, iLength, bOverridePPQN);
}

int midiTrackGetEndPos(MIDI_FILE *pMF, int iTrack)
{
	if (!_midiValidateTrack(pMF, iTrack))
		return 0;
	return (int)pMF->Track[iTrack].pos;
}

// Moves the track whose time (pos + dt) is behind forward to the other's, in ticks.
// TRUE when both tracks are valid and the move, if any, could be made.
BOOL midiFileSyncTracks(MIDI_FILE *pMF, int iTrack1, int iTrack2)
{
	if (!_midiValidateWriteTrack(pMF, iTrack1) || !_midiValidateWriteTrack(pMF, iTrack2))
		return FALSE;
	uint64_t t1 = (uint64_t)pMF->Track[iTrack1].pos + pMF->Track[iTrack1].dt;
	uint64_t t2 = (uint64_t)pMF->Track[iTrack2].pos + pMF->Track[iTrack2].dt;
	if (t1 < t2)
		return midiTrackIncTime(pMF, iTrack1, (int)(t2 - t1), TRUE);
	if (t2 < t1)
		return midiTrackIncTime(pMF, iTrack2, (int)(t1 - t2), TRUE);
	return TRUE;
}

// ---------------------------------------------------------------- meta events

BOOL midiSongAddSMPTEOffset(MIDI_FILE *pMF, int iTrack, int iHours, int iMins, int iSecs, int iFrames, int iFFrames)
{
	if (iMins < 0 || iMins > 59) iMins = 0;
	if (iSecs < 0 || iSecs > 59) iSecs = 0;
	if (iFrames < 0 || iFrames > 24) iFrames = 0;
	BYTE tmp[] = { 0xFF, metaSMPTEOffset, 5, (BYTE)iHours, (BYTE)iMins, (BYTE)iSecs, (BYTE)iFrames, (BYTE)iFFrames };
	return midiTrackAddRaw(pMF, iTrack, sizeof(tmp), tmp, FALSE, 0);
}

BOOL midiSongAddSimpleTimeSig(MIDI_FILE *pMF, int iTrack, int iNom, int iDenom)
{
	return midiSongAddTimeSig(pMF, iTrack, iNom, iDenom, 24, 8);
}

// iDenom is the plain denominator (4 for quarter-note beats); the file holds its power
// of two. A denominator that is not a power of two from 1 to 2^22 (the largest a reader
// gives back) is refused: FALSE, nothing written.
BOOL midiSongAddTimeSig(MIDI_FILE *pMF, int iTrack, int iNom, int iDenom, int iClockInMetroTick, int iNotated32nds)
{
	if (iDenom <= 0 || (iDenom & (iDenom - 1)) != 0)
		return FALSE;
	int iPower = 0;
	while ((1 << iPower) < iDenom)
		iPower++;
	if (iPower > MAX_DENOM_POWER)
		return FALSE;
	BYTE tmp[] = { 0xFF, metaTimeSig, 4, (BYTE)iNom, (BYTE)iPower, (BYTE)iClockInMetroTick, (BYTE)iNotated32nds };
	return midiTrackAddRaw(pMF, iTrack, sizeof(tmp), tmp, FALSE, 0);
}

BOOL midiSongAddKeySig(MIDI_FILE *pMF, int iTrack, tMIDI_KEYSIG iKey)
{
	int iAccidentals = iKey & keyMaskKey;
	BYTE sf = (iKey & keyMaskNeg) ? (BYTE)(-iAccidentals) : (BYTE)iAccidentals;
	BYTE tmp[] = { 0xFF, metaKeySig, 2, sf, (BYTE)((iKey & keyMaskMin) ? 1 : 0) };
	return midiTrackAddRaw(pMF, iTrack, sizeof(tmp), tmp, FALSE, 0);
}

// iTempo in beats per minute. Only 4..60000000 give a 24-bit, nonzero number of
// microseconds per quarter note; anything else (0 included) is FALSE, nothing written.
BOOL midiSongAddTempo(MIDI_FILE *pMF, int iTrack, int iTempo)
{
	if (iTempo < MIN_TEMPO_BPM || iTempo > MAX_TEMPO_BPM)
		return FALSE;
	DWORD us = 60000000u / (DWORD)iTempo;
	BYTE tmp[] = { 0xFF, metaSetTempo, 3, (BYTE)(us >> 16), (BYTE)(us >> 8), (BYTE)us };
	return midiTrackAddRaw(pMF, iTrack, sizeof(tmp), tmp, FALSE, 0);
}

BOOL midiSongAddMIDIPort(MIDI_FILE *pMF, int iTrack, int iPort)
{
	BYTE tmp[] = { 0xFF, metaMIDIPort, 1, (BYTE)iPort };
	return midiTrackAddRaw(pMF, iTrack, sizeof(tmp), tmp, FALSE, 0);
}

BOOL midiSongAddEndSequence(MIDI_FILE *pMF, int iTrack)
{
	BYTE tmp[] = { 0xFF, metaEndSequence, 0 };
	return midiTrackAddRaw(pMF, iTrack, sizeof(tmp), tmp, FALSE, 0);
}

// A text event at delta 0: it takes the time of the previous event and leaves the
// pending delta to the next one. iType is written as given.
BOOL midiTrackAddText(MIDI_FILE *pMF, int iTrack, tMIDI_TEXT iType, const char *pTxt)
{
	if (!_midiValidateWriteTrack(pMF, iTrack) || !pTxt)
		return FALSE;
	size_t len = strlen(pTxt);
	if (len > MAX_VARLEN)
		return FALSE;
	BYTE *p = _midiGetPtr(pMF, iTrack, len + WRITE_SLACK);
	if (!p)
		return FALSE;
	*p++ = 0;
	*p++ = msgMetaEvent;
	*p++ = (BYTE)iType;
	p = _midiWriteVarLen(p, (DWORD)len);
	memcpy(p, pTxt, len);
	pMF->Track[iTrack].ptr = p + len;
	return TRUE;
}

// ---------------------------------------------------------------- channel messages

BOOL midiTrackAddMsg(MIDI_FILE *pMF, int iTrack, tMIDI_MSG iMsg, int iParam1, int iParam2)
{
	if (!_midiValidateWriteTrack(pMF, iTrack) || iMsg < 0x80 || iMsg > 0xFF)
		return FALSE;
	BYTE tmp[3];
	tmp[0] = (BYTE)(iMsg | pMF->Track[iTrack].iDefaultChannel);
	tmp[1] = (BYTE)(iParam1 & 0x7F);
	tmp[2] = (BYTE)(iParam2 & 0x7F);
	int sz = (iMsg == msgSetProgram || iMsg == msgChangePressure) ? 2 : 3;
	return midiTrackAddRaw(pMF, iTrack, sz, tmp, FALSE, 0);
}

BOOL midiTrackSetKeyPressure(MIDI_FILE *pMF, int iTrack, int iNote, int iAftertouch)
{
	return midiTrackAddMsg(pMF, iTrack, msgNoteKeyPressure, iNote, iAftertouch);
}

BOOL midiTrackAddControlChange(MIDI_FILE *pMF, int iTrack, tMIDI_CC iCCType, int iParam)
{
	return midiTrackAddMsg(pMF, iTrack, msgControlChange, iCCType, iParam);
}

BOOL midiTrackAddProgramChange(MIDI_FILE *pMF, int iTrack, int iInstrPatch)
{
	return midiTrackAddMsg(pMF, iTrack, msgSetProgram, iInstrPatch, 0);
}

BOOL midiTrackChangeKeyPressure(MIDI_FILE *pMF, int iTrack, int iDeltaPressure)
{
	return midiTrackAddMsg(pMF, iTrack, msgChangePressure, iDeltaPressure & 0x7F, 0);
}

BOOL midiTrackSetPitchWheel(MIDI_FILE *pMF, int iTrack, int iWheelPos)
{
	WORD w = (WORD)(iWheelPos + 8192);
	return midiTrackAddMsg(pMF, iTrack, msgSetPitchWheel, w & 0x7F, (w / 128) & 0x7F);
}

// A note-on now and its note-off after iLength (code, or ticks with bOverrideLength),
// written by a later time move, flush or close. FALSE, with nothing written, for a note
// outside 0..127, a negative length or one needing more than 28 bits, an end past
// 32 bits of ticks, a track with 64 notes pending, or without memory. With bAutoInc the
// track's time then moves on by the length, and that move's result is returned.
BOOL midiTrackAddNote(MIDI_FILE *pMF, int iTrack, int iNote, int iLength, int iVol, BOOL bAutoInc, BOOL bOverrideLength)
{
	if (!_midiValidateWriteTrack(pMF, iTrack) || iNote < 0 || iNote > 127)
		return FALSE;
	MIDI_FILE_TRACK *pTrk = &pMF->Track[iTrack];
	int iTicks = _midiGetLength(pMF->Header.PPQN, iLength, bOverrideLength);
	if (iTicks < 0 || (DWORD)iTicks > MAX_VARLEN)
		return FALSE;
	uint64_t end = (uint64_t)pTrk->pos + pTrk->dt + (uint64_t)iTicks;
	if (end > 0xFFFFFFFFu)
		return FALSE;
	int iSlot = -1;
	for (int i = 0; i < MAX_TRACK_POLYPHONY && iSlot < 0; i++)
		if (!pTrk->LastNote[i].valid)
			iSlot = i;
	if (iSlot < 0)
		return FALSE;
	BYTE *p = _midiGetPtr(pMF, iTrack, WRITE_SLACK);
	if (!p)
		return FALSE;

	MIDI_LAST_NOTE *pNote = &pTrk->LastNote[iSlot];
	pNote->note = (BYTE)iNote;
	pNote->chn = pTrk->iDefaultChannel;
	pNote->end_pos = (DWORD)end;
	pNote->valid = 1;

	p = _midiWriteVarLen(p, pTrk->dt);
	*p++ = (BYTE)(msgNoteOn | pTrk->iDefaultChannel);
	*p++ = (BYTE)iNote;
	*p++ = (BYTE)iVol;
	pTrk->ptr = p;
	pTrk->pos += pTrk->dt;
	pTrk->dt = 0;

	if (bAutoInc)
		return midiTrackIncTime(pMF, iTrack, iTicks, TRUE);
	return TRUE;
}

// ---------------------------------------------------------------- closing

static void _midiWriteBE32(FILE *fp, DWORD v)
{
	BYTE b[4] = { (BYTE)(v >> 24), (BYTE)(v >> 16), (BYTE)(v >> 8), (BYTE)v };
	fwrite(b, 1, 4, fp);
}

static void _midiWriteBE16(FILE *fp, WORD v)
{
	BYTE b[2] = { (BYTE)(v >> 8), (BYTE)v };
	fwrite(b, 1, 2, fp);
}

// Finishes every written track (pending note-offs, then end of track), writes the
// header and the tracks, closes the stream and releases the handle. The result is
// whether the stream closed without error.
static BOOL _midiCloseWritten(_MIDI_FILE *pMF)
{
	int iTracks = 0;
	for (int i = 0; i < MAX_MIDI_TRACKS; i++) {
		MIDI_FILE_TRACK *pTrk = &pMF->Track[i];
		if (!pTrk->ptr)
			continue;
		DWORD dwEnd = pTrk->pos + pTrk->dt;
		for (int j = 0; j < MAX_TRACK_POLYPHONY; j++)
			if (pTrk->LastNote[j].valid && pTrk->LastNote[j].end_pos > dwEnd)
				dwEnd = pTrk->LastNote[j].end_pos;
		midiFileFlushTrack(pMF, i, FALSE, dwEnd);
		midiSongAddEndSequence(pMF, i);
		iTracks++;
	}

	FILE *fp = pMF->pFile;
	fwrite("MThd", 1, 4, fp);
	_midiWriteBE32(fp, 6);
	_midiWriteBE16(fp, iTracks == 1 ? pMF->Header.iVersion : 1);
	_midiWriteBE16(fp, (WORD)iTracks);
	_midiWriteBE16(fp, pMF->Header.PPQN);
	for (int i = 0; i < MAX_MIDI_TRACKS; i++) {
		MIDI_FILE_TRACK *pTrk = &pMF->Track[i];
		if (!pTrk->ptr)
			continue;
		DWORD sz = (DWORD)(pTrk->ptr - pTrk->pBase);
		fwrite("MTrk", 1, 4, fp);
		_midiWriteBE32(fp, sz);
		fwrite(pTrk->pBase, 1, sz, fp);
		free(pTrk->pBase);
		pTrk->pBase = pTrk->ptr = pTrk->pEnd = NULL;
	}
	BOOL bOk = fclose(fp) == 0;
	free(pMF);
	return bOk;
}

// Closes a file: a file being written is finished and written out (TRUE when its stream
// closed without error); a file opened for reading releases its image (TRUE). Either way
// the handle is gone. FALSE for a null handle.
BOOL midiFileClose(MIDI_FILE *pMF)
{
	if (!pMF)
		return FALSE;
	if (pMF->bOpenForWriting)
		return _midiCloseWritten(pMF);
	free(pMF->ptr);
	free(pMF);
	return TRUE;
}
