// A text mesh drawn on the headless OpenGL device: the whole letter shows from any side under
// the default culling, and each group of faces (front, back, a side) is kept by the default
// culling and removed when clockwise faces are culled instead: they are clockwise from outside.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/d3dx/math3d.h"
#include "platform/d3dx/text_mesh.h"
#include "platform/gfx/direct3d.h"

namespace {

// Width and height of the square back buffer, so the centre pixel read back is (32, 32) and the
// 1.0 aspect ratio passed to the projection matches it.
constexpr UINT kSize = 64;

// Each test gets a fresh headless OpenGL device and a mesh of the letter "I" extruded 0.2 along z,
// built once in SetUp.
class TextMeshPixelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The last argument 0 keeps any value already set in the environment, so a run can still
        // choose another EGL platform or a hardware driver.
        setenv("EGL_PLATFORM", "surfaceless", 0);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
        d3d = Direct3DCreate9(D3D_SDK_VERSION, GraphicsBackend::OpenGLHeadless);
        // An ASSERT in SetUp only leaves SetUp; TearDown still runs, which is why it checks each
        // pointer for null.
        ASSERT_NE(d3d, nullptr) << "no headless OpenGL";
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = pp.BackBufferHeight = kSize;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D16;
        ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                    &pp, &device),
                  D3D_OK);
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        std::string error;
        ASSERT_TRUE(tavik::d3dx::createTextMesh("I", "DejaVu Sans", tavik::d3dx::kTextMeshDeviation,
                                                0.2f, mesh, error))
            << error;
    }
    void TearDown() override {
        if (device) {
            // A count of 0 means the test left no other reference to the device behind.
            EXPECT_EQ(device->Release(), 0u);
        }
        if (d3d) {
            d3d->Release();
        }
    }

    // Draws the triangles of the letter whose normal is `facing` (all when null), seen from
    // `eye` looking at its middle, and answers the centre pixel.
    uint32_t centreAfterDrawing(const Vector3& eye, const Vector3* facing = nullptr) {
        std::vector<uint32_t> indices;
        for (size_t t = 0; t < mesh.indices.size(); t += 3) {
            const auto& v = mesh.vertices[mesh.indices[t]];
            // Picking a group by the first vertex alone works because every vertex of a cap or
            // side triangle carries the same axis-aligned normal, so an exact float comparison
            // holds.
            if (!facing || (v.nx == facing->x && v.ny == facing->y && v.nz == facing->z))
                indices.insert(indices.end(), &mesh.indices[t], &mesh.indices[t] + 3);
        }
        // z 0.1 is halfway through the 0.2 extrusion, and y is about half the letter's 1493/2048
        // em height, so the letter's middle lands on the centre pixel.
        const Vector3 middle{0.147f, 0.365f, 0.1f};
        const Matrix4 view = matrixLookAtLH(eye, middle, {0, 1, 0});
        const Matrix4 projection = matrixPerspectiveFovLH(0.8f, 1.0f, 0.1f, 10.0f);
        device->SetTransform(D3DTS_VIEW, reinterpret_cast<const D3DMATRIX*>(&view));
        device->SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX*>(&projection));
        // The target is cleared to opaque black and depth to 1.0 before every draw, so a pixel the
        // draw leaves untouched reads 0 after masking.
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
        device->BeginScene();
        device->SetFVF(tavik::d3dx::kTextMeshFvf);
        // The vertex range stays the whole vertex array because the filtered indices still point
        // into it; only the primitive count shrinks.
        device->DrawIndexedPrimitiveUP(
            D3DPT_TRIANGLELIST, 0, static_cast<UINT>(mesh.vertices.size()),
            static_cast<UINT>(indices.size() / 3), indices.data(), D3DFMT_INDEX32,
            mesh.vertices.data(), sizeof(tavik::d3dx::TextMeshVertex));
        device->EndScene();
        std::vector<uint8_t> bgra;
        UINT w = 0, h = 0;
        EXPECT_TRUE(readBackBuffer(device, bgra, w, h));
        uint32_t p = 0;
        // Takes the four BGRA bytes of the middle pixel: at 64 x 64 the offset is (32 * 64 + 32) *
        // 4 = 8320. The mask then drops the alpha byte.
        std::memcpy(&p, &bgra[(static_cast<size_t>(h / 2) * w + w / 2) * 4], 4);
        return p & 0xFFFFFFu;
    }

    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    tavik::d3dx::TextMesh mesh;
};

TEST_F(TextMeshPixelTest, FacesAreClockwiseFromOutside) {
    struct View {
        const char* name;
        Vector3 eye, normal;
    };
    const View views[] = {{"front", {0.147f, 0.365f, -1.0f}, {0, 0, -1}},
                          {"back", {0.147f, 0.365f, 1.2f}, {0, 0, 1}},
                          {"right side", {1.2f, 0.365f, 0.1f}, {1, 0, 0}}};
    for (const View& v : views) {
        // D3DCULL_CCW is Direct3D's default, so the whole letter and the group facing the eye must
        // cover the centre. Switching to D3DCULL_CW must then remove that same group, which shows
        // its triangles wind clockwise as seen from outside.
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
        EXPECT_EQ(centreAfterDrawing(v.eye), 0xFFFFFFu) << v.name << ", whole letter";
        EXPECT_EQ(centreAfterDrawing(v.eye, &v.normal), 0xFFFFFFu) << v.name;
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
        EXPECT_EQ(centreAfterDrawing(v.eye, &v.normal), 0u) << v.name << ", clockwise culled";
    }
}

} // namespace
