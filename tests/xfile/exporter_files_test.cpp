// Files as a 3ds Max exporter writes them: its own templates declared first, an
// ObjectMatrixComment object (a Matrix4x4 member, its values ending ";;") in every frame,
// effect instances in materials, matrix animation keys. Read in every encoding, then loaded as a
// mesh and as an animated model.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/d3dx/mesh.h"
#include "platform/d3dx/skinned_mesh.h"
#include "platform/d3dx/xfile.h"
#include "platform/gfx/direct3d.h"
#include "tests/xfile/recording_device.h"

using namespace tavik::d3dx;

namespace {

// Templates the exporter declares ahead of its data, so the reader learns the layouts of
// ObjectMatrixComment, the skin objects and the effect objects from the file itself;
// EffectInstance is open (`[...]`) so it can hold the parameter objects.
const std::string kExporterTemplates = R"(
template VertexDuplicationIndices {
 <b8d65549-d7c9-4995-89cf-53a9a8b031e3>
 DWORD nIndices;
 DWORD nOriginalVertices;
 array DWORD indices[nIndices];
}

template XSkinMeshHeader {
 <3cf169ce-ff7c-44ab-93c0-f78f62d172e2>
 WORD nMaxSkinWeightsPerVertex;
 WORD nMaxSkinWeightsPerFace;
 WORD nBones;
}

template SkinWeights {
 <6f0d123b-bad2-4167-a0d0-80224f25fabb>
 STRING transformNodeName;
 DWORD nWeights;
 array DWORD vertexIndices[nWeights];
 array FLOAT weights[nWeights];
 Matrix4x4 matrixOffset;
}

template EffectInstance {
 <e331f7e4-0559-4cc2-8e99-1cec1657928f>
 STRING EffectFilename;
 [...]
}

template EffectParamFloats {
 <3014b9a0-62f5-478c-9b86-e4ac9f4e418b>
 STRING ParamName;
 DWORD nFloats;
 array FLOAT Floats[nFloats];
}

template EffectParamString {
 <1dbc4c88-94c1-46ee-9076-2c28818c9481>
 STRING ParamName;
 STRING Value;
}

template EffectParamDWord {
 <e13963bc-ae51-4c5d-b00f-cfa3a9d97ce5>
 STRING ParamName;
 DWORD Value;
}

template AnimTicksPerSecond {
 <9e415a43-7ba6-4a73-8743-b73d47e88476>
 DWORD AnimTicksPerSecond;
}

template ObjectMatrixComment {
 <95a48e28-7ef4-4419-a16a-ba9dbdf0d2bc>
 Matrix4x4 objectMatrix;
}
)";

// The standard templates some exporters write again at the top of every file.
const std::string kStandardDeclarations = R"(
template Header {
 <3d82ab43-62da-11cf-ab39-0020af71e433>
 WORD major;
 WORD minor;
 DWORD flags;
}

template Vector {
 <3d82ab5e-62da-11cf-ab39-0020af71e433>
 FLOAT x;
 FLOAT y;
 FLOAT z;
}

template Coords2d {
 <f6f23f44-7686-11cf-8f52-0040333594a3>
 FLOAT u;
 FLOAT v;
}

template Matrix4x4 {
 <f6f23f45-7686-11cf-8f52-0040333594a3>
 array FLOAT matrix[16];
}

template ColorRGBA {
 <35ff44e0-6c7c-11cf-8f52-0040333594a3>
 FLOAT red;
 FLOAT green;
 FLOAT blue;
 FLOAT alpha;
}

template ColorRGB {
 <d3e16e81-7835-11cf-8f52-0040333594a3>
 FLOAT red;
 FLOAT green;
 FLOAT blue;
}

template TextureFilename {
 <a42790e1-7810-11cf-8f52-0040333594a3>
 STRING filename;
}

template Material {
 <3d82ab4d-62da-11cf-ab39-0020af71e433>
 ColorRGBA faceColor;
 FLOAT power;
 ColorRGB specularColor;
 ColorRGB emissiveColor;
 [...]
}

template MeshFace {
 <3d82ab5f-62da-11cf-ab39-0020af71e433>
 DWORD nFaceVertexIndices;
 array DWORD faceVertexIndices[nFaceVertexIndices];
}

template MeshTextureCoords {
 <f6f23f40-7686-11cf-8f52-0040333594a3>
 DWORD nTextureCoords;
 array Coords2d textureCoords[nTextureCoords];
}

