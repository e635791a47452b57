// Helpers for the MIDI library tests: building file images from hex, listing what the
// reader hands out as text lines, and reading whole files.
#ifndef NIMBORA_MIDI_TEST_UTIL_H
#define NIMBORA_MIDI_TEST_UTIL_H

#include "midi/midifile.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace miditest {

typedef std::vector<unsigned char> Bytes;

// "4D 54 68 64" or "4D546864": hex digits, spaces and '|' (a visual separator) ignored.
inline Bytes Hex(const std::string &s)
{
	Bytes out;
	int hi = -1;
	for (char c : s) {
		int v;
		if (c >= '0' && c <= '9') v = c - '0';
		else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
		else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
		else continue;
		if (hi < 0) hi = v;
		else { out.push_back((unsigned char)(hi * 16 + v)); hi = -1; }
	}
	return out;
}

inline std::string ToHex(const unsigned char *p, size_t n)
{
	std::string s;
	char buf[4];
	for (size_t i = 0; i < n; i++) {
		snprintf(buf, sizeof(buf), i ? " %02X" : "%02X", p[i]);
		s += buf;
	}
	return s;
}

inline void Put32(Bytes &b, unsigned v)
{
	b.push_back((unsigned char)(v >> 24)); b.push_back((unsigned char)(v >> 16));
	b.push_back((unsigned char)(v >> 8));  b.push_back((unsigned char)v);
}

inline void Put16(Bytes &b, unsigned v)
{
	b.push_back((unsigned char)(v >> 8)); b.push_back((unsigned char)v);
}

// A whole file: a 6-byte header chunk (format 1, division 96) declaring as many
// tracks as given, then one "MTrk" chunk per track with its data.
inline Bytes SongImage(const std::vector<Bytes> &tracks, int iDeclared = -1)
{
	Bytes b = { 'M', 'T', 'h', 'd' };
	Put32(b, 6);
	Put16(b, 1);
	Put16(b, iDeclared < 0 ? (unsigned)tracks.size() : (unsigned)iDeclared);
	Put16(b, 96);
	for (const Bytes &t : tracks) {
		b.insert(b.end(), { 'M', 'T', 'r', 'k' });
		Put32(b, (unsigned)t.size());
		b.insert(b.end(), t.begin(), t.end());
	}
	return b;
}

inline MIDI_FILE *OpenImage(const Bytes &b)
{
	return _midiFileOpenMemory(b.empty() ? NULL : b.data(), (DWORD)b.size());
}

// Length L of a meta event, from the length bytes held in data after FF and the type.
inline DWORD MetaLength(const MIDI_MSG &m)
{
	DWORD v = 0;
	for (DWORD i = 2; i < m.iMsgSize; i++) {
		v = (v << 7) | (m.data[i] & 0x7F);
		if (!(m.data[i] & 0x80))
			break;
	}
	return v;
}

