// Model import and texture table: the show's one model, imported once with Assimp and
// kept for the whole run, and a GL texture for every diffuse texture its materials name.
//
// The importer and the table are program-lifetime objects, built before main and
// destroyed at exit in reverse order (the table first, then the importer, which
// releases the scene). Keep their definitions here, in this order, next to LoadModel:
// main calls LoadModel, which is what links this file into the program.
#include "model/model.h"
#include "engine/engine.h"

#include <assimp/postprocess.h>
#include <errno.h>
#include <fstream>
#include <string.h>
#include <strings.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

Assimp::Importer importer;
std::map<std::string, GLuint*> textureIdMap;
const aiScene* scene = NULL;
int model_untextured = 0;

static std::string import_failure;   // why the last import failed
static std::string imported_path;    // the file of the last import that succeeded


// What the import asks of Assimp's post-processing.
static const unsigned int kImportFlags =
    aiProcess_CalcTangentSpace | aiProcess_JoinIdenticalVertices | aiProcess_Triangulate |
    aiProcess_GenSmoothNormals | aiProcess_SplitLargeMeshes | aiProcess_LimitBoneWeights |
    aiProcess_ImproveCacheLocality | aiProcess_RemoveRedundantMaterials |
    aiProcess_SortByPType | aiProcess_FindDegenerates | aiProcess_FindInvalidData |
    aiProcess_GenUVCoords;
static_assert(kImportFlags == 0x79ACB, "model import flags changed");

// The material libraries ("mtllib" lines) an OBJ file names that are not there beside
// it. Assimp goes on without them, silently, with a plain default material; say so,
// and draw every material untextured rather than with whatever texture is bound.
static void CheckMaterialLibraries(const std::string& pFile)
{
  size_t dot = pFile.rfind('.');
  if (dot == std::string::npos || strcasecmp(pFile.c_str() + dot, ".obj") != 0)
    return;
  size_t slash = pFile.rfind('/');
  std::string dir = slash == std::string::npos ? "" : pFile.substr(0, slash + 1);

  std::ifstream obj(pFile.c_str());
  std::string line;
  while (std::getline(obj, line)) {
    if (line.compare(0, 7, "mtllib ") != 0)
      continue;
    size_t from = line.find_first_not_of(" \t", 7);
    size_t to = line.find_last_not_of(" \t\r");
    if (from == std::string::npos || to < from)
      continue;
    std::string library = dir + line.substr(from, to - from + 1);
    if (NotRegularFile(library.c_str()) != NULL) {
      printf("\tImport3DFromFile() - material library \"%s\" not found: drawing untextured\n",
             library.c_str());
      model_untextured = 1;
    }
  }
}

const aiScene* TryImport3DFromFile(Assimp::Importer* into, const std::string& pFile)
{
  printf("--- NIMBORA ENGINE: Import3DFromFile(\"%s\")", pFile.c_str());

  // Only a regular file: a FIFO would wait for a writer forever.
  const char* reason = NotRegularFile(pFile.c_str());
  std::ifstream probe;
  if (reason == NULL) {
    probe.open(pFile.c_str());
    if (probe.fail())
      reason = strerror(errno);
  }
  if (reason != NULL) {
    printf(" could not open file %s: %s\n", pFile.c_str(), reason);
    import_failure = reason;
    return NULL;
  }
  probe.close();

  const aiScene* imported = into->ReadFile(pFile, kImportFlags);
  if (!imported) {
    import_failure = into->GetErrorString();
    printf(" import failed %s: %s\n", pFile.c_str(), import_failure.c_str());
    return NULL;
  }
  printf(" success\n");
  imported_path = pFile;
  model_untextured = 0;
  CheckMaterialLibraries(pFile);
  return imported;
}

// Imports the model at pFile; the scene stays owned by importer. Ends start-up with
// status 1 when the file cannot be opened or imported.
const aiScene* Import3DFromFile(const std::string& pFile)
{
  const aiScene* imported = TryImport3DFromFile(&importer, pFile);
  if (!imported)
    StartupFailed(pFile.c_str(), import_failure.c_str());
  return imported;
}

// Loads every diffuse texture of every material, unflipped, and records its GL name
// under the path the material gives (relative to the working directory). Returns 1;
// ends the process when the model embeds its textures or an image cannot be loaded.
int LoadGLTextures(const aiScene* scene)
{
  if (scene->HasTextures()) {
    printf("ERROR: support for meshes with embedded textures is not implemented\n");
    StartupFailed(imported_path.c_str(), "embedded textures are not supported");
  }

  for (unsigned int m = 0; m < scene->mNumMaterials; m++) {
    aiString path;
    for (unsigned int index = 0;
         scene->mMaterials[m]->GetTexture(aiTextureType_DIFFUSE, index, &path) == AI_SUCCESS;
         index++) {
      GLuint texture = LoadTexture(path.data, 0);
      // The slot holds the texture name itself, not an address.
      textureIdMap[path.data] = (GLuint*)(uintptr_t)texture;
    }
  }
  return 1;
}

void LoadModel(void)
{
  scene = Import3DFromFile(MODEL_PATH);
  LoadGLTextures(scene);
}
