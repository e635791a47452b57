// Live mode and scene files, on the small show tree in a scratch folder: a saved scene
// file is rebuilt, or refused with the last good one drawing on and its compiler's log
// on the banner, and the GL object counts stay flat; a rebuilt file's bindings are
// checked again against its new inputs; a saved playlist is swapped in whole or
// refused whole; a scene file that a saved playlist names loads when its file comes;
// live mode opens on a broken playlist or scene file and a good save brings it in.
#include "gl_harness.h"
#include "loaders_helpers.h"
#include "scene_fixture.h"
#include "engine/engine.h"
#include "isf/scene_files.h"
#include "live/live.h"

#include <SOIL/SOIL.h>
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A colour input painted everywhere (green by default).
const char* const kSolid = R"(/*{"ISFVSN": "2", "INPUTS": [{"NAME": "colour", "TYPE": "color", "DEFAULT": [0, 1, 0, 1]}]}*/
void main() { gl_FragColor = colour; }
)";
// The same input painted with red and blue swapped.
const char* const kSwapped = R"(/*{"ISFVSN": "2", "INPUTS": [{"NAME": "colour", "TYPE": "color", "DEFAULT": [0, 1, 0, 1]}]}*/
void main() { gl_FragColor = colour.bgra; }
)";
// Two undeclared names on the file's lines 3 and 4: a log of more than one line.
const char* const kBrokenFs = R"(/*{"ISFVSN": "2", "INPUTS": [{"NAME": "colour", "TYPE": "color"}]}*/
void main() {
  vec4 a = colour * undeclared_one;
  gl_FragColor = a + undeclared_two;
}
)";
const char* const kGoodVs = "void main() { isf_vertShaderInit(); }\n";
const char* const kBrokenVs = "void main() { isf_vertShaderInit() }\n";
// The input renamed: tint, blue by default.
const char* const kRenamed = R"(/*{"ISFVSN": "2", "INPUTS": [{"NAME": "tint", "TYPE": "color", "DEFAULT": [0, 0, 1, 1]}]}*/
void main() { gl_FragColor = tint; }
)";
// An imported image, read at its middle.
const char* const kImports = R"(/*{"ISFVSN": "2", "IMPORTED": {"dot": {"PATH": "dot.bmp"}}}*/
void main() { gl_FragColor = IMG_NORM_PIXEL(dot, vec2(0.5)); }
)";

const char* const kRedPlaylist = "0 solid colour=1,0,0,1\n300000 end\n";

const uint32_t kRed = 0xFF0000FF, kGreen = 0x00FF00FF, kBlue = 0x0000FFFF, kMagenta = 0xFF00FFFF;
const uint32_t kYellow = 0xFFFF00FF;

