// The Rocket editor link against a fake editor on 127.0.0.1: the greeting and the
// track requests, every editor command, the rows the demo reports, garbage from the
// editor (dropped with one message, then linked again), an editor that goes away or
// never answers the greeting (reported once, retried every second by the link's clock,
// which the test holds), keys that are no number, and the row editor and show agree on
// when the link is made while the show plays, when the show pauses, and after a seek
// the editor did not make or a row the show could not take.
#include "sync/sync.h"
#include "../fake_editor.h"

#include <ctype.h>
#include <gtest/gtest.h>
#include <math.h>
#include <string>
#include <vector>

namespace {

static double fake_now = 100.0;   // the link's clock, seconds; only the tests move it
static double FakeNow(void) { return fake_now; }

static std::vector<double> seeks;   // what the hooks saw
static std::vector<int>    pauses;
static int                 saves = 0;

// The show the link reads through its hooks: its music time is a float, as the engine's
// millis is; the editor's seeks move it and its pauses hold it.
static float  show_ms = 0.0f;
static int    show_paused = 1;
static double show_length_ms = 0.0;   // 0: the link line says no rows

// A seek places the show within its length, as the engine does.
static void   RecordSeek(double ms)
{
  seeks.push_back(ms);
  show_ms = (float)(show_length_ms > 0.0 && ms > show_length_ms ? show_length_ms : ms);
}
static void   RecordPause(int paused) { pauses.push_back(paused); show_paused = paused; }
static void   RecordSave(void)        { saves++; }
static double ShowNow(void)           { return show_ms; }
static int    ShowPaused(void)        { return show_paused; }
static double ShowLength(void)        { return show_length_ms; }

// The whole row the show stands on.
static long long ShowRow(void) { return (long long)floor(SyncRow(show_ms)); }

static const char kHello[] = "hello, synctracker!";

class RocketLink : public testing::Test {
 protected:
  void SetUp() override
  {
    ForgetSyncTracks();
    AddSyncTrack("fade");
    AddSyncTrack("camera:x");
    seeks.clear();
    pauses.clear();
    saves = 0;
    fake_now = 100.0;
    show_ms = 0.0f;
    show_paused = 1;
    show_length_ms = 0.0;
    sync_tempo_us = 500000;   // 62.5 ms a row
    sync_rows_per_beat = 8;
    SetRocketClock(FakeNow);
    ASSERT_NE(editor.Listen(), 0);
    RocketHooks hooks = {RecordSeek, RecordPause, RecordSave, ShowNow, ShowPaused, ShowLength};
    testing::internal::CaptureStdout();
    ASSERT_TRUE(RocketStart("127.0.0.1", editor.Port(), &hooks));
    testing::internal::GetCapturedStdout();
  }
  void TearDown() override
  {
    RocketStop();
    SetRocketClock(NULL);
    sync_tempo_us = 500000;
  }

  std::function<void()> Step()
  {
    return [] { RocketUpdate(); };
  }
  bool PumpUntil(const std::function<bool()>& done) { return editor.Pump(Step(), done); }
  void Steps(int n) { editor.Pump(Step(), [] { return false; }, n); }

