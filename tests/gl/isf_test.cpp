// The ISF host on the GL: fixtures of tests/fixtures/isf drawn into small float
// framebuffers and read back as floats. Buffers that live from frame to frame (float
// above 1, bytes saturating, a pass reading its own buffer, memory read and written
// back), sizes per pass, events, audio textures, every kind of image read with its
// origin at the bottom left, a .vs that moves the quad, GLSL 1.30 files, compile
// errors on the file's lines, refusals, GL state put back and no GL object left over.
#include "gl_harness.h"
#include "isf/isf.h"

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------- helpers

// A caller's framebuffer: RGBA32F, so that what the host draws reads back exactly.
struct Output {
  GLuint tex = 0, fbo = 0;
  int w = 0, h = 0;
  Output(int width, int height) : w(width), h(height)
  {
    GLint was = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &was);
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    // The default minification filter expects mipmaps, which this single-level texture lacks;
    // NEAREST keeps it complete and makes reads exact.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F_ARB, w, h, 0, GL_RGBA, GL_FLOAT, NULL);
    glGenFramebuffersEXT(1, &fbo);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, fbo);
    glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, tex, 0);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, (GLuint)was);
  }
  ~Output()
  {
    glDeleteFramebuffersEXT(1, &fbo);
    glDeleteTextures(1, &tex);
  }
  // Pixel (x, y), origin bottom left: RGBA.
  std::vector<float> Pixels() const
  {
    std::vector<float> p((size_t)w * h * 4);
    glBindTexture(GL_TEXTURE_2D, tex);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, p.data());
    return p;
  }
  // Four floats per pixel, rows of w pixels: for w = 4, At(p, 3, 2, 0) reads element (2 * 4 + 3) *
  // 4 = 44.
  float At(const std::vector<float>& p, int x, int y, int c) const { return p[((size_t)y * w + x) * 4 + c]; }
};

// A float texture of tw x th texels from rgba (row 0 first), nearest filtering.
GLuint FloatTexture(int tw, int th, const std::vector<float>& rgba)
{
  GLuint t;
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F_ARB, tw, th, 0, GL_RGBA, GL_FLOAT, rgba.data());
  return t;
}

GLuint SolidFloatTexture(float r, float g, float b, float a)
{
  return FloatTexture(1, 1, {r, g, b, a});
}

// The test picture: 4x4, pixel (x, y) counted from the bottom left reads
// ((x + 4y + 1) / 16, y / 4, x / 4, 1).
const int kPic = 4;
// Each pixel has a different red, so a read from the wrong texel shows: pixel (2, 1) is (7/16,
// 1/4, 1/2, 1).
float PictureValue(int x, int y, int c)
{
  const float v[4] = {(x + 4.0f * y + 1.0f) / 16.0f, y / 4.0f, x / 4.0f, 1.0f};
  return v[c];
}

// How a caller's texture may hold the picture.
struct Storage {
  const char* name;
  int flipped;
  int sub;   // 1: inside an 8x8 texture at texel (2, 3)
};
const Storage kStorages[] = {{"plain", 0, 0}, {"upside down", 1, 0}, {"inside a larger texture", 0, 1},
                             {"upside down inside a larger texture", 1, 1}};

// The picture stored as s says, and the IsfImage that describes it.
IsfImage StoredPicture(const Storage& s)
{
  // Plain storage is the bare 4x4 texture; the sub case puts the picture at texel (2, 3) of an 8x8
  // texture.
  int tw = s.sub ? 8 : kPic, th = s.sub ? 8 : kPic, ox = s.sub ? 2 : 0, oy = s.sub ? 3 : 0;
  // Texels outside the picture keep 0.9, a value PictureValue never gives, so any read past the
  // picture's edges fails the comparison.
  std::vector<float> texels((size_t)tw * th * 4, 0.9f);   // outside the picture: 0.9
  for (int y = 0; y < kPic; y++)
    for (int x = 0; x < kPic; x++)
      for (int c = 0; c < 4; c++) {
        // Upside-down storage puts picture row y at texture row 3 - y, so picture row 0 lands on
        // the top row of its block.
        int row = oy + (s.flipped ? kPic - 1 - y : y);
        texels[((size_t)row * tw + ox + x) * 4 + c] = PictureValue(x, y, c);
      }
  IsfImage im = {FloatTexture(tw, th, texels), kPic, kPic, s.flipped, 0, 0, 0, 0};
  // Only the sub case fills in the picture's offset and the whole texture's size; otherwise those
  // fields stay zero.
  if (s.sub) {
    im.x = ox;
    im.y = oy;
    im.tex_width = tw;
    im.tex_height = th;
  }
  return im;
}

