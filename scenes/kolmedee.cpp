// Placeholder: draws nothing yet.
#include "scenes/scenes.h"

float kujalla_angle = 0.0f;

void KolmeDeeLogic(float dt)
{
  kujalla_angle = kujalla_angle + 0.01f * dt;
}

void KolmeDeeScene(void)
{
}
