// The live world: the stepping rule, falling and resting, body operations, joints, bad calls,
// the pool limits and determinism.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "physics/world.h"

namespace {

using tavik::physics::Capacity;
using tavik::physics::StepResult;
using tavik::physics::World;
using Kind = StepResult::Kind;

struct Logged {
    std::vector<std::string> lines;
    tavik::physics::PhysicsLog sink() {
        return [this](const std::string& s) { lines.push_back(s); };
    }
};

// A flat square of two triangles at y = 0, in a 32-byte vertex layout (position, normal, uv)
// as a mesh's vertex buffer holds it.
void setFloor(World& world, float half = 50.0f) {
    struct Vertex {
        float p[3], n[3], uv[2];
    };
    const Vertex v[4] = {{{-half, 0, -half}, {0, 1, 0}, {0, 0}},
                         {{half, 0, -half}, {0, 1, 0}, {1, 0}},
                         {{half, 0, half}, {0, 1, 0}, {1, 1}},
                         {{-half, 0, half}, {0, 1, 0}, {0, 1}}};
    const std::uint16_t idx[6] = {0, 2, 1, 0, 3, 2};
    ASSERT_TRUE(world.setCollisionMesh({reinterpret_cast<const std::uint8_t*>(v), sizeof v},
                                       sizeof(Vertex), 4, idx));
}

// Advances exactly n steps through the stepping rule.
void run(World& world, int n) {
    if (world.lastTime() == -1.0f)
        world.step(0.0f);
    for (int i = 0; i < n; ++i) {
        // A hair past each hundredth so float rounding never drops a step.
        world.step(world.lastTime() + 0.0105f);
    }
}

TEST(PhysicsStep, FollowsTheStepRule) {
    World world({0, -10, 0});
    struct Call {
        float t;
        Kind kind;
        int steps;
        float lastTime;
    };
    const Call calls[] = {
        {4.0f, Kind::Started, 0, 4.0f},      {4.0625f, Kind::Simulated, 6, 4.06f},
        {4.065f, Kind::Simulated, 0, 4.06f}, {4.0699f, Kind::Simulated, 0, 4.06f},
        {4.0f, Kind::Simulated, 0, 4.06f},   {-1.0f, Kind::Reset, 0, -1.0f},
        {4.0f, Kind::Started, 0, 4.0f},      {4.03125f, Kind::Simulated, 3, 4.03f},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.t);
        const StepResult r = world.step(c.t);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.steps, c.steps);
        EXPECT_FLOAT_EQ(world.lastTime(), c.lastTime);
        EXPECT_EQ(r.draws(), c.kind == Kind::Simulated);
    }
}

TEST(PhysicsStep, HundredStepsPerSecondAtAnyFrameRate) {
    for (int fps : {30, 60, 120, 144}) {
        SCOPED_TRACE(fps);
        World world({0, 0, 0});
        world.step(10.0f);
        int total = 0, idle = 0;
        for (int frame = 1; frame <= fps * 2; ++frame) {
            const int k = world.step(10.0f + static_cast<float>(frame) / fps).steps;
            total += k;
            idle += k == 0;
        }
        // The remainder below one hundredth carries over: 200 steps in two seconds, give or
        // take the last one that float rounding may leave for the next call.
        EXPECT_GE(total, 199);
        EXPECT_LE(total, 200);
        if (fps == 120) {
            EXPECT_NEAR(idle, fps * 2 / 6, 2);
        }
    }
}

// Bullet integrates velocity first, then position (semi-implicit Euler), so after n free-fall
// steps of h the height is y0 - g h^2 n(n+1)/2 exactly up to float rounding.
TEST(PhysicsBodies, DroppedBoxFallsAndRestsOnTheTerrain) {
    World world({0, -10, 0});
    setFloor(world);
    // No bounce: a flat landing then has nothing to tip the box over. Away from the floor's
    // diagonal edge, where contacts with the inner edge would kick it sideways.
    world.setMaterial(0.4f, 0.0f);
    const int box = world.addBoxBody({1, 1, 1}, {10, 5, -10});
    ASSERT_EQ(box, 0);
    run(world, 50);
    EXPECT_NEAR(world.position(box).y, 5.0f - 10.0f * 0.0001f * 50 * 51 / 2, 1e-4f);
    EXPECT_NEAR(world.velocity(box).y, -5.0f, 1e-4f);
    run(world, 350);
    // Resting on its face: the centre half a unit above the floor. Bullet resolves contacts
    // with a small allowed penetration (its contact slop and error reduction leave a few
    // millimetres while settling), and the landing spreads its impulse over contact points
    // solved one after another, which leaves millimetres of sideways slip: 1 cm covers both.
    const Vector3 p = world.position(box);
    EXPECT_NEAR(p.y, 0.5f, 0.01f);
    EXPECT_NEAR(p.x, 10.0f, 0.01f);
    EXPECT_NEAR(p.z, -10.0f, 0.01f);
    EXPECT_NEAR(world.velocity(box).y, 0.0f, 0.01f);
    EXPECT_NEAR(std::fabs(world.rotation(box).w), 1.0f, 1e-3f);
}

