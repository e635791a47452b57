// MIDI numbers used by the MIDI file library: message kinds, controllers, meta-event
// types, text kinds and packed key signatures. Every enumeration is a plain int.
// Some values carry two names; both are part of the interface. Each is a full 32-bit
// int (fixed underlying type), so any byte read from a file is a valid value of it.
#ifndef NIMBORA_MIDIINFO_H
#define NIMBORA_MIDIINFO_H

// Kind of a message: the high nibble of a channel status byte, or a whole system status.
typedef enum : int {
	msgNoteOff          = 0x80,
	msgNoteOn           = 0x90,
	msgNoteKeyPressure  = 0xA0,
	msgSetParameter     = 0xB0,
	msgSetProgram       = 0xC0,
	msgChangePressure   = 0xD0,
	msgSetPitchWheel    = 0xE0,
	msgMetaEvent        = 0xFF,
	msgSysEx1           = 0xF0,
	msgSysEx2           = 0xF7,

	msgPatchChange      = 0xC0,   // = msgSetProgram
	msgControlChange    = 0xB0,   // = msgSetParameter
	msgSysMask          = 0xF0    // statuses at or above this are system ones
} tMIDI_MSG;

// Controller numbers 0..127, in order, then second names for some of them.
typedef enum : int {
	ccBankSelect, ccModulation, ccBreathControl, ccUndefined3,
	ccFootControl, ccPortamentoTime, ccDateEntry, ccVolume,
	ccBalance, ccUndefined9, ccPan, ccExpression,
	ccEffectControl1, ccEffectControl2, ccUndefined14, ccUndefined15,
	ccGeneralPurpose1, ccGeneralPurpose2, ccGeneralPurpose3, ccGeneralPurpose4,
	/* 20 */ ccUndefined20, ccUndefined21, ccUndefined22, ccUndefined23,
	ccUndefined24, ccUndefined25, ccUndefined26, ccUndefined27,
	ccUndefined28, ccUndefined29, ccUndefined30, ccUndefined31,
	/* 32 */ ccBankSelectLSB, ccModulationLSB, ccBreathControlLSB, ccUndefined35,
	ccFootControlLSB, ccPortamentoTimeLSB, ccDateEntryLSB, ccVolumeLSB,
	ccBalanceLSB, ccUndefined41, ccPanLSB, ccExpressionLSB,
	ccEffectControl1LSB, ccEffectControl2LSB, ccUndefined46, ccUndefined47,
	ccGeneralPurpose1LSB, ccGeneralPurpose2LSB, ccGeneralPurpose3LSB, ccGeneralPurpose4LSB,
	/* 52 */ ccUndefined52, ccUndefined53, ccUndefined54, ccUndefined55,
	ccUndefined56, ccUndefined57, ccUndefined58, ccUndefined59,
	ccUndefined60, ccUndefined61, ccUndefined62, ccUndefined63,
	/* 64 */ ccSustainPedal, ccPortamento, ccPedalSustenuto, ccPedalSoft,
	ccLegatoFootSwitch, ccHold2, ccSoundVariation, ccTimbre,
	ccReleaseTime, ccAttackTime, ccBrightness, ccReverb,
	ccDelay, ccPitchTranspose, ccFlange, ccSpecialFX,
	/* 80 */ ccGeneralPurpose5, ccGeneralPurpose6, ccGeneralPurpose7, ccGeneralPurpose8,
	ccPortamentoControl, ccUndefined85, ccUndefined86, ccUndefined87,
	ccUndefined88, ccUndefined89, ccUndefined90, ccFXDepth,
	ccTremeloDepth, ccChorusDepth, ccCelestaDepth, ccPhaserDepth,
	/* 96 */ ccDataInc, ccDataDec, ccNonRegParamLSB, ccNonRefParamMSB,
	ccRegParamLSB, ccRegParamMSB, ccUndefined102, ccUndefined103,
	ccUndefined104, ccUndefined105, ccUndefined106, ccUndefined107,
	ccUndefined108, ccUndefined109, ccUndefined110, ccUndefined111,
	/* 112 */ ccUndefined112, ccUndefined113, ccUndefined114, ccUndefined115,
	ccUndefined116, ccUndefined117, ccUndefined118, ccUndefined119,
	ccAllSoundOff, ccResetAllControllers, ccLocalControl, ccAllNotesOff,
	ccOmniModeOff, ccOmniModeOn, ccMonoModeOn, ccPolyModeOn,

	// second names
	ccModWheel = ccModulation,
	ccHarmContent = ccTimbre,
	ccSoundController1 = ccSoundVariation,
	ccSoundController2 = ccTimbre,
	ccSoundController3 = ccReleaseTime,
	ccSoundController4 = ccAttackTime,
	ccSoundController5 = ccBrightness,
	ccSoundController6 = ccReverb,
	ccSoundController7 = ccDelay,
	ccSoundController8 = ccPitchTranspose,
	ccSoundController9 = ccFlange,
	ccSoundController10 = ccSpecialFX,
	ccEffect1Depth = ccFXDepth,
	ccEffect2Depth = ccTremeloDepth,
	ccEffect3Depth = ccChorusDepth,
	ccEffect4Depth = ccCelestaDepth,
	ccEffect5Depth = ccPhaserDepth,
	ccDetuneDepth = ccCelestaDepth
} tMIDI_CC;

