// MIDI file reader on damaged and odd input: what it does in each case, that it stays
// inside the image, never loops, never allocates beyond the file's size, and that a
// damaged track ends where its good data ends and keeps giving FALSE.
#include <gtest/gtest.h>

#include "midi/midifile.h"
#include "midi_test_util.h"

using namespace miditest;

namespace {

// Header bytes through the format field: the tag, a header length of 6 and format 1. A case
// appends the track count and the division, so MTHD "0002 0060" declares two tracks at 96 ticks
// per quarter.
#define MTHD "4D546864 00000006 0001 "   // then the track count and the division
// Chunk tag; the case follows it with a 32-bit big-endian length and the data. For example, MTRK
// "00000004 00903C64" is a delta of 0 and a note on for channel 1, note 60, velocity 100.
#define MTRK " 4D54726B "                // then the length and the data

// One damaged image and what the reader must make of it, run once from memory and once from disk.
struct MalformedCase {
	const char *name;
	const char *image;      // the whole file, hex
	// This is the count the reader reports, not the count the header declares.
	// DeclaresMoreTracksThanChunks declares three and expects 1, and a chunk header with no data
	// after it still counts.
	int tracks;             // tracks set up; -1: the file is refused
	// All tracks' lines in track order; empty when no track delivers anything.
	const char *expected;   // "T<n> " + verbose line per message delivered
};

// A chunk length of all ones is read as running to the end of the file, so both of its messages
// come out and no second track exists. With header length 0 the chunk starts right after the
// length field, so 0000 0001 serves as format 0 and one track and also as the unexamined chunk
// tag, and 0000 0004 serves as division 0 and the chunk length. The delta 8F FF FF FF 7F gives
// 2^32-1, and adding 1 wraps the absolute time to 0.
static const MalformedCase kCases[] = {
	// ---- header and chunks
	{ "NotMThd", "4D546866 00000006 0001 0001 0060" MTRK "00000004 00903C64", -1, "" },
	{ "ShorterThanAHeader", "4D546864 00000006 0001 00", -1, "" },
	{ "DeclaresMoreTracksThanChunks", MTHD "0003 0060" MTRK "00000004 00903C64", 1,
	  "T0 0 0 note_on ch=1 note=60 vel=100 bytes=90 3C 64 last=0x90/1\n" },
	{ "DeclaresNoTracks", MTHD "0000 0060" MTRK "00000004 00903C64", 0, "" },
	{ "PartialChunkHeaderIsNoTrack", MTHD "0002 0060" MTRK "00000004 00903C64 4D54726B00", 1,
	  "T0 0 0 note_on ch=1 note=60 vel=100 bytes=90 3C 64 last=0x90/1\n" },
	{ "ChunkHeaderWithNoDataIsAnEmptyTrack", MTHD "0002 0060" MTRK "00000004 00903C64" MTRK "00000010", 2,
	  "T0 0 0 note_on ch=1 note=60 vel=100 bytes=90 3C 64 last=0x90/1\n" },
	{ "ChunkRunsPastEndOfFile", MTHD "0001 0060" MTRK "00000100 00903C64 00 3C", 1,
	  "T0 0 0 note_on ch=1 note=60 vel=100 bytes=90 3C 64 last=0x90/1\n" },
	{ "ChunkLengthAllOnes", MTHD "0002 0060" MTRK "FFFFFFFF 00903C64 00803C00", 1,
	  "T0 0 0 note_on ch=1 note=60 vel=100 bytes=90 3C 64 last=0x90/1\n"
	  "T0 0 0 note_off ch=1 note=60 bytes=80 3C 00 last=0x80/1\n" },
	{ "HeaderLengthPastEndOfFile", "4D546864 FFFFFFF0 0001 0001 0060" MTRK "00000004 00903C64", 0, "" },
	{ "HeaderLengthZeroOverlapsFields", "4D546864 00000000 0000 0001 0000 0004 00903C64", 1,
	  "T0 0 0 note_on ch=1 note=60 vel=100 bytes=90 3C 64 last=0x90/1\n" },
	// ---- variable-length quantities and messages cut by the chunk's end
	{ "DeltaRunsPastChunk", MTHD "0001 0060" MTRK "00000006 00903C64 8180", 1,
	  "T0 0 0 note_on ch=1 note=60 vel=100 bytes=90 3C 64 last=0x90/1\n" },
	{ "DeltaWithNoEvent", MTHD "0001 0060" MTRK "00000005 00903C64 00", 1,
	  "T0 0 0 note_on ch=1 note=60 vel=100 bytes=90 3C 64 last=0x90/1\n" },
	{ "ContinuationBytesToTheEnd", MTHD "0001 0060" MTRK "00000005 8080808080", 1, "" },
	{ "ChannelMessageCut", MTHD "0001 0060" MTRK "00000003 00903C", 1, "" },
	{ "ProgramChangeCut", MTHD "0001 0060" MTRK "00000002 00C0", 1, "" },
	{ "RunningStatusMessageCut", MTHD "0001 0060" MTRK "00000006 00903C64 003C", 1,
	  "T0 0 0 note_on ch=1 note=60 vel=100 bytes=90 3C 64 last=0x90/1\n" },
	{ "ChannelMessageDoesNotReadIntoNextChunk", MTHD "0002 0060" MTRK "00000003 00903C" MTRK "00000004 00913D64", 2,
	  "T1 0 0 note_on ch=2 note=61 vel=100 bytes=91 3D 64 last=0x90/2\n" },
	{ "MetaTypeMissing", MTHD "0001 0060" MTRK "00000002 00FF", 1, "" },
	{ "MetaLengthCut", MTHD "0001 0060" MTRK "00000004 00FF0181", 1, "" },
	{ "MetaLengthHugeInSmallFile", MTHD "0001 0060" MTRK "00000009 00FF01FFFFFF7F4142", 1, "" },
	{ "MetaDataDoesNotReadIntoNextChunk", MTHD "0002 0060" MTRK "00000005 00FF010541" MTRK "00000004 00903C64", 2,
	  "T1 0 0 note_on ch=1 note=60 vel=100 bytes=90 3C 64 last=0x90/1\n" },
	{ "SysExLengthPastChunk", MTHD "0001 0060" MTRK "00000005 00F0050102", 1, "" },
	{ "SysExLengthCut", MTHD "0001 0060" MTRK "00000003 00F081", 1, "" },
	// ---- meta events with odd values or too few data bytes
	{ "TempoZero", MTHD "0001 0060" MTRK "00000007 00FF5103000000", 1,
	  "T0 0 0 meta type=0x51 size=6 bpm=0 bytes=FF 51 03 00 00 00 last=0xFF/16\n" },
	{ "ShortMetasDecodeNothingAndConsumeOnlyTheirData", MTHD "0001 0060" MTRK "0000002C"
	  "00FF510307A120 00FF510207A1 00FF000105 00FF540401020304 00FF580104 00FF5901FD 00FF2100 00903C64", 1,
	  "T0 0 0 meta type=0x51 size=6 bpm=120 bytes=FF 51 03 07 A1 20 last=0xFF/16\n"
	  "T0 0 0 meta type=0x51 size=5 bpm=0 bytes=FF 51 02 07 A1 last=0xFF/16\n"
	  "T0 0 0 meta type=0x00 size=4 seq=0 bytes=FF 00 01 05 last=0xFF/16\n"
	  "T0 0 0 meta type=0x54 size=7 smpte=0:0:0:0:0 bytes=FF 54 04 01 02 03 04 last=0xFF/16\n"
	  "T0 0 0 meta type=0x58 size=4 nom=0 denom=0 bytes=FF 58 01 04 last=0xFF/16\n"
	  "T0 0 0 meta type=0x59 size=4 key=0 bytes=FF 59 01 FD last=0xFF/16\n"
	  "T0 0 0 meta type=0x21 size=3 port=0 bytes=FF 21 00 last=0xFF/16\n"
	  "T0 0 0 note_on ch=1 note=60 vel=100 bytes=90 3C 64 last=0x90/1\n" },
	{ "ShortTempoAtEndOfFile", MTHD "0001 0060" MTRK "00000005 00FF510107", 1,
	  "T0 0 0 meta type=0x51 size=4 bpm=0 bytes=FF 51 01 07 last=0xFF/16\n" },
	{ "TimeSigPowerTooLargeForAnInt", MTHD "0001 0060" MTRK "00000010 00FF580404171808 00FF580404161808", 1,
	  "T0 0 0 meta type=0x58 size=7 nom=4 denom=0 bytes=FF 58 04 04 17 18 08 last=0xFF/16\n"
	  "T0 0 0 meta type=0x58 size=7 nom=4 denom=1610612736 bytes=FF 58 04 04 16 18 08 last=0xFF/16\n" },
	// ---- statuses a MIDI file does not hold, and data bytes with no status
	{ "SystemStatusBytesAreOneByteMessages", MTHD "0001 0060" MTRK "0000000C 00F1 00F6 00F8 00FE 00903C64", 1,
	  "T0 0 0 system 0xF1 bytes=F1 last=0xF1/2\n"
	  "T0 0 0 system 0xF6 bytes=F6 last=0xF6/7\n"
	  "T0 0 0 system 0xF8 bytes=F8 last=0xF8/9\n"
	  "T0 0 0 system 0xFE bytes=FE last=0xFE/15\n"
	  "T0 0 0 note_on ch=1 note=60 vel=100 bytes=90 3C 64 last=0x90/1\n" },
	{ "SystemStatusDataBytesWithNoChannelStatus", MTHD "0001 0060" MTRK "00000008 00F20102 00903C64", 1,
	  "T0 0 0 system 0xF2 bytes=F2 last=0xF2/3\n" },
	{ "SystemStatusDataBytesAfterChannelStatus", MTHD "0001 0060" MTRK "00000009 00903C64 00F305 4000", 1,
	  "T0 0 0 note_on ch=1 note=60 vel=100 bytes=90 3C 64 last=0x90/1\n"
	  "T0 0 0 system 0xF3 bytes=F3 last=0xF3/4\n"
	  "T0 5 5 note_on ch=1 note=64 vel=0 bytes=40 00 implied=0x90 last=0xF3/4\n" },
	{ "DataByteBeforeAnyStatus", MTHD "0001 0060" MTRK "00000007 003C64 00903C64", 1, "" },
	{ "DataByteAfterMetaWithNoChannelStatus", MTHD "0001 0060" MTRK "00000007 00FF0100 003C64", 1,
	  "T0 0 0 meta type=0x01 size=3 text=\"\" bytes=FF 01 00 last=0xFF/16\n" },
	{ "DataByteAfterSysExWithNoChannelStatus", MTHD "0001 0060" MTRK "00000007 00F001F7 003C64", 1,
	  "T0 0 0 sysex size=3 bytes=F0 01 F7 last=0xF0/1\n" },
	// ---- times
	{ "OverlongDeltaWrapsTo32Bits", MTHD "0001 0060" MTRK "0000000C 8FFFFFFF7F903C64 01803C00", 1,
	  "T0 4294967295 4294967295 note_on ch=1 note=60 vel=100 bytes=90 3C 64 last=0x90/1\n"
	  "T0 0 1 note_off ch=1 note=60 bytes=80 3C 00 last=0x80/1\n" },
};

// Reads every track with one zeroed record; checks that a track which gave FALSE keeps
// giving FALSE and that the message buffer never outgrows the file.
std::string ReadAllVerbose(MIDI_FILE *pMF, size_t iFileSize)
{
	std::string out;
	MIDI_MSG msg;
	// Zeroed before init because init keeps the running-status memory as it finds it. Zero memory
	// is a state the reader never uses as a channel status (see
	// RecordMemoryThatIsNoChannelStatusIsNotUsed).
	memset(&msg, 0, sizeof(msg));
	midiReadInitMessage(&msg);
	// One record serves every track, so running-status memory left by one track is seen by the
	// next, as for any caller reading tracks in turn.
	for (int t = 0; t < midiReadGetNumTracks(pMF); t++) {
		int n = 0;
		while (midiReadGetNextMessage(pMF, t, &msg)) {
			out += "T" + std::to_string(t) + " " + VerboseLine(msg) + "\n";
			// data_sz is the buffer's size, which stays at its largest, so this bounds what the
			// reader has allocated so far by the image size.
			EXPECT_LE(msg.data_sz, iFileSize);
			// A reader stuck at one position would keep returning TRUE. 1000 is far above any
			// case's message count, and the break stops after the first failure.
			EXPECT_LT(++n, 1000) << "track " << t << " does not end";
			if (n >= 1000)
				break;
		}
		// A track that has ended must keep giving FALSE rather than restart or read past its end.
		for (int again = 0; again < 3; again++)
			EXPECT_FALSE(midiReadGetNextMessage(pMF, t, &msg)) << "track " << t;
	}
	midiReadFreeMessage(&msg);
	return out;
}

class MidiMalformed : public testing::TestWithParam<MalformedCase> {};

TEST_P(MidiMalformed, FromMemoryAndFromDisk)
{
	const MalformedCase &c = GetParam();
	Bytes image = Hex(c.image);
	std::string path = TempPath("malformed.mid");
	WriteBytes(path, image);
	// Both handles come from the same bytes, so the memory path and the disk path must agree
	// message for message.
	MIDI_FILE *handles[2] = { OpenImage(image), midiFileOpen(path.c_str()) };
	// The file is removed as soon as both handles exist, so an assertion that returns early leaves
	// no file behind.
	unlink(path.c_str());
	for (int i = 0; i < 2; i++) {
		SCOPED_TRACE(i == 0 ? "from memory" : "from disk");
		MIDI_FILE *pMF = handles[i];
		// A refused image must give null both ways, and there is nothing to close.
		if (c.tracks < 0) {
			EXPECT_EQ(pMF, nullptr);
			continue;
		}
		ASSERT_NE(pMF, nullptr);
		EXPECT_EQ(midiReadGetNumTracks(pMF), c.tracks);
		// The image size is the limit for every data_sz seen while reading.
		EXPECT_EQ(ReadAllVerbose(pMF, image.size()), c.expected);
		EXPECT_TRUE(midiFileClose(pMF));
	}
}

// Each test is named after its case; gtest requires these names to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Decisions, MidiMalformed, testing::ValuesIn(kCases),
	[](const testing::TestParamInfo<MalformedCase> &i) { return std::string(i.param.name); });

