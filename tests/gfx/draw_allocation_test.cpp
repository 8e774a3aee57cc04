// Drawing allocates nothing once a pattern has been drawn once: every operator new of the
// process is counted while the same frame is drawn a second time on the OpenGL backend.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gfx/direct3d.h"
#include "tests/effect/device_fixture.h"
#include "tests/support/allocation_counter.h"

namespace {

// Field order follows the flags in kColourFvf: position, then diffuse colour, then one pair of
// texture coordinates, which is the order Direct3D 9 expects those components in within a vertex.
struct ColourVertex {
    float x, y, z;
    D3DCOLOR colour;
    float u, v;
};
constexpr DWORD kColourFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// Holds position and normal only, matching the D3DFVF_XYZ | D3DFVF_NORMAL format that the lighting
// pattern sets before it draws from memory.
struct LitVertex {
    float x, y, z, nx, ny, nz;
};

D3DMATRIX identity() {
    D3DMATRIX m{};
    m._11 = m._22 = m._33 = m._44 = 1.0f;
    return m;
}

// Shrinks the two-unit quad to a tenth and moves it to one of 63 on-screen spots, so each of the
// 50 draws sets a different world matrix. For i = 10, x = 1 * 0.2 - 0.8 = -0.6 and y = 3 * 0.2 -
// 0.6 = 0. Across all i, x stays within -0.8..0.8 and y within -0.6..0.6.
D3DMATRIX moved(int i) {
    D3DMATRIX m = identity();
    m._11 = m._22 = 0.1f;
    m._41 = static_cast<float>(i % 9) * 0.2f - 0.8f;
    m._42 = static_cast<float>(i % 7) * 0.2f - 0.6f;
    m._43 = 0.5f;
    return m;
}

// Float render states such as D3DRS_FOGEND are passed as a DWORD that holds the float's bit
// pattern. memcpy copies those four bytes without breaking aliasing rules.
DWORD bitsOf(float f) {
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
}

class DrawAllocationTest : public DeviceFixture {
protected:
    void SetUp() override {
        DeviceFixture::SetUp();
        ASSERT_NE(device, nullptr);
        // The four corners are in triangle-strip order, and they are shared by the strip draws and
        // by the index list below.
        const ColourVertex quad[4] = {{-1, 1, 0, 0xFFFF8040, 0, 0},
                                      {1, 1, 0, 0xFFFF8040, 1, 0},
                                      {-1, -1, 0, 0xFFFF8040, 0, 1},
                                      {1, -1, 0, 0xFFFF8040, 1, 1}};
        ASSERT_EQ(device->CreateVertexBuffer(sizeof quad, D3DUSAGE_WRITEONLY, kColourFvf,
                                             D3DPOOL_MANAGED, &buffer, nullptr),
                  D3D_OK);
        void* memory = nullptr;
        // A lock with offset and size 0 maps the whole buffer. The quad must be copied in before
        // any frame reads it.
        buffer->Lock(0, 0, &memory, 0);
        std::memcpy(memory, quad, sizeof quad);
        buffer->Unlock();
        // Two triangles, (0,1,2) and (2,1,3), cover the same quad as the strip.
        const WORD order[6] = {0, 1, 2, 2, 1, 3};
        ASSERT_EQ(device->CreateIndexBuffer(sizeof order, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16,
                                            D3DPOOL_MANAGED, &indices, nullptr),
                  D3D_OK);
        indices->Lock(0, 0, &memory, 0);
        std::memcpy(memory, order, sizeof order);
        indices->Unlock();
        // Levels 0 asks for a full mip chain and 1 for a single level, so the texture pattern
        // switches between textures with different level counts.
        device->CreateTexture(16, 16, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &mipmapped, nullptr);
        device->CreateTexture(16, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &flat, nullptr);
    }

    void TearDown() override {
        // These are released before the fixture's own teardown, so no resource outlives the
        // device. Null entries are skipped because a failed assertion in SetUp returns before
        // everything is created.
        IUnknownLike* objects[] = {buffer, indices, mipmapped, flat};
        for (IUnknownLike* o : objects) {
            if (o) {
                o->Release();
            }
        }
        DeviceFixture::TearDown();
    }

    // Operator new calls while `frame` runs a second time.
    long allocationsOfSecondFrame(const std::function<void()>& frame) {
        // The first, uncounted run lets the frame create whatever caches or buffers it needs.
        // `allocations` is zeroed and `counting` is raised only around the second run, so only
        // allocations on the warm path are returned.
        frame();
        allocations = 0;
        counting = true;
        frame();
        counting = false;
        return allocations.load();
    }

