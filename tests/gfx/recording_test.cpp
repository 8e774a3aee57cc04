/*
 * Tests the recording graphics backend through its Direct3D 9 interface: each fixture test builds
 * a 64x32 windowed device with a D16 depth buffer, drives it through ordinary Direct3D calls and
 * checks the values read back, the reference counts, the refused calls and the text log of calls
 * held by the device's `DeviceBase`. `SetUp` makes a fresh device for every test, so each test
 * starts from default state and an empty scene. `TearDown` requires both the device and the
 * Direct3D object to drop to zero references, so each test must release every texture, surface,
 * buffer and state block it took. The last test calls the image and CPU mip helpers directly,
 * without a device.
 */
#include <cstring>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/gfx/device_base.h"
#include "platform/gfx/direct3d.h"

using ::testing::ElementsAre;

namespace {

// Returns the raw IEEE bits of a float, because float render states such as `D3DRS_FOGEND` travel
// in a DWORD bit for bit. For example, 1.0f gives 0x3F800000. `memcpy` copies the bytes instead of
// reinterpreting a pointer.
DWORD bitsOf(float f) {
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
}

class RecordingDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        d3d = Direct3DCreate9(D3D_SDK_VERSION, GraphicsBackend::Recording);
        ASSERT_NE(d3d, nullptr);
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = 64;
        pp.BackBufferHeight = 32;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D16;
        ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                    &pp, &device),
                  D3D_OK);
        // The downcast relies on the recording backend's device being a `DeviceBase`. It gives the
        // tests `calls()` and `clearCalls()`, which are not part of `IDirect3DDevice9`.
        base = static_cast<tavik::gfx::DeviceBase*>(device);
    }
    // A count above zero here means a test leaked a reference. The device is released before the
    // Direct3D object that created it.
    void TearDown() override {
        if (device) {
            EXPECT_EQ(device->Release(), 0u);
        }
        if (d3d) {
            EXPECT_EQ(d3d->Release(), 0u);
        }
    }

    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    tavik::gfx::DeviceBase* base = nullptr;
};