// Kind and decoded fields of a message, in the words of tools/dev/gen_midi_fixtures.py.
inline std::string Describe(const MIDI_MSG &m)
{
	char buf[256];
	const int ch = m.MsgData.NoteOn.iChannel;   // the second word is the channel of note kinds
	switch (m.iType) {
	case msgNoteOff:
		snprintf(buf, sizeof(buf), "note_off ch=%d note=%d", m.MsgData.NoteOff.iChannel, m.MsgData.NoteOff.iNote);
		break;
	case msgNoteOn:
		snprintf(buf, sizeof(buf), "note_on ch=%d note=%d vel=%d", ch, m.MsgData.NoteOn.iNote, m.MsgData.NoteOn.iVolume);
		break;
	case msgNoteKeyPressure:
		snprintf(buf, sizeof(buf), "key_pressure ch=%d note=%d pressure=%d", m.MsgData.NoteKeyPressure.iChannel,
		         m.MsgData.NoteKeyPressure.iNote, m.MsgData.NoteKeyPressure.iPressure);
		break;
	case msgSetParameter:
		snprintf(buf, sizeof(buf), "control ch=%d cc=%d value=%d", m.MsgData.NoteParameter.iChannel,
		         (int)m.MsgData.NoteParameter.iControl, m.MsgData.NoteParameter.iParam);
		break;
	case msgSetProgram:
		snprintf(buf, sizeof(buf), "program ch=%d program=%d", m.MsgData.ChangeProgram.iChannel,
		         m.MsgData.ChangeProgram.iProgram);
		break;
	case msgChangePressure:
		snprintf(buf, sizeof(buf), "channel_pressure ch=%d pressure=%d", m.MsgData.ChangePressure.iChannel,
		         m.MsgData.ChangePressure.iPressure);
		break;
	case msgSetPitchWheel:
		snprintf(buf, sizeof(buf), "pitch ch=%d pitch=%d", m.MsgData.PitchWheel.iChannel, m.MsgData.PitchWheel.iPitch);
		break;
	case msgSysEx1:
	case msgSysEx2:
		snprintf(buf, sizeof(buf), "sysex size=%d", m.MsgData.SysEx.iSize);
		break;
	case msgMetaEvent: {
		int n = snprintf(buf, sizeof(buf), "meta type=0x%02X size=%u", (int)m.MsgData.MetaEvent.iType, m.iMsgSize);
		char *p = buf + n;
		size_t left = sizeof(buf) - n;
		switch (m.MsgData.MetaEvent.iType) {
		case metaTextEvent: case metaCopyright: case metaTrackName: case metaInstrument:
		case metaLyric: case metaMarker: case metaCuePoint:
			snprintf(p, left, " text=\"%.*s\"", (int)MetaLength(m), (const char *)m.MsgData.MetaEvent.Data.Text.pData);
			break;
		case metaSetTempo:
			snprintf(p, left, " bpm=%d", m.MsgData.MetaEvent.Data.Tempo.iBPM);
			break;
		case metaTimeSig:
			snprintf(p, left, " nom=%d denom=%d", m.MsgData.MetaEvent.Data.TimeSig.iNom, m.MsgData.MetaEvent.Data.TimeSig.iDenom);
			break;
		case metaKeySig:
			snprintf(p, left, " key=%d", (int)m.MsgData.MetaEvent.Data.KeySig.iKey);
			break;
		case metaSMPTEOffset:
			snprintf(p, left, " smpte=%d:%d:%d:%d:%d", m.MsgData.MetaEvent.Data.SMPTE.iHours,
			         m.MsgData.MetaEvent.Data.SMPTE.iMins, m.MsgData.MetaEvent.Data.SMPTE.iSecs,
			         m.MsgData.MetaEvent.Data.SMPTE.iFrames, m.MsgData.MetaEvent.Data.SMPTE.iFF);
			break;
		case metaSequenceNumber:
			snprintf(p, left, " seq=%d", m.MsgData.MetaEvent.Data.iSequenceNumber);
			break;
		case metaMIDIPort:
			snprintf(p, left, " port=%d", m.MsgData.MetaEvent.Data.iMIDIPort);
			break;
		case metaSequencerSpecific:
			snprintf(p, left, " seqspec=%d", m.MsgData.MetaEvent.Data.Sequencer.iSize);
			break;
		default:
			break;
		}
		break;
	}
	default:
		snprintf(buf, sizeof(buf), "system 0x%02X", (int)m.iType);
		break;
	}
	return buf;
}

// "<abs> <dt> <description>" as in the fixture listings.
inline std::string Line(const MIDI_MSG &m)
{
	return std::to_string(m.dwAbsPos) + " " + std::to_string(m.dt) + " " + Describe(m);
}

// Line plus the raw bytes, the implied kind and the running-status memory.
inline std::string VerboseLine(const MIDI_MSG &m)
{
	char buf[64];
	std::string s = Line(m) + " bytes=" + (m.data ? ToHex(m.data, m.iMsgSize) : std::string("none"));
	if (m.bImpliedMsg) {
		snprintf(buf, sizeof(buf), " implied=0x%02X", (int)m.iImpliedMsg);
		s += buf;
	}
	snprintf(buf, sizeof(buf), " last=0x%02X/%d", (int)m.iLastMsgType, (int)m.iLastMsgChnl);
	return s + buf;
}

// Every message of every track, one after the other, with one fresh record:
// "T<track> <abs> <dt> <description>" lines.
inline std::string ListFile(MIDI_FILE *pMF)
{
	std::string out;
	MIDI_MSG msg;
	memset(&msg, 0, sizeof(msg));
	midiReadInitMessage(&msg);
	for (int t = 0; t < midiReadGetNumTracks(pMF); t++)
		while (midiReadGetNextMessage(pMF, t, &msg))
			out += "T" + std::to_string(t) + " " + Line(msg) + "\n";
	midiReadFreeMessage(&msg);
	return out;
}

inline std::string SourcePath(const std::string &rel)
{
	return std::string(NIMBORA_SOURCE_DIR) + "/" + rel;
}

inline std::string ReadText(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	std::stringstream ss;
	ss << f.rdbuf();
	return ss.str();
}

inline Bytes ReadBytes(const std::string &path)
{
	std::string s = ReadText(path);
	return Bytes(s.begin(), s.end());
}

inline void WriteBytes(const std::string &path, const Bytes &b)
{
	FILE *fp = fopen(path.c_str(), "wb");
	if (!b.empty())
		fwrite(b.data(), 1, b.size(), fp);
	fclose(fp);
}

// A scratch path in the test's temporary directory.
inline std::string TempPath(const std::string &name)
{
	const char *dir = getenv("TMPDIR");
	return std::string(dir && *dir ? dir : "/tmp") + "/nimbora_midi_" + std::to_string(getpid()) + "_" + name;
}

}  // namespace miditest

#endif
