// Event dump: every MIDI event as one readable line while the timeline loads: its
// kind, its decoded fields with note, controller, instrument and key names, and its
// raw bytes in hexadecimal.
//
// An event's output is gathered in a local buffer and written with one stdio call, so
// that a large file dumps at the speed of the formatting rather than of stdio.
#include "sync/sync.h"
#include "midi/midifile.h"
#include "midi/midiinfo.h"
#include "midi/midiutil.h"

#include <stdio.h>
#include <string.h>

#define NAME_SIZE 128   // buffer for one text of the naming functions

typedef struct {
  char text[4096];
  size_t len;
} OutBuf;

static void Flush(OutBuf* out)
{
  if (out->len > 0)
    fwrite(out->text, 1, out->len, stdout);
  out->len = 0;
}

static void PutBytes(OutBuf* out, const char* bytes, size_t count)
{
  while (count > 0) {
    if (out->len == sizeof(out->text))
      Flush(out);
    size_t room = sizeof(out->text) - out->len;
    size_t part = count < room ? count : room;
    memcpy(out->text + out->len, bytes, part);
    out->len += part;
    bytes += part;
    count -= part;
  }
}

static void PutStr(OutBuf* out, const char* text)
{
  PutBytes(out, text, strlen(text));
}

// A number as printf's "%.<digits>d" (base 10) or "%.<digits>x" (base 16) prints it:
// at least that many digits, zeros in front, a minus sign before them.
static void PutNumber(OutBuf* out, long long value, int digits, int base)
{
  static const char symbols[] = "0123456789abcdef";
  char text[72];
  int at = sizeof(text);
  unsigned long long magnitude = value < 0 ? 0ull - (unsigned long long)value : (unsigned long long)value;
  do {
    text[--at] = symbols[magnitude % base];
    magnitude /= base;
    digits--;
  } while (magnitude > 0 || digits > 0);
  if (value < 0)
    text[--at] = '-';
  PutBytes(out, text + at, sizeof(text) - at);
}

static void PutInt(OutBuf* out, long long value)
{
  PutNumber(out, value, 1, 10);
}

// "(%.2d) ": the channel that starts the fields of a channel message.
static void PutChannel(OutBuf* out, int channel)
{
  PutStr(out, "(");
  PutNumber(out, channel, 2, 10);
  PutStr(out, ") ");
}

// "%.2x " for each byte.
static void PutHex(OutBuf* out, const unsigned char* bytes, long count)
{
  static const char digits[] = "0123456789abcdef";
  if (bytes == NULL)
    return;
  for (long i = 0; i < count; i++) {
    if (sizeof(out->text) - out->len < 3)
      Flush(out);
    char* p = out->text + out->len;
    p[0] = digits[bytes[i] >> 4];
    p[1] = digits[bytes[i] & 15];
    p[2] = ' ';
    out->len += 3;
  }
}

int MetaDataLength(const MIDI_MSG* msg)
{
  // msg->data holds the whole event: 0xFF, the type, the length as a variable-length
  // quantity, then the data bytes.
  if (msg->data == NULL || msg->iMsgSize < 3)
    return 0;
  DWORD declared = 0;
  DWORD at = 2;
  for (;;) {
    if (at >= msg->iMsgSize)
      return 0;                             // the length itself is cut off
    BYTE b = msg->data[at++];
    declared = (declared << 7) | (b & 0x7F);
    if ((b & 0x80) == 0)
      break;
  }
  DWORD held = msg->iMsgSize - at;
  DWORD length = declared < held ? declared : held;
  return length > 0x7FFFFFFF ? 0x7FFFFFFF : (int)length;
}

// The text of a text meta event: its own bytes, as many as it declares, up to the
// first zero byte if it has one (it is shown as a C string).
static void PutMetaText(OutBuf* out, const MIDI_MSG* msg)
{
  const BYTE* text = msg->MsgData.MetaEvent.Data.Text.pData;
  if (text == NULL)
    return;
  int length = MetaDataLength(msg);
  const void* zero = memchr(text, 0, (size_t)length);
  if (zero != NULL)
    length = (int)((const BYTE*)zero - text);
  PutBytes(out, (const char*)text, (size_t)length);
}