TEST_F(RecordingDeviceTest, NewDeviceHasDirect3DDefaults) {
    struct Case {
        D3DRENDERSTATETYPE state;
        DWORD value;
    };
    const Case renderStates[] = {
        {D3DRS_ZENABLE, D3DZB_TRUE},
        {D3DRS_FILLMODE, D3DFILL_SOLID},
        {D3DRS_ZWRITEENABLE, TRUE},
        {D3DRS_SRCBLEND, D3DBLEND_ONE},
        {D3DRS_DESTBLEND, D3DBLEND_ZERO},
        {D3DRS_CULLMODE, D3DCULL_CCW},
        {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
        {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS},
        {D3DRS_LIGHTING, TRUE},
        {D3DRS_TEXTUREFACTOR, 0xFFFFFFFFu},
        {D3DRS_FOGEND, bitsOf(1.0f)},
        {D3DRS_FOGDENSITY, bitsOf(1.0f)},
        {D3DRS_COLORVERTEX, TRUE},
        {D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1},
        {D3DRS_SPECULARMATERIALSOURCE, D3DMCS_COLOR2},
        {D3DRS_COLORWRITEENABLE, 0xF},
        {D3DRS_BLENDOP, D3DBLENDOP_ADD},
        {D3DRS_STENCILMASK, 0xFFFFFFFFu},
        {D3DRS_POINTSIZE_MAX, bitsOf(64.0f)},
        {D3DRS_ALPHABLENDENABLE, FALSE},
        {D3DRS_VERTEXBLEND, D3DVBF_DISABLE},
    };
    for (const Case& c : renderStates) {
        // The value is preset to a number that no listed default uses, so a getter that returns OK
        // without writing still fails the check.
        DWORD value = 12345;
        ASSERT_EQ(device->GetRenderState(c.state, &value), D3D_OK);
        EXPECT_EQ(value, c.value) << "render state " << c.state;
    }
    DWORD v = 0;
    device->GetTextureStageState(0, D3DTSS_COLOROP, &v);
    EXPECT_EQ(v, static_cast<DWORD>(D3DTOP_MODULATE));
    device->GetTextureStageState(1, D3DTSS_COLOROP, &v);
    EXPECT_EQ(v, static_cast<DWORD>(D3DTOP_DISABLE));
    device->GetTextureStageState(0, D3DTSS_ALPHAOP, &v);
    EXPECT_EQ(v, static_cast<DWORD>(D3DTOP_SELECTARG1));
    // Each texture stage's coordinate index defaults to the stage's own number, so stage 3 reads
    // 3.
    device->GetTextureStageState(3, D3DTSS_TEXCOORDINDEX, &v);
    EXPECT_EQ(v, 3u);
    device->GetTextureStageState(7, D3DTSS_COLORARG1, &v);
    EXPECT_EQ(v, D3DTA_TEXTURE);
    device->GetSamplerState(5, D3DSAMP_ADDRESSU, &v);
    EXPECT_EQ(v, static_cast<DWORD>(D3DTADDRESS_WRAP));
    device->GetSamplerState(5, D3DSAMP_MINFILTER, &v);
    EXPECT_EQ(v, static_cast<DWORD>(D3DTEXF_POINT));
    device->GetSamplerState(0, D3DSAMP_MAXANISOTROPY, &v);
    EXPECT_EQ(v, 1u);
    // With no viewport set, the viewport covers the whole 64x32 back buffer from `SetUp`.
    D3DVIEWPORT9 vp;
    device->GetViewport(&vp);
    EXPECT_EQ(vp.Width, 64u);
    EXPECT_EQ(vp.Height, 32u);
    EXPECT_EQ(vp.MaxZ, 1.0f);
}

TEST_F(RecordingDeviceTest, StateReadsBackExactlyAsSet) {
    D3DMATRIX m;
    // Fills every element with a distinct value from -0.7 to 0.8, so the `memcmp` below also
    // catches swapped rows or columns.
    for (int i = 0; i < 16; ++i) {
        m.m[i / 4][i % 4] = 0.1f * static_cast<float>(i) - 0.7f;
    }
    const D3DTRANSFORMSTATETYPE kinds[] = {
        D3DTS_VIEW,  D3DTS_PROJECTION,     D3DTS_TEXTURE0,        D3DTS_TEXTURE7,
        D3DTS_WORLD, D3DTS_WORLDMATRIX(3), D3DTS_WORLDMATRIX(255)};
    for (auto kind : kinds) {
        ASSERT_EQ(device->SetTransform(kind, &m), D3D_OK);
        D3DMATRIX back{};
        ASSERT_EQ(device->GetTransform(kind, &back), D3D_OK);
        EXPECT_EQ(std::memcmp(&back, &m, sizeof m), 0) << "transform " << kind;
    }
    // The value 5 lies between `D3DTS_PROJECTION` (3) and `D3DTS_TEXTURE0` (16) and names no
    // transform, so it is refused.
    D3DMATRIX dummy;
    EXPECT_EQ(device->GetTransform(static_cast<D3DTRANSFORMSTATETYPE>(5), &dummy),
              D3DERR_INVALIDCALL);

    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_SPOT;
    light.Diffuse = {1, 0.5f, 0.25f, 1};
    light.Position = {1, 2, 3};
    light.Direction = {0, -1, 0};
    light.Range = 10;
    light.Attenuation0 = 1;
    light.Theta = 0.5f;
    light.Phi = 1.0f;
    light.Falloff = 1;
    ASSERT_EQ(device->SetLight(5, &light), D3D_OK);
    D3DLIGHT9 lightBack{};
    ASSERT_EQ(device->GetLight(5, &lightBack), D3D_OK);
    EXPECT_EQ(std::memcmp(&light, &lightBack, sizeof light), 0);
    // Preset to 7 so the check proves that `GetLightEnable` wrote `FALSE`: a light that was set
    // but never enabled stays off.
    BOOL enabled = 7;
    EXPECT_EQ(device->GetLightEnable(5, &enabled), D3D_OK);
    EXPECT_EQ(enabled, FALSE);
    device->LightEnable(5, TRUE);
    device->GetLightEnable(5, &enabled);
    EXPECT_EQ(enabled, TRUE);
    // A light enabled before it was set is a default white directional light.
    device->LightEnable(9, TRUE);
    ASSERT_EQ(device->GetLight(9, &lightBack), D3D_OK);
    EXPECT_EQ(lightBack.Type, D3DLIGHT_DIRECTIONAL);
    EXPECT_EQ(lightBack.Direction.z, 1.0f);
    EXPECT_EQ(lightBack.Diffuse.r, 1.0f);
    // Light 100 was never set or enabled, so there is nothing to read back.
    EXPECT_EQ(device->GetLight(100, &lightBack), D3DERR_INVALIDCALL);
    // Point lights need some attenuation.
    light.Type = D3DLIGHT_POINT;
    // `light` still has zero `Attenuation1` and `Attenuation2` from its zero initialisation, so
    // clearing `Attenuation0` leaves a point light with no attenuation at all.
    light.Attenuation0 = 0;
    EXPECT_EQ(device->SetLight(2, &light), D3DERR_INVALIDCALL);

    const float plane[4] = {1, 2, 3, 4};
    float planeBack[4] = {};
    device->SetClipPlane(5, plane);
    device->GetClipPlane(5, planeBack);
    EXPECT_EQ(std::memcmp(plane, planeBack, sizeof plane), 0);
    // Plane 5 is accepted and plane 6 is refused, so the index limit lies between them.
    EXPECT_EQ(device->SetClipPlane(6, plane), D3DERR_INVALIDCALL);

    device->SetTextureStageState(3, D3DTSS_RESULTARG, D3DTA_TEMP);
    DWORD v = 0;
    device->GetTextureStageState(3, D3DTSS_RESULTARG, &v);
    EXPECT_EQ(v, D3DTA_TEMP);
    device->SetSamplerState(D3DVERTEXTEXTURESAMPLER0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    device->GetSamplerState(D3DVERTEXTEXTURESAMPLER0, D3DSAMP_MAGFILTER, &v);
    EXPECT_EQ(v, static_cast<DWORD>(D3DTEXF_LINEAR));
    // Sampler 16 is refused, while the vertex texture sampler, which is numbered above it, is
    // accepted.
    EXPECT_EQ(device->SetSamplerState(16, D3DSAMP_MAGFILTER, 1), D3DERR_INVALIDCALL);

    D3DVIEWPORT9 vp = {8, 4, 16, 8, 0.25f, 0.75f};
    ASSERT_EQ(device->SetViewport(&vp), D3D_OK);
    D3DVIEWPORT9 vpBack{};
    device->GetViewport(&vpBack);
    EXPECT_EQ(std::memcmp(&vp, &vpBack, sizeof vp), 0);
    // Refused because X 60 plus width 16 reaches 76, past the 64-pixel back buffer.
    D3DVIEWPORT9 tooBig = {60, 0, 16, 8, 0, 1};
    EXPECT_EQ(device->SetViewport(&tooBig), D3DERR_INVALIDCALL);

    D3DCAPS9 caps;
    device->GetDeviceCaps(&caps);
    EXPECT_EQ(caps.MaxVertexBlendMatrices, 4u);
    EXPECT_EQ(caps.MaxActiveLights, 8u);
    EXPECT_EQ(caps.MaxSimultaneousTextures, 8u);
}

TEST_F(RecordingDeviceTest, RecordsCallsWithTheirArguments) {
    // Empties the log so that only the calls below appear in it.
    base->clearCalls();
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->BeginScene();
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF102030, 1.0f, 0);
    IDirect3DTexture9* texture = nullptr;
    device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr);
    device->SetTexture(0, texture);
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    const float quad[4][5] = {};
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, 20);
    device->SetTexture(0, nullptr);
    device->EndScene();
    device->Present(nullptr, nullptr, nullptr, nullptr);
    texture->Release();
    // Arguments are logged as numbers: `D3DCULL_NONE` is 1, the clear colour 0xFF102030 is
    // 4279246896, and the flags `TARGET|ZBUFFER` give 3. The created texture is logged as handle
    // @1, so the later `SetTexture` refers to it by that name, and a null texture is written as
    // null. `DrawPrimitiveUP` logs the type, count and stride but not the vertex data, and
    // `Present` with all-null arguments logs no arguments.
    EXPECT_THAT(base->calls(),
                ElementsAre("SetRenderState(D3DRS_CULLMODE,1)", "BeginScene()",
                            "Clear(0,3,4279246896,1,0)", "CreateTexture(4,4,1,0,21,1) -> @1",
                            "SetTexture(0,@1)", "SetFVF(68)", "DrawPrimitiveUP(5,2,20)",
                            "SetTexture(0,null)", "EndScene()", "Present()"));
}

