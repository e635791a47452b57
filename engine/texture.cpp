// Texture loader: one image file into one GL texture through SOIL, with one log line
// per image. An image that cannot be loaded ends start-up: every image is required.
#include "engine/engine.h"

#include <SOIL/SOIL.h>
#include <stdio.h>
#include <stdlib.h>

// Filled once at start-up; the -1s are never read.
int scene_tex        = -1;
int console_tex      = -1;
int console_time_tex = -1;
int copkillers_tex[NUM_COPKILLERS] = {-1};   // copkillerN at even indices, pripN at odd ones
int grayeye_tex      = -1;
int room_tex[NUM_ROOMS] = {-1};
int majictext1_tex   = -1;
int crewlogo_tex     = -1;
int noise_tex        = -1;

// Mipmapped, DXT-compressed, colours kept inside the NTSC-safe range; never forced to a
// power of two and never set to repeat.
static const unsigned int kTextureFlags = SOIL_FLAG_MIPMAPS | SOIL_FLAG_COMPRESS_TO_DXT |
                                          SOIL_FLAG_NTSC_SAFE_RGB;

const StartupImage startup_images[NUM_IMAGES] = {
  {"data/gfx/scene.jpg",        &scene_tex},
  {"data/gfx/console.png",      &console_tex},
  {"data/gfx/console_time.png", &console_time_tex},
  {"data/gfx/copkiller1.jpg",   &copkillers_tex[0]},
  {"data/gfx/prip1.jpg",        &copkillers_tex[1]},
  {"data/gfx/copkiller2.jpg",   &copkillers_tex[2]},
  {"data/gfx/prip2.jpg",        &copkillers_tex[3]},
  {"data/gfx/copkiller3.jpg",   &copkillers_tex[4]},
  {"data/gfx/prip3.jpg",        &copkillers_tex[5]},
  {"data/gfx/copkiller4.jpg",   &copkillers_tex[6]},
  {"data/gfx/prip4.jpg",        &copkillers_tex[7]},
  {"data/gfx/copkiller5.jpg",   &copkillers_tex[8]},
  {"data/gfx/prip5.jpg",        &copkillers_tex[9]},
  {"data/gfx/copkiller6.jpg",   &copkillers_tex[10]},
  {"data/gfx/prip6.jpg",        &copkillers_tex[11]},
  {"data/gfx/copkiller7.jpg",   &copkillers_tex[12]},
  {"data/gfx/prip7.jpg",        &copkillers_tex[13]},
  {"data/gfx/copkiller8.jpg",   &copkillers_tex[14]},
  {"data/gfx/prip8.jpg",        &copkillers_tex[15]},
  {"data/gfx/copkiller9.jpg",   &copkillers_tex[16]},
  {"data/gfx/prip9.jpg",        &copkillers_tex[17]},
  {"data/gfx/grayeye.jpg",      &grayeye_tex},
  {"data/gfx/room1.jpg",        &room_tex[0]},
  {"data/gfx/room2.jpg",        &room_tex[1]},
  {"data/gfx/room3.jpg",        &room_tex[2]},
  {"data/gfx/majictext1.png",   &majictext1_tex},
  {"data/gfx/crewlogo.png",     &crewlogo_tex},
  {"data/gfx/noise.jpg",        &noise_tex},
};

// Loads pFilename through SOIL into texture (SOIL_CREATE_NEW_ID for a new name) after
// the start of the loader's line; finishes the line either way. Returns the texture
// name, or 0 with *reason set. Only a regular file is opened: a FIFO would wait forever.
static GLuint LoadImageInto(const char* pFilename, int invert, GLuint texture, const char** reason)
{
  printf("--- NIMBORA ENGINE: LoadTexture(\"%s\")", pFilename);
  *reason = NotRegularFile(pFilename);
  GLuint loaded = 0;
  if (*reason == NULL) {
    unsigned int flags = kTextureFlags | (invert == 1 ? SOIL_FLAG_INVERT_Y : 0);
    loaded = SOIL_load_OGL_texture(pFilename, SOIL_LOAD_AUTO, texture, flags);
    if (loaded == 0)
      *reason = SOIL_last_result();
  }
  if (loaded == 0) {
    printf(" error loading texture from file \"%s\": %s\n", pFilename, *reason);
    return 0;
  }
  printf(" success\n");
  return loaded;
}

// Loads one image into a new texture and returns its name; flips it vertically only
// when invert is exactly 1. An empty name gives NO_TEXTURE without a word; an image
// that cannot be loaded ends start-up with status 1.
GLuint LoadTexture(const char* pFilename, int invert)
{
  if (pFilename[0] == '\0')
    return NO_TEXTURE;
  const char* reason;
  GLuint texture = LoadImageInto(pFilename, invert, SOIL_CREATE_NEW_ID, &reason);
  if (texture == 0)
    StartupFailed(pFilename, reason);
  return texture;
}

int ReloadTexture(const char* pFilename, int invert, GLuint texture)
{
  const char* reason;
  return LoadImageInto(pFilename, invert, texture, &reason) != 0;
}

GLuint LoadTexture(const char* pFilename)
{
  return LoadTexture(pFilename, 1);
}

void LoadImages(void)
{
  for (int i = 0; i < NUM_IMAGES; i++)
    *startup_images[i].texture = (int)LoadTexture(startup_images[i].path);
}
