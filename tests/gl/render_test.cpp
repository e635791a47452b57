// The material and node renderer: the GL state a material leaves, culling's sense,
// and the scale compounding down the node tree, read back from the GL and from pixels.
#include "engine/engine.h"
#include "loaders_helpers.h"
#include "model/model.h"

#include <assimp/material.h>
#include <gtest/gtest.h>
#include <stdint.h>

namespace {

// A sentinel stored both in float fields and in int fields. A case therefore cannot give a key the
// real value -1.
static const int kAbsent = -1;   // the material has no such key

struct MaterialCase {
  const char* what;
  float shininess;       // kAbsent: no "$mat.shininess"
  float strength;        // kAbsent: no "$mat.shinpercent"
  // When this is false, the expected GL colours are the fixed-function defaults: diffuse 0.8,
  // ambient 0.2, no specular, and emission (0, 0, 0, 1).
  bool  has_colours;     // give every colour key
  int   wireframe;       // kAbsent or the key's value
  int   twosided;        // kAbsent or the key's value
  // What the GL holds afterwards.
  float gl_shininess;
  // When there is no highlight, the expected specular is (0, 0, 0, 0), with alpha 0 as well, not
  // the GL default of alpha 1.
  float gl_diffuse[4], gl_specular[4], gl_ambient[4], gl_emission[4];
  bool  gl_cull;
  GLint gl_polygon_mode;
};

static const float kDiffuse[4]  = {0.1f, 0.2f, 0.3f, 0.4f};
static const float kSpecular[4] = {0.5f, 0.6f, 0.7f, 0.8f};
static const float kAmbient[4]  = {0.9f, 0.8f, 0.7f, 0.6f};
static const float kEmissive[4] = {0.4f, 0.3f, 0.2f, 0.1f};

// The highlight case multiplies the two keys: shininess 40 times strength 0.5 gives the 20
// expected in GL_SHININESS. If either key is missing, shininess is 0.
static const MaterialCase kMaterialCases[] = {
  {"no keys: defaults, no highlight, no culling, filled",
   kAbsent, kAbsent, false, kAbsent, kAbsent,
   0.0f, {0.8f, 0.8f, 0.8f, 1.0f}, {0, 0, 0, 0}, {0.2f, 0.2f, 0.2f, 1.0f}, {0, 0, 0, 1},
   false, GL_FILL},
  {"shininess without strength drops the highlight and the specular colour",
   40.0f, kAbsent, true, kAbsent, kAbsent,
   0.0f, {0.1f, 0.2f, 0.3f, 0.4f}, {0, 0, 0, 0}, {0.9f, 0.8f, 0.7f, 0.6f}, {0.4f, 0.3f, 0.2f, 0.1f},
   false, GL_FILL},
  {"strength without shininess drops them too",
   kAbsent, 0.5f, true, kAbsent, kAbsent,
   0.0f, {0.1f, 0.2f, 0.3f, 0.4f}, {0, 0, 0, 0}, {0.9f, 0.8f, 0.7f, 0.6f}, {0.4f, 0.3f, 0.2f, 0.1f},
   false, GL_FILL},
  {"shininess times strength, with the material's specular colour",
   40.0f, 0.5f, true, kAbsent, kAbsent,
   20.0f, {0.1f, 0.2f, 0.3f, 0.4f}, {0.5f, 0.6f, 0.7f, 0.8f}, {0.9f, 0.8f, 0.7f, 0.6f}, {0.4f, 0.3f, 0.2f, 0.1f},
   false, GL_FILL},
  {"two-sided turns culling on",
   kAbsent, kAbsent, false, kAbsent, 1,
   0.0f, {0.8f, 0.8f, 0.8f, 1.0f}, {0, 0, 0, 0}, {0.2f, 0.2f, 0.2f, 1.0f}, {0, 0, 0, 1},
   true, GL_FILL},
  {"two-sided 0 leaves culling off",
   kAbsent, kAbsent, false, kAbsent, 0,
   0.0f, {0.8f, 0.8f, 0.8f, 1.0f}, {0, 0, 0, 0}, {0.2f, 0.2f, 0.2f, 1.0f}, {0, 0, 0, 1},
   false, GL_FILL},
  {"wireframe draws lines",
   kAbsent, kAbsent, false, 1, kAbsent,
   0.0f, {0.8f, 0.8f, 0.8f, 1.0f}, {0, 0, 0, 0}, {0.2f, 0.2f, 0.2f, 1.0f}, {0, 0, 0, 1},
   false, GL_LINE},
  {"wireframe 0 fills",
   kAbsent, kAbsent, false, 0, kAbsent,
   0.0f, {0.8f, 0.8f, 0.8f, 1.0f}, {0, 0, 0, 0}, {0.2f, 0.2f, 0.2f, 1.0f}, {0, 0, 0, 1},
   false, GL_FILL},
};

// Adds one aiColor4D under the raw Assimp key, with texture type 0 and index 0.
void AddColour(aiMaterial* m, const float c[4], const char* key)
{
  aiColor4D colour(c[0], c[1], c[2], c[3]);
  m->AddProperty(&colour, 1, key, 0, 0);
}

// Adds only the keys the case gives, so an absent key really is absent from the material. The
// caller deletes the result.
aiMaterial* MakeMaterial(const MaterialCase& c)
{
  aiMaterial* m = new aiMaterial();
  if (c.shininess != kAbsent)
    m->AddProperty(&c.shininess, 1, AI_MATKEY_SHININESS);
  if (c.strength != kAbsent)
    m->AddProperty(&c.strength, 1, AI_MATKEY_SHININESS_STRENGTH);
  if (c.has_colours) {
    AddColour(m, kDiffuse, "$clr.diffuse");
    AddColour(m, kSpecular, "$clr.specular");
    AddColour(m, kAmbient, "$clr.ambient");
    AddColour(m, kEmissive, "$clr.emissive");
  }
  if (c.wireframe != kAbsent)
    m->AddProperty(&c.wireframe, 1, AI_MATKEY_ENABLE_WIREFRAME);
  if (c.twosided != kAbsent)
    m->AddProperty(&c.twosided, 1, AI_MATKEY_TWOSIDED);
  return m;
}

void ExpectMaterialColour(GLenum pname, const float expected[4])
{
  // Both faces are read, because the material is expected on front and back alike. The -1 fill
  // makes any value that was not read fail.
  for (GLenum face : {GL_FRONT, GL_BACK}) {
    float got[4] = {-1, -1, -1, -1};
    glGetMaterialfv(face, pname, got);
    for (int i = 0; i < 4; i++)
      EXPECT_FLOAT_EQ(expected[i], got[i]) << "parameter " << pname << " face " << face << " [" << i << "]";
  }
}

void PrintTo(const MaterialCase& c, std::ostream* os) { *os << c.what; }

class ApplyMaterial : public testing::TestWithParam<MaterialCase> {};

TEST_P(ApplyMaterial, SetsTheFixedFunctionState)
{
  const MaterialCase& c = GetParam();
  SCOPED_TRACE(c.what);

  // Start from the opposite of what is expected, so that nothing passes by default;
  // colours tracking glColor would hide the material's own.
  glDisable(GL_COLOR_MATERIAL);
  float stale[4] = {0.33f, 0.33f, 0.33f, 0.33f};
  for (GLenum pname : {GL_DIFFUSE, GL_SPECULAR, GL_AMBIENT, GL_EMISSION})
    glMaterialfv(GL_FRONT_AND_BACK, pname, stale);
  glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 77.0f);
  // Culling is set opposite to the expected result, so only apply_material can make the check
  // pass.
  if (c.gl_cull)
    glDisable(GL_CULL_FACE);
  else
    glEnable(GL_CULL_FACE);
  // Polygon mode starts as GL_LINE unless GL_LINE is what is expected, in which case it starts as
  // GL_FILL.
  glPolygonMode(GL_FRONT_AND_BACK, c.gl_polygon_mode == GL_LINE ? GL_FILL : GL_LINE);