    IDirect3DVertexBuffer9* buffer = nullptr;
    IDirect3DIndexBuffer9* indices = nullptr;
    IDirect3DTexture9* mipmapped = nullptr;
    IDirect3DTexture9* flat = nullptr;
};

TEST_F(DrawAllocationTest, DrawPatternsAllocateNothingOnceWarm) {
    // With identity view and projection, model positions are clip-space coordinates.
    IDirect3DDevice9* d = device;
    const D3DMATRIX id = identity();
    d->SetTransform(D3DTS_VIEW, &id);
    d->SetTransform(D3DTS_PROJECTION, &id);
    const LitVertex lit[4] = {{-1, 1, 0.5f, 0, 0, -1},
                              {1, 1, 0.5f, 0, 0, -1},
                              {-1, -1, 0.5f, 0, 0, -1},
                              {1, -1, 0.5f, 0, 0, -1}};
    ITavikProgram* program = nullptr;
    ASSERT_EQ(d->CreateProgram("layout(location = 0) in vec4 position;\n"
                               "uniform mat4 world;\n"
                               "void main() { gl_Position = tavik_fixup(world * position); }\n",
                               "uniform vec4 tint;\nout vec4 colour;\n"
                               "void main() { colour = tint; }\n",
                               &program),
              D3D_OK);
    const int worldAt = program->GetUniformLocation("world");
    struct Pattern {
        const char* name;
        std::function<void()> frame;
    };
    // Patterns that switch on lighting, fog, a texture transform or a program switch them off
    // again at their end, so those settings do not carry into the frames of the next pattern.
    const Pattern patterns[] = {
        {"world matrix per draw from buffers",
         [&] {
             d->SetFVF(kColourFvf);
             d->SetStreamSource(0, buffer, 0, sizeof(ColourVertex));
             d->SetIndices(indices);
             for (int i = 0; i < 50; ++i) {
                 const D3DMATRIX w = moved(i);
                 d->SetTransform(D3DTS_WORLD, &w);
                 d->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
                 d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2);
             }
         }},
        {"material and light per draw from memory",
         [&] {
             d->SetRenderState(D3DRS_LIGHTING, TRUE);
             d->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
             d->SetTransform(D3DTS_WORLD, &id);
             for (int i = 0; i < 50; ++i) {
                 D3DMATERIAL9 m{};
                 m.Diffuse = {static_cast<float>(i % 5) / 4.0f, 1, 1, 1};
                 d->SetMaterial(&m);
                 D3DLIGHT9 l{};
                 l.Type = D3DLIGHT_POINT;
                 l.Diffuse = {1, 1, 1, 1};
                 l.Position = {static_cast<float>(i % 3), 0, -1};
                 l.Range = 10;
                 l.Attenuation0 = 1;
                 // The light index cycles through 0..7, so the fifty draws overwrite and re-enable
                 // the same eight lights again and again.
                 d->SetLight(i % 8, &l);
                 d->LightEnable(i % 8, TRUE);
                 d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, lit, sizeof(LitVertex));
             }
             d->SetRenderState(D3DRS_LIGHTING, FALSE);
         }},
        {"mipmapped and single-level textures, fog and texture transform",
         [&] {
             d->SetFVF(kColourFvf);
             d->SetStreamSource(0, buffer, 0, sizeof(ColourVertex));
             d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
             d->SetRenderState(D3DRS_FOGENABLE, TRUE);
             d->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
             d->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
             for (int i = 0; i < 50; ++i) {
                 // Odd draws bind the full-chain texture and even draws bind the single-level one,
                 // so the sampler setup changes on every draw.
                 d->SetTexture(0, i % 2 ? mipmapped : flat);
                 d->SetRenderState(D3DRS_FOGCOLOR, 0xFF000000u | static_cast<DWORD>(i));
                 d->SetRenderState(D3DRS_FOGEND, bitsOf(1.0f + static_cast<float>(i % 4)));
                 D3DMATRIX t = identity();
                 t._31 = static_cast<float>(i % 3) * 0.25f;
                 d->SetTransform(D3DTS_TEXTURE0, &t);
                 d->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
             }
             d->SetTexture(0, nullptr);
             d->SetRenderState(D3DRS_FOGENABLE, FALSE);
             d->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
         }},
        {"program switched with the fixed function",
         [&] {
             d->SetFVF(kColourFvf);
             d->SetStreamSource(0, buffer, 0, sizeof(ColourVertex));
             for (int i = 0; i < 50; ++i) {
                 // Odd draws bind the program and even draws fall back to the fixed function. The
                 // program's world uniform is set on every draw, whether or not the program is
                 // bound.
                 d->SetProgram(i % 2 ? program : nullptr);
                 const D3DMATRIX w = moved(i);
                 program->SetMatrices(worldAt, &w, 1);
                 d->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
             }
             d->SetProgram(nullptr);
         }},
    };
    // All four patterns run inside one scene. Each is counted on its own second frame, and its
    // name is attached to any failure.
    d->BeginScene();
    for (const Pattern& p : patterns) {
        EXPECT_EQ(allocationsOfSecondFrame(p.frame), 0) << p.name;
    }
    d->EndScene();
    // Once the frames have unbound the program, the test's own reference must be the last one.
    EXPECT_EQ(program->Release(), 0u);
}

} // namespace
