#pragma once
// Recorded paths of moving objects and their drawing as tubes that narrow toward the old end.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "geometry/tubes.h"
#include "platform/d3dx/math3d.h"
#include "platform/gfx/d3d9.h"

namespace tavik::geometry {

struct TrailSample {
    float time;
    Vector3 position;
    int32_t sizeFactor;
};

// Path indices at or above this are ignored.
constexpr int kMaxTrailPaths = 65536;
// A path holds at most this many samples: the next one drops the oldest half, so the newest
// kMaxTrailSamples / 2 samples are always kept.
constexpr size_t kMaxTrailSamples = 16384;
// A draw asking for more points per path than this draws nothing.
constexpr int kMaxTrailPoints = 65536;
// A draw whose tubes would take more vertices than this draws nothing.
constexpr size_t kMaxTubeVertices = size_t{1} << 22;

class Trails {
public:
    Trails() { paths_.reserve(512); }

    // Records where object `path` was at `time`. An earlier time than the path's last sample
    // starts the path again; the same time moves the last sample. Negative or too large
    // indices and times that are not finite are ignored.
    void registerTimePosition(int path, float time, const Vector3& position);
    // The same, then the last sample's thickness factor is `factor` truncated toward zero.
    void registerTimePositionSizeFactor(int path, float time, const Vector3& position,
                                        float factor);
    // Drift (units per second) and turn about the world y axis (radians per second) of older
    // points.
    void setMotion(const Vector3& motion, float spin);
    void erase(int path);

    size_t pathCount() const { return paths_.size(); }
    std::span<const TrailSample> samples(size_t path) const { return paths_[path]; }

    // The polyline of `path` at time `now`: `count` points, newest first, spread evenly over
    // the last `length` seconds, moved by motion and spin by their age; sizes are the
    // interpolated thickness factors. Empty for a path with no samples.
    void samplePath(size_t path, float now, int count, float length, std::vector<Vector3>& points,
                    std::vector<float>& sizes) const;

private:
    std::vector<TrailSample>* pathFor(int path, float time);

    std::vector<std::vector<TrailSample>> paths_;
    Vector3 motion_{0, 0, 0};
    float spin_ = 0.0f;
};

// Draws trails and point lists as tubes, reusing its memory between calls.
class TrailRenderer {
public:
    // Every path as a tapered tube of `count` points over the last `length` seconds, one draw
    // call for all. Nothing for count <= 1, length <= 0, a width that is not drawable or more
    // points than the limits allow.
    void draw(IDirect3DDevice9* device, const Trails& trails, float width, float now, int count,
              float length);
    // One untapered tube through x, y, z triples, every point of thickness `width`.
    void drawPolyline(IDirect3DDevice9* device, std::span<const float> xyz, float width);

    const TubeBuilder& tubes() const { return tubes_; }

private:
    TubeBuilder tubes_;
    std::vector<Vector3> points_;
    std::vector<float> sizes_;
};

} // namespace tavik::geometry