// Type byte of a meta event (the byte after 0xFF).
typedef enum : int {
	metaSequenceNumber    = 0x00,
	metaTextEvent         = 0x01,
	metaCopyright         = 0x02,
	metaTrackName         = 0x03,
	metaInstrument        = 0x04,
	metaLyric             = 0x05,
	metaMarker            = 0x06,
	metaCuePoint          = 0x07,
	metaMIDIPort          = 0x21,
	metaEndSequence       = 0x2F,
	metaSetTempo          = 0x51,
	metaSMPTEOffset       = 0x54,
	metaTimeSig           = 0x58,
	metaKeySig            = 0x59,
	metaSequencerSpecific = 0x7F
} tMIDI_META;

// Key signature packed in a byte: bits 0..2 the count of accidentals, bit 7 set for
// flats, bit 6 set for minor. A minor name carries the major key of the same signature.
typedef enum : int {
	keyCFlatMaj  = 135, keyGFlatMaj  = 134, keyDFlatMaj  = 133, keyAFlatMaj  = 132,
	keyEFlatMaj  = 131, keyBFlatMaj  = 130, keyFMaj      = 129,
	keyCMaj      = 0,   keyGMaj      = 1,   keyDMaj      = 2,   keyAMaj      = 3,
	keyEMaj      = 4,   keyBMaj      = 5,   keyFSharpMaj = 6,   keyCSharpMaj = 7,

	keyCFlatMin  = 199, keyGFlatMin  = 198, keyDFlatMin  = 197, keyAFlatMin  = 196,
	keyEFlatMin  = 195, keyBFlatMin  = 194, keyFMin      = 193,
	keyCMin      = 64,  keyGMin      = 65,  keyDMin      = 66,  keyAMin      = 67,
	keyEMin      = 68,  keyBMin      = 69,  keyFSharpMin = 70,  keyCSharpMin = 71,

	keyMaskNeg      = 0x80,   // flats
	keyMaskFlatKeys = 0x80,
	keyMaskMin      = 0x40,   // minor
	keyMaskKey      = 0x07    // count of sharps or flats
} tMIDI_KEYSIG;

// Meta types that carry text.
typedef enum : int {
	textTextEvent  = 0x01,
	textCopyright  = 0x02,
	textTrackName  = 0x03,
	textInstrument = 0x04,
	textLyric      = 0x05,
	textMarker     = 0x06,
	textCuePoint   = 0x07
} tMIDI_TEXT;

#endif
