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
#include <fstream>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

Assimp::Importer importer;
std::map<std::string, GLuint*> textureIdMap;
const aiScene* scene = NULL;

static const char* const kModelPath = "data/models/figure01.obj";

// What the import asks of Assimp's post-processing.
static const unsigned int kImportFlags =
    aiProcess_CalcTangentSpace | aiProcess_JoinIdenticalVertices | aiProcess_Triangulate |
    aiProcess_GenSmoothNormals | aiProcess_SplitLargeMeshes | aiProcess_LimitBoneWeights |
    aiProcess_ImproveCacheLocality | aiProcess_RemoveRedundantMaterials |
    aiProcess_SortByPType | aiProcess_FindDegenerates | aiProcess_FindInvalidData |
    aiProcess_GenUVCoords;
static_assert(kImportFlags == 0x79ACB, "model import flags changed");

// Imports the model at pFile; the scene stays owned by importer. Ends the process with
// status 1 when the file cannot be opened or imported.
const aiScene* Import3DFromFile(const std::string& pFile)
{
  printf("--- NIMBORA ENGINE: Import3DFromFile(\"%s\")", pFile.c_str());

  std::ifstream probe(pFile.c_str());
  if (probe.fail()) {
    printf(" could not open file %s\n", pFile.c_str());
    exit(1);
  }
  probe.close();

  const aiScene* imported = importer.ReadFile(pFile, kImportFlags);
  if (!imported) {
    printf(" import failed %s\n", pFile.c_str());
    exit(1);
  }
  printf(" success\n");
  return imported;
}

// Loads every diffuse texture of every material, unflipped, and records its GL name
// under the path the material gives (relative to the working directory). Returns 1;
// ends the process when the model embeds its textures or an image cannot be loaded.
int LoadGLTextures(const aiScene* scene)
{
  if (scene->HasTextures()) {
    printf("ERROR: support for meshes with embedded textures is not implemented\n");
    exit(1);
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
  scene = Import3DFromFile(kModelPath);
  LoadGLTextures(scene);
}