// State and transform numbers read as Direct3D's names; a number without a name stays a number.
TEST_F(RecordingDeviceTest, LogNamesStatesAndTransforms) {
    const D3DMATRIX identity{};
    base->clearCalls();
    device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    // Render state 10 has no Direct3D name, so it is logged as a plain number.
    device->SetRenderState(static_cast<D3DRENDERSTATETYPE>(10), 1);
    device->SetTextureStageState(2, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
    device->SetSamplerState(D3DVERTEXTEXTURESAMPLER0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(0, static_cast<D3DSAMPLERSTATETYPE>(14), 0);
    // `D3DTS_WORLD` and `D3DTS_WORLD3` are world matrices 0 and 3. `D3DTS_WORLDMATRIX(256)` is
    // transform 512, which is past the named range.
    for (D3DTRANSFORMSTATETYPE t :
         {D3DTS_VIEW, D3DTS_PROJECTION, D3DTS_TEXTURE3, D3DTS_WORLD, D3DTS_WORLD3,
          D3DTS_WORLDMATRIX(4), D3DTS_WORLDMATRIX(255), D3DTS_WORLDMATRIX(256)}) {
        device->SetTransform(t, &identity);
    }
    std::vector<std::string> calls = base->calls();
    for (std::string& call : calls) {
        // Each logged `SetTransform` ends with the matrix after ",[". This cuts the line there, so
        // only the transform name is compared. Lines without ",[" are kept whole, because `find`
        // returns `npos`.
        call = call.substr(0, call.find(",["));
    }
    EXPECT_THAT(calls,
                ElementsAre("SetRenderState(D3DRS_ZWRITEENABLE,0)", "SetRenderState(10,1)",
                            "SetTextureStageState(2,D3DTSS_TEXTURETRANSFORMFLAGS,2)",
                            "SetSamplerState(257,D3DSAMP_MIPFILTER,2)", "SetSamplerState(0,14,0)",
                            "SetTransform(D3DTS_VIEW", "SetTransform(D3DTS_PROJECTION",
                            "SetTransform(D3DTS_TEXTURE3", "SetTransform(D3DTS_WORLD",
                            "SetTransform(D3DTS_WORLD3", "SetTransform(D3DTS_WORLDMATRIX(4)",
                            "SetTransform(D3DTS_WORLDMATRIX(255)", "SetTransform(512"));
}

TEST_F(RecordingDeviceTest, SceneAndClearRulesAreChecked) {
    // A scene must be begun before it is ended, and scenes cannot nest.
    EXPECT_EQ(device->EndScene(), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->BeginScene(), D3D_OK);
    EXPECT_EQ(device->BeginScene(), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->EndScene(), D3D_OK);
    // D16 has no stencil to clear.
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.0f, 0), D3DERR_INVALIDCALL);
    // A rectangle count of 1 with a null rectangle array is refused.
    EXPECT_EQ(device->Clear(1, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3DERR_INVALIDCALL);
    // Drawing needs a vertex format.
    const float v[12] = {};
    // Each test gets a fresh device, and no FVF or declaration has been set on this one.
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, 16), D3DERR_INVALIDCALL);
}

