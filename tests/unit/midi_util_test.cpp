// Music naming utilities: the three 128-entry name tables against the texts kept in
// tests/fixtures/midi (copied from the documented lists, typos and all), the other
// names, notes, frequencies and chords; and the library's enumeration values.
#include <gtest/gtest.h>

#include "midi/midiutil.h"
#include "midi_test_util.h"

#include <math.h>

using namespace miditest;

namespace {

// Lines 'NNN "text"' with \t, \" and \\ escapes; index -> text.
std::vector<std::string> ReadNameTable(const std::string &file)
{
	// Every index starts as an empty string, so an index the file never gives stays empty and
	// fails the caller's comparison, while count reports how many lines were taken.
	std::vector<std::string> names(128);
	std::istringstream in(ReadText(SourcePath("tests/fixtures/midi/" + file)));
	std::string line;
	int count = 0;
	while (std::getline(in, line)) {
		// q and r are the first and last quote on the line, so an escaped quote inside the text
		// still lies between them; a line with fewer than two quotes, such as a blank or heading
		// line, is skipped.
		size_t q = line.find('"');
		size_t r = line.rfind('"');
		if (q == std::string::npos || r <= q)
			continue;
		// atoi skips leading blanks and stops at the first non-digit, so a line starting with 42
		// and a quoted name yields 42.
		int i = atoi(line.c_str());
		std::string text;
		for (size_t k = q + 1; k < r; k++) {
			// A backslash takes the next character literally, except t, which becomes a tab, so
			// the escaped quote and backslash forms give a plain quote and backslash; a backslash
			// right before the closing quote has no partner and is kept as is.
			if (line[k] == '\\' && k + 1 < r) {
				k++;
				text += line[k] == 't' ? '\t' : line[k];
			} else {
				text += line[k];
			}
		}
		// Indexes outside 0..127 are dropped without being counted.
		if (i >= 0 && i < 128) {
			names[i] = text;
			count++;
		}
	}
	// count is the number of accepted lines, not of distinct indexes, so a file giving each index
	// exactly once yields 128.
	EXPECT_EQ(count, 128) << file;
	return names;
}

struct TableCase {
	const char *file;
	BOOL (*get)(char *, int);
};

// muGetControlName takes a tMIDI_CC, so this wrapper gives it the int signature that
// TableCase::get expects.
BOOL GetControl(char *p, int i) { return muGetControlName(p, (tMIDI_CC)i); }

static const TableCase kTables[] = {
	{ "gm_program_names.txt", muGetInstrumentName },
	{ "gm_drum_names.txt", muGetDrumName },
	{ "cc_names.txt", GetControl },
};

class MidiNameTable : public testing::TestWithParam<TableCase> {};

TEST_P(MidiNameTable, All128EntriesMatchTheListAndOutOfRangeIsRefused)
{
	const TableCase &c = GetParam();
	std::vector<std::string> want = ReadNameTable(c.file);
	for (int i = 0; i < 128; i++) {
		char buf[64];
		// Filling with X means leftover bytes cannot pass for the expected name; the comparison
		// reads only up to the terminator the getter writes.
		memset(buf, 'X', sizeof(buf));
		ASSERT_TRUE(c.get(buf, i)) << i;
		EXPECT_EQ(std::string(buf), want[i]) << c.file << " entry " << i;
	}
	// Indexes outside 0..127 must return FALSE and leave the buffer exactly as it was.
	for (int bad : { -1, 128, 1000 }) {
		char buf[8] = "keep";
		EXPECT_FALSE(c.get(buf, bad)) << bad;
		EXPECT_STREQ(buf, "keep");
	}
}

// Instances are named by the file name up to its first dot, e.g. gm_program_names.
INSTANTIATE_TEST_SUITE_P(Names, MidiNameTable, testing::ValuesIn(kTables),
	[](const testing::TestParamInfo<TableCase> &i) {
		std::string s = i.param.file;
		return s.substr(0, s.find('.'));
	});

TEST(MidiNames, MessageKinds)
{
	// Only the exact channel-0 status values have names: 0x92, a note-on with channel bits set, is
	// refused because those bits are not stripped, and 0xF1 and 0x100 have no entry.
	struct Case { int value; const char *text; } kCases[] = {
		{ 0x80, "Note off" }, { 0x90, "Note on" }, { 0xA0, "Note key pressure" },
		{ 0xB0, "Set parameter" }, { 0xC0, "Set program" }, { 0xD0, "Change pressure" },
		{ 0xE0, "Set pitch wheel" }, { 0xF0, "SysEx1" }, { 0xF7, "SysEx2" }, { 0xFF, "Meta event" },
		{ 0x92, nullptr }, { 0x00, nullptr }, { 0xF1, nullptr }, { 0x100, nullptr },
	};
	for (const Case &c : kCases) {
		SCOPED_TRACE(c.value);
		char buf[32] = "keep";
		EXPECT_EQ(muGetMIDIMsgName(buf, (tMIDI_MSG)c.value), c.text ? TRUE : FALSE);
		EXPECT_STREQ(buf, c.text ? c.text : "keep");
	}
}

TEST(MidiNames, MetaAndTextKinds)
{
	struct Case { int value; const char *text; } kCases[] = {
		{ 0x00, "Sequence Number" }, { 0x01, "Text Event" }, { 0x02, "Copyright" },
		{ 0x03, "Track Name" }, { 0x04, "Instrument" }, { 0x05, "Lyric" }, { 0x06, "Marker" },
		{ 0x07, "Cue Point" }, { 0x21, "MIDI Port" }, { 0x2F, "End Sequence" },
		{ 0x51, "Set Tempo" }, { 0x54, "SMPTE Offset" }, { 0x58, "Time Sig" },
		{ 0x59, "Key Sig" }, { 0x7F, "Sequencer Specific" },
		{ 0x08, nullptr }, { 0x20, nullptr }, { 0xFF, nullptr }, { -1, nullptr },
	};
	for (const Case &c : kCases) {
		SCOPED_TRACE(c.value);
		char buf[32] = "keep";
		EXPECT_EQ(muGetMetaName(buf, (tMIDI_META)c.value), c.text ? TRUE : FALSE);
		EXPECT_STREQ(buf, c.text ? c.text : "keep");
		char text[32] = "keep";
		// Text kinds share the values 1..7 with the matching meta kinds and use the same words, so
		// the meta text doubles as the expected text name; 0x00 has a meta name but no text name.
		bool isText = c.value >= 1 && c.value <= 7;
		EXPECT_EQ(muGetTextName(text, (tMIDI_TEXT)c.value), isText ? TRUE : FALSE);
		EXPECT_STREQ(text, isText ? c.text : "keep");
	}
}

TEST(MidiNames, KeySignatures)
{
	// Names are six characters, a natural key padded with a second space. The byte holds the count
	// of sharps or flats in its low three bits, 0x40 for minor and 0x80 for flats: keyMaskNeg
	// alone reads as C major, 0xFF as seven flats minor (Cb minor), and 0x38 sets only bits
	// outside those masks, so it also reads as C major.
	struct Case { tMIDI_KEYSIG key; const char *text; } kCases[] = {
		{ keyCMaj, "C  Maj" }, { keyGMaj, "G  Maj" }, { keyDMaj, "D  Maj" }, { keyAMaj, "A  Maj" },
		{ keyEMaj, "E  Maj" }, { keyBMaj, "B  Maj" }, { keyFSharpMaj, "F# Maj" }, { keyCSharpMaj, "C# Maj" },
		{ keyFMaj, "F  Maj" }, { keyBFlatMaj, "Bb Maj" }, { keyEFlatMaj, "Eb Maj" }, { keyAFlatMaj, "Ab Maj" },
		{ keyDFlatMaj, "Db Maj" }, { keyGFlatMaj, "Gb Maj" }, { keyCFlatMaj, "Cb Maj" },
		{ keyCMin, "C  Min" }, { keyGMin, "G  Min" }, { keyDMin, "D  Min" }, { keyAMin, "A  Min" },
		{ keyEMin, "E  Min" }, { keyBMin, "B  Min" }, { keyFSharpMin, "F# Min" }, { keyCSharpMin, "C# Min" },
		{ keyFMin, "F  Min" }, { keyBFlatMin, "Bb Min" }, { keyEFlatMin, "Eb Min" }, { keyAFlatMin, "Ab Min" },
		{ keyDFlatMin, "Db Min" }, { keyGFlatMin, "Gb Min" }, { keyCFlatMin, "Cb Min" },
		{ keyMaskNeg, "C  Maj" }, { (tMIDI_KEYSIG)0xFF, "Cb Min" }, { (tMIDI_KEYSIG)0x38, "C  Maj" },
	};
	for (const Case &c : kCases) {
		SCOPED_TRACE(c.key);
		char buf[32];
		EXPECT_TRUE(muGetKeySigName(buf, c.key));
		EXPECT_STREQ(buf, c.text);
	}
}

TEST(MidiNotes, NamesFromNumbers)
{
	// The octave is note/12 with C of octave 0 at note 0, so 60 is C 5 and 127 is G 10; a
	// one-letter name is padded with a space, black keys use flats, and notes outside 0..127 give
	// ERR while still returning the buffer.
	struct Case { int note; const char *text; } kCases[] = {
		{ 0, "C 0" }, { 11, "B 0" }, { 60, "C 5" }, { 61, "Db5" }, { 69, "A 5" }, { 70, "Bb5" },
		{ 127, "G 10" }, { 128, "ERR" }, { -1, "ERR" },
	};
	for (const Case &c : kCases) {
		SCOPED_TRACE(c.note);
		char buf[24];
		EXPECT_EQ(muGetNameFromNote(buf, c.note), buf);
		EXPECT_STREQ(buf, c.text);
	}
	EXPECT_EQ(muGetNameFromNote(NULL, 60), nullptr);
}

TEST(MidiNotes, NumbersFromNames)
{
	// Pinned results of the parser, including inputs that are not note names. Traced: Db3 is D (2)
	// minus 1 plus 3*12 = 37; B#4 is 11+1+48 = 60; a missing octave counts as 0, so Bb is 10 and
	// Cb0 is -1; the octave may be signed, so C-1 is -12; no range check applies, so G#10 is
	// 7+1+120 = 128.
	struct Case { const char *name; int note; } kCases[] = {
		{ "C5", 60 }, { "C 5", 60 }, { "c5", 60 }, { "  C5", 60 }, { "A5", 69 }, { "Db3", 37 },
		{ "B#4", 60 }, { "Bb", 10 }, { "Cb0", -1 }, { "", 0 }, { "123", 0 }, { "x3", 23 },
		{ "H", 7 }, { "Z9", 25 }, { "CB4", 0 }, { "C-1", -12 }, { "C+2", 24 }, { "G#10", 128 },
		{ "E\t3", 40 }, { "7F 5", 65 },
		{ "               C5", 0 },    // 15 spaces: the name is cut before its letter
		{ "              C5", 0 },     // 14 spaces: the letter is kept, the digit cut
		{ "             C5", 60 },
	};
	// The three padded names show that only the first 15 characters are looked at: with 13 spaces,
	// C5 ends at character 15 and parses as 60.
	for (const Case &c : kCases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(muGetNoteFromName(c.name), c.note);
	}
}

TEST(MidiNotes, FrequenciesFromNotes)
{
	// EXPECT_FLOAT_EQ allows only four units in the last place, so the two-decimal figures here
	// must be what the function returns, e.g. 261.63 for note 60 rather than the 261.6256 of
	// 440*2^(-9/12); note 0 is checked with a tolerance instead. Notes outside 0..127 give 0.
	struct Case { int note; float freq; float tolerance; } kCases[] = {
		{ 69, 440.0f, 0 }, { 60, 261.63f, 0 }, { 21, 27.5f, 0 }, { 0, 8.1759f, 0.0001f },
		{ 127, 12544.0f, 0 }, { 71, 493.88f, 0 }, { 72, 523.26f, 0 }, { 59, 246.94f, 0 },
		{ -1, 0.0f, 0 }, { 128, 0.0f, 0 },
	};
	for (const Case &c : kCases) {
		SCOPED_TRACE(c.note);
		if (c.tolerance > 0)
			EXPECT_NEAR(muGetFreqFromNote(c.note), c.freq, c.tolerance);
		else
			EXPECT_FLOAT_EQ(muGetFreqFromNote(c.note), c.freq);
	}
}

TEST(MidiNotes, NotesFromFrequencies)
{
	// The nearest note wins: 261 is closer to 261.63 (note 60) than to 246.94 (59). 33000 lies
	// 20456 above note 127's 12544, past the 20 kHz limit, so it gives 0, while 30000 (17456 away)
	// still gives 127. Zero and negative frequencies give 0.
	struct Case { float freq; int note; } kCases[] = {
		{ 440.0f, 69 }, { 12500.0f, 127 }, { 261.0f, 60 }, { 27.5f, 21 }, { 0.0f, 0 },
		{ 8.0f, 0 }, { 30000.0f, 127 }, { 33000.0f, 0 },   // more than 20 kHz from every note
		{ -5.0f, 0 },
	};
	for (const Case &c : kCases) {
		SCOPED_TRACE(c.freq);
		EXPECT_EQ(muGetNoteFromFreq(c.freq), c.note);
	}
	for (int n = 0; n < 128; n++)   // every note's own frequency finds it
		EXPECT_EQ(muGetNoteFromFreq(muGetFreqFromNote(n)), n) << n;
}

TEST(MidiChords, GuessFromSoundingNotes)
{
	// A chord value packs the root pitch class (0..11) in the low byte, the type in the next
	// (0x100 major, 0x200 minor, 0x300 augmented, 0x400 diminished), the bass pitch class in bits
	// 16..23, and flags 0x1000000 +7, 0x2000000 +9, 0x4000000 +7M. Example: 64 67 72 is C major
	// over E, 0x100 | 4<<16 = 0x40100. Fewer than three notes give -1.
	struct Case { std::vector<int> notes; int chord; const char *name; } kCases[] = {
		{ { 60, 64, 67 }, 0x100, "C " },
		{ { 64, 67, 72 }, 0x40100, "C /E " },
		{ { 60, 63, 67 }, 0x200, "C m" },
		{ { 60, 64, 67, 70 }, 0x1000100, "C +7" },
		{ { 60, 64, 67, 71 }, 0x4000100, "C +7M" },
		{ { 60, 62, 64, 67 }, 0x2000100, "C +9" },
		{ { 48, 51, 56 }, 0x108, "Ab/C " },        // s+3, s+8: major on s+8
		{ { 48, 53, 57 }, 0x105, "F /C " },        // s+5, s+9: major on s+5
		{ { 48, 52, 57 }, 0x209, "A m/C " },       // s+4, s+9: minor on s+9
		{ { 48, 53, 56 }, 0x205, "F m/C " },       // s+5, s+8: minor on s+5
		{ { 48, 51, 54 }, 0x400, "C  dim" },       // s+3, s+6: diminished on the bass
		{ { 54, 57, 60 }, 0x60406, "Gb dim" },     // s+6, s+9 above C: diminished on the bass F#
		{ { 48, 54, 57 }, 0x400, "C  dim" },       // s+6, s+9 with the bass on C
		{ { 48, 52, 56 }, 0x300, "C  aug" },       // s+4, s+8: augmented on the bass
		{ { 45, 48, 52, 55 }, 0x90100, "C /A " },  // A C E G: C major is found first
		{ {}, -1, nullptr },
		{ { 60 }, -1, nullptr },
		{ { 60, 62 }, -1, nullptr },
	};
	for (const Case &c : kCases) {
		SCOPED_TRACE(testing::PrintToString(c.notes));
		// The status array is 16 channels of 128 notes, indexed channel*128+note, with nonzero
		// meaning sounding.
		int status[16 * 128] = { 0 };
		for (int n : c.notes)
			status[3 * 128 + n] = 1;   // channel 3
		// Only the channel passed to muGuessChord is read, so this note must leave every result
		// unchanged.
		status[2 * 128 + 61] = 1;      // other channels do not count
		int chord = muGuessChord(status, 3, 0, 127);
		EXPECT_EQ(chord, c.chord) << std::hex << chord;
		if (c.name) {
			char buf[24];
			EXPECT_STREQ(muGetChordName(buf, chord), c.name);
		}
	}
}

// Only channel 0 is used, so 128 entries are enough. The last two arguments bound the notes looked
// at: from 50 the bass E (40) is ignored and plain C major results; from 61 only 64 and 67 remain,
// too few for a chord; -20..200 is clamped to 0..127 and matches the full range.
TEST(MidiChords, RangeLimitsTheNotesLookedAt)
{
	int status[128] = { 0 };
	status[40] = status[60] = status[64] = status[67] = 1;
	EXPECT_EQ(muGuessChord(status, 0, 50, 127), 0x100);
	EXPECT_EQ(muGuessChord(status, 0, 0, 127), 0x40100);    // bass E (40)
	EXPECT_EQ(muGuessChord(status, 0, 61, 127), -1);
	EXPECT_EQ(muGuessChord(status, 0, -20, 200), 0x40100);   // range kept inside 0..127
}

TEST(MidiChords, Names)
{
	// Root and bass are read as pitch classes, with anything above 11 taken as C; the slash part
	// appears only when bass differs from root, flags append in the order +7, +9, +7M, and the
	// unknown type 0x500 leaves just the root name.
	struct Case { int chord; const char *name; } kCases[] = {
		{ 0x100, "C " },
		{ 0x200 | 9 | 0x1000000, "A m+7/C " },
		{ 0x400 | 11 | (11 << 16), "B  dim" },
		{ 0x40100, "C /E " },
		{ 0x300 | 4 | (4 << 16) | 0x1000000 | 0x2000000 | 0x4000000, "E  aug+7+9+7M" },
		{ 0x500 | 1 | (1 << 16), "Db" },      // unknown type: nothing appended
		{ 12 | (13 << 16), "C " },             // root and bass above 11 count as C
		{ 0x200 | 7 | (12 << 16), "G m/C " },
	};
	for (const Case &c : kCases) {
		SCOPED_TRACE(c.chord);
		char buf[24];
		EXPECT_EQ(muGetChordName(buf, c.chord), buf);
		EXPECT_STREQ(buf, c.name);
	}
}

// Values other code and files depend on, with the names that share a value.
TEST(MidiEnums, ValuesAndSharedNames)
{
	// Names sharing a value are checked against the same number: ccHarmContent, ccTimbre and
	// ccSoundController2 are all 71, three depth names are 94, and keyMaskNeg equals
	// keyMaskFlatKeys.
	struct Case { const char *name; int value; int expected; } kCases[] = {
		{ "msgPatchChange", msgPatchChange, msgSetProgram },
		{ "msgControlChange", msgControlChange, msgSetParameter },
		{ "msgSysMask", msgSysMask, msgSysEx1 },
		{ "msgSysEx2", msgSysEx2, 0xF7 },
		{ "msgMetaEvent", msgMetaEvent, 0xFF },
		{ "ccVolume", ccVolume, 7 }, { "ccPan", ccPan, 10 }, { "ccUndefined31", ccUndefined31, 31 },
		{ "ccBankSelectLSB", ccBankSelectLSB, 32 }, { "ccUndefined63", ccUndefined63, 63 },
		{ "ccSustainPedal", ccSustainPedal, 64 }, { "ccFXDepth", ccFXDepth, 91 },
		{ "ccRegParamMSB", ccRegParamMSB, 101 }, { "ccAllSoundOff", ccAllSoundOff, 120 },
		{ "ccPolyModeOn", ccPolyModeOn, 127 }, { "ccModWheel", ccModWheel, 1 },
		{ "ccHarmContent", ccHarmContent, 71 }, { "ccTimbre", ccTimbre, 71 },
		{ "ccSoundController1", ccSoundController1, 70 }, { "ccSoundController2", ccSoundController2, 71 },
		{ "ccSoundController10", ccSoundController10, 79 }, { "ccEffect1Depth", ccEffect1Depth, 91 },
		{ "ccCelestaDepth", ccCelestaDepth, 94 }, { "ccEffect4Depth", ccEffect4Depth, 94 },
		{ "ccDetuneDepth", ccDetuneDepth, 94 }, { "ccEffect5Depth", ccEffect5Depth, 95 },
		{ "keyMaskNeg", keyMaskNeg, 0x80 }, { "keyMaskFlatKeys", keyMaskFlatKeys, 0x80 },
		{ "keyMaskMin", keyMaskMin, 0x40 }, { "keyMaskKey", keyMaskKey, 7 },
		{ "keyFMaj", keyFMaj, 129 }, { "keyCFlatMin", keyCFlatMin, 199 }, { "keyCSharpMin", keyCSharpMin, 71 },
		{ "metaMIDIPort", metaMIDIPort, 0x21 }, { "metaSequencerSpecific", metaSequencerSpecific, 0x7F },
		{ "textCuePoint", textCuePoint, 7 },
	};
	for (const Case &c : kCases)
		EXPECT_EQ(c.value, c.expected) << c.name;
}

}  // namespace
