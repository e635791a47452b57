// Live mode under random use: keys of every kind, saves of every kind of the show's
// files (good, broken, half, empty, deleted, their folder replaced) and bursts of files
// the show does not read, while the frame loop runs on the small show tree. No GL error,
// no missed good save (how soon each came in is printed: a second is the aim), GL object
// counts and the heap flat, and (in the sanitizer build, where it runs two minutes) no
// memory error. Each good save holds a version unlike both what was loaded when it was
// saved and the version saved before it, so that neither the state in place nor an
// earlier save coming in late can pass for it.
#include "gl_harness.h"
#include "loaders_helpers.h"
#include "engine/audio.h"
#include "engine/clock.h"
#include "engine/engine.h"
#include "live/live.h"
#include "engine/worker.h"
#include "model/model.h"
#include "sync/sync.h"

#include <GL/freeglut.h>
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <malloc.h>
#include <map>
#include <random>
#include <set>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SOAK_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define SOAK_UNDER_ASAN 1
#endif
#ifdef SOAK_UNDER_ASAN
#include <sanitizer/allocator_interface.h>
const double kSoakSeconds = 120.0;
// The heap in use, quarantine not counted.
size_t HeapInUse(void) { return __sanitizer_get_current_allocated_bytes(); }
#else
const double kSoakSeconds = 15.0;
size_t HeapInUse(void) { return mallinfo2().uordblks; }
#endif
const double kFrameMs = 20.0;          // music time per frame while playing
// A good save must come in; how soon is a figure this prints (a second is the aim). A
// save that has not come in after kSaveMissedAfter was missed.
const double kShowsWithin = 1.0;       // s from a good save to the frame that has it: the aim
const size_t kHeapSlack = 24u << 20;   // heap growth over the soak's second half that is not a leak

// The substitute clock follows the transport: a seek moves it, a pause holds it.
double soak_ms = 0.0;
int    soak_paused = 0;
void SoakSeek(double ms)       { soak_ms = ms; SetTestMillis(ms); }
void SoakPause(int paused)     { soak_paused = paused; }


std::string ReadFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Saved as editors save: a new file renamed over the old one.
void Write(const std::string& path, const std::string& text)
{
  std::ofstream(path + ".tmp", std::ios::binary | std::ios::trunc) << text;
  fs::rename(path + ".tmp", path);
}

std::pair<int, int> TextureSize(GLuint texture)
{
  GLint w = 0, h = 0;
  glBindTexture(GL_TEXTURE_2D, texture);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
  return {w, h};
}

unsigned ModelVertices(void)
{
  unsigned n = 0;
  for (unsigned m = 0; scene && m < scene->mNumMeshes; m++)
    n += scene->mMeshes[m]->mNumVertices;
  return n;
}

// A good save not yet seen: what shows it, and when it was made.
struct Expected {
  std::function<bool()> shows;
  double saved_at;             // monotonic s
  double drawn_at_save;        // draw_seconds then
};

// Time spent drawing frames beyond kLongFrame each (display(): the scenes, the swap, the
// logic step at its end). On llvmpipe the first frame drawn with a new program compiles
// it to machine code, and under load that one frame can take most of a second: what the
// reload machinery took is the time from the save to the swap less those frames' excess.
const double kLongFrame = 0.1;
double draw_seconds = 0.0;