  aiMaterial* material = MakeMaterial(c);
  apply_material(material);
  delete material;

  // glGetMaterialfv takes a single face, so front and back are read separately.
  float shininess[2] = {-1, -1};
  glGetMaterialfv(GL_FRONT, GL_SHININESS, &shininess[0]);
  glGetMaterialfv(GL_BACK, GL_SHININESS, &shininess[1]);
  EXPECT_FLOAT_EQ(c.gl_shininess, shininess[0]);
  EXPECT_FLOAT_EQ(c.gl_shininess, shininess[1]);
  ExpectMaterialColour(GL_DIFFUSE, c.gl_diffuse);
  ExpectMaterialColour(GL_SPECULAR, c.gl_specular);
  ExpectMaterialColour(GL_AMBIENT, c.gl_ambient);
  ExpectMaterialColour(GL_EMISSION, c.gl_emission);
  EXPECT_EQ(c.gl_cull, (bool)glIsEnabled(GL_CULL_FACE));
  GLint mode[2] = {0, 0};
  // GL_POLYGON_MODE returns two values, front then back, and both are checked.
  glGetIntegerv(GL_POLYGON_MODE, mode);
  EXPECT_EQ(c.gl_polygon_mode, mode[0]);
  EXPECT_EQ(c.gl_polygon_mode, mode[1]);
}