  // Until the next connection has sent its greeting, which is taken off.
  void WaitForHello()
  {
    ASSERT_TRUE(PumpUntil([this] { return editor.Received().size() >= strlen(kHello); }))
        << "no greeting from the demo";
    EXPECT_EQ(editor.Received().substr(0, strlen(kHello)), kHello);
    editor.Consume(strlen(kHello));
  }
  // Until the track requests have come, which are taken off; nothing else may come.
  void TakeTrackRequests()
  {
    std::string asks = FakeEditor::GetTrack("fade") + FakeEditor::GetTrack("camera:x");
    ASSERT_TRUE(PumpUntil([&] { return editor.Received().size() >= asks.size(); }));
    EXPECT_EQ(editor.Received(), asks);
    editor.Consume(asks.size());
    EXPECT_TRUE(RocketLinked());
  }
  // Takes the next connection through the greeting and the track requests; after_greeting
  // goes in the same write as the editor's greeting.
  void Link(const std::string& after_greeting = "")
  {
    WaitForHello();
    editor.Send(FakeEditor::kGreeting + after_greeting);
    TakeTrackRequests();
  }
  // The row the editor's cursor is on: the last row the demo told it, else its own.
  uint32_t EditorRow(uint32_t own)
  {
    const std::string& got = editor.Received();
    for (size_t at = 0; at + 5 <= got.size(); at += 5) {
      EXPECT_EQ(got[at], '\3') << "the demo sent command " << (int)got[at];
      own = (uint32_t)(unsigned char)got[at + 1] << 24 | (uint32_t)(unsigned char)got[at + 2] << 16 |
            (uint32_t)(unsigned char)got[at + 3] << 8 | (unsigned char)got[at + 4];
    }
    return own;
  }
  void PlayAt(double row)
  {
    show_ms = (float)SyncRowMillis(row);
    show_paused = 0;
  }

  FakeEditor editor;
};

TEST_F(RocketLink, GreetsAndAsksForEveryTrackInOrder)
{
  testing::internal::CaptureStdout();
  Link();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "\tRocketUpdate() - linked to the editor at 127.0.0.1:" +
                     std::to_string(editor.Port()) + ", asking for 2 tracks\n");
}

TEST_F(RocketLink, EditorCommandsReachTheTablesAndTheHooks)
{
  Link();
  editor.Send(FakeEditor::SetKey(0, 0, 1.0f, SYNC_LINEAR) + FakeEditor::SetKey(0, 16, 3.0f, SYNC_STEP) +
              FakeEditor::SetKey(1, 4, -2.5f, SYNC_STEP));
  ASSERT_TRUE(PumpUntil([] { return sync_key_count[0] == 2 && sync_key_count[1] == 1; }));
  EXPECT_FLOAT_EQ(SyncTrackValue(0, 8.0), 2.0f);
  EXPECT_EQ(SyncTrackValue(1, 4.0), -2.5f);

  // A command split over two reads is applied once it is whole.
  std::string key = FakeEditor::SetKey(0, 8, 7.0f, SYNC_RAMP);
  editor.Send(key.substr(0, 6));
  Steps(3);
  EXPECT_EQ(sync_key_count[0], 2);
  editor.Send(key.substr(6));
  ASSERT_TRUE(PumpUntil([] { return sync_key_count[0] == 3; }));
  EXPECT_EQ(sync_keys[0][1].type, SYNC_RAMP);

  editor.Send(FakeEditor::DeleteKey(0, 16) + FakeEditor::DeleteKey(0, 99));
  ASSERT_TRUE(PumpUntil([] { return sync_key_count[0] == 2; }));

  editor.Send(FakeEditor::SetRow(32) + FakeEditor::Pause(1) + FakeEditor::Pause(0) +
              FakeEditor::SaveTracks());
  ASSERT_TRUE(PumpUntil([] { return saves == 1; }));
  ASSERT_EQ(seeks.size(), 1u);
  EXPECT_DOUBLE_EQ(seeks[0], SyncRowStartMillis(32));
  EXPECT_EQ(pauses, (std::vector<int>{1, 0}));
  EXPECT_TRUE(RocketLinked());
}