TEST(LiveSoak, RandomKeysAndSavesOfEveryKind)
{
  fs::path scratch = LoadScratchShow("nimbora-soak");
  fs::copy("data", "pristine", fs::copy_options::recursive);
  testing::internal::CaptureStdout();
  InitAudio(SOUNDTRACK_PATH);              // for the soundtrack's saves; the clock stays the test's
  testing::internal::GetCapturedStdout();
  SetMusicTransport(SoakSeek, SoakPause);
  const int track = AddSyncTrack("soak");
  ASSERT_GE(track, 0);

  // Three soundtracks of three lengths, each length as the audio layer reads it: the
  // small show's, and two shorter ones cut from it.
  std::vector<std::string> soundtracks = {ReadFile("pristine/music/main_theme.mp3")};
  for (const char* seconds : {"0.75", "1.1"}) {
    std::string cut = std::string("cut_") + seconds + ".mp3";
    ASSERT_EQ(0, system(("ffmpeg -nostdin -loglevel error -y -i pristine/music/main_theme.mp3 -t " +
                         std::string(seconds) + " -c:a libmp3lame " + cut).c_str()));
    soundtracks.push_back(ReadFile(cut));
  }
  std::vector<double> soundtrack_ms;
  testing::internal::CaptureStdout();
  for (size_t i = 0; i <= soundtracks.size(); i++) {   // each, then the first again
    Write(SOUNDTRACK_PATH, soundtracks[i % soundtracks.size()]);
    EXPECT_EQ(1, ReloadFile(SOUNDTRACK_PATH));
    if (i < soundtracks.size())
      soundtrack_ms.push_back(MusicLengthMillis());
  }
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(std::set<double>(soundtrack_ms.begin(), soundtrack_ms.end()).size(), 3u);
  StartLiveMode();

  // ---------------------------------------------------------------- the files and their good saves
  const char* const kShaders[] = {"data/shaders/vhs.fs", "data/shaders/fsquad.fs", "data/shaders/eye.vs"};
  const int kShaderProgram[] = {NUM_PROGRAMS - 1, 4, 2};
  const std::string kFs = "void main() { gl_FragColor = vec4(0.2, 0.4, 0.6, 1.0); }\n";
  const std::string kVs = "void main() { gl_Position = ftransform(); }\n";
  const std::vector<std::string> images = {ReadFile("pristine/gfx/noise.jpg"),
      ReadFile(SourcePath("tests/fixtures/loaders/model/first.png")),
      ReadFile(SourcePath("tests/fixtures/loaders/images/halves.png")),
      ReadFile(SourcePath("data/gfx/console_time.png"))};
  // The score with 0, 1 or 2 more tracks (empty ones); the model with 0, 1 or 2 more
  // triangles.
  std::vector<std::string> scores = {ReadFile("pristine/music/music.mid")};
  for (int more = 1; more <= 2; more++) {
    std::string score = scores[0];
    score[11] = (char)(score[11] + more);
    for (int t = 0; t < more; t++)
      score += std::string("MTrk\0\0\0\4\0\xff\x2f\0", 12);
    scores.push_back(score);
  }
  const std::string model_a = ReadFile("pristine/models/figure01.obj");
  const std::vector<std::string> models = {model_a,
      model_a + "v 3 0 0\nv 4 0 0\nv 4 1 0\nusemtl plain\nf 7 8 9\n",
      model_a + "v 3 0 0\nv 4 0 0\nv 4 1 0\nv 5 0 0\nv 6 0 0\nv 6 1 0\nusemtl plain\nf 7 8 9\nf 10 11 12\n"};

  std::mt19937 random(12345);
  int serial = 0;                                      // makes each good shader save new
  std::map<std::string, Expected> expected;            // by file
  double worst_latency = 0.0, worst_wall = 0.0;
  std::map<std::string, std::pair<double, std::string>> worst_of;   // by folder: the slowest save
  int good_saves = 0, bad_saves = 0, bursts = 0, seen = 0;
  std::vector<std::string> misses;                     // failures, said after the loop: its log is captured
  int late = 0;                                        // came in, but after kShowsWithin

  // Each returns what shows the save once it is in.
  auto good_shader = [&](int which) -> std::function<bool()> {
    std::string marker = "// soak " + std::to_string(++serial);
    const char* path = kShaders[which];
    Write(path, (strstr(path, ".vs") ? kVs : kFs) + marker + "\n");
    const char* base;
    GLuint* program = ShowProgram(kShaderProgram[which], &base);
    return [program, marker] { return SourcesOf(*program).find(marker) != std::string::npos; };
  };
  // The size each image variant's texture takes, so that a save always changes it.
  std::vector<std::pair<int, int>> image_sizes;
  for (const std::string& bytes : images) {
    std::ofstream("probe.img", std::ios::binary) << bytes;
    char why[64];
    PreparedImage* image = PrepareImage("probe.img", 1, CurrentImageTarget(), why, sizeof why);
    ASSERT_NE(image, nullptr) << why;
    GLuint probe = 0;
    glGenTextures(1, &probe);
    UploadPreparedImage(image, probe);
    FreePreparedImage(image);
    image_sizes.push_back(TextureSize(probe));
    glDeleteTextures(1, &probe);
  }
  const std::set<std::pair<int, int>> distinct_sizes(image_sizes.begin(), image_sizes.end());
  ASSERT_EQ(distinct_sizes.size(), images.size());
  size_t last_image = 0;                               // the variant saved last
  auto good_image = [&]() -> std::function<bool()> {
    const std::pair<int, int> loaded = TextureSize((GLuint)noise_tex);
    size_t next;
    do
      next = random() % images.size();
    while (image_sizes[next] == loaded || next == last_image);
    last_image = next;
    Write("data/gfx/noise.jpg", images[next]);
    std::pair<int, int> want = image_sizes[next];
    return [want] { return TextureSize((GLuint)noise_tex) == want; };
  };
  int last_slot = -1;
  auto good_mapping = [&]() -> std::function<bool()> {
    const int loaded = mapping_count == 1 ? mapping_paramnum[0] : -1;
    int slot;
    do
      slot = (int)(random() % NUM_SLOTS);
    while (slot == loaded || slot == last_slot);
    last_slot = slot;
    Write(MAPPING_PATH, std::to_string(slot) + ",kick,trig\n");
    return [slot] { return mapping_count == 1 && mapping_paramnum[0] == slot; };
  };
  // The score, the model and the soundtrack have three versions each: the one to save
  // is neither the one loaded nor the one saved last.
  auto pick = [&](size_t versions, size_t* last, const std::function<bool(size_t)>& loaded) {
    size_t next;
    do
      next = random() % versions;
    while (next == *last || loaded(next));
    *last = next;
    return next;
  };
  const int tracks_a = timeline_trackcount;
  size_t last_score = 0, last_model = 0, last_soundtrack = 0;
  auto good_score = [&]() -> std::function<bool()> {
    size_t next = pick(scores.size(), &last_score, [&](size_t v) { return timeline_trackcount == tracks_a + (int)v; });
    Write(MIDI_PATH, scores[next]);
    int tracks = tracks_a + (int)next;
    return [tracks] { return timeline_trackcount == tracks; };
  };
  std::vector<unsigned> vertices;
  for (const std::string& model : models) {
    std::ofstream("probe.obj", std::ios::trunc) << model;
    Assimp::Importer probe;
    testing::internal::CaptureStdout();
    const aiScene* imported = TryImport3DFromFile(&probe, "probe.obj");
    testing::internal::GetCapturedStdout();
    unsigned n = 0;
    for (unsigned m = 0; imported && m < imported->mNumMeshes; m++)
      n += imported->mMeshes[m]->mNumVertices;
    vertices.push_back(n);
  }
  ASSERT_EQ(vertices[0], ModelVertices());
  ASSERT_EQ(std::set<unsigned>(vertices.begin(), vertices.end()).size(), models.size());
  auto good_model = [&]() -> std::function<bool()> {
    size_t next = pick(models.size(), &last_model, [&](size_t v) { return ModelVertices() == vertices[v]; });
    Write(MODEL_PATH, models[next]);
    unsigned want = vertices[next];
    return [want] { return ModelVertices() == want; };
  };
  auto good_soundtrack = [&]() -> std::function<bool()> {
    size_t next = pick(soundtracks.size(), &last_soundtrack,
                       [&](size_t v) { return MusicLengthMillis() == soundtrack_ms[v]; });
    Write(SOUNDTRACK_PATH, soundtracks[next]);
    double want = soundtrack_ms[next];
    return [want] { return MusicLengthMillis() == want; };
  };
  int last_keys = 0;
  auto good_track = [&]() -> std::function<bool()> {
    int keys;
    do
      keys = 1 + (int)(random() % 40);
    while (keys == last_keys || keys == sync_key_count[track]);
    last_keys = keys;
    std::string bytes(4, '\0');
    int32_t count = keys;
    memcpy(&bytes[0], &count, 4);
    for (int k = 0; k < keys; k++) {
      char key[9] = {0};
      int32_t row = k * 4;
      float value = (float)k;
      memcpy(key, &row, 4);
      memcpy(key + 4, &value, 4);
      bytes.append(key, 9);
    }
    fs::create_directories("data/sync");
    Write("data/sync/sync_soak.track", bytes);
    return [this_track = track, keys] { return sync_key_count[this_track] == keys; };
  };

  // A bad save of path: garbage, the first half of what it holds, empty, or deleted.
  auto bad_save = [&](const std::string& path) {
    std::string now = ReadFile(path);
    switch (random() % 4) {
    case 0: Write(path, "this is not what the name says\n"); break;
    case 1: Write(path, now.substr(0, now.size() / 2)); break;
    case 2: Write(path, ""); break;
    default: fs::remove(path); break;
    }
  };

  const unsigned char kKeys[] = {' ', 'l', 'L', 'h', 'r', '0', '1', '2', '3', '4', '5', 'x', '9'};
  const int kSpecial[] = {GLUT_KEY_RIGHT, GLUT_KEY_LEFT, GLUT_KEY_UP, GLUT_KEY_DOWN,
                          GLUT_KEY_PAGE_DOWN, GLUT_KEY_PAGE_UP, GLUT_KEY_HOME, GLUT_KEY_F1};
  const char* const kFiles[] = {"data/shaders/vhs.fs", "data/gfx/noise.jpg", MAPPING_PATH, MIDI_PATH,
                                MODEL_PATH, SOUNDTRACK_PATH, "data/sync/sync_soak.track"};

  // Settle the first frame, then count.
  SetTestMillis(0.0);
  logic();
  display();
  glUseProgram(0);
  while (glGetError() != GL_NO_ERROR) {}
  const int programs = CountGLPrograms(), shaders = CountGLShaders();
  const int textures = CountGLTextures(), framebuffers = CountGLFramebuffers();

  double soak_began = MonotonicSeconds();              // reset when the loop starts
  // Takes every expected save that has come in off the list; one that has not after
  // kSaveMissedAfter is a miss.
  auto check_expected = [&](double now) {
    for (auto it = expected.begin(); it != expected.end();) {
      double wall = now - it->second.saved_at;
      double latency = wall - (draw_seconds - it->second.drawn_at_save);
      if (it->second.shows()) {
        late += latency > kShowsWithin ? 1 : 0;
        worst_latency = std::max(worst_latency, latency);
        worst_wall = std::max(worst_wall, wall);
        std::pair<double, std::string>& worst = worst_of[it->first.substr(0, it->first.rfind('/'))];
        worst = std::max(worst, std::make_pair(latency, it->first));
        seen++;
        it = expected.erase(it);
      } else if (latency > kSaveMissedAfter) {
        misses.push_back("a good save of " + it->first + " not in after " + std::to_string(latency) + " s at " +
                         std::to_string(now - soak_began) + " s");
        it = expected.erase(it);
      } else {
        ++it;
      }
    }
  };

  testing::internal::CaptureStdout();                  // thousands of reload lines
  const double began = MonotonicSeconds();
  soak_began = began;
  size_t heap_at_half = 0;
  long frames = 0;
  while (MonotonicSeconds() - began < kSoakSeconds) {
    double now = MonotonicSeconds();
    if (heap_at_half == 0 && now - began > kSoakSeconds / 2)
      heap_at_half = HeapInUse();
    // About one frame in six saves something: a busy author, and every save of a program
    // costs its compile and its first draw.
    int kind = (int)(random() % 64);
    std::string file;
    std::function<bool()> shows;
    switch (kind) {
    case 0: case 1: case 2: case 16: case 17: LiveKey(kKeys[random() % sizeof kKeys], 0, 0); break;
    case 3: case 4: case 18: case 19: LiveSpecialKey(kSpecial[random() % (sizeof kSpecial / sizeof kSpecial[0])], 0, 0); break;
    case 5: { int which = (int)(random() % 3); file = kShaders[which]; shows = good_shader(which); break; }
    case 6: file = "data/gfx/noise.jpg"; shows = good_image(); break;
    case 7: file = MAPPING_PATH; shows = good_mapping(); break;
    case 8: file = MIDI_PATH; shows = good_score(); break;
    case 9: file = MODEL_PATH; shows = good_model(); break;
    case 10: file = SOUNDTRACK_PATH; shows = good_soundtrack(); break;
    case 11: file = "data/sync/sync_soak.track"; shows = good_track(); break;
    case 12: case 13: {                                // a bad save of any kind
      file = kFiles[random() % (sizeof kFiles / sizeof kFiles[0])];
      bad_save(file);
      bad_saves++;
      expected.erase(file);
      file.clear();
      break;
    }
    case 14: {                                         // a folder replaced by a fresh copy
      bool shaders_folder = random() % 2;
      fs::remove_all(shaders_folder ? "data/shaders" : "data/gfx");
      fs::copy(shaders_folder ? "pristine/shaders" : "pristine/gfx", shaders_folder ? "data/shaders" : "data/gfx",
               fs::copy_options::recursive);
      for (auto it = expected.begin(); it != expected.end();)
        it = it->first.rfind(shaders_folder ? "data/shaders/" : "data/gfx/", 0) == 0 ? expected.erase(it) : ++it;
      if (shaders_folder) {
        file = kShaders[0];
        shows = good_shader(0);
      } else {
        last_image = 0;                                // the fresh copy is a save of the first image
        file = "data/gfx/noise.jpg";
        shows = good_image();
      }
      break;
    }
    case 15: {                                         // a burst of files the show does not read
      for (int i = 0; i < 100; i++)
        std::ofstream("data/junk_" + std::to_string(i) + ".txt") << i;
      if (random() % 2)
        for (int i = 0; i < 100; i++)
          fs::remove("data/junk_" + std::to_string(i) + ".txt");
      bursts++;
      break;
    }
    default: break;                                    // most frames just play
    }
    if (shows) {
      expected[file] = Expected{shows, MonotonicSeconds(), draw_seconds};
      good_saves++;
    }

    if (!soak_paused)
      soak_ms += kFrameMs;
    SetTestMillis(soak_ms);
    logic();
    double drawing = MonotonicSeconds();
    display();
    draw_seconds += std::max(0.0, MonotonicSeconds() - drawing - kLongFrame);
    frames++;
    GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
      misses.push_back("GL error " + std::to_string(error) + " at frame " + std::to_string(frames));
      break;
    }

    check_expected(MonotonicSeconds());
  }
  // The saves of the last seconds come in (or are missed) with the loop running on.
  for (double until = MonotonicSeconds() + kSaveMissedAfter + 1.0; !expected.empty() && MonotonicSeconds() < until;) {
    SetTestMillis(soak_ms);
    logic();
    double drawing = MonotonicSeconds();
    display();
    draw_seconds += std::max(0.0, MonotonicSeconds() - drawing - kLongFrame);
    check_expected(MonotonicSeconds());
  }
  size_t heap_at_end = HeapInUse();
  std::string log = testing::internal::GetCapturedStdout();
  for (const std::string& miss : misses)
    ADD_FAILURE() << miss;

  // Every file whole again, then the counts: the saves replaced objects, never added any.
  fs::remove_all("data/shaders");
  fs::remove_all("data/gfx");
  fs::copy("pristine/shaders", "data/shaders", fs::copy_options::recursive);
  fs::copy("pristine/gfx", "data/gfx", fs::copy_options::recursive);
  Write(MODEL_PATH, models[0]);
  Write(MIDI_PATH, scores[0]);
  testing::internal::CaptureStdout();
  for (int i = 0; i < 300 && (i < 20 || PendingReloads() > 0 || WorkerPending() > 0); i++) {
    usleep(10000);
    logic();
  }
  testing::internal::GetCapturedStdout();
  for (int i = 0; i < NUM_PROGRAMS; i++)
    EXPECT_EQ(ProgramFailure(i), nullptr) << i;
  glUseProgram(0);
  EXPECT_EQ(CountGLPrograms(), programs);
  EXPECT_EQ(CountGLShaders(), shaders);
  EXPECT_EQ(CountGLTextures(), textures);
  EXPECT_EQ(CountGLFramebuffers(), framebuffers);
  EXPECT_LT(heap_at_end, heap_at_half + kHeapSlack)
      << "heap at half time " << heap_at_half << " bytes, at the end " << heap_at_end;
  EXPECT_EQ(log.find("the soundtrack ended"), std::string::npos);
  printf("soak: %ld frames in %.0f s; %d good saves (%d in within %.0f s, %d saved over before they came in; "
         "the slowest after %.0f ms of reloading, "
         "%.0f ms with llvmpipe's long frames), %d bad saves, %d bursts of 100 other files; heap %.1f MB "
         "at half time, %.1f MB at the end; GL programs %d, shaders %d, textures %d, framebuffers %d, as at "
         "the start\n",
         frames, kSoakSeconds, good_saves, seen - late, kShowsWithin, good_saves - seen - (int)misses.size(),
         worst_latency * 1000.0,
         worst_wall * 1000.0, bad_saves, bursts,
         heap_at_half / 1048576.0,
         heap_at_end / 1048576.0, CountGLPrograms(), CountGLShaders(), CountGLTextures(), CountGLFramebuffers());
  for (const auto& worst : worst_of)
    printf("soak: slowest good save in %s/: %s after %.0f ms\n", worst.first.c_str(), worst.second.second.c_str(),
           worst.second.first * 1000.0);
  EXPECT_GT(seen, 0);

  StopLiveMode();
  AudioFree();
  ForgetSyncTracks();
  if (chdir("/") == 0)
    fs::remove_all(scratch);
}

}  // namespace