TEST_F(RecordingDeviceTest, ObjectsAreReferenceCounted) {
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(
        device->CreateTexture(8, 8, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr),
        D3D_OK);
    // With 0 levels requested, an 8x8 texture gets the full chain 8, 4, 2, 1, which is 4 levels.
    EXPECT_EQ(texture->GetLevelCount(), 4u);
    device->SetTexture(2, texture);
    EXPECT_EQ(texture->AddRef(), 3u); // ours, the device's binding, this one
    EXPECT_EQ(texture->Release(), 2u);
    IDirect3DSurface9* level = nullptr;
    ASSERT_EQ(texture->GetSurfaceLevel(1, &level), D3D_OK);
    EXPECT_EQ(texture->AddRef(), 4u); // a level holds its texture
    texture->Release();
    IDirect3DBaseTexture9* container = nullptr;
    ASSERT_EQ(level->GetContainer(&container), D3D_OK);
    EXPECT_EQ(container, texture);
    container->Release();
    // Returns 2, the same count the texture holds with our reference and the device binding once
    // the level's hold is gone.
    EXPECT_EQ(level->Release(), 2u);
    IDirect3DBaseTexture9* got = nullptr;
    device->GetTexture(2, &got);
    EXPECT_EQ(got, texture);
    // `GetTexture` added a reference, so releasing it returns the count to 2.
    EXPECT_EQ(got->Release(), 2u);
    device->SetTexture(2, nullptr);
    EXPECT_EQ(texture->Release(), 0u);

    IDirect3DSurface9* back = nullptr;
    IDirect3DSurface9* rt = nullptr;
    ASSERT_EQ(device->GetRenderTarget(0, &back), D3D_OK);
    ASSERT_EQ(device->CreateRenderTarget(16, 16, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE,
                                         &rt, nullptr),
              D3D_OK);
    device->SetRenderTarget(0, rt);
    D3DVIEWPORT9 vp;
    device->GetViewport(&vp);
    EXPECT_EQ(vp.Width, 16u); // setting a target resets the viewport to it
    // The device's binding keeps the render target alive after our release.
    EXPECT_EQ(rt->Release(), 1u);
    // Render target 0 cannot be unbound.
    EXPECT_EQ(device->SetRenderTarget(0, nullptr), D3DERR_INVALIDCALL);
    device->SetRenderTarget(0, back);
    EXPECT_EQ(back->Release(), 2u); // the device keeps the back buffer and its binding

    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(
        device->CreateVertexBuffer(1904, D3DUSAGE_WRITEONLY, 0x144, D3DPOOL_DEFAULT, &vb, nullptr),
        D3D_OK);
    device->SetStreamSource(0, vb, 0, 28);
    IDirect3DVertexBuffer9* vbBack = nullptr;
    UINT offset = 1, stride = 0;
    device->GetStreamSource(0, &vbBack, &offset, &stride);
    EXPECT_EQ(vbBack, vb);
    EXPECT_EQ(stride, 28u);
    // `GetStreamSource` added a reference on top of ours and the stream binding.
    EXPECT_EQ(vbBack->Release(), 2u);
    device->SetStreamSource(0, nullptr, 0, 0);
    EXPECT_EQ(vb->Release(), 0u);
}

