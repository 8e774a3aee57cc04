/*
 * Checks the native 3D math helpers against their conventions: row vectors with left-handed
 * rotations, roll-pitch-yaw order, inverse with determinant, and the perspective and look-at
 * forms. Script snippets are then run through the bindings of vector3, color, matrix4 and
 * quaternion, and their logged text is compared. expectMatrixNear compares element by element, and
 * each ScriptCase pairs a script body with its exact expected log.
 */
#include "platform/d3dx/math3d.h"
#include "script_test_support.h"

#include <cmath>

namespace {

// Failures name the element one-based, so m[3][0] is reported as _41.
void expectMatrixNear(const Matrix4& a, const Matrix4& b, float tolerance = 1e-5f) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(a.m[r][c], b.m[r][c], tolerance) << "element _" << r + 1 << c + 1;
}

TEST(Math3d, RotationsFollowLeftHandedRowVectorConvention) {
    // A quarter turn about +z takes +x to +y; about +y takes +z to +x; about +x takes +y to +z.
    const float q = static_cast<float>(M_PI / 2);
    // The axis (0,0,2) is not of unit length, yet the result is a quarter turn, so the axis length
    // does not scale the rotation.
    Vector3 v = vec3TransformPoint({1, 0, 0}, matrixRotationAxis({0, 0, 2}, q));
    EXPECT_NEAR(v.x, 0, 1e-6);
    EXPECT_NEAR(v.y, 1, 1e-6);
    v = vec3TransformPoint({0, 0, 1}, matrixRotationAxis({0, 1, 0}, q));
    EXPECT_NEAR(v.x, 1, 1e-6);
    EXPECT_NEAR(v.z, 0, 1e-6);
    v = vec3TransformPoint({0, 1, 0}, matrixRotationAxis({1, 0, 0}, q));
    EXPECT_NEAR(v.z, 1, 1e-6);
    expectMatrixNear(matrixRotationAxis({0, 1, 0}, 0.7f), matrixRotationY(0.7f));
    expectMatrixNear(matrixRotationAxis({1, 0, 0}, -1.3f), matrixRotationX(-1.3f));
}

TEST(Math3d, YawPitchRollAppliesRollThenPitchThenYaw) {
    const float yaw = 0.4f, pitch = -1.1f, roll = 2.3f;
    // matrixMultiply(A, B) applies A first to a row vector, so this applies roll about z, then
    // pitch about x, then yaw about y.
    const Matrix4 expected = matrixMultiply(
        matrixMultiply(matrixRotationZ(roll), matrixRotationX(pitch)), matrixRotationY(yaw));
    expectMatrixNear(matrixRotationQuaternion(quaternionRotationYawPitchRoll(yaw, pitch, roll)),
                     expected);
    const Quaternion a = quaternionRotationAxis({0, 0, 3}, 0.5f);
    // Half the angle sets the parts: 0.5 rad gives z = sin 0.25 and w = cos 0.25, the axis length
    // of 3 not scaling them.
    EXPECT_NEAR(a.z, std::sin(0.25f), 1e-6);
    EXPECT_NEAR(a.w, std::cos(0.25f), 1e-6);
    Vector3 axis;
    float angle;
    quaternionToAxisAngle(a, axis, angle);
    EXPECT_NEAR(angle, 0.5f, 1e-6);
    EXPECT_NEAR(axis.z, std::sin(0.25f), 1e-6); // the vector part, not normalised
}

TEST(Math3d, InverseAndSingularMatrices) {
    const Matrix4 m = matrixMultiply(matrixMultiply(matrixScaling(2, 3, 4), matrixRotationX(0.3f)),
                                     matrixTranslation(5, -6, 7));
    Matrix4 inverse;
    float determinant = 0;
    ASSERT_TRUE(matrixInverse(m, inverse, determinant));
    // Only the scaling changes volume, 2 × 3 × 4 = 24; the rotation and the translation each have
    // determinant 1.
    EXPECT_NEAR(determinant, 24.0f, 1e-4);
    expectMatrixNear(matrixMultiply(m, inverse), matrixIdentity());
    Matrix4 singular = matrixScaling(1, 0, 1);
    Matrix4 untouched = matrixIdentity();
    // A zero y scale makes the matrix singular, giving false, determinant 0 and the output left as
    // identity.
    EXPECT_FALSE(matrixInverse(singular, untouched, determinant));
    EXPECT_EQ(determinant, 0.0f);
    expectMatrixNear(untouched, matrixIdentity(), 0);
}

TEST(Math3d, PerspectiveAndLookAtMatchTheirDefinitions) {
    const Matrix4 p = matrixPerspectiveFovLH(1.0f, 2.0f, 1.0f, 11.0f);
    // With a field of view of 1, yScale = cot 0.5; aspect 2 halves it for _11; zf/(zf−zn) = 11/10
    // = 1.1 and −zn·zf/(zf−zn) = −1.1.
    const float yScale = 1.0f / std::tan(0.5f);
    EXPECT_NEAR(p.m[0][0], yScale / 2, 1e-6);
    EXPECT_NEAR(p.m[1][1], yScale, 1e-6);
    EXPECT_NEAR(p.m[2][2], 1.1f, 1e-6);
    EXPECT_EQ(p.m[2][3], 1.0f);
    EXPECT_NEAR(p.m[3][2], -1.1f, 1e-6);
    EXPECT_EQ(p.m[3][3], 0.0f);
    // The eye lands on the origin and the target on +z.
    const Matrix4 view = matrixLookAtLH({1, 2, 3}, {1, 2, 10}, {0, 1, 0});
    Vector3 e = vec3TransformPoint({1, 2, 3}, view);
    Vector3 t = vec3TransformPoint({1, 2, 10}, view);
    EXPECT_NEAR(vec3Length(e), 0, 1e-6);
    // The target lies 10 − 3 = 7 ahead of the eye along z.
    EXPECT_NEAR(t.z, 7, 1e-5);
    EXPECT_NEAR(t.x, 0, 1e-6);
}