void Write(const std::string& path, const std::string& text)
{
  if (text == "-")
    fs::remove(path);
  else
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A 4x4 picture of one colour (0..255 each), as a BMP the scene files' reader takes.
void WriteImage(const std::string& path, unsigned char r, unsigned char g, unsigned char b)
{
  unsigned char pixels[4 * 4 * 3];
  for (int i = 0; i < 16; i++) {
    pixels[3 * i] = r;
    pixels[3 * i + 1] = g;
    pixels[3 * i + 2] = b;
  }
  ASSERT_EQ(1, SOIL_save_image(path.c_str(), SOIL_SAVE_TYPE_BMP, 4, 4, 3, pixels));
}

// The show's final picture at music time ms, drawn through the frame loop.
uint32_t Shown(double ms)
{
  SetTestMillis(ms);
  StepShow();
  display();
  RGBA p = PixelOf(fake_framebuffer, 4, 4);
  return (uint32_t)p.r << 24 | (uint32_t)p.g << 16 | (uint32_t)p.b << 8 | (uint32_t)p.a;
}

// The banner's reason for file, or "" when it is not on the banner.
std::string OnBanner(const char* file)
{
  for (int i = 0; i < BrokenFileCount(); i++) {
    const char* reason;
    if (strcmp(BrokenFile(i, &reason), file) == 0)
      return reason;
  }
  return "";
}

// Every file on the banner with its reason, for messages.
std::string Banner()
{
  std::string all;
  for (int i = 0; i < BrokenFileCount(); i++) {
    const char* reason;
    const char* file = BrokenFile(i, &reason);
    all += std::string(file) + ": " + reason + "\n";
  }
  return all;
}

// ReloadFile's outcome, its log kept in *log.
int Reload(const char* path, std::string* log)
{
  testing::internal::CaptureStdout();
  int outcome = ReloadFile(path);
  *log = testing::internal::GetCapturedStdout();
  return outcome;
}

class LiveSceneFiles : public testing::Test {
 protected:
  void SetUp() override
  {
    scratch_ = LoadScratchShow("nimbora-live-isf");
    fs::create_directories("data/scenes");
    startup_stands_in = 1;
  }
  void TearDown() override
  {
    StopWatching();
    startup_stands_in = 0;
    if (chdir("/") == 0)
      fs::remove_all(scratch_);
  }
  // The scene files' start-up stage, as live mode runs it; its log.
  static std::string StartUp()
  {
    testing::internal::CaptureStdout();
    RunStartupStages(STAGE_SCENES, STAGE_SCENES, 0, NULL);
    return testing::internal::GetCapturedStdout();
  }
  // Starts on one scene file, solid, that the playlist paints red.
  static void StartRed()
  {
    Write("data/scenes/solid.fs", kSolid);
    Write(PLAYLIST_PATH, kRedPlaylist);
    StartUp();
    ASSERT_EQ(Shown(1000), kRed);
  }
  fs::path scratch_;
};

// ---------------------------------------------------------------- saves of a scene file

struct Save {
  const char* path;
  const char* text;            // "-": the file deleted
  int         outcome;         // ReloadFile's
  uint32_t    shown;           // the picture after it
  const char* on_banner;       // "" none; else what the banner's reason holds
};
const Save kSaves[] = {
  {"data/scenes/solid.fs", kBrokenFs, 0, kRed, "solid.fs:3("},
  {"data/scenes/solid.fs", kSwapped, 1, kBlue, ""},
  {"data/scenes/solid.vs", kBrokenVs, 0, kBlue, "solid.vs:1("},
  {"data/scenes/solid.vs", kGoodVs, 1, kBlue, ""},
  {"data/scenes/solid.fs", kSolid, 1, kRed, ""},
  {"data/scenes/solid.vs", "-", 1, kRed, ""},
};

TEST_F(LiveSceneFiles, SavesRebuildOrKeepTheLastGoodAndLeaveObjectCountsFlat)
{
  ASSERT_NO_FATAL_FAILURE(StartRed());
  ASSERT_STREQ(SceneName(PlaylistScene(0)), "solid");
  char lines[4][96];
  ASSERT_EQ(SceneFileInputLines(lines, 4), 1);
  EXPECT_STREQ(lines[0], "colour = 1.00,0.00,0.00,1.00 (set)");
  DrawHUD();                                     // the scene file's inputs on it
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);

  int textures = 0, framebuffers = 0, programs = 0, shaders = 0;
  for (int round = 0; round < 4; round++) {
    for (const Save& save : kSaves) {
      SCOPED_TRACE("round " + std::to_string(round) + ": " + save.path + " " + std::to_string(&save - kSaves));
      Write(save.path, save.text);
      std::string log;
      ASSERT_EQ(Reload(save.path, &log), save.outcome) << log;
      EXPECT_EQ(Shown(1000 + round), save.shown);
      const std::string reason = OnBanner("data/scenes/solid.fs");
      if (save.on_banner[0] == '\0') {
        EXPECT_EQ(reason, "");
      } else {
        EXPECT_NE(reason.find(save.on_banner), std::string::npos) << reason;
        EXPECT_NE(reason.find("error"), std::string::npos) << reason;
        EXPECT_NE(log.find("\tLoadSceneFile() - data/scenes/solid.fs: the last good version draws on\n"),
                  std::string::npos) << log;
      }
    }
    if (round == 0)
      continue;                                  // counted once everything was made once
    glUseProgram(0);
    if (round == 1) {
      textures = CountGLTextures(), framebuffers = CountGLFramebuffers();
      programs = CountGLPrograms(), shaders = CountGLShaders();
    } else {
      EXPECT_EQ(CountGLTextures(), textures);
      EXPECT_EQ(CountGLFramebuffers(), framebuffers);
      EXPECT_EQ(CountGLPrograms(), programs);
      EXPECT_EQ(CountGLShaders(), shaders);
    }
  }
  // A broken .fs logs an error on each of its two lines: both reach the banner.
  Write("data/scenes/solid.fs", kBrokenFs);
  std::string log;
  ASSERT_EQ(Reload("data/scenes/solid.fs", &log), 0);
  const std::string reason = OnBanner("data/scenes/solid.fs");
  EXPECT_NE(reason.find("\nsolid.fs:4("), std::string::npos) << "the log's later lines: " << reason;
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// A file whose input is renamed: the playlist's binding no longer fits, the input keeps
// its default and the playlist is on the banner until one of the two is saved to fit.
TEST_F(LiveSceneFiles, ARebuiltFilesBindingsAreCheckedAgainstItsNewInputs)
{
  ASSERT_NO_FATAL_FAILURE(StartRed());

  std::string log;
  Write("data/scenes/solid.fs", kRenamed);
  ASSERT_EQ(Reload("data/scenes/solid.fs", &log), 1) << log;
  EXPECT_EQ(Shown(1001), kBlue) << "tint's default";
  EXPECT_EQ(OnBanner(PLAYLIST_PATH),
            "line 1: input \"colour\": the scene file has no such input (that input stays at its default)");
  char lines[4][96];
  ASSERT_EQ(SceneFileInputLines(lines, 4), 1);
  EXPECT_STREQ(lines[0], "tint = 0.00,0.00,1.00,1.00 (default)");

  Write(PLAYLIST_PATH, "0 solid tint=0,1,0,1\n300000 end\n");
  ASSERT_EQ(Reload(PLAYLIST_PATH, &log), 1) << log;
  EXPECT_EQ(Shown(1002), kGreen);
  EXPECT_EQ(OnBanner(PLAYLIST_PATH), "");

  // The other way round: a playlist naming an input the file does not have yet is
  // refused, and read again once the file's save gives it that input.
  Write(PLAYLIST_PATH, kRedPlaylist);
  ASSERT_EQ(Reload(PLAYLIST_PATH, &log), 0) << log;
  EXPECT_EQ(Shown(1003), kGreen) << "the last good playlist stays";
  EXPECT_EQ(OnBanner(PLAYLIST_PATH).rfind("line 1: input \"colour\"", 0), 0u) << OnBanner(PLAYLIST_PATH);
  Write("data/scenes/solid.fs", kSolid);
  ASSERT_EQ(Reload("data/scenes/solid.fs", &log), 1) << log;
  EXPECT_EQ(Shown(1004), kRed);
  EXPECT_EQ(OnBanner(PLAYLIST_PATH), "");
  EXPECT_EQ(BrokenFileCount(), 0) << Banner();
}

// A rebuilt scene that is shown starts afresh, as after a seek (FRAMEINDEX from 0); a
// rebuilt scene that is not shown leaves the one shown counting on.
TEST_F(LiveSceneFiles, ARebuiltSceneStartsAfreshOnlyWhenShown)
{
  const char* const kCounter = "/*{\"ISFVSN\": \"2\"}*/\n"
                               "void main() { gl_FragColor = vec4(float(FRAMEINDEX) / 255.0, 0.0, 0.0, 1.0); }\n";
  Write("data/scenes/counter.fs", kCounter);
  Write("data/scenes/solid.fs", kSolid);
  Write(PLAYLIST_PATH, "0 counter\n5000 solid\n300000 end\n");
  StartUp();
  for (int i = 0; i < 3; i++)
    ASSERT_EQ(Shown(1000 + 10 * i), (uint32_t)i << 24 | 0xFF);
  std::string log;
  ASSERT_EQ(Reload("data/scenes/solid.fs", &log), 1) << log;
  EXPECT_EQ(Shown(1030), 3u << 24 | 0xFF) << "not shown: the counter counts on";
  ASSERT_EQ(Reload("data/scenes/counter.fs", &log), 1) << log;
  EXPECT_EQ(Shown(1040), 0u << 24 | 0xFF) << "shown: it starts afresh";
  EXPECT_EQ(Shown(1050), 1u << 24 | 0xFF);
}

// ---------------------------------------------------------------- saves of the playlist

struct Refused {
  const char* what;
  const char* text;
  const char* reason;          // how the banner's reason starts
};
const Refused kRefused[] = {
  {"a start that goes back", "0 solid\n2000 1\n1000 2\n300000 end\n", "line 3: "},
  {"an input the file lacks", "0 solid\n1000 solid amount=1\n300000 end\n",
   "line 2: input \"amount\": the scene file has no such input"},
  {"a colour of one number", "0 solid colour=1\n300000 end\n", "line 1: input \"colour\" is a color"},
  {"no end", "0 solid\n1000 2\n", ""},
  {"a binding of a built-in scene's entry", "0 1 colour=1,0,0,1\n300000 end\n", "line 1: "},
};

TEST_F(LiveSceneFiles, APlaylistSaveIsSwappedInWholeOrRefusedWhole)
{
  ASSERT_NO_FATAL_FAILURE(StartRed());
  for (const Refused& r : kRefused) {
    SCOPED_TRACE(r.what);
    Write(PLAYLIST_PATH, r.text);
    std::string log;
    EXPECT_EQ(Reload(PLAYLIST_PATH, &log), 0) << log;
    EXPECT_EQ(PlaylistEntries(), 1);
    EXPECT_EQ(PlaylistStart(1), 300000.0f);
    EXPECT_EQ(Shown(1000), kRed);
    const std::string reason = OnBanner(PLAYLIST_PATH);
    EXPECT_NE(reason, "");
    EXPECT_EQ(reason.rfind(r.reason, 0), 0u) << reason;
    EXPECT_NE(log.find("--- NIMBORA ENGINE: ReloadFile(\"data/playlist.txt\") failed: the last good version stays\n"),
              std::string::npos) << log;
  }

  // Whole: three entries, each with its own bindings, and one summary line.
  Write(PLAYLIST_PATH, "0 solid colour=0,0,1,1\n1000 1\n2000 solid\n5000 end\n");
  std::string log;
  ASSERT_EQ(Reload(PLAYLIST_PATH, &log), 1) << log;
  EXPECT_EQ(log,
            "--- NIMBORA ENGINE: ReloadFile(\"data/playlist.txt\")\n"
            "--- NIMBORA ENGINE: LoadPlaylist(\"data/playlist.txt\")\n"
            "--- NIMBORA ENGINE: LoadPlaylist(\"data/playlist.txt\") success: 3 entries, 1 scene files, "
            "the end at 5000 ms\n"
            "--- NIMBORA ENGINE: ReloadFile() success\n");
  EXPECT_EQ(OnBanner(PLAYLIST_PATH), "");
  ASSERT_EQ(PlaylistEntries(), 3);
  EXPECT_EQ(PlaylistScene(1), 1);
  EXPECT_EQ(PlaylistStart(2), 2000.0f);
  EXPECT_EQ(Shown(500), kBlue);
  EXPECT_EQ(Shown(2500), kGreen) << "the third entry binds nothing";

  // Deleted: the built-in playlist again.
  fs::remove(PLAYLIST_PATH);
  ASSERT_EQ(Reload(PLAYLIST_PATH, &log), 1) << log;
  EXPECT_EQ(PlaylistEntries(), NUM_PLAYLIST);
  EXPECT_EQ(PlaylistStart(1), playlist[1].start_ms);
  EXPECT_EQ(current_scene, 0);
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// Through the watcher: a file nothing names is left alone; a saved playlist names a file
// that is not there (magenta, on the banner), and the file loads when it comes; R
// reloads the scene files with the show's.
TEST_F(LiveSceneFiles, AFileASavedPlaylistNamesLoadsWhenItComes)
{
  ASSERT_NO_FATAL_FAILURE(StartRed());
  ASSERT_EQ(1, StartWatching("data"));
  testing::internal::CaptureStdout();

  Write("data/scenes/other.fs", kBrokenFs);
  Write(PLAYLIST_PATH, "0 fresh colour=0,0,1,1\n300000 end\n");
  EXPECT_TRUE(SeenWithin(3.0, [] { return PlaylistScene(0) == FindScene("fresh") && PendingReloads() == 0; }));
  EXPECT_EQ(Shown(1001), kMagenta);
  EXPECT_NE(OnBanner("data/scenes/fresh.fs"), "");

  Write("data/scenes/fresh.fs", kSolid);
  EXPECT_TRUE(SeenWithin(3.0, [] { return OnBanner("data/scenes/fresh.fs").empty(); }));
  EXPECT_EQ(Shown(1002), kBlue) << "its bindings come with it";

  ReloadEverything();
  EXPECT_TRUE(SeenWithin(3.0, [] { return PendingReloads() == 0; }));
  std::string log = testing::internal::GetCapturedStdout();
  for (const char* path : {PLAYLIST_PATH, "data/scenes/solid.fs", "data/scenes/fresh.fs"})
    EXPECT_NE(log.find(std::string("--- NIMBORA ENGINE: ReloadFile(\"") + path + "\")\n"), std::string::npos)
        << path << "\n" << log;
  EXPECT_EQ(log.find("other.fs"), std::string::npos) << "a file nothing names: " << log;
  for (const char* path : {PLAYLIST_PATH, "data/scenes/solid.fs", "data/scenes/fresh.fs"})
    EXPECT_EQ(OnBanner(path), "") << path;     // (the soundtrack is: this test opens no audio)
  EXPECT_EQ(Shown(1003), kBlue);
}

// An imported image saved anew is read again into its texture.
TEST_F(LiveSceneFiles, ASavedImportedImageIsReadAgain)
{
  Write("data/scenes/dot.fs", kImports);
  WriteImage("data/scenes/dot.bmp", 255, 255, 0);
  Write(PLAYLIST_PATH, "0 dot\n300000 end\n");
  StartUp();
  ASSERT_EQ(Shown(1000), kYellow);
  const int textures = CountGLTextures();
  WriteImage("data/scenes/dot.bmp", 0, 0, 255);
  std::string log;
  ASSERT_EQ(Reload("data/scenes/dot.bmp", &log), 1) << log;
  EXPECT_EQ(Shown(1001), kBlue);
  EXPECT_EQ(CountGLTextures(), textures);
  Write("data/scenes/dot.bmp", "not a picture");
  ASSERT_EQ(Reload("data/scenes/dot.bmp", &log), 0) << log;
  EXPECT_EQ(Shown(1002), kBlue) << "the last good image stays";
  EXPECT_NE(OnBanner("data/scenes/dot.bmp"), "");
}

// ---------------------------------------------------------------- live mode opens on broken files

struct BrokenStart {
  const char* what;
  std::vector<std::pair<std::string, std::string>> files;   // written before start-up
  const char* forced;              // --scene NAME, or ""
  const char* broken;              // the file on the banner
  bool        built_in;            // the built-in playlist plays meanwhile (else magenta shows)
  std::function<void()> mend;      // the good save
  const char* saved;               // the file it saves
  uint32_t    mended;              // the picture after it
};

void PrintTo(const BrokenStart& b, std::ostream* os) { *os << b.what; }

const BrokenStart kBrokenStarts[] = {
  {"a playlist that does not read",
   {{"data/scenes/solid.fs", kSolid}, {PLAYLIST_PATH, "0 solid colour=1,0,0,1\n500 solid colour=2\n300000 end\n"}},
   "", PLAYLIST_PATH, true, [] { Write(PLAYLIST_PATH, kRedPlaylist); }, PLAYLIST_PATH, kRed},
  {"a scene file whose header is not JSON",
   {{"data/scenes/solid.fs", "/*{ \"ISFVSN\": 2,, }*/\nvoid main() {}\n"}, {PLAYLIST_PATH, kRedPlaylist}},
   "", "data/scenes/solid.fs", false, [] { Write("data/scenes/solid.fs", kSolid); }, "data/scenes/solid.fs", kRed},
  {"--scene NAME of a file not there yet", {}, "later", "data/scenes/later.fs", false,
   [] { Write("data/scenes/later.fs", kSolid); }, "data/scenes/later.fs", kGreen},
  {"an imported image not there yet", {{"data/scenes/dot.fs", kImports}, {PLAYLIST_PATH, "0 dot\n300000 end\n"}},
   "", "data/scenes/dot.fs", false, [] { WriteImage("data/scenes/dot.bmp", 255, 255, 0); }, "data/scenes/dot.bmp",
   kYellow},
};

class LiveStartsOn : public LiveSceneFiles, public testing::WithParamInterface<BrokenStart> {};

TEST_P(LiveStartsOn, AStandInAndTheReasonThenTheGoodSave)
{
  const BrokenStart& b = GetParam();
  for (const auto& file : b.files)
    Write(file.first, file.second);
  snprintf(opt_scene_file, sizeof opt_scene_file, "%s", b.forced);
  const std::string log = StartUp();              // it does not end: it goes on
  testing::internal::CaptureStdout();
  ApplyStartOptions();
  testing::internal::GetCapturedStdout();
  EXPECT_NE(OnBanner(b.broken), "") << log;
  EXPECT_EQ(BrokenFileCount(), 1) << Banner() << log;
  if (b.built_in) {
    EXPECT_EQ(PlaylistEntries(), NUM_PLAYLIST);
    EXPECT_EQ(PlaylistScene(0), 0);
  } else {
    EXPECT_EQ(Shown(1000), kMagenta);
  }
  b.mend();
  std::string reload_log;
  ASSERT_EQ(Reload(b.saved, &reload_log), 1) << reload_log;
  EXPECT_EQ(Shown(1001), b.mended);
  EXPECT_EQ(BrokenFileCount(), 0) << Banner() << reload_log;
  opt_scene_file[0] = '\0';
}

INSTANTIATE_TEST_SUITE_P(Broken, LiveStartsOn, testing::ValuesIn(kBrokenStarts));

}  // namespace
