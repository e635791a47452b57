// Hot reload on the small show tree, copied to a scratch folder: a good save takes
// effect in the same GL objects, a bad one keeps everything as it was, a hundred saves
// leave the GL object counts where they were, and the watcher turns a burst of saves
// into one reload.
#include "gl_harness.h"
#include "loaders_helpers.h"
#include "engine/clock.h"
#include "engine/engine.h"
#include "live/live.h"
#include "engine/worker.h"
#include "model/model.h"
#include "sync/sync.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <stdlib.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const char* const kGoodVhs   = "void main() { gl_FragColor = vec4(1.0, 0.0, 1.0, 1.0); }\n";
const char* const kBrokenVhs = "void main() { gl_FragColor = vec4(0.0) }\n";

void Write(const std::string& path, const std::string& text)
{
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string Read(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int TextureWidth(GLuint texture)
{
  GLint width = 0;
  glBindTexture(GL_TEXTURE_2D, texture);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  return width;
}

// Everything a reload may touch, to compare before and after a refused one.
struct ShowState {
  std::vector<GLuint> programs;
  std::vector<int> images;
  int noise_width;
  const aiScene* model;
  size_t model_textures;
  int tracks, mapping_entries, first_track_length;

  static ShowState Now()
  {
    ShowState s;
    for (int i = 0; i < NUM_PROGRAMS; i++) {
      const char* base;
      s.programs.push_back(*ShowProgram(i, &base));
    }
    for (int i = 0; i < NUM_IMAGES; i++)
      s.images.push_back(*startup_images[i].texture);
    s.noise_width = TextureWidth((GLuint)noise_tex);
    s.model = scene;
    s.model_textures = textureIdMap.size();
    s.tracks = timeline_trackcount;
    s.mapping_entries = mapping_count;
    s.first_track_length = timeline_tracklength[1];
    return s;
  }
  bool operator==(const ShowState& o) const
  {
    return programs == o.programs && images == o.images && noise_width == o.noise_width &&
           model == o.model && model_textures == o.model_textures && tracks == o.tracks &&
           mapping_entries == o.mapping_entries && first_track_length == o.first_track_length;
  }
};

class LiveReload : public testing::Test {
 protected:
  void SetUp() override { scratch_ = LoadScratchShow("nimbora-live"); }
  void TearDown() override
  {
    StopWatching();
    if (chdir("/") == 0)
      fs::remove_all(scratch_);
  }
  fs::path scratch_;
};

TEST_F(LiveReload, GoodAndBrokenShaderSavesLeaveObjectCountsUnchanged)
{
  glUseProgram(0);
  const int programs = CountGLPrograms(), shaders = CountGLShaders();
  const int textures = CountGLTextures();

  for (int round = 0; round < 50; round++) {
    SCOPED_TRACE(round);
    GLuint good = vhs_shaderProg;
    Write("data/shaders/vhs.fs", kBrokenVhs);
    ASSERT_EQ(0, ReloadFile("data/shaders/vhs.fs"));
    EXPECT_EQ(vhs_shaderProg, good);               // the last good program stays
    ASSERT_NE(ShaderBanner(NUM_PROGRAMS - 1), nullptr);
    EXPECT_STREQ(ShaderBanner(NUM_PROGRAMS - 1)->file, "data/shaders/vhs.fs");
    EXPECT_NE(std::string(ShaderBanner(NUM_PROGRAMS - 1)->log).find("error"), std::string::npos);

    Write("data/shaders/vhs.fs", kGoodVhs);
    ASSERT_EQ(1, ReloadFile("data/shaders/vhs.fs"));
    EXPECT_NE(vhs_shaderProg, good);
    EXPECT_EQ(ShaderBanner(NUM_PROGRAMS - 1), nullptr);   // a good save clears the banner
    glUseProgram(vhs_shaderProg);                  // in use when the next save replaces it
  }
  glUseProgram(0);
  EXPECT_EQ(CountGLPrograms(), programs);
  EXPECT_EQ(CountGLShaders(), shaders);
  EXPECT_EQ(CountGLTextures(), textures);
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// A long session rebuilds programs thousands of times and the driver keeps handing out
// higher names: the object counts still see programs named past the first thousands.
TEST_F(LiveReload, ObjectCountsSeeNamesPastTheFirstThousands)
{
  glUseProgram(0);
  const int programs = CountGLPrograms(), shaders = CountGLShaders();
  for (int i = 0; i < 5000; i++)
    glDeleteProgram(glCreateProgram());

  Write("data/shaders/vhs.fs", kGoodVhs);
  ASSERT_EQ(1, ReloadFile("data/shaders/vhs.fs"));
  ASSERT_GT(vhs_shaderProg, 5000u);
  EXPECT_EQ(CountGLPrograms(), programs);
  EXPECT_EQ(CountGLShaders(), shaders);
}

// What a user may leave on disk by accident: each is refused and changes nothing.
enum Damage { EMPTY, REMOVED, GARBAGE, FIRST_HALF };
struct BadSave {
  const char* path;
  Damage damage;
};
const BadSave kBadSaves[] = {
  {"data/shaders/vhs.fs", EMPTY},         {"data/shaders/vhs.vs", REMOVED},
  {"data/shaders/eye.fs", GARBAGE},       {"data/gfx/noise.jpg", EMPTY},
  {"data/gfx/noise.jpg", REMOVED},        {"data/gfx/noise.jpg", FIRST_HALF},
  {"data/models/figure01.obj", GARBAGE},  {"data/models/figure01.obj", REMOVED},
  {"data/models/figure01_skin.png", EMPTY},
  {"data/music/music.mid", EMPTY},        {"data/music/music.mid", GARBAGE},
  {"data/music/music.mid", FIRST_HALF},   {"data/music/mapping.txt", EMPTY},
  {"data/music/mapping.txt", REMOVED},    {"data/music/main_theme.mp3", GARBAGE},
};

TEST_F(LiveReload, BadSavesKeepTheLastGoodVersion)
{
  for (const BadSave& bad : kBadSaves) {
    SCOPED_TRACE(std::string(bad.path) + " damage " + std::to_string(bad.damage));
    std::string good = Read(bad.path);
    ShowState before = ShowState::Now();
    switch (bad.damage) {
    case EMPTY:      Write(bad.path, ""); break;
    case REMOVED:    fs::remove(bad.path); break;
    case GARBAGE:    Write(bad.path, "this is not what the name says\n"); break;
    case FIRST_HALF: Write(bad.path, good.substr(0, good.size() / 2)); break;
    }
    EXPECT_EQ(0, ReloadFile(bad.path));
    EXPECT_TRUE(ShowState::Now() == before);
    Write(bad.path, good);
  }
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(LiveReload, FilesTheShowDoesNotReadAreLeftAlone)
{
  const char* const kOthers[] = {"data/shaders/vhs.fs.swp", "data/shaders/other.fs",
                                 "data/gfx/4913", "data/music/notes.txt", "data/readme"};
  ShowState before = ShowState::Now();
  for (const char* path : kOthers) {
    Write(path, "x");
    EXPECT_EQ(-1, ReloadFile(path)) << path;
  }
  EXPECT_TRUE(ShowState::Now() == before);
}

TEST_F(LiveReload, GoodSavesTakeEffectInTheSameObjects)
{
  // An image: the same texture name, the new picture's size.
  GLuint noise = (GLuint)noise_tex;
  int width = TextureWidth(noise);
  fs::copy_file(SourcePath("tests/fixtures/loaders/model/first.png"), "data/gfx/noise.jpg",
                fs::copy_options::overwrite_existing);
  ASSERT_EQ(1, ReloadFile("data/gfx/noise.jpg"));
  EXPECT_EQ((GLuint)noise_tex, noise);
  EXPECT_NE(TextureWidth(noise), width);

  // The mapping: slot numbers follow the file, and the cursors stand at the clock.
  millis = 1000.0f;
  std::string mapping = Read("data/music/mapping.txt");
  Write("data/music/mapping.txt", "7,kick,trig\n");
  ASSERT_EQ(1, ReloadFile("data/music/mapping.txt"));
  ASSERT_EQ(mapping_count, 1);
  EXPECT_EQ(mapping_paramnum[0], 7);

  // The score, rewritten as it was: reloaded, with the cursors where a seek puts them.
  std::string score = Read("data/music/music.mid");
  Write("data/music/music.mid", score);
  ASSERT_EQ(1, ReloadFile("data/music/music.mid"));
  std::vector<int> cursors(timeline_trackindex, timeline_trackindex + MAX_TRACKS);
  SeekShaderParams(millis);
  EXPECT_EQ(cursors, std::vector<int>(timeline_trackindex, timeline_trackindex + MAX_TRACKS));

  // The model: a new scene, the old one released.
  const aiScene* old = scene;
  ASSERT_EQ(1, ReloadFile("data/models/figure01.obj"));
  EXPECT_NE(scene, old);
  EXPECT_GT(scene->mNumMeshes, 0u);
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// An editor's save is several events (a new file renamed over the old, or writes in
// place); a burst of saves within the settle time is one reload.
TEST_F(LiveReload, WatcherReloadsABurstOnce)
{
  ASSERT_EQ(1, StartWatching("data"));
  GLuint first = vhs_shaderProg;
  for (int i = 0; i < 5; i++) {
    Write("data/shaders/vhs.fs.tmp", kGoodVhs);
    fs::rename("data/shaders/vhs.fs.tmp", "data/shaders/vhs.fs");
    Write("data/shaders/vhs.fs", kGoodVhs);
    PollWatcher();
  }
  std::set<GLuint> seen;
  for (double until = MonotonicSeconds() + kSaveMissedAfter; seen.empty() && MonotonicSeconds() < until;) {
    usleep(10000);
    PollWatcher();
    if (vhs_shaderProg != first)
      seen.insert(vhs_shaderProg);
  }
  for (int i = 0; i < 100; i++) {                      // and nothing after it for a second, 20 settle times
    usleep(10000);
    PollWatcher();
    seen.insert(vhs_shaderProg);
  }
  EXPECT_EQ(seen.size(), 1u) << "reloads: " << seen.size();
  EXPECT_NE(vhs_shaderProg, first);
}

// A new program costs its first frame a compile to machine code, so however many shaders
// come in at once (R, a folder copied back) each frame pays for one: the frame loop's
// two steps a frame rebuild one program, the next frame the next.
TEST_F(LiveReload, WatcherRebuildsOneProgramPerFrame)
{
  ASSERT_EQ(1, StartWatching("data"));
  GLuint vhs = vhs_shaderProg, fsquad = fsquad_shaderProg;
  Write("data/shaders/vhs.fs", kGoodVhs);
  Write("data/shaders/fsquad.fs", kGoodVhs);
  int rebuilt = 0;
  for (double until = MonotonicSeconds() + kSaveMissedAfter; rebuilt == 0 && MonotonicSeconds() < until;) {
    usleep(10000);
    PollWatcher();
    PollWatcher();                                      // idle's step and display's
    rebuilt = (vhs_shaderProg != vhs) + (fsquad_shaderProg != fsquad);
  }
  EXPECT_EQ(rebuilt, 1) << "one frame rebuilt " << rebuilt << " programs";
  frame++;
  PollWatcher();
  EXPECT_NE(vhs_shaderProg, vhs);
  EXPECT_NE(fsquad_shaderProg, fsquad);
}

// ---------------------------------------------------------------- the watcher under hostile use

// A good vhs.fs that no earlier save had, saved as editors save. Returns how long it
// took the program in use to be built from it, s, or -1 when it was not within
// kSaveMissedAfter: it never came in.
double SaveComesIn(const std::string& dir, int n)
{
  std::string marker = "// save " + std::to_string(n) + " " + std::to_string(getpid());
  Write(dir + "/shaders/vhs.fs.new", std::string(kGoodVhs) + marker + "\n");
  fs::rename(dir + "/shaders/vhs.fs.new", dir + "/shaders/vhs.fs");
  const double saved = MonotonicSeconds();
  if (!SeenWithin(kSaveMissedAfter, [&] { return SourcesOf(vhs_shaderProg).find(marker) != std::string::npos; }))
    return -1.0;
  return MonotonicSeconds() - saved;
}

// How soon a save came in: a figure, not a limit.
void SayLatency(const char* after, double seconds)
{
  if (seconds >= 0.0)
    printf("live reload: after %s, a save came in after %.0f ms\n", after, seconds * 1000.0);
}

struct Disturbance {
  const char* what;
  const char* command;     // run by bash in the show's folder, as a user would type it
};

// The reproductions of the watcher's faults: each came before a save that was never seen.
const Disturbance kDisturbances[] = {
  {"a hundred files the show does not read", "touch data/t_{1..100}.txt"},
  {"eleven more folders, then data/shaders replaced by a fresh copy",
   "mkdir data/bak{1..11} && rm -rf data/shaders && cp -r shaders.copy data/shaders"},
  {"data/ moved away and copied back", "mv data data.old && cp -r data.old data"},
  {"data/shaders moved away and back", "mv data/shaders shaders.away && mv shaders.away data/shaders"},
  {"data/ deleted and made again", "cp -r data data.copy && rm -rf data && mv data.copy data"},
};

void PrintTo(const Disturbance& d, std::ostream* os) { *os << d.what; }

class WatcherAfter : public LiveReload, public testing::WithParamInterface<Disturbance> {};

TEST_P(WatcherAfter, TwoSavesInARowAreSeen)
{
  const Disturbance& d = GetParam();
  ASSERT_EQ(0, system("cp -r data/shaders shaders.copy"));
  ASSERT_EQ(1, StartWatching("data"));
  testing::internal::CaptureStdout();
  ASSERT_EQ(0, system((std::string("bash -c '") + d.command + "'").c_str())) << d.command;
  double first = SaveComesIn("data", 1);
  double second = SaveComesIn("data", 2);
  std::string log = testing::internal::GetCapturedStdout();
  SayLatency(d.what, first);
  SayLatency(d.what, second);
  EXPECT_GE(first, 0.0) << "the first save never came in\n" << log;
  EXPECT_GE(second, 0.0) << "the second save never came in\n" << log;
  EXPECT_EQ(log.find("ReloadFile(\"data/t_"), std::string::npos) << "files the show does not read";

  // What was moved away is no longer the show's: a save there changes nothing.
  if (fs::exists("data.old")) {
    GLuint program = vhs_shaderProg;
    Write("data.old/shaders/vhs.fs", kBrokenVhs);
    EXPECT_FALSE(SeenWithin(0.5, [&] { return vhs_shaderProg != program || ShaderBanner(NUM_PROGRAMS - 1); }));
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, WatcherAfter, testing::ValuesIn(kDisturbances));

// More events than the kernel queues: the log says changes were lost, everything is
// reloaded, and watching goes on.
TEST_F(LiveReload, AnOverflowSaysChangesWereLostAndReloadsEverything)
{
  ASSERT_EQ(1, StartWatching("data"));
  int queued = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
  fs::create_directories("data/music/burst");
  for (int i = 0; i < queued / 2 + 1000; i++) {   // a create and a close-write each
    int fd = open(("data/t_" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  testing::internal::CaptureStdout();
  EXPECT_TRUE(SeenWithin(kSaveMissedAfter, [] { return PendingReloads() == 0 && WorkerPending() == 0; }));
  double seen = SaveComesIn("data", 3);
  std::string log = testing::internal::GetCapturedStdout();
  SayLatency("an overflow", seen);
  EXPECT_NE(log.find("--- NIMBORA ENGINE: PollWatcher() - the kernel's event queue overflowed: changes were "
                     "lost; watching data/ afresh and reloading everything\n"), std::string::npos) << log;
  EXPECT_NE(log.find("--- NIMBORA ENGINE: ReloadEverything()\n"), std::string::npos);
  for (const char* path : {"data/shaders/vhs.vs", "data/gfx/noise.jpg", MODEL_PATH, MIDI_PATH})
    EXPECT_NE(log.find(std::string("--- NIMBORA ENGINE: ReloadFile(\"") + path + "\")\n"), std::string::npos) << path;
  EXPECT_GE(seen, 0.0) << "watching goes on";
}

// A score is read on the worker: nothing changes until the frame loop takes it, and
// then the log has a summary, not the event dump again.
std::vector<int> score_outcomes;
void ScoreDone(const char*, int outcome, const char*) { score_outcomes.push_back(outcome); }

TEST_F(LiveReload, AScoreIsReadOffTheFrameLoopAndSummed)
{
  int tracks = timeline_trackcount;
  score_outcomes.clear();
  testing::internal::CaptureStdout();
  ReplaceScore(MIDI_PATH, ScoreDone);
  EXPECT_TRUE(score_outcomes.empty());
  WaitForWorker();
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(score_outcomes, std::vector<int>{REPLACE_DONE});
  EXPECT_EQ(timeline_trackcount, tracks);
  EXPECT_TRUE(std::regex_search(log, std::regex("--- NIMBORA ENGINE: ReplaceScore\\(\"data/music/music.mid\"\\) - "
                                                "[0-9]+ tracks, [0-9]+ events, [0-9]+ us per quarter\n")))
      << log;
  EXPECT_NE(log.find("--- NIMBORA ENGINE: ParseMIDITimeline(\"data/music/mapping.txt\")"), std::string::npos);
  for (const char* dump : {"# Track", "track length:", "LoadMIDIEventList("})
    EXPECT_EQ(log.find(dump), std::string::npos) << dump;
}

struct TrackSave {
  const char* what;
  std::string bytes;      // "" with gone: the file deleted
  bool        gone;
  int         result;     // ReloadFile's
  int         keys;       // the track's keys after it
  const char* line;       // a line of the log it gives
};

// A track's file deleted, damaged or saved while running.
TEST_F(LiveReload, ATrackFileThatGoesOrBreaksKeepsItsKeys)
{
  ForgetSyncTracks();
  int track = AddSyncTrack("fade");
  SetSyncKey(track, 0, 1.0f, SYNC_LINEAR);
  SetSyncKey(track, 8, 2.0f, SYNC_STEP);
  ASSERT_EQ(0, SaveSyncTrack(SYNC_DIR, track));
  const char* path = "data/sync/sync_fade.track";
  std::string three = Read(path);
  three[0] = 3;                                       // three keys: one more after the two
  three += std::string("\x10\0\0\0\0\0\x40\x40\0", 9);
  const TrackSave kSaves[] = {
    {"deleted", "", true, 0, 2,
     "\tReplaceSyncTrack() - data/sync/sync_fade.track is gone: the 2 keys of \"fade\" stay until the next "
     "save, and the next start will read none\n"},
    {"damaged", "abc", false, 0, 2, "\tLoadSyncTrack() - \"data/sync/sync_fade.track\" refused: "},
    {"good", three, false, 1, 3, "--- NIMBORA ENGINE: ReloadFile() success\n"},
  };
  for (const TrackSave& save : kSaves) {
    SCOPED_TRACE(save.what);
    if (save.gone)
      fs::remove(path);
    else
      Write(path, save.bytes);
    testing::internal::CaptureStdout();
    EXPECT_EQ(save.result, ReloadFile(path));
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(sync_key_count[track], save.keys);
    EXPECT_NE(log.find(save.line), std::string::npos) << log;
  }
  ForgetSyncTracks();
}


// R rebuilds a program only where its files changed: one built from exactly what they
// hold is kept (a rebuilt program costs its first frame a compile), one changed behind
// the watcher's back is rebuilt. A save always rebuilds.
TEST_F(LiveReload, RKeepsProgramsBuiltFromWhatTheirFilesHold)
{
  GLuint vhs = vhs_shaderProg, fsquad = fsquad_shaderProg;
  Write("data/shaders/fsquad.fs", kGoodVhs);           // not watching: only R sees it
  testing::internal::CaptureStdout();
  ReloadEverything();
  bool done = SeenWithin(kSaveMissedAfter, [] { return PendingReloads() == 0 && WorkerPending() == 0; });
  std::string log = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(done);
  EXPECT_EQ(vhs_shaderProg, vhs) << log;
  EXPECT_NE(fsquad_shaderProg, fsquad);
  EXPECT_NE(SourcesOf(fsquad_shaderProg).find("vec4(1.0, 0.0, 1.0, 1.0)"), std::string::npos);

  ASSERT_EQ(1, StartWatching("data"));
  Write("data/shaders/vhs.fs", Read("data/shaders/vhs.fs"));
  EXPECT_TRUE(SeenWithin(kSaveMissedAfter, [&] { return vhs_shaderProg != vhs; })) << "a save of the same text rebuilds";
}

}  // namespace
