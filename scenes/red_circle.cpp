// Red-circle scene (scene 4, not in the playlist): the tile grid as a tilted plane that
// turns about its normal and moves towards and away from the viewer.
// Slots read: none. Time: scene time x 300; frame for the periodic clear.
// Reads grayeye_tex. Writes fake_framebuffer, so that the VHS pass shows it: each
// frame blends over the last, and the colour buffer is cleared on frames 1, 501, ...
// Between frames: the final picture, which holds everything since the last clear
// (RedCircleStep tells when).
#include "scenes/scenes.h"
#include "scenes/passes.h"
#include "engine/engine.h"

#include <math.h>

static const int kRedCircleClearPeriod = 500;   // frames between clears

const SceneMemory red_circle_memory = {
  RedCircleStep,
  {KEEPS, KEEPS, REMEMBERS},            // fb, fb2, final
  0, 0,
  NULL,
};

int RedCircleStep(void)
{
  return frame % kRedCircleClearPeriod == 1 ? FEEDBACK_FINAL : 0;   // counted from the run's start
}

void RedCircleScene(void)
{
  // ---- the one pass: the turning plane blended onto fake_framebuffer
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, fake_framebuffer);
  UseProgram(redcircle_shaderProg);
  const float mymillis = (float)(((double)millis - scene_start_millis) * 300.0);
  const double t = mymillis;                  // scene ms x 300
  if (RedCircleStep() & FEEDBACK_FINAL)
    glClear(GL_COLOR_BUFFER_BIT);
  BlendState(GL_MODULATE, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  SetSizeUniforms(redcircle_shaderProg);      // no "time"
  BindUnit(0, (GLuint)grayeye_tex);
  SetSamplers(redcircle_shaderProg, 1);
  glLoadIdentity();
  glTranslatef(0.0f, 0.0f, (float)(-90.0 - 120.0 * cos(0.0000004 * t)));
  glRotatef(-75.0f, 1.0f, 0.0f, 0.0f);
  glRotatef((float)(0.01 * t), 0.0f, 0.0f, 1.0f);
  DrawTileGrid();
}
