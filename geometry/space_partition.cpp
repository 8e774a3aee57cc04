/*
 * Builds a k-d tree over xyz triples and answers nearest-point queries. build() splits each node
 * at the mean of its points on a cycling axis, skipping flat axes, and stops at kLeafSize points
 * or when a split would send every point to one side; each node keeps its cell, the region its
 * splits bound starting at ±kUnsplit, and bounds, the box of its points. getClosestPoint()
 * descends to the query's leaf, then backtracks into siblings whose split plane lies within the
 * best distance. splitPlanes() and renderBoxTo() turn the splits on a query's path into rectangles
 * to draw.
 */
#include "geometry/space_partition.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tavik::geometry {
namespace {

constexpr float kBestStart = 9.801001e19f; // about the unsplit value squared
// An axis whose extent is under 1% of another's counts as flat: extents 0.005, 1 and 2 move the
// split to the next axis.
constexpr double kFlatRatio = 0.01;

// One node still to be built: its index range [first, first + count) in indices_ and the axis to
// try first.
struct BuildTask {
    int32_t node;
    uint32_t first, count;
    int axis;
};

} // namespace

// Trailing coordinates that do not complete a triple are dropped: 10 floats give 3 points.
SpacePartition::SpacePartition(std::span<const float> coordinates)
    : points_(coordinates.begin(), coordinates.begin() + coordinates.size() / 3 * 3) {
    build();
}

void SpacePartition::build() {
    const auto count = static_cast<uint32_t>(pointCount());
    // indices_ starts as 0..count-1 and is reordered so each leaf's points lie in one run.
    indices_.resize(count);
    std::iota(indices_.begin(), indices_.end(), 0u);
    Node root;
    for (int i = 0; i < 3; ++i) {
        root.cell[i] = -kUnsplit;
        root.cell[i + 3] = kUnsplit;
    }
    nodes_.assign(1, root);

    // An explicit stack: a skewed point set can make the tree as deep as it has points.
    std::vector<BuildTask> tasks{{0, 0, count, 0}};
    std::vector<uint32_t> scratch;
    while (!tasks.empty()) {
        BuildTask t = tasks.back();
        tasks.pop_back();
        const uint32_t* ids = indices_.data() + t.first;
        float mean = 0.0f;
        // Computes the node's bounds and the mean on the current axis; a flat axis moves to the
        // next one, at most three times, after which the axis reached is used as it is.
        for (int attempts = 0;; ++attempts) {
            Node& n = nodes_[static_cast<size_t>(t.node)];
            float sum = 0.0f;
            for (int i = 0; i < 3; ++i) {
                n.bounds[i] = kUnsplit;
                n.bounds[i + 3] = -kUnsplit;
            }
            for (uint32_t k = 0; k < t.count; ++k) {
                const float* p = &points_[size_t{ids[k]} * 3];
                for (int i = 0; i < 3; ++i) {
                    if (p[i] < n.bounds[i])
                        n.bounds[i] = p[i];
                    if (p[i] > n.bounds[i + 3])
                        n.bounds[i + 3] = p[i];
                }
                sum += p[t.axis];
            }
            mean = sum / static_cast<float>(t.count);
            if (t.count <= kLeafSize || attempts == 3)
                break;
            const auto extent = [&](int axis) {
                return static_cast<double>(std::fabs(n.bounds[axis + 3] - n.bounds[axis]));
            };
            const double e0 = extent(t.axis), e1 = extent((t.axis + 1) % 3),
                         e2 = extent((t.axis + 2) % 3);
            // A NaN ratio (0 / 0) compares false and so does not count as flat.
            if (e0 / e1 < kFlatRatio || e0 / e2 < kFlatRatio) {
                t.axis = (t.axis + 1) % 3;
                continue;
            }
            break;
        }

        // Stable split around the mean; coordinates equal to it go left.
        uint32_t leftCount = 0;
        if (t.count > kLeafSize) {
            scratch.clear();
            uint32_t* range = indices_.data() + t.first;
            for (uint32_t k = 0; k < t.count; ++k) {
                // Left points are compacted in place in their order and right points gathered in
                // scratch, then copied after them, so both sides keep their relative order.
                if (points_[size_t{range[k]} * 3 + t.axis] <= mean)
                    range[leftCount++] = range[k];
                else
                    scratch.push_back(range[k]);
            }
            std::copy(scratch.begin(), scratch.end(), range + leftCount);
        }
        // Coincident points (or NaN and infinite coordinates) send every point to one side:
        // splitting again would repeat forever, so such a node stays a leaf.
        if (t.count <= kLeafSize || leftCount == 0 || leftCount == t.count) {
            Node& n = nodes_[static_cast<size_t>(t.node)];
            n.leaf = true;
            n.first = t.first;
            n.count = t.count;
            continue;
        }

        const int next = (t.axis + 1) % 3;
        Node left, right;
        // The children copy the parent's cell and move one face to the mean: the left child's
        // upper bound and the right child's lower bound on the split axis.
        const Node& parent = nodes_[static_cast<size_t>(t.node)];
        std::copy(parent.cell, parent.cell + 6, left.cell);
        std::copy(parent.cell, parent.cell + 6, right.cell);
        left.cell[t.axis + 3] = mean;
        right.cell[t.axis] = mean;
        const auto leftId = static_cast<int32_t>(nodes_.size());
        nodes_.push_back(left);
        nodes_.push_back(right);
        // Fetched again after push_back, which may have reallocated nodes_ and invalidated the
        // earlier reference.
        Node& n = nodes_[static_cast<size_t>(t.node)];
        n.leaf = false;
        n.split = mean;
        n.axis = t.axis;
        n.left = leftId;
        n.right = leftId + 1;
        // Children take consecutive ids; the left is pushed last so it is built first.
        tasks.push_back({leftId + 1, t.first + leftCount, t.count - leftCount, next});
        tasks.push_back({leftId, t.first, leftCount, next});
    }
    // Leaf points side by side in leaf order: a leaf scan then reads one run of memory.
    ordered_.resize(indices_.size() * 3);
    for (size_t k = 0; k < indices_.size(); ++k)
        std::copy_n(&points_[size_t{indices_[k]} * 3], 3, &ordered_[k * 3]);
}

