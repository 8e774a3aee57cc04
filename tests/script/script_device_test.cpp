/*
 * Checks that scripts drive the graphics device. The fixture hands a 64 by 32 recording test
 * device to the script services and copies the world transform in and out as a Matrix4. A script's
 * matrix stack push and pop can then be checked against the device, and a zero-argument
 * perspective against explicit values.
 */
#include "script_test_support.h"
#include "tests/support/test_device.h"

#include <cstring>

namespace {

class ScriptDeviceTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        ASSERT_TRUE(device_);
        services_.services.device = device_.get();
    }
    Matrix4 world() {
        D3DMATRIX m;
        device_->GetTransform(D3DTS_WORLD, &m);
        Matrix4 r;
        // The byte copy assumes Matrix4 has the same layout as D3DMATRIX, sixteen floats.
        std::memcpy(&r, &m, sizeof r);
        return r;
    }
    void setWorld(const Matrix4& w) {
        D3DMATRIX m;
        std::memcpy(&m, &w, sizeof m);
        device_->SetTransform(D3DTS_WORLD, &m);
    }

    TestDevice device_{GraphicsBackend::Recording, 64, 32};
};

TEST_F(ScriptDeviceTest, PushWMAndPopWMRestoreTheDeviceWorldMatrix) {
    setWorld(matrixTranslation(5, 6, 7));
    EXPECT_EQ(run("matrixStack s; s.pushWM(); logPrint(s.getTop()._41 + ' '); "
                  "s.translate(1, 0, 0); s.updateWorldMatrix(); s.popWM(); "
                  "s.loadWorldMatrix(); logPrint(s.getTop()._42 + '');"),
              "5 6");
    EXPECT_EQ(world().m[3][0], 5.0f);
    run("matrixStack s; s.pushWM(); s.translate(1, 0, 0); s.updateWorldMatrix();");
    // Without popWM the translated matrix stays on the device: 5 + 1 = 6.
    EXPECT_EQ(world().m[3][0], 6.0f);
}

TEST_F(ScriptDeviceTest, PerspectiveWithZerosUsesTheViewportAndDefaults) {
    // The aspect 64/32 = 2 matches the device size, so _11 / _22 = 1/2 prints 0.5.
    EXPECT_EQ(run("matrix4 a; a.perspective(0, 0, 0, 0); matrix4 b; b.perspective(45.0f, "
                  "64.0f / 32.0f, 0.1f, 100.0f); "
                  "if (a._11 == b._11 && a._22 == b._22 && a._33 == b._33 && a._43 == b._43 && "
                  "a._34 == b._34) logPrint('same ' + a._11 / a._22);"),
              "same 0.5");
}

} // namespace
