// Device call sequences of the cube render and the supersampling overlay (recording backend).
#include "texture_test_support.h"

#include "platform/d3dx/math3d.h"

#include <gmock/gmock.h>

#include <cstring>

namespace {

// Copies the 16 floats byte for byte, which relies on Matrix4 having the same size and layout as
// D3DMATRIX.
D3DMATRIX toDevice(const Matrix4& m) {
    D3DMATRIX d;
    std::memcpy(&d, &m, sizeof d);
    return d;
}
// A bitwise comparison: the restored transform must be exactly the saved matrix, not one
// recomputed to within rounding.
bool sameMatrix(const D3DMATRIX& a, const Matrix4& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}
// rfind from position 0 only matches the prefix at the start, so this keeps the calls that begin
// with prefix, in the order they were recorded.
std::vector<std::string> callsStartingWith(const std::vector<std::string>& calls,
                                           const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& c : calls)
        if (c.rfind(prefix, 0) == 0)
            out.push_back(c);
    return out;
}

} // namespace

using RenderTargetCallsTest = TextureTest;

TEST_F(RenderTargetCallsTest, CubeFacesAreDrawnAndTheDeviceGetsItsStateBack) {
    scene("world",
          "int faces = 0; void draw() { faces++; logPrint(\"face \" + faces + \"\\n\"); }");
    // The second cube is default-constructed, so its render must draw nothing: the log below
    // counts six faces, all of them from the first cube.
    scene("main", R"(
        void go() {
            cubeTexture c = createCubeTexture(16);
            c.renderToFromPosition(vector3(1, 2, 3), 2.0f, "world", "draw");
            cubeTexture none;
            none.renderToFromPosition(vector3(0, 0, 0), 1.0f, "world", "draw");
        })");
    const Matrix4 view = matrixLookAtLH({0, 0, -5}, {0, 0, 0}, {0, 1, 0});
    const Matrix4 projection = matrixPerspectiveFovLH(0.8f, 1.25f, 1.0f, 50.0f);
    const D3DMATRIX deviceView = toDevice(view), deviceProjection = toDevice(projection);
    device->SetTransform(D3DTS_VIEW, &deviceView);
    device->SetTransform(D3DTS_PROJECTION, &deviceProjection);
    IDirect3DSurface9* backBuffer = nullptr;
    device->GetRenderTarget(0, &backBuffer);
    // Drops the setup's own calls so that the counts below cover only the script run.
    base->clearCalls();

    run("main", "go");

    EXPECT_EQ(takeLog(), "face 1\nface 2\nface 3\nface 4\nface 5\nface 6\n");
    D3DMATRIX after{};
    device->GetTransform(D3DTS_VIEW, &after);
    EXPECT_TRUE(sameMatrix(after, view));
    device->GetTransform(D3DTS_PROJECTION, &after);
    EXPECT_TRUE(sameMatrix(after, projection));
    // The cube render's projection has a quarter-turn field of view (about pi / 2) and aspect 1.
    // The render states' camera keeps it after the run, even though the device's own projection is
    // restored.
    const Matrix4 cube = matrixPerspectiveFovLH(1.5707964f, 1.0f, 1.0f, 200.0f);
    EXPECT_EQ(std::memcmp(&states->camera().projection, &cube, sizeof cube), 0);
    IDirect3DSurface9* target = nullptr;
    device->GetRenderTarget(0, &target);
    EXPECT_EQ(target, backBuffer);
    target->Release();
    backBuffer->Release();

    const auto& calls = base->calls();
    EXPECT_EQ(callsStartingWith(calls, "Clear(").size(), 6u);
    EXPECT_THAT(callsStartingWith(calls, "Clear("), ::testing::Each("Clear(0,3,16711680,1,0)"));
    // Seven render-target changes: one per face, and one that puts back the back buffer, as the
    // GetRenderTarget check above confirms.
    EXPECT_EQ(callsStartingWith(calls, "SetRenderTarget(0,").size(), 7u);
    EXPECT_EQ(callsStartingWith(calls, "SetDepthStencilSurface(").size(), 6u);
    // Six face views, then the saved view and projection.
    const std::vector<std::string> views = callsStartingWith(calls, "SetTransform(D3DTS_VIEW,");
    ASSERT_EQ(views.size(), 7u);
    // The third face looks from the given position along +y, with -z up, which is +Y in Direct3D's
    // cube face order (+X, -X, +Y, -Y, +Z, -Z).
    const D3DMATRIX upFace = toDevice(matrixLookAtLH({1, 2, 3}, {1, 3, 3}, {0, 0, -1}));
    IDirect3DDevice9* d = device;
    // Replays the same call on an empty log, so views[2] is compared with the exact text the
    // recorder writes for that matrix.
    base->clearCalls();
    d->SetTransform(D3DTS_VIEW, &upFace);
    EXPECT_EQ(views[2], base->calls().at(0));
}

