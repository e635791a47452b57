// Model import and texture table: the show's model with its material textures, a
// material with two diffuse textures, and the models that end the show.
#include "engine/engine.h"
#include "loaders_helpers.h"
#include "model/model.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <string>

namespace {

GLuint TableEntry(const std::string& path)
{
  return (GLuint)(uintptr_t)textureIdMap.at(path);
}

TEST(LoadModel, ImportsTheFigureAndLoadsItsOneTexture)
{
  EnterLoaderFixtures();
  textureIdMap.clear();
  testing::internal::CaptureStdout();
  LoadModel();
  std::string log = testing::internal::GetCapturedStdout();

  EXPECT_EQ("--- NIMBORA ENGINE: Import3DFromFile(\"data/models/figure01.obj\") success\n"
            "--- NIMBORA ENGINE: LoadTexture(\"data/models/figure01_skin.png\") success\n",
            log);
  ASSERT_NE(nullptr, scene);
  EXPECT_EQ(scene, importer.GetScene());
  // Two materials: the textured one is in the table, the plain one adds nothing.
  EXPECT_EQ(2u, scene->mNumMaterials);
  ASSERT_EQ(1u, textureIdMap.size());
  EXPECT_TRUE(glIsTexture(TableEntry("data/models/figure01_skin.png")));
}

TEST(LoadGLTextures, LoadsEveryDiffuseTextureOfAMaterialInIndexOrder)
{
  EnterLoaderFixtures();
  textureIdMap.clear();
  testing::internal::CaptureStdout();
  const aiScene* layered = Import3DFromFile("model/layered.x");
  int result = LoadGLTextures(layered);
  std::string log = testing::internal::GetCapturedStdout();

  EXPECT_EQ(1, result);
  EXPECT_EQ("--- NIMBORA ENGINE: Import3DFromFile(\"model/layered.x\") success\n"
            "--- NIMBORA ENGINE: LoadTexture(\"model/first.png\") success\n"
            "--- NIMBORA ENGINE: LoadTexture(\"model/second.png\") success\n",
            log);
  ASSERT_EQ(2u, textureIdMap.size());
  GLuint first = TableEntry("model/first.png");
  GLuint second = TableEntry("model/second.png");
  EXPECT_TRUE(glIsTexture(first));
  EXPECT_TRUE(glIsTexture(second));
  EXPECT_NE(first, second);
}

struct FailureCase {
  const char* path;
  const char* output;   // on standard output, up to the end
};

static const FailureCase kFailures[] = {
  {"model/absent.obj",
   "--- NIMBORA ENGINE: Import3DFromFile(\"model/absent.obj\") could not open file model/absent.obj\n"},
  {"model/garbage.xyz",
   "--- NIMBORA ENGINE: Import3DFromFile(\"model/garbage.xyz\") import failed model/garbage.xyz\n"},
  {"model/embedded.gltf",
   "--- NIMBORA ENGINE: Import3DFromFile(\"model/embedded.gltf\") success\n"
   "ERROR: support for meshes with embedded textures is not implemented\n"},
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.path; }

class ModelFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(ModelFailure, EndsTheShowWithItsLine)
{
  const FailureCase& c = GetParam();
  EnterLoaderFixtures();
  EXPECT_EXIT((StdoutToStderr(), LoadGLTextures(Import3DFromFile(c.path))),
              testing::ExitedWithCode(1), "^" + Literal(c.output) + "$");
}

INSTANTIATE_TEST_SUITE_P(Models, ModelFailure, testing::ValuesIn(kFailures));

}  // namespace
