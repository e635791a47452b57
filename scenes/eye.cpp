// Eye scene (scene 2): a rotated feedback of fb into itself, a stack of eight turning
// tile grids and the 3D model into fb, fb combined with a room image into the final
// picture, and, while the overlay is on, a text layer over it.
// Slots read: 0 (a trigger picks a new room image; note 65 also clears fb and flips
// the overlay) and 1 (a parameter of 127 tints the clear colour).
// Time: scene time x 100; pass 1 also reads the absolute music time.
// Reads fb_tex (through the copy fb_tex_copy in pass 1), grayeye_tex, room_tex,
// majictext1_tex and the model's textures. Writes fb (cleared only on note 65) and
// fake_framebuffer (cleared in pass 3).
// Between frames: the overlay's state and the room image (EyeStep); fb, which holds
// everything since its last clear; the final picture is drawn afresh from fb.
#include "scenes/scenes.h"
#include "scenes/passes.h"
#include "engine/engine.h"
#include "sync/sync.h"

#include <math.h>
#include <stdlib.h>

int beatmode    = -1;   // -1 or 1, negated on every note-65 trigger; 1 shows the text
int room_texnum = 0;    // 0..NUM_ROOMS-1, the room image of pass 3

static const int    kBeatNote      = 65;        // the note in slot 0 that clears fb
static const int    kTintSlot      = 1;         // parameter slot that tints the clear
static const int    kTintFull      = 127;       // slot value for the full tint
static const double kFeedbackPivot = 155520.0;  // music ms where pass 1's depth is 0
static const int    kGridLayers    = 8;         // grids in pass 2's stack
// The text overlay draws through the fsquad program, whose gamma and grid it does not
// otherwise need: set to what the lead mask's copy pass leaves there (grid at its
// resting value), so the text is the same whichever scenes were drawn before it.
static const double kTextGamma     = 4.0;
static const double kTextGrid      = 1.0;

const SceneMemory eye_memory = {
  EyeStep,
  {REMEMBERS, KEEPS, REDRAWS},          // fb, fb2, final
  0, 0,
  NULL,
};

// A trigger (kind 0) is present in slot 0.
static int SlotZeroTrigger(void)
{
  return scene_shader_params[0] != -1 && scene_shader_param_type[0] == 0;
}

int EyeStep(void)
{
  const int beat = scene_shader_params[0] == kBeatNote && scene_shader_param_type[0] == 0;
  if (beat)
    beatmode = -beatmode;                 // note 65 flips the overlay ...
  if (SlotZeroTrigger())
    room_texnum = rand() % NUM_ROOMS;     // ... and any trigger draws a new room
  return beat ? FEEDBACK_FB : 0;          // note 65 clears fb
}

