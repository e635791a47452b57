// nimbora-capture: the state pass and a chunk's start from it. The state pass steps
// through the run as a whole capture would, drawing only the passes that feed buffers
// which never forget (a scene's feedback passes: no final picture, no read-back, no
// encoding), and stores those buffers at the frames where chunks start drawing: one
// raw RGBA file per buffer and frame (as glReadPixels gives it, bottom row first), then
// state.manifest, last, with each file's SHA-256 (the old manifest is removed before the
// first file is rewritten). A chunk checks the files against it and loads them into its
// buffers at that frame; --check-state checks them all.
#include "capture.h"
#include "engine/clock.h"
#include "engine/engine.h"
#include "scenes/scenes.h"

#include <GL/glew.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

std::string state_renderer;                  // the state pass's renderer, "" if none used

static DrawStart start_state = {0, 0};        // where the chunk starts and what it loads
static std::vector<unsigned char> start_pixels[NUM_FEEDBACK_BUFFERS];

static GLuint FeedbackFramebuffer(int b)
{
  const GLuint framebuffers[NUM_FEEDBACK_BUFFERS] = {fb, fb2, fake_framebuffer};
  return framebuffers[b];
}

static GLuint FeedbackTexture(int b)
{
  const GLuint textures[NUM_FEEDBACK_BUFFERS] = {fb_tex, fb_tex2, fake_framebuffer_tex};
  return textures[b];
}

static size_t BufferBytes(void)
{
  return (size_t)opt_width * (size_t)opt_height * 4;
}

// "frame_3300.fb.rgba"
static std::string SnapshotName(long frame, int b)
{
  char name[64];
  snprintf(name, sizeof name, "frame_%ld.%s.rgba", frame, feedback_names[b]);
  return name;
}

static std::string StateManifestPath(void)
{
  return opt_state_dir + "/state.manifest";
}

// Stores buffer b as it is now into DIR/frame_<frame>.<name>.rgba; its manifest line.
static std::string StoreBuffer(long frame, int b)
{
  std::vector<unsigned char> pixels(BufferBytes());
  GLint bound = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &bound);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, FeedbackFramebuffer(b));
  glReadPixels(0, 0, opt_width, opt_height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, (GLuint)bound);

  std::string name = SnapshotName(frame, b);
  std::string path = opt_state_dir + "/" + name;
  SetTempPath(TempPathFor(path));
  FILE* f = fopen(temp_path, "wb");
  if (!f)
    Fail("cannot write %s: %s", path.c_str(), strerror(errno));
  bool ok = fwrite(pixels.data(), 1, pixels.size(), f) == pixels.size();
  ok = fclose(f) == 0 && ok;
  if (!ok)
    Fail("cannot write %s: %s", path.c_str(), strerror(errno));
  Publish(path);
  char line[256];
  snprintf(line, sizeof line, "snapshot %ld %s %s %zu %s\n", frame, feedback_names[b], name.c_str(),
           pixels.size(), BytesSha256(pixels.data(), pixels.size()).c_str());
  return line;
}

void RunStatePass(void)
{
  // What each frame must store: the union of what the chunks starting there load.
  std::map<long, int> wanted;
  for (const ChunkPlan& chunk : PlanChunks())
    if (chunk.start.loads)
      wanted[chunk.start.frame] |= chunk.start.loads;
  const long last = wanted.empty() ? -lead_frames - 1 : wanted.rbegin()->first;

  // The old manifest goes before any snapshot is rewritten: stopped halfway, this pass
  // leaves a folder that no chunk takes for whole.
  if (unlink(StateManifestPath().c_str()) != 0 && errno != ENOENT)
    Fail("cannot remove %s: %s", StateManifestPath().c_str(), strerror(errno));
  std::set<std::string> names = {"state.manifest"};
  for (const auto& at : wanted)
    for (int b = 0; b < NUM_FEEDBACK_BUFFERS; b++)
      names.insert(SnapshotName(at.first, b));
  RemoveDeadLeftovers(opt_state_dir, names);

  char line[512];
  std::string text = "nimbora-capture state 1\n";
  snprintf(line, sizeof line, "grid %ld\nchunk-frames %ld\n", frame_count, opt_chunk_frames);
  text += line;
  text += "options " + PictureOptions() + "\n";
  text += "data " + DataTreeHash() + "\n";
  text += "engine " + EngineHash() + "\n";
  text += "renderer " + RendererName() + "\n";

  printf("--- nimbora-capture: state pass of %ld frames from %.3f ms, %zu snapshots\n",
         last + lead_frames + 1, FrameMillis(-lead_frames), wanted.size());
  progress_total = last + lead_frames + 1;
  double began = MonotonicSeconds();
  for (long i = -lead_frames; i <= last; i++) {
    if (stop_signal != 0)
      Fail("stopped by signal %d: no state stored", (int)stop_signal);
    ShowFrameAt(i);
    auto at = wanted.find(i);
    if (at != wanted.end())
      for (int b = 0; b < NUM_FEEDBACK_BUFFERS; b++)
        if (at->second & (1 << b))
          text += StoreBuffer(i, b);
    const int scene = current_scene;
    CheckStep(i, scene, SkipFrame(1));   // the feedback passes alone
    ShowProgress(i + lead_frames + 1, MonotonicSeconds() - began);
  }
  glFinish();
  WriteFileWhole(StateManifestPath(), text);
  frames_drawn = progress_total;
}

