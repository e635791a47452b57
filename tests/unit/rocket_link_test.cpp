// The Rocket editor link against a fake editor on 127.0.0.1: the greeting and the
// track requests, every editor command, the rows the demo reports, garbage from the
// editor (dropped with one message, then linked again), and an editor that goes away
// (reported once, retried every second by the link's clock, which the test holds).
#include "sync/sync.h"
#include "../fake_editor.h"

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
static void RecordSeek(double ms)   { seeks.push_back(ms); }
static void RecordPause(int paused) { pauses.push_back(paused); }
static void RecordSave(void)        { saves++; }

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
    SetRocketClock(FakeNow);
    ASSERT_NE(editor.Listen(), 0);
    RocketHooks hooks = {RecordSeek, RecordPause, RecordSave};
    testing::internal::CaptureStdout();
    ASSERT_TRUE(RocketStart("127.0.0.1", editor.Port(), &hooks));
    testing::internal::GetCapturedStdout();
  }
  void TearDown() override
  {
    RocketStop();
    SetRocketClock(NULL);
  }

  std::function<void()> Step()
  {
    return [this] { RocketUpdate(row, playing); };
  }
  bool PumpUntil(const std::function<bool()>& done) { return editor.Pump(Step(), done); }
  void Steps(int n) { editor.Pump(Step(), [] { return false; }, n); }

  // Takes the next connection through the greeting and the track requests.
  void Link()
  {
    ASSERT_TRUE(PumpUntil([this] { return editor.Received().size() >= strlen(kHello); }))
        << "no greeting from the demo";
    EXPECT_EQ(editor.Received().substr(0, strlen(kHello)), kHello);
    editor.Consume(strlen(kHello));
    editor.Greet();
    std::string asks = FakeEditor::GetTrack("fade") + FakeEditor::GetTrack("camera:x");
    ASSERT_TRUE(PumpUntil([&] { return editor.Received().size() >= asks.size(); }));
    EXPECT_EQ(editor.Received(), asks);
    editor.Consume(asks.size());
    EXPECT_TRUE(RocketLinked());
  }

  FakeEditor editor;
  double row = 0.0;
  int playing = 0;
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
              FakeEditor::SetKey(1, 4, NAN, SYNC_STEP));
  ASSERT_TRUE(PumpUntil([] { return sync_key_count[0] == 2 && sync_key_count[1] == 1; }));
  EXPECT_FLOAT_EQ(SyncTrackValue(0, 8.0), 2.0f);
  EXPECT_TRUE(isnan(SyncTrackValue(1, 4.0)));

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
  EXPECT_DOUBLE_EQ(seeks[0], SyncRowMillis(32.0));
  EXPECT_EQ(pauses, (std::vector<int>{1, 0}));
  EXPECT_TRUE(RocketLinked());
}

// The demo tells the whole row, only while playing and only when it changes.
TEST_F(RocketLink, DemoTellsTheWholeRowWhilePlaying)
{
  Link();
  static const struct {
    double row;
    int    playing;
    int    sent;   // the row the editor gets, -1 for nothing
  } kCases[] = {
    {0.5, 1, 0}, {0.9, 1, -1}, {1.2, 1, 1}, {7.0, 0, -1}, {7.3, 1, 7}, {7.9, 1, -1}, {3.0, 1, 3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE("row " + std::to_string(c.row) + " playing " + std::to_string(c.playing));
    row = c.row;
    playing = c.playing;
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