TEST_F(RecordingDeviceTest, LockedTexelsKeepTheirLayoutAndPitch) {
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(5, 3, 1, 0, D3DFMT_R5G6B5, D3DPOOL_MANAGED, &texture, nullptr),
              D3D_OK);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    // Five 2-byte R5G6B5 texels give a row pitch of 10 bytes.
    EXPECT_EQ(locked.Pitch, 10);
    // With 5 texels per row, index 5 + 2 is the texel at column 2, row 1.
    static_cast<uint16_t*>(locked.pBits)[5 + 2] = 0xF800;
    EXPECT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3DERR_INVALIDCALL); // already locked
    texture->UnlockRect(0);
    RECT r = {2, 1, 4, 3};
    // The rectangle starts at (2, 1), so the first texel of the locked area is the one written
    // above.
    ASSERT_EQ(texture->LockRect(0, &locked, &r, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(static_cast<uint16_t*>(locked.pBits)[0], 0xF800);
    texture->UnlockRect(0);
    // The right edge 6 passes the texture width of 5.
    RECT outside = {4, 0, 6, 1};
    EXPECT_EQ(texture->LockRect(0, &locked, &outside, 0), D3DERR_INVALIDCALL);

    IDirect3DTexture9* dxt = nullptr;
    ASSERT_EQ(device->CreateTexture(8, 8, 0, 0, D3DFMT_DXT5, D3DPOOL_MANAGED, &dxt, nullptr),
              D3D_OK);
    ASSERT_EQ(dxt->LockRect(0, &locked, nullptr, 0), D3D_OK);
    // DXT5 packs 4x4 texel blocks into 16 bytes each, and 8 texels across make two blocks.
    EXPECT_EQ(locked.Pitch, 32); // two blocks of 16 bytes
    dxt->UnlockRect(0);
    D3DSURFACE_DESC desc;
    dxt->GetLevelDesc(3, &desc);
    EXPECT_EQ(desc.Width, 1u);
    EXPECT_EQ(desc.Format, D3DFMT_DXT5);
    EXPECT_EQ(dxt->Release(), 0u);

    IDirect3DVolumeTexture9* volume = nullptr;
    ASSERT_EQ(device->CreateVolumeTexture(4, 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &volume,
                                          nullptr),
              D3D_OK);
    D3DLOCKED_BOX box;
    ASSERT_EQ(volume->LockBox(0, &box, nullptr, 0), D3D_OK);
    // A 4-texel row of 4-byte texels is 16 bytes, and a 4x4 slice is 64 bytes.
    EXPECT_EQ(box.RowPitch, 16);
    EXPECT_EQ(box.SlicePitch, 64);
    volume->UnlockBox(0);
    EXPECT_EQ(volume->Release(), 0u);
    EXPECT_EQ(texture->Release(), 0u);
}

TEST_F(RecordingDeviceTest, StretchRectOnSystemCopiesFiltersLinearly) {
    IDirect3DSurface9* src = nullptr;
    IDirect3DSurface9* dst = nullptr;
    device->CreateOffscreenPlainSurface(4, 2, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &src, nullptr);
    device->CreateOffscreenPlainSurface(2, 1, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &dst, nullptr);
    D3DLOCKED_RECT locked;
    src->LockRect(&locked, nullptr, 0);
    auto* px = static_cast<uint32_t*>(locked.pBits);
    const uint32_t values[8] = {0xFF000000, 0xFF0000FF, 0xFF00FF00, 0xFF00FF00,
                                0xFF000000, 0xFF0000FF, 0xFFFF0000, 0xFFFF0000};
    std::memcpy(px, values, sizeof values);
    src->UnlockRect();
    // Shrinks the 4x2 source to 2x1. Each destination pixel is expected to be the average of the
    // 2x2 block it covers, with halves rounded up. Pixel 0 averages two blacks and two 0xFF blues,
    // and 510/4 = 127.5 becomes 0x80. Pixel 1 averages two greens and two reds, giving 0x80 green
    // and 0x80 red.
    ASSERT_EQ(device->StretchRect(src, nullptr, dst, nullptr, D3DTEXF_LINEAR), D3D_OK);
    dst->LockRect(&locked, nullptr, D3DLOCK_READONLY);
    px = static_cast<uint32_t*>(locked.pBits);
    EXPECT_EQ(px[0], 0xFF000080u);
    EXPECT_EQ(px[1], 0xFF808000u);
    dst->UnlockRect();
    src->Release();
    dst->Release();
}

TEST_F(RecordingDeviceTest, IndicesOutsideTheVerticesAreRefused) {
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DIndexBuffer9* ib = nullptr;
    // 64 bytes hold 4 vertices of 16 bytes each for `XYZRHW`, and the index buffer holds 6 16-bit
    // indices.
    ASSERT_EQ(device->CreateVertexBuffer(4 * 16, 0, D3DFVF_XYZRHW, D3DPOOL_MANAGED, &vb, nullptr),
              D3D_OK);
    ASSERT_EQ(device->CreateIndexBuffer(6 * 2, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr),
              D3D_OK);
    void* data = nullptr;
    ib->Lock(0, 0, &data, 0);
    const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
    std::memcpy(data, indices, sizeof indices);
    ib->Unlock();
    device->SetFVF(D3DFVF_XYZRHW);
    device->SetStreamSource(0, vb, 0, 16);
    device->SetIndices(ib);
    // Two triangles read all six indices, and the largest, 3, is the last of the 4 vertices.
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3D_OK);
    // Base vertex 1 moves index 3 past the fourth vertex; -1 moves index 0 before the first.
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 1, 0, 4, 0, 2), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, -1, 0, 4, 0, 2), D3DERR_INVALIDCALL);
    // A rewritten index buffer is checked again.
    ib->Lock(0, 0, &data, 0);
    // Index 9 sits in the second triangle, so a one-triangle draw that reads only indices 0 to 2
    // still passes.
    static_cast<uint16_t*>(data)[5] = 9;
    ib->Unlock();
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 1), D3D_OK);
    // Plain draws: the range and the layout's bytes per vertex must fit the buffer.
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 1, 1), D3D_OK);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 2, 1), D3DERR_INVALIDCALL);
    device->SetStreamSource(0, vb, 0, 12); // shorter than the 16 bytes XYZRHW needs
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL);
    device->SetStreamSource(0, vb, 0, 16);
    // `MAXD3DDECLLENGTH` + 1 elements with no `D3DDECL_END` marker are expected to be refused.
    std::vector<D3DVERTEXELEMENT9> endless(
        MAXD3DDECLLENGTH + 1, {0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0});
    IDirect3DVertexDeclaration9* decl = nullptr;
    EXPECT_EQ(device->CreateVertexDeclaration(endless.data(), &decl), D3DERR_INVALIDCALL);
    const float vertices[4][4] = {};
    // These calls use the local index array, which still holds 0 to 3. The second call is refused
    // because index 3 is outside its 3 vertices.
    EXPECT_EQ(device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, indices, D3DFMT_INDEX16,
                                             vertices, 16),
              D3D_OK);
    EXPECT_EQ(device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 3, 2, indices, D3DFMT_INDEX16,
                                             vertices, 16),
              D3DERR_INVALIDCALL);
    device->SetStreamSource(0, nullptr, 0, 0);
    device->SetIndices(nullptr);
    vb->Release();
    ib->Release();
}

