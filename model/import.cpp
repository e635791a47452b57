// Model import and texture table: the show's one model, imported once with Assimp and
// kept for the whole run, and a GL texture for every diffuse texture its materials name.
//
// The importer and the table are program-lifetime objects, built before main and
// destroyed at exit in reverse order (the table first, then the importer, which
// releases the scene). Keep their definitions here, in this order, next to LoadModel:
// main calls LoadModel, which is what links this file into the program.
#include "model/model.h"
#include "engine/engine.h"
#include "engine/worker.h"

#include <assimp/postprocess.h>
#include <errno.h>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>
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

// What one import found, before anything of it is printed or used.
typedef struct {
  const aiScene*           scene;        // owned by the importer it was read into; NULL on failure
  std::string              failure;      // why not, with `opened` telling which line it gets
  bool                     opened;       // the file could be opened (the failure is Assimp's)
  std::vector<std::string> missing;      // material libraries the file names that are not there
} ImportResult;

// The material libraries ("mtllib" lines) an OBJ file names that are not there beside
// it. Assimp goes on without them, silently, with a plain default material; they are
// said, and every material is drawn untextured rather than with whatever texture is
// bound.
static void CheckMaterialLibraries(const std::string& pFile, std::vector<std::string>* missing)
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
    if (NotRegularFile(library.c_str()) != NULL)
      missing->push_back(library);
  }
}

// Imports pFile into the importer without a word and without touching a global: safe
// on the worker thread, with an importer no one else uses.
static void ImportQuietly(Assimp::Importer* into, const std::string& pFile, ImportResult* result)
{
  result->scene = NULL;
  result->opened = false;
  result->missing.clear();
  // Only a regular file: a FIFO would wait for a writer forever.
  const char* reason = NotRegularFile(pFile.c_str());
  std::ifstream probe;
  if (reason == NULL) {
    probe.open(pFile.c_str());
    if (probe.fail())
      reason = strerror(errno);
  }
  if (reason != NULL) {
    result->failure = reason;
    return;
  }
  probe.close();
  result->opened = true;
  result->scene = into->ReadFile(pFile, kImportFlags);
  if (!result->scene) {
    result->failure = into->GetErrorString();
    return;
  }
  CheckMaterialLibraries(pFile, &result->missing);
}

// The import's lines, as Import3DFromFile has always printed them; a successful import
// becomes the one drawn from (its path, and whether it is drawn untextured).
static const aiScene* ReportImport(const std::string& pFile, const ImportResult* result)
{
  printf("--- NIMBORA ENGINE: Import3DFromFile(\"%s\")", pFile.c_str());
  if (!result->scene) {
    if (!result->opened)
      printf(" could not open file %s: %s\n", pFile.c_str(), result->failure.c_str());
    else
      printf(" import failed %s: %s\n", pFile.c_str(), result->failure.c_str());
    import_failure = result->failure;
    return NULL;
  }
  printf(" success\n");
  imported_path = pFile;
  model_untextured = 0;
  for (const std::string& library : result->missing) {
    printf("\tImport3DFromFile() - material library \"%s\" not found: drawing untextured\n",
           library.c_str());
    model_untextured = 1;
  }
  return result->scene;
}

const aiScene* TryImport3DFromFile(Assimp::Importer* into, const std::string& pFile)
{
  ImportResult result;
  ImportQuietly(into, pFile, &result);
  return ReportImport(pFile, &result);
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
  if (!startup_stands_in) {
    scene = Import3DFromFile(MODEL_PATH);
    LoadGLTextures(scene);
    return;
  }
  // Live mode opens without a model that does not load: nothing is drawn in its place.
  scene = TryImport3DFromFile(&importer, MODEL_PATH);
  const char* why = scene == NULL ? import_failure.c_str()
                    : scene->mNumMeshes == 0 ? "it holds no meshes"   // Assimp reads any text so
                    : scene->HasTextures() ? "embedded textures are not supported" : NULL;
  if (why) {
    printf("\tLoadModel() - %s: %s: no model is drawn until a good save\n", MODEL_PATH, why);
    NoteBrokenFile(MODEL_PATH, why);
    importer.FreeScene();
    scene = NULL;
    return;
  }
  LoadGLTextures(scene);                   // an image that does not load: a placeholder
}

// ---------------------------------------------------------------- replacing the model (live mode)
// The model is imported on the worker thread into a second importer, so that the one
// drawn stays whole until the new one is; the textures the new model names that the
// table does not hold are decoded there too. The finish uploads them and swaps the
// scene; the old one is released.

static Assimp::Importer  model_importers[2];
static Assimp::Importer* model_owner = &importer;   // the importer that holds `scene`

typedef struct {
  std::string    path;      // a texture the new model names that the table lacks
  PreparedImage* image;     // NULL when it does not load
  char           why[256];
} NewTexture;

typedef struct {
  Assimp::Importer*       into;      // the worker's alone while it runs
  ImageTarget             target;
  std::set<std::string>   known;     // texture paths the table holds loaded
  ImportResult            result;
  std::string             refused;   // why the import is no good, "" when it is
  std::vector<NewTexture> textures;
  ReplaceDoneFn           done;
  std::string             asked;     // the path the replacement was asked for
  bool                    again;     // main thread: asked for again while this one ran
} ModelJob;

static ModelJob* model_job = NULL;   // main thread: the one in flight

int IsModelFile(const char* path)
{
  size_t n = strlen(path);
  return strcmp(path, MODEL_PATH) == 0 ||
         (strncmp(path, "data/models/", 12) == 0 && n > 4 && strcmp(path + n - 4, ".mtl") == 0);
}

