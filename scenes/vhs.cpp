// VHS post-process, the last pass of every frame: the final picture in
// fake_framebuffer drawn over the cleared window through the vhs program.
// Slots read: none. Time: scene time in units of 100 ms.
// Reads fake_framebuffer_tex. Writes the window (framebuffer 0), cleared first.
// Leaves for the next frame: window bound, vhs program current, blending off, unit 0
// active, clear colour (0, 0, 0, 0), modelview at the screen quad's transform.
#include "scenes/scenes.h"
#include "scenes/passes.h"
#include "engine/engine.h"

void VHSPost(void)
{
  // ---- the one pass: final picture to the window
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  const float mymillis = (float)((double)millis - scene_start_millis);   // scene ms
  UseProgram(vhs_shaderProg);
  glDisable(GL_BLEND);
  SetSizeUniforms(vhs_shaderProg);
  SetUniform(vhs_shaderProg, "time", (double)mymillis / 100.0);
  BindUnit(0, fake_framebuffer_tex);
  SetSamplers(vhs_shaderProg, 1);
  DrawScreenQuad();
}
