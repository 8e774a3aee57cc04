#include "platform/gfx/direct3d.h"
#include "script/types/script_device.h"
#include "script_test_support.h"

#include <cstring>

namespace {

class ScriptDeviceTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        d3d_ = Direct3DCreate9(D3D_SDK_VERSION, GraphicsBackend::Recording);
        ASSERT_NE(d3d_, nullptr);
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = 64;
        pp.BackBufferHeight = 32;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, nullptr,
                                     D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device_),
                  D3D_OK);
        setScriptDevice(device_);
    }
    void TearDown() override {
        setScriptDevice(nullptr);
        if (device_)
            device_->Release();
        if (d3d_)
            d3d_->Release();
        ScriptTest::TearDown();
    }
    Matrix4 world() {
        D3DMATRIX m;
        device_->GetTransform(D3DTS_WORLD, &m);
        Matrix4 r;
        std::memcpy(&r, &m, sizeof r);
        return r;
    }
    void setWorld(const Matrix4& w) {
        D3DMATRIX m;
        std::memcpy(&m, &w, sizeof m);
        device_->SetTransform(D3DTS_WORLD, &m);
    }

    IDirect3D9* d3d_ = nullptr;
    IDirect3DDevice9* device_ = nullptr;
};

TEST_F(ScriptDeviceTest, PushWMAndPopWMRestoreTheDeviceWorldMatrix) {
    setWorld(matrixTranslation(5, 6, 7));
    EXPECT_EQ(run("matrixStack s; s.pushWM(); logPrint(s.getTop()._41 + ' '); "
                  "s.translate(1, 0, 0); s.updateWorldMatrix(); s.popWM(); "
                  "s.loadWorldMatrix(); logPrint(s.getTop()._42 + '');"),
              "5 6");
    EXPECT_EQ(world().m[3][0], 5.0f);
    run("matrixStack s; s.pushWM(); s.translate(1, 0, 0); s.updateWorldMatrix();");
    EXPECT_EQ(world().m[3][0], 6.0f);
}

TEST_F(ScriptDeviceTest, PerspectiveWithZerosUsesTheViewportAndDefaults) {
    EXPECT_EQ(run("matrix4 a; a.perspective(0, 0, 0, 0); matrix4 b; b.perspective(45.0f, "
                  "64.0f / 32.0f, 0.1f, 100.0f); "
                  "if (a._11 == b._11 && a._22 == b._22 && a._33 == b._33 && a._43 == b._43 && "
                  "a._34 == b._34) logPrint('same ' + a._11 / a._22);"),
              "same 0.5");
}

} // namespace
