// Texture loader: one image file into one GL texture through SOIL, with one log line
// per image. An image that cannot be loaded ends start-up: every image is required
// (live mode draws a placeholder instead). Live mode's replacements decode and convert
// on the worker thread, as SOIL's loader would, and upload on the main thread.
#include "engine/engine.h"
#include "engine/worker.h"

#include <SOIL/SOIL.h>
extern "C" {
#include <SOIL/image_DXT.h>
#include <SOIL/image_helper.h>
}
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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
// that cannot be loaded ends start-up with status 1 (in live mode: a placeholder).
GLuint LoadTexture(const char* pFilename, int invert)
{
  if (pFilename[0] == '\0')
    return NO_TEXTURE;
  const char* reason;
  GLuint texture = LoadImageInto(pFilename, invert, SOIL_CREATE_NEW_ID, &reason);
  if (texture == 0 && startup_stands_in) {
    printf("\tLoadTexture() - %s: %s: a placeholder is drawn in its place\n", pFilename, reason);
    NoteBrokenFile(pFilename, reason);
    return PlaceholderTexture(0);
  }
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

// ---------------------------------------------------------------- placeholder

GLuint PlaceholderTexture(GLuint texture)
{
  static const int kSize = 8;                // texels a side, in squares of one texel
  unsigned char texels[kSize * kSize * 3];
  for (int y = 0; y < kSize; y++)
    for (int x = 0; x < kSize; x++) {
      unsigned char on = (x + y) % 2 == 0 ? 255 : 0;
      unsigned char* t = &texels[(y * kSize + x) * 3];
      t[0] = on;
      t[1] = 0;
      t[2] = on;
    }
  GLint bound = 0, alignment = 4;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  if (texture == 0)
    glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, kSize, kSize, 0, GL_RGB, GL_UNSIGNED_BYTE, texels);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
  glBindTexture(GL_TEXTURE_2D, (GLuint)bound);
  return texture;
}

// ---------------------------------------------------------------- prepared images
// The steps of SOIL's own loader for our flags (SOIL_FLAG_MIPMAPS | COMPRESS_TO_DXT |
// NTSC_SAFE_RGB, INVERT_Y when asked), in its order and with its own helpers, so that a
// replaced texture holds what start-up would have made of the same file: flip, scale
// the colours into the NTSC-safe range, grow to a power of two (mipmaps ask for one),
// shrink to the GL's limit, then level 0 and every mipmap level, DXT1 for 1 or 3
// channels and DXT5 for 2 or 4 where the GL offers S3TC, else the plain texels.

enum { kMaxLevels = 32 };                   // more than a 2^31-texel side has

struct PreparedImage {
  int            levels;
  int            width[kMaxLevels], height[kMaxLevels];
  unsigned char* data[kMaxLevels];          // malloc'd by SOIL's helpers or here
  int            size[kMaxLevels];          // bytes of a compressed level
  int            compressed;                // 1: DXT data, 0: texels of `format`
  GLenum         internal_format, format;
};

ImageTarget CurrentImageTarget(void)
{
  ImageTarget target;
  target.dxt = glewIsSupported("GL_EXT_texture_compression_s3tc") ? 1 : 0;
  target.max_size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &target.max_size);
  return target;
}

void FreePreparedImage(PreparedImage* image)
{
  if (image == NULL)
    return;
  for (int i = 0; i < image->levels; i++)
    free(image->data[i]);
  free(image);
}

// Adds one level, compressed where the image is: takes the texels (freed when they were
// compressed). 0 when memory runs out.
static int AddLevel(PreparedImage* image, unsigned char* texels, int width, int height, int channels)
{
  int level = image->levels;
  if (level == kMaxLevels)
    return 0;
  image->width[level] = width;
  image->height[level] = height;
  image->size[level] = width * height * channels;
  image->data[level] = texels;
  if (image->compressed) {
    int size = 0;
    unsigned char* dxt = (channels & 1) == 1 ? convert_image_to_DXT1(texels, width, height, channels, &size)
                                             : convert_image_to_DXT5(texels, width, height, channels, &size);
    if (dxt == NULL)
      return 0;
    free(texels);
    image->data[level] = dxt;
    image->size[level] = size;
  }
  image->levels++;
  return 1;
}

static PreparedImage* PrepareFailed(PreparedImage* image, unsigned char* img, char* why, size_t size,
                                    const char* reason)
{
  free(img);
  FreePreparedImage(image);
  snprintf(why, size, "%s", reason);
  return NULL;
}