// The demo tells the whole row when it changes: each row it plays into, and one a seek
// of its own put it on while paused.
TEST_F(RocketLink, DemoTellsTheWholeRowWhenItChanges)
{
  Link();
  static const struct {
    double row;
    int    playing;
    int    sent;   // the row the editor gets, -1 for nothing
  } kCases[] = {
    {0.5, 1, 0}, {0.9, 1, -1}, {1.2, 1, 1}, {7.0, 0, 7}, {7.3, 1, -1}, {7.9, 1, -1}, {3.0, 1, 3}, {3.5, 0, -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE("row " + std::to_string(c.row) + " playing " + std::to_string(c.playing));
    show_ms = (float)SyncRowMillis(c.row);
    show_paused = !c.playing;
    Steps(4);
    std::string expected = c.sent >= 0 ? FakeEditor::SetRow((uint32_t)c.sent) : "";
    EXPECT_EQ(editor.Received(), expected);
    editor.Consume(editor.Received().size());
  }
}

// Garbage drops the connection with one message and leaves the tables as they were;
// a second later the link connects again, drops the old keys and asks again.
TEST_F(RocketLink, GarbageDropsTheLinkWhichComesBack)
{
  static const struct {
    const char* what;
    std::string bytes;
    bool        hang_up;   // the editor closes right after
    const char* message;
  } kCases[] = {
    {"unknown command", std::string("\x09", 1), false, "unknown command 9"},
    {"track never asked for", FakeEditor::SetKey(2, 0, 1.0f, SYNC_STEP), false,
     "track index never asked for: 2"},
    {"huge track index", FakeEditor::DeleteKey(0xFFFFFFFFu, 0), false,
     "track index never asked for: 4294967295"},
    {"length beyond 1 MB", std::string(1, '\2') + FakeEditor::U32((1u << 20) + 1), false,
     "name length beyond 1 MB: 1048577"},
    {"closed mid-command", FakeEditor::SetKey(0, 3, 1.0f, SYNC_STEP).substr(0, 9), true,
     "connection closed in the middle of a command, bytes held: 9"},
  };
  int connections = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Link();
    connections++;
    EXPECT_EQ(sync_key_count[0], 0) << "keys of the last connection kept";
    editor.Send(FakeEditor::SetKey(0, 5, 2.5f, SYNC_SMOOTH) + c.bytes);
    if (c.hang_up)
      editor.Hangup();
    testing::internal::CaptureStdout();
    bool dropped = PumpUntil([] { return !RocketLinked(); });
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(dropped);
    EXPECT_EQ(out, "\tRocketUpdate() - dropped the editor at 127.0.0.1:" +
                       std::to_string(editor.Port()) + ": " + c.message + "\n");
    ASSERT_EQ(sync_key_count[0], 1);   // the key before the garbage, nothing else
    EXPECT_EQ(sync_keys[0][0].value, 2.5f);
    EXPECT_EQ(sync_key_count[1], 0);
    if (!c.hang_up) {
      ASSERT_TRUE(PumpUntil([this] { return editor.PeerClosed(); }));
    }
    editor.Hangup();
    editor.ForgetPeerClosed();

    Steps(3);   // within the second: no new attempt
    EXPECT_EQ(editor.Accepted(), connections);
    fake_now += 1.0;
    ASSERT_TRUE(PumpUntil([&] { return editor.Accepted() == connections + 1; }));
  }
}

TEST_F(RocketLink, LostEditorIsReportedOnceAndRetriedEverySecond)
{
  Link();
  editor.Send(FakeEditor::SetKey(0, 0, 4.0f, SYNC_STEP));
  ASSERT_TRUE(PumpUntil([] { return sync_key_count[0] == 1; }));
  int port = editor.Port();

  testing::internal::CaptureStdout();
  editor.Hangup();
  editor.StopListening();
  ASSERT_TRUE(PumpUntil([] { return !RocketLinked(); }));
  for (int second = 0; second < 4; second++) {   // refused attempts, one a second
    fake_now += 1.0;
    Steps(3);
  }
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "\tRocketUpdate() - the editor is lost (editor at 127.0.0.1:" + std::to_string(port) +
                     "); retrying every second, the show goes on with the keys it has\n");
  EXPECT_EQ(SyncTrackValue(0, 10.0), 4.0f);   // the show keeps the keys

  ASSERT_EQ(editor.Listen(port), port);
  fake_now += 0.5;   // half a second after the last attempt: none yet
  Steps(5);
  EXPECT_EQ(editor.Accepted(), 1);   // the first connection only
  fake_now += 0.5;
  ASSERT_TRUE(PumpUntil([this] { return editor.Accepted() == 2; }));
  Link();
  EXPECT_EQ(sync_key_count[0], 0);   // a new connection starts from the editor's keys
}