class MathCases : public ScriptTest, public ::testing::WithParamInterface<ScriptCase> {};

// Each case runs its body as one script and compares the whole log; logPrint1v prints its label
// and then each component with six decimals.
TEST_P(MathCases, LogsExpectedText) {
    EXPECT_EQ(run(GetParam().body), GetParam().expected);
}

// Worked values: cross((1,2,3),(4,5,6)) = (−3,6,−3), halved and subtracted from (5,7,9), gives
// (6.5,4,10.5). a.projectOn(b) prints (3,0,0), which is b's projection onto a, 6/4 × (2,0,0).
// Perspective maps (1,2,3) to x = cot 0.5 = 1.830488 and z = 3 × 1.1 − 1.1 = 2.2, without dividing
// by w. Inverting diag(2,4,8) with translation (1,2,3) gives determinant 64, _41 = −1/2 and _42 =
// −2/4.
INSTANTIATE_TEST_SUITE_P(
    Script, MathCases,
    ::testing::Values(
        ScriptCase{"quaternion q; logPrint(q.x + ' ' + q.y + ' ' + q.z + ' ' + q.w);", "0 0 0 1"},
        ScriptCase{"vector3 a(1,2,3); vector3 b(4,5,6); logPrint1v('', a + b - cross(a, b) * 2 / "
                   "4); logPrint1f('', dot(a, b));",
                   " 6.500000 4.000000 10.500000 32.000000"},
        ScriptCase{"vector3 a(3,4,0); logPrint(a.length() + ' ' + a.lengthsq()); a.normalize(); "
                   "logPrint1v('', a);",
                   "5 25 0.600000 0.800000 0.000000"},
        ScriptCase{"vector3 z(0,0,0); vector3 a(1,0,0); logPrint(z.getAngleTo(a) + ' ' + "
                   "a.getAngleTo(z) + ' ' + a.getAngleTo(vector3(0,2,0)));",
                   "0 0 1.5708"},
        ScriptCase{"vector3 a(2,0,0); vector3 b(3,4,0); logPrint1v('', a.projectOn(b)); "
                   "logPrint1v('', b.projectOn(a));",
                   " 3.000000 0.000000 0.000000 0.720000 0.960000 0.000000"},
        ScriptCase{"vector3 a(1,2,3); vector3 z(0,0,0); logPrint1v('', a / 0.0f); logPrint1v('', "
                   "z / 0.0f);",
                   " inf inf inf -nan -nan -nan"},
        ScriptCase{"color c(0.1f, 0.2f, 0.3f, 0.4f); logPrint(c.r + ' ' + c.g + ' ' + c.b + ' ' "
                   "+ c.a);",
                   "0.1 0.2 0.3 0.4"},
        ScriptCase{"matrix4 m; m.translation2DTex(vector3(0.5f, 0.25f, 9)); logPrint(m._31 + ' ' "
                   "+ m._32 + ' ' + m._43 + ' ' + m._33);",
                   "0.5 0.25 0 1"},
        // A x B applies A first: translate, then a quarter turn about z.
        ScriptCase{"matrix4 a; a.translation(vector3(1,0,0)); matrix4 b; "
                   "b.rotateAxis(vector3(0,0,1), 1.5707964f); logPrint1v('', vector3(1,0,0) * (a "
                   "* b));",
                   " -0.000000 2.000000 0.000000"},
        ScriptCase{"matrix4 p; p.perspective(1, 1, 1, 11); logPrint1v('', vector3(1,2,3) * p);",
                   " 1.830488 3.660975 2.200000"},
        ScriptCase{"matrix4 m(2,0,0,0, 0,4,0,0, 0,0,8,0, 1,2,3,1); float d = m.inverse(); "
                   "logPrint(d + ' ' + m._11 + ' ' + m._41 + ' ' + m._42);",
                   "64 0.5 -0.5 -0.5"},
        ScriptCase{"matrix4 m; m.scaling(vector3(0,1,1)); m._42 = 3; float d = m.inverse(); "
                   "logPrint(d + ' ' + m._42);",
                   "0 3"},
        ScriptCase{"matrix4 m; m.identity(); m.scaling(vector3(2,3,4)); logPrint1m('m', m);",
                   "m\n2.000000 0.000000 0.000000 0.000000\n0.000000 3.000000 0.000000 "
                   "0.000000\n0.000000 0.000000 4.000000 0.000000\n0.000000 0.000000 0.000000 "
                   "1.000000"},
        ScriptCase{"quaternion q; q.rotateAxisAngle(vector3(0,0,1), 1.0f); vector3 axis; float "
                   "angle; q.toAxisAngle(axis, angle); logPrint(angle + ' ' + axis.z);",
                   "1 0.479426"},
        ScriptCase{"quaternion q; q.rotateYawPitchRoll(0, 0, 1.0f); logPrint(q.z + ' ' + q.w);",
                   "0.479426 0.877583"},
        ScriptCase{"matrix4 v; v.lookAt(vector3(0,0,-5), vector3(0,0,0), vector3(0,1,0)); "
                   "logPrint1v('', vector3(1,1,0) * v);",
                   " 1.000000 1.000000 5.000000"}));

} // namespace
