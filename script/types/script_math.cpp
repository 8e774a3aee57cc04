/*
 * Registers vector3, quaternion, color and matrix4 as plain-data value types whose script methods
 * are free functions receiving the object pointer last, mostly forwarding to the math3d helpers.
 * The container type names are registered right after the four math types, and the container
 * members at the very end. The default constructors of vector3, color and matrix4 leave the bytes
 * as they are, while quaternion's sets the identity. The 16-float matrix constructor uses the
 * generic calling convention and reads each argument by address.
 */
#include "script/types/script_math.h"

#include "platform/d3dx/math3d.h"
#include "script/types/registrar.h"
#include "script/types/script_containers.h"
#include "script/types/script_device.h"

#include <angelscript.h>

#include <cmath>
#include <cstddef>
#include <string>

namespace {

// The script types are plain old data: copied bit for bit, never destroyed.

void noInit(void*) {}

void vectorConstruct(const float& x, const float& y, const float& z, Vector3* self) {
    *self = {x, y, z};
}
float vectorLength(const Vector3* self) {
    return vec3Length(*self);
}
float vectorLengthSq(const Vector3* self) {
    return vec3LengthSq(*self);
}
float vectorAngleTo(const Vector3& other, const Vector3* self) {
    // A zero length on either side gives 0 instead of dividing by zero. Otherwise the result is
    // the acos of the cosine: (1,0,0) to (0,1,0) gives acos(0) = pi/2.
    const float lb = vec3Length(other);
    const float la = vec3Length(*self);
    if (lb == 0.0f || la == 0.0f)
        return 0.0f;
    const float d = vec3Dot(*self, other);
    // Deliberately unclamped: rounding past +-1 gives NaN, as scripts have always seen.
    return std::acos(d / (la * lb));
}
Vector3 vectorProjectOn(const Vector3& other, const Vector3* self) {
    // Scales self by dot(other, self) / |self|^2: projecting other (2,3,0) onto self (1,0,0) gives
    // (2,0,0).
    const float d = vec3Dot(other, *self);
    const float lsq = vec3LengthSq(*self);
    const float s = d / lsq;
    return {self->x * s, self->y * s, self->z * s};
}
void vectorNormalize(Vector3* self) {
    *self = vec3Normalize(*self);
}
float vectorDot(const Vector3& a, const Vector3& b) {
    return vec3Dot(a, b);
}
Vector3 vectorCross(const Vector3& a, const Vector3& b) {
    return vec3Cross(a, b);
}
Vector3 vectorAdd(const Vector3& b, const Vector3* a) {
    // The script's left operand arrives as a and the argument as b, so a + b and a - b keep their
    // order.
    return {a->x + b.x, a->y + b.y, a->z + b.z};
}
Vector3 vectorSub(const Vector3& b, const Vector3* a) {
    return {a->x - b.x, a->y - b.y, a->z - b.z};
}
Vector3 vectorMul(const float& f, const Vector3* a) {
    return {a->x * f, a->y * f, a->z * f};
}
Vector3 vectorDiv(const float& f, const Vector3* a) {
    // Takes one reciprocal and multiplies the three components by it.
    const float r = 1.0f / f;
    return {a->x * r, a->y * r, a->z * r};
}
Vector3 vectorTransform(const Matrix4& m, const Vector3* v) {
    // vector3 * matrix4 transforms the point by m with vec3TransformPoint.
    return vec3TransformPoint(*v, m);
}

void quaternionIdentity(Quaternion* self) {
    *self = {0.0f, 0.0f, 0.0f, 1.0f};
}
void quaternionConstruct(const float& x, const float& y, const float& z, const float& w,
                         Quaternion* self) {
    *self = {x, y, z, w};
}
void quaternionToAxis(Vector3& axis, float& angle, const Quaternion* self) {
    quaternionToAxisAngle(*self, axis, angle);
}
void quaternionAxisAngle(const Vector3& axis, const float& angle, Quaternion* self) {
    *self = quaternionRotationAxis(axis, angle);
}
void quaternionYawPitchRoll(float yaw, float pitch, float roll, Quaternion* self) {
    *self = quaternionRotationYawPitchRoll(yaw, pitch, roll);
}

void colorConstruct(float r, float g, float b, float a, ColorValue* self) {
    *self = {r, g, b, a};
}

void matrixConstruct(asIScriptGeneric* gen) {
    auto* self = static_cast<Matrix4*>(gen->GetObject());
    // Argument i fills row i/4 and column i%4, so a script lists the matrix row by row: argument 6
    // goes to m[1][2].
    for (int i = 0; i < 16; ++i)
        self->m[i / 4][i % 4] = *static_cast<float*>(gen->GetArgAddress(static_cast<asUINT>(i)));
}
void matrixSetIdentity(Matrix4* self) {
    *self = matrixIdentity();
}
float matrixInvert(Matrix4* self) {
    // A singular matrix is left as it was; the determinant returned is then 0.
    float determinant = 0.0f;
    Matrix4 inverse;
    // determinant starts at 0, and self changes only when matrixInverse reports success.
    if (matrixInverse(*self, inverse, determinant))
        *self = inverse;
    return determinant;
}
void matrixRotate(const Vector3& axis, const float& angle, Matrix4* self) {
    *self = matrixRotationAxis(axis, angle);
}
void matrixTranslate(const Vector3& v, Matrix4* self) {
    *self = matrixTranslation(v.x, v.y, v.z);
}
void matrixTranslate2DTex(const Vector3& v, Matrix4* self) {
    *self = matrixIdentity();
    // An identity matrix with x and y offsets in the third row, so a row vector (u, v, 1) is
    // shifted by v.x and v.y.
    self->m[2][0] = v.x;
    self->m[2][1] = v.y;
}
void matrixScale(const Vector3& v, Matrix4* self) {
    *self = matrixScaling(v.x, v.y, v.z);
}
void matrixPerspective(float fov, float aspect, float zn, float zf, Matrix4* self) {
    // A zero argument takes a default. aspect comes from the viewport width over height, so
    // 1280x720 gives about 1.778; with no viewport it stays 0. fov becomes 45, zn 0.1 and zf 100.
    if (aspect == 0.0f) {
        unsigned width = 0, height = 0;
        if (tavik::script::types::viewportSize(tavik::script::types::scriptServices().device, width,
                                               height))
            aspect = static_cast<float>(width) / static_cast<float>(height);
    }
    if (fov == 0.0f)
        fov = 45.0f; // taken as radians, as it always was
    if (zn == 0.0f)
        zn = 0.1f;
    if (zf == 0.0f)
        zf = 100.0f;
    *self = matrixPerspectiveFovLH(fov, aspect, zn, zf);
}
void matrixLookAt(const Vector3& eye, const Vector3& at, const Vector3& up, Matrix4* self) {
    *self = matrixLookAtLH(eye, at, up);
}
Matrix4 matrixMul(const Matrix4& b, const Matrix4* a) {
    // Returns a * b, with a the script's left operand.
    return matrixMultiply(*a, b);
}

} // namespace

