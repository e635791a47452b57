// Model rendering: the imported model, its material textures, and the fixed-function
// node renderer.
#ifndef NIMBORA_MODEL_H
#define NIMBORA_MODEL_H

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
void recursive_render(const aiScene* sc, const aiNode* nd, float scale);
void apply_material(const aiMaterial* mtl);
void Color4f(const aiColor4D* color);
void set_float4(float f[4], float a, float b, float c, float d);
void color4_to_float4(const aiColor4D* c, float f[4]);

#endif