// More resting contacts than the world keeps ready-made (512): the rest are made as needed.
TEST(PhysicsBodies, ContactsBeyondThePoolStillHold) {
    World world({0, -10, 0});
    setFloor(world);
    world.setMaterial(0.4f, 0.0f);
    std::vector<int> boxes;
    for (int i = 0; i < 25; ++i)
        for (int k = 0; k < 24; ++k)
            boxes.push_back(
                world.addBoxBody({1, 1, 1}, {-36.0f + 3.0f * i, 0.5f, -35.0f + 3.0f * k}));
    run(world, 50);
    int resting = 0;
    for (int box : boxes)
        resting += std::fabs(world.position(box).y - 0.5f) < 0.02f ? 1 : 0;
    EXPECT_EQ(resting, 600);
}

TEST(PhysicsBodies, DefaultMaterialBouncesAtHalfTheSpeed) {
    World world({0, -10, 0});
    setFloor(world);
    const int box = world.addBoxBody({1, 1, 1}, {10, 5, -10});
    // Contact after falling about 4.5 (a little more, as the box sinks in during the step of
    // contact): 9.5 to 9.8 down, so half of that back up. Multiplying the two objects'
    // restitutions, as Bullet does by itself, would give a quarter.
    float up = 0;
    for (int i = 0; i < 110; ++i) {
        run(world, 1);
        up = std::max(up, world.velocity(box).y);
    }
    EXPECT_GT(up, 4.0f);
    EXPECT_LT(up, 5.0f);
}

TEST(PhysicsBodies, MassInertiaImpulsesAndMomentum) {
    World world({0, 0, 0});
    const int b = world.addBody({0, 0, 0});
    world.addBoxGeometry(b, {0, 0, 0}, {1, 3, 2});
    EXPECT_FLOAT_EQ(world.mass(b), 1.0f);
    EXPECT_FLOAT_EQ(world.inertiaDiagonal(b).x, 2.0f / 3.0f);

    world.setInertiaTensorBoxAndMass(b, {1, 3, 2}, 1.0f);
    EXPECT_FLOAT_EQ(world.inertiaDiagonal(b).y, 6.0f);

    world.setAngularMomentum(b, {0, 6, 0});
    EXPECT_NEAR(world.angularVelocity(b).y, 1.0f, 1e-6f);
    world.applyTwist(b, {12, 0, 0});
    EXPECT_NEAR(world.angularVelocity(b).x, 2.0f, 1e-6f);
    EXPECT_NEAR(world.angularVelocity(b).y, 0.0f, 1e-6f);

    world.setMass(b, 2.0f);
    world.setVelocity(b, {0, 0, 0});
    world.applyImpulse(b, {2, 0, 0});
    EXPECT_NEAR(world.velocity(b).x, 1.0f, 1e-6f);

    // At a point one unit above the centre: (0,1,0) x (0,0,6) = (6,0,0) of angular momentum.
    world.applyTwist(b, {0, 0, 0});
    world.applyImpulseToPoint(b, {0, 0, 6}, {0, 1, 0});
    EXPECT_NEAR(world.velocity(b).z, 3.0f, 1e-6f);
    EXPECT_NEAR(world.angularVelocity(b).x, 1.0f, 1e-5f);
}

