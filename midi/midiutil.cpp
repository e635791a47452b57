// Music naming utilities: names for programs, drums, controllers, message kinds, meta
// events and key signatures; note names and frequencies; a small chord recogniser.
// The texts are exactly those that log readers know, spelling included.
#include "midi/midiutil.h"

#include <ctype.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define NUM_MIDI_NUMBERS  128   // programs, drum keys, controllers, notes
#define NUM_PITCH_CLASSES 12
#define NOTE_NAME_BUF     16    // work buffer of muGetNoteFromName
#define MIDDLE_C_OCTAVE   5     // fFreqlist holds the octave of note 60

static const char *const szPatchList[NUM_MIDI_NUMBERS] = {
	"Acoustic Grand Piano", "Bright Acoustic Piano", "Electric Grand Piano", "Honky-tonk Piano",
	"Electric Piano 1", "Electric Piano 2", "Harpsichord", "Clavinet",
	"Celesta", "Glockenspiel", "Music Box", "Vibraphone",
	"Marimba", "Xylophone", "Tubular Bells", "Dulcimer",
	"Draw Organ", "Percussive Organ", "Rock Organ", "Church Organ",
	"Reed Organ", "Accordian", "Harmonica", "Tango Accordian",
	"Acoustic Guitar (nylon)", "Acoustic Guitar (steel)", "Electric Guitar (jazz)", "Electric Guitar (clean)",
	"Electric Guitar (muted)", "Overdriven Guitar", "Distortion Guitar", "Guitar harmonics",
	"Acoustic bass", "Electric Bass (finger)", "Electric Bass (picked)", "Fretless Bass",
	"Slap Bass 1", "Slap Bass 2", "Synth bass 1", "Synth bass 2",
	"Violin", "Viola", "Cello", "Contrabass",
	"Tremolo strings", "Pizzicato strings", "Orchestral harp", "Timpani",
	"String ensemble 1", "String ensemble 2", "Synth strings 1", "Synth strings 2",
	"Choir Ahhs", "Voice oohs", "Synth voice", "Orchestra hit",
	"Trumpet", "Trombone", "Tuba", "Muted trumpet",
	"French horn", "Brass section", "Synth brass 1", "Synth brass 2",
	"Soprano sax", "Alto sax", "Tenor sax", "Baritone sax",
	"Oboe", "English horn", "Bassoon", "Clarinet",
	"Picclo", "Flute", "Recorder", "Pan Flute",
	"Bottle Blow", "Shakuhachi", "Whistle", "Ocarina",
	"Lead 1 (Square)", "Lead 2 (Sawtooth)", "Lead 3 (Calliope)", "Lead 4 (Chiff)",
	"Lead 5 (Charang)", "Lead 6 (Voice)", "Lead 7 (Fifths)", "Lead 8 (Bass+lead)",
	"Pad 1 (New age)", "Pad 2 (Warm)", "Pad 3 (Polysynth)", "Pad 4 (Choir)",
	"Pad 5 (Bowed)", "Pad 6 (Metallic)", "Pad 7 (Halo)", "Pad 8 (Sweep)",
	"FX 1 (Rain)", "FX 2 (Soundtrack)", "FX 3 (Crystal)", "FX 4 (Atmosphere)",
	"FX 5 (Brightness)", "FX 6 (Goblins)", "FX 7 (Echoes)", "FX 8 (Sci-fi)",
	"Sitar", "Banjo", "Shamisen", "Koto",
	"Kalimba", "Bagpipe", "Fiddle", "Shanai",
	"Tinkle bell", "Agogo", "Steel drums", "Woodblock",
	"Taiko drum", "Melodic tom", "Synth drum", "Reverse cymbal",
	"Guitar fret noise", "Breath noise", "Seashore", "Bird tweet",
	"Telephone ring", "Helicopter", "Applause", "Gunshot",
};

