// The example radiance-transfer effect on the headless OpenGL device: a plane with a blocker over
// its x < 0 half, lit from straight above, seen from above.
#include "effects/prt_system.h"
#include "geometry/mesh_system.h"
#include "platform/d3dx/effect/effect.h"
#include "platform/gfx/png_writer.h"
#include "render/render_states.h"
#include "tests/effect/device_fixture.h"

#include <algorithm>
#include <fstream>
#include <sstream>

using tavik::effects::PrtEffectTarget;
using tavik::geometry::MeshHandle;

namespace {

// The effect as the player's render methods drive it.
struct EffectTarget final : PrtEffectTarget {
    // The effect every override forwards to, held by reference, so the adapter must not outlive
    // it; each setter looks the parameter or technique up by name on every call.
    tavik::d3dx::Effect& e;
    explicit EffectTarget(tavik::d3dx::Effect& effect) : e(effect) {}
    void setMatrix(const char* name, const D3DMATRIX& m) override {
        e.setMatrix(e.parameterByName(name), m);
    }
    void setTechnique(const char* name) override { e.setTechnique(e.techniqueByName(name)); }
    void setVector(const char* name, const float v[4]) override {
        e.setVector(e.parameterByName(name), v);
    }
    void setFloatArray(const char* name, const float* v, UINT count) override {
        e.setFloatArray(e.parameterByName(name), v, count);
    }
    // The pass count on success and 0 on failure, so a render loop over the passes runs no pass
    // when the effect cannot begin.
    UINT begin() override {
        UINT passes = 0;
        return SUCCEEDED(e.begin(&passes, 0)) ? passes : 0;
    }
    void beginPass(UINT pass) override { e.beginPass(pass); }
    void endPass() override { e.endPass(); }
    void end() override { e.end(); }
};

class PrtPixelTest : public DeviceFixture {
protected:
    // A 128 x 128 target: the pixel coordinates read below and the picture written at the end
    // assume this size.
    PrtPixelTest() : DeviceFixture(GraphicsBackend::OpenGLHeadless, 128, 128) {}
};

// A square of n x n cells in the plane y = height over [x0, x1] x [-1, 1], positions only.
MeshHandle square(IDirect3DDevice9* device, int n, float height, float x0, float x1) {
    // The mesh gets 2n² faces and (n + 1)² vertices of three floats each (D3DFVF_XYZ, 12 bytes);
    // for n = 16 that is 512 faces and 289 vertices, and the 16-bit indices keep (n + 1)² within
    // 65536.
    tavik::d3dx::Mesh* mesh = nullptr;
    tavik::d3dx::Mesh::createFVF(DWORD(2 * n * n), DWORD((n + 1) * (n + 1)), 0, D3DFVF_XYZ, device,
                                 &mesh);
    float* v = nullptr;
    mesh->LockVertexBuffer(0, reinterpret_cast<void**>(&v));
    // Vertices go row by row: j walks z from -1 to 1, i walks x from x0 to x1, so vertex (i, j)
    // sits at index j(n + 1) + i.
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            *v++ = x0 + (x1 - x0) * float(i) / float(n);
            *v++ = height;
            *v++ = -1.0f + 2.0f * float(j) / float(n);
        }
    mesh->UnlockVertexBuffer();
    std::uint16_t* index = nullptr;
    mesh->LockIndexBuffer(0, reinterpret_cast<void**>(&index));
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // a is the cell's corner at (i, j), b its neighbour along x, c the one along z and d
            // the far corner; for n = 1 that is 0, 1, 2, 3, giving triangles (0, 2, 1) and (1, 2,
            // 3) that share the b–c diagonal.
            const auto a = std::uint16_t(j * (n + 1) + i), b = std::uint16_t(a + 1),
                       c = std::uint16_t(a + n + 1), d = std::uint16_t(c + 1);
            for (std::uint16_t k : {a, c, b, b, c, d})
                *index++ = k;
        }
    mesh->UnlockIndexBuffer();
    DWORD* attributes = nullptr;
    mesh->LockAttributeBuffer(0, &attributes);
    // Every face gets attribute 0, so the mesh has a single subset.
    std::fill(attributes, attributes + 2 * n * n, 0u);
    mesh->UnlockAttributeBuffer();
    // The handle takes over the reference the creation returned.
    return MeshHandle::adopt(mesh);
}