// The meta line. Returns 1 when the event's bytes have already been listed
// (sequencer-specific), so no bracketed bytes follow.
static int PutMeta(OutBuf* out, const MIDI_MSG* msg)
{
  static const char* const text_labels[] = {
    "Text = '", "Copyright = '", "Track name = '", "Instrument = '",
    "Lyric = '", "Marker = '", "Cue point = '",
  };
  char name[NAME_SIZE] = "";
  int type = MIDIMetaType(msg);

  switch (type) {
  case metaSequenceNumber:
    PutStr(out, "Sequence Number = ");
    PutInt(out, msg->MsgData.MetaEvent.Data.iSequenceNumber);
    break;
  case metaTextEvent: case metaCopyright: case metaTrackName: case metaInstrument:
  case metaLyric: case metaMarker: case metaCuePoint:
    PutStr(out, text_labels[type - metaTextEvent]);
    PutMetaText(out, msg);
    PutStr(out, "'");
    break;
  case metaMIDIPort:
    PutStr(out, "MIDI Port = ");
    PutInt(out, msg->MsgData.MetaEvent.Data.iMIDIPort);
    break;
  case metaEndSequence:
    PutStr(out, "End Sequence");
    break;
  case metaSetTempo:
    PutStr(out, "Tempo = ");
    PutInt(out, msg->MsgData.MetaEvent.Data.Tempo.iBPM);
    break;
  case metaSMPTEOffset:
    PutStr(out, "SMPTE offset = ");
    PutInt(out, msg->MsgData.MetaEvent.Data.SMPTE.iHours);
    PutStr(out, ":");
    PutInt(out, msg->MsgData.MetaEvent.Data.SMPTE.iMins);
    PutStr(out, ":");
    PutInt(out, msg->MsgData.MetaEvent.Data.SMPTE.iSecs);
    PutStr(out, ".");
    PutInt(out, msg->MsgData.MetaEvent.Data.SMPTE.iFrames);
    PutStr(out, " ");
    PutInt(out, msg->MsgData.MetaEvent.Data.SMPTE.iFF);
    break;
  case metaTimeSig:
    PutStr(out, "Time sig = ");
    PutInt(out, msg->MsgData.MetaEvent.Data.TimeSig.iNom);
    PutStr(out, "/");
    PutInt(out, msg->MsgData.MetaEvent.Data.TimeSig.iDenom / 384);
    break;
  case metaKeySig:
    if (muGetKeySigName(name, msg->MsgData.MetaEvent.Data.KeySig.iKey)) {
      PutStr(out, "Key sig = ");
      PutStr(out, name);
    }
    break;
  case metaSequencerSpecific: {
    // The bytes are the event's own, never more than it holds.
    int size = msg->MsgData.MetaEvent.Data.Sequencer.iSize;
    int held = MetaDataLength(msg);
    PutStr(out, "Sequencer specific = ");
    PutHex(out, msg->MsgData.MetaEvent.Data.Sequencer.pData, size < held ? size : held);
    return 1;
  }
  default:
    break;
  }
  return 0;
}

void HexList(unsigned char* pData, int iNumBytes)
{
  OutBuf out;
  out.len = 0;
  PutHex(&out, pData, iNumBytes);
  Flush(&out);
}

void DebugPrintEvent(int ev, MIDI_MSG msg)
{
  OutBuf out;
  out.len = 0;
  char kind_name[NAME_SIZE];
  char name[NAME_SIZE] = "";   // a name the lookup refuses prints as nothing

  if (muGetMIDIMsgName(kind_name, (tMIDI_MSG)ev)) {
    PutStr(&out, kind_name);
    PutStr(&out, "\t");
  }

  switch (ev) {
  case msgNoteOff:
    muGetNameFromNote(name, msg.MsgData.NoteOff.iNote);
    PutChannel(&out, msg.MsgData.NoteOff.iChannel);
    PutStr(&out, name);
    break;
  case msgNoteOn:
    muGetNameFromNote(name, msg.MsgData.NoteOn.iNote);
    PutStr(&out, "\t");
    PutChannel(&out, msg.MsgData.NoteOn.iChannel);
    PutStr(&out, name);
    PutStr(&out, " ");
    PutInt(&out, msg.MsgData.NoteOn.iVolume);
    break;
  case msgNoteKeyPressure:
    muGetNameFromNote(name, msg.MsgData.NoteKeyPressure.iNote);
    PutChannel(&out, msg.MsgData.NoteKeyPressure.iChannel);
    PutStr(&out, name);
    PutStr(&out, " ");
    PutInt(&out, msg.MsgData.NoteKeyPressure.iPressure);
    break;
  case msgSetParameter: {
    int control = MIDIControlNumber(&msg);
    if (control >= 0 && control <= 127)
      muGetControlName(name, (tMIDI_CC)control);
    PutChannel(&out, msg.MsgData.NoteParameter.iChannel);
    PutStr(&out, name);
    PutStr(&out, " -> ");
    PutInt(&out, msg.MsgData.NoteParameter.iParam);
    break;
  }
  case msgSetProgram:
    muGetInstrumentName(name, msg.MsgData.ChangeProgram.iProgram);
    PutChannel(&out, msg.MsgData.ChangeProgram.iChannel);
    PutStr(&out, name);
    break;
  case msgChangePressure:
    // The pressure is shown as the controller name of that number.
    if (msg.MsgData.ChangePressure.iPressure >= 0 && msg.MsgData.ChangePressure.iPressure <= 127)
      muGetControlName(name, (tMIDI_CC)msg.MsgData.ChangePressure.iPressure);
    PutChannel(&out, msg.MsgData.ChangePressure.iChannel);
    PutStr(&out, name);
    break;
  case msgSetPitchWheel:
    PutChannel(&out, msg.MsgData.PitchWheel.iChannel);
    PutInt(&out, msg.MsgData.PitchWheel.iPitch);
    break;
  case msgSysEx1:
  case msgSysEx2:
    // The bytes are listed here; no line feed follows.
    PutStr(&out, "Sysex = ");
    PutHex(&out, msg.MsgData.SysEx.pData, msg.MsgData.SysEx.iSize);
    Flush(&out);
    return;
  case msgMetaEvent:
    PutStr(&out, "---- ");
    if (PutMeta(&out, &msg)) {
      Flush(&out);
      return;
    }
    break;
  default:
    break;
  }

  // The raw bytes; "!" marks the kind a message in running status stands for.
  PutStr(&out, "\t[");
  if (msg.bImpliedMsg) {
    PutNumber(&out, (unsigned)msg.iImpliedMsg, 2, 16);
    PutStr(&out, "!");
  }
  PutHex(&out, msg.data, (long)msg.iMsgSize);
  PutStr(&out, "]\n");
  Flush(&out);
}
