// Faces as Assimp's X importer reads them: the same corner positions, in the same order, with
// the same material, for files as exporters write them in every encoding.
#include <string>
#include <vector>

#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/scene.h>
#include <gtest/gtest.h>

#include "platform/d3dx/mesh.h"
#include "platform/gfx/direct3d.h"
#include "tests/xfile/fixtures.h"
#include "tests/xfile/recording_device.h"

using namespace tavik::d3dx;

namespace {

// One triangle as the two loaders are compared: its three world-space corners and the diffuse
// colour of its material, of which only red and blue are checked.
struct Face {
    std::vector<Vector3> corners;
    ColorValue diffuse;
};

// Polygons become fans, as our loader makes them.
void addFan(std::vector<Face>& out, const std::vector<Vector3>& polygon, const ColorValue& c) {
    // A polygon of n corners gives n - 2 triangles that all share corner 0; a quad ABCD gives ABC
    // then ACD, and fewer than three corners give nothing.
    for (size_t i = 2; i < polygon.size(); ++i) {
        out.push_back({{polygon[0], polygon[i - 1], polygon[i]}, c});
    }
}

// Multiplying by the 4x4 matrix treats the vector as a point, so the node's translation is applied
// as well as its rotation.
Vector3 place(const aiVector3D& v, const aiMatrix4x4& m) {
    const aiVector3D p = m * v;
    return {p.x, p.y, p.z};
}

// Every face of the scene, node by node in file order, in world space.
void collect(const aiScene* scene, const aiNode* node, const aiMatrix4x4& parent,
             std::vector<std::vector<Face>>& subsets) {
    // The parent's matrix is applied after the node's own, and this product is handed down to the
    // children.
    const aiMatrix4x4 world = parent * node->mTransformation;
    // Each Assimp mesh becomes one subset, in the order the node lists them, to be matched one for
    // one with our attribute ranges.
    for (unsigned k = 0; k < node->mNumMeshes; ++k) {
        const aiMesh* mesh = scene->mMeshes[node->mMeshes[k]];
        // Starts white, which stays the colour when the material gives no diffuse colour.
        aiColor4D d(1, 1, 1, 1);
        scene->mMaterials[mesh->mMaterialIndex]->Get(AI_MATKEY_COLOR_DIFFUSE, d);
        std::vector<Face> faces;
        for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
            // Assimp makes scenes right-handed (z negated, corners reversed); undone here.
            std::vector<Vector3> polygon;
            // Counting down reverses the corner order; `c-- > 0` lets the unsigned index reach 0
            // without wrapping.
            for (unsigned c = mesh->mFaces[f].mNumIndices; c-- > 0;) {
                Vector3 p = place(mesh->mVertices[mesh->mFaces[f].mIndices[c]], world);
                p.z = -p.z;
                polygon.push_back(p);
            }
            addFan(faces, polygon, {d.r, d.g, d.b, d.a});
        }
        subsets.push_back(std::move(faces));
    }
    // Children come after the node's own meshes, depth first, so subsets follow file order.
    for (unsigned c = 0; c < node->mNumChildren; ++c) {
        collect(scene, node->mChildren[c], world, subsets);
    }
}

