// Helpers for the scene tests: fixture programs and textures, the fixture model, a
// recorder of the GL calls that carry uniforms and targets, and pixel and state
// read-back.
#ifndef NIMBORA_SCENE_FIXTURE_H
#define NIMBORA_SCENE_FIXTURE_H

#include <GL/glew.h>
#include <stdint.h>
#include <string>
#include <vector>

// ---------------------------------------------------------------- fixtures
// A fixture program from tests/fixtures/scenes/<name>.vs and .fs.
GLuint FixtureProgram(const char* name);
// The same program in all eight program globals.
void   UseForAllPrograms(GLuint program);
// Eight programs built from the same fixture, one in each program global, so that
// each program's uniforms can be read back on their own.
void   InstallDistinctPrograms(const char* name);
// A 1x1 texture of one colour (components 0..1), nearest filtering, no mipmaps.
GLuint SolidTexture(float r, float g, float b, float a);
// Fills every image global with its own solid texture (grey levels), so that the
// scenes can run; tests overwrite the ones they look at.
void   InstallStandInImages(void);
// Puts the show at time scene_ms of scene `which`, begun at music time start_ms.
void   AtSceneTime(int which, float start_ms, double scene_ms);
// Imports tests/fixtures/scenes/triangle.obj into `scene` (once per process).
void   LoadFixtureModel(void);

// ---------------------------------------------------------------- recorder
// Records, while on, the calls that pick programs and targets and that set uniforms.
// Uniform calls carry the name their location was looked up with.
struct GLCall {
  enum Kind { kUseProgram, kBindFramebuffer, kActiveTexture, kLookup, kUniform1f, kUniform1i };
  Kind        kind;
  GLuint      object;   // program, framebuffer or texture unit (0-based)
  std::string name;     // uniform name (lookups and uniform calls)
  double      value;    // uniform value
};
typedef std::vector<GLCall> Pass;   // the calls from one glUseProgram to the next

void StartRecording(void);
std::vector<GLCall> StopRecording(void);
// Splits a recording at each glUseProgram: pass k starts with the k-th one.
std::vector<Pass> SplitPasses(const std::vector<GLCall>& calls);
// The last value set for `name` in the pass; fails the test (and gives NaN) if none.
double UniformSet(const Pass& pass, const char* name);
// Uniform names in the order in which the pass sets them (1f and 1i).
std::vector<std::string> UniformOrder(const Pass& pass);
// The framebuffer bound when the pass made its program current.
GLuint PassTarget(const std::vector<GLCall>& calls, size_t pass_index);

// ---------------------------------------------------------------- read-back
// Pixel (x, y) of a framebuffer as RGBA 0..255; leaves the bound framebuffer as it was.
struct RGBA { int r, g, b, a; };
RGBA PixelOf(GLuint framebuffer, int x, int y);
// Fills a framebuffer with one colour; leaves the bound framebuffer and clear colour.
void FillFramebuffer(GLuint framebuffer, float r, float g, float b, float a);
float UniformValue(GLuint program, const char* name);   // glGetUniformfv
GLint IntegerState(GLenum what);
GLuint TextureOnUnit(int unit);                          // leaves the active unit as it was

// Expects a pixel within `tolerance` steps of 255 of the colour given in 0..1.
#define EXPECT_PIXEL_NEAR(pixel, R, G, B, A, tolerance) do {                      \
    RGBA p_ = (pixel);                                                             \
    EXPECT_NEAR(p_.r, (R) * 255.0, (tolerance)) << "red";                           \
    EXPECT_NEAR(p_.g, (G) * 255.0, (tolerance)) << "green";                         \
    EXPECT_NEAR(p_.b, (B) * 255.0, (tolerance)) << "blue";                          \
    EXPECT_NEAR(p_.a, (A) * 255.0, (tolerance)) << "alpha";                         \
  } while (0)

#endif
