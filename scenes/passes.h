// Pieces that every scene pass shares: the two shapes of geometry (screen quad and tile
// grid) and the uniform, texture and blend conventions. Private to scenes/ and the scene
// benchmark, whose reference loop draws the same screen quad.
#ifndef NIMBORA_SCENES_PASSES_H
#define NIMBORA_SCENES_PASSES_H

#include <GL/glew.h>

// ---------------------------------------------------------------- geometry
// Screen quad: a 100x100 square whose corner sits at kQuadOrigin, one unit in front of
// the camera; at the usual aspect ratios it covers the whole view.
static const float kQuadOriginX = -1.2f, kQuadOriginY = -1.0f, kQuadOriginZ = -1.0f;
static const float kQuadSize    = 100.0f;

// Tile grid: unit squares whose lower-left corners run from kGridFirst to kGridLast in
// steps of kGridPitch, in x (outer) and in y (inner): 10 x 10 squares, 400 vertices.
static const int kGridFirst = -50;
static const int kGridLast  = 40;
static const int kGridPitch = 10;

void ScreenQuadTransform(void);  // identity, then translate to the quad's origin
void DrawQuadVertices(void);     // the quad's four vertices under the current transform
void DrawScreenQuad(void);       // ScreenQuadTransform + DrawQuadVertices
void DrawTileGrid(void);         // the 100 squares under the current transform
// The imported figure at its place in front of the camera, turned by kujalla_angle about
// all three axes, drawn at the node scale of 0.5 (sets the modelview matrix).
void DrawFigure(void);

// ---------------------------------------------------------------- fixed-function state
// Enables blending, then sets the texture environment mode of the active unit, then
// the blend factors: the order in which the passes make these three steps.
void BlendState(GLenum env_mode, GLenum src, GLenum dst);
// Texture environment mode of the active unit. GL_SUBTRACT is no legal mode of its own;
// it is made with the combiner (GL_COMBINE, GL_COMBINE_RGB = GL_SUBTRACT).
void TexEnvMode(GLenum mode);

// ---------------------------------------------------------------- programs
// Makes program current (glUseProgram), then sets its sync_ uniforms, if it has any, to
// their tracks at the current row, and its audio inputs, if it reads any, to their
// values at millis. Every pass selects its program through this.
void UseProgram(GLuint program);

// ---------------------------------------------------------------- uniforms
// Locations are looked up on every call (program names are fixed, but a pass must not
// rely on a cache); values arrive in double and reach GL rounded to float. The program
// must be current.
GLint UniformLoc(GLuint program, const char* name);
void  SetUniformAt(GLint location, double value);
void  SetUniform(GLuint program, const char* name, double value);
void  SetSizeUniforms(GLuint program);   // "width" = g_Width, "height" = g_Height

// ---------------------------------------------------------------- textures
void BindUnit(int unit, GLuint texture);   // glActiveTexture(GL_TEXTURE0 + unit) + bind
// "texture0" = 0, and with units == 2 also "texture1" = 1.
void SetSamplers(GLuint program, int units);

#endif