PreparedImage* PrepareImage(const char* path, int invert, ImageTarget target, char* why, size_t size)
{
  const char* not_file = NotRegularFile(path);
  if (not_file)
    return PrepareFailed(NULL, NULL, why, size, not_file);
  int width = 0, height = 0, channels = 0;
  unsigned char* img = SOIL_load_image(path, &width, &height, &channels, SOIL_LOAD_AUTO);
  if (img == NULL)
    return PrepareFailed(NULL, NULL, why, size, SOIL_last_result());
  if (channels < 1 || channels > 4 || width < 1 || height < 1)
    return PrepareFailed(NULL, img, why, size, "not an image of 1 to 4 channels");

  if (invert == 1) {
    size_t row = (size_t)width * channels;
    unsigned char* swap = (unsigned char*)malloc(row);
    if (swap == NULL)
      return PrepareFailed(NULL, img, why, size, "out of memory");
    for (int j = 0; j * 2 < height; j++) {
      unsigned char* a = img + (size_t)j * row;
      unsigned char* b = img + (size_t)(height - 1 - j) * row;
      memcpy(swap, a, row);
      memcpy(a, b, row);
      memcpy(b, swap, row);
    }
    free(swap);
  }
  scale_image_RGB_to_NTSC_safe(img, width, height, channels);

  int pot_width = 1, pot_height = 1;
  while (pot_width < width)
    pot_width *= 2;
  while (pot_height < height)
    pot_height *= 2;
  if (pot_width != width || pot_height != height) {
    unsigned char* grown = (unsigned char*)malloc((size_t)channels * pot_width * pot_height);
    if (grown == NULL)
      return PrepareFailed(NULL, img, why, size, "out of memory");
    up_scale_image(img, width, height, channels, grown, pot_width, pot_height);
    free(img);
    img = grown;
    width = pot_width;
    height = pot_height;
  }
  if (target.max_size > 0 && (width > target.max_size || height > target.max_size)) {
    int block_x = width > target.max_size ? width / target.max_size : 1;
    int block_y = height > target.max_size ? height / target.max_size : 1;
    int new_width = width / block_x, new_height = height / block_y;
    unsigned char* shrunk = (unsigned char*)malloc((size_t)channels * new_width * new_height);
    if (shrunk == NULL)
      return PrepareFailed(NULL, img, why, size, "out of memory");
    mipmap_image(img, width, height, channels, shrunk, block_x, block_y);
    free(img);
    img = shrunk;
    width = new_width;
    height = new_height;
  }

  PreparedImage* image = (PreparedImage*)calloc(1, sizeof(PreparedImage));
  if (image == NULL)
    return PrepareFailed(NULL, img, why, size, "out of memory");
  static const GLenum kFormats[5] = {0, GL_LUMINANCE, GL_LUMINANCE_ALPHA, GL_RGB, GL_RGBA};
  image->format = kFormats[channels];
  image->compressed = target.dxt;
  image->internal_format = !target.dxt ? kFormats[channels]
                           : (channels & 1) == 1 ? GL_COMPRESSED_RGB_S3TC_DXT1_EXT
                                                 : GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;

  // The mipmap levels are made from level 0 each time, as SOIL makes them; level 0
  // itself is compressed last, once the levels no longer need its texels.
  int mip_width = (width + 1) / 2, mip_height = (height + 1) / 2;
  image->levels = 1;                          // room for level 0
  for (int level = 1; (1 << level) <= width || (1 << level) <= height; level++) {
    unsigned char* texels = (unsigned char*)malloc((size_t)channels * mip_width * mip_height);
    if (texels == NULL)
      return PrepareFailed(image, img, why, size, "out of memory");
    mipmap_image(img, width, height, channels, texels, 1 << level, 1 << level);
    if (!AddLevel(image, texels, mip_width, mip_height, channels))
      return PrepareFailed(image, img, why, size, "out of memory");
    mip_width = (mip_width + 1) / 2;
    mip_height = (mip_height + 1) / 2;
  }
  int levels = image->levels;
  image->levels = 0;
  int ok = AddLevel(image, img, width, height, channels);
  image->levels = levels;
  if (!ok)
    return PrepareFailed(image, img, why, size, "out of memory");
  return image;
}