TEST(MidiMalformedTracks, MoreThan256TracksKeepsTheFirst256)
{
	std::vector<Bytes> tracks;
	// Track i holds one note on whose note number is i & 0x7F, so track 255 carries 127 and shows
	// which of the 300 chunks landed at index 255.
	for (int i = 0; i < 300; i++)
		tracks.push_back(Bytes{ 0x00, 0x90, (BYTE)(i & 0x7F), 0x64 });
	MIDI_FILE *pMF = OpenImage(SongImage(tracks));
	ASSERT_NE(pMF, nullptr);
	// Chunks past the 256th are dropped rather than the whole file being refused.
	EXPECT_EQ(midiReadGetNumTracks(pMF), 256);
	MIDI_MSG msg;
	memset(&msg, 0, sizeof(msg));
	midiReadInitMessage(&msg);
	ASSERT_TRUE(midiReadGetNextMessage(pMF, 255, &msg));
	EXPECT_EQ(msg.MsgData.NoteOn.iNote, 255 & 0x7F);
	// Index 256 lies beyond the kept tracks.
	EXPECT_FALSE(midiReadGetNextMessage(pMF, 256, &msg));
	midiReadFreeMessage(&msg);
	midiFileClose(pMF);
}

// A record whose running-status memory holds no channel kind (never read, or garbage)
// is not trusted: with no channel status in the track either, the track ends.
TEST(MidiMalformedTracks, RecordMemoryThatIsNoChannelStatusIsNotUsed)
{
	// Memories no channel status could leave: nothing set, a value that is no status, a kind with
	// channel bits still in it, channels 0 and 17 outside the 1 to 16 the listing uses, a system
	// kind, and all bits set.
	struct Case { int type; int chnl; } kMemory[] = {
		{ 0, 0 }, { 0x1234, 3 }, { 0x95, 6 }, { 0x90, 0 }, { 0x90, 17 }, { 0xF0, 1 }, { -1, 255 },
	};
	for (const Case &c : kMemory) {
		SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.chnl));
		// The track holds only the data bytes 3C 64 after a zero delta, so only the record's
		// memory could give them a status.
		MIDI_FILE *pMF = OpenImage(SongImage({ Hex("00 3C 64") }));
		MIDI_MSG msg;
		memset(&msg, 0, sizeof(msg));
		midiReadInitMessage(&msg);
		msg.iLastMsgType = (tMIDI_MSG)c.type;
		msg.iLastMsgChnl = (BYTE)c.chnl;
		EXPECT_FALSE(midiReadGetNextMessage(pMF, 0, &msg));
		EXPECT_EQ(msg.data, nullptr);   // nothing delivered, nothing allocated
		midiReadFreeMessage(&msg);
		midiFileClose(pMF);
	}
}

}  // namespace