template MeshMaterialList {
 <f6f23f42-7686-11cf-8f52-0040333594a3>
 DWORD nMaterials;
 DWORD nFaceIndexes;
 array DWORD faceIndexes[nFaceIndexes];
 [Material <3d82ab4d-62da-11cf-ab39-0020af71e433>]
}

template MeshNormals {
 <f6f23f43-7686-11cf-8f52-0040333594a3>
 DWORD nNormals;
 array Vector normals[nNormals];
 DWORD nFaceNormals;
 array MeshFace faceNormals[nFaceNormals];
}

template Mesh {
 <3d82ab44-62da-11cf-ab39-0020af71e433>
 DWORD nVertices;
 array Vector vertices[nVertices];
 DWORD nFaces;
 array MeshFace faces[nFaces];
 [...]
}

template FrameTransformMatrix {
 <f6f23f41-7686-11cf-8f52-0040333594a3>
 Matrix4x4 frameMatrix;
}

template Frame {
 <3d82ab46-62da-11cf-ab39-0020af71e433>
 [...]
}

Header {
 1;
 0;
 1;
}
)";

// An identity matrix as the exporter prints it: 16 comma-separated values, with the first `;`
// closing the array and the second closing the Matrix4x4.
const std::string kIdentity =
    "1.000000,0.000000,0.000000,0.000000,0.000000,1.000000,0.000000,0.000000,0.000000,0.000000,"
    "1.000000,0.000000,0.000000,0.000000,0.000000,1.000000;;";

// One textured quad in a frame moved 10 along x; the object matrix comment sits between the
// frame's matrix and its mesh.
std::string boxFile(bool standardDeclarations) {
    // The header declares text format with 32-bit floats; the standard declarations are optional,
    // so both cases can be read, but the exporter's own templates are always there.
    return "xof 0303txt 0032\n" + (standardDeclarations ? kStandardDeclarations : "") +
           kExporterTemplates + R"(
Frame SceneRoot {
 FrameTransformMatrix {
  )" + kIdentity +
           R"(
 }
 Frame Box01 {
  FrameTransformMatrix {
   1.000000,0.000000,0.000000,0.000000,0.000000,1.000000,0.000000,0.000000,0.000000,0.000000,1.000000,0.000000,10.000000,0.000000,0.000000,1.000000;;
  }
  ObjectMatrixComment object {
   1.000000,0.000000,0.000000,0.000000,0.000000,1.000000,0.000000,0.000000,0.000000,0.000000,1.000000,0.000000,10.000000,0.000000,0.000000,1.000000;;
  }
  Mesh mesh_Box01 {
   4;
   -1.000000;-1.000000;0.000000;,
   1.000000;-1.000000;0.000000;,
   1.000000;1.000000;0.000000;,
   -1.000000;1.000000;0.000000;;
   2;
   3;0,1,2;,
   3;0,2,3;;
   MeshNormals normals {
    1;
    0.000000;0.000000;-1.000000;;
    2;
    3;0,0,0;,
    3;0,0,0;;
   }
   MeshTextureCoords tc0 {
    4;
    0.000000;1.000000;,
    1.000000;1.000000;,
    1.000000;0.000000;,
    0.000000;0.000000;;
   }
   MeshMaterialList mtls {
    1;
    2;
    0,
    0;
    Material Material__25 {
     0.588000;0.588000;0.588000;1.000000;;
     9.999999;
     0.900000;0.900000;0.900000;;
     0.000000;0.000000;0.000000;;
     TextureFilename Diffuse {
      "box.png";
     }
     EffectInstance {
      "Default.fx";
      EffectParamFloats {
       "Diffuse";
       4;
       0.588000,0.588000,0.588000,1.000000;
      }
      EffectParamString {
       "DiffuseMap";
       "box.png";
      }
      EffectParamDWord {
       "Mode";
       1;
      }
     }
    }
   }
   VertexDuplicationIndices duplicationIndices {
    4;
    4;
    0,
    1,
    2,
    3;
   }
  }
 }
}
)";
}

// A strip of two quads skinned to two bones of a frame hierarchy; the second bone turns 90
// degrees about z over 30 ticks, given as matrix keys.
const std::string kSkinnedStrip = "xof 0303txt 0032\n" + kExporterTemplates + R"(
AnimTicksPerSecond {
 30;
}

