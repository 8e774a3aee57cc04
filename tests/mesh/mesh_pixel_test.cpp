// Meshes drawn on the headless OpenGL backend: a lit box loaded from an X file and the
// teapot, under the default culling, so both the normals and the winding show in the pixels.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/d3dx/mesh.h"
#include "platform/gfx/direct3d.h"

using namespace tavik::d3dx;

namespace {

constexpr UINT kSize = 64;

// A 2 x 2 x 2 box written as an exporter writes it: eight shared corners and a normal per
// face, so loading must duplicate corners to give each face its own normal.
const char* const kBox = R"(xof 0303txt 0032
Frame Box {
 FrameTransformMatrix { 1.0,0.0,0.0,0.0, 0.0,1.0,0.0,0.0, 0.0,0.0,1.0,0.0, 0.0,0.0,0.0,1.0;; }
 Mesh {
  8;
  -1.0;-1.0;-1.0;, -1.0;1.0;-1.0;, 1.0;1.0;-1.0;, 1.0;-1.0;-1.0;,
  -1.0;-1.0;1.0;, -1.0;1.0;1.0;, 1.0;1.0;1.0;, 1.0;-1.0;1.0;;
  6;
  4;0,1,2,3;, 4;7,6,5,4;, 4;4,5,1,0;, 4;3,2,6,7;, 4;1,5,6,2;, 4;4,0,3,7;;
  MeshNormals {
   6;
   0.0;0.0;-1.0;, 0.0;0.0;1.0;, -1.0;0.0;0.0;, 1.0;0.0;0.0;, 0.0;1.0;0.0;, 0.0;-1.0;0.0;;
   6;
   4;0,0,0,0;, 4;1,1,1,1;, 4;2,2,2,2;, 4;3,3,3,3;, 4;4,4,4,4;, 4;5,5,5,5;;
  }
 }
}
)";

D3DMATRIX toDevice(const Matrix4& m) {
    D3DMATRIX d;
    std::memcpy(d.m, m.m, sizeof d.m);
    return d;
}

class MeshPixelTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("EGL_PLATFORM", "surfaceless", 0);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
        d3d = Direct3DCreate9(D3D_SDK_VERSION, GraphicsBackend::OpenGLHeadless);
        ASSERT_NE(d3d, nullptr) << "no headless OpenGL 4.5";
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = kSize;
        pp.BackBufferHeight = kSize;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D16;
        pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                    &pp, &device),
                  D3D_OK);
        // Camera on -z looking at the origin; a white light shining along +z.
        D3DMATRIX view = toDevice(matrixLookAtLH({0, 0, -5}, {0, 0, 0}, {0, 1, 0}));
        D3DMATRIX proj = toDevice(matrixPerspectiveFovLH(0.7854f, 1.0f, 1.0f, 100.0f));
        device->SetTransform(D3DTS_VIEW, &view);
        device->SetTransform(D3DTS_PROJECTION, &proj);
        D3DLIGHT9 light{};
        light.Type = D3DLIGHT_DIRECTIONAL;
        light.Diffuse = {1.0f, 0.5f, 0.25f, 1.0f};
        light.Direction = {0, 0, 1};
        device->SetLight(0, &light);
        device->LightEnable(0, TRUE);
        device->SetRenderState(D3DRS_LIGHTING, TRUE);
        device->SetRenderState(D3DRS_AMBIENT, 0);
        D3DMATERIAL9 material{};
        material.Diffuse = {1, 1, 1, 1};
        device->SetMaterial(&material);
    }
    void TearDown() override {
        if (device) {
            EXPECT_EQ(device->Release(), 0u);
        }
        if (d3d) {
            d3d->Release();
        }
    }

    void draw(Mesh* m, const Matrix4& world) {
        D3DMATRIX w = toDevice(world);
        device->SetTransform(D3DTS_WORLD, &w);
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        device->BeginScene();
        EXPECT_EQ(m->DrawSubset(0), D3D_OK);
        device->EndScene();
        std::vector<uint8_t> bgra;
        UINT w2 = 0, h = 0;
        ASSERT_TRUE(readBackBuffer(device, bgra, w2, h));
        pixels.assign(kSize * kSize, 0);
        std::memcpy(pixels.data(), bgra.data(), bgra.size());
    }
    uint32_t at(int x, int y) const { return pixels[y * kSize + x]; }

    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    std::vector<uint32_t> pixels;
};

void expectColour(uint32_t got, int r, int g, int b) {
    EXPECT_NEAR(static_cast<int>((got >> 16) & 255), r, 1) << std::hex << got;
    EXPECT_NEAR(static_cast<int>((got >> 8) & 255), g, 1) << std::hex << got;
    EXPECT_NEAR(static_cast<int>(got & 255), b, 1) << std::hex << got;
}

TEST_F(MeshPixelTest, LoadedBoxFacesTheLightWithItsFileNormals) {
    const std::string text = kBox;
    Mesh* box = nullptr;
    std::string error;
    ASSERT_EQ(
        loadMeshFromXInMemory(text.data(), text.size(), 0, device, nullptr, nullptr, &box, &error),
        D3D_OK)
        << error;
    draw(box, matrixIdentity());
    // The front face's normal points at the light: full diffuse, N.L = 1.
    expectColour(at(32, 32), 255, 128, 64);
    expectColour(at(2, 2), 0, 0, 0);
    // Turned 90 degrees about y the face now in front is the file's +x face, still lit fully;
    // a face lit edge-on or from behind would be black.
    draw(box, matrixRotationY(-1.5707964f));
    expectColour(at(32, 32), 255, 128, 64);
    box->Release();
}

TEST_F(MeshPixelTest, TeapotIsLitFromTheFrontAndItsBackFacesAreCulled) {
    Mesh* teapot = nullptr;
    ASSERT_EQ(createTeapot(device, &teapot), D3D_OK);
    draw(teapot, matrixIdentity());
    // The body's middle faces the camera and the light: nearly full red.
    EXPECT_GT(static_cast<int>((at(32, 34) >> 16) & 255), 230);
    // Wider than tall: the spout and handle reach further sideways than the lid rises.
    int left = kSize, right = -1, top = kSize, bottom = -1;
    for (int y = 0; y < static_cast<int>(kSize); ++y) {
        for (int x = 0; x < static_cast<int>(kSize); ++x) {
            if (at(x, y) & 0xFFFFFF) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    EXPECT_GT(right - left, (bottom - top) * 3 / 2);
    teapot->Release();
}

} // namespace
