// gen_score: writes the show's score, data/music/music.mid, with the engine's own MIDI
// writer. The soundtrack (main_theme.mp3) is rendered from this file, and the same
// file drives the shader-parameter slots, so one score times both sound and picture.
//
//   gen_score [score path, default data/music/music.mid] [mapping path, default
//             data/music/mapping.txt]
// The mapping file that ties tracks to shader-parameter slots is written here too, so
// that the track names live in one table.
//
// Timing: 384 ticks per quarter and 465408 us per quarter, so one tick is exactly
// 1.212 ms, the engine's fixed factor. Three sections follow the three scenes:
//   A  ticks      0 .. 92160  (60 bars), a 120-tick stop, scene 0 at 0 ms
//   B  ticks  92280 .. 155256 (41 bars), a 468-tick stop, scene 1 at 111844 ms
//   C  ticks 155724 .. 247884 (60 bars) and a ringing last chord, scene 2 at 188737 ms
// Each section starts on a downbeat heard at its scene's first frame (the stops make up
// for the cuts not falling on bar lines). Section C starts one tick after 188736 ms so
// that its first downbeat is due on the same step as the cut.
//
// Tracks (names of at most 8 characters, matched by data/music/mapping.txt):
//   conduct  tempo and section markers
//   kick     bass drum (note 36); in section C, note 65 (velocity 1, inaudible) marks
//            the beats on which the eye scene clears its buffer and flips its text
//   snare    snare, claps and rolls
//   hats     hi-hats and crashes
//   bass, pad, arp, lead, bells, choir   the instruments
//   ctrl     expression of the pad's channel (controller 11); 127 at the climaxes
//            of section C, where the eye scene tints its clear colour
#include "midi/midifile.h"
#include "midi/midiinfo.h"

#include <algorithm>
#include <stdio.h>
#include <string.h>
#include <vector>

// ---------------------------------------------------------------- time grid, ticks
static const int kPPQN  = 384;
static const int kBeat  = kPPQN;
static const int kBar   = 4 * kBeat;
static const int k8th   = kBeat / 2;
static const int k16th  = kBeat / 4;

static const int kStartA = 0;
static const int kBarsA  = 60;
static const int kStartB = kStartA + kBarsA * kBar + 120;    // 92280: 111843.4 ms
static const int kBarsB  = 41;
static const int kStartC = kStartB + kBarsB * kBar + 468;    // 155724: 188737.5 ms
static const int kBarsC  = 60;
static const int kEndC   = kStartC + kBarsC * kBar;          // 247884: 300435 ms
static const int kTail   = 2 * kBar;                         // the last chord rings on

static const int kMarkerNote = 65;   // the beats the eye scene reacts to
static const int kMarkerVel  = 1;

// ---------------------------------------------------------------- tracks
enum {
	TR_CONDUCT, TR_KICK, TR_SNARE, TR_HATS, TR_BASS, TR_PAD, TR_ARP, TR_LEAD,
	TR_BELLS, TR_CHOIR, TR_CTRL, NUM_TRACKS
};

struct TrackInfo {
	const char *name;   // at most 8 characters
	int channel;        // 1..16; 10 is the drum channel
	int program;        // General MIDI program, 0-based; -1 for none
	int volume;         // controller 7
	int pan;            // controller 10
	int reverb;         // controller 91
};

static const TrackInfo kTracks[NUM_TRACKS] = {
	{ "conduct", 1,  -1,   0,  64,  0 },
	{ "kick",    10, -1, 120,  64, 20 },
	{ "snare",   10, -1, 120,  64, 20 },
	{ "hats",    10, -1, 120,  64, 20 },
	{ "bass",    2,  38, 104,  64, 10 },
	{ "pad",     3,  89,  92,  64, 90 },
	{ "arp",     4,  80,  58,  40, 70 },
	{ "lead",    5,  81,  80,  80, 80 },
	{ "bells",   6,  14,  84,  70, 100 },
	{ "choir",   7,  52,  88,  60, 110 },
	{ "ctrl",    3,  -1,   0,  64,  0 },   // the pad's channel
};

// Track-to-slot mapping: slot 0 takes the kick's notes (36 on every kick, 65 on the
// marked beats), slot 1 the pad's expression; the others are there for the scenes to
// come.
struct SlotMapping {
	int slot;
	int track;
	const char *kind;   // "trig": note-ons for one step; "param": controller values
};