TEST(PhysicsBodies, ForcesAreHeldAndGravityIsPerBody) {
    World world({0, -10, 0});
    const int held = world.addBoxBody({1, 1, 1}, {0, 0, 0});
    const int floating = world.addBoxBody({1, 1, 1}, {5, 0, 0});
    const int falling = world.addBoxBody({1, 1, 1}, {10, 0, 0});
    world.setForce(held, {0, 10, 0});
    world.setGravityEnable(floating, false);
    run(world, 100);
    EXPECT_NEAR(world.position(held).y, 0.0f, 1e-5f);
    EXPECT_NEAR(world.position(floating).y, 0.0f, 1e-5f);
    EXPECT_LT(world.position(falling).y, -4.9f);

    world.setForce(held, {0, 0, 0});
    world.setGravityEnable(floating, true);
    run(world, 10);
    EXPECT_LT(world.position(held).y, -0.05f);
    EXPECT_LT(world.position(floating).y, -0.05f);
}

TEST(PhysicsBodies, BadCallsAreIgnoredWithALogLine) {
    Logged log;
    World world({0, -10, 0}, log.sink());
    const float nan = std::nanf("");
    EXPECT_EQ(world.addBody({nan, 0, 0}), -1);
    const int b = world.addBoxBody({1, 1, 1}, {0, 10, 0});
    world.setMass(b, 0.0f);
    world.setMass(b, -1.0f);
    world.setMass(b, nan);
    world.setInertiaTensorBoxAndMass(b, {1, 1, 1}, 0.0f);
    world.setPosition(b, {nan, 0, 0});
    world.setVelocity(b, {0, INFINITY, 0});
    world.applyImpulse(b, {nan, 0, 0});
    world.setRotation(b, {0, 0, 0, 0});
    world.addBoxGeometry(b, {0, 0, 0}, {0, 1, 1});
    world.applyImpulse(7, {1, 0, 0});
    world.applyImpulse(-1, {1, 0, 0});
    EXPECT_EQ(log.lines.size(), 12u);
    EXPECT_FLOAT_EQ(world.mass(b), 1.0f);

    // Still a dynamic body with finite state: a zero mass made nothing static.
    run(world, 20);
    const Vector3 p = world.position(b);
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
    EXPECT_LT(p.y, 9.9f);

    // Removed objects keep their number and ignore further calls.
    world.removeBody(b);
    const int next = world.addBoxBody({1, 1, 1}, {0, 0, 0});
    EXPECT_EQ(next, 1);
    log.lines.clear();
    world.applyImpulse(b, {1, 0, 0});
    world.removeBody(b);
    EXPECT_EQ(log.lines.size(), 2u);
    const Vector3 frozen = world.position(b);
    run(world, 10);
    EXPECT_FLOAT_EQ(world.position(b).y, frozen.y);
}

TEST(PhysicsBodies, CollisionMeshRefusesIndicesPastItsVertices) {
    Logged log;
    World world({0, -10, 0}, log.sink());
    const float v[9] = {0, 0, 0, 1, 0, 0, 0, 0, 1};
    const std::uint16_t bad[3] = {0, 1, 3};
    EXPECT_FALSE(
        world.setCollisionMesh({reinterpret_cast<const std::uint8_t*>(v), sizeof v}, 12, 3, bad));
    EXPECT_THAT(log.lines, testing::ElementsAre(testing::HasSubstr("past the vertices")));
}

TEST(PhysicsLimits, PoolsStopAtTheirSizesAndLogOnce) {
    Logged log;
    World world({0, 0, 0}, log.sink());
    for (int i = 0; i < Capacity::rigidBodies; ++i)
        ASSERT_EQ(world.addBody({static_cast<float>(i) * 3, 0, 0}), i);
    world.removeBody(5);
    EXPECT_EQ(world.addBody({0, 0, 0}), -1);
    EXPECT_EQ(world.addBoxBody({1, 1, 1}, {0, 0, 0}), -1);
    EXPECT_EQ(log.lines.size(), 1u);

    // Two geometries per body fills the geometry pool exactly.
    log.lines.clear();
    for (int i = 0; i < Capacity::rigidBodies; ++i)
        if (i != 5)
            for (int g = 0; g < 2; ++g)
                world.addBoxGeometry(i, {0, static_cast<float>(g) * 2, 0}, {1, 1, 1});
    EXPECT_TRUE(log.lines.empty());
    world.addBoxGeometry(6, {0, 5, 0}, {1, 1, 1});
    world.addSphereGeometry(7, {0, 5, 0}, 1.0f);
    world.addBoxGeometry(8, {0, 5, 0}, {1, 1, 1});
    EXPECT_EQ(log.lines.size(), 1u);

    log.lines.clear();
    for (int i = 0; i < Capacity::joints; ++i)
        ASSERT_EQ(world.createJoint(0, 1, i % 2 == 0), i);
    EXPECT_EQ(world.createJoint(2, 3, false), -1);
    EXPECT_EQ(world.createJointWorld(2), -1);
    EXPECT_EQ(log.lines.size(), 1u);
}