void registerScriptMath(asIScriptEngine* engine) {
    tavik::script::types::Registrar reg(engine);
    // Each type is registered at the size of its native struct, so script values and native ones
    // share their layout.
    reg.podType("vector3", sizeof(Vector3), asOBJ_APP_CLASS_ALLFLOATS);
    reg.podType("quaternion", sizeof(Quaternion), asOBJ_APP_CLASS_ALLFLOATS);
    reg.podType("color", sizeof(ColorValue), asOBJ_APP_CLASS_ALLFLOATS);
    reg.podType("matrix4", sizeof(Matrix4), asOBJ_APP_CLASS_ALLFLOATS);
    registerContainerTypeNames(reg);

    reg.constructor("vector3", "void f()", asFUNCTION(noInit));
    reg.constructor("vector3", "void f(float &in,float &in,float &in)",
                    asFUNCTION(vectorConstruct));
    reg.property("vector3", "float x", offsetof(Vector3, x));
    reg.property("vector3", "float y", offsetof(Vector3, y));
    reg.property("vector3", "float z", offsetof(Vector3, z));
    reg.method("vector3", "float length() const", asFUNCTION(vectorLength));
    reg.method("vector3", "float getAngleTo(const vector3 &in) const", asFUNCTION(vectorAngleTo));
    reg.method("vector3", "vector3 projectOn(const vector3 &in) const",
               asFUNCTION(vectorProjectOn));
    reg.method("vector3", "float lengthsq() const", asFUNCTION(vectorLengthSq));
    reg.method("vector3", "void normalize()", asFUNCTION(vectorNormalize));
    reg.function("float dot(const vector3 &in v1,const vector3 &in v2)", asFUNCTION(vectorDot));
    reg.function("vector3 cross(const vector3 &in v1,const vector3 &in v2)",
                 asFUNCTION(vectorCross));
    reg.method("vector3", "vector3 opAdd(const vector3 &in) const", asFUNCTION(vectorAdd));
    reg.method("vector3", "vector3 opSub(const vector3 &in) const", asFUNCTION(vectorSub));
    reg.method("vector3", "vector3 opMul(const float &in) const", asFUNCTION(vectorMul));
    reg.method("vector3", "vector3 opDiv(const float &in) const", asFUNCTION(vectorDiv));

    reg.constructor("quaternion", "void f()", asFUNCTION(quaternionIdentity));
    reg.constructor("quaternion", "void f(float &in,float &in,float &in,float &in)",
                    asFUNCTION(quaternionConstruct));
    reg.property("quaternion", "float x", offsetof(Quaternion, x));
    reg.property("quaternion", "float y", offsetof(Quaternion, y));
    reg.property("quaternion", "float z", offsetof(Quaternion, z));
    reg.property("quaternion", "float w", offsetof(Quaternion, w));
    reg.method("quaternion", "void toAxisAngle(vector3 &out,float &out) const",
               asFUNCTION(quaternionToAxis));
    reg.method("quaternion", "void rotateAxisAngle(const vector3 &in,const float &in)",
               asFUNCTION(quaternionAxisAngle));
    reg.method("quaternion", "void rotateYawPitchRoll(float,float,float)",
               asFUNCTION(quaternionYawPitchRoll));

    reg.constructor("color", "void f()", asFUNCTION(noInit));
    reg.constructor("color", "void f(float,float,float,float)", asFUNCTION(colorConstruct));
    reg.property("color", "float r", offsetof(ColorValue, r));
    reg.property("color", "float g", offsetof(ColorValue, g));
    reg.property("color", "float b", offsetof(ColorValue, b));
    reg.property("color", "float a", offsetof(ColorValue, a));

    reg.constructor("matrix4", "void f()", asFUNCTION(noInit));
    // Builds the 16-parameter declaration "void f(float &in,...,float &in)" to match
    // matrixConstruct.
    std::string decl = "void f(";
    for (int i = 0; i < 16; ++i)
        decl += i ? ",float &in" : "float &in";
    decl += ")";
    reg.constructor("matrix4", decl.c_str(), asFUNCTION(matrixConstruct), asCALL_GENERIC);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            // The names run row then column, one-based: _23 lies at the offset of m plus (1*4+2)*4
            // = 24 bytes.
            const std::string name = "float _" + std::to_string(r + 1) + std::to_string(c + 1);
            reg.property("matrix4", name.c_str(),
                         offsetof(Matrix4, m) + sizeof(float) * static_cast<size_t>(r * 4 + c));
        }
    reg.method("matrix4", "void identity()", asFUNCTION(matrixSetIdentity));
    reg.method("matrix4", "float inverse()", asFUNCTION(matrixInvert));
    reg.method("matrix4", "void rotateAxis(const vector3 &in,const float &in)",
               asFUNCTION(matrixRotate));
    reg.method("matrix4", "void translation(const vector3 &in)", asFUNCTION(matrixTranslate));
    reg.method("matrix4", "void translation2DTex(const vector3 &in)",
               asFUNCTION(matrixTranslate2DTex));
    reg.method("matrix4", "void scaling(const vector3 &in)", asFUNCTION(matrixScale));
    reg.method("matrix4", "void perspective(float,float,float,float)",
               asFUNCTION(matrixPerspective));
    reg.method("matrix4", "void lookAt(const vector3 &in,const vector3 &in,const vector3 &in)",
               asFUNCTION(matrixLookAt));
    reg.method("matrix4", "matrix4 opMul(const matrix4 &in) const", asFUNCTION(matrixMul));
    // vector3's opMul taking a matrix4 is registered here, after the matrix4 type and its members.
    reg.method("vector3", "vector3 opMul(const matrix4 &in) const", asFUNCTION(vectorTransform));

    // The container members come last, after all the math types and members.
    registerContainerMembers(reg);
}
