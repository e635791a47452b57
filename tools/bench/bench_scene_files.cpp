// bench_scene_files: what scene files (ISF files in data/scenes/) cost.
//  a. The host's overhead per frame at 1280x720: a filter over a picture drawn through
//     the host (IsfDraw) against the same shader drawn by a hand-written pass (one
//     program, its locations looked up once; per frame the uniforms, the picture, one
//     quad). The two take turns frame by frame, each frame finished (glFinish) before
//     the next, so load from other work on the machine falls on both alike; medians of
//     the frame times and their ratio, the CPU time of the whole process per frame, and
//     what the calls cost before the renderer draws (until they return).
//  b. A 4-pass scene with two persistent float buffers at 1920x1080 (a reaction-
//     diffusion step, a trail, a blur at half size, the output): ms per frame, beside
//     one plain pass of a trivial shader at that size.
//  c. Start-up with 300 scene files in data/scenes/ (a scratch copy of the show's data)
//     and 5 of them in the playlist: the scene stage against the same start-up with only
//     the 5 files there, and the show without a playlist (the stage does nothing). Each
//     start-up is a process of its own (the stages fill the engine's globals), the
//     three kinds in turn, with Mesa's shader cache off so every program is compiled as
//     on a first start. The 300 files are the sweep's fixtures and the examples, copied
//     under numbered names; the 5 named read neither the soundtrack nor other scenes.
// Prints figures and the machine's load; no thresholds.
// Usage, from anywhere (it works in the source tree it was built from):
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/tools/bench_scene_files [SECONDS] [a] [b] [c]
// SECONDS per measure of a and b (default 5); c takes RUNS start-ups of each kind
// (default 5, --runs N). Naming parts runs only those.
#include "bench_common.h"
#include "engine/clock.h"
#include "engine/engine.h"
#include "isf/isf.h"

#include <GL/glew.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

static const int kWarmUpFrames = 10;
static const size_t kMinFrames = 20;                // per measure, however slow
static const int kLibraryFiles = 300;               // c: files in data/scenes/
static const char* const kNamed[] = {               // c: the 5 the playlist names
  "cop_pulse", "pixel_dissolve", "game_of_life", "kaleido_vs", "blur_passes",
};
static const int kNamedCount = sizeof kNamed / sizeof kNamed[0];

static double Median(std::vector<double> v)
{
  std::sort(v.begin(), v.end());
  return (v[(v.size() - 1) / 2] + v[v.size() / 2]) / 2.0;
}

static void WriteFile(const fs::path& path, const std::string& text)
{
  std::ofstream(path, std::ios::binary) << text;
}

// ---------------------------------------------------------------- GL helpers
// A framebuffer of our own with an RGBA8 texture, as the show's final picture is.
struct Target {
  GLuint fbo = 0, tex = 0;
  int w = 0, h = 0;
};

static Target MakeTarget(int w, int h)
{
  Target t;
  t.w = w;
  t.h = h;
  glGenTextures(1, &t.tex);
  glBindTexture(GL_TEXTURE_2D, t.tex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, NULL);
  glGenFramebuffersEXT(1, &t.fbo);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, t.fbo);
  glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, t.tex, 0);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
  return t;
}

// A picture to filter: bands and a gradient, so that neighbouring reads differ.
static GLuint MakePicture(int w, int h)
{
  std::vector<unsigned char> pixels((size_t)w * h * 4);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      unsigned char* p = &pixels[((size_t)y * w + x) * 4];
      p[0] = (unsigned char)(x * 255 / w);
      p[1] = (unsigned char)((x / 16 + y / 16) % 2 ? 200 : 40);
      p[2] = (unsigned char)(y * 255 / h);
      p[3] = 255;
    }
  GLuint tex;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  return tex;
}

static GLuint BuildProgram(const char* vs_text, const char* fs_text)
{
  GLuint program = glCreateProgram();
  const char* texts[2] = {vs_text, fs_text};
  const GLenum stages[2] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
  for (int k = 0; k < 2; k++) {
    GLuint shader = glCreateShader(stages[k]);
    glShaderSource(shader, 1, &texts[k], NULL);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
      char log[2048];
      glGetShaderInfoLog(shader, sizeof log, NULL, log);
      fprintf(stderr, "bench_scene_files: the hand-written pass does not compile: %s\n", log);
      exit(1);
    }
    glAttachShader(program, shader);
    glDeleteShader(shader);
  }
  glLinkProgram(program);
  return program;
}