static const SlotMapping kMapping[] = {
	{ 0, TR_KICK,  "trig" },
	{ 1, TR_CTRL,  "param" },
	{ 2, TR_SNARE, "trig" },
	{ 3, TR_BASS,  "trig" },
	{ 4, TR_LEAD,  "trig" },
};

// Drum notes of the General MIDI percussion map.
enum { DR_KICK = 36, DR_SNARE = 38, DR_CLAP = 39, DR_CHAT = 42, DR_OHAT = 46, DR_CRASH = 49, DR_RIDE = 51 };

// ---------------------------------------------------------------- events, collected per track then written in order
enum EvKind { EV_NOTE, EV_CC, EV_PROGRAM, EV_MARKER };

struct Event {
	int tick;
	int seq;        // insertion order, keeps same-tick events in the order written here
	EvKind kind;
	int a, b, len;  // note, velocity, length; controller, value; program
	const char *text;
};

static std::vector<Event> events[NUM_TRACKS];
static int seq_counter = 0;

static void Note(int track, int tick, int note, int len, int vel)
{
	events[track].push_back({ tick, seq_counter++, EV_NOTE, note, vel, len, nullptr });
}

static void CC(int track, int tick, int controller, int value)
{
	events[track].push_back({ tick, seq_counter++, EV_CC, controller, value, 0, nullptr });
}

static void Program(int track, int tick, int program)
{
	events[track].push_back({ tick, seq_counter++, EV_PROGRAM, program, 0, 0, nullptr });
}

static void Marker(int tick, const char *text)
{
	events[TR_CONDUCT].push_back({ tick, seq_counter++, EV_MARKER, 0, 0, 0, text });
}

// ---------------------------------------------------------------- harmony
// A chord: root pitch class (0 = C) and the intervals of its tones above the root.
struct Chord {
	int root;
	int third;   // 3 minor, 4 major
};

static const int D = 2, F = 5, G = 7, A = 9, Bb = 10, C = 0;

// Section A and C: D minor, i - VI - III - VII, two bars each.
static const Chord kProgA[4] = { { D, 3 }, { Bb, 4 }, { F, 4 }, { C, 4 } };
// Section B: harder, with the dominant: i - i - VI - V.
static const Chord kProgB[4] = { { D, 3 }, { D, 3 }, { Bb, 4 }, { A, 4 } };
// Section C: i - VI - iv - V, then home.
static const Chord kProgC[4] = { { D, 3 }, { Bb, 4 }, { G, 3 }, { A, 4 } };

// The chord tones of c nearest above 'low', count of them, for voicing.
static int Voice(const Chord &c, int low, int count, int *out)
{
	int tones[3] = { c.root, (c.root + c.third) % 12, (c.root + 7) % 12 };
	int n = 0;
	for (int p = low; p < low + 36 && n < count; p++)
		for (int k = 0; k < 3; k++)
			if (p % 12 == tones[k]) { out[n++] = p; break; }
	return n;
}

static int BassNote(const Chord &c)
{
	return 38 + (c.root + 12 - 2) % 12;   // D2 .. C#3
}

// ---------------------------------------------------------------- parts
static void Pad(int start, int bars, const Chord *prog, int barsPerChord, int vel, int low)
{
	for (int b = 0; b < bars; b += barsPerChord) {
		const Chord &c = prog[(b / barsPerChord) % 4];
		int v[4];
		int n = Voice(c, low, 4, v);
		for (int k = 0; k < n; k++)
			Note(TR_PAD, start + b * kBar, v[k], barsPerChord * kBar - 8, vel);
	}
}

static void Choir(int start, int bars, const Chord *prog, int vel)
{
	for (int b = 0; b < bars; b += 2) {
		const Chord &c = prog[(b / 2) % 4];
		int v[3];
		int n = Voice(c, 62, 3, v);
		for (int k = 0; k < n; k++)
			Note(TR_CHOIR, start + b * kBar, v[k], 2 * kBar - 16, vel);
	}
}

