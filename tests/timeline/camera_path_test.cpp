/*
 * Tests the camera path: reading it from a text stream (both the versioned header and the
 * count-only header), and sampling position, target, up vector, clip planes, field of view and
 * aspect at a time. Keys are built directly with the key() helper and compared with expectNear,
 * one component at a time. The tests cover the three interpolation modes of a segment, the ways a
 * target can be chosen, clamping before the first key and after the last, rescaling key times, and
 * the values returned by a path with no keys.
 */
#include "timeline/camera_path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace {

// Checks each component separately within tol, and tags any failure with `what` so the message
// shows which quantity was off.
void expectNear(const Vector3& a, const Vector3& b, const char* what, float tol = 1e-4f) {
    EXPECT_NEAR(a.x, b.x, tol) << what;
    EXPECT_NEAR(a.y, b.y, tol) << what;
    EXPECT_NEAR(a.z, b.z, tol) << what;
}

// Sets only time, position and interpolation mode; every other field keeps CameraKey's default.
CameraKey key(float time, Vector3 position, int interp = 0) {
    CameraKey k;
    k.time = time;
    k.position = position;
    k.interp = interp;
    return k;
}

TEST(CameraPath, ReadsVersionedAndCountOnlyHeaders) {
    // -1 opens a versioned header that reads as type 4 with one key. The key record holds, in
    // order: interpolation, time, tension, position, target, up, the path's points A and B, near,
    // far, field of view and aspect.
    std::istringstream full("-1 4 4 1\n"
                            "0 2.5 1.5  1 2 3  4 5 6  0 1 0  7 8 9  1 1 1  0.5 500 60 1.25\n");
    CameraPath path;
    ASSERT_TRUE(path.read(full));
    EXPECT_EQ(path.type, 4);
    ASSERT_EQ(path.keys.size(), 1u);
    const CameraKey& k = path.keys[0];
    EXPECT_EQ(k.interp, 0);
    EXPECT_FLOAT_EQ(k.time, 2.5f);
    EXPECT_FLOAT_EQ(k.tension, 1.5f);
    expectNear(k.target, {4, 5, 6}, "target");
    expectNear(path.pointA, {7, 8, 9}, "A");
    expectNear(path.pointB, {1, 1, 1}, "B");
    EXPECT_FLOAT_EQ(k.nearPlane, 0.5f);
    EXPECT_FLOAT_EQ(k.farPlane, 500.0f);
    EXPECT_FLOAT_EQ(k.fov, 60.0f);
    EXPECT_FLOAT_EQ(k.aspectFactor, 1.25f);

    // Count-only header: type 0, no field of view or aspect.
    std::istringstream old("1  2 0 1  1 2 3  0 0 0  0 1 0  1 100  next");
    CameraPath oldPath;
    ASSERT_TRUE(oldPath.read(old));
    EXPECT_EQ(oldPath.type, 0);
    // A missing field of view defaults to 45.
    EXPECT_FLOAT_EQ(oldPath.keys[0].fov, 45.0f);
    std::string rest;
    old >> rest;
    // The reader stops right after the record, so the token that follows is still in the stream.
    EXPECT_EQ(rest, "next");

    // This record ends mid-key, so read must report failure.
    std::istringstream cut("-1 4 1 2  0 0 1  1 2");
    CameraPath broken;
    EXPECT_FALSE(broken.read(cut));
}

TEST(CameraPath, OneKeyHoldsEverywhereAndEndsHoldTheirKeys) {
    CameraPath one;
    one.type = 0;
    one.keys = {key(4, {1, 2, 3})};
    one.keys[0].target = {5, 5, 5};
    // A single key holds for sample times before it, at it and after it. The unset near and far
    // planes default to 0.1 and 1000, and up defaults to +Y.
    for (float u : {-10.0f, 0.0f, 4.0f, 100.0f}) {
        expectNear(one.positionAt(u), {1, 2, 3}, "position");
        expectNear(one.targetAt(u), {5, 5, 5}, "target");
        expectNear(one.upAt(u), {0, 1, 0}, "up");
        float n = 0, f = 0;
        one.clipPlanesAt(u, n, f);
        EXPECT_FLOAT_EQ(n, 0.1f);
        EXPECT_FLOAT_EQ(f, 1000.0f);
    }
    CameraPath two;
    two.keys = {key(1, {0, 0, 0}, 2), key(3, {4, 0, 0}, 2)};
    // Outside the span of the keys the path clamps to the nearest end key.
    expectNear(two.positionAt(0.0f), {0, 0, 0}, "before the first key");
    expectNear(two.positionAt(9.0f), {4, 0, 0}, "after the last key");
}