// Loads an ISF file written into dir; ends the bench with the reason when it is refused.
static IsfScene* LoadIsf(const fs::path& dir, const char* name, const std::string& text, int w, int h)
{
  fs::path path = dir / name;
  WriteFile(path, text);
  char why[ISF_MAX_REASON];
  IsfScene* scene = IsfLoad(path.c_str(), w, h, why, sizeof why);
  if (scene == NULL) {
    fprintf(stderr, "bench_scene_files: %s: %s\n", name, why);
    exit(1);
  }
  return scene;
}

static void DrawQuad(void)
{
  glBegin(GL_QUADS);
  glVertex2f(-1.0f, -1.0f);
  glVertex2f(1.0f, -1.0f);
  glVertex2f(1.0f, 1.0f);
  glVertex2f(-1.0f, 1.0f);
  glEnd();
}

// ---------------------------------------------------------------- a: the host's overhead
// The shader both draw: a filter reading its picture five times. READ is the one word
// that differs: IMG_NORM_PIXEL through the host, texture2D by hand.
static const char kFilterHeader[] = R"(/*{
  "ISFVSN": "2",
  "DESCRIPTION": "bench: a filter reading its picture five times",
  "INPUTS": [
    {"NAME": "inputImage", "TYPE": "image"},
    {"NAME": "amount", "TYPE": "float", "MIN": 0.0, "MAX": 8.0, "DEFAULT": 2.0},
    {"NAME": "tint", "TYPE": "color", "DEFAULT": [1.0, 0.6, 0.3, 1.0]}
  ]
}*/
#define READ(c) IMG_NORM_PIXEL(inputImage, c)
)";
static const char kHandDeclarations[] = R"(#version 120
uniform sampler2D inputImage;
uniform float amount;
uniform vec4 tint;
uniform float TIME;
uniform vec2 RENDERSIZE;
varying vec2 isf_FragNormCoord;
#define READ(c) texture2D(inputImage, c)
)";
static const char kFilterBody[] = R"(
void main()
{
  vec2 uv = isf_FragNormCoord;
  vec2 dx = vec2(amount / RENDERSIZE.x, 0.0), dy = vec2(0.0, amount / RENDERSIZE.y);
  vec3 c = READ(uv).rgb * 0.4 + (READ(uv + dx).rgb + READ(uv - dx).rgb) * 0.2 +
           (READ(uv + dy).rgb + READ(uv - dy).rgb) * 0.1;
  float grey = dot(c, vec3(0.299, 0.587, 0.114));
  c = mix(c, tint.rgb * grey, 0.5 + 0.5 * sin(TIME));
  gl_FragColor = vec4(c, 1.0);
}
)";
static const char kHandVertex[] = R"(#version 120
varying vec2 isf_FragNormCoord;
void main()
{
  gl_Position = vec4(gl_Vertex.xy, 0.0, 1.0);
  isf_FragNormCoord = gl_Vertex.xy * 0.5 + 0.5;
}
)";

struct HandPass {
  GLuint program;
  GLint loc_amount, loc_tint, loc_time, loc_size;
};

// One frame by hand: what a developer writes for one full-picture pass.
static void HandFrame(const HandPass& hand, const Target& out, GLuint picture, double time)
{
  static const float kTint[4] = {1.0f, 0.6f, 0.3f, 1.0f};
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, out.fbo);
  glViewport(0, 0, out.w, out.h);
  glUseProgram(hand.program);
  glUniform1f(hand.loc_amount, 2.0f);
  glUniform4fv(hand.loc_tint, 1, kTint);
  glUniform1f(hand.loc_time, (float)time);
  glUniform2f(hand.loc_size, (float)out.w, (float)out.h);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, picture);
  DrawQuad();
}

// One frame through the host, with the same values.
static void HostFrame(IsfScene* scene, IsfValue* values, const Target& out, GLuint picture, double time,
                      int index)
{
  values[0].image.texture = picture;
  values[0].image.width = out.w;
  values[0].image.height = out.h;
  IsfFrame f = {};
  f.framebuffer = out.fbo;
  f.width = out.w;
  f.height = out.h;
  f.time = time;
  f.time_delta = 1.0 / 30.0;
  f.frame_index = index;
  f.date[0] = 2000.0f;
  f.date[1] = f.date[2] = 1.0f;
  f.values = values;
  char why[ISF_MAX_REASON];
  if (!IsfDraw(scene, &f, why, sizeof why)) {
    fprintf(stderr, "bench_scene_files: the filter does not draw: %s\n", why);
    exit(1);
  }
}