// Sixteenth-note arpeggio up and down the chord over two octaves.
static void Arp(int start, int bars, const Chord *prog, int barsPerChord, int vel, int low)
{
	static const int kShape[8] = { 0, 1, 2, 3, 4, 3, 2, 1 };
	for (int b = 0; b < bars; b++) {
		const Chord &c = prog[(b / barsPerChord) % 4];
		int v[6];
		Voice(c, low, 6, v);
		for (int s = 0; s < 16; s++) {
			int accent = (s % 4 == 0) ? 14 : 0;
			Note(TR_ARP, start + b * kBar + s * k16th, v[kShape[s % 8]], k16th - 12, vel + accent);
		}
	}
}

// Bass: eighth notes on the root, the off-beats an octave up when 'octaves'.
static void Bass(int start, int bars, const Chord *prog, int barsPerChord, int vel, bool octaves, bool sixteenths)
{
	for (int b = 0; b < bars; b++) {
		int root = BassNote(prog[(b / barsPerChord) % 4]);
		int step = sixteenths ? k16th : k8th;
		for (int t = 0; t < kBar; t += step) {
			int up = octaves && ((t / step) % 2 == 1) ? 12 : 0;
			int accent = (t % kBeat == 0) ? 10 : 0;
			Note(TR_BASS, start + b * kBar + t, root + up, step - 20, vel + accent);
		}
	}
}

static void Kicks(int start, int bars, bool fourOnFloor, int vel)
{
	for (int b = 0; b < bars; b++)
		for (int beat = 0; beat < 4; beat += fourOnFloor ? 1 : 2)
			Note(TR_KICK, start + b * kBar + beat * kBeat, DR_KICK, 96, vel);
}

// Markers for the eye scene, every 'every' ticks from start for 'bars' bars. Written
// before the kicks of the same ticks, so that the driver hands the marker to the scene
// first (one event per step).
static void Markers(int start, int bars, int every)
{
	for (int t = 0; t < bars * kBar; t += every)
		Note(TR_KICK, start + t, kMarkerNote, 48, kMarkerVel);
}

static void Backbeat(int start, int bars, int note, int vel, bool halfTime)
{
	for (int b = 0; b < bars; b++) {
		if (halfTime)
			Note(TR_SNARE, start + b * kBar + 2 * kBeat, note, 96, vel);
		else {
			Note(TR_SNARE, start + b * kBar + kBeat, note, 96, vel);
			Note(TR_SNARE, start + b * kBar + 3 * kBeat, note, 96, vel);
		}
	}
}

// A roll over 'bars' bars that doubles its speed every bar and grows louder.
static void Roll(int start, int bars)
{
	for (int b = 0; b < bars; b++) {
		int step = (b == 0) ? k8th : (b == 1) ? k16th : kBeat / 8;
		for (int t = 0; t < kBar; t += step) {
			int vel = 50 + (70 * (b * kBar + t)) / (bars * kBar);
			Note(TR_SNARE, start + b * kBar + t, DR_SNARE, step / 2, vel);
		}
	}
}

static void Hats(int start, int bars, int step, int vel, bool openOffbeats)
{
	for (int b = 0; b < bars; b++)
		for (int t = 0; t < kBar; t += step) {
			bool off = (t % kBeat) == k8th;
			if (openOffbeats && off)
				Note(TR_HATS, start + b * kBar + t, DR_OHAT, k8th - 10, vel + 8);
			else
				Note(TR_HATS, start + b * kBar + t, DR_CHAT, 40, vel + ((t % kBeat) == 0 ? 10 : 0));
		}
}

static void Crash(int tick, int vel)
{
	Note(TR_HATS, tick, DR_CRASH, kBar, vel);
}

// A melody as (start in eighths, length in eighths, note) steps over consecutive bars.
struct Step {
	int at, len, note;
};

static void Melody(int track, int start, const Step *steps, int count, int vel, int transpose)
{
	for (int i = 0; i < count; i++)
		Note(track, start + steps[i].at * k8th, steps[i].note + transpose, steps[i].len * k8th - 12, vel);
}