Frame SceneRoot {
 FrameTransformMatrix {
  )" + kIdentity + R"(
 }
 Frame Bone01 {
  FrameTransformMatrix {
   )" + kIdentity + R"(
  }
  ObjectMatrixComment object {
   )" + kIdentity + R"(
  }
  Frame Bone02 {
   FrameTransformMatrix {
    1.000000,0.000000,0.000000,0.000000,0.000000,1.000000,0.000000,0.000000,0.000000,0.000000,1.000000,0.000000,0.000000,1.000000,0.000000,1.000000;;
   }
   ObjectMatrixComment object {
    1.000000,0.000000,0.000000,0.000000,0.000000,1.000000,0.000000,0.000000,0.000000,0.000000,1.000000,0.000000,0.000000,1.000000,0.000000,1.000000;;
   }
  }
 }
 Frame Strip {
  FrameTransformMatrix {
   )" + kIdentity + R"(
  }
  ObjectMatrixComment object {
   )" + kIdentity + R"(
  }
  Mesh mesh_Strip {
   6;
   0.000000;0.000000;0.000000;,
   1.000000;0.000000;0.000000;,
   0.000000;1.000000;0.000000;,
   1.000000;1.000000;0.000000;,
   0.000000;2.000000;0.000000;,
   1.000000;2.000000;0.000000;;
   4;
   3;0,2,1;,
   3;1,2,3;,
   3;2,4,3;,
   3;3,4,5;;
   MeshNormals normals {
    1;
    0.000000;0.000000;-1.000000;;
    4;
    3;0,0,0;,
    3;0,0,0;,
    3;0,0,0;,
    3;0,0,0;;
   }
   MeshMaterialList mtls {
    1;
    4;
    0,
    0,
    0,
    0;
    Material Skin {
     0.800000;0.800000;0.800000;1.000000;;
     0.000000;
     0.000000;0.000000;0.000000;;
     0.000000;0.000000;0.000000;;
    }
   }
   XSkinMeshHeader {
    1;
    3;
    2;
   }
   SkinWeights {
    "Bone01";
    4;
    0,
    1,
    2,
    3;
    1.000000,
    1.000000,
    1.000000,
    1.000000;
    )" + kIdentity + R"(
   }
   SkinWeights {
    "Bone02";
    2;
    4,
    5;
    1.000000,
    1.000000;
    1.000000,0.000000,0.000000,0.000000,0.000000,1.000000,0.000000,0.000000,0.000000,0.000000,1.000000,0.000000,0.000000,-1.000000,0.000000,1.000000;;
   }
  }
 }
}

AnimationSet Take001 {
 Animation Anim-Bone02 {
  { Bone02 }
  AnimationKey {
   4;
   2;
   0;16;1.000000,0.000000,0.000000,0.000000,0.000000,1.000000,0.000000,0.000000,0.000000,0.000000,1.000000,0.000000,0.000000,1.000000,0.000000,1.000000;;,
   30;16;0.000000,1.000000,0.000000,0.000000,-1.000000,0.000000,0.000000,0.000000,0.000000,0.000000,1.000000,0.000000,0.000000,1.000000,0.000000,1.000000;;;
  }
 }
}
)";

// 0 is plain text, 1 is binary, and 2 is binary then compressed; a conversion error fails the test
// through the empty-error check.
std::vector<uint8_t> encoded(const std::string& text, int encoding) {
    std::string error;
    std::vector<uint8_t> out(text.begin(), text.end());
    if (encoding >= 1) {
        out = xTextToBinary(text.data(), text.size(), error);
    }
    if (encoding == 2) {
        out = xCompress(out.data(), out.size(), error);
    }
    EXPECT_EQ(error, "");
    return out;
}

// Two declaration cases times three encodings make six reads, each named by SCOPED_TRACE.
TEST(XFileExporters, ObjectMatrixCommentInAFrameIsReadByItsDeclaration) {
    for (const bool declared : {false, true}) {
        for (int encoding = 0; encoding < 3; ++encoding) {
            SCOPED_TRACE(std::string(declared ? "standard templates declared" : "undeclared") +
                         ", encoding " + std::to_string(encoding));
            const auto data = encoded(boxFile(declared), encoding);
            XFile f;
            const XReadResult r = readXFile(data.data(), data.size(), f);
            ASSERT_TRUE(r.ok) << r.error;
            // The reader's root holds the file's top frames: SceneRoot first, then Box01 as its
            // first child, so the ObjectMatrixComment between the matrix and the mesh must not
            // become a frame.
            const XFrame& box = f.root.children.at(0).children.at(0);
            EXPECT_EQ(box.name, "Box01");
            // The 13th printed value, 10, lands in row 3 column 0, the x translation.
            EXPECT_EQ(box.transform.m[3][0], 10.0f);
            const XMesh& m = box.meshes.at(0);
            EXPECT_EQ(m.name, "mesh_Box01");
            EXPECT_EQ(m.positions.size(), 4u);
            EXPECT_EQ(m.faceCount(), 2u);
            // Eight floats for four corners means the coordinates are stored flat as u, v pairs.
            EXPECT_EQ(m.texCoords.size(), 8u);
            ASSERT_EQ(m.materials.size(), 1u);
            EXPECT_EQ(m.materials[0].textureFilename, "box.png");
            // The stored power stays 9.999999 as written; it is not rounded to 10.
            EXPECT_FLOAT_EQ(m.materials[0].power, 9.999999f);
            // The indices come from VertexDuplicationIndices, after the effect instance in the
            // material has been read past.
            EXPECT_EQ(m.duplicationIndices, (std::vector<uint32_t>{0, 1, 2, 3}));
        }
    }
}