TEST(CameraPath, InterpolationModes) {
    CameraPath path;
    path.type = 0;
    // Each key's interp shapes the segment from that key to the next one: linear from 0 to 2,
    // smoothstep from 2 to 4, Hermite from 4 to 6 (the last key's mode is never used).
    path.keys = {key(0, {0, 0, 0}, 0), key(2, {2, 0, 0}, 1), key(4, {6, 0, 0}, 2),
                 key(6, {6, 6, 0}, 2)};
    path.keys[0].target = {0, 0, 0};
    path.keys[1].target = {10, 0, 0};
    path.keys[0].fov = 40;
    path.keys[1].fov = 80;
    // Linear at 0.5 of the 0 to 2 segment is a quarter of the way to x = 2, giving 0.5.
    expectNear(path.positionAt(0.5f), {0.5f, 0, 0}, "linear");
    // Smoothstep at a quarter: (3 - 0.5) * 0.0625 = 0.15625 of the way.
    expectNear(path.positionAt(2.5f), {2 + 4 * 0.15625f, 0, 0}, "smoothstep");
    // Hermite passes through its keys.
    expectNear(path.positionAt(4.0f), {6, 0, 0}, "hermite at key");
    // Between the two last keys the tangents are the chords around them.
    const Vector3 mid = path.positionAt(5.0f);
    // With its chord vectors (2,0,0), (4,0,0) and (0,6,0), the tangent at key 2 is (2,3,0).
    const Vector3 t0 = {(4.0f + 0.0f) / 2, (0.0f + 6.0f) / 2, 0}; // (d0 + d1) / 2
    const Vector3 t1 = {0, 6, 0};                                 // d2 = d1 at the end
    // At the segment's midpoint the Hermite weights are 0.5, 0.5, 0.125 and -0.125, so the
    // expected point is (6,3,0) + (0.25,0.375,0) - (0,0.75,0) = (6.25, 2.625, 0).
    expectNear(mid, {6 + 0.125f * t0.x - 0.125f * t1.x, 3 + 0.125f * t0.y - 0.125f * t1.y, 0},
               "hermite midpoint");
    // Targets and field of view follow the shaped fraction of the segment's first key.
    expectNear(path.targetAt(1.0f), {5, 0, 0}, "target linear");
    float fov = 0, aspect = 0;
    path.fovAndAspectAt(1.0f, fov, aspect);
    EXPECT_FLOAT_EQ(fov, 60.0f);
    EXPECT_FLOAT_EQ(aspect, 1.0f);
}

TEST(CameraPath, TargetTypes) {
    CameraPath path;
    path.keys = {key(0, {0, 0, 0}), key(10, {10, 0, 0})};
    path.pointA = {1, 1, 1};
    path.pointB = {3, 3, 3};
    path.type = 3;
    // Type 3 holds point A. Type 4 moves from A toward B across the 0 to 10 span, so at 5 it is
    // the midpoint (2,2,2).
    expectNear(path.targetAt(5), {1, 1, 1}, "fixed point");
    path.type = 4;
    expectNear(path.targetAt(5), {2, 2, 2}, "halfway from A to B");
    path.type = 1;
    // Type 1 looks one unit ahead along the path. At the last key it keeps the direction of the
    // final motion, so 10 gives (11,0,0).
    expectNear(path.targetAt(5), {6, 0, 0}, "one unit ahead on the path");
    expectNear(path.targetAt(10), {11, 0, 0}, "at the end: along the last motion");

    // Carried target: F = (0, 0, 1), R = (-1, 0, 0), so the key's local target is (12, 0, 0);
    // rebuilt around P: F' = normalize(L + P) = (12, 0, -10) / |..|, target = P + 12 F'.
    path.type = 2;
    path.keys[0].position = {0, 0, -10};
    path.keys[0].target = {0, 0, 12};
    path.keys[1].position = {0, 0, -10};
    path.keys[1].target = {0, 0, 12};
    const float len = std::sqrt(12.0f * 12.0f + 10.0f * 10.0f);
    expectNear(path.targetAt(0), {12 * 12 / len, 0, -10 - 12 * 10 / len}, "carried target",
               1e-3f);
}

TEST(CameraPath, Rescale) {
    CameraPath path;
    path.keys = {key(0, {}), key(5, {}), key(10, {})};
    // Keys at 0, 5 and 10: the -4 shrinks the span from 10 to 6, so every time scales by 0.6 and 5
    // becomes 3.
    path.rescale(-4);
    EXPECT_FLOAT_EQ(path.keys[1].time, 3.0f);
    EXPECT_FLOAT_EQ(path.keys[2].time, 6.0f);
    // -6 would leave a span of zero and -20 a negative one; both calls leave the times unchanged.
    path.rescale(-6);
    EXPECT_FLOAT_EQ(path.keys[2].time, 6.0f);
    path.rescale(-20);
    EXPECT_FLOAT_EQ(path.keys[2].time, 6.0f);
    CameraPath flat;
    flat.keys = {key(0, {}), key(0, {})};
    flat.rescale(5); // nothing to stretch; must not divide by zero
    EXPECT_FLOAT_EQ(flat.keys[1].time, 0.0f);
}

TEST(CameraPath, EmptyPathDefaults) {
    CameraPath path;
    path.keys.clear();
    // With no keys, sampling returns fixed defaults instead of reading keys.
    expectNear(path.positionAt(1), {3, 3, -3}, "position");
    expectNear(path.targetAt(1), {0, 0, 0}, "target");
    expectNear(path.upAt(1), {0, 1, 0}, "up");
}

} // namespace
