// 3D model scene (scene 3, not in the playlist): the imported model with the
// fixed-function pipeline, depth-tested, two-sided lighting with two lights, turned
// about all three axes by kujalla_angle.
// Slots read: none. Time: none (the angle comes from KolmeDeeLogic).
// Reads the model's textures. Writes fake_framebuffer (cleared every frame to white
// with alpha 0), so that the VHS pass shows it; draws with no program current.
// Leaves depth testing, lighting, two-sided lighting and normalisation switched on.
// Between frames: nothing drawn (the final picture is cleared every frame), but its
// light is placed through the modelview matrix the frame before left (the VHS pass's):
// the first frame a run draws lights the model otherwise.
#include "scenes/scenes.h"
#include "scenes/passes.h"
#include "engine/engine.h"

float kujalla_angle = 0.0f;   // degrees; only KolmeDeeLogic writes it

const SceneMemory kolmedee_memory = {
  NULL,                                 // the angle moves in its logic, not per frame
  {KEEPS, KEEPS, REDRAWS},              // fb, fb2, final
  0, 1,                                 // one frame drawn before it
  NULL,
};

static const GLfloat LightAmbient[4]  = {0.5f, 0.5f, 0.5f, 1.0f};
static const GLfloat LightDiffuse[4]  = {1.0f, 1.0f, 1.0f, 1.0f};
static const GLfloat LightPosition[4] = {0.0f, 0.0f, 15.0f, 1.0f};   // a point light

void KolmeDeeLogic(float dt)
{
  kujalla_angle = kujalla_angle + 0.01f * dt;
}

void KolmeDeeScene(void)
{
  // ---- the one pass: the lit model into the final picture, no program
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, fake_framebuffer);
  UseProgram(0);
  // The VHS pass leaves the final picture's own texture bound; a material without a
  // texture would sample the picture it draws into. Such materials draw untextured.
  glBindTexture(GL_TEXTURE_2D, 0);
  glEnable(GL_TEXTURE_2D);
  glShadeModel(GL_SMOOTH);
  glClearColor(1.0f, 1.0f, 1.0f, 0.0f);
  glClearDepth(1.0);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT0);
  glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, 1);
  glEnable(GL_NORMALIZE);
  // The position is taken through the modelview matrix the previous pass left.
  glLightfv(GL_LIGHT1, GL_AMBIENT, LightAmbient);
  glLightfv(GL_LIGHT1, GL_DIFFUSE, LightDiffuse);
  glLightfv(GL_LIGHT1, GL_POSITION, LightPosition);
  glEnable(GL_LIGHT1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  DrawFigure();
}
