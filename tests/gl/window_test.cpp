// Window and offscreen framebuffers: every reshape rebuilds all three at the window's
// size, leaves nothing behind, and a zero size keeps what is there.
#include "engine/engine.h"
#include "gl_harness.h"

#include <gtest/gtest.h>
#include <math.h>

#include <string>

namespace {

struct Framebuffer {
  const char* name;
  GLuint* framebuffer;
  GLuint* texture;
  GLuint* depth;
};

// Pointers to the engine's globals, not copies, so each check reads the names that the latest
// reshape left in them.
const Framebuffer kFramebuffers[] = {
  {"fb", &fb, &fb_tex, &depth_rb},
  {"fb2", &fb2, &fb_tex2, &depth_rb2},
  {"fake_framebuffer", &fake_framebuffer, &fake_framebuffer_tex, &depth_rb3},
};

// Checks that every framebuffer is complete, that its colour texture's level 0 is width x height
// in GL_RGBA8, and that its depth renderbuffer is the same size. It then unbinds the framebuffer
// and renderbuffer so that later binding checks start from zero.
void ExpectComplete(int width, int height)
{
  for (const Framebuffer& f : kFramebuffers) {
    SCOPED_TRACE(f.name);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, *f.framebuffer);
    EXPECT_EQ(glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT), (GLenum)GL_FRAMEBUFFER_COMPLETE_EXT);
    GLint w = 0, h = 0, format = 0;
    glBindTexture(GL_TEXTURE_2D, *f.texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    EXPECT_EQ(w, width);
    EXPECT_EQ(h, height);
    EXPECT_EQ(format, GL_RGBA8);
    glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, *f.depth);
    glGetRenderbufferParameterivEXT(GL_RENDERBUFFER_EXT, GL_RENDERBUFFER_WIDTH_EXT, &w);
    glGetRenderbufferParameterivEXT(GL_RENDERBUFFER_EXT, GL_RENDERBUFFER_HEIGHT_EXT, &h);
    EXPECT_EQ(w, width);
    EXPECT_EQ(h, height);
  }
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
  glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, 0);
}

struct Size { int width, height; };
// A 1x1 and odd sizes catch rounding. 800x600 is given twice so that a reshape to the same size
// must still rebuild and log all three.
const Size kSizes[] = {{333, 211}, {1, 1}, {1280, 720}, {641, 479}, {800, 600}, {800, 600}};

TEST(Reshape, BuildsThreeCompleteFramebuffersAtEverySize)
{
  for (const Size& s : kSizes) {
    SCOPED_TRACE(testing::Message() << s.width << "x" << s.height);
    testing::internal::CaptureStdout();
    reshape(s.width, s.height);
    std::string log = testing::internal::GetCapturedStdout();

    // Compared whole, so any extra or missing line fails: the header, the size, then one status
    // line for each of the three framebuffers.
    char expected[256];
    snprintf(expected, sizeof expected,
             "--- NIMBORA ENGINE: reshape event: %dx%d\n"
             "\tframebuffer size: %dx%d\n"
             "\tInitFBO() status: GL_FRAMEBUFFER_COMPLETE\n"
             "\tInitFBO() status: GL_FRAMEBUFFER_COMPLETE\n"
             "\tInitFBO() status: GL_FRAMEBUFFER_COMPLETE\n",
             s.width, s.height, s.width, s.height);
    EXPECT_EQ(log, expected);
    EXPECT_EQ(g_Width, s.width);
    EXPECT_EQ(g_Height, s.height);
    ExpectComplete(s.width, s.height);

    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], s.width);
    EXPECT_EQ(viewport[3], s.height);
  }
}

TEST(Reshape, LeavesTheWindowBoundAndTheFinalPictureOpaqueBlack)
{
  reshape(320, 200);
  GLint bound = -1, texture = -1, renderbuffer = -1;
  // The state reshape hands back: the window framebuffer and no renderbuffer, with the third
  // framebuffer's texture still bound.
  glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &bound);
  glGetIntegerv(GL_RENDERBUFFER_BINDING_EXT, &renderbuffer);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
  EXPECT_EQ(bound, 0);
  EXPECT_EQ(renderbuffer, 0);
  EXPECT_EQ((GLuint)texture, fake_framebuffer_tex);

  GLfloat clear[4];
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
  EXPECT_EQ(clear[3], 1.0f);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, fake_framebuffer);
  // Opposite corners of the 320x200 picture both read opaque black, so the clear covered all of
  // it.
  EXPECT_EQ(ReadPixel(0, 0), 0x000000FFu);
  EXPECT_EQ(ReadPixel(319, 199), 0x000000FFu);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
}

TEST(Reshape, ProjectionIs65DegreesAtTheWindowsAspect)
{
  reshape(1000, 500);
  GLfloat m[16];
  glGetFloatv(GL_PROJECTION_MATRIX, m);
  // 1/tan(32.5°) is about 1.570. At 1000/500 the aspect is 2.0, so m[0] should be about 0.785.
  double f = 1.0 / tan(65.0 / 2.0 * M_PI / 180.0);
  EXPECT_NEAR(m[5], f, 1e-5);
  EXPECT_NEAR(m[0], f / 2.0, 1e-5);     // aspect 2.0, not an integer division
  GLint mode = 0;
  glGetIntegerv(GL_MATRIX_MODE, &mode);
  EXPECT_EQ(mode, GL_MODELVIEW);
}

TEST(Reshape, AHundredReshapesLeaveNoObjectsBehind)
{
  reshape(640, 480);
  int textures = CountGLTextures();
  int framebuffers = CountGLFramebuffers();
  int renderbuffers = CountGLRenderbuffers();
  // At least three, because reshape builds three framebuffers and three depth renderbuffers; the
  // counts may include other objects.
  EXPECT_GE(framebuffers, 3);
  EXPECT_GE(renderbuffers, 3);
  for (int i = 0; i < 100; i++)
    reshape(300 + (i * 37) % 500, 200 + (i * 53) % 300);
  // Returns to the starting size so the counts are compared in the same state.
  reshape(640, 480);
  EXPECT_EQ(CountGLTextures(), textures);
  EXPECT_EQ(CountGLFramebuffers(), framebuffers);
  EXPECT_EQ(CountGLRenderbuffers(), renderbuffers);
}

TEST(Reshape, AZeroSizeKeepsTheFramebuffersItHas)
{
  reshape(400, 300);
  GLuint before[3] = {fb, fb2, fake_framebuffer};
  // A zero in either dimension alone must also be ignored.
  const Size zero[] = {{0, 0}, {0, 300}, {400, 0}};
  for (const Size& s : zero) {
    SCOPED_TRACE(testing::Message() << s.width << "x" << s.height);
    reshape(s.width, s.height);
    // The stored size keeps the last usable reshape, and the same framebuffer names stay in place.
    EXPECT_EQ(g_Width, 400);
    EXPECT_EQ(g_Height, 300);
    EXPECT_EQ(fb, before[0]);
    EXPECT_EQ(fb2, before[1]);
    EXPECT_EQ(fake_framebuffer, before[2]);
    ExpectComplete(400, 300);
  }
  reshape(500, 250);                     // a usable size rebuilds again
  ExpectComplete(500, 250);
}

}  // namespace