INSTANTIATE_TEST_SUITE_P(Materials, ApplyMaterial, testing::ValuesIn(kMaterialCases));

// Three cases: a real table texture is bound, while both the NO_TEXTURE entry and a material with
// no diffuse texture leave the earlier binding in place.
TEST(ApplyMaterial, BindsTheTableTextureUnlessItIsNone)
{
  GLuint before = 0, loaded = 0;
  glGenTextures(1, &before);
  glGenTextures(1, &loaded);
  // The keys are the texture paths exactly as a material names them. The values are GL names cast
  // to the table's pointer type.
  textureIdMap["none.png"] = (GLuint*)(uintptr_t)NO_TEXTURE;
  textureIdMap["loaded.png"] = (GLuint*)(uintptr_t)loaded;

  const struct {
    const char* texture;   // nullptr: the material has no diffuse texture
    GLuint bound;
  } kCases[] = {
    {"loaded.png", loaded},
    {"none.png", before},
    {nullptr, before},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.texture ? c.texture : "no texture");
    // Rebinding before each case means each one starts with `before` bound, so it cannot pass
    // because of the case before it.
    glBindTexture(GL_TEXTURE_2D, before);
    aiMaterial material;
    if (c.texture) {
      aiString path(c.texture);
      material.AddProperty(&path, AI_MATKEY_TEXTURE_DIFFUSE(0));
    }
    apply_material(&material);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(c.bound, (GLuint)bound);
  }
}

// ---------------------------------------------------------------- drawing

static const uint32_t kBlack = 0x000000FF;
// These are in the packed RGBA form that ReadPixel returns and that the pixel checks compare
// against.
static const uint32_t kBlue  = 0x0000FFFF;
static const uint32_t kRed   = 0xFF0000FF;