TEST_F(RenderTargetCallsTest, SupersampleOverlayDrawsFourOffsetsThenLogsItsBlendStates) {
    writeFile("one.dds", argbDds(1, 1, {0xFFFFFFFF}));
    scene("main", R"(
        void go() {
            texture t = createTextureFromFile("one.dds");
            t.renderSupersampleOverlayForVertexShader(3, 4);
        })");
    const Matrix4 view = matrixTranslation(5, 6, 7);
    const D3DMATRIX deviceView = toDevice(view);
    device->SetTransform(D3DTS_VIEW, &deviceView);
    // Marks the render-state stacks before the run so that unwind below can undo what the overlay
    // set.
    states->initStacks();
    states->mark();
    base->clearCalls();
    run("main", "go");

    std::vector<std::string> draws;
    // Keeps only state, vertex-format and draw calls, so the expected list does not depend on any
    // texture or transform calls in between.
    for (const std::string& c : base->calls())
        if (c.rfind("SetRenderState", 0) == 0 || c.rfind("SetFVF", 0) == 0 ||
            c.rfind("DrawPrimitiveUP", 0) == 0 || c.rfind("SetTextureStageState", 0) == 0)
            draws.push_back(c);
    std::vector<std::string> expected;
    // Each of the four passes turns depth writes off only around its own draw, a strip of two
    // triangles with 20-byte vertices.
    for (int k = 0; k < 4; ++k)
        expected.insert(expected.end(),
                        {"SetRenderState(D3DRS_ZWRITEENABLE,0)", "SetFVF(258)",
                         "DrawPrimitiveUP(5,2,20)", "SetRenderState(D3DRS_ZWRITEENABLE,1)"});
    // After the passes come the blend and texture-stage states, which are still set when the call
    // returns.
    expected.insert(expected.end(),
                    {"SetRenderState(D3DRS_SRCBLEND,2)", "SetRenderState(D3DRS_DESTBLEND,2)",
                     "SetRenderState(D3DRS_ALPHABLENDENABLE,0)",
                     "SetTextureStageState(0,D3DTSS_ALPHAOP,2)",
                     "SetTextureStageState(0,D3DTSS_ALPHAARG1,2)",
                     "SetTextureStageState(0,D3DTSS_RESULTARG,1)"});
    EXPECT_EQ(draws, expected);
    const std::vector<std::string> views =
        callsStartingWith(base->calls(), "SetTransform(D3DTS_VIEW,");
    ASSERT_EQ(views.size(), 5u);
    base->clearCalls();
    // One view translation per pass, at (0,0), (0,1), (1,0) and (1,1), followed by the view the
    // test set. Replaying them gives the recorder's exact text for comparison.
    for (const auto& [i, j] : {std::pair{0, 0}, {0, 1}, {1, 0}, {1, 1}}) {
        const D3DMATRIX offset =
            toDevice(matrixTranslation(static_cast<float>(i), static_cast<float>(j), 0));
        device->SetTransform(D3DTS_VIEW, &offset);
    }
    device->SetTransform(D3DTS_VIEW, &deviceView);
    EXPECT_EQ(views, base->calls());

    // The blend states belong to the callback: unwinding gives the device's defaults back.
    states->unwind();
    DWORD destBlend = 0;
    device->GetRenderState(D3DRS_DESTBLEND, &destBlend);
    // D3DBLEND_ZERO is Direct3D's default DESTBLEND, so unwinding to the mark gives back the value
    // the device had before the run.
    EXPECT_EQ(destBlend, static_cast<DWORD>(D3DBLEND_ZERO));
}
