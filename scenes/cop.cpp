// Cop scene (scene 1): a pair of images from the copkillers table blended over the
// final picture; the pair steps on every 2000 ms of scene time and the blend mode flips
// with cos of the time.
// Slots read: none. Time: scene time, ms.
// Reads two of copkillers_tex. Writes fake_framebuffer, never cleared: the first frame
// blends onto the lead-mask scene's last picture.
// Between frames: the final picture feeds back into itself, but the blending washes out
// what it held: from any picture, kCopForgetFrames frames of drawing give the same
// bytes. Measured from black against a run that had drawn for seconds, at chunk starts
// across the scene: at most 38 frames (30 and 60 fps; 160x90 to 1920x1080).
#include "scenes/scenes.h"
#include "scenes/passes.h"
#include "engine/engine.h"

#include <math.h>

static const double kCopStepsPerMs = 0.0005;           // a new image pair every 2000 ms
static const int    kCopLast   = NUM_COPKILLERS - 1;   // held from 34 s on
static const int    kCopForgetFrames = 90;             // the longest memory measured, and more than as much again

const SceneMemory cop_memory = {
  NULL,                                 // nothing besides pictures
  {KEEPS, KEEPS, FORGETS},              // fb, fb2, final
  kCopForgetFrames, 0,
  NULL,
};

void CopScene(void)
{
  // ---- the one pass: an image pair blended onto fake_framebuffer
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, fake_framebuffer);
  const float mymillis = (float)((double)millis - scene_start_millis);   // scene ms
  const double t = mymillis;
  UseProgram(copquad_shaderProg);
  glEnable(GL_BLEND);
  const float joo = (float)cos(t);
  TexEnvMode(joo < 0.5f ? GL_MODULATE : GL_SUBTRACT);
  if (joo < 0.5f)
    glBlendFunc(GL_SRC_COLOR, GL_DST_ALPHA);
  else
    glBlendFunc(GL_SRC_COLOR, GL_ONE_MINUS_DST_COLOR);

  GLint widthLoc  = UniformLoc(copquad_shaderProg, "width");
  GLint heightLoc = UniformLoc(copquad_shaderProg, "height");
  GLint timeLoc   = UniformLoc(copquad_shaderProg, "time");
  GLint alphaLoc  = UniformLoc(copquad_shaderProg, "alpha");
  GLint gridLoc   = UniformLoc(copquad_shaderProg, "grid");
  SetUniformAt(gridLoc, tan(t));                       // unclamped
  SetUniformAt(widthLoc, (double)g_Width);
  SetUniformAt(heightLoc, (double)g_Height);
  SetUniformAt(timeLoc, t / 100.0);
  SetUniformAt(alphaLoc, 0.01 * cos(0.1 * t));

  // Image index: one step every 2000 ms, held at the last image; a clock that ran
  // backwards within the scene (negative time) shows the first pair.
  const double steps = kCopStepsPerMs * t;
  int texind;
  if (steps >= kCopLast)
    texind = kCopLast;
  else if (steps > 0.0)
    texind = (int)steps;
  else
    texind = 0;
  BindUnit(0, (GLuint)copkillers_tex[texind]);
  BindUnit(1, (GLuint)copkillers_tex[texind == 0 ? kCopLast : texind - 1]);
  SetSamplers(copquad_shaderProg, 2);
  DrawScreenQuad();
}