int IsModelTexture(const char* path)
{
  return textureIdMap.count(path) != 0;
}

int ModelTextureCount(void)
{
  return (int)textureIdMap.size();
}

const char* ModelTexturePath(int i)
{
  std::map<std::string, GLuint*>::const_iterator entry = textureIdMap.begin();
  std::advance(entry, i);
  return entry->first.c_str();
}

// Worker thread: the import and the new textures, into the job alone.
static void ImportModelWork(void* data)
{
  ModelJob* job = (ModelJob*)data;
  ImportQuietly(job->into, MODEL_PATH, &job->result);
  const aiScene* imported = job->result.scene;
  if (imported == NULL)
    return;
  // Assimp reads a text file of anything as an empty model: that is a bad save.
  if (imported->mNumMeshes == 0)
    job->refused = "it holds no meshes";
  else if (imported->HasTextures())
    job->refused = "it embeds its textures, which the renderer does not draw";
  if (!job->refused.empty())
    return;
  for (unsigned int m = 0; m < imported->mNumMaterials; m++) {
    aiString path;
    for (unsigned int i = 0; imported->mMaterials[m]->GetTexture(aiTextureType_DIFFUSE, i, &path) == AI_SUCCESS;
         i++) {
      if (job->known.count(path.data))
        continue;
      bool listed = false;
      for (const NewTexture& t : job->textures)
        listed = listed || t.path == path.data;
      if (listed)
        continue;
      NewTexture texture;
      texture.path = path.data;
      texture.image = PrepareImage(path.data, 0, job->target, texture.why, sizeof texture.why);
      job->textures.push_back(texture);
    }
  }
}

static void StartModelJob(ModelJob* job);

// Main thread: the new textures uploaded, the scene swapped, the old one released.
static void FinishModelJob(void* data)
{
  ModelJob* job = (ModelJob*)data;
  if (job->again) {                        // it read an older save: import the file again
    for (NewTexture& t : job->textures)
      FreePreparedImage(t.image);
    job->into->FreeScene();
    StartModelJob(job);
    return;
  }
  model_job = NULL;
  const aiScene* imported = ReportImport(MODEL_PATH, &job->result);
  char text[700];
  int outcome = REPLACE_REFUSED;
  if (imported == NULL) {
    snprintf(text, sizeof text, "%s does not import: the last good model stays", MODEL_PATH);
  } else if (!job->refused.empty()) {
    printf("\tReplaceModel() - %s: %s: the last good model stays\n", MODEL_PATH, job->refused.c_str());
    snprintf(text, sizeof text, "%s: %s: the last good model stays", MODEL_PATH, job->refused.c_str());
    job->into->FreeScene();
  } else {
    for (NewTexture& t : job->textures) {
      std::map<std::string, GLuint*>::iterator entry = textureIdMap.find(t.path);
      GLuint texture = entry != textureIdMap.end() ? (GLuint)(uintptr_t)entry->second : NO_TEXTURE;
      if (texture == NO_TEXTURE)
        texture = PlaceholderTexture(0);
      textureIdMap[t.path] = (GLuint*)(uintptr_t)texture;
      if (t.image == NULL) {
        printf("--- NIMBORA ENGINE: LoadTexture(\"%s\") error loading texture from file \"%s\": %s\n",
               t.path.c_str(), t.path.c_str(), t.why);
        NoteBrokenFile(t.path.c_str(), t.why);   // the placeholder shows where it goes
        continue;
      }
      UploadPreparedImage(t.image, texture);
      FreePreparedImage(t.image);
      printf("--- NIMBORA ENGINE: LoadTexture(\"%s\") success\n", t.path.c_str());
      NoteMendedFile(t.path.c_str());
    }
    scene = imported;
    model_owner->FreeScene();
    model_owner = job->into;
    NoteMendedFile(MODEL_PATH);
    snprintf(text, sizeof text, "%s reimported", MODEL_PATH);
    outcome = REPLACE_DONE;
  }
  ReplaceDoneFn done = job->done;
  std::string asked = job->asked;
  delete job;
  done(asked.c_str(), outcome, text);
}

static void StartModelJob(ModelJob* job)
{
  job->again = false;
  job->refused.clear();
  job->textures.clear();
  job->into = model_owner == &model_importers[0] ? &model_importers[1] : &model_importers[0];
  job->target = CurrentImageTarget();
  job->known.clear();
  for (const auto& entry : textureIdMap)
    if ((GLuint)(uintptr_t)entry.second != NO_TEXTURE)
      job->known.insert(entry.first);
  SubmitWork(ImportModelWork, FinishModelJob, job);
}

void ReplaceModel(const char* path, ReplaceDoneFn done)
{
  if (model_job) {                         // one is under way: it runs again when it ends
    model_job->again = true;
    return;
  }
  ModelJob* job = new ModelJob();
  job->done = done;
  job->asked = path;
  model_job = job;
  StartModelJob(job);
}

void ReplaceModelTexture(const char* path, ReplaceDoneFn done)
{
  std::map<std::string, GLuint*>::iterator entry = textureIdMap.find(path);
  GLuint texture = entry != textureIdMap.end() ? (GLuint)(uintptr_t)entry->second : NO_TEXTURE;
  if (texture == NO_TEXTURE) {
    // Never loaded: a name of its own, with the placeholder until the image is in.
    texture = PlaceholderTexture(0);
    textureIdMap[path] = (GLuint*)(uintptr_t)texture;
  }
  ReplaceTexture(path, 0, texture, done);
}