// Records every node from the root to the query's leaf; a coordinate equal to the split goes left
// as in build(), and a missing child sends it to the other one.
void SpacePartition::descend(const Vector3& q, std::vector<int32_t>& path) const {
    const float qa[3] = {q.x, q.y, q.z};
    int32_t id = 0;
    while (!nodes_[static_cast<size_t>(id)].leaf) {
        const Node& n = nodes_[static_cast<size_t>(id)];
        path.push_back(id);
        const bool goLeft = (qa[n.axis] <= n.split && n.left >= 0) || n.right < 0;
        id = goLeft ? n.left : n.right;
    }
    path.push_back(id);
}

void SpacePartition::scanLeaf(const Node& leaf, const float q[3], float& best,
                              int& bestIndex) const {
    // Compares squared distances; strict < keeps the first point found on a tie. Coordinates come
    // from ordered_ and the index reported from indices_, so it is the point's original index.
    for (uint32_t k = 0; k < leaf.count; ++k) {
        const uint32_t i = indices_[leaf.first + k];
        const float* p = &ordered_[(size_t{leaf.first} + k) * 3];
        const float dx = q[0] - p[0], dy = q[1] - p[1], dz = q[2] - p[2];
        const float d = dx * dx + dy * dy + dz * dz;
        if (d < best) {
            best = d;
            bestIndex = static_cast<int>(i);
        }
    }
}

