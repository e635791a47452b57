// MIDI file writer: the bytes it writes for each kind of call, note-off placement,
// time moves and flushes, settings, and the values it refuses to write.
#include <gtest/gtest.h>

#include "midi/midifile.h"
#include "midi_test_util.h"

using namespace miditest;

namespace {

// Each case's callback issues writer calls on a handle freshly made by midiFileCreate; the runner
// closes the file and compares the whole output.
typedef void (*BuildFn)(MIDI_FILE *pMF);

struct WriteCase {
	const char *name;
	BuildFn build;
	const char *expected;   // the whole file, hex
};

// Header chunk with format, track count and division as four-digit hex words; 0180 is 384, the
// PPQN a new file starts with. TRK takes the chunk length in hex, and EOT is a zero delta plus the
// end-of-track meta event.
#define HDR(fmt, n, ppqn) "4D546864 00000006 " fmt " " n " " ppqn " "
#define TRK(len) "4D54726B " len " "
#define EOT "00FF2F00"

static const WriteCase kCases[] = {
	{ "CreatedAndClosedAtOnce", [](MIDI_FILE *) {},
	  HDR("0001", "0000", "0180") },
	{ "OneQuarterNote", [](MIDI_FILE *f) {
		// With the last flag FALSE the length is a note-length code; at 384 PPQN code 384 is 384
		// ticks, written as the delta 83 00 before the note-off, so the chunk is 4 + 5 + 4 = 13 =
		// 0x0D bytes.
		EXPECT_TRUE(midiTrackAddNote(f, 0, 60, 384, 100, TRUE, FALSE));
	  }, HDR("0001", "0001", "0180") TRK("0000000D") "00903C64 8300803C00 " EOT },
	{ "ChannelFollowsTrackIndex", [](MIDI_FILE *f) {
		// A track's default channel is its index mod 16 plus one, so track 17 plays on channel 2
		// (0x91) and track 3 on channel 4 (0x93); chunks come out in track order, not call order,
		// and the header counts only the two used tracks.
		EXPECT_TRUE(midiTrackAddNote(f, 17, 60, 384, 100, TRUE, FALSE));
		EXPECT_TRUE(midiTrackAddNote(f, 3, 60, 384, 100, TRUE, FALSE));
	  }, HDR("0001", "0002", "0180")
	     TRK("0000000D") "00933C64 8300833C00 " EOT
	     TRK("0000000D") "00913C64 8300813C00 " EOT },
	{ "ChordThenRestPlacesNoteOffsByEnd", [](MIDI_FILE *f) {
		// Neither note advances time, so both start at 0; note-offs come out in order of their
		// end, 64 at 384 and 60 at 768, each with delta 83 00, and the control change after the
		// 768-tick rest follows at delta 0.
		EXPECT_TRUE(midiTrackAddNote(f, 0, 60, 768, 100, FALSE, FALSE));
		EXPECT_TRUE(midiTrackAddNote(f, 0, 64, 384, 100, FALSE, FALSE));
		EXPECT_TRUE(midiTrackAddRest(f, 0, 768, FALSE));
		EXPECT_EQ(midiTrackGetEndPos(f, 0), 768);
		EXPECT_TRUE(midiTrackAddControlChange(f, 0, ccVolume, 100));
	  }, HDR("0001", "0001", "0180") TRK("0000001A")
	     "00903C64 00904064 8300804000 8300803C00 00B00764 " EOT },
	{ "LengthCodesFollowPPQN", [](MIDI_FILE *f) {
		// midiFileSetPPQN returns the previous value. Codes scale with PPQN/384, so 1536 becomes
		// 384 ticks at PPQN 96, while the TRUE form takes 1536 as ticks (8C 00). The two rests add
		// 36 + 96 = 132 ticks, written as 81 04.
		EXPECT_EQ(midiFileSetPPQN(f, 96), 384);
		EXPECT_TRUE(midiTrackIncTime(f, 0, 1536, FALSE));   // a whole note: 384 ticks
		EXPECT_TRUE(midiTrackAddProgramChange(f, 0, 5));
		EXPECT_TRUE(midiTrackIncTime(f, 0, 1536, TRUE));    // 1536 ticks
		EXPECT_TRUE(midiTrackAddProgramChange(f, 0, 6));
		EXPECT_TRUE(midiTrackAddRest(f, 0, 144, FALSE));    // dotted sixteenth: 36 ticks
		EXPECT_TRUE(midiTrackAddRest(f, 0, 100, FALSE));    // no code: a quarter, 96 ticks
		EXPECT_TRUE(midiTrackAddProgramChange(f, 0, 7));
	  }, HDR("0001", "0001", "0060") TRK("00000010") "8300C005 8C00C006 8104C007 " EOT },
	{ "NoteOffsComeBeforeEndOfTrack", [](MIDI_FILE *f) {
		// Notes still pending at close are written by end time before the end-of-track event.
		EXPECT_TRUE(midiTrackAddNote(f, 0, 60, 768, 100, FALSE, FALSE));
		EXPECT_TRUE(midiTrackAddNote(f, 0, 64, 384, 90, FALSE, FALSE));
	  }, HDR("0001", "0001", "0180") TRK("00000016")
	     "00903C64 0090405A 8300804000 8300803C00 " EOT },
	{ "TextTakesPreviousTimeAndLeavesTheRest", [](MIDI_FILE *f) {
		// The marker goes out with delta 0, and the 384 ticks of the rest are carried to the
		// control change as 83 00.
		EXPECT_TRUE(midiTrackAddRest(f, 0, 384, FALSE));
		EXPECT_TRUE(midiTrackAddText(f, 0, textMarker, "Hi"));
		EXPECT_TRUE(midiTrackAddControlChange(f, 0, ccVolume, 100));
	  }, HDR("0001", "0001", "0180") TRK("0000000F") "00FF06024869 8300B00764 " EOT },
	{ "VersionKeptWithOneTrack", [](MIDI_FILE *f) {
		// Each setter call here returns 1; the getter shows that 0 took effect and 3 and -1 did
		// not. The explicit end sequence is followed by the one close adds, so the track holds two
		// EOTs (8 bytes).
		EXPECT_EQ(midiFileSetVersion(f, 0), 1);
		EXPECT_EQ(midiFileSetVersion(f, 3), 1);
		EXPECT_EQ(midiFileSetVersion(f, -1), 1);
		EXPECT_EQ(midiFileGetVersion(f), 0);
		EXPECT_TRUE(midiSongAddEndSequence(f, 0));
	  }, HDR("0000", "0001", "0180") TRK("00000008") EOT " " EOT },
	{ "TwoTracksAreFormat1WhateverWasSet", [](MIDI_FILE *f) {
		// Two tracks give format 1 in the header even though 2 was set.
		EXPECT_EQ(midiFileSetVersion(f, 2), 1);
		EXPECT_TRUE(midiTrackAddProgramChange(f, 0, 1));
		EXPECT_TRUE(midiTrackAddProgramChange(f, 1, 2));
	  }, HDR("0001", "0002", "0180") TRK("00000007") "00C001 " EOT TRK("00000007") "00C102 " EOT },
	{ "PitchWheel", [](MIDI_FILE *f) {
		// The value is offset by 8192 and written as two 7-bit bytes, low first: 0 becomes 0x2000
		// (00 40), -8192 becomes 0 (00 00), 8191 becomes 0x3FFF (7F 7F).
		EXPECT_TRUE(midiTrackSetPitchWheel(f, 0, 0));
		EXPECT_TRUE(midiTrackSetPitchWheel(f, 0, -8192));
		EXPECT_TRUE(midiTrackSetPitchWheel(f, 0, 8191));
		EXPECT_TRUE(midiTrackSetPitchWheel(f, 0, 1));
	  }, HDR("0001", "0001", "0180") TRK("00000014") "00E00040 00E00000 00E07F7F 00E00140 " EOT },
	{ "MetaEvents", [](MIDI_FILE *f) {
		// 120 BPM is 60000000/120 = 500000 microseconds per quarter, 07 A1 20.
		EXPECT_TRUE(midiSongAddTempo(f, 0, 120));
		// The denominator is written as its power of two (8 gives 03), followed by the two last
		// arguments; the simple form fills those with 24 and 8.
		EXPECT_TRUE(midiSongAddTimeSig(f, 0, 6, 8, 24, 8));
		EXPECT_TRUE(midiSongAddSimpleTimeSig(f, 0, 4, 4));
		EXPECT_TRUE(midiSongAddTimeSig(f, 0, 3, 1, 0x118, 0x108));   // 1 = 2^0; bytes are low 8 bits
		// Flat keys come out as a negative count of flats (Eb major, 3 flats, is FD), then 01 for
		// minor: Cb minor is F9 01 and C# minor 07 01.
		EXPECT_TRUE(midiSongAddKeySig(f, 0, keyEFlatMaj));
		EXPECT_TRUE(midiSongAddKeySig(f, 0, keyCMin));
		EXPECT_TRUE(midiSongAddKeySig(f, 0, keyCSharpMin));
		EXPECT_TRUE(midiSongAddKeySig(f, 0, keyCFlatMin));
		EXPECT_TRUE(midiSongAddMIDIPort(f, 0, 2));
		// 60 minutes, -1 seconds and 25 frames are out of range and written as 0, while hours and
		// the last value are only cut to a byte: 300 becomes 0x2C and 99 stays 0x63.
		EXPECT_TRUE(midiSongAddSMPTEOffset(f, 0, 1, 60, -1, 25, 7));      // out of range: 0
		EXPECT_TRUE(midiSongAddSMPTEOffset(f, 0, 300, 59, 59, 24, 99));   // hours unchanged
	  }, HDR("0001", "0001", "0180") TRK("00000052")
	     "00FF510307A120 00FF580406031808 00FF580404021808 00FF580403001808 "
	     "00FF5902FD00 00FF59020001 00FF59020701 00FF5902F901 00FF210102 "
	     "00FF54050100000007 00FF54052C3B3B1863 " EOT },
	{ "ChannelMessagesMaskTheirData", [](MIDI_FILE *f) {
		// Data bytes are masked to 7 bits and a program change keeps one: 0x85 gives 05, 200 gives
		// 48, 130 gives 02, 129 gives 01.
		EXPECT_TRUE(midiTrackAddMsg(f, 0, msgSetProgram, 0x85, 0x99));
		EXPECT_TRUE(midiTrackAddMsg(f, 0, msgSetParameter, 0xFF, 0x80));
		EXPECT_TRUE(midiTrackSetKeyPressure(f, 0, 60, 200));
		EXPECT_TRUE(midiTrackChangeKeyPressure(f, 0, 130));
		EXPECT_TRUE(midiTrackAddProgramChange(f, 0, 129));
		// Setting track 0 to channel 10 returns the old channel 1, and later messages use status
		// nibble 9.
		EXPECT_EQ(midiFileSetTracksDefaultChannel(f, 0, 10), 1);
		EXPECT_TRUE(midiTrackAddControlChange(f, 0, ccPan, 64));
		// The note with TRUE length lasts 10 ticks, so its note-off is written at close with delta
		// 0A.
		EXPECT_TRUE(midiTrackAddNote(f, 0, 36, 10, 127, TRUE, TRUE));
	  }, HDR("0001", "0001", "0180") TRK("00000021")
	     "00C005 00B07F00 00A03C48 00D002 00C001 00B90A40 0099247F 0A892400 " EOT },
	{ "RawDataAndItsDelta", [](MIDI_FILE *f) {
		const BYTE on[] = { 0x90, 0x3C, 0x64 }, off[] = { 0x80, 0x3C, 0x00 };
		// With bMovePtr TRUE the dt is added before the bytes: 200 is VLQ 81 48. The 5 ticks from
		// midiTrackIncTime go on the next raw event, and the last adds 1, so the end is 200 + 5 +
		// 1 = 206.
		EXPECT_TRUE(midiTrackAddRaw(f, 0, 3, on, TRUE, 200));
		EXPECT_TRUE(midiTrackIncTime(f, 0, 5, TRUE));
		EXPECT_TRUE(midiTrackAddRaw(f, 0, 3, off, FALSE, 999));   // dt ignored without bMovePtr
		EXPECT_TRUE(midiTrackAddRaw(f, 0, 3, off, TRUE, 1));      // pending 0 plus 1
		EXPECT_EQ(midiTrackGetEndPos(f, 0), 206);
	  }, HDR("0001", "0001", "0180") TRK("00000011") "8148903C64 05803C00 01803C00 " EOT },
	{ "NoteOffDueBeforePositionIsWrittenAtPosition", [](MIDI_FILE *f) {
		const BYTE cc[] = { 0xB0, 0x07, 0x64 };
		// The raw event 100 ticks on is written first, and the note-off due at tick 10 follows it
		// with delta 0, at tick 100.
		EXPECT_TRUE(midiTrackAddNote(f, 0, 60, 10, 100, FALSE, TRUE));
		EXPECT_TRUE(midiTrackAddRaw(f, 0, 3, cc, TRUE, 100));   // time passes the note's end
	  }, HDR("0001", "0001", "0180") TRK("00000010") "00903C64 64B00764 00803C00 " EOT },
	{ "SyncMovesTheTrackBehind", [](MIDI_FILE *f) {
		// Track 0 stands at 100 and track 1 at 40; syncing moves track 1 up to 100, so both
		// control changes carry delta 0x64.
		EXPECT_TRUE(midiTrackAddRest(f, 0, 100, TRUE));
		EXPECT_TRUE(midiTrackAddRest(f, 1, 40, TRUE));
		EXPECT_TRUE(midiFileSyncTracks(f, 0, 1));
		EXPECT_TRUE(midiFileSyncTracks(f, 1, 0));   // equal: nothing changes
		EXPECT_TRUE(midiTrackAddControlChange(f, 0, ccVolume, 100));
		EXPECT_TRUE(midiTrackAddControlChange(f, 1, ccVolume, 100));
	  }, HDR("0001", "0002", "0180") TRK("00000008") "64B00764 " EOT TRK("00000008") "64B10764 " EOT },
	{ "FlushToAnEndBeforeTheNoteEnds", [](MIDI_FILE *f) {
		// Flushing to 50 writes no note-off because the note ends at 100; the control change lands
		// at 50 (32) and the note-off 50 ticks later at close.
		EXPECT_TRUE(midiTrackAddNote(f, 0, 60, 100, 100, FALSE, TRUE));
		EXPECT_TRUE(midiFileFlushTrack(f, 0, FALSE, 50));
		EXPECT_TRUE(midiTrackAddControlChange(f, 0, ccVolume, 1));
	  }, HDR("0001", "0001", "0180") TRK("00000010") "00903C64 32B00701 32803C00 " EOT },
	{ "FlushToEndWritesAllPendingNotes", [](MIDI_FILE *f) {
		// Flushing to the end writes both pending note-offs by end time, 62 at 30 (1E) and 60
		// after 70 more (46), so the control change that follows is at delta 0.
		EXPECT_TRUE(midiTrackAddNote(f, 0, 60, 100, 100, FALSE, TRUE));
		EXPECT_TRUE(midiTrackAddNote(f, 0, 62, 30, 100, FALSE, TRUE));
		EXPECT_TRUE(midiFileFlushTrack(f, 0, TRUE, 0));
		EXPECT_TRUE(midiTrackAddControlChange(f, 0, ccVolume, 1));
	  }, HDR("0001", "0001", "0180") TRK("00000018") "00903C64 00903E64 1E803E00 46803C00 00B00701 " EOT },
	{ "FlushToEndWithNothingPendingEndsAtPosition", [](MIDI_FILE *f) {
		// Nothing is pending, and the control change after the flush carries delta 0, so the 100
		// rest ticks do not reach the file.
		EXPECT_TRUE(midiTrackAddRest(f, 0, 100, TRUE));
		EXPECT_TRUE(midiFileFlushTrack(f, 0, TRUE, 0));
		EXPECT_TRUE(midiTrackAddControlChange(f, 0, ccVolume, 1));
	  }, HDR("0001", "0001", "0180") TRK("00000008") "00B00701 " EOT },
	{ "LargestDelta", [](MIDI_FILE *f) {
		// 0x0FFFFFFF is the largest 4-byte variable-length delta, FF FF FF 7F; one more tick is
		// refused and the pending time stays as it was.
		EXPECT_TRUE(midiTrackIncTime(f, 0, 0x0FFFFFFF, TRUE));
		EXPECT_FALSE(midiTrackIncTime(f, 0, 1, TRUE));   // the delta would need 29 bits
		EXPECT_TRUE(midiTrackAddControlChange(f, 0, ccVolume, 1));
	  }, HDR("0001", "0001", "0180") TRK("0000000B") "FFFFFF7FB00701 " EOT },
	{ "RefusedValuesWriteNothing", [](MIDI_FILE *f) {
		const BYTE cc[] = { 0xB0, 0x07, 0x64 };
		// Every call here fails and leaves no trace, so the header counts no tracks. Tempo is
		// 60000000/BPM microseconds in 24 bits, so 3 BPM (20000000) is too large and 60000001 BPM
		// gives 0; denominators must be powers of two in range; status values outside the channel
		// kinds, notes outside 0..127, negative or 28-bit-overflowing lengths, NULL data or text,
		// and tracks outside 0..255 are refused.
		EXPECT_FALSE(midiSongAddTempo(f, 0, 0));
		EXPECT_FALSE(midiSongAddTempo(f, 0, 3));            // 20000000 us needs 25 bits
		EXPECT_FALSE(midiSongAddTempo(f, 0, -120));
		EXPECT_FALSE(midiSongAddTempo(f, 0, 60000001));     // under one microsecond
		EXPECT_FALSE(midiSongAddTimeSig(f, 0, 4, 3, 24, 8));
		EXPECT_FALSE(midiSongAddTimeSig(f, 0, 4, 0, 24, 8));
		EXPECT_FALSE(midiSongAddTimeSig(f, 0, 4, -4, 24, 8));
		EXPECT_FALSE(midiSongAddTimeSig(f, 0, 4, 1 << 23, 24, 8));
		EXPECT_FALSE(midiSongAddSimpleTimeSig(f, 0, 4, 6));
		EXPECT_FALSE(midiTrackAddMsg(f, 0, (tMIDI_MSG)0x70, 1, 2));
		EXPECT_FALSE(midiTrackAddMsg(f, 0, (tMIDI_MSG)0x100, 1, 2));
		EXPECT_FALSE(midiTrackAddNote(f, 0, -1, 384, 100, TRUE, FALSE));
		EXPECT_FALSE(midiTrackAddNote(f, 0, 128, 384, 100, TRUE, FALSE));
		EXPECT_FALSE(midiTrackAddNote(f, 0, 60, -5, 100, TRUE, TRUE));
		EXPECT_FALSE(midiTrackAddNote(f, 0, 60, 0x10000000, 100, TRUE, TRUE));
		EXPECT_FALSE(midiTrackAddRaw(f, 0, -1, cc, FALSE, 0));
		EXPECT_FALSE(midiTrackAddRaw(f, 0, 3, NULL, FALSE, 0));
		EXPECT_FALSE(midiTrackAddRaw(f, 0, 3, cc, TRUE, -1));
		EXPECT_FALSE(midiTrackAddRaw(f, 0, 3, cc, TRUE, 0x10000000));
		EXPECT_FALSE(midiTrackIncTime(f, 0, -1, TRUE));
		EXPECT_FALSE(midiTrackIncTime(f, 0, 0x10000000, TRUE));
		EXPECT_FALSE(midiTrackAddRest(f, 0, -1, TRUE));
		EXPECT_FALSE(midiTrackAddText(f, 0, textLyric, NULL));
		EXPECT_FALSE(midiTrackAddNote(f, 256, 60, 384, 100, TRUE, FALSE));
		EXPECT_FALSE(midiTrackAddNote(f, -1, 60, 384, 100, TRUE, FALSE));
		EXPECT_FALSE(midiFileFlushTrack(f, 256, TRUE, 0));
		EXPECT_FALSE(midiFileSyncTracks(f, 0, 256));
	  }, HDR("0001", "0000", "0180") },
};

class MidiWriter : public testing::TestWithParam<WriteCase> {};

TEST_P(MidiWriter, WritesExactBytes)
{
	const WriteCase &c = GetParam();
	std::string path = TempPath(std::string(c.name) + ".mid");
	MIDI_FILE *pMF = midiFileCreate(path.c_str(), TRUE);
	ASSERT_NE(pMF, nullptr);
	c.build(pMF);
	EXPECT_TRUE(midiFileClose(pMF));
	Bytes got = ReadBytes(path);
	unlink(path.c_str());
	Bytes want = Hex(c.expected);
	// Comparing hex text makes a mismatch print both files readably; the temp file is already
	// removed, so a failure leaves nothing behind.
	EXPECT_EQ(ToHex(got.data(), got.size()), ToHex(want.data(), want.size()));
}

INSTANTIATE_TEST_SUITE_P(Bytes, MidiWriter, testing::ValuesIn(kCases),
	[](const testing::TestParamInfo<WriteCase> &i) { return std::string(i.param.name); });

// Writes a file with build() and gives its bytes.
Bytes WriteSong(void (*build)(MIDI_FILE *))
{
	std::string path = TempPath("song.mid");
	MIDI_FILE *pMF = midiFileCreate(path.c_str(), TRUE);
	EXPECT_NE(pMF, nullptr);
	build(pMF);
	EXPECT_TRUE(midiFileClose(pMF));
	Bytes b = ReadBytes(path);
	unlink(path.c_str());
	return b;
}

TEST(MidiWriterNotes, SixtyFifthPendingNoteIsRefusedAndWritesNothing)
{
	// The lambdas must convert to plain function pointers, so they cannot capture; the refusal is
	// passed out through this static.
	static BOOL bRefused;
	auto sixtyFour = [](MIDI_FILE *f) {
		for (int i = 0; i < 64; i++)
			EXPECT_TRUE(midiTrackAddNote(f, 0, i, 10 + i, 100, FALSE, TRUE));
	};
	// Notes i = 0..63 last 10 + i ticks and never advance time, so they end at 10..73 and their
	// note-offs come out in that order, the first at delta 10 and each next one tick later.
	Bytes without = WriteSong(sixtyFour);
	Bytes with = WriteSong([](MIDI_FILE *f) {
		for (int i = 0; i < 64; i++)
			midiTrackAddNote(f, 0, i, 10 + i, 100, FALSE, TRUE);
		bRefused = !midiTrackAddNote(f, 0, 100, 5, 100, FALSE, TRUE);
	});
	EXPECT_TRUE(bRefused);
	EXPECT_EQ(ToHex(with.data(), with.size()), ToHex(without.data(), without.size()));
	// 64 note-ons, 64 note-offs in order of their ends (one tick apart), end of track
	ASSERT_EQ(without.size(), 14u + 8u + 64 * 4 + 64 * 4 + 4);
	// The 14-byte header plus the 8-byte chunk header give 22, and the 64 four-byte note-ons put
	// the first note-off at 22 + 256.
	const BYTE *p = without.data() + 22 + 64 * 4;
	for (int i = 0; i < 64; i++, p += 4) {
		char want[16];
		snprintf(want, sizeof(want), "%02X 80 %02X 00", i == 0 ? 10 : 1, i);
		EXPECT_EQ(ToHex(p, 4), want) << i;
	}
}

TEST(MidiWriterNotes, FreedSlotsAreReused)
{
	Bytes b = WriteSong([](MIDI_FILE *f) {
		for (int round = 0; round < 3; round++)
			for (int i = 0; i < 64; i++)
				EXPECT_TRUE(midiTrackAddNote(f, 0, i, 1, 100, TRUE, TRUE)) << round << " " << i;
	});
	// Each of the 192 notes is 8 bytes, a note-on plus a one-tick note-off written once time
	// passes it, so all three rounds succeed only if each written note frees its slot.
	EXPECT_EQ(b.size(), 14u + 8u + 3 * 64 * 8 + 4);
}

TEST(MidiWriterFlush, EndTimeBeforePositionIsRefusedWithNothingWritten)
{
	Bytes b = WriteSong([](MIDI_FILE *f) {
		EXPECT_TRUE(midiTrackAddNote(f, 0, 60, 100, 100, FALSE, TRUE));
		EXPECT_TRUE(midiTrackAddRest(f, 0, 50, TRUE));
		EXPECT_TRUE(midiTrackAddControlChange(f, 0, ccVolume, 1));   // at tick 50
		// Flushing to 49 is refused because the track already stands at 50, and a target
		// 0x10000000 ticks on needs a delta past 28 bits; the file matches the
		// FlushToAnEndBeforeTheNoteEnds output byte for byte, 38 bytes.
		EXPECT_FALSE(midiFileFlushTrack(f, 0, FALSE, 49));
		EXPECT_FALSE(midiFileFlushTrack(f, 0, FALSE, 50 + 0x10000000));   // delta too large
	});
	EXPECT_EQ(ToHex(b.data(), b.size()), ToHex(Hex(HDR("0001", "0001", "0180") TRK("00000010")
		"00903C64 32B00701 32803C00 " EOT).data(), 38));
}

TEST(MidiWriterFiles, ExistingFileIsKeptUnlessOverwriteIsSet)
{
	std::string path = TempPath("exists.mid");
	WriteBytes(path, Hex("01 02 03"));
	// Without overwrite, an existing file makes create return NULL and keeps its bytes; with
	// overwrite it is truncated at once and, with nothing added, close leaves only the 14-byte
	// header. A path in a missing directory or a NULL path also gives NULL.
	EXPECT_EQ(midiFileCreate(path.c_str(), FALSE), nullptr);
	EXPECT_EQ(ReadBytes(path), Hex("01 02 03"));
	MIDI_FILE *pMF = midiFileCreate(path.c_str(), TRUE);
	ASSERT_NE(pMF, nullptr);
	EXPECT_EQ(ReadBytes(path).size(), 0u);   // emptied at once
	EXPECT_TRUE(midiFileClose(pMF));
	EXPECT_EQ(ReadBytes(path).size(), 14u);
	unlink(path.c_str());
	EXPECT_EQ(midiFileCreate((TempPath("no_such_dir") + "/x.mid").c_str(), TRUE), nullptr);
	EXPECT_EQ(midiFileCreate(NULL, TRUE), nullptr);
}

TEST(MidiWriterSettings, DefaultsAndInvalidArguments)
{
	std::string path = TempPath("settings.mid");
	MIDI_FILE *pMF = midiFileCreate(path.c_str(), TRUE);
	ASSERT_NE(pMF, nullptr);
	// The default channel is track mod 16 plus one for tracks 0..255, and 0 outside them.
	struct Case { int track; int expected; } kChannels[] = {
		{ 0, 1 }, { 9, 10 }, { 15, 16 }, { 16, 1 }, { 255, 16 }, { 256, 0 }, { -1, 0 },
	};
	for (const Case &c : kChannels) {
		SCOPED_TRACE(c.track);
		EXPECT_EQ(midiFileGetTracksDefaultChannel(pMF, c.track), c.expected);
	}
	// Channels outside 1..16 are refused with 0; a valid set returns the old channel, 3 for track
	// 2.
	EXPECT_EQ(midiFileSetTracksDefaultChannel(pMF, 2, 0), 0);
	EXPECT_EQ(midiFileSetTracksDefaultChannel(pMF, 2, 17), 0);
	EXPECT_EQ(midiFileSetTracksDefaultChannel(pMF, 2, 16), 3);
	EXPECT_EQ(midiFileGetTracksDefaultChannel(pMF, 2), 16);
	EXPECT_EQ(midiFileGetPPQN(pMF), 384);
	EXPECT_EQ(midiFileSetPPQN(pMF, 480), 384);
	EXPECT_EQ(midiFileGetPPQN(pMF), 480);
	EXPECT_EQ(midiFileGetVersion(pMF), 1);
	EXPECT_EQ(midiTrackGetEndPos(pMF, 300), 0);
	EXPECT_TRUE(midiFileClose(pMF));
	unlink(path.c_str());

	// A NULL handle reads as the defaults, 384 PPQN and version 1, and every other call gives 0 or
	// FALSE.
	EXPECT_EQ(midiFileGetPPQN(NULL), 384);
	EXPECT_EQ(midiFileSetPPQN(NULL, 96), 384);
	EXPECT_EQ(midiFileGetVersion(NULL), 1);
	EXPECT_EQ(midiFileSetVersion(NULL, 0), 1);
	EXPECT_EQ(midiFileGetTracksDefaultChannel(NULL, 0), 0);
	EXPECT_EQ(midiFileSetTracksDefaultChannel(NULL, 0, 1), 0);
	EXPECT_EQ(midiTrackGetEndPos(NULL, 0), 0);
	EXPECT_FALSE(midiTrackAddNote(NULL, 0, 60, 384, 100, TRUE, FALSE));
	EXPECT_FALSE(midiSongAddTempo(NULL, 0, 120));
}

// A file opened for reading cannot be written to: its track pointers lead into the image.
TEST(MidiWriterSettings, AddersRefuseAFileOpenedForReading)
{
	// The image holds one track with a single note-on, so track 1 does not exist.
	MIDI_FILE *pMF = OpenImage(SongImage({ Hex("00 90 3C 64") }));
	ASSERT_NE(pMF, nullptr);
	const BYTE cc[] = { 0xB0, 0x07, 0x64 };
	EXPECT_FALSE(midiTrackAddRaw(pMF, 0, 3, cc, FALSE, 0));
	EXPECT_FALSE(midiTrackAddNote(pMF, 0, 60, 384, 100, TRUE, FALSE));
	EXPECT_FALSE(midiTrackAddText(pMF, 0, textLyric, "la"));
	EXPECT_FALSE(midiTrackIncTime(pMF, 0, 10, TRUE));
	EXPECT_FALSE(midiFileFlushTrack(pMF, 0, TRUE, 0));
	EXPECT_EQ(midiFileGetTracksDefaultChannel(pMF, 0), 1);   // settings work on any handle
	EXPECT_EQ(midiFileSetTracksDefaultChannel(pMF, 0, 5), 1);
	EXPECT_EQ(midiFileGetTracksDefaultChannel(pMF, 1), 0);   // only the file's tracks
	MIDI_MSG msg;
	memset(&msg, 0, sizeof(msg));
	midiReadInitMessage(&msg);
	ASSERT_TRUE(midiReadGetNextMessage(pMF, 0, &msg));
	// The message reports channel 1 from its status byte 0x90, not the default channel 5 just set.
	EXPECT_EQ(Line(msg), "0 0 note_on ch=1 note=60 vel=100");
	midiReadFreeMessage(&msg);
	EXPECT_TRUE(midiFileClose(pMF));
}

}  // namespace