// Uses EXPECT, since GoogleTest's ASSERT cannot be used in a function that returns a value; each
// caller follows with ASSERT_TRUE on the result.
IsfScene* Load(const char* name, int w, int h)
{
  char why[ISF_MAX_REASON];
  std::string path = SourcePath(std::string("tests/fixtures/isf/") + name);
  IsfScene* s = IsfLoad(path.c_str(), w, h, why, sizeof why);
  EXPECT_TRUE(s != NULL) << name << ": " << why;
  return s;
}

// Values of a scene's inputs, starting at their defaults.
struct Values {
  IsfValue v[ISF_MAX_INPUTS];
  const IsfDesc* desc;
  // Starts every input at the default the description gives, so a test only sets the inputs it
  // cares about.
  explicit Values(const IsfScene* s) : desc(IsfDescription(s)) { IsfDefaultValues(desc, v); }
  IsfValue& operator[](const char* name)
  {
    for (int i = 0; i < desc->input_count; i++)
      if (!strcmp(desc->inputs[i].name, name))
        return v[i];
    ADD_FAILURE() << "no input " << name;
    return v[0];
  }
};

// Draws frame n of a scene into out; fails the test on a refusal.
void Draw(IsfScene* s, const Output& out, const Values& values, int n,
          const IsfImage* imported = NULL)
{
  // Frame n runs at n / 60 seconds with a step of 1 / 60, except frame 0, whose step is 0.
  IsfFrame f = {out.fbo, out.w, out.h, n / 60.0, n ? 1 / 60.0 : 0.0, n, {2024, 1, 1, 0}, values.v, imported};
  char why[ISF_MAX_REASON];
  // An ASSERT in this void helper ends Draw only: the calling test records the failure but carries
  // on with its next line.
  ASSERT_EQ(IsfDraw(s, &f, why, sizeof why), 1) << why;
  // Any GL error left after a draw fails the test here, next to the draw that caused it.
  ASSERT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// ---------------------------------------------------------------- memory

struct AccumulateCase {
  const char* file;
  int is_float;
  // At +0.25 per frame, six frames make 1.5 in a float buffer, while a byte buffer stops at 1.0.
  float after_six;   // the buffer after six frames of +0.25
};
const AccumulateCase kAccumulate[] = {{"accumulate.fs", 1, 1.5f}, {"accumulate_bytes.fs", 0, 1.0f}};

TEST(IsfMemory, PersistentBufferAccumulatesAboveOneInFloatAndSaturatesInBytes)
{
  for (const AccumulateCase& c : kAccumulate) {
    SCOPED_TRACE(c.file);
    IsfScene* s = Load(c.file, 4, 4);
    ASSERT_TRUE(s);
    Output out(4, 4);
    Values v(s);
    ASSERT_EQ(IsfKeepsMemory(s), 1);
    ASSERT_EQ(IsfMemoryCount(s), 1);
    for (int n = 0; n < 6; n++)
      Draw(s, out, v, n);
    IsfMemoryInfo info;
    ASSERT_EQ(IsfMemory(s, 0, &info), 1);
    EXPECT_STREQ(info.name, "sum");
    EXPECT_EQ(info.is_float, c.is_float);
    std::vector<unsigned char> bytes(info.bytes);
    ASSERT_EQ(IsfReadMemory(s, 0, bytes.data(), bytes.size()), 1);
    // The buffer's first element, as a float, or as a byte scaled to 0..1.
    float first = c.is_float ? ((float*)bytes.data())[0] : bytes[0] / 255.0f;
    EXPECT_FLOAT_EQ(first, c.after_six);
    std::vector<float> p = out.Pixels();
    EXPECT_FLOAT_EQ(out.At(p, 3, 2, 0), c.after_six);   // the output is a float framebuffer
    IsfRelease(s);
  }
}

// Frames 0 and 1 each add 0.25, so the buffer holds 0.5 when its bytes are saved.
TEST(IsfMemory, ClearedOnRequestKeptScaledOnResizeAndRestoredFromItsBytes)
{
  IsfScene* s = Load("accumulate.fs", 4, 4);
  ASSERT_TRUE(s);
  Values v(s);
  Output small(4, 4), big(8, 8);
  Draw(s, small, v, 0);
  Draw(s, small, v, 1);   // 0.5
  IsfMemoryInfo info;
  ASSERT_EQ(IsfMemory(s, 0, &info), 1);
  std::vector<unsigned char> saved(info.bytes);
  ASSERT_EQ(IsfReadMemory(s, 0, saved.data(), saved.size()), 1);

  // 0.75 in both corners of the 8x8 output shows the 4x4 buffer was scaled up and kept, not
  // cleared.
  Draw(s, big, v, 2);     // resized to 8x8, its picture kept: 0.75
  std::vector<float> p = big.Pixels();
  EXPECT_FLOAT_EQ(big.At(p, 7, 7, 0), 0.75f);
  EXPECT_FLOAT_EQ(big.At(p, 0, 0, 0), 0.75f);

  IsfClearMemory(s);
  Draw(s, big, v, 3);
  p = big.Pixels();
  // After the clear, a single frame's 0.25 is all the buffer holds.
  EXPECT_FLOAT_EQ(big.At(p, 5, 1, 0), 0.25f);

  // Back to the 4x4 state of frame 1: the next frame continues from it.
  char why[ISF_MAX_REASON];
  ASSERT_EQ(IsfWriteMemory(s, 0, 4, 4, saved.data(), saved.size(), why, sizeof why), 1) << why;
  // The saved 0.5 plus this frame's 0.25 gives 0.75.
  Draw(s, small, v, 2);
  p = small.Pixels();
  EXPECT_FLOAT_EQ(small.At(p, 1, 3, 0), 0.75f);
  // Refused: a height that does not match the saved bytes, and a buffer index past the only one
  // the scene has.
  EXPECT_EQ(IsfWriteMemory(s, 0, 4, 5, saved.data(), saved.size(), why, sizeof why), 0);
  EXPECT_EQ(IsfWriteMemory(s, 1, 4, 4, saved.data(), saved.size(), why, sizeof why), 0);
  IsfRelease(s);
}

TEST(IsfMemory, OwnBufferReadsTheFrameBeforeAndTheNextPassThisFrame)
{
  IsfScene* s = Load("own_buffer.fs", 4, 4);
  ASSERT_TRUE(s);
  Values v(s);
  Output out(4, 4);
  EXPECT_EQ(IsfKeepsMemory(s), 1);   // not PERSISTENT, but it reads itself
  for (int n = 0; n < 4; n++) {
    Draw(s, out, v, n);
    std::vector<float> p = out.Pixels();
    // Frame n writes n / 8 and reads back what it wrote the frame before: at n = 3, red 0.375 and
    // green 0.25; frame 0 reads 0.
    EXPECT_FLOAT_EQ(out.At(p, 2, 2, 0), n / 8.0f) << "frame " << n;                 // this frame
    EXPECT_FLOAT_EQ(out.At(p, 2, 2, 1), n ? (n - 1) / 8.0f : 0.0f) << "frame " << n; // the one before
  }
  IsfRelease(s);
}

// ---------------------------------------------------------------- values of a frame

TEST(IsfFrameValues, RenderSizeAndImageSizePerPassFollowTheExpressions)
{
  IsfScene* s = Load("sizes.fs", 30, 8);
  ASSERT_TRUE(s);
  EXPECT_EQ(IsfKeepsMemory(s), 0);
  Values v(s);
  Output out(30, 8);
  // Each step sets rows and gives the height the expression then yields: rows 3 gives 3 * 2 - 1 =
  // 5.
  struct { int rows; float small_h; } steps[] = {{3, 5.0f}, {1, 1.0f}, {8, 15.0f}};
  int n = 0;
  for (auto step : steps) {
    SCOPED_TRACE(step.rows);
    v["rows"].i = step.rows;
    Draw(s, out, v, n++);
    std::vector<float> p = out.Pixels();
    // The red value does not depend on rows, so it stays the same at every step.
    EXPECT_FLOAT_EQ(out.At(p, 29, 7, 0), 10.0f);                        // floor(30 / 3)
    EXPECT_FLOAT_EQ(out.At(p, 29, 7, 1), step.small_h);                 // $rows * 2 - 1
    EXPECT_FLOAT_EQ(out.At(p, 29, 7, 2), 10000.0f + step.small_h);      // IMG_SIZE(small)
    EXPECT_FLOAT_EQ(out.At(p, 0, 0, 3), 1004.0f);                       // max(0.2, -70) -> 1; pow(2, 2)
  }
  IsfRelease(s);
}

TEST(IsfFrameValues, EventIsTrueOnExactlyTheFrameItIsGiven)
{
  IsfScene* s = Load("event.fs", 4, 4);
  ASSERT_TRUE(s);
  Values v(s);
  Output out(4, 4);
  for (int n = 0; n < 5; n++) {
    // Set on every frame, true only at n == 2, so frame 3 checks the value falls back to 0 when
    // the caller clears it.
    v["hit"].i = n == 2;
    Draw(s, out, v, n);
    std::vector<float> p = out.Pixels();
    EXPECT_FLOAT_EQ(out.At(p, 1, 1, 0), n == 2 ? 1.0f : 0.0f) << "frame " << n;
    EXPECT_FLOAT_EQ(out.At(p, 1, 1, 1), 1.0f);          // a bool whose DEFAULT is 1.0
    EXPECT_FLOAT_EQ(out.At(p, 1, 1, 2), (float)n);      // FRAMEINDEX
    // Matches the time Draw gives, n / 60.
    EXPECT_FLOAT_EQ(out.At(p, 1, 1, 3), (float)(n / 60.0));   // TIME
  }
  IsfRelease(s);
}

TEST(IsfFrameValues, AudioTexturesAverageDownToMaxOrKeepTheCallersSize)
{
  IsfScene* s = Load("audio.fs", 4, 2);
  ASSERT_TRUE(s);
  Values v(s);
  Output out(4, 2);
  // Two channels of 16 bins, bin k of channel r holding k + 100r, and two channels of a 4-sample
  // wave.
  std::vector<float> bins(2 * 16), wave(2 * 4);
  for (int r = 0; r < 2; r++) {
    for (int k = 0; k < 16; k++)
      bins[r * 16 + k] = k + 100.0f * r;
    for (int k = 0; k < 4; k++)
      wave[r * 4 + k] = (k - 1.5f) / 2.0f + 0.1f * r;
  }
  v["spectrum"].audio = {bins.data(), 2, 16};
  v["bins"].audio = {bins.data(), 2, 16};
  v["wave"].audio = {wave.data(), 2, 4};
  Draw(s, out, v, 0);
  std::vector<float> p = out.Pixels();
  for (int r = 0; r < 2; r++)
    for (int c = 0; c < 4; c++) {
      SCOPED_TRACE(testing::Message() << "channel " << r << ", column " << c);
      // Sixteen bins averaged into four columns: column 1 of channel 1 is the mean of 104..107,
      // 105.5.
      EXPECT_FLOAT_EQ(out.At(p, c, r, 0), 4 * c + 1.5f + 100 * r);    // mean of 4 bins
      EXPECT_FLOAT_EQ(out.At(p, c, r, 1), 4 * c + 100.0f * r);        // bin 4c itself
      // Wave samples in -1..1 map to 0..1: sample 0 of channel 0 is -0.75, drawn as 0.125.
      EXPECT_FLOAT_EQ(out.At(p, c, r, 2), 0.5f + 0.5f * wave[r * 4 + c]);
    }
  EXPECT_FLOAT_EQ(out.At(p, 0, 0, 3), 1600.0f + 40.0f + 2.0f);

  // The caller's audio changes shape: MAX stays, the other follows.
  v["bins"].audio = {bins.data(), 1, 8};
  v["spectrum"].audio = {bins.data(), 1, 8};
  Draw(s, out, v, 1);
  p = out.Pixels();
  EXPECT_FLOAT_EQ(out.At(p, 0, 0, 3), 800.0f + 40.0f + 1.0f);
  // spectrum still has four columns, now over 8 bins: column 3 averages bins 6 and 7, (6 + 7) / 2.
  EXPECT_FLOAT_EQ(out.At(p, 3, 0, 0), 6.5f);   // bins 6 and 7
  IsfRelease(s);
}

// ---------------------------------------------------------------- images

// Every kind of image (input, imported, a buffer), read in each of the four IMG_ ways,
// from a texture stored each way: always the picture with its origin at the bottom left.
class IsfImages : public testing::TestWithParam<Storage> {};

TEST_P(IsfImages, ReadWithTheirOriginAtTheBottomLeft)
{
  IsfScene* s = Load("read_modes.fs", kPic, kPic);
  ASSERT_TRUE(s);
  Values v(s);
  Output out(kPic, kPic);
  IsfImage im = StoredPicture(GetParam());
  v["inputImage"].image = im;
  // The same picture goes in as the input image and as the imported image; the buffer source reads
  // it through a pass.
  static const char* const kSources[] = {"input image", "imported image", "buffer"};
  static const char* const kModes[] = {"IMG_NORM_PIXEL", "IMG_PIXEL", "IMG_THIS_NORM_PIXEL", "IMG_THIS_PIXEL"};
  int n = 0;
  for (int source = 0; source < 3; source++)
    for (int mode = 0; mode < 4; mode++) {
      SCOPED_TRACE(testing::Message() << kSources[source] << " through " << kModes[mode]);
      v["source"].i = source;
      v["mode"].i = mode;
      // Each of the twelve source and mode pairs draws a new frame, so frame indexes run 0 to 11.
      Draw(s, out, v, n++, &im);
      std::vector<float> p = out.Pixels();
      for (int y = 0; y < kPic; y++)
        for (int x = 0; x < kPic; x++)
          for (int c = 0; c < 4; c++)
            ASSERT_FLOAT_EQ(out.At(p, x, y, c), PictureValue(x, y, c)) << "pixel " << x << "," << y << " component " << c;
    }
  // The picture's texture was made by the test, and the test deletes it here.
  glDeleteTextures(1, &im.texture);
  IsfRelease(s);
}

INSTANTIATE_TEST_SUITE_P(Storages, IsfImages, testing::ValuesIn(kStorages),
                         [](const testing::TestParamInfo<Storage>& i) {
                           std::string n = i.param.name;
                           for (char& ch : n)
                             ch = isalnum((unsigned char)ch) ? ch : '_';
                           return n;
                         });

TEST(IsfVertexStage, ThisPixelFollowsTheQuadWhenTheVsMovesIt)
{
  for (int flipped = 0; flipped < 2; flipped++) {
    SCOPED_TRACE(flipped ? "upside down" : "plain");
    // A fresh scene for each storage; kStorages[0] is plain and kStorages[1] is upside down.
    IsfScene* s = Load("moving.fs", kPic, kPic);
    ASSERT_TRUE(s);
    Values v(s);
    Output out(kPic, kPic);
    IsfImage im = StoredPicture(kStorages[flipped]);
    v["inputImage"].image = im;
    Draw(s, out, v, 0);
    std::vector<float> p = out.Pixels();
    for (int y = 0; y < kPic; y++) {
      // Column 0 is outside the moved quad, so nothing is drawn there.
      EXPECT_FLOAT_EQ(out.At(p, 0, y, 3), 0.0f);   // uncovered: transparent black
      for (int x = 1; x < kPic; x++) {
        for (int c = 0; c < 3; c++)
          EXPECT_FLOAT_EQ(out.At(p, x, y, c), PictureValue(x - 1, y, c)) << x << "," << y;
        // The varying runs with the quad: at x = 2 it reads 1.5 / 4 = 0.375.
        EXPECT_FLOAT_EQ(out.At(p, x, y, 3), (x - 0.5f) / kPic);   // the .vs's own varying
      }
    }
    glDeleteTextures(1, &im.texture);
    IsfRelease(s);
  }
}

TEST(IsfGLSL, AFileNeedingGLSL130BuildsWithThatVersion)
{
  IsfScene* s = Load("newer_glsl.fs", kPic, kPic);
  ASSERT_TRUE(s);
  EXPECT_EQ(IsfGLSLVersion(s), 130);
  Values v(s);
  Output out(kPic, kPic);
  IsfImage im = StoredPicture(kStorages[0]);
  v["inputImage"].image = im;
  Draw(s, out, v, 0);
  std::vector<float> p = out.Pixels();
  // PictureValue(2, 1, 0) is 7/16, read without any filtering.
  EXPECT_FLOAT_EQ(out.At(p, 2, 1, 0), PictureValue(2, 1, 0));   // texelFetch
  EXPECT_FLOAT_EQ(out.At(p, 2, 1, 1), 9.0f / 16.0f);           // (2 << 2) | (1 & 3)
  EXPECT_FLOAT_EQ(out.At(p, 2, 1, 2), 1.0f);                   // round(1.4)
  glDeleteTextures(1, &im.texture);
  IsfRelease(s);
}

TEST(IsfFixtures, TransitionGeneratorAndVersionOneDraw)
{
  Output out(4, 4);
  {
    IsfScene* s = Load("transition.fs", 4, 4);
    ASSERT_TRUE(s);
    Values v(s);
    GLuint red = SolidFloatTexture(1, 0, 0, 1), blue = SolidFloatTexture(0, 0, 1, 1);
    v["startImage"].image = {red, 1, 1, 0, 0, 0, 0, 0};
    v["endImage"].image = {blue, 1, 1, 0, 0, 0, 0, 0};
    v["progress"].f[0] = 0.25f;
    Draw(s, out, v, 0);
    std::vector<float> p = out.Pixels();
    // At progress 0.25 the red start image still makes 0.75 of red, and the blue end image 0.25 of
    // blue.
    EXPECT_FLOAT_EQ(out.At(p, 3, 3, 0), 0.75f);
    EXPECT_FLOAT_EQ(out.At(p, 3, 3, 2), 0.25f);
    glDeleteTextures(1, &red);
    glDeleteTextures(1, &blue);
    IsfRelease(s);
  }
  {
    IsfScene* s = Load("generator.fs", 4, 4);   // precision statements, highp, point2D, color
    ASSERT_TRUE(s);
    EXPECT_EQ(IsfGLSLVersion(s), 120);
    Values v(s);
    Draw(s, out, v, 0);
    std::vector<float> p = out.Pixels();
    EXPECT_FLOAT_EQ(out.At(p, 0, 0, 3), 1.0f);          // tint's alpha
    // Green is half of red, which is what the expected tint gives.
    EXPECT_NEAR(out.At(p, 0, 0, 1), out.At(p, 0, 0, 0) / 2, 1e-6);   // tint (1, 0.5, ...)
    IsfRelease(s);
  }
  {
    IsfScene* s = Load("version1.fs", 4, 4);
    ASSERT_TRUE(s);
    EXPECT_EQ(IsfDescription(s)->version, 1);
    EXPECT_EQ(IsfKeepsMemory(s), 1);   // PERSISTENT_BUFFERS
    Values v(s);
    GLuint white = SolidFloatTexture(1, 1, 1, 1), black = SolidFloatTexture(0, 0, 0, 0);
    v["inputImage"].image = {white, 1, 1, 0, 0, 0, 0, 0};
    Draw(s, out, v, 0);
    // The second frame shows black, so what is left is the first frame's white, faded by the
    // trail.
    v["inputImage"].image.texture = black;
    Draw(s, out, v, 1);
    std::vector<float> p = out.Pixels();
    // An 8-bit buffer cannot hold 0.5 exactly, so half of white lands on 127 or 128 out of 255,
    // within one step of 0.5.
    EXPECT_NEAR(out.At(p, 2, 2, 0), 0.5f, 1.0f / 255);   // the trail at decay 0.5 (8-bit buffer)
    glDeleteTextures(1, &white);
    glDeleteTextures(1, &black);
    IsfRelease(s);
  }
}

// ---------------------------------------------------------------- refusals and cleanliness

struct Refusal {
  const char* file;
  // Matched with strstr, so a reason can be any part of the message; missing_import.fs appears
  // twice to check two parts of one message.
  const char* reason;   // a part of why
};
const Refusal kRefusals[] = {
  {"broken_fs.fs", "broken_fs.fs does not compile: broken_fs.fs:9("},
  {"broken_vs.fs", "broken_vs.vs does not compile: broken_vs.vs:5("},
  {"reads_later.fs", "pass 1 reads \"second\" before any pass draws it"},
  {"missing_import.fs", "imported image \"noise\": "},
  {"missing_import.fs", "/tests/fixtures/isf/no_such_noise.png: No such file or directory"},
  {"no_such_file.fs", "no_such_file.fs: No such file or directory"},
};

TEST(IsfRefusals, NameTheLineOrThePassAndLeaveNoGLObject)
{
  // Counted over the whole name range before and after the loads, so an object a refused load
  // leaves behind shows as a higher count.
  int textures = CountGLTextures(), fbos = CountGLFramebuffers(), programs = CountGLPrograms(),
      shaders = CountGLShaders();
  for (const Refusal& r : kRefusals) {
    SCOPED_TRACE(r.file);
    char why[ISF_MAX_REASON] = "";
    std::string path = SourcePath(std::string("tests/fixtures/isf/") + r.file);
    EXPECT_EQ(IsfLoad(path.c_str(), 8, 8, why, sizeof why), (IsfScene*)NULL);
    EXPECT_NE(strstr(why, r.reason), (char*)NULL) << why;
  }
  EXPECT_EQ(CountGLTextures(), textures);
  EXPECT_EQ(CountGLFramebuffers(), fbos);
  EXPECT_EQ(CountGLPrograms(), programs);
  EXPECT_EQ(CountGLShaders(), shaders);
}

TEST(IsfRelease, LoadDrawReleaseCyclesLeaveTheObjectCountsAsTheyWere)
{
  static const char* const kFiles[] = {"accumulate.fs", "own_buffer.fs", "sizes.fs", "audio.fs",
                                       "read_modes.fs", "version1.fs", "moving.fs"};
  // Made before the counts, so its own texture and framebuffer are in the baseline; other is made
  // and deleted within each pass of the loop.
  Output out(8, 8);
  int textures = CountGLTextures(), fbos = CountGLFramebuffers(), programs = CountGLPrograms(),
      shaders = CountGLShaders();
  // Two rounds, so a leak shows even if objects from one round could be reused in the next.
  for (int round = 0; round < 2; round++)
    for (const char* file : kFiles) {
      SCOPED_TRACE(file);
      IsfScene* s = Load(file, 8, 8);
      ASSERT_TRUE(s);
      Values v(s);
      Draw(s, out, v, 0);
      Output other(5, 3);   // a new size remakes the buffers
      Draw(s, other, v, 1);
      IsfRelease(s);
    }
  EXPECT_EQ(CountGLTextures(), textures);
  EXPECT_EQ(CountGLFramebuffers(), fbos);
  EXPECT_EQ(CountGLPrograms(), programs);
  EXPECT_EQ(CountGLShaders(), shaders);
}

// ---------------------------------------------------------------- GL state

GLuint TrivialProgram(void)
{
  const char* fs = "void main() { gl_FragColor = vec4(1.0); }";
  GLuint sh = glCreateShader(GL_FRAGMENT_SHADER);
  glShaderSource(sh, 1, &fs, NULL);
  glCompileShader(sh);
  GLuint prog = glCreateProgram();
  glAttachShader(prog, sh);
  glLinkProgram(prog);
  // The shader stays alive while attached; deleting it now means that deleting the program frees
  // both.
  glDeleteShader(sh);
  return prog;
}

struct StateProbe {
  const char* name;
  GLenum what;
  // How many integers glGetIntegerv writes for this query, at most four.
  int count;   // integers to read
};
const StateProbe kState[] = {
  {"draw framebuffer", GL_DRAW_FRAMEBUFFER_BINDING, 1}, {"read framebuffer", GL_READ_FRAMEBUFFER_BINDING, 1},
  {"viewport", GL_VIEWPORT, 4}, {"scissor box", GL_SCISSOR_BOX, 4}, {"scissor test", GL_SCISSOR_TEST, 1},
  {"blend", GL_BLEND, 1}, {"blend source", GL_BLEND_SRC, 1}, {"depth test", GL_DEPTH_TEST, 1},
  {"stencil test", GL_STENCIL_TEST, 1}, {"alpha test", GL_ALPHA_TEST, 1}, {"cull face", GL_CULL_FACE, 1},
  {"colour mask", GL_COLOR_WRITEMASK, 4}, {"polygon mode", GL_POLYGON_MODE, 2},
  {"program", GL_CURRENT_PROGRAM, 1}, {"active unit", GL_ACTIVE_TEXTURE, 1},
  {"unpack alignment", GL_UNPACK_ALIGNMENT, 1},
};

GLint IntegerStateOf(GLenum what)
{
  // Starts at -7 so that a query that writes nothing shows up.
  GLint v = -7;
  glGetIntegerv(what, &v);
  return v;
}

std::vector<int> ReadState(const StateProbe& p)
{
  // Four slots are enough for the largest probe; the extra ones are trimmed, so probes of one
  // value compare only that value.
  std::vector<int> v(4, -7);
  glGetIntegerv(p.what, v.data());
  v.resize(p.count);
  return v;
}

TEST(IsfState, EverythingTheHostChangesIsPutBack)
{
  IsfScene* s = Load("read_modes.fs", 8, 8);   // a buffer pass and three images
  ASSERT_TRUE(s);
  IsfScene* a = Load("audio.fs", 4, 2);        // uploads
  ASSERT_TRUE(a);
  Output out(8, 8), elsewhere(16, 16);
  GLuint prog = TrivialProgram();
  // One texture on each of units 0 to 4; the last also serves as the input image and the imported
  // image.
  GLuint textures[5];
  for (GLuint& t : textures)
    t = SolidFloatTexture(0.5f, 0.5f, 0.5f, 1);

  // A state unlike the host's in every way it could touch.
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, elsewhere.fbo);
  glViewport(1, 2, 3, 4);
  glScissor(2, 3, 4, 5);
  glEnable(GL_SCISSOR_TEST);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_STENCIL_TEST);
  glEnable(GL_ALPHA_TEST);
  glEnable(GL_CULL_FACE);
  glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
  glClearColor(0.1f, 0.2f, 0.3f, 0.4f);
  glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  glUseProgram(prog);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
  for (int u = 0; u < 5; u++) {
    glActiveTexture(GL_TEXTURE0 + u);
    glBindTexture(GL_TEXTURE_2D, textures[u]);
  }
  // The active unit is left at 3 rather than 0, so a host that resets the active unit to 0 is
  // caught.
  glActiveTexture(GL_TEXTURE3);

  std::vector<std::vector<int>> before;
  for (const StateProbe& p : kState)
    before.push_back(ReadState(p));
  float clear_before[4];
  // Read as floats on its own, since it does not fit the integer probes.
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear_before);

  Values v(s), av(a);
  IsfImage im = {textures[4], 1, 1, 0, 0, 0, 0, 0};
  v["inputImage"].image = im;
  float fft[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  av["spectrum"].audio = {fft, 1, 8};
  for (int n = 0; n < 2; n++) {
    Draw(s, out, v, n, &im);
    Draw(a, out, av, n);
    // Clearing memory between frames is part of what must leave the state as it was.
    IsfClearMemory(s);
  }

  for (size_t k = 0; k < sizeof kState / sizeof kState[0]; k++)
    EXPECT_EQ(ReadState(kState[k]), before[k]) << kState[k].name;
  float clear_after[4];
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear_after);
  EXPECT_EQ(0, memcmp(clear_before, clear_after, sizeof clear_after)) << "clear colour";
  // glActiveTexture changes the state being checked, so unit bindings are read after the probe
  // comparison above.
  for (int u = 0; u < 5; u++) {
    glActiveTexture(GL_TEXTURE0 + u);
    EXPECT_EQ(IntegerStateOf(GL_TEXTURE_BINDING_2D), (GLint)textures[u]) << "unit " << u;
  }

  // The GL context is shared by every test in the binary, so the state set above is reset to
  // defaults before the next test runs.
  glActiveTexture(GL_TEXTURE0);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_ALPHA_TEST);
  glDisable(GL_CULL_FACE);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glUseProgram(0);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
  glDeleteProgram(prog);
  glDeleteTextures(5, textures);
  IsfRelease(s);
  IsfRelease(a);
}

}  // namespace