// The parameter is a bit set: bit 0 converts to binary, bit 1 compresses, so 3 is binary then
// compressed.
class AssimpCompare : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        device = xfixtures::createRecordingDevice();
        ASSERT_NE(device, nullptr);
    }
    void TearDown() override { device->Release(); }

    // Compression runs on the output of the binary step, and neither step may report an error.
    std::vector<uint8_t> encode(const std::string& text) {
        std::string error;
        std::vector<uint8_t> out(text.begin(), text.end());
        if (GetParam() & 1) {
            out = xTextToBinary(out.data(), out.size(), error);
        }
        if (GetParam() & 2) {
            out = xCompress(out.data(), out.size(), error);
        }
        EXPECT_EQ(error, "");
        return out;
    }

    // Our faces grouped by subset, each subset in the order the attribute table gives.
    std::vector<std::vector<Face>> ours(const std::vector<uint8_t>& data) {
        Mesh* mesh = nullptr;
        std::vector<XMaterial> materials;
        std::string error;
        EXPECT_EQ(loadMeshFromXInMemory(data.data(), data.size(), D3DXMESH_SYSTEMMEM, device,
                                        &materials, nullptr, &mesh, &error),
                  D3D_OK)
            << error;
        std::vector<std::vector<Face>> subsets;
        // A failed load returns no subsets, and the size check in the test then reports the
        // mismatch.
        if (!mesh) {
            return subsets;
        }
        void* vp = nullptr;
        void* ip = nullptr;
        mesh->LockVertexBuffer(D3DLOCK_READONLY, &vp);
        mesh->LockIndexBuffer(D3DLOCK_READONLY, &ip);
        const auto* v = static_cast<const uint8_t*>(vp);
        const auto* idx = static_cast<const uint16_t*>(ip);
        DWORD n = 0;
        // The first call only fetches the range count, and the second fills a table of that size.
        mesh->GetAttributeTable(nullptr, &n);
        std::vector<D3DXATTRIBUTERANGE> table(n);
        mesh->GetAttributeTable(table.data(), &n);
        for (const auto& r : table) {
            std::vector<Face> faces;
            // `at` stops the test if an attribute id has no material.
            const XMaterial& m = materials.at(r.AttribId);
            for (DWORD f = r.FaceStart; f < r.FaceStart + r.FaceCount; ++f) {
                Face face{{}, m.faceColor};
                for (int c = 0; c < 3; ++c) {
                    Vector3 p;
                    // The position is the first 12 bytes of each vertex; the index picks the
                    // vertex, and the stride is the mesh's vertex size.
                    std::memcpy(&p, v + idx[f * 3 + c] * mesh->GetNumBytesPerVertex(), 12);
                    face.corners.push_back(p);
                }
                faces.push_back(face);
            }
            subsets.push_back(std::move(faces));
        }
        // Both buffers are unlocked before the mesh is released.
        mesh->UnlockIndexBuffer();
        mesh->UnlockVertexBuffer();
        mesh->Release();
        return subsets;
    }

    IDirect3DDevice9* device = nullptr;
};

TEST_P(AssimpCompare, FacesCornersAndMaterialsAgree) {
    for (const char* text : {xfixtures::kCubeAndWedge, xfixtures::kTwoBones}) {
        const auto data = encode(text);
        Assimp::Importer importer;
        // The "x" hint selects the X importer; flags 0 ask for no post-processing, so Assimp's
        // faces keep their file order.
        const aiScene* scene = importer.ReadFileFromMemory(data.data(), data.size(), 0, "x");
        ASSERT_NE(scene, nullptr) << importer.GetErrorString();
        std::vector<std::vector<Face>> theirs;
        // Starts from the identity, so the root node's own matrix is the first transform applied.
        collect(scene, scene->mRootNode, aiMatrix4x4(), theirs);
        const auto mine = ours(data);
        ASSERT_EQ(mine.size(), theirs.size());
        for (size_t s = 0; s < mine.size(); ++s) {
            ASSERT_EQ(mine[s].size(), theirs[s].size()) << "subset " << s;
            for (size_t f = 0; f < mine[s].size(); ++f) {
                for (int c = 0; c < 3; ++c) {
                    const Vector3 a = mine[s][f].corners[c], b = theirs[s][f].corners[c];
                    EXPECT_NEAR(a.x, b.x, 1e-5f) << "subset " << s << " face " << f;
                    EXPECT_NEAR(a.y, b.y, 1e-5f) << "subset " << s << " face " << f;
                    EXPECT_NEAR(a.z, b.z, 1e-5f) << "subset " << s << " face " << f;
                }
                // Colours are compared exactly, since both loaders read the same printed values.
                EXPECT_EQ(mine[s][f].diffuse.r, theirs[s][f].diffuse.r);
                EXPECT_EQ(mine[s][f].diffuse.b, theirs[s][f].diffuse.b);
            }
        }
    }
}

// Text, binary, compressed text, compressed binary.
INSTANTIATE_TEST_SUITE_P(Encodings, AssimpCompare, ::testing::Values(0, 1, 2, 3));

} // namespace