// A square from -1 to 1 in x and y, in one colour, without normals: one four-index
// face, or two triangles, counter-clockwise unless asked otherwise.
aiMesh* Square(const aiColor4D& colour, bool one_face, bool clockwise)
{
  // The caller hands the mesh to an aiScene, and deleting the scene frees its meshes together with
  // their arrays.
  aiMesh* mesh = new aiMesh();
  mesh->mNumVertices = 4;
  mesh->mVertices = new aiVector3D[4]{{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
  // The vertices carry colours in set 0 and no normals, which the drawing test expects to turn
  // lighting off and colour material on.
  mesh->mColors[0] = new aiColor4D[4]{colour, colour, colour, colour};
  static const unsigned int kQuad[] = {0, 1, 2, 3};
  static const unsigned int kTriangles[2][3] = {{0, 1, 2}, {0, 2, 3}};
  mesh->mNumFaces = one_face ? 1 : 2;
  mesh->mFaces = new aiFace[mesh->mNumFaces];
  for (unsigned int f = 0; f < mesh->mNumFaces; f++) {
    aiFace& face = mesh->mFaces[f];
    face.mNumIndices = one_face ? 4 : 3;
    face.mIndices = new unsigned int[face.mNumIndices];
    for (unsigned int i = 0; i < face.mNumIndices; i++) {
      // A clockwise square reverses the order inside each face. For example, triangle {0, 1, 2}
      // becomes {2, 1, 0}, and the quad becomes {3, 2, 1, 0}.
      unsigned int at = clockwise ? face.mNumIndices - 1 - i : i;
      // Both triangles contain vertices 0 and 2, so they meet along the diagonal from (-1, -1) to
      // (1, 1).
      face.mIndices[i] = one_face ? kQuad[at] : kTriangles[f][at];
    }
  }
  return mesh;
}

// The node lists one mesh index into the scene's mesh array. Deleting the node frees that list and
// the node's children.
aiNode* NodeWithMesh(const char* name, unsigned int mesh)
{
  aiNode* node = new aiNode(name);
  node->mNumMeshes = 1;
  node->mMeshes = new unsigned int[1]{mesh};
  return node;
}

// Binds fb, clears it to black and sets up plain clip-space drawing.
void StartDrawing(void)
{
  // Identity matrices make the vertex coordinates clip coordinates. Back-face culling with
  // counter-clockwise front faces makes winding decide culling whenever a material turns it on.
  // With depth testing off, later meshes paint over earlier ones.
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, fb);
  glViewport(0, 0, g_Width, g_Height);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_DEPTH_TEST);
  glCullFace(GL_BACK);
  glFrontFace(GL_CCW);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

// The pixel at a point given in clip space (-1..1).
uint32_t PixelAt(float x, float y)
{
  // glFinish is called so that the read sees every draw. For example, with a 200-pixel width, x =
  // 0.5 maps to column (1.5 × 0.5 × 200) = 150.
  glFinish();
  return ReadPixel((int)((x + 1) * 0.5f * g_Width), (int)((y + 1) * 0.5f * g_Height));
}

TEST(RecursiveRender, ScaleCompoundsDownTheTree)
{
  // Root: a blue square as one four-index face. Its child, moved right by 1: a red
  // square as two triangles. At scale 0.5 the root's square spans -0.5..0.5; the
  // child's spans 0.25..0.75 in x and -0.25..0.25 in y (size by 0.25, move by 0.5).
  aiScene* sc = new aiScene();
  sc->mNumMaterials = 1;
  sc->mMaterials = new aiMaterial*[1]{new aiMaterial()};
  sc->mNumMeshes = 2;
  sc->mMeshes = new aiMesh*[2]{Square(aiColor4D(0, 0, 1, 1), true, false),
                               Square(aiColor4D(1, 0, 0, 1), false, false)};
  aiNode* root = NodeWithMesh("root", 0);
  aiNode* child = NodeWithMesh("child", 1);
  // Translation writes its result into the matrix it is given, here the child's own transform.
  aiMatrix4x4::Translation(aiVector3D(1, 0, 0), child->mTransformation);
  // The root's child array owns the child, so deleting the scene frees the whole tree.
  child->mParent = root;
  root->mNumChildren = 1;
  root->mChildren = new aiNode*[1]{child};
  sc->mRootNode = root;

  StartDrawing();
  GLint depth_before = 0, depth_after = 0;
  // Equal depths before and after show that recursive_render pops every matrix it pushes, even
  // across the child.
  glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth_before);
  recursive_render(sc, sc->mRootNode, 0.5f);
  glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth_after);
  EXPECT_EQ(depth_before, depth_after);
  EXPECT_FALSE(glIsEnabled(GL_LIGHTING));         // no normals
  EXPECT_TRUE(glIsEnabled(GL_COLOR_MATERIAL));    // vertex colours

  const struct {
    const char* what;
    float x, y;
    uint32_t pixel;
  } kPoints[] = {
    {"root's centre", 0.0f, 0.0f, kBlue},
    {"just inside the root's left edge", -0.48f, 0.0f, kBlue},
    {"just outside the root's left edge", -0.52f, 0.0f, kBlack},
    {"just inside the root's top edge", 0.0f, 0.48f, kBlue},
    {"just outside the root's top edge", 0.0f, 0.52f, kBlack},
    {"child over the root", 0.3f, 0.0f, kRed},
    {"child past the root's right edge", 0.7f, 0.0f, kRed},
    {"just outside the child's right edge", 0.77f, 0.0f, kBlack},
    {"just outside the child's left edge", 0.23f, 0.0f, kBlue},
    {"just inside the child's top edge", 0.5f, 0.23f, kRed},
    {"just outside the child's top edge", 0.4f, 0.27f, kBlue},
  };
  for (const auto& p : kPoints) {
    SCOPED_TRACE(p.what);
    // The pixel is read a second time only to print it in hex if the check fails.
    EXPECT_EQ(p.pixel, PixelAt(p.x, p.y)) << std::hex << PixelAt(p.x, p.y);
  }
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
  delete sc;
}

