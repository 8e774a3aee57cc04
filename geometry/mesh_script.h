#pragma once
// The script interface of meshes (with text meshes), skinned meshes, the space partition and
// the mesh array, each for its own slot.

namespace tavik::script::types {
class Registrar;
}

namespace tavik::geometry {

class MeshSystem;

// Slot Geometry, first: mesh, its loaders and methods, the teapot and text meshes.
void registerMeshScriptInterface(script::types::Registrar& reg, MeshSystem& meshes);
// Slot Geometry, after vertex buffers: skinnedMesh.
void registerSkinnedMeshScriptInterface(script::types::Registrar& reg, MeshSystem& meshes);
// Slot SpacePartition: bsp.
void registerSpacePartitionScriptInterface(script::types::Registrar& reg);
// Typed array Mesh: arrayMesh.
void registerMeshArrayScriptInterface(script::types::Registrar& reg);

} // namespace tavik::geometry