// The state pass's manifest in opt_state_dir, checked to be of this run's options,
// data and engine; Fail()s saying why not. `range` names who needs it, `loads` what.
static Manifest ReadStateManifest(const char* range, int loads)
{
  Manifest manifest;
  std::string why;
  if (!ReadManifest(StateManifestPath(), &manifest, &why))
    Fail("%s: %s (no whole state pass there; %s need %s from it)", StateManifestPath().c_str(),
         why.c_str(), range, BufferList(loads).c_str());
  if (manifest.lines.empty() || manifest.lines[0] != "nimbora-capture state 1")
    Fail("%s: not a state pass's manifest", StateManifestPath().c_str());
  static const struct { const char* key; const char* what; } kSame[] = {
    {"options", "other options"}, {"data", "another data tree"}, {"engine", "another engine build"},
  };
  for (const auto& same : kSame) {
    std::string want = same.key[0] == 'o' ? PictureOptions()
                     : same.key[0] == 'd' ? DataTreeHash() : EngineHash();
    if (ManifestValue(manifest, same.key) != want)
      Fail("%s: a state pass of %s (%s %s; this one: %s)", StateManifestPath().c_str(), same.what,
           same.key, ManifestValue(manifest, same.key).c_str(), want.c_str());
  }
  return manifest;
}

// Buffer b at `frame` as the state pass stored it, checked against its manifest line
// (size and SHA-256); Fail()s naming the file if it is missing, short or damaged.
static std::vector<unsigned char> ReadSnapshot(const Manifest& manifest, long frame, int b,
                                               const char* range)
{
  char key[96], file[256] = "", sum[128] = "";
  size_t bytes = 0;
  snprintf(key, sizeof key, "snapshot %ld %s ", frame, feedback_names[b]);
  int fields = 0;
  for (const std::string& line : manifest.lines)
    if (line.compare(0, strlen(key), key) == 0)
      fields = sscanf(line.c_str() + strlen(key), "%255s %zu %127s", file, &bytes, sum);
  if (fields <= 0)
    Fail("%s: no %s at frame %ld, where %s start drawing (a state pass for chunks of "
         "another size?)", StateManifestPath().c_str(), feedback_names[b], frame, range);
  if (fields < 3)
    Fail("%s: no SHA-256 of %s in it (an older capture's): run the state pass again",
         StateManifestPath().c_str(), file);
  std::string path = opt_state_dir + "/" + file;
  AddInput(path);
  FILE* f = fopen(path.c_str(), "rb");
  if (!f)
    Fail("cannot read %s: %s", path.c_str(), strerror(errno));
  std::vector<unsigned char> pixels(BufferBytes() + 1, 0);
  size_t got = fread(pixels.data(), 1, pixels.size(), f);
  fclose(f);
  if (got != BufferBytes() || bytes != BufferBytes())
    Fail("%s: %zu bytes, a %dx%d RGBA buffer has %zu", path.c_str(), got, opt_width,
         opt_height, BufferBytes());
  pixels.resize(BufferBytes());
  std::string found = BytesSha256(pixels.data(), pixels.size());
  if (found != sum)
    Fail("%s: damaged: its SHA-256 is %s, the state pass stored %s (run the state pass again)",
         path.c_str(), found.c_str(), sum);
  return pixels;
}

void ReadStartState(DrawStart start)
{
  start_state = start;
  if (start.loads == 0)
    return;
  char range[64];
  snprintf(range, sizeof range, "frames %ld:%ld", range_first, range_end);
  if (opt_state_dir.empty())
    Fail("%s start drawing at frame %ld with %s as a state pass stores them: give --state DIR "
         "(made with --state-pass DIR --chunk-frames N)", range, start.frame,
         BufferList(start.loads).c_str());
  Manifest manifest = ReadStateManifest(range, start.loads);
  AddInput(manifest.path);
  state_renderer = ManifestValue(manifest, "renderer");
  for (int b = 0; b < NUM_FEEDBACK_BUFFERS; b++)
    if (start.loads & (1 << b))
      start_pixels[b] = ReadSnapshot(manifest, start.frame, b, range);
}

void CheckState(void)
{
  std::vector<ChunkPlan> chunks = PlanChunks();
  Manifest manifest;
  int snapshots = 0;
  for (const ChunkPlan& chunk : chunks) {
    if (chunk.start.loads == 0)
      continue;
    char range[64];
    snprintf(range, sizeof range, "frames %ld:%ld", chunk.first, chunk.end);
    if (manifest.lines.empty())
      manifest = ReadStateManifest(range, chunk.start.loads);
    for (int b = 0; b < NUM_FEEDBACK_BUFFERS; b++)
      if (chunk.start.loads & (1 << b)) {
        ReadSnapshot(manifest, chunk.start.frame, b, range);
        snapshots++;
      }
  }
  printf("state whole: %d snapshots checked in %s\n", snapshots, opt_state_dir.c_str());
}

void LoadStartState(void)
{
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);   // on the active unit
  for (int b = 0; b < NUM_FEEDBACK_BUFFERS; b++) {
    if (!(start_state.loads & (1 << b)))
      continue;
    glBindTexture(GL_TEXTURE_2D, FeedbackTexture(b));
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, opt_width, opt_height, GL_RGBA, GL_UNSIGNED_BYTE,
                    start_pixels[b].data());
    std::vector<unsigned char>().swap(start_pixels[b]);
  }
  glBindTexture(GL_TEXTURE_2D, (GLuint)bound);
}
