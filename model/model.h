// Model rendering: the imported model, its material textures, and the fixed-function
// node renderer. Stands on the engine core (its image loader, its worker, its loaders'
// failure rules).
#ifndef NIMBORA_MODEL_H
#define NIMBORA_MODEL_H

#include "engine/engine.h"

#include <GL/glew.h>
#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <map>
#include <string>

extern Assimp::Importer importer;                     // owns the imported scene
extern std::map<std::string, GLuint*> textureIdMap;   // texture path -> GL name (stored in the pointer slot)
extern const aiScene* scene;                          // the imported model; null until imported
extern int model_untextured;                          // 1: its material library is missing, draw without textures

void LoadModel(void);   // stage 5: import the model, then its material textures

// Imports the model at pFile with the show's flags into the given importer; prints the
// usual line; on failure prints the reason (Assimp's error string / cannot open / not a
// regular file) and returns NULL. Never exits.
const aiScene* TryImport3DFromFile(Assimp::Importer* importer, const std::string& pFile);
const aiScene* Import3DFromFile(const std::string& pFile);   // into importer; a failure ends start-up
int  LoadGLTextures(const aiScene* scene);

// ---------------------------------------------------------------- live mode
int  IsModelFile(const char* path);      // the model, or a material library beside it (data/models/*.mtl)
int  IsModelTexture(const char* path);   // a texture the model's materials name
int  ModelTextureCount(void);            // the textures the model names, for the watcher
const char* ModelTexturePath(int i);     // i in 0..ModelTextureCount()-1
// Imports MODEL_PATH again on the worker thread into a second importer, with the
// textures it names that the table does not hold loaded decoded there too, and swaps it
// in from PollWorker when it imported with meshes and no embedded textures: the new
// textures uploaded (a placeholder for one that does not load), the old model released.
// One that does not import leaves the model drawn untouched. path: the file whose save
// asked for it (the model or a material library). done is told as ReplaceDoneFn says.
void ReplaceModel(const char* path, ReplaceDoneFn done);
// One of the model's textures loaded again into its texture name on the worker (one
// that never loaded gets a name, with the placeholder until the image is in).
void ReplaceModelTexture(const char* path, ReplaceDoneFn done);
void recursive_render(const aiScene* sc, const aiNode* nd, float scale);
void apply_material(const aiMaterial* mtl);
void Color4f(const aiColor4D* color);
void set_float4(float f[4], float a, float b, float c, float d);
void color4_to_float4(const aiColor4D* c, float f[4]);

#endif
