// MIDI reader against files written by another encoder (mido, see
// tools/dev/gen_midi_fixtures.py), and songs written by our writer read back event for event.
#include <gtest/gtest.h>

#include "midi/midifile.h"
#include "midi_test_util.h"

using namespace miditest;

namespace {

// The parameter is a base name: base.mid is read and its listing is compared with base.txt.
class MidiFixture : public testing::TestWithParam<const char *> {};

TEST_P(MidiFixture, ReaderListsWhatTheEncoderWrote)
{
	std::string base = SourcePath(std::string("tests/fixtures/midi/") + GetParam());
	MIDI_FILE *pMF = midiFileOpen((base + ".mid").c_str());
	ASSERT_NE(pMF, nullptr);
	std::string want = ReadText(base + ".txt");
	// An empty expectation file fails here rather than passing against an empty listing.
	ASSERT_FALSE(want.empty());
	EXPECT_EQ(ListFile(pMF), want);
	EXPECT_TRUE(midiFileClose(pMF));
}

INSTANTIATE_TEST_SUITE_P(Mido, MidiFixture, testing::Values("mido_format0", "mido_format1", "mido_channels"));

TEST(MidiFixtureHeader, FormatDivisionAndTrackCount)
{
	struct Case { const char *file; int version; int ppqn; int tracks; } kCases[] = {
		{ "mido_format0.mid", 0, 96, 1 },
		{ "mido_format1.mid", 1, 480, 3 },
		{ "mido_channels.mid", 1, 384, 16 },
	};
	for (const Case &c : kCases) {
		SCOPED_TRACE(c.file);
		MIDI_FILE *pMF = midiFileOpen(SourcePath(std::string("tests/fixtures/midi/") + c.file).c_str());
		ASSERT_NE(pMF, nullptr);
		EXPECT_EQ(midiFileGetVersion(pMF), c.version);
		EXPECT_EQ(midiFileGetPPQN(pMF), c.ppqn);
		EXPECT_EQ(midiReadGetNumTracks(pMF), c.tracks);
		midiFileClose(pMF);
	}
}

// A song written with the writer: every meta kind, text kinds, notes, chords, all
// channel kinds and deltas of one to four bytes, over tracks 0, 5 and 200 (written as
// tracks 0, 1 and 2).
TEST(MidiRoundTrip, HandWrittenSong)
{
	std::string path = TempPath("song.mid");
	MIDI_FILE *pMF = midiFileCreate(path.c_str(), TRUE);
	ASSERT_NE(pMF, nullptr);
	// 480 ticks per quarter, so every time in the listing below is in these ticks.
	midiFileSetPPQN(pMF, 480);
	ASSERT_TRUE(midiTrackAddText(pMF, 0, textTrackName, "Conductor"));
	ASSERT_TRUE(midiSongAddTempo(pMF, 0, 125));
	ASSERT_TRUE(midiSongAddSimpleTimeSig(pMF, 0, 7, 8));
	ASSERT_TRUE(midiSongAddKeySig(pMF, 0, keyAFlatMin));
	ASSERT_TRUE(midiSongAddSMPTEOffset(pMF, 0, 0x61, 2, 3, 4, 5));
	ASSERT_TRUE(midiSongAddMIDIPort(pMF, 0, 9));
	ASSERT_TRUE(midiTrackAddRest(pMF, 0, 1536, FALSE));   // a whole note: 1920 ticks
	// Text events take no pending time: the marker lists at 0, and the tempo after it carries the
	// 1920-tick delta.
	ASSERT_TRUE(midiTrackAddText(pMF, 0, textMarker, "B"));
	ASSERT_TRUE(midiSongAddTempo(pMF, 0, 60));

	// Every channel message of track 5 lists channel 10 after this call.
	ASSERT_EQ(midiFileSetTracksDefaultChannel(pMF, 5, 10), 6);
	ASSERT_TRUE(midiTrackAddText(pMF, 5, textInstrument, "Kit"));
	ASSERT_TRUE(midiTrackAddNote(pMF, 5, 36, 192, 100, TRUE, FALSE));   // eighth: 240 ticks
	ASSERT_TRUE(midiTrackAddNote(pMF, 5, 38, 120, 90, TRUE, TRUE));
	ASSERT_TRUE(midiTrackAddNote(pMF, 5, 42, 300, 80, FALSE, TRUE));    // chord: 42 and 46
	ASSERT_TRUE(midiTrackAddNote(pMF, 5, 46, 200, 70, FALSE, TRUE));
	// The chord's note offs fall within the rest: 46 at 360+200 = 560, 42 at 360+300 = 660, and
	// the controller at 360+400 = 760.
	ASSERT_TRUE(midiTrackAddRest(pMF, 5, 400, TRUE));
	ASSERT_TRUE(midiTrackAddControlChange(pMF, 5, ccReverb, 40));

	ASSERT_TRUE(midiTrackAddProgramChange(pMF, 200, 52));
	// 127 is the largest one-byte delta, and 128, 16384 and 2097152 are the smallest that need
	// two, three and four bytes as variable-length quantities.
	ASSERT_TRUE(midiTrackIncTime(pMF, 200, 127, TRUE));
	ASSERT_TRUE(midiTrackSetPitchWheel(pMF, 200, -8192));
	ASSERT_TRUE(midiTrackIncTime(pMF, 200, 128, TRUE));
	ASSERT_TRUE(midiTrackSetPitchWheel(pMF, 200, 8191));
	ASSERT_TRUE(midiTrackIncTime(pMF, 200, 16384, TRUE));
	ASSERT_TRUE(midiTrackSetKeyPressure(pMF, 200, 60, 33));
	ASSERT_TRUE(midiTrackIncTime(pMF, 200, 2097152, TRUE));
	ASSERT_TRUE(midiTrackChangeKeyPressure(pMF, 200, 44));
	ASSERT_TRUE(midiTrackAddText(pMF, 200, textLyric, "la la"));
	ASSERT_TRUE(midiTrackAddNote(pMF, 200, 72, 1000, 64, FALSE, TRUE));   // still sounding at close
	ASSERT_TRUE(midiFileClose(pMF));

	pMF = midiFileOpen(path.c_str());
	ASSERT_NE(pMF, nullptr);
	// Tracks 0, 5 and 200 come back as three tracks in that order.
	EXPECT_EQ(midiReadGetNumTracks(pMF), 3);
	EXPECT_EQ(midiFileGetPPQN(pMF), 480);
	// Key 196 is 128+64+4, four flats minor, and SMPTE hour 0x61 lists as 97. Text sizes add 3
	// bytes, so the 9 letters of Conductor give 12.
	EXPECT_EQ(ListFile(pMF),
		"T0 0 0 meta type=0x03 size=12 text=\"Conductor\"\n"
		"T0 0 0 meta type=0x51 size=6 bpm=125\n"
		"T0 0 0 meta type=0x58 size=7 nom=7 denom=3072\n"
		"T0 0 0 meta type=0x59 size=5 key=196\n"
		"T0 0 0 meta type=0x54 size=8 smpte=97:2:3:4:5\n"
		"T0 0 0 meta type=0x21 size=4 port=9\n"
		"T0 0 0 meta type=0x06 size=4 text=\"B\"\n"
		"T0 1920 1920 meta type=0x51 size=6 bpm=60\n"
		"T0 1920 0 meta type=0x2F size=3\n"
		"T1 0 0 meta type=0x04 size=6 text=\"Kit\"\n"
		"T1 0 0 note_on ch=10 note=36 vel=100\n"
		"T1 240 240 note_off ch=10 note=36\n"
		"T1 240 0 note_on ch=10 note=38 vel=90\n"
		"T1 360 120 note_off ch=10 note=38\n"
		"T1 360 0 note_on ch=10 note=42 vel=80\n"
		"T1 360 0 note_on ch=10 note=46 vel=70\n"
		"T1 560 200 note_off ch=10 note=46\n"
		"T1 660 100 note_off ch=10 note=42\n"
		"T1 760 100 control ch=10 cc=75 value=40\n"
		"T1 760 0 meta type=0x2F size=3\n"
		"T2 0 0 program ch=9 program=52\n"
		"T2 127 127 pitch ch=9 pitch=-8192\n"
		"T2 255 128 pitch ch=9 pitch=8191\n"
		"T2 16639 16384 key_pressure ch=9 note=60 pressure=33\n"
		"T2 2113791 2097152 channel_pressure ch=9 pressure=44\n"
		"T2 2113791 0 meta type=0x05 size=8 text=\"la la\"\n"
		"T2 2113791 0 note_on ch=9 note=72 vel=64\n"
		"T2 2114791 1000 note_off ch=9 note=72\n"
		"T2 2114791 0 meta type=0x2F size=3\n");
	midiFileClose(pMF);
	unlink(path.c_str());
}

// A deterministic pseudo-random song over several tracks: what was asked of the writer,
// as listing lines, must come back from the reader line for line.
TEST(MidiRoundTrip, PseudoRandomSong)
{
	static const int kTracks[] = { 0, 3, 17, 64, 255 };
	static const int kExactTempos[] = { 60, 75, 80, 96, 100, 120, 125, 150, 160, 200, 240, 250, 300 };
	static const int kKeys[] = { keyCMaj, keyCSharpMaj, keyFMaj, keyCFlatMaj, keyAMin, keyEFlatMin, keyCFlatMin };
	unsigned seed = 12345;
	// A linear congruential step. The low 8 bits are dropped because under a power-of-two modulus
	// they repeat with short periods, and the fixed seed makes every run write the same song.
	auto rnd = [&seed](int n) { seed = seed * 1103515245u + 12345u; return (int)((seed >> 8) % (unsigned)n); };

	std::string path = TempPath("random.mid");
	MIDI_FILE *pMF = midiFileCreate(path.c_str(), TRUE);
	ASSERT_NE(pMF, nullptr);
	std::string want;
	char buf[128];
	// k is the listed track number and t the writer's track, so the listing numbers them 0 to 4 in
	// kTracks order.
	for (size_t k = 0; k < sizeof(kTracks) / sizeof(kTracks[0]); k++) {
		int t = kTracks[k];
		int ch = 1 + rnd(16);
		midiFileSetTracksDefaultChannel(pMF, t, ch);
		unsigned now = 0, last = 0;   // time of the next event, of the last event written
		auto line = [&](unsigned at, const char *desc) {
			// Each expected line carries its delta from the previously listed event, which then
			// becomes the new reference.
			want += "T" + std::to_string(k) + " " + std::to_string(at) + " " + std::to_string(at - last) + " " + desc + "\n";
			last = at;
		};
		for (int op = 0; op < 400; op++) {
			switch (rnd(11)) {
			case 0: {
				// Rests are mostly under 100 ticks; one time in three they go up to 299999, which
				// needs a three-byte delta.
				int r = rnd(3) ? rnd(100) : rnd(300000);
				ASSERT_TRUE(midiTrackAddRest(pMF, t, r, TRUE));
				// A rest lists nothing; its ticks reach the next listed event as part of its
				// delta.
				now += r;
				break;
			}
			case 1: {
				int cc = rnd(128), v = rnd(128);
				ASSERT_TRUE(midiTrackAddControlChange(pMF, t, (tMIDI_CC)cc, v));
				snprintf(buf, sizeof(buf), "control ch=%d cc=%d value=%d", ch, cc, v);
				line(now, buf);
				break;
			}
			case 2: {
				int p = rnd(128);
				ASSERT_TRUE(midiTrackAddProgramChange(pMF, t, p));
				snprintf(buf, sizeof(buf), "program ch=%d program=%d", ch, p);
				line(now, buf);
				break;
			}
			case 3: {
				int w = rnd(16384) - 8192;
				ASSERT_TRUE(midiTrackSetPitchWheel(pMF, t, w));
				snprintf(buf, sizeof(buf), "pitch ch=%d pitch=%d", ch, w);
				line(now, buf);
				break;
			}
			case 4: {
				int n = rnd(128), p = rnd(128);
				ASSERT_TRUE(midiTrackSetKeyPressure(pMF, t, n, p));
				snprintf(buf, sizeof(buf), "key_pressure ch=%d note=%d pressure=%d", ch, n, p);
				line(now, buf);
				break;
			}
			case 5: {
				int p = rnd(128);
				ASSERT_TRUE(midiTrackChangeKeyPressure(pMF, t, p));
				snprintf(buf, sizeof(buf), "channel_pressure ch=%d pressure=%d", ch, p);
				line(now, buf);
				break;
			}
			case 6: {
				// Velocity runs 1 to 127 and length 0 to 1999. The note on is listed now and the
				// note off len ticks later, and time moves on to the note off.
				int n = rnd(128), v = 1 + rnd(127), len = rnd(2000);
				ASSERT_TRUE(midiTrackAddNote(pMF, t, n, len, v, TRUE, TRUE));
				snprintf(buf, sizeof(buf), "note_on ch=%d note=%d vel=%d", ch, n, v);
				line(now, buf);
				now += len;
				snprintf(buf, sizeof(buf), "note_off ch=%d note=%d", ch, n);
				line(now, buf);
				break;
			}
			case 7: {
				// Each of these divides 60000000 exactly (75 gives 800000 microseconds a quarter),
				// so the bpm decoded from the tempo meta equals the one asked for.
				int bpm = kExactTempos[rnd(13)];
				ASSERT_TRUE(midiSongAddTempo(pMF, t, bpm));
				snprintf(buf, sizeof(buf), "meta type=0x51 size=6 bpm=%d", bpm);
				line(now, buf);
				break;
			}
			case 8: {
				// The denominator is 1 to 32 and is listed as 384 times itself, so 8 gives 3072.
				int nom = 1 + rnd(16), denom = 1 << rnd(6);
				ASSERT_TRUE(midiSongAddSimpleTimeSig(pMF, t, nom, denom));
				snprintf(buf, sizeof(buf), "meta type=0x58 size=7 nom=%d denom=%d", nom, 384 * denom);
				line(now, buf);
				break;
			}
			case 9: {
				int key = kKeys[rnd(7)];
				ASSERT_TRUE(midiSongAddKeySig(pMF, t, (tMIDI_KEYSIG)key));
				snprintf(buf, sizeof(buf), "meta type=0x59 size=5 key=%d", key);
				line(now, buf);
				break;
			}
			default: {   // text at the time of the last event; the pending delta waits
				int type = 1 + rnd(7);
				// Up to 199 copies of one letter.
				std::string text(rnd(200), 'a' + rnd(26));
				ASSERT_TRUE(midiTrackAddText(pMF, t, (tMIDI_TEXT)type, text.c_str()));
				// Size is the text plus FF, the type and one length byte, or two length bytes once
				// the text reaches 128, so 150 letters give 154.
				snprintf(buf, sizeof(buf), "meta type=0x%02X size=%d text=\"", type,
				         (int)(text.size() + (text.size() < 128 ? 3 : 4)));
				line(last, (buf + text + "\"").c_str());
				break;
			}
			}
		}
		// End of track is listed at now, so time left by a trailing rest arrives as its delta.
		line(now, "meta type=0x2F size=3");
	}
	ASSERT_TRUE(midiFileClose(pMF));
	pMF = midiFileOpen(path.c_str());
	ASSERT_NE(pMF, nullptr);
	// Track 255 is within the 256 tracks the reader keeps, so all five come back.
	EXPECT_EQ(midiReadGetNumTracks(pMF), 5);
	EXPECT_EQ(ListFile(pMF), want);
	midiFileClose(pMF);
	unlink(path.c_str());
}

}  // namespace
