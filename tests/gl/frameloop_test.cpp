// The frame loop driven through the same logic()/display() as the show, with a
// substitute music clock.
#include "engine/engine.h"
#include "live/live.h"
#include "gl_harness.h"

#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<float> logic_calls;
void SpyLogic(float dt) { logic_calls.push_back(dt); }

TEST(FrameLoop, StartsTheMusicOnceOnTheFirstLogicStep)
{
  EXPECT_EQ(music_started, -1);
  EXPECT_EQ(TestClockStarts(), 0);
  for (int i = 0; i < 5; i++)
    logic();
  EXPECT_EQ(TestClockStarts(), 1);
  EXPECT_EQ(music_started, 1);
}

TEST(FrameLoop, MillisIsTheClockInMilliseconds)
{
  EXPECT_EQ(millis, 0.0f);
  SetTestMillis(1500.0);
  logic();
  EXPECT_EQ(millis, 1500.0f);
  SetTestMillis(111844.0);
  logic();
  EXPECT_EQ(current_scene, 1);
  EXPECT_EQ(scene_start_millis, 111844.0f);
}

TEST(FrameLoop, FrameCountsDisplaysOnly)
{
  for (int i = 0; i < 4; i++)
    logic();
  EXPECT_EQ(frame, 0);
  for (int i = 0; i < 3; i++)
    display();
  EXPECT_EQ(frame, 3);
}

TEST(FrameLoop, SceneLogicAlwaysReceivesZero)
{
  SceneLogicCallback saved = scene_logic[0];
  scene_logic[0] = SpyLogic;
  logic();
  display();                       // runs a logic step of its own
  SetTestMillis(20.0);
  logic();
  scene_logic[0] = saved;
  ASSERT_EQ(logic_calls.size(), 3u);
  for (float dt : logic_calls)
    EXPECT_EQ(dt, 0.0f);
}

TEST(FrameLoop, DisplayLeavesTheNextLogicStepDone)
{
  SetTestMillis(188737.0);
  display();
  EXPECT_EQ(millis, 188737.0f);
  EXPECT_EQ(current_scene, 2);
}

// The toolkit may hand over the rest of an event batch and one more idle call after
// the key (a reshape among them): from quit() on nothing of the frame loop runs, and
// quit is said once.
TEST(FrameLoop, NothingRunsAfterQuit)
{
  display();
  testing::internal::CaptureStdout();
  keyPress('x', 0, 0);
  keyPress('y', 10, 10);
  LiveKey('q', 0, 0);                       // live mode's quit, and a seek, queued behind
  LiveSpecialKey(GLUT_KEY_RIGHT, 0, 0);
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(log, "--- NIMBORA ENGINE: time to quit()\n");

  SetTestMillis(5000.0);
  int width = g_Width;
  testing::internal::CaptureStdout();
  logic();
  display();
  reshape(width + 100, 64);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(frame, 1);
  EXPECT_EQ(millis, 0.0f);
  EXPECT_EQ(g_Width, width);
}

}  // namespace
