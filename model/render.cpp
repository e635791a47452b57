// Material and node renderer: draws the imported model's node tree in immediate mode
// with fixed-function materials. It sets lighting, colour-material, culling, polygon
// mode, material and texture binding as each mesh needs and restores none of it.
#include "model/model.h"
#include "engine/engine.h"

#include <stdint.h>

void set_float4(float f[4], float a, float b, float c, float d)
{
  f[0] = a;
  f[1] = b;
  f[2] = c;
  f[3] = d;
}

void color4_to_float4(const aiColor4D* c, float f[4])
{
  f[0] = c->r;
  f[1] = c->g;
  f[2] = c->b;
  f[3] = c->a;
}

void Color4f(const aiColor4D* color)
{
  glColor4f(color->r, color->g, color->b, color->a);
}

// Sets one material colour: the material's own when it has the key, else the default.
static void MaterialColour(const aiMaterial* mtl, const char* key, GLenum pname,
                           float r, float g, float b, float a)
{
  float c[4];
  aiColor4D colour;
  set_float4(c, r, g, b, a);
  if (aiGetMaterialColor(mtl, key, 0, 0, &colour) == AI_SUCCESS)
    color4_to_float4(&colour, c);
  glMaterialfv(GL_FRONT_AND_BACK, pname, c);
}

// Sets texture binding, colours, shininess, polygon mode and culling for one material.
// A material without a diffuse texture, or whose texture is NO_TEXTURE or was never
// loaded, keeps whatever texture is bound; drawing never adds to the table. A model
// whose material library is missing is drawn with no texture bound.
void apply_material(const aiMaterial* mtl)
{
  aiString path;
  if (model_untextured)   // no material library: no texture of an earlier pass either
    glBindTexture(GL_TEXTURE_2D, 0);
  else if (mtl->GetTexture(aiTextureType_DIFFUSE, 0, &path) == AI_SUCCESS) {
    std::map<std::string, GLuint*>::const_iterator entry = textureIdMap.find(path.data);
    if (entry != textureIdMap.end()) {
      GLuint texture = (GLuint)(uintptr_t)entry->second;
      if (texture != NO_TEXTURE)
        glBindTexture(GL_TEXTURE_2D, texture);
    }
  }

  MaterialColour(mtl, "$clr.diffuse",  GL_DIFFUSE,  0.8f, 0.8f, 0.8f, 1.0f);
  MaterialColour(mtl, "$clr.specular", GL_SPECULAR, 0.0f, 0.0f, 0.0f, 1.0f);
  MaterialColour(mtl, "$clr.ambient",  GL_AMBIENT,  0.2f, 0.2f, 0.2f, 1.0f);
  MaterialColour(mtl, "$clr.emissive", GL_EMISSION, 0.0f, 0.0f, 0.0f, 1.0f);

  // A shininess needs its strength too; without both the material has no highlight.
  float shininess, strength;
  unsigned int max = 1;
  int has_shininess = aiGetMaterialFloatArray(mtl, "$mat.shininess", 0, 0, &shininess, &max) == AI_SUCCESS;
  max = 1;
  int has_strength = aiGetMaterialFloatArray(mtl, "$mat.shinpercent", 0, 0, &strength, &max) == AI_SUCCESS;
  if (has_shininess && has_strength) {
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, shininess * strength);
  } else {
    float none[4];
    set_float4(none, 0.0f, 0.0f, 0.0f, 0.0f);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 0.0f);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, none);
  }

  int wireframe = 0;
  max = 1;
  if (aiGetMaterialIntegerArray(mtl, "$mat.wireframe", 0, 0, &wireframe, &max) == AI_SUCCESS && wireframe)
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  else
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);

  // Mind the sense: culling goes ON for materials marked two-sided, off for all others.
  int two_sided = 0;
  max = 1;
  if (aiGetMaterialIntegerArray(mtl, "$mat.twosided", 0, 0, &two_sided, &max) == AI_SUCCESS && two_sided)
    glEnable(GL_CULL_FACE);
  else
    glDisable(GL_CULL_FACE);
}

// The primitive that draws a face of this many indices.
static GLenum FacePrimitive(unsigned int indices)
{
  switch (indices) {
  case 1:  return GL_POINTS;
  case 2:  return GL_LINES;
  case 3:  return GL_TRIANGLES;
  default: return GL_POLYGON;
  }
}

// Sends one mesh, one glBegin/glEnd per face.
static void DrawMesh(const aiMesh* mesh)
{
  int has_normals = mesh->HasNormals();
  int has_colours = mesh->mColors[0] != NULL;
  int has_uvs     = mesh->HasTextureCoords(0);

  if (has_normals)
    glEnable(GL_LIGHTING);
  else
    glDisable(GL_LIGHTING);
  if (has_colours)
    glEnable(GL_COLOR_MATERIAL);
  else
    glDisable(GL_COLOR_MATERIAL);

  for (unsigned int f = 0; f < mesh->mNumFaces; f++) {
    const aiFace* face = &mesh->mFaces[f];
    glBegin(FacePrimitive(face->mNumIndices));
    for (unsigned int i = 0; i < face->mNumIndices; i++) {
      unsigned int v = face->mIndices[i];
      if (has_colours)
        Color4f(&mesh->mColors[0][v]);
      if (has_normals) {
        if (has_uvs)
          glTexCoord2f(mesh->mTextureCoords[0][v].x, 1.0f - mesh->mTextureCoords[0][v].y);
        glNormal3fv(&mesh->mNormals[v].x);
      }
      glVertex3fv(&mesh->mVertices[v].x);
    }
    glEnd();
  }
}

// Draws node nd of scene sc and all its descendants. Every node applies the scale
// again, so it compounds down the tree: the root's meshes are scaled once, its
// children's twice, and a node's translation only by its ancestors' factors.
void recursive_render(const aiScene* sc, const aiNode* nd, float scale)
{
  aiMatrix4x4 scaling;
  aiMatrix4x4::Scaling(aiVector3D(scale, scale, scale), scaling);
  aiMatrix4x4 m = nd->mTransformation * scaling;
  m.Transpose();   // Assimp is row-major, GL column-major
  glPushMatrix();
  glMultMatrixf((const float*)&m);

  for (unsigned int n = 0; n < nd->mNumMeshes; n++) {
    const aiMesh* mesh = sc->mMeshes[nd->mMeshes[n]];
    apply_material(sc->mMaterials[mesh->mMaterialIndex]);
    DrawMesh(mesh);
  }

  for (unsigned int n = 0; n < nd->mNumChildren; n++)
    recursive_render(sc, nd->mChildren[n], scale);

  glPopMatrix();
}