int SpacePartition::getClosestPoint(const Vector3& q) const {
    const float qa[3] = {q.x, q.y, q.z};
    const Node& root = nodes_[0];
    // A query farther than kFarLimit outside the root cell on any axis gets -1.
    for (int i = 0; i < 3; ++i)
        if (qa[i] - root.cell[i + 3] > kFarLimit || root.cell[i] - qa[i] > kFarLimit)
            return -1;

    // Per-query scratch, kept between queries: no allocation once warm.
    thread_local std::vector<int32_t> path;
    thread_local std::vector<std::pair<int32_t, bool>> pending;
    // thread_local gives each calling thread its own copies, so queries from different threads do
    // not share them.
    path.clear();
    descend(q, path);
    float best = kBestStart;
    int bestIndex = -1;
    scanLeaf(nodes_[static_cast<size_t>(path.back())], qa, best, bestIndex);
    // r is the current best distance; it shrinks as closer points are found.
    float r = std::sqrt(best);

    // Walks back up from the leaf's parent to the root: a path of 3 visits levels 1 and 0.
    for (size_t level = path.size() - 1; level-- > 0;) {
        const Node& n = nodes_[static_cast<size_t>(path[level])];
        // A split plane farther than r cannot hide a closer point on its other side; NaN also
        // skips.
        if (!(std::fabs(qa[n.axis] - n.split) <= r))
            continue;
        const int32_t other = path[level + 1] == n.left ? n.right : n.left;
        if (other < 0)
            continue;
        // The sibling is searched; below it, each child only when q is near its cell.
        pending.assign(1, {other, false});
        while (!pending.empty()) {
            const auto [id, testCell] = pending.back();
            pending.pop_back();
            const Node& c = nodes_[static_cast<size_t>(id)];
            // The sibling itself is always entered; its descendants only when q lies within r of
            // their cell on each axis separately.
            if (testCell) {
                bool near = true;
                for (int i = 0; i < 3 && near; ++i)
                    near = (qa[i] >= c.cell[i] && qa[i] <= c.cell[i + 3]) ||
                           (qa[i] < c.cell[i] && c.cell[i] - qa[i] < r) ||
                           (qa[i] > c.cell[i + 3] && qa[i] - c.cell[i + 3] < r);
                if (!near)
                    continue;
            }
            if (c.leaf) {
                scanLeaf(c, qa, best, bestIndex);
                r = std::sqrt(best);
                continue;
            }
            // Right pushed first so the left subtree is searched first.
            if (c.right >= 0)
                pending.push_back({c.right, true});
            if (c.left >= 0)
                pending.push_back({c.left, true});
        }
    }
    return bestIndex;
}

// For each inner node on q's path, adds a rectangle on its split plane spanning the node's point
// bounds on the other two axes, as two triangles with zero texture coordinates.
void SpacePartition::splitPlanes(const Vector3& q, std::vector<PlaneVertex>& out) const {
    thread_local std::vector<int32_t> path;
    path.clear();
    descend(q, path);
    path.pop_back(); // the leaf
    for (const int32_t id : path) {
        const Node& n = nodes_[static_cast<size_t>(id)];
        // The two other axes in increasing order.
        const int a = n.axis == 0 ? 1 : 0;
        const int b = n.axis == 2 ? 1 : 2;
        PlaneVertex c[4];
        // Bit 0 of k picks the low or high bound on the first other axis, bit 1 on the second,
        // giving the four corners.
        for (int k = 0; k < 4; ++k) {
            float p[3];
            p[n.axis] = n.split;
            p[a] = (k & 1) ? n.bounds[a + 3] : n.bounds[a];
            p[b] = (k & 2) ? n.bounds[b + 3] : n.bounds[b];
            c[k] = {p[0], p[1], p[2], 0.0f, 0.0f};
        }
        const PlaneVertex tris[6] = {c[0], c[1], c[2], c[2], c[1], c[3]};
        out.insert(out.end(), tris, tris + 6);
    }
}

void SpacePartition::renderBoxTo(IDirect3DDevice9& device, const Vector3& q) {
    planes_.clear();
    splitPlanes(q, planes_);
    if (planes_.empty())
        return;
    device.SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
    // The vertex count over 3 gives the triangle count; planes_ is reused between calls.
    device.DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(planes_.size() / 3),
                           planes_.data(), sizeof(PlaneVertex));
}

} // namespace tavik::geometry