static const char *const szGMDrums[NUM_MIDI_NUMBERS] = {
	/*   0 */ "???", "???", "???", "???", "???", "???", "???", "???",
	/*   8 */ "???", "???", "???", "???", "???", "???", "???", "???",
	/*  16 */ "???", "???", "???", "???", "???", "???", "???", "???",
	/*  24 */ "???", "???", "???", "High Q", "Slap", "???", "???", "Sticks",
	/*  32 */ "Square click", "???", "???", "Acoustic Kick Drum",
	/*  36 */ "Electric Kick Drum", "Side Stick", "Acoustic Snare Drum", "Hand Clap",
	/*  40 */ "Electric Snare Drum ", "Low Floor Tom", "Closed Hi Hat", "High Floor Tom",
	/*  44 */ "Opening Hi Hat", "Low Tom", "Open Hi Hat", "Low Mid Tom",
	/*  48 */ "High Mid Tom", "Crash Cymbal 1", "High Tom", "Ride Cymbal 1",
	/*  52 */ "Chinese Boom", "Ride Bell", "Tamborine", "Splash cymbal",
	/*  56 */ "Cowbell", "Crash Cymbal (2)", "Vibra Slap", "Ride Cymbal (2)",
	/*  60 */ "Hi bongo", "Lo bongo", "Mute High Conga", "Open High Conga",
	/*  64 */ "Low Conga", "High Timbale", "Low Timbale", "High Agogo",
	/*  68 */ "Low Agogo", "Cabasa", "Maracas", "Short Hi Whistle",
	/*  72 */ "Long Low Whistle", "Short Guiro", "Long Guiro", "Claves",
	/*  76 */ "High Woodblock", "Low Woodblock", "Mute Cuica", "Open Cuica",
	/*  80 */ "Mute Triangle", "Open Triangle", "Shaker", "Jingle Bell",
	/*  84 */ "Tring", "Castinets", "Mute Sudro", "Open Sudro",
	/*  88 */ "???", "???", "???", "???", "???", "???", "???", "???",
	/*  96 */ "???", "???", "???", "???", "???", "???", "???", "???",
	/* 104 */ "???", "???", "???", "???", "???", "???", "???", "???",
	/* 112 */ "???", "???", "???", "???", "???", "???", "???", "???",
	/* 120 */ "???", "???", "???", "???", "???", "???", "???", "???",
};

static const char *const szCCList[NUM_MIDI_NUMBERS] = {
	/*   0 */ "Bank Select", "Modulation", "Breath Control", "Undefined 3",
	/*   4 */ "Foot", "Portamento Time", "Date Entry", "Volume\t",
	/*   8 */ "Balance", "Undefined 9", "Pan", "Expression",
	/*  12 */ "Effort Control 1", "Effort Control 2", "Undefined 14", "Undefined 15",
	/*  16 */ "General Purpose 1", "General Purpose 2", "General Purpose 3", "General Purpose 4",
	/*  20 */ "Undefined 20", "Undefined 21", "Undefined 22", "Undefined 23",
	/*  24 */ "Undefined 24", "Undefined 25", "Undefined 26", "Undefined 27",
	/*  28 */ "Undefined 28", "Undefined 29", "Undefined 30", "Undefined 31",
	/*  32 */ "lsb-32", "lsb-33", "lsb-34", "lsb-35", "lsb-36", "lsb-37", "lsb-38", "lsb-39",
	/*  40 */ "lsb-40", "lsb-41", "lsb-42", "lsb-43", "lsb-44", "lsb-45", "lsb-46", "lsb-47",
	/*  48 */ "lsb-48", "lsb-49", "lsb-50", "lsb-51", "lsb-52", "lsb-53", "lsb-54", "lsb-55",
	/*  56 */ "lsb-56", "lsb-57", "lsb-58", "lsb-59", "lsb-60", "lsb-61", "lsb-62", "lsb-63",
	/*  64 */ "Sustain Pedal", "Portamento", "Pedal Sustenuto", "Pedal Soft",
	/*  68 */ "Legato Foot Switch", "Hold 2", "Sound Variation", "Harm Content",
	/*  72 */ "Release Time", "Attack Time", "Brightness", "Reverb",
	/*  76 */ "Delay", "Pitch Transpose", "Flange", "Special FX",
	/*  80 */ "General Purpose 5", "General Purpose 6", "General Purpose 7", "General Purpose 8",
	/*  84 */ "Portamento Control", "Undefined 85", "Undefined 86", "Undefined 87",
	/*  88 */ "Undefined 88", "Undefined 89", "Undefined 90", "FX Depth",
	/*  92 */ "Tremelo Depth", "Chorus Depth", "Celesta Depth", "Phaser Depth",
	/*  96 */ "Data Inc", "Data Dec", "Non Reg Param LSB", "Non Ref Param MSB",
	/* 100 */ "Reg Param LSB", "Reg Param MSB", "Undefined 102", "Undefined 103",
	/* 104 */ "Undefined 104", "Undefined 105", "Undefined 106", "Undefined 107",
	/* 108 */ "Undefined 108", "Undefined 109", "Undefined 110", "Undefined 111",
	/* 112 */ "Undefined 112", "Undefined 113", "Undefined 114", "Undefined 115",
	/* 116 */ "Undefined 116", "Undefined 117", "Undefined 118", "Undefined 119",
	/* 120 */ "All Sound Off", "Reset All Controllers", "Local Control", "All Notes Off",
	/* 124 */ "Omni Mode Off", "Omni Mode On", "Mono Mode On", "Poly Mode On",
};

