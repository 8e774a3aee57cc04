// The skinned-mesh engine on a hand-written two-bone file: poses at three times against values
// worked out by hand, the time rules of drawing, the blend calls, and files with problems.
#include <cmath>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/d3dx/skinned_mesh.h"
#include "platform/gfx/device_base.h"
#include "platform/gfx/direct3d.h"
#include "tests/mesh/blender_fixture.h"
#include "tests/xfile/fixtures.h"
#include "tests/xfile/recording_device.h"

using namespace tavik::d3dx;
using ::testing::Contains;
using ::testing::HasSubstr;

namespace {

class SkinnedMeshTest : public ::testing::Test {
protected:
    void SetUp() override {
        device = xfixtures::createRecordingDevice();
        ASSERT_NE(device, nullptr);
        base = static_cast<tavik::gfx::DeviceBase*>(device);
    }
    void TearDown() override {
        model.reset();
        EXPECT_EQ(device->Release(), 0u);
    }

    void load(const std::string& text) {
        XFile file;
        const XReadResult r = readXFile(text.data(), text.size(), file);
        ASSERT_TRUE(r.ok) << r.error;
        model = SkinnedMesh::create(file, device, nullptr, problems);
        ASSERT_NE(model, nullptr);
    }

    // Bone2 turns about z through (0, 1, 0) by 90 degrees over the two-second cycle; the
    // strip's vertex at (0, 2) follows it alone, the one at (1, 2) half way.
    void expectPose(float degrees) {
        const float a = degrees * 3.14159265f / 180, c = std::cos(a), s = std::sin(a);
        const auto& container = model->containers().at(0);
        const auto posed = model->posedPositions(0);
        ASSERT_EQ(posed.size(), container.restPositions.size());
        for (size_t i = 0; i < posed.size(); ++i) {
            const Vector3 r = container.restPositions[i];
            Vector3 want = r; // (0, 0) and (0, 1) do not move
            if (r.x == 0 && r.y == 2) {
                want = {-s, 1 + c, 0};
            } else if (r.x == 1 && r.y == 2) {
                want = {0.5f * (1 + c - s), 0.5f * (3 + s + c), 0};
            }
            EXPECT_NEAR(posed[i].x, want.x, 1e-5f) << degrees << " vertex " << i;
            EXPECT_NEAR(posed[i].y, want.y, 1e-5f) << degrees << " vertex " << i;
            EXPECT_NEAR(posed[i].z, want.z, 1e-5f) << degrees << " vertex " << i;
        }
    }