struct Timed { double wall, cpu, submit; };   // seconds

template <typename Frame> static Timed TimeFrame(Frame frame)
{
  double cpu = ProcessCpuSeconds(), start = MonotonicSeconds();
  frame();
  double submitted = MonotonicSeconds();
  glFinish();
  double end = MonotonicSeconds();
  return {end - start, ProcessCpuSeconds() - cpu, submitted - start};
}

static void MeasureOverhead(const fs::path& dir, double seconds)
{
  const int w = 1280, h = 720;
  Target out = MakeTarget(w, h);
  GLuint picture = MakePicture(w, h);
  IsfScene* scene = LoadIsf(dir, "filter.fs", std::string(kFilterHeader) + kFilterBody, w, h);
  IsfValue values[ISF_MAX_INPUTS];
  IsfDefaultValues(IsfDescription(scene), values);

  HandPass hand;
  hand.program = BuildProgram(kHandVertex, (std::string(kHandDeclarations) + kFilterBody).c_str());
  glUseProgram(hand.program);
  glUniform1i(glGetUniformLocation(hand.program, "inputImage"), 0);
  hand.loc_amount = glGetUniformLocation(hand.program, "amount");
  hand.loc_tint = glGetUniformLocation(hand.program, "tint");
  hand.loc_time = glGetUniformLocation(hand.program, "TIME");
  hand.loc_size = glGetUniformLocation(hand.program, "RENDERSIZE");
  glUseProgram(0);
  glDisable(GL_BLEND);

  double time = 0.0;
  int index = 0;
  auto host = [&] { HostFrame(scene, values, out, picture, time, index); };
  auto by_hand = [&] { HandFrame(hand, out, picture, time); };
  for (int i = 0; i < kWarmUpFrames; i++) {
    TimeFrame(host);
    TimeFrame(by_hand);
  }
  // In turns, the order swapped every other frame so that neither always follows the other.
  std::vector<Timed> host_frames, hand_frames;
  const double load_before = MachineLoad(), start = MonotonicSeconds();
  while (MonotonicSeconds() - start < 2.0 * seconds || host_frames.size() < kMinFrames) {
    time += 1.0 / 30.0;
    index++;
    if (index % 2) {
      host_frames.push_back(TimeFrame(host));
      hand_frames.push_back(TimeFrame(by_hand));
    } else {
      hand_frames.push_back(TimeFrame(by_hand));
      host_frames.push_back(TimeFrame(host));
    }
  }
  const double load_after = MachineLoad();
  auto median_of = [](const std::vector<Timed>& v, double Timed::*field) {
    std::vector<double> x;
    for (const Timed& t : v)
      x.push_back(t.*field);
    return Median(x);
  };
  double host_ms = 1000.0 * median_of(host_frames, &Timed::wall);
  double hand_ms = 1000.0 * median_of(hand_frames, &Timed::wall);
  // The same, frame pair by frame pair: each host frame over the hand frame beside it.
  std::vector<double> ratios;
  for (size_t i = 0; i < host_frames.size(); i++)
    ratios.push_back(host_frames[i].wall / hand_frames[i].wall);
  printf("\na. a filter reading its picture five times, 1280x720, %zu frames each, in turns "
         "(load %.2f before, %.2f after)\n", host_frames.size(), load_before, load_after);
  printf("   %-22s %10s %12s %14s\n", "", "frame ms", "CPU ms", "calls us");
  printf("   %-22s %10.3f %12.3f %14.1f\n", "through the host", host_ms,
         1000.0 * median_of(host_frames, &Timed::cpu), 1e6 * median_of(host_frames, &Timed::submit));
  printf("   %-22s %10.3f %12.3f %14.1f\n", "hand-written pass", hand_ms,
         1000.0 * median_of(hand_frames, &Timed::cpu), 1e6 * median_of(hand_frames, &Timed::submit));
  printf("   host / hand: %.4f (frame medians), %.4f (median of the frame pairs' ratios), %.4f (CPU medians)\n",
         host_ms / hand_ms, Median(ratios),
         median_of(host_frames, &Timed::cpu) / median_of(hand_frames, &Timed::cpu));
  printf("   (frame: the calls and glFinish; CPU: the whole process, the renderer's threads included;\n"
         "    calls: until they return. Mesa hands an immediate-mode quad to the renderer at the next\n"
         "    state change: the host's calls include it, as they put the caller's program back; the\n"
         "    hand-written pass hands it over in glFinish)\n");
  IsfRelease(scene);
  glDeleteProgram(hand.program);
  glDeleteTextures(1, &picture);
}

