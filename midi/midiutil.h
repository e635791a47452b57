// Music naming utilities: General MIDI program, drum and controller names, names of
// message kinds, meta events and key signatures, note names and frequencies, and a
// small chord recogniser. No state; every function works on its arguments and on
// constant tables. Texts go into a caller's buffer; 24 bytes hold any of them.
#ifndef NIMBORA_MIDIUTIL_H
#define NIMBORA_MIDIUTIL_H

#include "midi/midifile.h"

// Chord code returned by muGuessChord, read by muGetChordName (-1: no chord).
#define CHORD_ROOT_MASK      0x000000FF   // root pitch class 0 (C)..11 (B)
#define CHORD_TYPE_MASK      0x0000FF00
#define CHORD_TYPE_MAJOR     0x00000100
#define CHORD_TYPE_MINOR     0x00000200
#define CHORD_TYPE_AUG       0x00000300
#define CHORD_TYPE_DIM       0x00000400
#define CHORD_BASS_MASK      0x00FF0000   // pitch class of the lowest sounding note
#define CHORD_ADD_7          0x01000000   // ten semitones above the root
#define CHORD_ADD_9          0x02000000   // two semitones above the root
#define CHORD_ADD_MAJ7       0x04000000   // eleven semitones above the root

BOOL  muGetInstrumentName(char *pName, int iInstr);
BOOL  muGetDrumName(char *pName, int iInstr);
BOOL  muGetControlName(char *pName, tMIDI_CC iCC);
BOOL  muGetKeySigName(char *pName, tMIDI_KEYSIG iKey);
BOOL  muGetTextName(char *pName, tMIDI_TEXT iEvent);
BOOL  muGetMetaName(char *pName, tMIDI_META iEvent);
BOOL  muGetMIDIMsgName(char *pName, tMIDI_MSG iMsg);

int   muGuessChord(const int *pNoteStatus, int channel, int lowRange, int highRange);
char *muGetChordName(char *str, int chord);

char *muGetNameFromNote(char *pStr, int iNote);
float muGetFreqFromNote(int iNote);
int   muGetNoteFromFreq(float fFreq);
int   muGetNoteFromName(const char *pName);

#endif