TEST_F(PrtPixelTest, TheShadowedHalfIsDarker) {
    // Without the source folder the test fails instead of being skipped.
    const char* root = std::getenv("TAVIK_SOURCE_DIR");
    ASSERT_TRUE(root);
    std::ifstream file(std::string(root) + "/examples/prt/prt.fx");
    std::stringstream text;
    text << file.rdbuf();
    std::string error;
    // The include handler refuses every include, so prt.fx must compile on its own; on failure the
    // compiler's text is shown.
    auto effect = tavik::d3dx::Effect::create(
        device, text.str(), "prt.fx", [](const std::string&, std::string&) { return false; },
        nullptr, error);
    ASSERT_TRUE(effect) << error;

    tavik::core::RunServices services;
    services.services.device = device;
    // The pool is declared outside the block so it outlives the systems that refer to it; the
    // block ends before the pixels are read.
    PrtPool pool;
    {
        tavik::render::RenderStates states(services.services);
        tavik::geometry::MeshSystem meshes(services.services, states);
        tavik::effects::PrtSystem prt(services.services, pool, meshes, states.lightSchemes());
        // With the disk cache off the precomputation runs here and writes nothing.
        prt.setDiskCache(false);
        PRTHandle object = PRTHandle::adopt(new PRTData);
        // A 16 x 16-cell plane at y = 0 over [-1, 1] receives; a single-cell blocker at y = 0.3
        // spans x from -3 to -0.2, covering the x < 0 half except a strip by the centre; 64 rays,
        // order 3, three colour channels.
        prt.precompute(square(device, 16, 0.0f, -1.0f, 1.0f), "plane", "", "", 64, 1, 3, 3,
                       square(device, 1, 0.3f, -3.0f, -0.2f), *object.get());
        ASSERT_TRUE(object->computed && !object->computed->constants.empty());
        // One white entry pointing along +y in the scheme named "prt", the scheme the render reads
        // for this object.
        states.lightSchemes()["prt"].entries.push_back({0, {1, 1, 1, 0}, {0, 1, 0}, 0.3f});

        // Eye at y = 5 looking at the origin with +z as up, so the plane is seen face on with +x
        // to the screen's right.
        const Matrix4 view = matrixLookAtLH({0, 5, 0}, {0, 0, 0}, {0, 0, 1});
        const Matrix4 projection = matrixPerspectiveFovLH(0.8f, 1.0f, 1.0f, 20.0f);
        device->SetTransform(D3DTS_VIEW, reinterpret_cast<const D3DMATRIX*>(&view));
        device->SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX*>(&projection));
        // Opaque black, the value the corner pixel is checked against.
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        device->BeginScene();
        EffectTarget target(*effect);
        prt.render(*object.get(), target, false, false);
        device->EndScene();
    }
    // Screen right is +x: x = -0.6 (under the blocker) and x = 0.6 (open), on the middle row.
    const uint32_t shadowed = pixel(44, 64), open = pixel(84, 64);
    // Byte 1 of the ARGB word, the green channel.
    const auto green = [](uint32_t c) { return int((c >> 8) & 0xFF); };
    EXPECT_GT(green(open), 150) << std::hex << open;
    // Under the blocker the green must fall below half of the open side's.
    EXPECT_LT(green(shadowed), green(open) / 2) << std::hex << shadowed;
    // At distance 5 with a 0.8 rad field of view the half-height seen is 5 · tan 0.4 ≈ 2.11, so
    // the plane's edge at ±1 lands about 30 pixels from the centre and (4, 4) shows only the clear
    // colour.
    EXPECT_EQ(pixel(4, 4), 0xFF000000u) << "outside the plane";

    // The documentation's picture, on request.
    if (const char* picture = std::getenv("TAVIK_PRT_PICTURE")) {
        std::vector<uint8_t> rgba;
        // The ARGB words are repacked as R, G, B bytes with alpha forced to 255.
        for (uint32_t c : pixels())
            rgba.insert(rgba.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), 255});
        EXPECT_TRUE(tavik::gfx::writePngRgba(picture, 128, 128, rgba));
    }
}

} // namespace