TEST_F(RecordingDeviceTest, StateBlocksCaptureApplyAndRecord) {
    IDirect3DTexture9* texture = nullptr;
    device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr);
    device->SetTexture(0, texture);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    IDirect3DStateBlock9* saved = nullptr;
    // A `D3DSBT_ALL` block captures the bound texture and takes its own reference on it.
    ASSERT_EQ(device->CreateStateBlock(D3DSBT_ALL, &saved), D3D_OK);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetTexture(0, nullptr);
    EXPECT_EQ(texture->AddRef(), 3u); // ours, the block's and this one
    texture->Release();
    // Applying restores the alpha blend state and the texture binding captured above, and the
    // device again holds a reference to the texture.
    ASSERT_EQ(saved->Apply(), D3D_OK);
    DWORD v = 0;
    device->GetRenderState(D3DRS_ALPHABLENDENABLE, &v);
    EXPECT_EQ(v, static_cast<DWORD>(TRUE));
    IDirect3DBaseTexture9* bound = nullptr;
    device->GetTexture(0, &bound);
    EXPECT_EQ(bound, texture);
    bound->Release();

    // Recording: the changes go into the block and the device keeps its state.
    ASSERT_EQ(device->BeginStateBlock(), D3D_OK);
    // While recording, these setters change only the block, so the device's cull mode keeps its
    // `D3DCULL_CCW` default.
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
    IDirect3DStateBlock9* recorded = nullptr;
    ASSERT_EQ(device->EndStateBlock(&recorded), D3D_OK);
    device->GetRenderState(D3DRS_CULLMODE, &v);
    EXPECT_EQ(v, static_cast<DWORD>(D3DCULL_CCW));
    base->clearCalls();
    recorded->Apply();
    // Applying a recorded block replays exactly the recorded changes through the device's setters:
    // `D3DCULL_CW` is 2 and `D3DTOP_ADD` is 7.
    EXPECT_THAT(base->calls(), ElementsAre("SetRenderState(D3DRS_CULLMODE,2)",
                                           "SetTextureStageState(1,D3DTSS_COLOROP,7)"));
    device->GetTextureStageState(1, D3DTSS_COLOROP, &v);
    EXPECT_EQ(v, static_cast<DWORD>(D3DTOP_ADD));
    // Recording already ended, so a second `EndStateBlock` is refused.
    EXPECT_EQ(device->EndStateBlock(&recorded), D3DERR_INVALIDCALL);
    recorded->Release();
    saved->Release();
    // Unbinds the texture that `saved->Apply()` bound, so our release below is the last one.
    device->SetTexture(0, nullptr);
    EXPECT_EQ(texture->Release(), 0u);
}

