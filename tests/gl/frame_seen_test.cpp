// The time a frame is seen: the frame loop, driven as the toolkit drives it (idle logic,
// then display), with the soundtrack's own clock on SDL's dummy driver (real time), a
// scene that takes a while to draw, and an overlay that paints the music time the frame
// shows into the window. Each frame's painted time must be the music heard at its swap,
// not at the moment the clock was read, a draw earlier.
#include "engine/audio.h"
#include "engine/clock.h"
#include "engine/engine.h"
#include "engine/seen.h"
#include "gl_harness.h"

#include <GL/freeglut.h>
#include <gtest/gtest.h>
#include <math.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

const double kDrawSeconds = 0.012;   // what each frame's scene takes
const int    kFrames = 60;

float  painted_ms = -1.0f;          // what the overlay painted into the frame being drawn
double heard_at_swap = -1.0;         // s: the music heard right after the last swap
bool   swapped = false;

void SlowScene(void)
{
  double until = MonotonicSeconds() + kDrawSeconds;
  while (MonotonicSeconds() < until)
    usleep(500);
}

// The time the frame shows, painted over the window: whole ms as 24 bits of colour.
void PaintMillis(void)
{
  painted_ms = millis;
  uint32_t ms = (uint32_t)millis;
  glClearColor((ms >> 16 & 255) / 255.0f, (ms >> 8 & 255) / 255.0f, (ms & 255) / 255.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
}

// The first step after a swap: the logic step display() ends with.
void AfterSwap(void)
{
  if (!swapped) {
    heard_at_swap = AudioStreamHeardAt(music_channel, MonotonicSeconds());
    swapped = true;
  }
}

TEST(FrameSeen, ThePaintedMusicTimeIsTheTimeHeardAtTheSwap)
{
  InitAudio(SourcePath("tests/fixtures/audio/clicks.mp3").c_str());
  SetMusicClock(NULL, NULL);                 // the soundtrack's own clock
  scene_render[current_scene] = SlowScene;
  overlay_hook = PaintMillis;
  logic_hook = AfterSwap;

  std::vector<double> errors;
  logic();                                   // the first step starts the music
  usleep(200 * 1000);                        // until the music moves
  for (int f = 0; f < kFrames; f++) {
    logic();                                 // the toolkit's idle step
    swapped = false;
    display();                               // draw, swap, and the step after it
    ASSERT_TRUE(swapped);
    if (f < 10 || heard_at_swap < 0.0)
      continue;                              // the lead is learned over the first frames
    errors.push_back(painted_ms / 1000.0 - heard_at_swap);
  }
  ASSERT_GE(errors.size(), (size_t)kFrames / 2);
  std::sort(errors.begin(), errors.end());
  double median = errors[errors.size() / 2];
  printf("painted - heard at the swap: %.2f ms median, %.2f .. %.2f ms; lead %.1f ms\n", median * 1000.0,
         errors[errors.size() / 10] * 1000.0, errors[errors.size() * 9 / 10] * 1000.0, FrameLeadSeconds() * 1000.0);
  // Read at the clock step, a frame would show a draw (12 ms) behind.
  EXPECT_LT(fabs(median), 0.003);
  EXPECT_GT(FrameLeadSeconds(), kDrawSeconds * 0.9);
}

}  // namespace