// Bodies created at one point all touch each other: 300 of them are 44,850 pairs. The world
// keeps its cap of touching pairs and says so once.
TEST(PhysicsLimits, CoincidentBodiesKeepTheContactCapAndLogOnce) {
    Logged log;
    World world({0, -10, 0}, log.sink(), 200);
    setFloor(world);
    std::vector<int> boxes;
    for (int i = 0; i < 300; ++i)
        boxes.push_back(world.addBoxBody({1, 1, 1}, {0, 3, 0}));
    int most = 0;
    world.step(0.0f);
    for (int frame = 1; frame <= 10; ++frame) {
        world.step(frame * 0.0305f); // three steps a frame
        most = std::max(most, world.contactPairs());
    }
    EXPECT_GT(most, 100);
    EXPECT_LE(most, 200);
    const auto capped = std::count_if(log.lines.begin(), log.lines.end(), [](const auto& l) {
        return l.find("at most 200 touching pairs") != std::string::npos;
    });
    EXPECT_EQ(capped, 1);
    EXPECT_EQ(log.lines.size(), 1u);
    // Recording steps the same world: still within the cap, no second line.
    EXPECT_TRUE(world.bake(1, 1.2f, 0.05f));
    EXPECT_LE(world.contactPairs(), 200);
    EXPECT_EQ(log.lines.size(), 1u);

    // Two bodies of 40 boxes each, at one point: 1,600 pairs of touching boxes in one pair of
    // bodies.
    Logged two;
    World compound({0, 0, 0}, two.sink(), 200);
    const int a = compound.addBody({0, 0, 0}), b = compound.addBody({0, 0.1f, 0});
    for (int i = 0; i < 40; ++i) {
        compound.addBoxGeometry(a, {0, 0, 0}, {1, 1, 1});
        compound.addBoxGeometry(b, {0, 0, 0}, {1, 1, 1});
    }
    run(compound, 3);
    EXPECT_EQ(compound.contactPairs(), 200);
    EXPECT_EQ(two.lines.size(), 1u);

    // The default leaves a real pile alone: 64 boxes in a tower of four columns.
    Logged quiet;
    World tower({0, -10, 0}, quiet.sink());
    setFloor(tower);
    for (int i = 0; i < 64; ++i)
        tower.addBoxBody({1, 1, 1}, {static_cast<float>(i % 4) * 1.01f, 0.5f + (i / 4) * 1.01f, 0});
    run(tower, 50);
    EXPECT_GT(tower.contactPairs(), 60);
    EXPECT_TRUE(quiet.lines.empty());
}

TEST(PhysicsLimits, AnimatedBodiesShareOnePool) {
    Logged log;
    World world({0, 0, 0}, log.sink());
    for (int i = 0; i < Capacity::animatedBodies / 2; ++i) {
        ASSERT_EQ(world.addEnvObject({1, 1, 1}, {static_cast<float>(i) * 2, 0, 0}), i);
        ASSERT_EQ(
            world.addEnvironmentBox({static_cast<float>(i) * 2, 5, 0}, {1, 1, 1}, {0, 0, 0, 1}), i);
    }
    EXPECT_EQ(world.addEnvObject({1, 1, 1}, {0, 0, 0}), -1);
    EXPECT_EQ(world.addEnvironmentBox({0, 0, 0}, {1, 1, 1}, {0, 0, 0, 1}), -1);
    EXPECT_EQ(log.lines.size(), 1u);
    // Freed animated bodies return to the pool.
    world.removeEnvObject(3);
    EXPECT_EQ(world.addEnvObject({1, 1, 1}, {0, 0, 0}), Capacity::animatedBodies / 2);
}

// The tip of a swinging body relative to its anchor, as an angle below the horizontal.
float swingAngle(World& world, int anchor, int tip) {
    const Vector3 a = world.position(anchor), b = world.position(tip);
    return std::atan2(a.y - b.y, b.x - a.x);
}

