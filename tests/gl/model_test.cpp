// Model import and texture table: the show's model with its material textures, a
// material with two diffuse textures, and the models that end the show.
#include "engine/engine.h"
#include "loaders_helpers.h"
#include "model/model.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <string>

namespace {

// Texture names are kept in the table as pointer-sized values, so this casts back through
// uintptr_t. Using at() means a path missing from the table throws and fails the test instead of
// quietly adding an empty entry.
GLuint TableEntry(const std::string& path)
{
  return (GLuint)(uintptr_t)textureIdMap.at(path);
}

TEST(LoadModel, ImportsTheFigureAndLoadsItsOneTexture)
{
  // The show fixtures are entered so that the relative data/models path resolves. The table is
  // cleared so that its size afterwards counts only what this load added.
  EnterShowFixtures();
  textureIdMap.clear();
  testing::internal::CaptureStdout();
  LoadModel();
  std::string log = testing::internal::GetCapturedStdout();

  // Compared as one string, so both the lines and their order must match exactly: the import comes
  // first, then the one texture load.
  EXPECT_EQ("--- NIMBORA ENGINE: Import3DFromFile(\"data/models/figure01.obj\") success\n"
            "--- NIMBORA ENGINE: LoadTexture(\"data/models/figure01_skin.png\") success\n",
            log);
  ASSERT_NE(nullptr, scene);
  EXPECT_EQ(scene, importer.GetScene());
  // Two materials: the textured one is in the table, the plain one adds nothing.
  EXPECT_EQ(2u, scene->mNumMaterials);
  // Only one entry, because the untextured material adds nothing to the table.
  ASSERT_EQ(1u, textureIdMap.size());
  EXPECT_TRUE(glIsTexture(TableEntry("data/models/figure01_skin.png")));
}

TEST(LoadGLTextures, LoadsEveryDiffuseTextureOfAMaterialInIndexOrder)
{
  EnterLoaderFixtures();
  textureIdMap.clear();
  testing::internal::CaptureStdout();
  // Import and texture loading are called separately here. The log below shows first.png before
  // second.png, which is the material's diffuse index order.
  const aiScene* layered = Import3DFromFile("model/layered.x");
  int result = LoadGLTextures(layered);
  std::string log = testing::internal::GetCapturedStdout();

  EXPECT_EQ(1, result);
  EXPECT_EQ("--- NIMBORA ENGINE: Import3DFromFile(\"model/layered.x\") success\n"
            "--- NIMBORA ENGINE: LoadTexture(\"model/first.png\") success\n"
            "--- NIMBORA ENGINE: LoadTexture(\"model/second.png\") success\n",
            log);
  // The two textures get different GL names, so neither load overwrote the other.
  ASSERT_EQ(2u, textureIdMap.size());
  GLuint first = TableEntry("model/first.png");
  GLuint second = TableEntry("model/second.png");
  EXPECT_TRUE(glIsTexture(first));
  EXPECT_TRUE(glIsTexture(second));
  EXPECT_NE(first, second);
}

// The whole standard output, checked from start to end, so any extra line fails the case.
struct FailureCase {
  const char* path;
  const char* output;   // on standard output, up to the end
};

static const FailureCase kFailures[] = {
  {"model/absent.obj",
   "--- NIMBORA ENGINE: Import3DFromFile(\"model/absent.obj\") could not open file model/absent.obj: "
   "No such file or directory\n"
   "nimbora: model/absent.obj: No such file or directory\n"},
  {"model",
   "--- NIMBORA ENGINE: Import3DFromFile(\"model\") could not open file model: is a directory\n"
   "nimbora: model: is a directory\n"},
  {"model/garbage.xyz",
   "--- NIMBORA ENGINE: Import3DFromFile(\"model/garbage.xyz\") import failed model/garbage.xyz: "
   "No suitable reader found for the file format of file \"model/garbage.xyz\".\n"
   "nimbora: model/garbage.xyz: No suitable reader found for the file format of file \"model/garbage.xyz\".\n"},
  {"model/embedded.gltf",
   "--- NIMBORA ENGINE: Import3DFromFile(\"model/embedded.gltf\") success\n"
   "ERROR: support for meshes with embedded textures is not implemented\n"
   "nimbora: model/embedded.gltf: embedded textures are not supported\n"},
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.path; }

class ModelFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(ModelFailure, EndsTheShowWithItsLine)
{
  const FailureCase& c = GetParam();
  EnterLoaderFixtures();
  // StdoutToStderr runs inside the death statement, so the child's log lines reach the stream the
  // death test matches. Literal escapes the text, and the ^ and $ anchors make the match cover the
  // entire output.
  EXPECT_EXIT((StdoutToStderr(), LoadGLTextures(Import3DFromFile(c.path))),
              testing::ExitedWithCode(1), "^" + Literal(c.output) + "$");
}

INSTANTIATE_TEST_SUITE_P(Models, ModelFailure, testing::ValuesIn(kFailures));

// An OBJ whose material library is missing imports with a plain material: the log
// says so, and its materials are drawn with no texture bound, whatever was before.
TEST(TryImport3DFromFile, MissingMaterialLibraryDrawsUntextured)
{
  EnterLoaderFixtures();
  // A local importer is used, so the shared importer and scene that LoadModel fills are left as
  // they were.
  Assimp::Importer own;
  testing::internal::CaptureStdout();
  const aiScene* imported = TryImport3DFromFile(&own, "model/no_mtl.obj");
  std::string log = testing::internal::GetCapturedStdout();
  ASSERT_NE(nullptr, imported);
  EXPECT_EQ("--- NIMBORA ENGINE: Import3DFromFile(\"model/no_mtl.obj\") success\n"
            "\tImport3DFromFile() - material library \"model/absent.mtl\" not found: drawing untextured\n",
            log);
  EXPECT_EQ(1, model_untextured);

  // A stray texture is bound first. Finding 0 afterwards then shows that apply_material unbound
  // it, rather than just leaving whatever was bound.
  GLuint stray = 0;
  glGenTextures(1, &stray);
  glBindTexture(GL_TEXTURE_2D, stray);
  apply_material(imported->mMaterials[0]);
  GLint bound = -1;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  EXPECT_EQ(0, bound);
  glDeleteTextures(1, &stray);

  // A model with its library found draws textured again.
  testing::internal::CaptureStdout();
  // A second import, this time of a model whose textures are found, must set model_untextured back
  // to 0.
  EXPECT_NE(nullptr, TryImport3DFromFile(&own, "model/layered.x"));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(0, model_untextured);
}

}  // namespace