    IDirect3DDevice9* device = nullptr;
    tavik::gfx::DeviceBase* base = nullptr;
    std::unique_ptr<SkinnedMesh> model;
    std::vector<std::string> problems;
};

TEST_F(SkinnedMeshTest, TwoBonesPoseAtThreeTimes) {
    load(xfixtures::kTwoBones);
    EXPECT_TRUE(problems.empty());
    EXPECT_DOUBLE_EQ(model->period(), 2.0); // 48 ticks at 24 per second
    model->draw(0);
    expectPose(0);
    model->draw(1);
    expectPose(45);
    // Going back in time restarts the cycle and shows the time asked for.
    model->draw(0.5f);
    expectPose(22.5f);
    EXPECT_NEAR(model->animationTime(), 0.5, 1e-6);
    // Negative times are fractions of the cycle, whatever was drawn before.
    model->draw(-0.5f);
    expectPose(45);
    model->draw(-0.25f);
    expectPose(22.5f);
}

TEST_F(SkinnedMeshTest, DrawingBlendsTwoMatricesAndResetsTheBlend) {
    load(xfixtures::kTwoBones);
    const auto& c = model->containers().at(0);
    ASSERT_TRUE(c.skinned);
    EXPECT_EQ(c.blendInfluences, 2u);
    ASSERT_EQ(c.combinations.size(), 1u);
    EXPECT_EQ(c.mesh->GetFVF(), static_cast<DWORD>(D3DFVF_XYZB1 | D3DFVF_NORMAL));
    base->clearCalls();
    model->draw(1);
    const auto& calls = base->calls();
    EXPECT_THAT(calls, Contains(HasSubstr("NORMALIZENORMALS")));
    // Two world matrices, one weight per vertex, the subset, then blending off again.
    size_t worlds = 0, draws = 0;
    for (const auto& call : calls) {
        worlds += call.rfind("SetTransform(", 0) == 0 &&
                  (call.find("256") != std::string::npos || call.find("257") != std::string::npos ||
                   call.find("WORLD") != std::string::npos);
        draws += call.rfind("DrawIndexedPrimitive(", 0) == 0;
    }
    EXPECT_EQ(worlds, 2u);
    EXPECT_EQ(draws, 1u);
    ASSERT_GE(calls.size(), 2u);
    EXPECT_THAT(calls.back(), HasSubstr("VERTEXBLEND"));
    EXPECT_THAT(calls.back(), ::testing::EndsWith(",0)"));
    D3DMATRIX bone2{};
    device->GetTransform(D3DTS_WORLDMATRIX(1), &bone2);
    // Bone2's matrix turns (0, 2) about (0, 1) by 45 degrees.
    EXPECT_NEAR(0 * bone2._11 + 2 * bone2._21 + bone2._41, -std::sqrt(0.5f), 1e-5f);
}

TEST_F(SkinnedMeshTest, FacesNeedingMoreMatricesThanTheDeviceOffersBlendOnTheProcessor) {
    // One triangle whose corners follow six different bones.
    std::string text = "xof 0303txt 0032\nFrame Root {\n";
    for (int b = 0; b < 6; ++b) {
        text += " Frame B" + std::to_string(b) +
                " { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0," + std::to_string(b) +
                ",0,1;; } }\n";
    }
    text += " Mesh { 3; 0.0;0.0;0.0;, 1.0;0.0;0.0;, 0.0;1.0;0.0;; 1; 3;0,1,2;;\n";
    for (int b = 0; b < 6; ++b) {
        text += "  SkinWeights { \"B" + std::to_string(b) + "\"; 1; " + std::to_string(b / 2) +
                "; 0.5; 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; }\n";
    }
    text += " }\n}\n";
    load(text);
    const auto& c = model->containers().at(0);
    ASSERT_EQ(c.combinations.size(), 1u);
    EXPECT_EQ(c.firstSoftwareCombination, 0u);
    base->clearCalls();
    model->draw(0);
    EXPECT_THAT(base->calls(), Contains(HasSubstr("SetSoftwareVertexProcessing(1)")));
    EXPECT_THAT(base->calls(), Contains(HasSubstr("DrawIndexedPrimitive(")));
    // Vertex k follows bones 2k and 2k + 1, moved up by 2k and 2k + 1: on average 2k + 0.5.
    const auto posed = model->posedPositions(0);
    for (size_t i = 0; i < posed.size(); ++i) {
        const Vector3 r = c.restPositions[i];
        const int k = r.x == 1 ? 1 : r.y == 1 ? 2 : 0;
        EXPECT_NEAR(posed[i].y, r.y + 2.0f * k + 0.5f, 1e-5f);
    }
}

TEST_F(SkinnedMeshTest, ProblemsAreReportedAndLeaveAModelThatDraws) {
    // A bone that names no frame, weights summing to 0.5, an animation of a missing frame and
    // keys out of order; no AnimTicksPerSecond, so 4,800 ticks a second.
    load(R"(xof 0303txt 0032
Frame Root {
 Mesh { 3; 0.0;0.0;0.0;, 1.0;0.0;0.0;, 0.0;1.0;0.0;; 1; 3;0,1,2;;
  SkinWeights { "Nowhere"; 3; 0,1,2; 0.5,0.5,0.5; 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; } }
}
AnimationSet { Animation { { Missing } AnimationKey { 2; 1; 0;3;0,0,0;;; } }
               Animation { { Root } AnimationKey { 2; 2; 9600;3;0,4,0;;, 0;3;0,0,0;;; } } }
)");
    EXPECT_THAT(problems, Contains(HasSubstr("bone 'Nowhere' names no frame")));
    EXPECT_THAT(problems, Contains(HasSubstr("weights of 3 vertices do not sum to one")));
    EXPECT_THAT(problems, Contains(HasSubstr("animation of 'Missing' names no frame")));
    EXPECT_DOUBLE_EQ(model->period(), 2.0);
    model->draw(1); // half way through the sorted keys: Root moved up by 2
    for (const Vector3& p : model->posedPositions(0)) {
        EXPECT_GE(p.y, 2.0f - 1e-5f);
    }
    // A file whose animation has no length draws its first pose at any time.
    model.reset();
    problems.clear();
    load("xof 0303txt 0032\nFrame Root { Mesh { 3; 0.0;0.0;0.0;, 1.0;0.0;0.0;, 0.0;1.0;0.0;; 1; "
         "3;0,1,2;; } }\nAnimationSet { Animation { { Root } AnimationKey { 2; 1; 0;3;0,5,0;;; } "
         "} }\n");
    EXPECT_EQ(model->period(), 0.0);
    // Drawing leaves the world transform as the last bone matrix set; start from identity.
    const D3DMATRIX identity{{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}};
    device->SetTransform(D3DTS_WORLD, &identity);
    for (float t : {3.0f, -0.5f}) {
        device->SetTransform(D3DTS_WORLD, &identity);
        model->draw(t);
        EXPECT_NEAR(model->posedPositions(0).at(0).y, 5.0f, 1e-6f) << t;
    }
}

TEST_F(SkinnedMeshTest, BlenderCharacterMovesAsItsKeysSay) {
    load(blender::file());
    EXPECT_TRUE(problems.empty()) << problems.front();
    EXPECT_NEAR(model->period(), 30.0 / 4800, 1e-12);
    const auto& container = model->containers().at(0);
    ASSERT_TRUE(container.skinned);
    const D3DMATRIX identity{{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}};
    // draw(0) is tick 0, the rest pose; -0.5 the middle of the cycle, tick 15, on a key;
    // -0.25 tick 7.5, half way between two keys about one axis: the mean of their angles.
    struct Case {
        float t;
        double turn, bend;
    };
    const Case cases[] = {
        {0, 0, 0},
        {-0.5f, blender::turn(15), blender::bend(15)},
        {-0.25f, (blender::turn(7) + blender::turn(8)) / 2,
         (blender::bend(7) + blender::bend(8)) / 2},
        {0, 0, 0},
    };
    for (const Case& c : cases) {
        device->SetTransform(D3DTS_WORLD, &identity);
        model->draw(c.t);
        const auto posed = model->posedPositions(0);
        ASSERT_EQ(posed.size(), container.restPositions.size());
        for (size_t i = 0; i < posed.size(); ++i) {
            const Vector3 r = container.restPositions[i];
            const int rung = static_cast<int>(std::lround((r.z + 0.1) * 2));
            const auto want = blender::expected({r.x, r.y, r.z}, rung, c.turn, c.bend);
            EXPECT_NEAR(posed[i].x, want[0], 1e-4) << c.t << " vertex " << i;
            EXPECT_NEAR(posed[i].y, want[1], 1e-4) << c.t << " vertex " << i;
            EXPECT_NEAR(posed[i].z, want[2], 1e-4) << c.t << " vertex " << i;
        }
    }
    // The top rung moves by about sin(6.5 degrees) times its height over the bent bone.
    device->SetTransform(D3DTS_WORLD, &identity);
    model->draw(0);
    const auto start = model->posedPositions(0);
    device->SetTransform(D3DTS_WORLD, &identity);
    model->draw(-0.5f);
    const auto middle = model->posedPositions(0);
    float moved = 0;
    for (size_t i = 0; i < start.size(); ++i) {
        moved = std::max(moved, std::fabs(middle[i].z - start[i].z));
    }
    EXPECT_GT(moved, 0.05f);
}

} // namespace