// The skinned strip is read in all three encodings.
TEST(XFileExporters, SkinnedAndAnimatedFileReadsItsSkinAndKeys) {
    for (int encoding = 0; encoding < 3; ++encoding) {
        SCOPED_TRACE("encoding " + std::to_string(encoding));
        const auto data = encoded(kSkinnedStrip, encoding);
        XFile f;
        const XReadResult r = readXFile(data.data(), data.size(), f);
        ASSERT_TRUE(r.ok) << r.error;
        // 30 comes from the top-level AnimTicksPerSecond object, outside any frame.
        EXPECT_EQ(f.ticksPerSecond, 30u);
        const XFrame& root = f.root.children.at(0);
        // Bone02 is nested inside Bone01, which is SceneRoot's first child; the Strip frame is its
        // second.
        EXPECT_EQ(root.children.at(0).children.at(0).name, "Bone02");
        const XMesh& strip = root.children.at(1).meshes.at(0);
        EXPECT_TRUE(strip.hasSkinHeader);
        ASSERT_EQ(strip.skinWeights.size(), 2u);
        EXPECT_EQ(strip.skinWeights[1].vertexIndices, (std::vector<uint32_t>{4, 5}));
        // Row 3 column 1 holds the offset's y translation of -1, which cancels Bone02's position
        // of y = 1.
        EXPECT_EQ(strip.skinWeights[1].offset.m[3][1], -1.0f);
        const XAnimation& a = f.animationSets.at(0).animations.at(0);
        EXPECT_EQ(a.frameName, "Bone02");
        ASSERT_EQ(a.keys.size(), 1u);
        // Key type 4 in the file is read as a matrix key.
        EXPECT_EQ(a.keys[0].type, XKeyType::Matrix);
        EXPECT_EQ(a.keys[0].times, (std::vector<uint32_t>{0, 30}));
        // Values are stored 16 per key, so index 20 is the fifth value of the 30-tick key: the -1
        // in the matrix of the 90-degree turn.
        EXPECT_EQ(a.keys[0].values[16 + 4], -1.0f);
    }
}

class ExporterLoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        device = xfixtures::createRecordingDevice();
        ASSERT_NE(device, nullptr);
    }
    // A release count of 0 shows that every reference the loads took on the device has been
    // returned.
    void TearDown() override { EXPECT_EQ(device->Release(), 0u); }
    IDirect3DDevice9* device = nullptr;
};

// The text form is loaded directly, and only the material count is asked for, not the material
// buffer.
TEST_F(ExporterLoadTest, MeshLoadsWithItsMaterial) {
    const std::string text = boxFile(false);
    Mesh* mesh = nullptr;
    DWORD materials = 0;
    std::string error;
    ASSERT_EQ(loadMeshFromXInMemory(text.data(), text.size(), D3DXMESH_SYSTEMMEM, device, nullptr,
                                    &materials, &mesh, &error),
              D3D_OK)
        << error;
    EXPECT_EQ(mesh->GetNumFaces(), 2u);
    EXPECT_EQ(materials, 1u);
    mesh->Release();
}

