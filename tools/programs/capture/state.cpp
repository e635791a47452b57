// nimbora-capture: the state pass and a chunk's start from it. The state pass steps
// through the run as a whole capture would, drawing only the passes that feed buffers
// which never forget (a scene's feedback passes: no final picture, no read-back, no
// encoding), and stores those buffers at the frames where chunks start drawing: one
// raw RGBA file per buffer and frame (as glReadPixels gives it, bottom row first), then
// state.manifest, last. A chunk loads them into its buffers at that frame.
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
  snprintf(line, sizeof line, "snapshot %ld %s %s %zu\n", frame, feedback_names[b], name.c_str(),
           pixels.size());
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
  Manifest manifest;
  std::string why;
  if (!ReadManifest(StateManifestPath(), &manifest, &why))
    Fail("%s: %s (no whole state pass there; %s need %s from it)", StateManifestPath().c_str(),
         why.c_str(), range, BufferList(start.loads).c_str());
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
  state_renderer = ManifestValue(manifest, "renderer");

  for (int b = 0; b < NUM_FEEDBACK_BUFFERS; b++) {
    if (!(start.loads & (1 << b)))
      continue;
    char key[96];
    snprintf(key, sizeof key, "snapshot %ld %s ", start.frame, feedback_names[b]);
    std::string file;
    for (const std::string& line : manifest.lines)
      if (line.compare(0, strlen(key), key) == 0)
        file = line.substr(strlen(key), line.find(' ', strlen(key)) - strlen(key));
    if (file.empty())
      Fail("%s: no %s at frame %ld, where %s start drawing (a state pass for chunks of "
           "another size?)", StateManifestPath().c_str(), feedback_names[b], start.frame, range);
    std::string path = opt_state_dir + "/" + file;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
      Fail("cannot read %s: %s", path.c_str(), strerror(errno));
    start_pixels[b].assign(BufferBytes() + 1, 0);
    size_t got = fread(start_pixels[b].data(), 1, start_pixels[b].size(), f);
    fclose(f);
    if (got != BufferBytes())
      Fail("%s: %zu bytes, a %dx%d RGBA buffer has %zu", path.c_str(), got, opt_width,
           opt_height, BufferBytes());
    start_pixels[b].resize(BufferBytes());
  }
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
