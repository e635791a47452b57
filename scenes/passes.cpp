// Geometry and state helpers shared by the scene passes. Everything is immediate mode:
// one glBegin/glEnd block per shape, nothing kept on the GPU.
#include "scenes/passes.h"
#include "engine/engine.h"
#include "analysis/analysis.h"
#include "model/model.h"
#include "scenes/scenes.h"
#include "sync/sync.h"

void ScreenQuadTransform(void)
{
  glLoadIdentity();
  glTranslatef(kQuadOriginX, kQuadOriginY, kQuadOriginZ);
}

void DrawQuadVertices(void)
{
  glBegin(GL_QUADS);
  glVertex2f(0.0f, 0.0f);
  glVertex2f(kQuadSize, 0.0f);
  glVertex2f(kQuadSize, kQuadSize);
  glVertex2f(0.0f, kQuadSize);
  glEnd();
}

void DrawScreenQuad(void)
{
  ScreenQuadTransform();
  DrawQuadVertices();
}

// Draws without touching the matrix, so callers stack transforms before it. With -50..40 in steps
// of 10, each axis takes 10 values (-50, -40, ..., 40), and each square is one unit wide, so the
// squares stand apart with gaps of nine units.
void DrawTileGrid(void)
{
  glBegin(GL_QUADS);
  for (int i = kGridFirst; i <= kGridLast; i += kGridPitch) {
    for (int j = kGridFirst; j <= kGridLast; j += kGridPitch) {
      glVertex2f((float)i, (float)j);
      glVertex2f((float)(i + 1), (float)j);
      glVertex2f((float)(i + 1), (float)(j + 1));
      glVertex2f((float)i, (float)(j + 1));
    }
  }
  glEnd();
}

void DrawFigure(void)
{
  glLoadIdentity();
  glTranslatef(0.0f, -10.0f, -50.0f);
  glRotatef(kujalla_angle, 1.0f, 0.0f, 0.0f);
  glRotatef(kujalla_angle, 0.0f, 1.0f, 0.0f);
  glRotatef(kujalla_angle, 0.0f, 0.0f, 1.0f);
  // The modelview matrix is already set when the model is missing, so the matrix state after the
  // call is the same either way.
  if (scene == NULL)
    return;                                // live mode opened without the model: nothing to draw
  recursive_render(scene, scene->mRootNode, 0.5f);
}

// Other modes replace GL_COMBINE, which leaves the stored GL_COMBINE_RGB setting with no effect.
void TexEnvMode(GLenum mode)
{
  if (mode == GL_SUBTRACT) {
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_SUBTRACT);
    return;
  }
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, (GLint)mode);
}

void BlendState(GLenum env_mode, GLenum src, GLenum dst)
{
  glEnable(GL_BLEND);
  TexEnvMode(env_mode);
  glBlendFunc(src, dst);
}

void UseProgram(GLuint program)
{
  // Sync and audio uniforms are set after glUseProgram because glUniform calls write to the
  // current program.
  glUseProgram(program);
  SetSyncUniforms(program);
  SetAudioInputs(program);
}

GLint UniformLoc(GLuint program, const char* name)
{
  // A name the program lacks gives -1, and glUniform calls at -1 are ignored, so missing uniforms
  // fail silently.
  return glGetUniformLocation(program, name);
}

void SetUniformAt(GLint location, double value)
{
  glUniform1f(location, (float)value);
}

void SetUniform(GLuint program, const char* name, double value)
{
  SetUniformAt(UniformLoc(program, name), value);
}

void SetSizeUniforms(GLuint program)
{
  SetUniform(program, "width", (double)g_Width);
  SetUniform(program, "height", (double)g_Height);
}

void BindUnit(int unit, GLuint texture)
{
  // The active unit stays at unit afterwards, so later glBindTexture and glCopyTexSubImage2D calls
  // act on it.
  glActiveTexture(GL_TEXTURE0 + unit);
  glBindTexture(GL_TEXTURE_2D, texture);
}

void SetSamplers(GLuint program, int units)
{
  glUniform1i(UniformLoc(program, "texture0"), 0);
  // Any units value above 1 binds only texture0 and texture1.
  if (units > 1)
    glUniform1i(UniformLoc(program, "texture1"), 1);
}
