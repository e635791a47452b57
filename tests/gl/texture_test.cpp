// The texture loader: which calls flip, the flags the image library gets, the silent
// empty name, and images that cannot be loaded ending the show.
#include "engine/engine.h"
#include "loaders_helpers.h"

#include <SOIL/SOIL.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>
#include <vector>

namespace {

// images/halves.png: 16x8, top half red, bottom half blue.
static const int kHalvesWidth = 16;
static const int kHalvesHeight = 8;

enum Colour { RED, BLUE, OTHER };

// Level 0 of a texture of the halves' size, row 0 first (row 0 is the image's top
// unless it was flipped).
std::vector<unsigned char> TexturePixels(GLuint texture)
{
  glBindTexture(GL_TEXTURE_2D, texture);
  GLint width = 0, height = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
  EXPECT_EQ(kHalvesWidth, width);
  EXPECT_EQ(kHalvesHeight, height);
  std::vector<unsigned char> pixels(width * height * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  return pixels;
}

Colour ColourAt(const std::vector<unsigned char>& pixels, int x, int y)
{
  const unsigned char* p = &pixels[(y * kHalvesWidth + x) * 4];
  if (p[0] > 200 && p[2] < 60)
    return RED;
  if (p[2] > 200 && p[0] < 60)
    return BLUE;
  return OTHER;
}

GLuint LoadQuietly(const char* name, int invert, bool one_argument)
{
  testing::internal::CaptureStdout();
  GLuint texture = one_argument ? LoadTexture(name) : LoadTexture(name, invert);
  testing::internal::GetCapturedStdout();
  return texture;
}

struct FlipCase {
  const char* what;
  bool one_argument;
  int invert;
  bool flipped;
};

static const FlipCase kFlipCases[] = {
  {"one-argument form", true, 0, true},
  {"invert 1", false, 1, true},
  {"invert 0", false, 0, false},
  {"invert 2", false, 2, false},
  {"invert -1", false, -1, false},
};

void PrintTo(const FlipCase& c, std::ostream* os) { *os << c.what; }

class LoadTextureFlip : public testing::TestWithParam<FlipCase> {};

TEST_P(LoadTextureFlip, FlipsOnlyForExactlyOne)
{
  const FlipCase& c = GetParam();
  SCOPED_TRACE(c.what);
  EnterLoaderFixtures();
  GLuint texture = LoadQuietly("images/halves.png", c.invert, c.one_argument);
  ASSERT_NE(0u, texture);

  std::vector<unsigned char> pixels = TexturePixels(texture);
  Colour first_row = c.flipped ? BLUE : RED;
  Colour last_row = c.flipped ? RED : BLUE;
  for (int x = 0; x < kHalvesWidth; x++) {
    SCOPED_TRACE(x);
    EXPECT_EQ(first_row, ColourAt(pixels, x, 0));
    EXPECT_EQ(first_row, ColourAt(pixels, x, kHalvesHeight / 2 - 1));
    EXPECT_EQ(last_row, ColourAt(pixels, x, kHalvesHeight / 2));
    EXPECT_EQ(last_row, ColourAt(pixels, x, kHalvesHeight - 1));
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, LoadTextureFlip, testing::ValuesIn(kFlipCases));

TEST(LoadTexture, CompressesMipmapsAndKeepsColoursNtscSafe)
{
  EnterLoaderFixtures();
  testing::internal::CaptureStdout();
  GLuint texture = LoadTexture("images/halves.png", 0);
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ("--- NIMBORA ENGINE: LoadTexture(\"images/halves.png\") success\n", log);

  glBindTexture(GL_TEXTURE_2D, texture);
  GLint format = 0, level1_width = 0, wrap = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH, &level1_width);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
  EXPECT_EQ(GL_COMPRESSED_RGB_S3TC_DXT1_EXT, format);        // compressed to DXT
  EXPECT_EQ(kHalvesWidth / 2, level1_width);                  // mipmapped
  EXPECT_NE(GL_REPEAT, wrap);                                 // not set to repeat

  // Pure red and blue come back inside 16..235 (give or take DXT's rounding).
  std::vector<unsigned char> pixels = TexturePixels(texture);
  EXPECT_LT(pixels[0], 245);   // red of a red pixel
  EXPECT_GT(pixels[2], 8);     // blue of a red pixel
}

TEST(LoadTexture, EmptyNameIsNoTextureAndSaysNothing)
{
  int textures = CountGLTextures();
  testing::internal::CaptureStdout();
  GLuint texture = LoadTexture("", 0);
  GLuint flipped = LoadTexture("");
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ((GLuint)NO_TEXTURE, texture);
  EXPECT_EQ((GLuint)NO_TEXTURE, flipped);
  EXPECT_EQ("", log);
  EXPECT_EQ(textures, CountGLTextures());
}

// The image library's reason for refusing a file, asked directly.
std::string LibraryReason(const char* name)
{
  int width, height, channels;
  unsigned char* image = SOIL_load_image(name, &width, &height, &channels, SOIL_LOAD_AUTO);
  EXPECT_EQ(nullptr, image);
  return SOIL_last_result();
}

// The loader's line for an image it cannot load, then the line that ends start-up. The
// reason is the image library's, but for a file that is not there or not a regular file.
std::string ErrorLine(const char* name, const char* reason_text = nullptr)
{
  std::string reason = reason_text ? reason_text : LibraryReason(name);
  return std::string("--- NIMBORA ENGINE: LoadTexture(\"") + name +
         "\") error loading texture from file \"" + name + "\": " + reason + "\n" +
         "nimbora: " + name + ": " + reason + "\n";
}

struct Unloadable {
  const char* name;
  const char* reason;   // nullptr: the image library's
};

static const Unloadable kUnloadable[] = {
  {"images/absent.png", "No such file or directory"},
  {"images", "is a directory"},
  {"/dev/null", "is not a regular file"},
  {"images/deep16.png", nullptr},
};

void PrintTo(const Unloadable& c, std::ostream* os) { *os << c.name; }

class LoadTextureFailure : public testing::TestWithParam<Unloadable> {};

TEST_P(LoadTextureFailure, EndsWithTheFileAndTheReason)
{
  const Unloadable& c = GetParam();
  EnterLoaderFixtures();
  std::string line = ErrorLine(c.name, c.reason);
  EXPECT_EXIT((StdoutToStderr(), LoadTexture(c.name, 0)), testing::ExitedWithCode(1),
              Literal(line) + "$");
}

// A reload that fails says why and leaves the texture's image as it was; one that
// works replaces it in the same texture name.
TEST_P(LoadTextureFailure, ReloadKeepsTheOldImage)
{
  const Unloadable& c = GetParam();
  EnterLoaderFixtures();
  testing::internal::CaptureStdout();
  GLuint texture = LoadTexture("images/halves.png", 0);
  int result = ReloadTexture(c.name, 0, texture);
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(0, result);
  std::string expected = ErrorLine(c.name, c.reason);
  expected = expected.substr(0, expected.find("nimbora: "));   // no stop, so no standard error line
  EXPECT_EQ("--- NIMBORA ENGINE: LoadTexture(\"images/halves.png\") success\n" + expected, log);
  GLint width = 0;
  glBindTexture(GL_TEXTURE_2D, texture);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  EXPECT_EQ(16, width);
  glDeleteTextures(1, &texture);
}

TEST(ReloadTexture, PutsTheNewImageIntoTheSameName)
{
  EnterLoaderFixtures();
  testing::internal::CaptureStdout();
  GLuint texture = LoadTexture("images/halves.png", 0);
  int textures = CountGLTextures();
  int result = ReloadTexture("model/first.png", 0, texture);
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(1, result);
  EXPECT_NE(std::string::npos, log.find("--- NIMBORA ENGINE: LoadTexture(\"model/first.png\") success\n"));
  EXPECT_EQ(textures, CountGLTextures());
  GLint width = 0;
  glBindTexture(GL_TEXTURE_2D, texture);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  EXPECT_EQ(8, width);
  glDeleteTextures(1, &texture);
}

INSTANTIATE_TEST_SUITE_P(Images, LoadTextureFailure, testing::ValuesIn(kUnloadable));

TEST(LoadImages, FillsEveryGlobalInListOrder)
{
  EnterShowFixtures();
  testing::internal::CaptureStdout();
  LoadImages();
  std::string log = testing::internal::GetCapturedStdout();

  std::string expected;
  for (int i = 0; i < NUM_IMAGES; i++)
    expected += std::string("--- NIMBORA ENGINE: LoadTexture(\"") + startup_images[i].path + "\") success\n";
  EXPECT_EQ(expected, log);

  // Every global named in the list holds its own live texture.
  int* const kGlobals[] = {&scene_tex, &console_tex, &console_time_tex, &grayeye_tex,
                           &majictext1_tex, &crewlogo_tex, &noise_tex};
  std::vector<int> names;
  for (int* g : kGlobals)
    names.push_back(*g);
  for (int i = 0; i < NUM_COPKILLERS; i++)
    names.push_back(copkillers_tex[i]);
  for (int i = 0; i < NUM_ROOMS; i++)
    names.push_back(room_tex[i]);
  ASSERT_EQ((size_t)NUM_IMAGES, names.size());
  for (size_t i = 0; i < names.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(glIsTexture(names[i]));
    for (size_t j = 0; j < i; j++)
      EXPECT_NE(names[j], names[i]);
  }
}

TEST(LoadImages, MissingLastImageStopsTheShowThere)
{
  // A copy of the fixture tree without data/gfx/noise.jpg.
  char dir[] = "/tmp/nimbora_images_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir));
  std::string copy = std::string("cp -r '") + SourcePath("tests/fixtures/e2e/data") + "' " +
                     dir + "/ && rm " + dir + "/data/gfx/noise.jpg";
  ASSERT_EQ(0, system(copy.c_str()));
  ASSERT_EQ(0, chdir(dir));

  std::string tail = "--- NIMBORA ENGINE: LoadTexture(\"data/gfx/crewlogo.png\") success\n" +
                     ErrorLine("data/gfx/noise.jpg", "No such file or directory");
  EXPECT_EXIT((StdoutToStderr(), LoadImages()), testing::ExitedWithCode(1), Literal(tail));
  system((std::string("rm -rf ") + dir).c_str());
}

}  // namespace
