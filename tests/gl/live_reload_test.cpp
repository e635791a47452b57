// Hot reload on the small show tree, copied to a scratch folder: a good save takes
// effect in the same GL objects, a bad one keeps everything as it was, a hundred saves
// leave the GL object counts where they were, and the watcher turns a burst of saves
// into one reload.
#include "gl_harness.h"
#include "loaders_helpers.h"
#include "engine/engine.h"
#include "engine/live.h"
#include "model/model.h"
#include "sync/sync.h"

#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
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
  for (int i = 0; i < 300 && seen.size() < 2; i++) {   // up to 3 s
    usleep(10000);
    PollWatcher();
    if (vhs_shaderProg != first)
      seen.insert(vhs_shaderProg);
  }
  for (int i = 0; i < 30; i++) {                       // and nothing after it
    usleep(10000);
    PollWatcher();
    seen.insert(vhs_shaderProg);
  }
  EXPECT_EQ(seen.size(), 1u) << "reloads: " << seen.size();
  EXPECT_NE(vhs_shaderProg, first);
}

}  // namespace