TEST_F(RocketLink, LinkLineSaysTheRowsTheShowNeeds)
{
  sync_tempo_us = 465408;          // the show's score
  show_length_ms = 309262.608;     // the show's soundtrack
  testing::internal::CaptureStdout();
  Link();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "\tRocketUpdate() - linked to the editor at 127.0.0.1:" + std::to_string(editor.Port()) +
                     ", asking for 2 tracks; the show runs 5316 rows at 8 rows per beat: give the "
                     "editor as many\n");
}

// Right after its greeting the editor pauses the demo and sends its cursor's row. The
// demo, playing until then, tells no row of its own before it has applied them, whether
// they come in the greeting's write or after the track requests: the show ends on the
// editor's row, and once the editor plays it the rows go on from there (a row the show's
// float clock reads a hair early would be told back as the row before).
struct LinkCase {
  const char* what;
  bool        with_greeting;   // pause and row in the greeting's write; else after the requests
  double      show_row;        // where the show plays when it links
  uint32_t    cursor;          // the editor's row
};
static const LinkCase kLinkCases[] = {
  {"pause and row with the greeting", true, 37.6, 4},
  {"pause and row after the track requests", false, 37.6, 16},
  {"cursor at row 0", true, 12.2, 0},
  {"cursor on the show's own row", false, 37.6, 37},
};

class RocketLinking : public RocketLink, public testing::WithParamInterface<LinkCase> {};

TEST_P(RocketLinking, WhileTheShowPlaysEndsOnTheEditorsRow)
{
  const LinkCase& c = GetParam();
  sync_tempo_us = 465408;   // the show's tempo: rows 4 and 16 start between two floats
  PlayAt(c.show_row);
  std::string after_greeting = FakeEditor::PauseAtCursor(c.cursor);
  Link(c.with_greeting ? after_greeting : "");
  if (!c.with_greeting)
    editor.Send(after_greeting);
  Steps(5);
  EXPECT_EQ(editor.Received(), "") << "the demo told a row of its own";
  EXPECT_EQ(pauses, std::vector<int>{1});
  EXPECT_EQ(ShowRow(), (long long)c.cursor) << "the show is not on the editor's row";

  editor.Send(FakeEditor::Pause(0));
  Steps(5);
  EXPECT_EQ(editor.Received(), "") << "playing on the editor's row, the demo told another";
  show_ms = (float)SyncRowMillis(c.cursor + 1.5);
  Steps(3);
  EXPECT_EQ(editor.Received(), FakeEditor::SetRow(c.cursor + 1));
}

INSTANTIATE_TEST_SUITE_P(Cases, RocketLinking, testing::ValuesIn(kLinkCases),
                         [](const testing::TestParamInfo<LinkCase>& info) {
                           std::string name;
                           for (const char* c = info.param.what; *c; c++)
                             name += isalnum((unsigned char)*c) ? *c : '_';
                           return name;
                         });

// The show is playing on row 10 (the editor's cursor) when it is paused; the editor
// shows the last row it was told, and the show must stand on that row.
TEST_F(RocketLink, PausedEditorAndShowStandOnTheSameRow)
{
  static const struct {
    const char* what;
    bool        by_editor;      // the editor's PAUSE; else the show's own key
    double      row_at_pause;   // the show's time in the step the pause is read
  } kCases[] = {
    {"editor pauses mid-row", true, 10.6},
    {"editor pauses in the step the show enters the next row", true, 11.02},
    {"editor pauses after a long step, two rows on", true, 12.5},
    {"the show's own pause mid-row", false, 10.6},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Link(FakeEditor::PauseAtCursor(10));
    editor.Send(FakeEditor::Pause(0));
    ASSERT_TRUE(PumpUntil([] { return !show_paused; }));
    PlayAt(10.3);
    Steps(3);
    ASSERT_EQ(editor.Received(), "");

    show_ms = (float)SyncRowMillis(c.row_at_pause);
    if (c.by_editor)
      editor.Send(FakeEditor::Pause(1));
    else
      RecordPause(1);
    Steps(5);
    EXPECT_TRUE(show_paused);
    EXPECT_EQ(ShowRow(), (long long)EditorRow(10)) << "the show at " << show_ms << " ms";

    editor.Hangup();
    fake_now += 1.0;
    ASSERT_TRUE(PumpUntil([] { return !RocketLinked(); }));
    fake_now += 1.0;
  }
}