TEST(PhysicsJoints, HoldTheirAnchorsAndLimits) {
    World world({0, -10, 0});
    // A chain hanging from a world joint: each link keeps its distance to the one before.
    std::vector<int> chain;
    for (int i = 0; i < 4; ++i)
        chain.push_back(world.addBoxBody({0.5f, 0.5f, 0.5f}, {static_cast<float>(i), 10, 0}));
    world.createJointWorld(chain[0]);
    for (int i = 1; i < 4; ++i)
        world.createJoint(chain[i - 1], chain[i], false);
    run(world, 300);
    EXPECT_NEAR(world.position(chain[0]).x, 0.0f, 0.02f);
    EXPECT_NEAR(world.position(chain[0]).y, 10.0f, 0.02f);
    for (int i = 1; i < 4; ++i) {
        const Vector3 a = world.position(chain[i - 1]), b = world.position(chain[i]);
        EXPECT_NEAR(std::hypot(b.x - a.x, b.y - a.y, b.z - a.z), 1.0f, 0.03f) << i;
    }
    EXPECT_LT(world.position(chain[3]).y, 8.0f); // it swung down

    // A heavy, hardly turning anchor held in place, with a link on its +x side: the cone of
    // 1 radian stops the link's swing, the plain joint lets it hang straight down.
    for (bool limited : {true, false}) {
        SCOPED_TRACE(limited);
        World w({0, -10, 0});
        const int anchor = w.addBoxBody({0.5f, 0.5f, 0.5f}, {0, 0, 0});
        w.setInertiaTensorBoxAndMass(anchor, {100, 100, 100}, 1000.0f);
        w.createJointWorld(anchor);
        const int link = w.addBoxBody({0.5f, 0.5f, 0.5f}, {1, 0, 0});
        w.createJoint(anchor, link, limited);
        // Undamped, the link swings back and forth: its widest swing is what the limit bounds.
        float angle = 0;
        for (int i = 0; i < 200; ++i) {
            run(w, 1);
            angle = std::max(angle, swingAngle(w, anchor, link));
        }
        if (limited)
            EXPECT_LT(angle, 1.1f);
        else
            EXPECT_GT(angle, 1.4f);
    }
}

TEST(PhysicsJoints, ImpulseWakesJoinedBodies) {
    World world({0, -10, 0});
    setFloor(world);
    const int a = world.addBoxBody({1, 1, 1}, {0, 0.5f, 0});
    const int b = world.addBoxBody({1, 1, 1}, {3, 0.5f, 0});
    world.createJoint(a, b, false);
    run(world, 400);
    ASSERT_TRUE(world.sleeping(a));
    ASSERT_TRUE(world.sleeping(b));
    world.applyImpulse(a, {0, 5, 0});
    EXPECT_FALSE(world.sleeping(b));
}

// Bytes of every body's pose after a busy scene: boxes and spheres onto a floor, a chain.
std::vector<unsigned char> busySceneBytes() {
    World world({0, -9.81f, 0});
    setFloor(world, 20);
    world.setMaterial(0.6f, 0.3f);
    for (int i = 0; i < 40; ++i) {
        const int b = world.addBoxBody(
            {1, 1, 1}, {static_cast<float>(i % 5) * 0.7f, 2.0f + static_cast<float>(i) * 1.1f, 0});
        if (i % 3 == 0)
            world.addSphereGeometry(b, {0.5f, 0, 0}, 0.6f);
        world.applyTwist(b, {0.1f * static_cast<float>(i % 7), 0.2f, 0});
    }
    world.createJointWorld(5);
    world.createJoint(5, 6, true);
    run(world, 300);
    std::vector<unsigned char> bytes;
    for (int i = 0; i < world.bodyCount(); ++i) {
        const Vector3 p = world.position(i);
        const Quaternion q = world.rotation(i);
        const auto* pp = reinterpret_cast<const unsigned char*>(&p);
        const auto* qq = reinterpret_cast<const unsigned char*>(&q);
        bytes.insert(bytes.end(), pp, pp + sizeof p);
        bytes.insert(bytes.end(), qq, qq + sizeof q);
    }
    return bytes;
}

TEST(PhysicsDeterminism, SameInputsGiveIdenticalBytes) {
    const auto first = busySceneBytes();
    const auto second = busySceneBytes();
    ASSERT_EQ(first.size(), second.size());
    EXPECT_EQ(std::memcmp(first.data(), second.data(), first.size()), 0);
}

} // namespace
