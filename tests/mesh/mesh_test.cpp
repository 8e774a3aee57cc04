// The mesh object on the recording device: loading keeps the file's vertex numbering, subsets
// per material, drawing calls, layouts, normals and tangents, generated shapes.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/d3dx/mesh.h"
#include "platform/gfx/device_base.h"
#include "platform/gfx/direct3d.h"
#include "tests/xfile/fixtures.h"
#include "tests/xfile/recording_device.h"

using namespace tavik::d3dx;
using ::testing::ElementsAre;

namespace {

struct Vertex32 {
    float x, y, z, nx, ny, nz, u, v;
};

class MeshTest : public ::testing::Test {
protected:
    void SetUp() override {
        device = xfixtures::createRecordingDevice();
        ASSERT_NE(device, nullptr);
        base = static_cast<tavik::gfx::DeviceBase*>(device);
    }
    void TearDown() override {
        if (device) {
            EXPECT_EQ(device->Release(), 0u);
        }
    }

    Mesh* load(const std::string& text, DWORD options = D3DXMESH_SYSTEMMEM,
               DWORD* count = nullptr) {
        Mesh* m = nullptr;
        std::string error;
        EXPECT_EQ(loadMeshFromXInMemory(text.data(), text.size(), options, device, nullptr, count,
                                        &m, &error),
                  D3D_OK)
            << error;
        return m;
    }

    template <class V> std::vector<V> vertices(Mesh* m) {
        void* p = nullptr;
        EXPECT_EQ(m->LockVertexBuffer(D3DLOCK_READONLY, &p), D3D_OK);
        std::vector<V> out(static_cast<const V*>(p),
                           static_cast<const V*>(p) + m->GetNumVertices());
        m->UnlockVertexBuffer();
        return out;
    }
    std::vector<uint32_t> indices(Mesh* m) {
        void* p = nullptr;
        m->LockIndexBuffer(D3DLOCK_READONLY, &p);
        std::vector<uint32_t> out(m->GetNumFaces() * 3);
        for (size_t i = 0; i < out.size(); ++i) {
            out[i] = m->GetOptions() & D3DXMESH_32BIT ? static_cast<uint32_t*>(p)[i]
                                                      : static_cast<uint16_t*>(p)[i];
        }
        m->UnlockIndexBuffer();
        return out;
    }

