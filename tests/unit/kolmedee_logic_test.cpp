// The 3D model scene's logic: the angle grows by 0.01 degree per unit of dt.
#include "scenes/scenes.h"

#include <gtest/gtest.h>

TEST(KolmeDeeLogic, TurnsByOneHundredthOfDt)
{
  static const struct { float dt, angle_after; } kSteps[] = {
    {0.0f, 0.0f},     // what the frame loop passes: the model stays unrotated
    {100.0f, 1.0f},   // 1 degree about each axis
    {0.0f, 1.0f},
    {-50.0f, 0.5f},
  };
  kujalla_angle = 0.0f;
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.dt);
    KolmeDeeLogic(step.dt);
    EXPECT_FLOAT_EQ(kujalla_angle, step.angle_after);
  }
}