// ---------------------------------------------------------------- b: four passes, two kept
static const char kFourPasses[] = R"(/*{
  "ISFVSN": "2",
  "DESCRIPTION": "bench: a reaction-diffusion step and a trail in persistent float buffers, a blur at half size, the output",
  "INPUTS": [
    {"NAME": "feed", "TYPE": "float", "DEFAULT": 0.037},
    {"NAME": "kill", "TYPE": "float", "DEFAULT": 0.06}
  ],
  "PASSES": [
    {"TARGET": "state", "PERSISTENT": true, "FLOAT": true},
    {"TARGET": "trail", "PERSISTENT": true, "FLOAT": true},
    {"TARGET": "soft", "WIDTH": "$WIDTH / 2", "HEIGHT": "$HEIGHT / 2"},
    {}
  ]
}*/

void main()
{
  vec2 p = gl_FragCoord.xy;
  if (PASSINDEX == 0) {
    vec2 ab = IMG_PIXEL(state, p).rg;
    if (FRAMEINDEX == 0)
      ab = vec2(1.0, length(p - 0.5 * RENDERSIZE) < 40.0 ? 1.0 : 0.0);
    vec2 lap = IMG_PIXEL(state, p + vec2(1.0, 0.0)).rg + IMG_PIXEL(state, p - vec2(1.0, 0.0)).rg +
               IMG_PIXEL(state, p + vec2(0.0, 1.0)).rg + IMG_PIXEL(state, p - vec2(0.0, 1.0)).rg - 4.0 * ab;
    float r = ab.x * ab.y * ab.y;
    gl_FragColor = vec4(ab + vec2(lap.x - r + feed * (1.0 - ab.x), 0.5 * lap.y + r - (kill + feed) * ab.y), 0.0, 1.0);
  } else if (PASSINDEX == 1) {
    gl_FragColor = mix(IMG_THIS_PIXEL(trail), IMG_THIS_PIXEL(state), 0.1);
  } else if (PASSINDEX == 2) {
    vec2 d = 1.0 / RENDERSIZE;
    vec2 uv = isf_FragNormCoord;
    gl_FragColor = 0.4 * IMG_NORM_PIXEL(trail, uv) +
                   0.15 * (IMG_NORM_PIXEL(trail, uv + vec2(d.x, 0.0)) + IMG_NORM_PIXEL(trail, uv - vec2(d.x, 0.0)) +
                           IMG_NORM_PIXEL(trail, uv + vec2(0.0, d.y)) + IMG_NORM_PIXEL(trail, uv - vec2(0.0, d.y)));
  } else {
    float b = IMG_THIS_PIXEL(state).g, glow = IMG_THIS_NORM_PIXEL(soft).g;
    gl_FragColor = vec4(b, 0.5 * b + glow, glow * 2.0, 1.0);
  }
}
)";
static const char kTrivialFragment[] = R"(#version 120
varying vec2 isf_FragNormCoord;
void main() { gl_FragColor = vec4(isf_FragNormCoord, 0.5, 1.0); }
)";