// The theme, eight bars over kProgA (two bars a chord), in a 3-3-2 rhythm.
static const Step kTheme[] = {
	{ 0, 3, 69 }, { 3, 3, 74 }, { 6, 2, 77 },       { 8, 4, 76 }, { 12, 4, 74 },
	{ 16, 3, 65 }, { 19, 3, 70 }, { 22, 2, 74 },    { 24, 4, 72 }, { 28, 4, 70 },
	{ 32, 3, 69 }, { 35, 3, 72 }, { 38, 2, 77 },    { 40, 4, 76 }, { 44, 4, 72 },
	{ 48, 3, 67 }, { 51, 3, 72 }, { 54, 2, 76 },    { 56, 6, 74 }, { 62, 2, 73 },
};
static const int kThemeLen = sizeof(kTheme) / sizeof(kTheme[0]);

// Section B's siren: two notes a fourth apart, a bar each, over four bars.
static const Step kSiren[] = {
	{ 0, 8, 69 }, { 8, 8, 74 }, { 16, 8, 69 }, { 24, 6, 74 }, { 30, 2, 73 },
};

// Section C's bells: a slow call over kProgC, eight bars.
static const Step kBellCall[] = {
	{ 0, 6, 74 }, { 6, 2, 69 },  { 8, 8, 77 },
	{ 16, 6, 74 }, { 22, 2, 70 }, { 24, 8, 79 },
	{ 32, 6, 74 }, { 38, 2, 70 }, { 40, 8, 67 },
	{ 48, 6, 76 }, { 54, 2, 73 }, { 56, 8, 69 },
};

// The pad's expression from 'from' to 'to' over 'bars' bars, one step a beat.
static void Swell(int start, int bars, int from, int to)
{
	int steps = bars * 4;
	for (int i = 0; i <= steps; i++)
		CC(TR_CTRL, start + i * kBeat, ccExpression, from + (to - from) * i / steps);
}

// ---------------------------------------------------------------- the three sections
static void SectionA(void)
{
	const int s = kStartA;
	Marker(s, "A: projector");
	// Bars 1-8: the pad alone, swelling in, a bell on each chord.
	Pad(s, 56, kProgA, 2, 70, 57);
	Swell(s, 8, 20, 110);
	for (int b = 0; b < 16; b += 2)
		Note(TR_BELLS, s + b * kBar, (b / 2) % 2 ? 69 : 74, kBar, 52);
	// Bars 9-16: the arpeggio comes in.
	Arp(s + 8 * kBar, 40, kProgA, 2, 46, 62);
	Hats(s + 12 * kBar, 4, k8th, 40, false);
	// Bars 17-32: half-time drums and the bass.
	Kicks(s + 16 * kBar, 16, false, 100);
	Backbeat(s + 16 * kBar, 16, DR_SNARE, 80, true);
	Hats(s + 16 * kBar, 16, k8th, 48, false);
	Bass(s + 16 * kBar, 16, kProgA, 2, 80, false, false);
	Crash(s + 16 * kBar, 90);
	// Bars 33-48: the full groove and the theme, twice.
	Kicks(s + 32 * kBar, 16, true, 108);
	Backbeat(s + 32 * kBar, 16, DR_SNARE, 92, false);
	Hats(s + 32 * kBar, 16, k8th, 52, true);
	Bass(s + 32 * kBar, 16, kProgA, 2, 88, true, false);
	Melody(TR_LEAD, s + 32 * kBar, kTheme, kThemeLen, 92, 0);
	Melody(TR_LEAD, s + 40 * kBar, kTheme, kThemeLen, 96, 0);
	Crash(s + 32 * kBar, 100);
	Crash(s + 40 * kBar, 100);
	// Bars 49-56: the floor drops out, the kick keeps walking, the theme up high.
	Kicks(s + 48 * kBar, 8, false, 96);
	Melody(TR_BELLS, s + 48 * kBar, kTheme, kThemeLen, 70, 0);
	Swell(s + 48 * kBar, 8, 110, 80);
	// Bars 57-60: the build, into the stop before the cut.
	Kicks(s + 56 * kBar, 4, true, 110);
	Roll(s + 56 * kBar, 4);
	Hats(s + 56 * kBar, 4, k16th, 50, false);
	Bass(s + 56 * kBar, 4, kProgB, 4, 90, false, true);
	Pad(s + 56 * kBar, 4, kProgB + 3, 4, 80, 57);
	Swell(s + 56 * kBar, 4, 80, 127);
}

