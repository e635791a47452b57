// MIDI file reader: byte-level decoding of well-formed tracks, running status, the
// file image and its pointers, the message buffer, and opening files.
#include <gtest/gtest.h>
#include <algorithm>
#include <sys/stat.h>

#include "midi/midifile.h"
#include "midi_test_util.h"

using namespace miditest;

namespace {

// Reads one track to its end with a fresh (zeroed) record; one verbose line per message.
std::string ReadTrackVerbose(MIDI_FILE *pMF, int iTrack, MIDI_MSG *pMsg)
{
	// Reads until the first FALSE with no cap on the message count, so it suits only tracks that
	// are expected to end.
	std::string out;
	while (midiReadGetNextMessage(pMF, iTrack, pMsg))
		out += VerboseLine(*pMsg) + "\n";
	return out;
}

// One well-formed track and its verbose listing; each case is the only track of the song image
// built from it.
struct TrackCase {
	const char *name;
	// '|' marks where one message ends and the next delta time begins. MidiReaderPlacement counts
	// these marks to know how many setup messages to read.
	const char *track;      // track data, hex
	// Each line holds the absolute time, the delta, the kind and decoded fields, and the message's
	// own bytes. It then gives implied= with the kind when running status supplied it, and last=
	// with the record's remembered kind and channel, 1 to 16 for status low nibble 0 to 15.
	const char *expected;   // verbose lines
};

// Delta FF 7F is 127*128+127 = 16383, and FF FF FF 7F is 2^28-1 = 268435455. Pitch is (msb<<7 |
// lsb) - 8192, so 00 40 gives 0 and 7F 7F gives 8191. Tempo 07 A1 20 is 500000 microseconds a
// quarter, and 60000000/500000 = 120 bpm. Time signature power 3 is listed as 384*8 = 3072. Key FD
// major is 128+3 = 131, and 07 minor is 64+7 = 71. Size counts status, type and length bytes, so
// FF 01 81 00 with 128 text bytes is 132.
static const TrackCase kTrackCases[] = {
	{ "RunningStatusNoteOnPair", "00 90 3C 64 | 60 3C 00",
	  "0 0 note_on ch=1 note=60 vel=100 bytes=90 3C 64 last=0x90/1\n"
	  "96 96 note_on ch=1 note=60 vel=0 bytes=3C 00 implied=0x90 last=0x90/1\n" },
	{ "RunningStatusKeepsChannel10", "00 99 24 64 | 10 26 50 | 10 24 00",
	  "0 0 note_on ch=10 note=36 vel=100 bytes=99 24 64 last=0x90/10\n"
	  "16 16 note_on ch=10 note=38 vel=80 bytes=26 50 implied=0x90 last=0x90/10\n"
	  "32 16 note_on ch=10 note=36 vel=0 bytes=24 00 implied=0x90 last=0x90/10\n" },
	{ "EveryChannelKind", "00 83 3C 40 | 00 94 3D 7F | 00 A5 3E 11 | 00 B6 07 64 | 00 C7 05 | 00 D8 22 | 00 E9 00 40",
	  "0 0 note_off ch=4 note=60 bytes=83 3C 40 last=0x80/4\n"
	  "0 0 note_on ch=5 note=61 vel=127 bytes=94 3D 7F last=0x90/5\n"
	  "0 0 key_pressure ch=6 note=62 pressure=17 bytes=A5 3E 11 last=0xA0/6\n"
	  "0 0 control ch=7 cc=7 value=100 bytes=B6 07 64 last=0xB0/7\n"
	  "0 0 program ch=8 program=5 bytes=C7 05 last=0xC0/8\n"
	  "0 0 channel_pressure ch=9 pressure=34 bytes=D8 22 last=0xD0/9\n"
	  "0 0 pitch ch=10 pitch=0 bytes=E9 00 40 last=0xE0/10\n" },
	{ "ProgramChangeRunningStatusOneByte", "00 CF 05 | 00 06 | 01 07",
	  "0 0 program ch=16 program=5 bytes=CF 05 last=0xC0/16\n"
	  "0 0 program ch=16 program=6 bytes=06 implied=0xC0 last=0xC0/16\n"
	  "1 1 program ch=16 program=7 bytes=07 implied=0xC0 last=0xC0/16\n" },
	{ "PitchWheelExtremes", "00 E0 00 40 | 00 7F 7F | 00 00 00",
	  "0 0 pitch ch=1 pitch=0 bytes=E0 00 40 last=0xE0/1\n"
	  "0 0 pitch ch=1 pitch=8191 bytes=7F 7F implied=0xE0 last=0xE0/1\n"
	  "0 0 pitch ch=1 pitch=-8192 bytes=00 00 implied=0xE0 last=0xE0/1\n" },
	{ "Tempo", "00 FF 51 03 07 A1 20",
	  "0 0 meta type=0x51 size=6 bpm=120 bytes=FF 51 03 07 A1 20 last=0xFF/16\n" },
	{ "TimeSignatures", "00 FF 58 04 06 03 18 08 | 00 FF 58 04 04 02 18 08",
	  "0 0 meta type=0x58 size=7 nom=6 denom=3072 bytes=FF 58 04 06 03 18 08 last=0xFF/16\n"
	  "0 0 meta type=0x58 size=7 nom=4 denom=1536 bytes=FF 58 04 04 02 18 08 last=0xFF/16\n" },
	{ "KeySignatures", "00 FF 59 02 FD 00 | 00 FF 59 02 00 01 | 00 FF 59 02 07 01 | 00 FF 59 02 F9 00",
	  "0 0 meta type=0x59 size=5 key=131 bytes=FF 59 02 FD 00 last=0xFF/16\n"   // keyEFlatMaj
	  "0 0 meta type=0x59 size=5 key=64 bytes=FF 59 02 00 01 last=0xFF/16\n"    // keyCMin
	  "0 0 meta type=0x59 size=5 key=71 bytes=FF 59 02 07 01 last=0xFF/16\n"    // keyCSharpMin
	  "0 0 meta type=0x59 size=5 key=135 bytes=FF 59 02 F9 00 last=0xFF/16\n" },// keyCFlatMaj
	{ "TrackName", "00 FF 03 05 50 69 61 6E 6F",
	  "0 0 meta type=0x03 size=8 text=\"Piano\" bytes=FF 03 05 50 69 61 6E 6F last=0xFF/16\n" },
	{ "OtherMetaEvents",
	  "00 FF 00 02 01 02 | 00 FF 21 01 03 | 00 FF 54 05 41 02 03 04 05 | 00 FF 7F 03 00 00 41 | 00 FF 60 01 AA",
	  "0 0 meta type=0x00 size=5 seq=258 bytes=FF 00 02 01 02 last=0xFF/16\n"
	  "0 0 meta type=0x21 size=4 port=3 bytes=FF 21 01 03 last=0xFF/16\n"
	  "0 0 meta type=0x54 size=8 smpte=65:2:3:4:5 bytes=FF 54 05 41 02 03 04 05 last=0xFF/16\n"
	  "0 0 meta type=0x7F size=6 seqspec=3 bytes=FF 7F 03 00 00 41 last=0xFF/16\n"
	  "0 0 meta type=0x60 size=4 bytes=FF 60 01 AA last=0xFF/16\n" },
	{ "MetaTypesOutsideTheNamedOnes", "00 FF EF 00 | 00 FF 80 01 AA",
	  "0 0 meta type=0xEF size=3 bytes=FF EF 00 last=0xFF/16\n"
	  "0 0 meta type=0x80 size=4 bytes=FF 80 01 AA last=0xFF/16\n" },
	{ "EndOfTrackDoesNotEndReading", "00 FF 2F 00 | 05 90 3C 64",
	  "0 0 meta type=0x2F size=3 bytes=FF 2F 00 last=0xFF/16\n"
	  "5 5 note_on ch=1 note=60 vel=100 bytes=90 3C 64 last=0x90/1\n" },
	{ "SysExBothForms", "00 F0 05 7E 7F 09 01 F7 | 00 F7 02 F3 01",
	  "0 0 sysex size=7 bytes=F0 05 7E 7F 09 01 F7 last=0xF0/1\n"
	  "0 0 sysex size=4 bytes=F7 02 F3 01 last=0xF7/8\n" },
	{ "RunningStatusSurvivesMetaAndSysEx", "00 90 3C 64 | 00 FF 01 01 41 | 10 3C 00 | 00 F0 01 F7 | 10 3E 50",
	  "0 0 note_on ch=1 note=60 vel=100 bytes=90 3C 64 last=0x90/1\n"
	  "0 0 meta type=0x01 size=4 text=\"A\" bytes=FF 01 01 41 last=0xFF/16\n"
	  "16 16 note_on ch=1 note=60 vel=0 bytes=3C 00 implied=0x90 last=0xFF/16\n"
	  "16 0 sysex size=3 bytes=F0 01 F7 last=0xF0/1\n"
	  "32 16 note_on ch=1 note=62 vel=80 bytes=3E 50 implied=0x90 last=0xF0/1\n" },
	{ "MultiByteDeltaTimes", "81 00 90 3C 64 | FF 7F 3C 00 | 81 80 80 00 3C 01 | FF FF FF 7F 3C 02",
	  "128 128 note_on ch=1 note=60 vel=100 bytes=90 3C 64 last=0x90/1\n"
	  "16511 16383 note_on ch=1 note=60 vel=0 bytes=3C 00 implied=0x90 last=0x90/1\n"
	  "2113663 2097152 note_on ch=1 note=60 vel=1 bytes=3C 01 implied=0x90 last=0x90/1\n"
	  "270549118 268435455 note_on ch=1 note=60 vel=2 bytes=3C 02 implied=0x90 last=0x90/1\n" },
	{ "LongMetaLength", "00 FF 01 81 00 "
	  "41414141414141414141414141414141414141414141414141414141414141414141414141414141414141414141414141414141414141414141414141414141"
	  "41414141414141414141414141414141414141414141414141414141414141414141414141414141414141414141414141414141414141414141414141414141"
	  "| 00 80 3C 00",
	  "0 0 meta type=0x01 size=132 text=\"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\" "
	  "bytes=FF 01 81 00 "
	  "41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 "
	  "41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 "
	  "41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 "
	  "41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 last=0xFF/16\n"
	  "0 0 note_off ch=1 note=60 bytes=80 3C 00 last=0x80/1\n" },
	{ "EmptyTrack", "", "" },
};

class MidiReaderTrack : public testing::TestWithParam<TrackCase> {};

// Meta and sysex change last= to 0xFF/16 or 0xF0/1, yet data bytes after them still take the
// earlier 0x90. An end-of-track meta does not stop reading.
TEST_P(MidiReaderTrack, DeliversEveryMessageThenFalse)
{
	const TrackCase &c = GetParam();
	MIDI_FILE *pMF = OpenImage(SongImage({ Hex(c.track) }));
	ASSERT_NE(pMF, nullptr);
	ASSERT_EQ(midiReadGetNumTracks(pMF), 1);
	MIDI_MSG msg;
	// Zeroed first so the running-status memory starts empty; init alone would leave it as it was.
	memset(&msg, 0, sizeof(msg));
	midiReadInitMessage(&msg);
	EXPECT_EQ(ReadTrackVerbose(pMF, 0, &msg), c.expected);
	EXPECT_FALSE(midiReadGetNextMessage(pMF, 0, &msg));   // a finished track stays finished
	midiReadFreeMessage(&msg);
	EXPECT_TRUE(midiFileClose(pMF));
}

INSTANTIATE_TEST_SUITE_P(Bytes, MidiReaderTrack, testing::ValuesIn(kTrackCases),
	[](const testing::TestParamInfo<TrackCase> &i) { return std::string(i.param.name); });

// A one-byte delta time and a channel message with more of the chunk after it is decoded
// apart from everything else; each message here is also read after a two-byte delta
// time and as the chunk's last bytes, and must come out the same all three ways. The
// record's third MsgData word holds a marker before the message: kinds that do not
// decode a third value leave it.
struct PlacementCase {
	const char *name;
	// Empty when the message carries its own status. Otherwise these messages set the channel
	// status that running status reuses; for example, 00 85 01 02 gives a running note off on
	// channel 6.
	const char *before;     // messages that set up running status, hex
	const char *message;    // the message under test, hex, without its delta time
	const char *expected;   // its verbose line without the times
	// kMarker where the kind leaves this word alone, otherwise the value the kind decoded into it.
	// The cases show that note-on velocity, key pressure and controller value share this word,
	// while note off, program, channel pressure and pitch do not write it.
	int iThird;             // MsgData's third word afterwards
};

// Wider than any 7-bit data value, so finding it afterwards proves the word was not written.
static const int kMarker = 0x5A5A5A5A;

// gtest prints the parameter with this in failure messages, giving the case name instead of the
// struct's raw bytes.
void PrintTo(const PlacementCase &c, std::ostream *os) { *os << c.name; }

static const PlacementCase kPlacementCases[] = {
	{ "NoteOff", "", "82 3C 40", "note_off ch=3 note=60 bytes=82 3C 40 last=0x80/3", kMarker },
	{ "NoteOn", "", "9F 3D 7F", "note_on ch=16 note=61 vel=127 bytes=9F 3D 7F last=0x90/16", 127 },
	{ "KeyPressure", "", "A0 3E 11", "key_pressure ch=1 note=62 pressure=17 bytes=A0 3E 11 last=0xA0/1", 17 },
	{ "Controller", "", "B6 07 64", "control ch=7 cc=7 value=100 bytes=B6 07 64 last=0xB0/7", 100 },
	{ "Program", "", "C7 05", "program ch=8 program=5 bytes=C7 05 last=0xC0/8", kMarker },
	{ "ChannelPressure", "", "D8 22", "channel_pressure ch=9 pressure=34 bytes=D8 22 last=0xD0/9", kMarker },
	{ "PitchWheel", "", "E9 7F 7F", "pitch ch=10 pitch=8191 bytes=E9 7F 7F last=0xE0/10", kMarker },
	{ "RunningNoteOff", "00 85 01 02", "3C 40", "note_off ch=6 note=60 bytes=3C 40 implied=0x80 last=0x80/6", kMarker },
	{ "RunningNoteOn", "00 90 01 02", "3C 00", "note_on ch=1 note=60 vel=0 bytes=3C 00 implied=0x90 last=0x90/1", 0 },
	{ "RunningController", "00 BA 01 02", "40 7F", "control ch=11 cc=64 value=127 bytes=40 7F implied=0xB0 last=0xB0/11", 127 },
	{ "RunningProgram", "00 CC 01", "06", "program ch=13 program=6 bytes=06 implied=0xC0 last=0xC0/13", kMarker },
	{ "RunningPitchWheel", "00 E3 01 02", "00 00", "pitch ch=4 pitch=-8192 bytes=00 00 implied=0xE0 last=0xE0/4", kMarker },
	{ "RunningAfterMeta", "00 94 01 02 | 00 FF 01 00", "3C 64",
	  "note_on ch=5 note=60 vel=100 bytes=3C 64 implied=0x90 last=0xFF/16", 100 },
};

class MidiReaderPlacement : public testing::TestWithParam<PlacementCase> {};

TEST_P(MidiReaderPlacement, SameFieldsWhereverTheMessageStands)
{
	const PlacementCase &c = GetParam();
	// The two-byte delta 81 00 is 128 ticks. The end-of-track meta after the message keeps it from
	// being the chunk's last bytes, and the third place has nothing after it.
	static const struct { const char *what, *delta, *after; DWORD dt; } kPlaces[] = {
		{ "one-byte delta, more data after", "00", "00 FF 2F 00", 0 },
		{ "two-byte delta, more data after", "81 00", "00 FF 2F 00", 128 },
		{ "last bytes of the chunk", "00", "", 0 },
	};
	for (const auto &place : kPlaces) {
		SCOPED_TRACE(place.what);
		Bytes before = Hex(c.before);
		// Track bytes are the setup messages, the delta, the message, then what follows, in that
		// order.
		Bytes track = before;
		for (const Bytes &part : { Hex(place.delta), Hex(c.message), Hex(place.after) })
			track.insert(track.end(), part.begin(), part.end());
		MIDI_FILE *pMF = OpenImage(SongImage({ track }));
		ASSERT_NE(pMF, nullptr);
		MIDI_MSG msg;
		memset(&msg, 0, sizeof(msg));
		midiReadInitMessage(&msg);
		DWORD dwStart = 0;
		// There is one setup message more than the '|' marks in before, or none when before is
		// empty, so "00 94 01 02 | 00 FF 01 00" gives 2. dwStart keeps the last one's absolute
		// time.
		for (size_t n = std::count(c.before, c.before + strlen(c.before), '|') + (before.empty() ? 0 : 1); n > 0; n--) {
			ASSERT_TRUE(midiReadGetNextMessage(pMF, 0, &msg));
			dwStart = msg.dwAbsPos;
		}
		// Planted only after setup, whose note messages could have written this word themselves.
		msg.MsgData.NoteOn.iVolume = kMarker;
		ASSERT_TRUE(midiReadGetNextMessage(pMF, 0, &msg));
		std::string line = VerboseLine(msg);
		// Drops the absolute and delta times, the first two space-separated fields, which differ
		// per place and are checked below.
		EXPECT_EQ(line.substr(line.find(' ', line.find(' ') + 1) + 1), c.expected);
		EXPECT_EQ(msg.dt, place.dt);
		// Setup deltas are all zero, so the absolute time is dwStart plus the place's delta: 0 or
		// 128.
		EXPECT_EQ(msg.dwAbsPos, dwStart + place.dt);
		EXPECT_EQ(msg.MsgData.NoteOn.iVolume, c.iThird);
		midiReadFreeMessage(&msg);
		midiFileClose(pMF);
	}
}

INSTANTIATE_TEST_SUITE_P(Kinds, MidiReaderPlacement, testing::ValuesIn(kPlacementCases),
	[](const testing::TestParamInfo<PlacementCase> &i) { return std::string(i.param.name); });

// Each test starts with a zeroed, initialized record; TearDown frees its buffer even when an
// ASSERT ends the test early.
struct MidiRead : testing::Test {
	MIDI_MSG msg;
	void SetUp() override
	{
		memset(&msg, 0, sizeof(msg));
		midiReadInitMessage(&msg);
	}
	void TearDown() override { midiReadFreeMessage(&msg); }
};

TEST_F(MidiRead, TextAndSequencerDataPointIntoTheImageNotTheBuffer)
{
	MIDI_FILE *pMF = OpenImage(SongImage({ Hex("00 FF 03 05 50 69 61 6E 6F | 00 FF 7F 02 11 22 | 00 90 3C 64") }));
	ASSERT_TRUE(midiReadGetNextMessage(pMF, 0, &msg));
	// The text pointer lies outside the record's buffer (checked below), so later reads into the
	// buffer do not overwrite it.
	BYTE *pText = msg.MsgData.MetaEvent.Data.Text.pData;
	EXPECT_EQ(std::string((const char *)pText, 5), "Piano");
	EXPECT_TRUE(pText < msg.data || pText >= msg.data + msg.data_sz);
	MIDI_MSG copy = msg;   // a stored copy keeps pointing at the image

	ASSERT_TRUE(midiReadGetNextMessage(pMF, 0, &msg));
	EXPECT_EQ(msg.MsgData.MetaEvent.Data.Sequencer.iSize, 2);
	EXPECT_EQ(ToHex(msg.MsgData.MetaEvent.Data.Sequencer.pData, 2), "11 22");
	// After the 5 text bytes, the next message's delta 00 and FF 7F 02 take 4 bytes, so the
	// sequencer data sits 9 bytes past the text.
	EXPECT_EQ(msg.MsgData.MetaEvent.Data.Sequencer.pData, pText + 5 + 4);   // same image, further on

	ASSERT_TRUE(midiReadGetNextMessage(pMF, 0, &msg));   // later messages overwrite data
	// The copy's text still reads Piano after the buffer was reused, since the pointer goes into
	// the image and the file is still open.
	EXPECT_EQ(std::string((const char *)copy.MsgData.MetaEvent.Data.Text.pData, 5), "Piano");
	midiFileClose(pMF);
}

// End of track and meta types without a decoding touch no decoded field; a meta event
// too short for its type zeroes them rather than leave another event's values.
TEST_F(MidiRead, MetaEventsWithoutDecodingLeaveTheFields)
{
	// A tempo of 120, an end of track, an undecoded type 0x60, then a tempo with only one data
	// byte.
	MIDI_FILE *pMF = OpenImage(SongImage({ Hex("00 FF 51 03 07 A1 20 | 00 FF 2F 00 | 00 FF 60 01 AA | 00 FF 51 01 07") }));
	int bpm[4];
	for (int i = 0; i < 4; i++) {
		ASSERT_TRUE(midiReadGetNextMessage(pMF, 0, &msg));
		// Read after every message to see whether the tempo field was left alone or rewritten.
		bpm[i] = msg.MsgData.MetaEvent.Data.Tempo.iBPM;
	}
	EXPECT_EQ(bpm[0], 120);
	EXPECT_EQ(bpm[1], 120);
	EXPECT_EQ(bpm[2], 120);
	EXPECT_EQ(bpm[3], 0);
	midiFileClose(pMF);
}

TEST_F(MidiRead, SysExDataIsTheRecordBuffer)
{
	MIDI_FILE *pMF = OpenImage(SongImage({ Hex("00 F0 03 01 02 F7") }));
	ASSERT_TRUE(midiReadGetNextMessage(pMF, 0, &msg));
	// The sysex data is the buffer itself, so it holds only until the next read into this record.
	EXPECT_EQ(msg.MsgData.SysEx.pData, msg.data);
	// iSize counts the status and length bytes with the data: F0, 03 and three data bytes make 5.
	EXPECT_EQ(msg.MsgData.SysEx.iSize, 5);
	midiFileClose(pMF);
}

TEST_F(MidiRead, BufferGrowsToTheLargestMessageAndIsThenReused)
{
	Bytes track = Hex("00 90 3C 64");
	// Status F0, the two-byte length 81 00 (128) and the 128 data bytes added below make 131
	// bytes, the largest message in the track.
	Bytes sysex = Hex("00 F0 81 00");
	sysex.resize(sysex.size() + 128, 0x11);
	track.insert(track.end(), sysex.begin(), sysex.end());
	for (int i = 0; i < 100; i++) {
		// Two-byte running-status messages after a one-tick delta; their status comes from the
		// track's note on before the sysex.
		Bytes note = Hex("01 3C 40");
		track.insert(track.end(), note.begin(), note.end());
	}
	MIDI_FILE *pMF = OpenImage(SongImage({ track }));
	ASSERT_TRUE(midiReadGetNextMessage(pMF, 0, &msg));
	EXPECT_EQ(msg.data_sz, 3u);   // exactly the first message
	ASSERT_TRUE(midiReadGetNextMessage(pMF, 0, &msg));
	EXPECT_EQ(msg.data_sz, 131u);
	BYTE *pBuffer = msg.data;
	int n = 0;
	while (midiReadGetNextMessage(pMF, 0, &msg)) {
		// The same buffer each time: a smaller message causes no reallocation.
		EXPECT_EQ(msg.data, pBuffer);
		// data_sz reports the buffer's size, not the message's, so it stays 131 for these two-byte
		// messages.
		EXPECT_EQ(msg.data_sz, 131u);
		n++;
	}
	EXPECT_EQ(n, 100);
	midiFileClose(pMF);
}

TEST_F(MidiRead, TracksKeepSeparatePositionsWhenInterleaved)
{
	// Track 0 moves 16 ticks per message and track 1 moves 32, so a shared position or time would
	// show in the absolute times.
	MIDI_FILE *pMF = OpenImage(SongImage({ Hex("10 90 3C 64 | 10 80 3C 00"), Hex("20 91 40 64 | 20 81 40 00") }));
	ASSERT_EQ(midiReadGetNumTracks(pMF), 2);
	std::string out;
	for (int i = 0; i < 2; i++)
		for (int t = 0; t < 2; t++) {
			ASSERT_TRUE(midiReadGetNextMessage(pMF, t, &msg));
			out += Line(msg) + "\n";
		}
	EXPECT_EQ(out,
		"16 16 note_on ch=1 note=60 vel=100\n"
		"32 32 note_on ch=2 note=64 vel=100\n"
		"32 16 note_off ch=1 note=60\n"
		"64 32 note_off ch=2 note=64\n");
	EXPECT_FALSE(midiReadGetNextMessage(pMF, 0, &msg));
	EXPECT_FALSE(midiReadGetNextMessage(pMF, 1, &msg));
	midiFileClose(pMF);
}

// The record's running-status memory follows it from track to track; after a meta or
// sysex event the track's own last channel status takes over.
TEST_F(MidiRead, RunningStatusAcrossTracksWithOneRecord)
{
	// Track 1 opens with a data byte and no status of its own, so only the record's memory from
	// track 0 can give it one.
	MIDI_FILE *pMF = OpenImage(SongImage({
		Hex("00 91 3C 64 | 00 FF 01 00 | 00 3C 00"),
		Hex("00 3D 64 | 00 92 3E 64") }));
	std::string out;
	ASSERT_TRUE(midiReadGetNextMessage(pMF, 0, &msg));   // 91: channel 2
	out += VerboseLine(msg) + "\n";
	ASSERT_TRUE(midiReadGetNextMessage(pMF, 1, &msg));   // data byte: the record's 0x90/2
	out += VerboseLine(msg) + "\n";
	ASSERT_TRUE(midiReadGetNextMessage(pMF, 1, &msg));   // 92: channel 3
	out += VerboseLine(msg) + "\n";
	ASSERT_TRUE(midiReadGetNextMessage(pMF, 0, &msg));   // meta
	out += VerboseLine(msg) + "\n";
	ASSERT_TRUE(midiReadGetNextMessage(pMF, 0, &msg));   // data byte after meta: track 0's 0x91
	out += VerboseLine(msg) + "\n";
	// Had the record's memory been used after the meta, the last line would be channel 3 from
	// track 1's 92.
	EXPECT_EQ(out,
		"0 0 note_on ch=2 note=60 vel=100 bytes=91 3C 64 last=0x90/2\n"
		"0 0 note_on ch=2 note=61 vel=100 bytes=3D 64 implied=0x90 last=0x90/2\n"
		"0 0 note_on ch=3 note=62 vel=100 bytes=92 3E 64 last=0x90/3\n"
		"0 0 meta type=0x01 size=3 text=\"\" bytes=FF 01 00 last=0xFF/16\n"
		"0 0 note_on ch=2 note=60 vel=0 bytes=3C 00 implied=0x90 last=0xFF/16\n");
	midiFileClose(pMF);
}

TEST_F(MidiRead, InitMessageKeepsRunningStatusMemory)
{
	// The first track sets status 0x95; the second holds one data-byte message with no status.
	MIDI_FILE *pMF = OpenImage(SongImage({ Hex("00 95 3C 64"), Hex("00 3C 00") }));
	ASSERT_TRUE(midiReadGetNextMessage(pMF, 0, &msg));
	// Free and init drop the buffer (checked below) but not the remembered kind and channel, so
	// the data bytes read as a note on for channel 6.
	midiReadFreeMessage(&msg);
	midiReadInitMessage(&msg);
	EXPECT_EQ(msg.data, nullptr);
	EXPECT_EQ(msg.data_sz, 0u);
	ASSERT_TRUE(midiReadGetNextMessage(pMF, 1, &msg));
	EXPECT_EQ(VerboseLine(msg), "0 0 note_on ch=6 note=60 vel=0 bytes=3C 00 implied=0x90 last=0x90/6");
	midiFileClose(pMF);
}

TEST_F(MidiRead, ChunkTypeIsNotExaminedAndLongHeaderIsSkipped)
{
	// header length 8 (two extra bytes), then a chunk typed "XYZW" read as track 0
	Bytes b = Hex("4D546864 00000008 0000 0001 0060 EEEE | 58595A57 00000004 00903C64");
	MIDI_FILE *pMF = OpenImage(b);
	ASSERT_NE(pMF, nullptr);
	ASSERT_EQ(midiReadGetNumTracks(pMF), 1);
	// One note on from the typed chunk shows the two extra header bytes were skipped by the header
	// length and not read as part of a chunk.
	EXPECT_EQ(ListFile(pMF), "T0 0 0 note_on ch=1 note=60 vel=100\n");
	midiFileClose(pMF);
}

TEST_F(MidiRead, HeaderFieldsAreStoredUnchanged)
{
	// format 7 (not checked), SMPTE division E7 28 (not interpreted)
	MIDI_FILE *pMF = OpenImage(Hex("4D546864 00000006 0007 0000 E728"));
	ASSERT_NE(pMF, nullptr);
	// Version and division come back as read, with no range check and no SMPTE decoding.
	EXPECT_EQ(midiFileGetVersion(pMF), 7);
	EXPECT_EQ(midiFileGetPPQN(pMF), 0xE728);
	EXPECT_EQ(midiReadGetNumTracks(pMF), 0);
	midiFileClose(pMF);
}

TEST_F(MidiRead, InvalidHandlesAndTracksGiveFalse)
{
	MIDI_FILE *pMF = OpenImage(SongImage({ Hex("00 90 3C 64") }));
	// A NULL handle, a negative track, a track past the one present and 256, past the track limit,
	// all give FALSE.
	EXPECT_FALSE(midiReadGetNextMessage(NULL, 0, &msg));
	EXPECT_FALSE(midiReadGetNextMessage(pMF, -1, &msg));
	EXPECT_FALSE(midiReadGetNextMessage(pMF, 1, &msg));
	EXPECT_FALSE(midiReadGetNextMessage(pMF, 256, &msg));
	EXPECT_TRUE(midiReadGetNextMessage(pMF, 0, &msg));
	EXPECT_TRUE(midiFileClose(pMF));
	// Closing NULL reports failure.
	EXPECT_FALSE(midiFileClose(NULL));

	std::string path = TempPath("w.mid");
	MIDI_FILE *pOut = midiFileCreate(path.c_str(), TRUE);
	ASSERT_NE(pOut, nullptr);
	// A note is added first so the track has data, so the FALSE below comes from the handle being
	// opened for writing, not from an empty track.
	ASSERT_TRUE(midiTrackAddNote(pOut, 0, 60, 384, 100, TRUE, FALSE));
	EXPECT_FALSE(midiReadGetNextMessage(pOut, 0, &msg));   // a file being written
	midiFileClose(pOut);
	unlink(path.c_str());
}

TEST(MidiFileOpen, ReadsAFileFromDisk)
{
	// Format 0, one track, division 96, as the fixture header test also expects.
	MIDI_FILE *pMF = midiFileOpen(SourcePath("tests/fixtures/midi/mido_format0.mid").c_str());
	ASSERT_NE(pMF, nullptr);
	EXPECT_EQ(midiReadGetNumTracks(pMF), 1);
	EXPECT_EQ(midiFileGetPPQN(pMF), 96);
	midiFileClose(pMF);
}

TEST(MidiFileOpen, RefusesWhatIsNotAMidiFile)
{
	// A wrong tag, another format's tag and three sizes too short for a header; each is tried from
	// memory and from disk.
	struct Case { const char *name; const char *hex; } kCases[] = {
		{ "not MThd", "4D546865 00000006 0001 0000 0060" },
		{ "RIFF", "52494646 00000006 0001 0000 0060" },
		{ "empty", "" },
		{ "shorter than a header", "4D546864 00000006 0001 0000 00" },
		{ "only the tag", "4D546864" },
	};
	for (const Case &c : kCases) {
		SCOPED_TRACE(c.name);
		Bytes b = Hex(c.hex);
		EXPECT_EQ(OpenImage(b), nullptr);
		std::string path = TempPath("bad.mid");
		WriteBytes(path, b);
		EXPECT_EQ(midiFileOpen(path.c_str()), nullptr);
		unlink(path.c_str());
	}
	// A missing path and a NULL path also give null.
	EXPECT_EQ(midiFileOpen(TempPath("does_not_exist.mid").c_str()), nullptr);
	EXPECT_EQ(midiFileOpen(NULL), nullptr);
}

TEST(MidiFileOpen, FileThatCannotBeReadInFullGivesNull)
{
	// a directory opens as a stream but cannot be read
	std::string dir = TempPath("dir.mid");
	ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
	EXPECT_EQ(midiFileOpen(dir.c_str()), nullptr);
	// Removed even when the expectation failed; if the mkdir ASSERT fails there is nothing to
	// remove.
	rmdir(dir.c_str());
}

}  // namespace