static void MeasureFourPasses(const fs::path& dir, double seconds)
{
  const int w = 1920, h = 1080;
  Target out = MakeTarget(w, h);
  IsfScene* scene = LoadIsf(dir, "four_passes.fs", kFourPasses, w, h);
  IsfValue values[ISF_MAX_INPUTS];
  IsfDefaultValues(IsfDescription(scene), values);
  GLuint trivial = BuildProgram(kHandVertex, kTrivialFragment);

  int index = 0;
  auto four = [&] {
    IsfFrame f = {};
    f.framebuffer = out.fbo;
    f.width = w;
    f.height = h;
    f.time = index / 30.0;
    f.time_delta = index ? 1.0 / 30.0 : 0.0;
    f.frame_index = index++;
    f.values = values;
    char why[ISF_MAX_REASON];
    if (!IsfDraw(scene, &f, why, sizeof why)) {
      fprintf(stderr, "bench_scene_files: the 4-pass scene does not draw: %s\n", why);
      exit(1);
    }
  };
  auto plain = [&] {
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, out.fbo);
    glViewport(0, 0, w, h);
    glUseProgram(trivial);
    DrawQuad();
    glUseProgram(0);
  };
  for (int i = 0; i < kWarmUpFrames; i++) {
    TimeFrame(four);
    TimeFrame(plain);
  }
  std::vector<double> four_ms, plain_ms, cpu_ms;
  const double load_before = MachineLoad(), start = MonotonicSeconds();
  while (MonotonicSeconds() - start < seconds || four_ms.size() < kMinFrames) {
    Timed t = TimeFrame(four);
    four_ms.push_back(1000.0 * t.wall);
    cpu_ms.push_back(1000.0 * t.cpu);
    plain_ms.push_back(1000.0 * TimeFrame(plain).wall);
  }
  printf("\nb. 4 passes, two persistent float buffers (RGBA32F) and one at half size, 1920x1080, "
         "%zu frames (load %.2f before, %.2f after)\n", four_ms.size(), load_before, MachineLoad());
  printf("   %.2f ms per frame (median; %.2f ms CPU), %.1f frames a second\n", Median(four_ms), Median(cpu_ms),
         1000.0 / Median(four_ms));
  printf("   beside it, in turns: one pass of a trivial shader at that size, %.2f ms\n", Median(plain_ms));
  IsfRelease(scene);
  glDeleteProgram(trivial);
}


// ---------------------------------------------------------------- c: start-up with a library
// The child: the start-up stages 1 to 8 one by one in the working directory; prints the
// scene stage's ms and the whole start-up's.
static int StartupChild(char* program)
{
  int saved = QuietStdout();
  double total = 0.0, scenes = 0.0;
  for (int stage = STAGE_BANNER; stage <= STAGE_SCENES; stage++) {
    double start = MonotonicSeconds();
    RunStartupStages(stage, stage, 1, &program);
    glFinish();
    double ms = 1000.0 * (MonotonicSeconds() - start);
    total += ms;
    if (stage == STAGE_SCENES)
      scenes = ms;
  }
  RestoreStdout(saved);
  printf("%.3f %.3f\n", scenes, total);
  return 0;
}

// Runs the child in dir; its two figures, or false when it failed.
static bool RunChild(const char* self, const fs::path& dir, double* scenes, double* total)
{
  int out[2];
  if (pipe(out) != 0)
    return false;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    if (chdir(dir.c_str()) != 0)
      _exit(1);
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    execl(self, self, "--startup-child", (char*)NULL);
    _exit(1);
  }
  close(out[1]);
  char text[128] = "";
  FILE* in = fdopen(out[0], "r");
  bool read = in && fgets(text, sizeof text, in) && sscanf(text, "%lf %lf", scenes, total) == 2;
  if (in)
    fclose(in);
  int status = 0;
  waitpid(pid, &status, 0);
  return read && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Fills dir/data: the show's data, and with files the library (300) or the named 5.
static void MakeVariant(const fs::path& root, const fs::path& dir, int files)
{
  fs::create_directories(dir);
  fs::copy(root / "data", dir / "data", fs::copy_options::recursive);
  if (files == 0)
    return;
  fs::path scenes = dir / "data" / "scenes";
  fs::create_directories(scenes);
  // The sources: the sweep's files that draw and the examples (images beside them too).
  std::vector<fs::path> sources;
  for (const char* folder : {"tests/fixtures/isf_sweep", "examples/scenes"})
    for (const auto& entry : fs::directory_iterator(root / folder)) {
      const fs::path& p = entry.path();
      if (p.extension() == ".fs" && p.stem().string().rfind("refuse_", 0) != 0)
        sources.push_back(p);
      else if (p.extension() == ".png")
        fs::copy_file(p, scenes / p.filename(), fs::copy_options::overwrite_existing);
    }
  std::sort(sources.begin(), sources.end());
  std::string playlist;
  int named = 0;
  for (int i = 0, copied = 0; copied < files && i < 100000; i++) {
    const fs::path& source = sources[i % sources.size()];
    const std::string stem = source.stem().string();
    bool is_named = std::find(kNamed, kNamed + kNamedCount, stem) != kNamed + kNamedCount;
    if (files == kNamedCount && !is_named)
      continue;
    if (is_named && i >= (int)sources.size())
      is_named = false;                        // named once, in the first round
    char name[64];
    snprintf(name, sizeof name, "lib%03d_%s", copied, stem.c_str());
    fs::copy_file(source, scenes / (std::string(name) + ".fs"));
    fs::path vs = source;
    vs.replace_extension(".vs");
    if (fs::exists(vs))
      fs::copy_file(vs, scenes / (std::string(name) + ".vs"));
    if (is_named)
      playlist += std::to_string(10000 * named++) + " " + name + "\n";
    copied++;
  }
  playlist += std::to_string(10000 * named) + " end\n";
  WriteFile(dir / "data" / "playlist.txt", playlist);
}