TEST_F(ExporterLoadTest, SkinnedModelLoadsAndItsSecondBoneTurns) {
    XFile file;
    const XReadResult r = readXFile(kSkinnedStrip.data(), kSkinnedStrip.size(), file);
    ASSERT_TRUE(r.ok) << r.error;
    std::vector<std::string> problems;
    // Bone names must match frames, or an entry is added to problems.
    auto model = SkinnedMesh::create(file, device, nullptr, problems);
    ASSERT_NE(model, nullptr);
    // The streamed message is only evaluated when the check fails, so `at(0)` runs only when a
    // problem exists.
    EXPECT_TRUE(problems.empty()) << problems.at(0);
    // One cycle is the last key time divided by the tick rate: 30 ticks at 30 per second is 1.0 s.
    EXPECT_DOUBLE_EQ(model->period(), 1.0);
    ASSERT_EQ(model->containers().size(), 1u);
    const SkinContainer& c = model->containers()[0];
    EXPECT_TRUE(c.skinned);
    ASSERT_GE(c.boneNames.size(), 2u);
    EXPECT_EQ(c.boneNames[0], "Bone01");
    EXPECT_EQ(c.boneNames[1], "Bone02");
    // At the middle of the cycle the top vertices have turned 45 degrees about (0, 1).
    model->draw(-0.5f);
    const auto posed = model->posedPositions(0);
    ASSERT_EQ(posed.size(), c.restPositions.size());
    // For a top corner (x, 2), the offset moves it to (x, 1). A 45-degree turn then gives (x·h −
    // h, x·h + h), and Bone02's place adds 1 to y. So x = 0 goes to about (-0.707, 1.707) and x =
    // 1 to (0, 2.414).
    const float h = std::sqrt(0.5f);
    int turned = 0;
    for (size_t i = 0; i < posed.size(); ++i) {
        const Vector3 rest = c.restPositions[i];
        // Only vertices 4 and 5 rest at y = 2, and they are the only ones weighted to Bone02. The
        // rest follow Bone01, which has no keys and stays put.
        if (rest.y == 2) {
            ++turned;
            EXPECT_NEAR(posed[i].x, rest.x * h - h, 1e-4f) << i;
            EXPECT_NEAR(posed[i].y, 1 + rest.x * h + h, 1e-4f) << i;
        } else {
            EXPECT_NEAR(posed[i].x, rest.x, 1e-5f) << i;
            EXPECT_NEAR(posed[i].y, rest.y, 1e-5f) << i;
        }
    }
    EXPECT_EQ(turned, 2);
}

TEST_F(ExporterLoadTest, NotFiniteValuesLoadAsTheyAre) {
    // A file written where the C library prints NaN as 1.#QNAN: the position stays NaN and a
    // colour channel that is no number packs as 0 (never an undefined conversion).
    const std::string text = R"(xof 0303txt 0032
Mesh {
 3;
 1.#QNAN;0.000000;0.000000;,
 1.000000;0.000000;0.000000;,
 0.000000;1.000000;0.000000;;
 1;
 3;0,1,2;;
 MeshVertexColors {
  3;
  0;1.#QNAN;1.#INF;-1.#INF;1.000000;;,
  1;1.000000;0.000000;0.000000;1.000000;;,
  2;-1.#IND;0.500000;1.#QNAN;0.000000;;;
 }
}
)";
    Mesh* mesh = nullptr;
    std::string error;
    ASSERT_EQ(loadMeshFromXInMemory(text.data(), text.size(), D3DXMESH_SYSTEMMEM, device, nullptr,
                                    nullptr, &mesh, &error),
              D3D_OK)
        << error;
    // The vertex colours add a diffuse colour to the position; the file's single normal-less mesh
    // has nothing else.
    ASSERT_EQ(mesh->GetFVF(), static_cast<DWORD>(D3DFVF_XYZ | D3DFVF_DIFFUSE));
    void* p = nullptr;
    ASSERT_EQ(mesh->LockVertexBuffer(D3DLOCK_READONLY, &p), D3D_OK);
    // The layout follows that format: a 12-byte position, then a 4-byte packed colour.
    struct Vertex {
        float x, y, z;
        uint32_t color;
    };
    const auto* v = static_cast<const Vertex*>(p);
    std::vector<uint32_t> colors;
    int nanPositions = 0;
    for (DWORD i = 0; i < mesh->GetNumVertices(); ++i) {
        colors.push_back(v[i].color);
        // Only x was written as NaN, so exactly one vertex is counted.
        nanPositions += std::isnan(v[i].x);
    }
    mesh->UnlockVertexBuffer();
    mesh->Release();
    EXPECT_EQ(nanPositions, 1);
    // Colours pack as ARGB. Vertex 0 (NaN, +inf, -inf, 1) gives red 00, green FF, blue 00 and
    // alpha FF. Vertex 2 (-1.#IND, 0.5, NaN, 0) gives only green 0x80, with alpha 0.
    EXPECT_EQ(colors, (std::vector<uint32_t>{0xFF00FF00u, 0xFFFF0000u, 0x00008000u}));
}

} // namespace