TEST(ImageMips, ExplicitLevelsAreBoxFilteredFromTheTop) {
    // A 4x2 texture with 0 levels gets 3 levels: 4x2, 2x1 and 1x1.
    auto image = tavik::gfx::makeImage(D3DRTYPE_TEXTURE, 4, 2, 1, 0, 1, 0, D3DFMT_A8R8G8B8,
                                       D3DPOOL_MANAGED, nullptr);
    ASSERT_EQ(image->levelCount, 3u);
    auto* top = reinterpret_cast<uint32_t*>(image->level(0, 0).bytes.data());
    const uint32_t texels[8] = {0xFF000000, 0xFFFFFFFF, 0xFF0000FF, 0xFF0000FF,
                                0xFFFFFFFF, 0xFF000000, 0xFF0000FF, 0xFF0000FF};
    std::memcpy(top, texels, sizeof texels);
    tavik::gfx::generateMipsOnCpu(*image);
    const auto* one = reinterpret_cast<const uint32_t*>(image->level(0, 1).bytes.data());
    EXPECT_EQ(image->level(0, 1).width, 2u);
    // The top-left 2x2 block holds black, white, white and black, so each colour channel averages
    // 510/4 = 127.5, which rounds to 0x80.
    EXPECT_EQ(one[0], 0xFF808080u); // average of two black and two white texels
    EXPECT_EQ(one[1], 0xFF0000FFu);
    const auto* last = reinterpret_cast<const uint32_t*>(image->level(0, 2).bytes.data());
    // Averages 0xFF808080 and 0xFF0000FF: red and green give 0x80/2 = 0x40, and blue gives (0x80 +
    // 0xFF)/2 = 191.5, which rounds to 0xC0.
    EXPECT_EQ(last[0], 0xFF4040C0u);
}

} // namespace