static void MeasureStartup(const char* self, const fs::path& root, const fs::path& dir, int runs)
{
  struct Kind {
    const char* name;
    int files;
    std::vector<double> scenes, total;
  } kinds[] = {{"300 files, 5 in the playlist", kLibraryFiles, {}, {}},
               {"the 5 files alone", kNamedCount, {}, {}},
               {"no playlist (the show)", 0, {}, {}}};
  for (Kind& k : kinds)
    MakeVariant(root, dir / std::to_string(k.files), k.files);
  const double load_before = MachineLoad();
  for (int r = 0; r < runs; r++)
    for (Kind& k : kinds) {
      double scenes, total;
      if (!RunChild(self, dir / std::to_string(k.files), &scenes, &total)) {
        fprintf(stderr, "bench_scene_files: a start-up with %s failed\n", k.name);
        exit(1);
      }
      k.scenes.push_back(scenes);
      k.total.push_back(total);
    }
  printf("\nc. start-up, stages 1-8, %d runs of each kind in turn, Mesa's shader cache off "
         "(load %.2f before, %.2f after)\n", runs, load_before, MachineLoad());
  printf("   %-30s %16s %16s\n", "", "scene stage ms", "start-up ms");
  for (Kind& k : kinds)
    printf("   %-30s %9.1f median %9.1f median  (runs: %.1f .. %.1f)\n", k.name, Median(k.scenes),
           Median(k.total), *std::min_element(k.scenes.begin(), k.scenes.end()),
           *std::max_element(k.scenes.begin(), k.scenes.end()));
  printf("   300 files against the 5 alone: %+.1f ms in the scene stage (%.3f x)\n",
         Median(kinds[0].scenes) - Median(kinds[1].scenes), Median(kinds[0].scenes) / Median(kinds[1].scenes));
}

// ---------------------------------------------------------------- main
int main(int argc, char** argv)
{
  if (argc > 1 && strcmp(argv[1], "--startup-child") == 0)
    return StartupChild(argv[0]);

  double seconds = 5.0;
  int runs = 5;
  std::vector<std::string> parts;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
      runs = std::max(1, atoi(argv[++i]));
    else if (strlen(argv[i]) == 1 && strchr("abc", argv[i][0]))
      parts.push_back(argv[i]);
    else
      seconds = std::max(0.5, atof(argv[i]));
  }
  auto chosen = [&](const char* part) {
    return parts.empty() || std::find(parts.begin(), parts.end(), part) != parts.end();
  };

  const fs::path root = NIMBORA_SOURCE_DIR;
  char self[4096];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0 || chdir(root.c_str()) != 0) {
    fprintf(stderr, "bench_scene_files: cannot find itself or enter %s\n", root.c_str());
    return 1;
  }
  self[length] = '\0';
  const fs::path scratch = fs::temp_directory_path() / ("bench_scene_files-" + std::to_string(getpid()));
  fs::create_directories(scratch);

  printf("bench_scene_files: the source tree %s, load %.2f\n", root.c_str(), MachineLoad());
  if (chosen("a") || chosen("b")) {
    int saved = QuietStdout();
    RunStartupStages(STAGE_BANNER, STAGE_WINDOW, 1, argv);
    RestoreStdout(saved);
    printf("GL: %s\n", (const char*)glGetString(GL_RENDERER));
    if (chosen("a"))
      MeasureOverhead(scratch, seconds);
    if (chosen("b"))
      MeasureFourPasses(scratch, seconds);
  }
  if (chosen("c"))
    MeasureStartup(self, root, scratch / "startup", runs);
  fs::remove_all(scratch);
  return 0;
}
