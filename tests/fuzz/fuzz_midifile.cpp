// libFuzzer target for the MIDI file reader: opens arbitrary bytes as a file image (the
// same path midiFileOpen takes after loading a file) and reads every track to its end,
// once track after track and once interleaved with one record. Every byte the reader
// hands out (the message buffer, text, sequencer and sysex data) is read, so the
// sanitizers see any pointer that leaves the image. It stops on a track that does not
// end, a finished track that starts again, or a buffer larger than the file.
#include "midi/midifile.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

static volatile unsigned g_sink;   // keeps the reads of Touch

static void Touch(const BYTE *p, size_t n)
{
	unsigned s = 0;
	for (size_t i = 0; i < n; i++)
		s += p[i];
	g_sink += s;
}

// Length of a meta event's data, from the length bytes held in the buffer.
static DWORD MetaLength(const MIDI_MSG *m)
{
	DWORD v = 0;
	for (DWORD i = 2; i < m->iMsgSize; i++) {
		v = (v << 7) | (m->data[i] & 0x7F);
		if (!(m->data[i] & 0x80))
			break;
	}
	return v;
}

static void CheckMessage(const MIDI_MSG *m, size_t size)
{
	if (m->data_sz > size || (m->data && m->iMsgSize > m->data_sz))
		abort();
	if (!m->data)
		return;
	Touch(m->data, m->iMsgSize);
	if (m->iType == msgSysEx1 || m->iType == msgSysEx2) {
		Touch(m->MsgData.SysEx.pData, (size_t)m->MsgData.SysEx.iSize);
	} else if (m->iType == msgMetaEvent) {
		int t = m->MsgData.MetaEvent.iType;
		if (t >= metaTextEvent && t <= metaCuePoint)
			Touch(m->MsgData.MetaEvent.Data.Text.pData, MetaLength(m));
		else if (t == metaSequencerSpecific)
			Touch(m->MsgData.MetaEvent.Data.Sequencer.pData, (size_t)m->MsgData.MetaEvent.Data.Sequencer.iSize);
	}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size > 0xFFFFFFFFu)
		return 0;
	for (int pass = 0; pass < 2; pass++) {
		MIDI_FILE *pMF = _midiFileOpenMemory(data, (DWORD)size);
		if (!pMF)
			return 0;
		int n = midiReadGetNumTracks(pMF);
		if (n < 0 || n > MAX_MIDI_TRACKS)
			abort();
		MIDI_MSG msg;
		memset(&msg, 0, sizeof(msg));
		midiReadInitMessage(&msg);
		// each message takes at least two bytes (a delta and a status or data byte)
		size_t limit = size / 2 + 1;
		size_t count[MAX_MIDI_TRACKS] = { 0 };
		bool done[MAX_MIDI_TRACKS] = { false };
		int left = n;
		while (left > 0) {
			for (int t = 0; t < n; t++) {
				if (done[t])
					continue;
				// pass 0 reads each track to its end before the next; pass 1 takes turns
				do {
					if (!midiReadGetNextMessage(pMF, t, &msg)) {
						if (midiReadGetNextMessage(pMF, t, &msg))
							abort();   // a finished track must stay finished
						done[t] = true;
						left--;
						break;
					}
					CheckMessage(&msg, size);
					if (++count[t] > limit)
						abort();       // the track does not end
				} while (pass == 0);
			}
		}
		if (midiReadGetNextMessage(pMF, n, &msg) || midiReadGetNextMessage(pMF, -1, &msg))
			abort();
		midiReadFreeMessage(&msg);
		midiFileClose(pMF);
	}
	return 0;
}
