#pragma once
// A kd-tree over a fixed point set: nearest-point queries, and the split planes met on the way
// to a position for inspection. Splits are axis-aligned at the mean coordinate.

#include <cstdint>
#include <span>
#include <vector>

#include "platform/d3dx/math3d.h"
#include "platform/gfx/d3d9.h"

namespace tavik::geometry {

class SpacePartition {
public:
    static constexpr int kLeafSize = 15;
    static constexpr float kUnsplit = 9.9e9f;
    // Queries farther than this outside the root cell answer -1.
    static constexpr float kFarLimit = 9e9f;

    struct Node {
        float split = kUnsplit;
        int axis = 0;
        int32_t left = -1, right = -1; // child node numbers, -1 for none
        // A leaf's points: indices_[first .. first + count). Inner nodes keep none.
        uint32_t first = 0, count = 0;
        bool leaf = true;
        float cell[6];   // region: min x, y, z, max x, y, z
        float bounds[6]; // box of the node's points
    };

    // Points as x, y, z triples; a trailing part of a triple is ignored.
    explicit SpacePartition(std::span<const float> coordinates);

    // The index of the nearest point (the first met among equals), or -1.
    int getClosestPoint(const Vector3& q) const;

    // One rectangle (two triangles, position and zero texture coordinate) in the split plane
    // of every inner node from the root down to the leaf holding q, spanning the node's
    // point bounds.
    struct PlaneVertex {
        float x, y, z, u, v;
    };
    void splitPlanes(const Vector3& q, std::vector<PlaneVertex>& out) const;
    // Draws those rectangles as one triangle list (position and texture layout).
    void renderBoxTo(IDirect3DDevice9& device, const Vector3& q);

    size_t pointCount() const { return points_.size() / 3; }
    const std::vector<Node>& nodes() const { return nodes_; } // the root is node 0
    // The leaf that holds indices_[first .. first + count) of a leaf node.
    std::span<const uint32_t> leafPoints(const Node& leaf) const {
        return {indices_.data() + leaf.first, leaf.count};
    }

private:
    void build();
    void descend(const Vector3& q, std::vector<int32_t>& path) const;
    void scanLeaf(const Node& leaf, const float q[3], float& best, int& bestIndex) const;

    std::vector<float> points_;
    std::vector<uint32_t> indices_;
    std::vector<float> ordered_; // points_ in indices_ order
    std::vector<Node> nodes_;
    std::vector<PlaneVertex> planes_; // reused by renderBoxTo
};

// The name the script handle's payload goes by.
using BSPProxy = SpacePartition;

} // namespace tavik::geometry