struct DrawCase {
  const char* what;
  int  wireframe;   // kAbsent or the key's value
  int  twosided;
  bool clockwise;
  // The colour expected at the sample point: blue where the square is filled, black where it is
  // culled or drawn only as lines.
  uint32_t centre;
};

// Without the two-sided key culling stays off, so a clockwise square still shows. Two-sided set to
// 1 turns culling on, and the clockwise square is then back-facing and removed.
static const DrawCase kDrawCases[] = {
  {"plain, facing us", kAbsent, kAbsent, false, kBlue},
  {"plain, facing away: no culling", kAbsent, kAbsent, true, kBlue},
  {"two-sided, facing away: culled", kAbsent, 1, true, kBlack},
  {"two-sided, facing us", kAbsent, 1, false, kBlue},
  {"wireframe leaves the inside empty", 1, kAbsent, false, kBlack},
};

void PrintTo(const DrawCase& c, std::ostream* os) { *os << c.what; }

class RenderMaterial : public testing::TestWithParam<DrawCase> {};

TEST_P(RenderMaterial, ShowsInThePixels)
{
  const DrawCase& c = GetParam();
  SCOPED_TRACE(c.what);
  aiScene* sc = new aiScene();
  aiMaterial* material = new aiMaterial();
  if (c.wireframe != kAbsent)
    material->AddProperty(&c.wireframe, 1, AI_MATKEY_ENABLE_WIREFRAME);
  if (c.twosided != kAbsent)
    material->AddProperty(&c.twosided, 1, AI_MATKEY_TWOSIDED);
  sc->mNumMaterials = 1;
  sc->mMaterials = new aiMaterial*[1]{material};
  sc->mNumMeshes = 1;
  sc->mMeshes = new aiMesh*[1]{Square(aiColor4D(0, 0, 1, 1), false, c.clockwise)};
  sc->mRootNode = NodeWithMesh("root", 0);

  StartDrawing();
  // At scale 0.5 the square spans -0.5 to 0.5, so the sample point at (0.1, -0.1) is inside it,
  // away from the outline and the x = y diagonal that wireframe lines would cover.
  recursive_render(sc, sc->mRootNode, 0.5f);
  EXPECT_EQ(c.centre, PixelAt(0.1f, -0.1f));   // off the diagonal edge of the triangles
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
  // Deleting the scene also frees its material, mesh and root node.
  delete sc;
}

INSTANTIATE_TEST_SUITE_P(Materials, RenderMaterial, testing::ValuesIn(kDrawCases));

}  // namespace
