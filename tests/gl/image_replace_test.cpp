// Images as live mode replaces them: decoded and converted on the worker thread, then
// uploaded; the texture must hold what start-up's loader makes of the same file, level
// for level, byte for byte. The texture keeps its old image until the upload, a file
// that does not load leaves it alone, and saves that come while one is being read make
// one more run, not two.
#include "gl_harness.h"
#include "loaders_helpers.h"
#include "engine/engine.h"
#include "engine/worker.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

struct Level {
  GLint width, height, format, compressed, size;
  std::vector<unsigned char> bytes;
  bool operator==(const Level& o) const
  {
    return width == o.width && height == o.height && format == o.format && compressed == o.compressed &&
           bytes == o.bytes;
  }
};

// Every level of the texture as the GL holds it (compressed bytes, or RGBA texels).
std::vector<Level> Levels(GLuint texture)
{
  std::vector<Level> levels;
  glBindTexture(GL_TEXTURE_2D, texture);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  for (int i = 0; i < 32; i++) {
    Level l;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, i, GL_TEXTURE_WIDTH, &l.width);
    if (l.width == 0)
      break;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, i, GL_TEXTURE_HEIGHT, &l.height);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, i, GL_TEXTURE_INTERNAL_FORMAT, &l.format);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, i, GL_TEXTURE_COMPRESSED, &l.compressed);
    if (l.compressed) {
      glGetTexLevelParameteriv(GL_TEXTURE_2D, i, GL_TEXTURE_COMPRESSED_IMAGE_SIZE, &l.size);
      l.bytes.resize((size_t)l.size);
      glGetCompressedTexImage(GL_TEXTURE_2D, i, l.bytes.data());
    } else {
      l.bytes.resize((size_t)l.width * l.height * 4);
      glGetTexImage(GL_TEXTURE_2D, i, GL_RGBA, GL_UNSIGNED_BYTE, l.bytes.data());
    }
    levels.push_back(l);
  }
  return levels;
}

GLint Parameter(GLuint texture, GLenum name)
{
  GLint value = 0;
  glBindTexture(GL_TEXTURE_2D, texture);
  glGetTexParameteriv(GL_TEXTURE_2D, name, &value);
  return value;
}

struct SameCase {
  const char* path;    // under the source tree
  int invert;
};

// JPEG and PNG of 3 channels (DXT1) and PNG with alpha (DXT5), sizes that are and are
// not powers of two, flipped and not.
static const SameCase kSameCases[] = {
  {"tests/fixtures/e2e/data/gfx/noise.jpg", 1}, {"tests/fixtures/loaders/images/halves.png", 1},
  {"tests/fixtures/loaders/model/first.png", 0}, {"data/gfx/console.png", 1},
  {"data/gfx/console_time.png", 0},              {"data/gfx/room1.jpg", 1},
};

void PrintTo(const SameCase& c, std::ostream* os) { *os << c.path << " invert " << c.invert; }

class PreparedImageMatch : public testing::TestWithParam<SameCase> {};

TEST_P(PreparedImageMatch, HoldsWhatStartUpMakesOfTheFile)
{
  const SameCase& c = GetParam();
  std::string path = SourcePath(c.path);
  testing::internal::CaptureStdout();
  GLuint loaded = LoadTexture(path.c_str(), c.invert);
  testing::internal::GetCapturedStdout();

  char why[256] = "";
  PreparedImage* image = PrepareImage(path.c_str(), c.invert, CurrentImageTarget(), why, sizeof why);
  ASSERT_NE(image, nullptr) << why;
  GLuint replaced = 0;
  glGenTextures(1, &replaced);
  glBindTexture(GL_TEXTURE_2D, 77);
  UploadPreparedImage(image, replaced);
  FreePreparedImage(image);
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  EXPECT_EQ(bound, 77) << "the binding is put back";

  std::vector<Level> want = Levels(loaded), got = Levels(replaced);
  ASSERT_GT(want.size(), 0u);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    SCOPED_TRACE(testing::Message() << "level " << i);
    EXPECT_TRUE(got[i] == want[i]) << got[i].width << "x" << got[i].height << " format " << got[i].format;
  }
  for (GLenum name : {GL_TEXTURE_MIN_FILTER, GL_TEXTURE_MAG_FILTER, GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T})
    EXPECT_EQ(Parameter(replaced, name), Parameter(loaded, name)) << name;
  glDeleteTextures(1, &loaded);
  glDeleteTextures(1, &replaced);
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

INSTANTIATE_TEST_SUITE_P(Images, PreparedImageMatch, testing::ValuesIn(kSameCases));

TEST(PreparedImage, SaysWhyAFileDoesNotLoad)
{
  char why[256] = "";
  EXPECT_EQ(PrepareImage(SourcePath("tests/fixtures/loaders/model/garbage.xyz").c_str(), 0, CurrentImageTarget(),
                         why, sizeof why), nullptr);
  EXPECT_NE(why[0], '\0');
  EXPECT_EQ(PrepareImage("no/such/image.png", 0, CurrentImageTarget(), why, sizeof why), nullptr);
  EXPECT_STREQ(why, "No such file or directory");
  EXPECT_EQ(PrepareImage(SourcePath("tests").c_str(), 0, CurrentImageTarget(), why, sizeof why), nullptr);
  EXPECT_STREQ(why, "is a directory");
}

// ---------------------------------------------------------------- ReplaceTexture

std::vector<std::pair<std::string, int>> outcomes;
void Done(const char* path, int outcome, const char*) { outcomes.push_back({path, outcome}); }

int Width(GLuint texture)
{
  GLint width = 0;
  glBindTexture(GL_TEXTURE_2D, texture);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  return width;
}

TEST(ReplaceTexture, SwapsOnlyFromTheFrameLoopAndMergesSavesThatComeMeanwhile)
{
  const std::string big = SourcePath("tests/fixtures/e2e/data/gfx/noise.jpg");
  const std::string small = SourcePath("tests/fixtures/loaders/images/halves.png");
  GLuint texture = PlaceholderTexture(0);
  ASSERT_EQ(Width(texture), 8);
  outcomes.clear();
  testing::internal::CaptureStdout();

  ReplaceTexture(big.c_str(), 1, texture, Done);
  ReplaceTexture(big.c_str(), 1, texture, Done);     // a second save while the first is read
  EXPECT_EQ(Width(texture), 8) << "nothing changes before the frame loop takes it";
  WaitForWorker();
  EXPECT_EQ(outcomes.size(), 1u) << "one more run, told once";
  EXPECT_GT(Width(texture), 8);

  ReplaceTexture("no/such/image.png", 1, texture, Done);   // refused: the texture stays
  int width = Width(texture);
  WaitForWorker();
  EXPECT_EQ(Width(texture), width);
  ReplaceTexture(small.c_str(), 1, texture, Done);
  WaitForWorker();
  EXPECT_EQ(Width(texture), 16);
  std::string log = testing::internal::GetCapturedStdout();

  std::vector<std::pair<std::string, int>> want = {
      {big, REPLACE_DONE}, {"no/such/image.png", REPLACE_REFUSED}, {small, REPLACE_DONE}};
  EXPECT_EQ(outcomes, want);
  EXPECT_NE(log.find("--- NIMBORA ENGINE: LoadTexture(\"no/such/image.png\") error loading texture from file "
                     "\"no/such/image.png\": No such file or directory\n"), std::string::npos) << log;
  glDeleteTextures(1, &texture);
  StopWorker();
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

}  // namespace