    IDirect3DDevice9* device = nullptr;
    tavik::gfx::DeviceBase* base = nullptr;
};

TEST_F(MeshTest, LoadingKeepsTheFileNumberingAndAppendsDuplicates) {
    DWORD materials = 0;
    Mesh* m = load(xfixtures::kCubeAndWedge, D3DXMESH_SYSTEMMEM, &materials);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(materials, 3u); // two from the cube, one from the wedge
    EXPECT_EQ(m->GetFVF(), D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
    EXPECT_EQ(m->GetNumBytesPerVertex(), 32u);
    EXPECT_EQ(m->GetNumFaces(), 16u); // six quads in two triangles, four triangles
    // Every corner of either solid meets three faces with three normals: two duplicates each.
    ASSERT_EQ(m->GetNumVertices(), 8u + 4u + 16u + 8u);
    const auto v = vertices<Vertex32>(m);
    const float cube[8][3] = {{-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}, {1, -1, -1},
                              {-1, -1, 1},  {-1, 1, 1},  {1, 1, 1},  {1, -1, 1}};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(v[i].x, cube[i][0]) << i;
        EXPECT_EQ(v[i].y, cube[i][1]) << i;
        EXPECT_EQ(v[i].z, cube[i][2]) << i;
    }
    // The first face that uses a vertex gives it its normal and the file's coordinates.
    EXPECT_EQ(v[0].nz, -1.0f);
    EXPECT_EQ(v[4].nz, 1.0f);
    EXPECT_EQ(v[0].v, 1.0f);
    // The wedge follows, placed by its frame (x scaled by 2, moved by 5).
    EXPECT_EQ(v[8].x, 5.0f);
    EXPECT_EQ(v[10].x, 7.0f);
    EXPECT_EQ(v[11].ny, -1.0f); // first used by the wedge's face with normal -y
    // Duplicates come last and copy their original's position and texture coordinate.
    for (size_t i = 12; i < v.size(); ++i) {
        bool matches = false;
        for (int k = 0; k < 12; ++k) {
            matches = matches || (v[i].x == v[k].x && v[i].y == v[k].y && v[i].z == v[k].z &&
                                  v[i].u == v[k].u && v[i].v == v[k].v);
        }
        EXPECT_TRUE(matches) << i;
    }
    // Subsets are sorted by material; within one, faces keep the file's order and corners.
    D3DXATTRIBUTERANGE table[4];
    DWORD size = 0;
    m->GetAttributeTable(nullptr, &size);
    ASSERT_EQ(size, 3u);
    m->GetAttributeTable(table, &size);
    EXPECT_EQ(table[0].AttribId, 0u);
    EXPECT_EQ(table[0].FaceCount, 6u);
    EXPECT_EQ(table[1].FaceStart, 6u);
    EXPECT_EQ(table[2].AttribId, 2u);
    EXPECT_EQ(table[2].FaceCount, 4u);
    const auto idx = indices(m);
    EXPECT_THAT(std::vector<uint32_t>(idx.begin(), idx.begin() + 6), ElementsAre(0, 1, 2, 0, 2, 3));
    // The wedge's last face (file corners 1, 3, 2) uses duplicates with the file's positions.
    const uint32_t last[3] = {idx[idx.size() - 3], idx[idx.size() - 2], idx.back()};
    const int file[3] = {9, 11, 10};
    for (int c = 0; c < 3; ++c) {
        EXPECT_GE(last[c], 12u);
        EXPECT_EQ(v[last[c]].x, v[file[c]].x);
        EXPECT_EQ(v[last[c]].y, v[file[c]].y);
        EXPECT_EQ(v[last[c]].z, v[file[c]].z);
        // The slanted normal goes through the inverse transpose: x halves, then unit length.
        const float len = std::sqrt(0.25f + 1 + 1);
        EXPECT_NEAR(v[last[c]].nx, 0.5f / len, 1e-5f);
        EXPECT_NEAR(v[last[c]].ny, 1.0f / len, 1e-5f);
    }
    m->Release();
}

TEST_F(MeshTest, DrawSubsetDrawsTheSubsetsRange) {
    Mesh* m = load(xfixtures::kCubeAndWedge);
    base->clearCalls();
    EXPECT_EQ(m->DrawSubset(2), D3D_OK);
    EXPECT_EQ(m->DrawSubset(9), D3D_OK); // no such subset: nothing
    const auto& calls = base->calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_THAT(calls[0], ::testing::StartsWith("SetStreamSource(0,"));
    EXPECT_THAT(calls[0], ::testing::EndsWith(",0,32)"));
    EXPECT_THAT(calls[1], ::testing::StartsWith("SetIndices("));
    EXPECT_EQ(calls[2], "SetFVF(274)");
    // Faces 12..15: the wedge's vertices 8..11 and its duplicates up to the last vertex.
    EXPECT_EQ(calls[3], "DrawIndexedPrimitive(4,0,8,28,36,4)");
    m->Release();
}

TEST_F(MeshTest, IndicesWidenPastSixtyFiveThousandVertices) {
    std::string text = "xof 0303txt 0032\nMesh {\n 70000;\n";
    for (int i = 0; i < 70000; ++i) {
        text += std::to_string(i) + ";0;0;,\n";
    }
    text += " 1;\n 3;69997,69998,69999;;\n}\n";
    Mesh* m = load(text);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->GetOptions() & D3DXMESH_32BIT);
    EXPECT_THAT(indices(m), ElementsAre(69997, 69998, 69999));
    m->Release();
    Mesh* refused = nullptr;
    EXPECT_EQ(Mesh::createFVF(1, 70000, 0, D3DFVF_XYZ, device, &refused), D3DERR_INVALIDCALL);
}

TEST_F(MeshTest, FvfCodesAndDeclarationsConvert) {
    for (DWORD fvf : {D3DFVF_XYZ, D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1,
                      D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE3(1),
                      D3DFVF_XYZRHW | D3DFVF_DIFFUSE, D3DFVF_XYZB3 | D3DFVF_NORMAL,
                      D3DFVF_XYZB2 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_TEX1}) {
        auto decl = tavik::gfx::elementsFromFvf(fvf);
        decl.push_back(D3DDECL_END());
        EXPECT_EQ(fvfFromDeclaration(decl.data()), fvf) << fvf;
    }
    // Elements out of FVF order, or usages FVF codes cannot name, have no code.
    const D3DVERTEXELEMENT9 swapped[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_NORMAL, 0},
                                         {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                         D3DDECL_END()};
    EXPECT_EQ(fvfFromDeclaration(swapped), 0u);
}