static void SectionB(void)
{
	const int s = kStartB;
	Marker(s, "B: cop");
	Program(TR_PAD, s, 90);
	Program(TR_LEAD, s, 81);
	CC(TR_CTRL, s, ccExpression, 100);
	Crash(s, 120);
	// Bars 1-16: four on the floor, claps, sixteenth bass, the siren.
	Kicks(s, 16, true, 118);
	Backbeat(s, 16, DR_CLAP, 100, false);
	Hats(s, 16, k16th, 56, false);
	Bass(s, 16, kProgB, 1, 96, true, true);
	Pad(s, 16, kProgB, 1, 64, 57);
	for (int b = 0; b < 16; b += 4)
		Melody(TR_LEAD, s + b * kBar, kSiren, 5, 100, 0);
	Crash(s + 8 * kBar, 100);
	// Bars 17-24: the break: pad and arpeggio, snare fills at the ends of phrases.
	Pad(s + 16 * kBar, 8, kProgB, 2, 84, 57);
	Arp(s + 16 * kBar, 8, kProgB, 2, 52, 62);
	Swell(s + 16 * kBar, 8, 70, 120);
	for (int b = 3; b < 8; b += 4)
		for (int t = 2 * kBeat; t < kBar; t += k16th)
			Note(TR_SNARE, s + (16 + b) * kBar + t, DR_SNARE, 40, 60 + t / 40);
	// Bars 25-41: the peak, the theme over the siren chords.
	Kicks(s + 24 * kBar, 17, true, 120);
	Backbeat(s + 24 * kBar, 17, DR_CLAP, 108, false);
	Backbeat(s + 24 * kBar, 17, DR_SNARE, 90, false);
	Hats(s + 24 * kBar, 17, k16th, 60, true);
	Bass(s + 24 * kBar, 17, kProgB, 1, 100, true, true);
	Pad(s + 24 * kBar, 17, kProgB, 1, 70, 57);
	Arp(s + 24 * kBar, 16, kProgB, 1, 48, 62);
	Melody(TR_LEAD, s + 24 * kBar, kTheme, kThemeLen, 104, 12);
	Melody(TR_LEAD, s + 32 * kBar, kTheme, kThemeLen, 108, 12);
	for (int b = 24; b < 41; b += 4)
		Crash(s + b * kBar, 104);
	CC(TR_CTRL, s + 24 * kBar, ccExpression, 110);
	// The last bar ends in a fill, then the stop.
	for (int t = 0; t < kBar; t += k16th)
		Note(TR_SNARE, s + 40 * kBar + t, t % kBeat ? DR_SNARE : DR_CLAP, 40, 80 + t / 40);
}