// The editor stands on the row the show stands on after every move the editor did not
// make or the show could not follow: the engine's own seeks while paused (its keys:
// +1 s, -10 s past 0, Page Down) and a row past the show's end asked for by the editor
// (End with more rows than the show has), paused or playing. The editor's own row is
// not told back. The show of 309 s at 128.92 BPM, 8 rows a beat: rows 0 to 5315.
TEST_F(RocketLink, EditorIsToldTheRowTheShowStandsOn)
{
  sync_tempo_us = 465408;
  show_length_ms = 309262.608;
  const struct {
    const char* what;
    bool        playing;
    double      engine_seek;   // ms past the row's start, the engine's own seek; NAN: none
    int         editor_row;    // the editor's SET_ROW; -1: none
    long long   told;          // the row the editor is told; -1: nothing
  } kCases[] = {
    {"Right while paused", false, 1000.0, -1, 27},
    {"Down while paused, back past 0", false, -10000.0, -1, 0},
    {"Page Down while paused", false, 111844.0 - SyncRowStartMillis(10), -1, 1922},
    {"the editor's row past the end, paused", false, NAN, 5999, 5315},
    {"the editor's row past the end, playing", true, NAN, 5999, 5315},
    {"the editor's own row, paused", false, NAN, 40, -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStdout();
    Link(FakeEditor::PauseAtCursor(10));
    testing::internal::GetCapturedStdout();
    Steps(3);
    ASSERT_EQ(ShowRow(), 10);
    if (c.playing) {
      editor.Send(FakeEditor::Pause(0));
      ASSERT_TRUE(PumpUntil([] { return !show_paused; }));
    }
    ASSERT_EQ(editor.Received(), "");
    if (!isnan(c.engine_seek))
      show_ms = (float)fmax(0.0, SyncRowStartMillis(10) + c.engine_seek);   // as TransportSeek places it
    if (c.editor_row >= 0)
      editor.Send(FakeEditor::SetRow((uint32_t)c.editor_row));
    Steps(5);
    EXPECT_EQ(editor.Received(), c.told >= 0 ? FakeEditor::SetRow((uint32_t)c.told) : "");
    EXPECT_EQ(ShowRow(), (long long)EditorRow(c.editor_row >= 0 ? c.editor_row : 10))
        << "the editor's cursor is not where the show is";

    editor.Hangup();
    fake_now += 1.0;
    ASSERT_TRUE(PumpUntil([] { return !RocketLinked(); }));
    fake_now += 1.0;
  }
}

// A key that is no number is refused with one line naming the track and the row: the
// track keeps the key it had on that row, the link stays, and what follows is applied.
TEST_F(RocketLink, KeysThatAreNoNumberAreRefused)
{
  static const struct {
    float       value;
    const char* said;
  } kCases[] = {{NAN, "nan"}, {INFINITY, "inf"}, {-INFINITY, "-inf"}};
  Link();
  editor.Send(FakeEditor::SetKey(1, 4, 0.5f, SYNC_LINEAR));
  ASSERT_TRUE(PumpUntil([] { return sync_key_count[1] == 1; }));
  int row = 5;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.said);
    testing::internal::CaptureStdout();
    editor.Send(FakeEditor::SetKey(1, 4, c.value, SYNC_STEP) + FakeEditor::SetKey(1, row, 1.0f, SYNC_STEP));
    bool applied = PumpUntil([] { return sync_key_count[1] == 2; });
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(applied) << "the key after it never came";
    EXPECT_EQ(out, std::string("\tRocketUpdate() - key on row 4 of track \"camera:x\" refused: its value is ") +
                       c.said + ", not a finite number\n");
    EXPECT_EQ(sync_keys[1][0].value, 0.5f);
    EXPECT_EQ(sync_keys[1][0].type, SYNC_LINEAR);
    EXPECT_TRUE(RocketLinked());
    editor.Send(FakeEditor::DeleteKey(1, row));
    ASSERT_TRUE(PumpUntil([] { return sync_key_count[1] == 1; }));
    row++;
  }
}