TEST_F(MeshTest, CloneIntoTheTangentLayoutAndComputeTangents) {
    // A quad facing -z with u along +x and v along -y.
    const std::string quad = R"(xof 0303txt 0032
Mesh { 4; 0.0;0.0;0.0;, 0.0;1.0;0.0;, 1.0;1.0;0.0;, 1.0;0.0;0.0;;
  2; 3;0,1,2;, 3;0,2,3;;
  MeshNormals { 1; 0.0;0.0;-1.0;; 2; 3;0,0,0;, 3;0,0,0;; }
  MeshTextureCoords { 4; 0.0;1.0;, 0.0;0.0;, 1.0;0.0;, 1.0;1.0;; } }
)";
    Mesh* m = load(quad);
    const D3DVERTEXELEMENT9 decl[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                      {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_NORMAL, 0},
                                      {0, 24, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                      {0, 32, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_TANGENT, 0},
                                      {0, 44, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_BINORMAL, 0},
                                      D3DDECL_END()};
    Mesh* clone = nullptr;
    ASSERT_EQ(m->CloneMesh(D3DXMESH_MANAGED, decl, device, &clone), D3D_OK);
    EXPECT_EQ(clone->GetNumBytesPerVertex(), 56u);
    EXPECT_EQ(clone->GetFVF(), 0u);
    ASSERT_EQ(computeTangent(clone, 0, 0, 0, 1), D3D_OK);
    struct V56 {
        float p[3], n[3], uv[2], t[3], b[3];
    };
    const auto v = vertices<V56>(clone);
    for (const V56& x : v) {
        EXPECT_EQ(x.n[2], -1.0f);
        EXPECT_NEAR(x.t[0], 1.0f, 1e-6f);
        EXPECT_NEAR(x.t[1], 0.0f, 1e-6f);
        EXPECT_NEAR(x.b[1], -1.0f, 1e-6f);
    }
    EXPECT_EQ(v[1].uv[1], 0.0f);
    EXPECT_EQ(v[2].p[0], 1.0f);
    EXPECT_EQ(indices(clone), indices(m));
    // The clone draws through a declaration.
    base->clearCalls();
    clone->DrawSubset(0);
    EXPECT_THAT(base->calls(), ::testing::Contains(::testing::StartsWith("SetVertexDeclaration(")));
    EXPECT_THAT(base->calls(),
                ::testing::Not(::testing::Contains(::testing::StartsWith("SetFVF"))));
    clone->Release();
    m->Release();
}

TEST_F(MeshTest, NormalsAreWeightedByTheCornerAngle) {
    // Vertex 0 is the right-angle corner of a triangle facing -z and the 45-degree corner of
    // one facing -y: its normal leans twice as far towards -z as towards -y.
    Mesh* m = nullptr;
    ASSERT_EQ(Mesh::createFVF(2, 6, D3DXMESH_SYSTEMMEM, D3DFVF_XYZ | D3DFVF_NORMAL, device, &m),
              D3D_OK);
    const float pos[6][6] = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 0}};
    void* p = nullptr;
    m->LockVertexBuffer(0, &p);
    for (int i = 0; i < 6; ++i) {
        std::memcpy(static_cast<float*>(p) + i * 6, pos[i], 12);
    }
    m->UnlockVertexBuffer();
    m->LockIndexBuffer(0, &p);
    const uint16_t idx[6] = {0, 1, 2, 0, 3, 4};
    std::memcpy(p, idx, sizeof idx);
    m->UnlockIndexBuffer();
    ASSERT_EQ(computeNormals(m), D3D_OK);
    struct V24 {
        float p[3], n[3];
    };
    const auto v = vertices<V24>(m);
    const float len = std::sqrt(1.0f + 4.0f);
    EXPECT_NEAR(v[0].n[2], -2.0f / len, 1e-5f);
    EXPECT_NEAR(v[0].n[1], -1.0f / len, 1e-5f);
    EXPECT_NEAR(v[1].n[2], -1.0f, 1e-6f);
    EXPECT_NEAR(v[5].n[0], 0.0f, 1e-6f); // unused vertex: zero stays zero
    m->Release();
}

TEST_F(MeshTest, BoxAndTeapotHaveTheirDocumentedCounts) {
    Mesh* box = nullptr;
    ASSERT_EQ(createBox(device, 2, 4, 6, &box), D3D_OK);
    EXPECT_EQ(box->GetNumVertices(), 24u);
    EXPECT_EQ(box->GetNumFaces(), 12u);
    struct V24 {
        float p[3], n[3];
    };
    for (const V24& v : vertices<V24>(box)) {
        // Each corner sits at the half extents and its normal points out through its face.
        EXPECT_EQ(std::fabs(v.p[0]) + std::fabs(v.p[1]) + std::fabs(v.p[2]), 6.0f);
        EXPECT_GT(v.p[0] * v.n[0] + v.p[1] * v.n[1] + v.p[2] * v.n[2], 0.0f);
    }
    box->Release();
    Mesh* teapot = nullptr;
    ASSERT_EQ(createTeapot(device, &teapot), D3D_OK);
    EXPECT_EQ(teapot->GetNumVertices(), 2592u);
    EXPECT_EQ(teapot->GetNumFaces(), 4032u);
    EXPECT_EQ(teapot->GetFVF(), D3DFVF_XYZ | D3DFVF_NORMAL);
    teapot->Release();
}

TEST_F(MeshTest, UnparsableBytesGiveNoMeshAndSayWhy) {
    const std::string text = "xof 0303txt 0032\nMesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,9;; }";
    Mesh* m = nullptr;
    std::string error;
    EXPECT_EQ(
        loadMeshFromXInMemory(text.data(), text.size(), 0, device, nullptr, nullptr, &m, &error),
        E_FAIL);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(error, "line 2: face 0 uses vertex 9 of 3");
    const std::string empty = "xof 0303txt 0032\nFrame {}";
    EXPECT_EQ(
        loadMeshFromXInMemory(empty.data(), empty.size(), 0, device, nullptr, nullptr, &m, &error),
        E_FAIL);
    EXPECT_EQ(error, "the file holds no mesh with faces");
}

} // namespace