static void SectionC(void)
{
	const int s = kStartC;
	Marker(s, "C: eye");
	Program(TR_PAD, s, 89);
	CC(TR_CTRL, s, ccExpression, 100);
	Crash(s, 124);
	// Bars 1-8: the entrance: kick, choir, bells; a marker on every downbeat.
	Markers(s, 8, kBar);
	Kicks(s, 8, true, 120);
	Hats(s, 8, k8th, 50, true);
	Bass(s, 8, kProgC, 2, 92, true, false);
	Choir(s, 8, kProgC, 80);
	Melody(TR_BELLS, s, kBellCall, 12, 96, 0);
	// Bars 9-16: the groove fills out; markers every bar.
	Markers(s + 8 * kBar, 8, kBar);
	Kicks(s + 8 * kBar, 8, true, 120);
	Backbeat(s + 8 * kBar, 8, DR_CLAP, 100, false);
	Hats(s + 8 * kBar, 8, k16th, 54, false);
	Bass(s + 8 * kBar, 8, kProgC, 2, 96, true, true);
	Choir(s + 8 * kBar, 8, kProgC, 84);
	Arp(s + 8 * kBar, 8, kProgC, 2, 48, 62);
	// Bars 17-24: first climax: markers every half bar, expression at full.
	Markers(s + 16 * kBar, 8, 2 * kBeat);
	Kicks(s + 16 * kBar, 8, true, 124);
	Backbeat(s + 16 * kBar, 8, DR_CLAP, 108, false);
	Backbeat(s + 16 * kBar, 8, DR_SNARE, 90, false);
	Hats(s + 16 * kBar, 8, k16th, 60, true);
	Bass(s + 16 * kBar, 8, kProgC, 2, 100, true, true);
	Pad(s + 16 * kBar, 8, kProgC, 2, 76, 57);
	Choir(s + 16 * kBar, 8, kProgC, 92);
	Melody(TR_LEAD, s + 16 * kBar, kTheme, kThemeLen, 104, 12);
	Crash(s + 16 * kBar, 110);
	CC(TR_CTRL, s + 16 * kBar, ccExpression, 127);
	// Bars 25-32: the breakdown: no drums, choir and bells, the pad breathes out.
	CC(TR_CTRL, s + 24 * kBar, ccExpression, 96);
	Pad(s + 24 * kBar, 8, kProgC, 2, 70, 57);
	Choir(s + 24 * kBar, 8, kProgC, 76);
	Melody(TR_BELLS, s + 24 * kBar, kBellCall, 12, 90, 0);
	Arp(s + 28 * kBar, 4, kProgC, 2, 40, 62);
	// Bars 33-40: the build back: the kick returns, markers every bar, a roll.
	Markers(s + 32 * kBar, 8, kBar);
	Kicks(s + 32 * kBar, 8, true, 118);
	Hats(s + 32 * kBar, 8, k8th, 52, true);
	Bass(s + 32 * kBar, 8, kProgC, 2, 94, true, false);
	Arp(s + 32 * kBar, 8, kProgC, 2, 50, 62);
	Choir(s + 32 * kBar, 8, kProgC, 86);
	Roll(s + 36 * kBar, 4);
	Swell(s + 32 * kBar, 8, 90, 126);
	// Bars 41-48: the last climax: a marker on every beat, everything at full.
	Markers(s + 40 * kBar, 8, kBeat);
	Kicks(s + 40 * kBar, 8, true, 126);
	Backbeat(s + 40 * kBar, 8, DR_CLAP, 112, false);
	Backbeat(s + 40 * kBar, 8, DR_SNARE, 96, false);
	Hats(s + 40 * kBar, 8, k16th, 64, true);
	Bass(s + 40 * kBar, 8, kProgC, 2, 104, true, true);
	Pad(s + 40 * kBar, 8, kProgC, 2, 80, 57);
	Choir(s + 40 * kBar, 8, kProgC, 96);
	Arp(s + 40 * kBar, 8, kProgC, 2, 52, 62);
	Melody(TR_LEAD, s + 40 * kBar, kTheme, kThemeLen, 110, 12);
	Melody(TR_BELLS, s + 40 * kBar, kBellCall, 12, 100, 12);
	Crash(s + 40 * kBar, 120);
	Crash(s + 44 * kBar, 110);
	CC(TR_CTRL, s + 40 * kBar, ccExpression, 127);
	// Bars 49-56: the groove winds down; markers every bar.
	Markers(s + 48 * kBar, 8, kBar);
	Kicks(s + 48 * kBar, 8, true, 116);
	Backbeat(s + 48 * kBar, 8, DR_CLAP, 96, false);
	Hats(s + 48 * kBar, 8, k8th, 50, false);
	Bass(s + 48 * kBar, 8, kProgC, 2, 90, true, false);
	Choir(s + 48 * kBar, 8, kProgC, 80);
	Melody(TR_BELLS, s + 48 * kBar, kBellCall, 12, 84, 0);
	Swell(s + 48 * kBar, 8, 120, 90);
	// Bars 57-60: one last kick and marker, then D major rings out to the end.
	Note(TR_KICK, s + 56 * kBar, kMarkerNote, 48, kMarkerVel);
	Note(TR_KICK, s + 56 * kBar, DR_KICK, 96, 124);
	Crash(s + 56 * kBar, 124);
	static const int kFinal[] = { 50, 57, 62, 66, 69 };   // D major
	for (int n : kFinal) {
		Note(TR_PAD, s + 56 * kBar, n, 4 * kBar, 84);
		Note(TR_CHOIR, s + 56 * kBar, n + 12, 4 * kBar, 80);
	}
	Note(TR_BASS, s + 56 * kBar, 38, 4 * kBar, 96);
	Note(TR_BELLS, s + 56 * kBar, 74, 2 * kBar, 100);
	Swell(s + 57 * kBar, 3, 120, 30);
	Marker(kEndC + kTail, "end");
}

