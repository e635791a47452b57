// The event dump of single records: the exact line of each case, and that a text is
// read by its declared length from its own bytes, never past them.
#include "sync/sync.h"
#include "sync_test_util.h"

#include <gtest/gtest.h>
#include <string.h>
#include <string>

namespace {

// A record as the reader would leave it: raw bytes in data, decoded fields set by the
// case. For text meta events the "file image" holds the text followed by bytes of the
// next event, which must never show.
struct DumpCase {
  const char* what;
  int ev;                 // the effective kind passed to the dump
  std::string bytes;      // what data holds (iMsgSize is its length)
  bool implied;
  int field[3];           // the first three words of MsgData
  std::string image;      // text / sequencer bytes (pData points here), empty: none
  std::string expected;
};

static std::vector<DumpCase> DumpCases()
{
  const std::string next_event("\x00\x90\x3c\x64", 4);
  const std::string long_text(200, 'w');
  return {
    {"note-on with its own status", 0x90, "\x90\x3c\x64", false, {60, 1, 100}, "",
     "Note on\t\t(01) C 5 100\t[90 3c 64 ]\n"},
    {"the same note-on in running status", 0x90, "\x3c\x64", true, {60, 1, 100}, "",
     "Note on\t\t(01) C 5 100\t[90!3c 64 ]\n"},
    {"end of track", 0xFF, std::string("\xff\x2f\x00", 3), false, {0x2F}, "",
     "Meta event\t---- End Sequence\t[ff 2f 00 ]\n"},
    {"a track name of four characters, then the next event", 0xFF, "\xff\x03\x04kick", false,
     {0x03}, "kick" + next_event,
     "Meta event\t---- Track name = 'kick'\t[ff 03 04 6b 69 63 6b ]\n"},
    {"a text whose length takes two bytes", 0xFF, "\xff\x01\x81\x48" + long_text, false,
     {0x01}, long_text + next_event,
     ("Meta event\t---- Text = '" + long_text + "'\t[ff 01 81 48 " +
      [&] { std::string hex; for (int i = 0; i < 200; i++) hex += "77 "; return hex; }() + "]\n")},
    {"a text declared longer than the bytes held stops at them", 0xFF, "\xff\x05\x0a" "ab", false,
     {0x05}, "ab" + next_event,
     "Meta event\t---- Lyric = 'ab'\t[ff 05 0a 61 62 ]\n"},
    {"a text shows up to a zero byte", 0xFF, std::string("\xff\x06\x03" "a\0b", 6), false,
     {0x06}, std::string("a\0b", 3) + next_event,
     "Meta event\t---- Marker = 'a'\t[ff 06 03 61 00 62 ]\n"},
    {"an unknown meta type", 0xFF, std::string("\xff\x20\x01\x00", 4), false, {0x20}, "",
     "Meta event\t---- \t[ff 20 01 00 ]\n"},
    {"sequencer-specific ends without a line feed", 0xFF, std::string("\xff\x7f\x02\x00\x41", 5),
     false, {0x7F, 0, 2}, std::string("\x00\x41", 2) + next_event,
     "Meta event\t---- Sequencer specific = 00 41 "},
    {"sysex ends without a line feed", 0xF0, "\xf0\x03\x01\x02\xf7", false, {0, 0, 5}, "",
     "SysEx1\tSysex = f0 03 01 02 f7 "},
    {"pitch wheel below centre is negative", 0xE0, std::string("\xe5\x00\x20", 3), false,
     {6, -4096}, "", "Set pitch wheel\t(06) -4096\t[e5 00 20 ]\n"},
    {"numbers print as printf's %.2d does", 0xE0, std::string("\xe5\x00\x00", 3), false,
     {123, -8192}, "", "Set pitch wheel\t(123) -8192\t[e5 00 00 ]\n"},
    {"a controller name with its tab", 0xB0, "\xb2\x07\x64", false, {3, 7, 100}, "",
     "Set parameter\t(03) Volume\t -> 100\t[b2 07 64 ]\n"},
    {"a controller number no table knows shows no name", 0xB0, "\xb2\x07\x64", false,
     {3, 200, 100}, "", "Set parameter\t(03)  -> 100\t[b2 07 64 ]\n"},
    {"a program number no table knows shows no name", 0xC0, "\xc3\x7f", false, {4, 200}, "",
     "Set program\t(04) \t[c3 7f ]\n"},
    {"a kind without a name shows its bytes only", 0xF1, "\xf1", false, {0}, "", "\t[f1 ]\n"},
  };
}

TEST(DebugPrintEvent, PrintsEachKind)
{
  for (const DumpCase& c : DumpCases()) {
    SCOPED_TRACE(c.what);
    std::string data = c.bytes;      // writable copies the record points into
    std::string image = c.image;
    MIDI_MSG msg;
    memset(&msg, 0, sizeof(msg));
    msg.iType = (tMIDI_MSG)c.ev;
    msg.bImpliedMsg = c.implied;
    msg.iImpliedMsg = (tMIDI_MSG)(c.implied ? c.ev : 0);
    msg.data = (BYTE*)&data[0];
    msg.data_sz = msg.iMsgSize = (DWORD)data.size();
    int words[3] = {c.field[0], c.field[1], c.field[2]};
    memcpy(&msg.MsgData, words, sizeof(words));
    if (c.ev == 0xFF && !image.empty()) {
      msg.MsgData.MetaEvent.Data.Text.pData = (BYTE*)&image[0];   // also Sequencer.pData
      if (c.field[0] == 0x7F)
        msg.MsgData.MetaEvent.Data.Sequencer.iSize = c.field[2];
    }
    if (c.ev == 0xF0) {
      msg.MsgData.SysEx.pData = msg.data;
      msg.MsgData.SysEx.iSize = (int)data.size();
    }

    static MIDI_MSG current;
    current = msg;
    std::string out = CaptureOutput([](const char*) { DebugPrintEvent(MIDIEventKind(&current), current); }, NULL);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(HexList, PrintsCountBytesOnly)
{
  static unsigned char bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  static const struct {
    int count;
    const char* expected;
  } kCases[] = {{4, "00 0f a0 ff "}, {2, "00 0f "}, {0, ""}, {-3, ""}};
  for (const auto& c : kCases) {
    static int count;
    count = c.count;
    SCOPED_TRACE(count);
    EXPECT_EQ(CaptureOutput([](const char*) { HexList(bytes, count); }, NULL), c.expected);
  }
}

}  // namespace
