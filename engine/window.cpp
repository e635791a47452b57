// Window, GL context and the three offscreen framebuffers. The framebuffers have the
// window's size (cut to the largest the driver makes): every reshape deletes them and
// builds them anew.
#include "engine/engine.h"

#include <GL/freeglut.h>
#include <GL/glu.h>
#include <stdio.h>
#include <stdlib.h>

int g_Width  = 800;
int g_Height = 600;
GLfloat g_nearPlane = 0.001f;
GLfloat g_farPlane  = 1000.0f;

GLuint fb = 0, fb_tex = 0, depth_rb = 0;
GLuint fb2 = 0, fb_tex2 = 0, depth_rb2 = 0;
GLuint fake_framebuffer = 0, fake_framebuffer_tex = 0, depth_rb3 = 0;
GLuint fb_tex_copy = 0;

static const double kFieldOfView = 65.0;   // vertical, degrees

void InitGraphics(int argc, char** argv)
{
  printf("--- NIMBORA ENGINE: InitGraphics()\n");
  glutInit(&argc, argv);
  glutCreateWindow("NIMBORA window");
  glutReshapeWindow(g_Width, g_Height);
  glutFullScreen();
  glutSetCursor(GLUT_CURSOR_NONE);

  GLenum err = glewInit();
  if (err != GLEW_OK) {
    fprintf(stderr, "\tInitGraphics() error: %s\n", glewGetErrorString(err));
    exit(1);
  }
  printf("\tInitGraphics() status: Using GLEW %s\n", glewGetString(GLEW_VERSION));

  glEnable(GL_TEXTURE_2D);
  glShadeModel(GL_SMOOTH);

  // The frame loop's display and idle callbacks are the show's script's
  // (ConnectFrameLoop); the window's own are these.
  glutReshapeFunc(reshape);
  glutKeyboardFunc(keyPress);
  printf("--- NIMBORA ENGINE: InitGraphics() success\n");
}

static void DeleteFramebuffer(GLuint* framebuffer, GLuint* texture, GLuint* depth)
{
  glDeleteTextures(1, texture);
  glDeleteRenderbuffersEXT(1, depth);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
  glDeleteFramebuffersEXT(1, framebuffer);
}

// The largest side a framebuffer can have: its colour texture and its depth buffer
// must both fit.
static int LargestFramebufferSide(void)
{
  GLint texture = 0, renderbuffer = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &texture);
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE_EXT, &renderbuffer);
  return texture < renderbuffer ? texture : renderbuffer;
}

void reshape(int width, int height)
{
  // Reshapes still queued when the show quits (the window going full screen, or
  // closing) would rebuild framebuffers for a window on its way out.
  if (Quitting())
    return;
  printf("--- NIMBORA ENGINE: reshape event: %dx%d\n", width, height);

  // A minimised window reports a zero size: no framebuffer can have it, so the
  // show keeps the ones it has until a usable size arrives.
  if (width <= 0 || height <= 0)
    return;

  // A window larger than the largest framebuffer is drawn in its lower left part at
  // the largest size, rather than ending the show.
  int largest = LargestFramebufferSide();
  if (largest > 0 && (width > largest || height > largest)) {
    int cut_width  = width < largest ? width : largest;
    int cut_height = height < largest ? height : largest;
    printf("\treshape() - the window is larger than the largest framebuffer (%dx%d): drawing %dx%d\n",
           largest, largest, cut_width, cut_height);
    width  = cut_width;
    height = cut_height;
  }

  g_Width  = width;
  g_Height = height;
  glViewport(0, 0, g_Width, g_Height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(kFieldOfView, (double)g_Width / (double)g_Height, g_nearPlane, g_farPlane);
  glMatrixMode(GL_MODELVIEW);

  DeleteFramebuffer(&fb, &fb_tex, &depth_rb);
  DeleteFramebuffer(&fb2, &fb_tex2, &depth_rb2);
  DeleteFramebuffer(&fake_framebuffer, &fake_framebuffer_tex, &depth_rb3);
  glDeleteTextures(1, &fb_tex_copy);
  InitFBO();
}

// A colour texture of the window's size, without pixel data.
static void MakeColourTexture(GLuint* texture)
{
  glGenTextures(1, texture);
  glBindTexture(GL_TEXTURE_2D, *texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
}

static void BuildFramebuffer(GLuint* framebuffer, GLuint* texture, GLuint* depth, int which)
{
  MakeColourTexture(texture);
  if (which == 0)
    printf("\tframebuffer size: %dx%d\n", g_Width, g_Height);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, g_Width, g_Height, 0, GL_RGBA, GL_UNSIGNED_BYTE, NULL);

  glGenFramebuffersEXT(1, framebuffer);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, *framebuffer);
  glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, *texture, 0);

  glGenRenderbuffersEXT(1, depth);
  glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, *depth);
  glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_DEPTH_COMPONENT24, g_Width, g_Height);
  glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, *depth);

  // The final picture starts out opaque black.
  if (which == 2) {
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }

  if (glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT) != GL_FRAMEBUFFER_COMPLETE_EXT) {
    printf("\tInitFBO() error: status != GL_FRAMEBUFFER_COMPLETE\n");
    StartupFailed("framebuffer", "status != GL_FRAMEBUFFER_COMPLETE");
  }
  printf("\tInitFBO() status: GL_FRAMEBUFFER_COMPLETE\n");
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
  glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, 0);
}

void InitFBO(void)
{
  // The copy of fb_tex comes first, so that fake_framebuffer_tex is still the
  // texture left bound when this returns.
  MakeColourTexture(&fb_tex_copy);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, g_Width, g_Height, 0, GL_RGBA, GL_UNSIGNED_BYTE, NULL);

  BuildFramebuffer(&fb, &fb_tex, &depth_rb, 0);
  BuildFramebuffer(&fb2, &fb_tex2, &depth_rb2, 1);
  BuildFramebuffer(&fake_framebuffer, &fake_framebuffer_tex, &depth_rb3, 2);
}