static const char *const szNoteName[NUM_PITCH_CLASSES] = {
	"C ", "Db", "D ", "Eb", "E ", "F ", "Gb", "G ", "Ab", "A ", "Bb", "B ",
};

// Hz, the octave from middle C (note 60) to B (note 71)
static const float fFreqlist[NUM_PITCH_CLASSES] = {
	261.63f, 277.18f, 293.66f, 311.13f, 329.63f, 349.23f,
	369.99f, 392.0f, 415.3f, 440.0f, 466.16f, 493.88f,
};

// key-signature root names by count of accidentals: [0] sharps, [1] flats
static const char *const iKeysList[2][8] = {
	{ "C ", "G ", "D ", "A ", "E ", "B ", "F#", "C#" },
	{ "C ", "F ", "Bb", "Eb", "Ab", "Db", "Gb", "Cb" },
};

// semitone of each note letter A..G
static const int note_map[7] = { 9, 11, 0, 2, 4, 5, 7 };

typedef struct {
	int         iValue;
	const char *pName;
} NAMED_VALUE;

static const NAMED_VALUE kMsgNames[] = {
	{ msgNoteOff,         "Note off" },
	{ msgNoteOn,          "Note on" },
	{ msgNoteKeyPressure, "Note key pressure" },
	{ msgSetParameter,    "Set parameter" },
	{ msgSetProgram,      "Set program" },
	{ msgChangePressure,  "Change pressure" },
	{ msgSetPitchWheel,   "Set pitch wheel" },
	{ msgSysEx1,          "SysEx1" },
	{ msgSysEx2,          "SysEx2" },
	{ msgMetaEvent,       "Meta event" },
};

static const NAMED_VALUE kMetaNames[] = {
	{ metaSequenceNumber,    "Sequence Number" },
	{ metaTextEvent,         "Text Event" },
	{ metaCopyright,         "Copyright" },
	{ metaTrackName,         "Track Name" },
	{ metaInstrument,        "Instrument" },
	{ metaLyric,             "Lyric" },
	{ metaMarker,            "Marker" },
	{ metaCuePoint,          "Cue Point" },
	{ metaMIDIPort,          "MIDI Port" },
	{ metaEndSequence,       "End Sequence" },
	{ metaSetTempo,          "Set Tempo" },
	{ metaSMPTEOffset,       "SMPTE Offset" },
	{ metaTimeSig,           "Time Sig" },
	{ metaKeySig,            "Key Sig" },
	{ metaSequencerSpecific, "Sequencer Specific" },
};

#define NUM_NAMED(table) ((int)(sizeof(table) / sizeof((table)[0])))

// Copies the name of iValue from a NAMED_VALUE table; FALSE, buffer untouched, if absent.
static BOOL _muLookupName(char *pName, const NAMED_VALUE *pTable, int iCount, int iValue)
{
	for (int i = 0; i < iCount; i++) {
		if (pTable[i].iValue == iValue) {
			strcpy(pName, pTable[i].pName);
			return TRUE;
		}
	}
	return FALSE;
}

// Copies entry i of a 128-entry table; FALSE, buffer untouched, outside 0..127.
static BOOL _muLookupIndex(char *pName, const char *const *pTable, int i)
{
	if (i < 0 || i >= NUM_MIDI_NUMBERS)
		return FALSE;
	strcpy(pName, pTable[i]);
	return TRUE;
}

