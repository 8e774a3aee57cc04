/*
 * Exposes meshes, skinned meshes and space partitions to scripts as the value types "mesh",
 * "skinnedMesh" and "bsp", plus an array of meshes. Each script method becomes a free function
 * that receives the handle as its last argument. The mesh wrappers forward to the MeshSystem
 * reached through boundObject, which the mesh and skinned registration functions hand to reg.bind
 * before registering anything. Wrappers check for an empty handle where they dereference it
 * themselves, and answer 0, -1 or nothing.
 */
#include "geometry/mesh_script.h"

#include "geometry/mesh_system.h"
#include "script/types/registrar.h"
#include "script/types/script_containers.h"
#include "script/types/script_device.h"

#include <angelscript.h>

#include <string>
#include <vector>

namespace tavik::geometry {

namespace {

using script::types::boundObject;
using script::types::Registrar;

MeshSystem& meshes() {
    return boundObject<MeshSystem>();
}

MeshHandle createMeshFromFile(const std::string& name) {
    return meshes().load(name, MeshLoad::Plain);
}
MeshHandle createEditableMeshFromFile(const std::string& name) {
    return meshes().load(name, MeshLoad::Editable);
}
MeshHandle createMeshWithTangents(const std::string& name) {
    return meshes().load(name, MeshLoad::WithTangents);
}
MeshHandle createMeshWithBinormals(const std::string& name) {
    return meshes().load(name, MeshLoad::WithBinormals);
}
MeshHandle createMeshUnique(const std::string& name, int editable) {
    return meshes().loadUnique(name, editable != 0);
}
MeshHandle createTeapot() {
    return meshes().createTeapot();
}
MeshHandle createText(const std::string& text, const std::string& face, const float& depth) {
    return meshes().createText(text, face, depth);
}
MeshHandle createFontLetter(const std::string& letter, const std::string& face) {
    return meshes().fontLetter(letter, face);
}

// meshDraw and the forwarding wrappers below pass the handle to MeshSystem unchecked.
void meshDraw(MeshHandle* self) {
    meshes().draw(*self);
}
void meshLockVertex(MeshHandle* self) {
    meshes().lockVertex(*self);
}
// An empty handle reports 0 vertices.
int meshGetNumVertices(MeshHandle* self) {
    return self->get() ? static_cast<int>(self->get()->GetNumVertices()) : 0;
}
// Writes values into a script vector. A view keeps its own size and takes a prefix: a view of 4
// and 6 values copies the first 4, while 3 values leave its last element untouched. An owning
// vector is replaced by all the values.
void copyInto(VectorN& out, const std::vector<float>& values) {
    if (out.isView()) // a view cannot grow: fill what it has
        out.setRun(0, values.data(), std::min(out.size(), static_cast<int>(values.size())));
    else
        out.assignValues(values.data(), values.size());
}
void meshGetVertexData(VectorN& out, MeshHandle* self) {
    std::vector<float> values;
    // With nothing locked, copyInto still runs and empties an owning vector.
    meshes().lockedPositions(*self, values); // empty when nothing is locked
    copyInto(out, values);
}
// Out arguments arrive as fresh temporaries that are copied back whatever happens: a vertex
// that cannot be read answers zero rather than whatever the temporary held.
void meshGetVertex(const int& i, Vector3& out, MeshHandle* self) {
    if (!meshes().readVertex(*self, i, 0, &out.x, 3))
        out = {0, 0, 0};
}
// Same as meshGetVertex except for the offset passed to readVertex, including the zero answer on
// failure.
void meshGetNormal(const int& i, Vector3& out, MeshHandle* self) {
    if (!meshes().readVertex(*self, i, 12, &out.x, 3))
        out = {0, 0, 0};
}
void meshSetVertex(const int& i, const Vector3& v, MeshHandle* self) {
    // The result of the write is not reported to the script.
    meshes().writeVertex(*self, i, 0, &v.x, 3);
}
void meshSetUV(const int& i, const float& u, const float& v, MeshHandle* self) {
    const float uv[2] = {u, v};
    // Writes two floats, u then v, taken from a local array.
    meshes().writeVertex(*self, i, 24, uv, 2);
}
void meshReleaseVertex(int normals, MeshHandle* self) {
    meshes().releaseVertex(*self, normals);
}
void meshUpdateSphereEnvMap(int normals, MeshHandle* self) {
    meshes().updateSphereEnvMap(*self, normals);
}
void meshRadialDeform(float t, float radius, float amplitude, float w1, float w2,
                      MeshHandle* self) {
    meshes().radialDeform(*self, t, radius, amplitude, w1, w2);
}
void meshGetVertices(VectorN& inout, MeshHandle* self) {
    std::vector<float> values;
    // When restFreePositions fails, the inout vector is left as the script passed it.
    if (meshes().restFreePositions(*self, values))
        copyInto(inout, values);
}

SkinnedMeshHandle createSkinnedMesh(const std::string& name) {
    return meshes().loadSkinned(name);
}
void skinnedDraw(float t, SkinnedMeshHandle* self) {
    if (self->get())
        self->get()->draw(t);
}
void skinnedOverrideTexture(int on, SkinnedMeshHandle* self) {
    if (self->get())
        self->get()->setOverrideTexture(on != 0);
}
void skinnedOverrideMaterial(int on, SkinnedMeshHandle* self) {
    if (self->get())
        self->get()->setOverrideMaterial(on != 0);
}

// A negative size becomes an empty span.
SpacePartitionHandle createSpacePartition(const VectorN& nodes) {
    VectorN& points = const_cast<VectorN&>(nodes);
    const int n = points.size();
    return SpacePartitionHandle::adopt(
        new SpacePartition(std::span<const float>(points.data(), n > 0 ? size_t(n) : 0)));
}
// An empty handle answers -1.
int bspGetClosestPoint(Vector3 q, SpacePartitionHandle* self) {
    return self->get() ? self->get()->getClosestPoint(q) : -1;
}
void bspRenderBoxTo(Vector3 q, SpacePartitionHandle* self) {
    // Skipped when there is no device or the handle is empty.
    IDirect3DDevice9* device = script::types::scriptServices().device;
    if (self->get() && device)
        self->get()->renderBoxTo(*device, q);
}

} // namespace

void registerMeshScriptInterface(Registrar& reg, MeshSystem& system) {
    // Binds the system before registering, so the wrappers' calls to meshes() find it.
    reg.bind(system);
    reg.valueType<MeshHandle>("mesh");
    const char* m = "mesh";
    reg.function("mesh createMeshFromFile(string)", asFUNCTION(createMeshFromFile));
    reg.function("mesh createEditableMeshFromFile(string)", asFUNCTION(createEditableMeshFromFile));
    reg.function("mesh createMeshFromFile_withTangents(string)",
                 asFUNCTION(createMeshWithTangents));
    reg.function("mesh createMeshFromFile_withBinormals(string)",
                 asFUNCTION(createMeshWithBinormals));
    reg.function("mesh createMeshFromFile_uniqueInstance(string,int)",
                 asFUNCTION(createMeshUnique));
    reg.function("mesh createTeapot()", asFUNCTION(createTeapot));
    reg.function("mesh createText(string &in,string &in,float &in)", asFUNCTION(createText));
    reg.function("mesh createMesh_GetFontLetter(string &in,string &in)",
                 asFUNCTION(createFontLetter));
    reg.method(m, "void draw()", asFUNCTION(meshDraw));
    reg.method(m, "void lockVertex()", asFUNCTION(meshLockVertex));
    reg.method(m, "int getNumVertices()", asFUNCTION(meshGetNumVertices));
    reg.method(m, "void getVertexData(vectorN &out)", asFUNCTION(meshGetVertexData));
    reg.method(m, "void getVertex(int &in,vector3 &out)", asFUNCTION(meshGetVertex));
    reg.method(m, "void getNormal(int &in,vector3 &out)", asFUNCTION(meshGetNormal));
    reg.method(m, "void setVertex(int &in,vector3 &in)", asFUNCTION(meshSetVertex));
    reg.method(m, "void setUV(int &in,float &in,float &in)", asFUNCTION(meshSetUV));
    reg.method(m, "void releaseVertex(int)", asFUNCTION(meshReleaseVertex));
    reg.method(m, "void updateSphereEnvMap(int)", asFUNCTION(meshUpdateSphereEnvMap));
    reg.method(m, "void radialDeform(float,float,float,float,float)", asFUNCTION(meshRadialDeform));
    reg.method(m, "void getVertices(vectorN &inout)", asFUNCTION(meshGetVertices));
}

void registerSkinnedMeshScriptInterface(Registrar& reg, MeshSystem& system) {
    reg.bind(system);
    // The skinned wrappers check the handle themselves. The script names end in Overload while the
    // functions they call end in Override.
    reg.valueType<SkinnedMeshHandle>("skinnedMesh");
    reg.function("skinnedMesh createSkinnedMeshFromFile(string)", asFUNCTION(createSkinnedMesh));
    reg.method("skinnedMesh", "void draw(float)", asFUNCTION(skinnedDraw));
    reg.method("skinnedMesh", "void setOverloadTexture(int)", asFUNCTION(skinnedOverrideTexture));
    reg.method("skinnedMesh", "void setOverloadMaterial(int)", asFUNCTION(skinnedOverrideMaterial));
}

void registerSpacePartitionScriptInterface(Registrar& reg) {
    // Nothing here reaches MeshSystem, so no system is bound.
    reg.valueType<SpacePartitionHandle>("bsp");
    reg.function("bsp createSpacePartitionForNodes(vectorN &in)", asFUNCTION(createSpacePartition));
    reg.method("bsp", "int getClosestPoint(vector3)", asFUNCTION(bspGetClosestPoint));
    reg.method("bsp", "void renderBoxTo(vector3)", asFUNCTION(bspRenderBoxTo));
}

void registerMeshArrayScriptInterface(Registrar& reg) {
    // The element type name matches the "mesh" value type registered in
    // registerMeshScriptInterface.
    reg.handleArray<MeshHandle>("arrayMesh", "mesh");
}

} // namespace tavik::geometry