void UploadPreparedImage(const PreparedImage* image, GLuint texture)
{
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glBindTexture(GL_TEXTURE_2D, texture);
  for (int level = 0; level < image->levels; level++) {
    if (image->compressed)
      glCompressedTexImage2D(GL_TEXTURE_2D, level, image->internal_format, image->width[level],
                             image->height[level], 0, image->size[level], image->data[level]);
    else
      glTexImage2D(GL_TEXTURE_2D, level, image->internal_format, image->width[level],
                   image->height[level], 0, image->format, GL_UNSIGNED_BYTE, image->data[level]);
  }
  // A placeholder had only level 0; these are the loader's filters and wrap.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 1000);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
  glBindTexture(GL_TEXTURE_2D, (GLuint)bound);
}

// ---------------------------------------------------------------- replacing an image

// One replacement under way per texture name; a request while it runs asks for one
// more run.
typedef struct {
  char           path[512];
  int            invert;
  GLuint         texture;
  ImageTarget    target;
  ReplaceDoneFn  done;
  PreparedImage* image;        // the worker's result, NULL on failure
  char           why[256];     // the worker's reason on failure
  int            again;        // main thread: asked for again while this one ran
} ImageJob;

enum { kMaxImageJobs = 256 };  // textures being replaced at once
static ImageJob* image_jobs[kMaxImageJobs];   // main thread: the jobs in flight

static ImageJob** JobSlot(GLuint texture)
{
  for (ImageJob*& job : image_jobs)
    if (job && job->texture == texture)
      return &job;
  for (ImageJob*& job : image_jobs)
    if (job == NULL)
      return &job;
  return NULL;
}

// Worker thread: the file into the job's own memory.
static void PrepareImageWork(void* data)
{
  ImageJob* job = (ImageJob*)data;
  job->image = PrepareImage(job->path, job->invert, job->target, job->why, sizeof job->why);
}

// Main thread: the upload and the swap, or the next run when a newer save came.
static void FinishImageJob(void* data);

static void StartImageJob(ImageJob* job)
{
  job->again = 0;
  job->image = NULL;
  job->why[0] = '\0';
  job->target = CurrentImageTarget();
  SubmitWork(PrepareImageWork, FinishImageJob, job);
}

static void FinishImageJob(void* data)
{
  ImageJob* job = (ImageJob*)data;
  if (job->again) {                        // it read an older save: read the file again
    FreePreparedImage(job->image);
    StartImageJob(job);
    return;
  }
  char text[sizeof job->path + sizeof job->why + 64];
  int outcome;
  printf("--- NIMBORA ENGINE: LoadTexture(\"%s\")", job->path);
  if (job->image) {
    UploadPreparedImage(job->image, job->texture);
    FreePreparedImage(job->image);
    printf(" success\n");
    snprintf(text, sizeof text, "%s reloaded", job->path);
    outcome = REPLACE_DONE;
  } else {
    printf(" error loading texture from file \"%s\": %s\n", job->path, job->why);
    snprintf(text, sizeof text, "%s cannot be loaded: %s: the last good image stays", job->path, job->why);
    outcome = REPLACE_REFUSED;
  }
  *JobSlot(job->texture) = NULL;
  ReplaceDoneFn done = job->done;
  char path[sizeof job->path];
  memcpy(path, job->path, sizeof path);
  free(job);
  done(path, outcome, text);
}

void ReplaceTexture(const char* path, int invert, GLuint texture, ReplaceDoneFn done)
{
  ImageJob** slot = JobSlot(texture);
  if (slot && *slot) {                     // one is under way: it runs again when it ends
    (*slot)->again = 1;
    return;
  }
  ImageJob* job = slot ? (ImageJob*)calloc(1, sizeof(ImageJob)) : NULL;
  if (job == NULL) {
    char text[600];
    snprintf(text, sizeof text, "%s cannot be loaded now: %d images are being loaded", path, kMaxImageJobs);
    printf("\tReplaceTexture() - %s\n", text);
    done(path, REPLACE_REFUSED, text);
    return;
  }
  snprintf(job->path, sizeof job->path, "%s", path);
  job->invert = invert;
  job->texture = texture;
  job->done = done;
  *slot = job;
  StartImageJob(job);
}

void ReplaceImage(int index, ReplaceDoneFn done)
{
  ReplaceTexture(startup_images[index].path, 1, (GLuint)*startup_images[index].texture, done);
}