void EyeScene(void)
{
  const int cleared = EyeStep();          // overlay, room, and whether fb is cleared

  // ---- preamble: tinted clear colour; note 65 clears fb
  const float mymillis = (float)(((double)millis - scene_start_millis) * 100.0);
  const double t = mymillis;                  // scene ms x 100
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, fb);
  const int c = scene_shader_params[kTintSlot] / kTintFull;   // integer division
  glClearColor((float)(0.7 * c), (float)(0.4 * c), (float)(0.8 * c), (float)(0.9 - 0.005 * c));
  if (cleared & FEEDBACK_FB)
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

  // ---- pass 1: fb turned by 45 degrees and blended back onto itself
  BlendState(GL_MODULATE, GL_ONE_MINUS_SRC_ALPHA, GL_DST_COLOR);
  UseProgram(eye_post_shaderProg);
  SetSizeUniforms(eye_post_shaderProg);
  SetUniform(eye_post_shaderProg, "time", t / 100.0);
  // fb is bound and cannot be read while it is drawn into: sample a copy taken now.
  BindUnit(0, fb_tex_copy);
  glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, g_Width, g_Height);
  SetSamplers(eye_post_shaderProg, 1);
  glLoadIdentity();
  glRotatef(45.0f, 0.0f, 0.0f, 1.0f);
  const double z = 0.1 * tan(0.00001 * t) * ((double)millis - kFeedbackPivot) * 0.0001;
  glTranslatef(kQuadOriginX, kQuadOriginY, (float)z);
  DrawQuadVertices();

  // ---- pass 2: stack of turning grids, then the model, into fb
  BlendState(GL_MODULATE, GL_SRC_ALPHA, GL_ONE_MINUS_DST_ALPHA);
  UseProgram(eye_shaderProg);
  const float waveTime   = (float)(1.0 + 0.1 * atan(0.0001 * t));
  const float waveWidth  = (float)(2.0 * atan(0.00001 * t) + 1000.0 * cos(0.000001 * t));
  const float waveHeight = (float)(2.0 * atan(0.00001 * t) * 100.0 * sin(0.0001 * t));
  GLint waveTimeLoc   = UniformLoc(eye_shaderProg, "waveTime");
  GLint waveWidthLoc  = UniformLoc(eye_shaderProg, "waveWidth");
  GLint waveHeightLoc = UniformLoc(eye_shaderProg, "waveHeight");
  GLint widthLoc      = UniformLoc(eye_shaderProg, "width");
  GLint heightLoc     = UniformLoc(eye_shaderProg, "height");
  GLint timeLoc       = UniformLoc(eye_shaderProg, "time");
  BindUnit(0, (GLuint)grayeye_tex);
  SetSamplers(eye_shaderProg, 1);
  glLoadIdentity();
  glTranslatef(0.0f, 0.0f, (float)(120.0 * sin(0.0000004 * t) - 150.0));
  glRotatef(-75.0f, 1.0f, 0.0f, 0.0f);
  glRotatef((float)(0.01 * t), 0.0f, 0.0f, 1.0f);
  SetUniformAt(waveTimeLoc, waveTime);
  SetUniformAt(waveWidthLoc, waveWidth);
  SetUniformAt(waveHeightLoc, waveHeight);
  SetUniformAt(widthLoc, (double)g_Width);
  SetUniformAt(heightLoc, (double)g_Height);
  SetUniformAt(timeLoc, t / 100.0);
  for (int zoom = 0; zoom < kGridLayers; zoom++) {
    // Each grid is placed relative to the one before: the matrix is not reset.
    glTranslatef(-0.01f, -0.01f, -0.1f);
    glRotatef((float)(0.1 * (90.0 * zoom + 0.01 * t)), 1.0f, 0.0f, 0.0f);
    glRotatef((float)(0.1 * (45.0 * zoom + 0.01 * t)), 0.0f, 0.0f, 1.0f);
    glRotatef((float)(0.1 * (25.0 * zoom + 0.01 * t)), 0.0f, 1.0f, 0.0f);
    DrawTileGrid();
  }
  // The model draws with the eye program and this pass's blending still in effect.
  DrawFigure();

  // ---- pass 3: fb with a room image into the cleared final picture
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, fake_framebuffer);
  UseProgram(eye_post_shaderProg);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);   // the preamble's colour
  glDisable(GL_BLEND);
  SetSizeUniforms(eye_post_shaderProg);
  SetUniform(eye_post_shaderProg, "time", t / 100.0);
  BindUnit(0, fb_tex);
  BindUnit(1, (GLuint)room_tex[room_texnum]);   // the step's choice
  SetSamplers(eye_post_shaderProg, 2);
  DrawScreenQuad();

  // ---- pass 4: text overlay, while beatmode is 1
  if (beatmode == 1) {
    UseProgram(fsquad_shaderProg);
    BlendState(GL_SUBTRACT, GL_SRC_ALPHA, GL_ONE_MINUS_DST_COLOR);
    SetSizeUniforms(fsquad_shaderProg);
    SetUniform(fsquad_shaderProg, "time", t / 100.0);
    SetUniform(fsquad_shaderProg, "alpha", 0.1 * cos(0.1 * t));
    SetUniform(fsquad_shaderProg, "gamma", kTextGamma);
    SetUniform(fsquad_shaderProg, "grid", kTextGrid);
    BindUnit(0, (GLuint)majictext1_tex);
    SetSamplers(fsquad_shaderProg, 1);
    DrawScreenQuad();
  }
}
