// bench_reload: how long the frame loop stands still while live mode reloads each kind
// of the show's data, against the plain frame time of the same run (the peer).
//   For each kind: a save (a new file renamed over the old one, as editors save), then
//   frames until the reload has been swapped in (its "ReloadFile() success" is the one
//   the HUD shows) and ten frames more; the longest interval between two finished frames
//   in that span is the kind's figure.
//   Kinds: a shader, an 8000x8000 PNG over an image, a 30 MB score, R (everything, over
//   the show's own data), the soundtrack, the model.
// Runs the show's start-up on a scratch copy of data/ (the saves must not touch the real
// one), live mode on, the soundtrack playing on SDL's dummy driver unless SDL_AUDIODRIVER
// says otherwise. Needs an X display (xvfb-run).
//   usage: bench_reload [ROUNDS]   (from the repository's root, where data/ is)
#include "bench_common.h"
#include "engine/engine.h"
#include "engine/clock.h"
#include "live/live.h"
#include "engine/worker.h"
#include "model/model.h"
#include "sync/sync.h"

#include <GL/freeglut.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

// One round of the toolkit's loop: the window's events (which draw the frame a step
// asked for), then display (which runs logic at its end), finished. Two frames shown.
static void Frame(void)
{
  glutMainLoopEvent();
  display();
  glFinish();
}

// Every frame shown is stamped as it is finished, whoever drew it: the gaps between
// the stamps are the frame intervals a viewer sees.
static FrameHook hud = NULL;               // live mode's own overlay
static std::vector<double> gaps;           // ms between frames shown, since the last clear
static double last_shown = -1.0;

static void StampShown(void)
{
  if (hud)
    hud();
  glFinish();
  double now = MonotonicSeconds();
  if (last_shown >= 0.0)
    gaps.push_back((now - last_shown) * 1000.0);
  last_shown = now;
}

