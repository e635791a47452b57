// Lead-mask scene (scene 0): the scene image projected as a tile grid into fb, a
// feedback pass from fb into fb2, a copy of fb2 as the base of the final picture, then
// the scene image and the console layer blended over it.
// Slots read: none. Time: absolute music time millis (does not restart with the scene).
// Reads fb_tex, fb_tex2, scene_tex, console_tex, console_time_tex.
// Writes fb and fb2 (never cleared: both accumulate over frames) and fake_framebuffer
// (cleared in pass 3).
// Between frames: fb and fb2 never forget anything (through 8-bit rounding, no warm-up
// of any length brings them back), so a render that starts late loads them as a state
// pass stored them; the state pass draws passes 1 and 2 alone (LeadMaskFeedback). The
// final picture is drawn afresh from fb2 every frame.
#include "scenes/scenes.h"
#include "scenes/passes.h"
#include "engine/engine.h"

#include <math.h>

const SceneMemory lead_mask_memory = {
  NULL,                                 // nothing besides pictures
  {REMEMBERS, REMEMBERS, REDRAWS},      // fb, fb2, final
  0, 0,
  LeadMaskFeedback,
};

int LeadMaskFeedback(void)
{
  // ---- pass 1: scene image as a tile grid, blended onto fb
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, fb);
  const float mymillis = millis;          // ms of music
  const double t = mymillis;
  UseProgram(projector_shaderProg);
  BlendState(GL_MODULATE, GL_SRC_ALPHA, GL_ONE_MINUS_DST_ALPHA);
  SetSizeUniforms(projector_shaderProg);
  SetUniform(projector_shaderProg, "time", t);
  SetUniform(projector_shaderProg, "alpha", 0.0001 * t + 0.2 - 0.15 * cos(0.0005 * t));
  BindUnit(0, (GLuint)scene_tex);
  SetSamplers(projector_shaderProg, 1);
  ScreenQuadTransform();
  DrawTileGrid();

  // ---- pass 2: feedback of fb, blended onto fb2
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, fb2);
  UseProgram(fsquad_shaderProg);
  BlendState(GL_MODULATE, GL_ONE_MINUS_SRC_COLOR, GL_ONE_MINUS_DST_COLOR);
  GLint widthLoc  = UniformLoc(fsquad_shaderProg, "width");
  GLint heightLoc = UniformLoc(fsquad_shaderProg, "height");
  GLint timeLoc   = UniformLoc(fsquad_shaderProg, "time");
  GLint alphaLoc  = UniformLoc(fsquad_shaderProg, "alpha");
  GLint gammaLoc  = UniformLoc(fsquad_shaderProg, "gamma");
  GLint gridLoc   = UniformLoc(fsquad_shaderProg, "grid");
  SetUniformAt(gridLoc, 0.0005 * cos(t) + 0.001);
  SetUniformAt(widthLoc, (double)g_Width);
  SetUniformAt(heightLoc, (double)g_Height);
  SetUniformAt(timeLoc, t / 100.0);
  SetUniformAt(alphaLoc, 0.1 + fabs(0.05 * cos(0.08 * t)));
  SetUniformAt(gammaLoc, 0.0);
  BindUnit(0, fb_tex);
  SetSamplers(fsquad_shaderProg, 1);
  DrawScreenQuad();
  return 0;
}

void LeadMaskScene(void)
{
  LeadMaskFeedback();                     // passes 1 and 2: fb and fb2
  const float mymillis = millis;          // ms of music
  const double t = mymillis;

  // ---- pass 3: fb2 copied into the cleared final picture
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, fake_framebuffer);
  UseProgram(fsquad_shaderProg);
  glDisable(GL_BLEND);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);   // colour left by the VHS pass
  SetSizeUniforms(fsquad_shaderProg);
  SetUniform(fsquad_shaderProg, "time", t / 100.0);
  SetUniform(fsquad_shaderProg, "alpha", 1.0);
  SetUniform(fsquad_shaderProg, "gamma", 4.0);
  SetUniform(fsquad_shaderProg, "grid", 1.0 + 0.3 * tan(10.0 * t));   // unclamped
  BindUnit(0, fb_tex2);
  SetSamplers(fsquad_shaderProg, 1);
  DrawScreenQuad();

  // ---- pass 4: scene image over the final picture
  UseProgram(projector_shaderProg);
  BlendState(GL_ADD, GL_SRC_COLOR, GL_DST_ALPHA);
  SetSizeUniforms(projector_shaderProg);
  SetUniform(projector_shaderProg, "time", t);
  SetUniform(projector_shaderProg, "alpha", 1.0);
  BindUnit(0, (GLuint)scene_tex);
  SetSamplers(projector_shaderProg, 1);
  ScreenQuadTransform();
  DrawTileGrid();

  // ---- pass 5: console layer (two textures) over the final picture
  UseProgram(console_shaderProg);
  BlendState(GL_SUBTRACT, GL_SRC_COLOR, GL_DST_COLOR);
  SetSizeUniforms(console_shaderProg);
  SetUniform(console_shaderProg, "time", t);
  SetUniform(console_shaderProg, "alpha", 1.0);
  BindUnit(0, (GLuint)console_tex);
  BindUnit(1, (GLuint)console_time_tex);
  SetSamplers(console_shaderProg, 2);
  DrawScreenQuad();
}