// The editor takes the connection; whether and when it answers the greeting. The link
// reads before it looks at the clock, so a greeting that waited on a stalled frame loop
// is taken.
TEST_F(RocketLink, GreetingAnsweredInTimeLinks)
{
  static const struct {
    const char* what;
    double      wait;        // seconds on the link's clock before the demo's next step
    bool        answer_first;   // the editor answers before the wait; else after it
  } kCases[] = {
    {"answered at once", 0.0, true},
    {"answered after 4.75 s", 4.75, false},
    {"answered, then read after a 6 s stall", 6.0, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    WaitForHello();
    if (c.answer_first)
      editor.Greet();
    fake_now += c.wait;
    if (!c.answer_first) {
      Steps(3);
      ASSERT_FALSE(editor.PeerClosed());
      editor.Greet();
    }
    testing::internal::CaptureStdout();
    bool linked = PumpUntil([] { return RocketLinked(); });
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(linked) << out;
    EXPECT_EQ(out.find("no answer"), std::string::npos) << out;
    TakeTrackRequests();

    editor.Hangup();
    ASSERT_TRUE(PumpUntil([] { return !RocketLinked(); }));
    fake_now += 1.0;
  }
}

// An editor that takes the connection and never answers is a lost editor after 5 s:
// said once, retried every second, and linked once it answers.
TEST_F(RocketLink, UnansweredGreetingIsALostEditor)
{
  std::string out;
  for (int attempt = 1; attempt <= 3; attempt++) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    WaitForHello();
    ASSERT_EQ(editor.Accepted(), attempt);
    testing::internal::CaptureStdout();
    fake_now += 4.75;
    Steps(3);
    bool early = editor.PeerClosed();
    fake_now += 0.25;
    bool dropped = PumpUntil([this] { return editor.PeerClosed(); });
    editor.ForgetPeerClosed();
    fake_now += 0.5;
    Steps(3);
    out += testing::internal::GetCapturedStdout();
    EXPECT_FALSE(early) << "dropped before 5 s";
    ASSERT_TRUE(dropped) << "still waiting after 5 s";
    EXPECT_EQ(editor.Accepted(), attempt) << "retried within the second";
    fake_now += 0.5;
  }
  EXPECT_EQ(out, "\tRocketUpdate() - no answer to the greeting within 5 s (editor at 127.0.0.1:" +
                     std::to_string(editor.Port()) +
                     "); retrying every second, the show goes on with the keys it has\n");
  Link();
  EXPECT_EQ(editor.Accepted(), 4);
}

TEST(RocketAddress, HostAndPortAreRead)
{
  static const struct {
    const char* text;
    bool        ok;
    const char* host;
    int         port;
  } kCases[] = {
    {NULL, true, "127.0.0.1", 1338},       {"", true, "127.0.0.1", 1338},
    {"10.0.0.2", true, "10.0.0.2", 1338},  {"editor:4000", true, "editor", 4000},
    {":1500", true, "127.0.0.1", 1500},    {"host:0", false, "", 0},
    {"host:70000", false, "", 0},          {"host:12x", false, "", 0},
    {"host:", false, "", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    char host[64] = "";
    int port = 0;
    ASSERT_EQ(ParseRocketAddress(c.text, host, sizeof host, &port), c.ok ? 1 : 0);
    if (c.ok) {
      EXPECT_STREQ(host, c.host);
      EXPECT_EQ(port, c.port);
    }
  }
}

}  // namespace