// ---------------------------------------------------------------- writing
static bool WriteTrack(MIDI_FILE *mf, int track)
{
	const TrackInfo &info = kTracks[track];
	bool ok = true;
	// The name comes first: a text event takes the time of the event before it.
	ok &= midiTrackAddText(mf, track, textTrackName, info.name) != FALSE;
	midiFileSetTracksDefaultChannel(mf, track, info.channel);
	if (track == TR_CONDUCT) {
		// 465408 us per quarter: 1.212 ms per tick at 384 ticks per quarter.
		static const BYTE kTempo[] = { 0xFF, 0x51, 0x03, 0x07, 0x1A, 0x00 };
		ok &= midiTrackAddRaw(mf, track, sizeof(kTempo), kTempo, FALSE, 0) != FALSE;
	} else if (track != TR_CTRL) {
		if (info.program >= 0)
			ok &= midiTrackAddProgramChange(mf, track, info.program) != FALSE;
		if (info.channel != 10 || track == TR_KICK) {
			ok &= midiTrackAddControlChange(mf, track, ccVolume, info.volume) != FALSE;
			ok &= midiTrackAddControlChange(mf, track, ccPan, info.pan) != FALSE;
			ok &= midiTrackAddControlChange(mf, track, ccReverb, info.reverb) != FALSE;
		}
	}

	std::vector<Event> &ev = events[track];
	std::stable_sort(ev.begin(), ev.end(), [](const Event &x, const Event &y) {
		return x.tick != y.tick ? x.tick < y.tick : x.seq < y.seq;
	});
	int now = 0;
	for (const Event &e : ev) {
		// Moving time also writes the note-offs that fall due on the way.
		ok &= midiTrackIncTime(mf, track, e.tick - now, TRUE) != FALSE;
		now = e.tick;
		switch (e.kind) {
		case EV_NOTE:
			ok &= midiTrackAddNote(mf, track, e.a, e.len, e.b, FALSE, TRUE) != FALSE;
			break;
		case EV_CC:
			ok &= midiTrackAddControlChange(mf, track, (tMIDI_CC)e.a, e.b) != FALSE;
			break;
		case EV_PROGRAM:
			ok &= midiTrackAddProgramChange(mf, track, e.a) != FALSE;
			break;
		case EV_MARKER: {
			// A marker through the raw adder, so that it lands at its own tick.
			BYTE buf[64];
			int n = (int)strlen(e.text);
			buf[0] = 0xFF;
			buf[1] = 0x06;
			buf[2] = (BYTE)n;
			memcpy(buf + 3, e.text, n);
			ok &= midiTrackAddRaw(mf, track, n + 3, buf, FALSE, 0) != FALSE;
			break;
		}
		}
	}
	return ok;
}

static bool WriteMapping(const char *path)
{
	FILE *f = fopen(path, "wb");
	if (!f)
		return false;
	for (const SlotMapping &m : kMapping)
		fprintf(f, "%d,%s,%s\n", m.slot, kTracks[m.track].name, m.kind);
	return fclose(f) == 0;
}

int main(int argc, char **argv)
{
	const char *path = argc > 1 ? argv[1] : "data/music/music.mid";
	const char *mapping = argc > 2 ? argv[2] : "data/music/mapping.txt";

	SectionA();
	SectionB();
	SectionC();

	MIDI_FILE *mf = midiFileCreate(path, TRUE);
	if (!mf) {
		fprintf(stderr, "gen_score: cannot create \"%s\"\n", path);
		return 1;
	}
	midiFileSetPPQN(mf, kPPQN);
	bool ok = true;
	int count = 0;
	for (int t = 0; t < NUM_TRACKS; t++) {
		ok &= WriteTrack(mf, t);
		count += (int)events[t].size();
	}
	if (!midiFileClose(mf) || !ok) {
		fprintf(stderr, "gen_score: writing \"%s\" failed\n", path);
		return 1;
	}
	if (!WriteMapping(mapping)) {
		fprintf(stderr, "gen_score: cannot write \"%s\"\n", mapping);
		return 1;
	}
	printf("gen_score: wrote \"%s\" and \"%s\": %d tracks, %d events, sections at ticks %d, %d, %d, end %d\n",
	       path, mapping, NUM_TRACKS, count, kStartA, kStartB, kStartC, kEndC + kTail);
	return 0;
}