BOOL muGetInstrumentName(char *pName, int iInstr)
{
	return _muLookupIndex(pName, szPatchList, iInstr);
}

BOOL muGetDrumName(char *pName, int iInstr)
{
	return _muLookupIndex(pName, szGMDrums, iInstr);
}

BOOL muGetControlName(char *pName, tMIDI_CC iCC)
{
	return _muLookupIndex(pName, szCCList, iCC);
}

BOOL muGetMIDIMsgName(char *pName, tMIDI_MSG iMsg)
{
	return _muLookupName(pName, kMsgNames, NUM_NAMED(kMsgNames), iMsg);
}

BOOL muGetMetaName(char *pName, tMIDI_META iEvent)
{
	return _muLookupName(pName, kMetaNames, NUM_NAMED(kMetaNames), iEvent);
}

BOOL muGetTextName(char *pName, tMIDI_TEXT iEvent)
{
	if (iEvent < textTextEvent || iEvent > textCuePoint)
		return FALSE;
	return muGetMetaName(pName, (tMIDI_META)iEvent);
}

// Root from the flats row when bit 0x80 is set, else the sharps row, then " Min" or
// " Maj". Any value gives a text.
BOOL muGetKeySigName(char *pName, tMIDI_KEYSIG iKey)
{
	const char *pRoot = iKeysList[(iKey & keyMaskNeg) ? 1 : 0][iKey & keyMaskKey];
	sprintf(pName, "%s%s", pRoot, (iKey & keyMaskMin) ? " Min" : " Maj");
	return TRUE;
}

// "C 5" for 60 (octave = note / 12), "ERR" outside 0..127.
char *muGetNameFromNote(char *pStr, int iNote)
{
	if (!pStr)
		return NULL;
	if (iNote < 0 || iNote >= NUM_MIDI_NUMBERS)
		strcpy(pStr, "ERR");
	else
		sprintf(pStr, "%s%d", szNoteName[iNote % NUM_PITCH_CLASSES], iNote / NUM_PITCH_CLASSES);
	return pStr;
}

// "C5", "C 5" give 60; "Db3" 37; a letter past G gives its place in the alphabet.
// No range check on the result.
int muGetNoteFromName(const char *pName)
{
	char buf[NOTE_NAME_BUF];
	strncpy(buf, pName ? pName : "", NOTE_NAME_BUF - 1);
	buf[NOTE_NAME_BUF - 1] = '\0';

	const char *p = buf;
	while (*p && !isalpha((unsigned char)*p))
		p++;
	if (!*p)
		return 0;
	int c = toupper((unsigned char)*p++);
	if (c < 'A' || c > 'G')
		return c - 'A';
	int iNote = note_map[c - 'A'];
	if (*p == 'b') {
		iNote--;
		p++;
	} else if (*p == '#') {
		iNote++;
		p++;
	}
	return iNote + 12 * atoi(p);
}

// Hz of a note, from the octave of middle C doubled or halved; 0 outside 0..127.
float muGetFreqFromNote(int iNote)
{
	if (iNote < 0 || iNote >= NUM_MIDI_NUMBERS)
		return 0.0f;
	float f = fFreqlist[iNote % NUM_PITCH_CLASSES];
	int iOctave = iNote / NUM_PITCH_CLASSES;
	for (int i = iOctave; i > MIDDLE_C_OCTAVE; i--)
		f *= 2.0f;
	for (int i = iOctave; i < MIDDLE_C_OCTAVE; i++)
		f /= 2.0f;
	return f;
}

// The note whose frequency is nearest; the lower on a tie; 0 when none is within 20 kHz.
int muGetNoteFromFreq(float fFreq)
{
	int iBest = 0;
	float fBestDiff = 20000.0f;
	for (int i = 0; i < NUM_MIDI_NUMBERS; i++) {
		float fDiff = fabsf(muGetFreqFromNote(i) - fFreq);
		if (fDiff < fBestDiff) {
			fBestDiff = fDiff;
			iBest = i;
		}
	}
	return iBest;
}

