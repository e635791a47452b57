// TEMPORARY: declarations of seams being built on other branches; removed at merge.
#ifndef PENDING_SEAMS_H
#define PENDING_SEAMS_H
#include <GL/glew.h>
#include <string>
#include <assimp/Importer.hpp>
#include <assimp/scene.h>
typedef struct {
  char file[256];
  char reason[64];
  char log[4096];
} ShaderFailure;
GLuint BuildShader(const char* pFilename, ShaderFailure* failure);
int ReloadTexture(const char* pFilename, int invert, GLuint texture);
int ReadMIDIEventList(const char* pFilename, int whole_only);
int ReadMappingFile(const char* mappingFile);
const aiScene* TryImport3DFromFile(Assimp::Importer* importer, const std::string& pFile);
#endif