static std::string ReadAll(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes text to path as editors save: a new file, renamed over the old one.
static void Save(const std::string& path, const std::string& text)
{
  std::ofstream(path + ".new", std::ios::binary | std::ios::trunc) << text;
  fs::rename(path + ".new", path);
}

// ---------------------------------------------------------------- an 8000x8000 PNG
// Written with stored (uncompressed) deflate blocks: no compression library needed, and
// the decoder still reads every byte of a real PNG.

static uint32_t Crc32(uint32_t crc, const unsigned char* data, size_t length)
{
  static uint32_t table[256];
  if (table[1] == 0)
    for (uint32_t n = 0; n < 256; n++) {
      uint32_t c = n;
      for (int k = 0; k < 8; k++)
        c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[n] = c;
    }
  crc = ~crc;
  for (size_t i = 0; i < length; i++)
    crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

static void Put32(std::string* out, uint32_t v)
{
  for (int i = 3; i >= 0; i--)
    *out += (char)((v >> (8 * i)) & 0xFF);
}

static void Chunk(FILE* file, const char* type, const std::string& data)
{
  std::string head;
  Put32(&head, (uint32_t)data.size());
  head += type;
  uint32_t crc = Crc32(0, (const unsigned char*)type, 4);
  crc = Crc32(crc, (const unsigned char*)data.data(), data.size());
  std::string tail;
  Put32(&tail, crc);
  fwrite(head.data(), 1, head.size(), file);
  fwrite(data.data(), 1, data.size(), file);
  fwrite(tail.data(), 1, tail.size(), file);
}

static void WriteBigPng(const std::string& path, int side)
{
  std::string raw;
  raw.reserve((size_t)side * (side * 3 + 1));
  for (int y = 0; y < side; y++) {
    raw += '\0';                                        // filter: none
    for (int x = 0; x < side; x++) {
      raw += (char)(x * 255 / side);
      raw += (char)(y * 255 / side);
      raw += (char)((x ^ y) & 0xFF);
    }
  }
  std::string z = "\x78\x01";                           // zlib header, no dictionary
  uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  for (size_t at = 0; at < raw.size(); at += 65535) {
    size_t n = std::min<size_t>(65535, raw.size() - at);
    z += (char)(at + n == raw.size() ? 1 : 0);
    z += (char)(n & 0xFF);
    z += (char)(n >> 8);
    z += (char)(~n & 0xFF);
    z += (char)((~n >> 8) & 0xFF);
    z.append(raw, at, n);
  }
  Put32(&z, b << 16 | a);
  std::string header;
  Put32(&header, (uint32_t)side);
  Put32(&header, (uint32_t)side);
  header += std::string("\x08\x02\x00\x00\x00", 5);    // 8 bits, RGB
  FILE* file = fopen(path.c_str(), "wb");
  fwrite("\x89PNG\r\n\x1a\n", 1, 8, file);
  Chunk(file, "IHDR", header);
  Chunk(file, "IDAT", z);
  Chunk(file, "IEND", "");
  fclose(file);
}

// ---------------------------------------------------------------- a 30 MB score
// Sixteen tracks of 100 000 events (the rows' capacity), a fifth of them long lyrics.

static std::string BigScore(void)
{
  const int kTracks = 16, kEvents = MAX_TRACK_EVENTS;
  std::string file = "MThd";
  Put32(&file, 6);
  file += std::string("\x00\x01", 2);
  file += (char)0;
  file += (char)kTracks;
  file += std::string("\x01\x80", 2);                   // 384 ticks per quarter
  const std::string lyric(80, 'a');
  for (int t = 0; t < kTracks; t++) {
    std::string body;
    std::string name = "big" + std::to_string(t);
    body += std::string("\x00\xff\x03", 3) + (char)name.size() + name;
    for (int e = 1; e < kEvents - 1; e++) {
      if (e % 5 == 0) {
        body += std::string("\x00\xff\x05", 3) + (char)lyric.size() + lyric;
      } else {
        body += (char)0x08;
        body += (char)(0x90 | (t & 15));
        body += (char)(36 + e % 48);
        body += (char)(e % 2 ? 100 : 0);
      }
    }
    body += std::string("\x00\xff\x2f\x00", 4);
    file += "MTrk";
    Put32(&file, (uint32_t)body.size());
    file += body;
  }
  return file;
}

// ---------------------------------------------------------------- measuring

static double Median(std::vector<double> v)
{
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// Saves (save()), then runs frames until done() holds (at most 60 s) and ten more;
// returns the longest interval between two finished frames, ms, and the time until
// done in *took_ms. The save's own writing (a 200 MB file takes a while) is this
// program's, not the engine's: the intervals start once it is written.
static double LongestInterval(const std::function<void()>& save, const std::function<bool()>& done,
                              double* took_ms)
{
  Frame();
  save();
  double began = MonotonicSeconds();
  gaps.clear();
  last_shown = began;                      // from the end of our own save, not its writing
  bool finished = false;
  int after = 0;
  while (after < 10 && MonotonicSeconds() - began < 60.0) {
    Frame();
    double now = MonotonicSeconds();
    if (!finished && done()) {
      finished = true;
      *took_ms = (now - began) * 1000.0;
    }
    if (finished)
      after++;
  }
  if (!finished)
    *took_ms = -1.0;
  return *std::max_element(gaps.begin(), gaps.end());
}

int main(int argc, char** argv)
{
  int rounds = argc > 1 ? atoi(argv[1]) : 3;
  if (rounds < 1)
    rounds = 1;
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  AvoidShaderCacheFault();                 // as nimbora --live does
  startup_stands_in = 1;
  fs::path scratch = EnterScratchCopyOfData("nimbora-bench-reload");
  if (scratch.empty())
    return 1;
  const std::string vhs = ReadAll("data/shaders/vhs.fs");
  const std::string noise = ReadAll("data/gfx/noise.jpg");
  const std::string score = ReadAll(MIDI_PATH);
  const std::string soundtrack = ReadAll(SOUNDTRACK_PATH);
  const std::string model = ReadAll(MODEL_PATH);
  WriteBigPng("big.png", 8000);
  const std::string big_png = ReadAll("big.png");
  const std::string big_score = BigScore();

  // The show's start-up, its log out of the way.
  fflush(stdout);
  int log = dup(1);
  if (!freopen("/dev/null", "w", stdout))
    return 1;
  RunStartupStages(STAGE_BANNER, STAGE_SOUNDTRACK, 1, argv);
  StartLiveMode();
  hud = overlay_hook;
  overlay_hook = StampShown;
  for (int i = 0; i < 30; i++)             // the window takes its size, the music starts
    Frame();

  // The peer: plain frames of this run.
  const int kFrames = 60;
  gaps.clear();
  for (int i = 0; i < kFrames; i++)
    Frame();
  std::vector<double> plain = gaps;
  double frame_ms = Median(plain);
  double plain_worst = *std::max_element(plain.begin(), plain.end());

  // Whether the reload asked for has been swapped in: the HUD's message says so.
  std::string expect;
  auto said = [&expect]() {
    double at;
    if (PendingReloads() > 0 || WorkerPending() > 0)
      return false;
    return expect.empty() || std::string(ReloadMessage(&at)).find(expect) != std::string::npos;
  };
  // Even rounds save the big image and score, odd ones put the show's own back: the big
  // files count in even rounds, R counts in odd ones (the show's own data; in even
  // rounds it reloads the big image too, whose upload is the image's figure).
  enum Counted { EVERY_ROUND, BIG_ROUNDS, SHOW_ROUNDS };
  struct Kind {
    const char* name;
    std::function<void(int)> save;
    const char* message;   // what the HUD says once it is in
    Counted counted;
  };
  const Kind kinds[] = {
    {"shader", [&](int r) { Save("data/shaders/vhs.fs", vhs + "\n// " + std::to_string(r) + "\n"); },
     "data/shaders/vhs rebuilt", EVERY_ROUND},
    {"image 8000x8000", [&](int r) { Save("data/gfx/noise.jpg", r % 2 ? noise : big_png); },
     "data/gfx/noise.jpg reloaded", BIG_ROUNDS},
    {"score 30 MB", [&](int r) { Save(MIDI_PATH, r % 2 ? score : big_score); }, MIDI_PATH " reloaded", BIG_ROUNDS},
    {"R (everything)", [&](int) { ReloadEverything(); }, "", SHOW_ROUNDS},
    {"soundtrack", [&](int) { Save(SOUNDTRACK_PATH, soundtrack); }, SOUNDTRACK_PATH " plays on", EVERY_ROUND},
    {"model", [&](int r) { Save(MODEL_PATH, model + "\n# " + std::to_string(r) + "\n"); },
     MODEL_PATH " reimported", EVERY_ROUND},
  };
  struct Figures {
    std::vector<double> longest, took;
  };
  std::vector<Figures> figures(sizeof kinds / sizeof kinds[0]);
  for (int round = 0; round < rounds * 2; round++)
    for (size_t k = 0; k < figures.size(); k++) {
      expect = kinds[k].message;
      double took = 0.0;
      double longest = LongestInterval([&]() { kinds[k].save(round); }, said, &took);
      bool big_round = round % 2 == 0;
      if (kinds[k].counted == EVERY_ROUND || (kinds[k].counted == BIG_ROUNDS) == big_round) {
        figures[k].longest.push_back(longest);
        figures[k].took.push_back(took);
      }
      for (int i = 0; i < 20; i++)
        Frame();
    }

  fflush(stdout);
  dup2(log, 1);
  printf("bench_reload: %dx%d window, show data, %d rounds, load average %.2f (2 cores)\n", g_Width,
         g_Height, rounds, MachineLoad());
  printf("frame (peer)      median %6.1f ms, longest %6.1f ms over %d plain frames\n", frame_ms, plain_worst,
         (int)plain.size());
  for (size_t k = 0; k < figures.size(); k++) {
    double worst = *std::max_element(figures[k].longest.begin(), figures[k].longest.end());
    double target = k == 1 ? 250.0 : 100.0 + frame_ms;
    printf("%-17s longest frame interval %7.1f ms (median of rounds %7.1f) = %5.1f x the frame;"
           " in after %7.0f ms; target %5.0f ms: %s\n",
           kinds[k].name, worst, Median(figures[k].longest), worst / frame_ms, Median(figures[k].took), target,
           worst <= target ? "met" : "MISSED");
  }
  printf("(\"in after\": from the save to the frame that shows it, the watcher's 50 ms settle included)\n");

  StopLiveMode();
  fs::remove_all(scratch);
  fflush(stdout);
  _exit(0);                                // the GL and audio threads need no goodbye
}