// Interval pairs above the lowest pitch class s, tried in order; the first whose two
// pitch classes both sound decides the chord type and where its root lies.
typedef struct {
	int iA, iB;       // semitones above s
	int iType;        // CHORD_TYPE_*
	int iRootOffset;  // root = s + this; ROOT_IS_BASS takes the bass
} CHORD_PATTERN;

#define ROOT_IS_BASS -1

static const CHORD_PATTERN kChordPatterns[] = {
	{ 3, 8, CHORD_TYPE_MAJOR, 8 },
	{ 5, 9, CHORD_TYPE_MAJOR, 5 },
	{ 4, 7, CHORD_TYPE_MAJOR, 0 },
	{ 4, 9, CHORD_TYPE_MINOR, 9 },
	{ 5, 8, CHORD_TYPE_MINOR, 5 },
	{ 3, 7, CHORD_TYPE_MINOR, 0 },
	{ 3, 6, CHORD_TYPE_DIM,   ROOT_IS_BASS },
	{ 6, 9, CHORD_TYPE_DIM,   ROOT_IS_BASS },
	{ 4, 8, CHORD_TYPE_AUG,   ROOT_IS_BASS },
};

// Recognises the chord sounding on one channel between two notes (inclusive). The
// note-state table holds 128 ints per channel; nonzero means the note sounds. The range
// is kept within 0..127. Returns a chord code, or -1.
int muGuessChord(const int *pNoteStatus, int channel, int lowRange, int highRange)
{
	int octave[NUM_PITCH_CLASSES * 2] = { 0 };
	int iLowestNote = -1;
	int s = NUM_PITCH_CLASSES;
	const int *pChannel = pNoteStatus + channel * NUM_MIDI_NUMBERS;
	if (lowRange < 0)
		lowRange = 0;
	if (highRange >= NUM_MIDI_NUMBERS)
		highRange = NUM_MIDI_NUMBERS - 1;
	for (int n = lowRange; n <= highRange; n++) {
		if (!pChannel[n])
			continue;
		int pc = n % NUM_PITCH_CLASSES;
		octave[pc]++;
		octave[pc + NUM_PITCH_CLASSES]++;
		if (iLowestNote < 0)
			iLowestNote = n;
		if (pc < s)
			s = pc;
	}
	if (iLowestNote < 0)
		return -1;
	int b = iLowestNote % NUM_PITCH_CLASSES;

	for (int i = 0; i < NUM_NAMED(kChordPatterns); i++) {
		const CHORD_PATTERN *pPat = &kChordPatterns[i];
		if (!octave[s + pPat->iA] || !octave[s + pPat->iB])
			continue;
		int r = (pPat->iRootOffset == ROOT_IS_BASS ? b : s + pPat->iRootOffset) % NUM_PITCH_CLASSES;
		int iChord = pPat->iType | r | (b << 16);
		if (octave[r + 10])
			iChord |= CHORD_ADD_7;
		if (octave[r + 11])
			iChord |= CHORD_ADD_MAJ7;
		if (octave[r + 2])
			iChord |= CHORD_ADD_9;
		return iChord;
	}
	return -1;
}

// "C " for C major over C, "A m+7/C " for A minor with a seventh over C.
char *muGetChordName(char *str, int chord)
{
	int root = chord & CHORD_ROOT_MASK;
	int bass = (chord & CHORD_BASS_MASK) >> 16;
	if (root >= NUM_PITCH_CLASSES)
		root = 0;
	if (bass >= NUM_PITCH_CLASSES)
		bass = 0;
	strcpy(str, szNoteName[root]);
	switch (chord & CHORD_TYPE_MASK) {
	case CHORD_TYPE_MINOR: strcat(str, "m"); break;
	case CHORD_TYPE_AUG:   strcat(str, " aug"); break;
	case CHORD_TYPE_DIM:   strcat(str, " dim"); break;
	default: break;
	}
	if (chord & CHORD_ADD_7)
		strcat(str, "+7");
	if (chord & CHORD_ADD_9)
		strcat(str, "+9");
	if (chord & CHORD_ADD_MAJ7)
		strcat(str, "+7M");
	if (bass != root) {
		strcat(str, "/");
		strcat(str, szNoteName[bass]);
	}
	return str;
}
