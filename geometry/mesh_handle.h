#pragma once
// The handles scripts hold on meshes, skinned meshes and space partitions. Other subsystems
// (physics, radiance transfer) take meshes through MeshHandle.

#include "geometry/space_partition.h"
#include "platform/d3dx/mesh.h"
#include "platform/d3dx/skinned_mesh.h"
#include "storage/zeb_smart_pointer.h"

namespace tavik::geometry {

using MeshHandle =
    ZebSmartPointer<tavik::d3dx::Mesh, DXReleaseDestruct<tavik::d3dx::Mesh>, MeshNameFunctor>;
using SkinnedMeshHandle =
    ZebSmartPointer<tavik::d3dx::SkinnedMesh, DeleteDestruct<tavik::d3dx::SkinnedMesh>,
                    SkinnedMeshNameFunctor>;
using SpacePartitionHandle =
    ZebSmartPointer<SpacePartition, DeleteDestruct<SpacePartition>, TypeNameFunctor>;

} // namespace tavik::geometry
