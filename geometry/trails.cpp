/*
 * Records timed positions for numbered trail paths and turns them into tube geometry. Registration
 * appends samples to a path in increasing time order, restarting the path when time goes
 * backwards. samplePath resamples a path at evenly spaced times ending at now, interpolating
 * between the samples on either side. It then shifts each point by motion and spin in proportion
 * to its age. TrailRenderer gathers every path's samples into one reused tube buffer and draws it
 * in a single call. It also draws a plain polyline of the same kind.
 */
#include "geometry/trails.h"

#include <algorithm>
#include <cmath>

#include "geometry/camera_frame.h"

namespace tavik::geometry {

std::vector<TrailSample>* Trails::pathFor(int path, float time) {
    // Rejects a path outside 0 to kMaxTrailPaths - 1 and any time that is NaN or infinite.
    if (path < 0 || path >= kMaxTrailPaths || !std::isfinite(time)) {
        return nullptr;
    }
    if (static_cast<size_t>(path) >= paths_.size()) {
        // Paths grow on demand; registering path 3 when none exist resizes the list to 4 empty
        // paths.
        paths_.resize(static_cast<size_t>(path) + 1);
    }
    return &paths_[static_cast<size_t>(path)];
}

void Trails::registerTimePosition(int path, float time, const Vector3& position) {
    std::vector<TrailSample>* samples = pathFor(path, time);
    if (!samples) {
        return;
    }
    if (!samples->empty()) {
        TrailSample& last = samples->back();
        if (time < last.time) {
            // A time earlier than the last sample starts the path over, which keeps samples
            // strictly increasing for the upper_bound search in samplePath.
            samples->clear();
        } else if (time == last.time) {
            // A repeated time only moves the last sample; its size factor is left unchanged.
            last.position = position;
            return;
        }
    }
    if (samples->size() >= kMaxTrailSamples) {
        // When a path is full, its oldest half is dropped before appending, so with a limit of N
        // the path keeps the newest N - N/2 samples.
        samples->erase(samples->begin(),
                       samples->begin() + static_cast<std::ptrdiff_t>(kMaxTrailSamples / 2));
    }
    samples->push_back({time, position, 1});
}

void Trails::registerTimePositionSizeFactor(int path, float time, const Vector3& position,
                                            float factor) {
    registerTimePosition(path, time, position);
    // Repeats the checks from pathFor because registerTimePosition reports no failure; when those
    // checks pass, the last sample is the one just appended or updated.
    if (path < 0 || static_cast<size_t>(path) >= paths_.size() || !std::isfinite(time)) {
        return;
    }
    std::vector<TrailSample>& samples = paths_[static_cast<size_t>(path)];
    if (!samples.empty()) {
        // Truncation toward zero; values with no 32-bit integer give 0.
        const bool fits = factor > -2147483648.0f && factor < 2147483648.0f;
        // For example, 2.7 becomes 2 and -1.5 becomes -1.
        samples.back().sizeFactor = fits ? static_cast<int32_t>(factor) : 0;
    }
}

void Trails::setMotion(const Vector3& motion, float spin) {
    motion_ = motion;
    spin_ = spin;
}

void Trails::erase(int path) {
    if (path >= 0 && static_cast<size_t>(path) < paths_.size()) {
        paths_[static_cast<size_t>(path)].clear();
    }
}

void Trails::samplePath(size_t path, float now, int count, float length,
                        std::vector<Vector3>& points, std::vector<float>& sizes) const {
    points.clear();
    sizes.clear();
    if (path >= paths_.size() || count < 1 || paths_[path].empty()) {
        return;
    }
    const std::vector<TrailSample>& samples = paths_[path];
    const float step = length / static_cast<float>(count);
    for (int k = count; k >= 1; --k) {
        // Points come out newest first; with now 10, length 2 and count 4, step is 0.5 and t runs
        // 10, 9.5, 9, 8.5.
        const float t = now - length + static_cast<float>(k) * step;
        // Samples are in increasing time order: the first later than t brackets it.
        const auto next =
            std::upper_bound(samples.begin(), samples.end(), t,
                             [](float v, const TrailSample& s) { return v < s.time; });
        const TrailSample* g;
        const TrailSample* n;
        float l = 0.0f;
        if (next == samples.end()) {
            // A time outside the recorded span holds the nearest end sample, with l left at 0.
            g = n = &samples.back();
        } else if (next == samples.begin()) {
            g = n = &samples.front();
        } else {
            n = &*next;
            g = n - 1;
            // g->time <= t < n->time here, so the divisor is always positive.
            l = (t - g->time) / (n->time - g->time);
        }
        Vector3 p = g->position + (n->position - g->position) * l;
        const float age = now - t;
        // An older point drifts farther: with age 1.5 it is moved by 1.5 times motion, then turned
        // about Y by 1.5 times spin.
        p = p + motion_ * age;
        if (spin_ != 0.0f) {
            p = vec3TransformPoint(p, matrixRotationY(age * spin_));
        }
        points.push_back(p);
        const float from = static_cast<float>(g->sizeFactor);
        sizes.push_back(from + (static_cast<float>(n->sizeFactor) - from) * l);
    }
}

void TrailRenderer::draw(IDirect3DDevice9* device, const Trails& trails, float width, float now,
                         int count, float length) {
    // The !(length > 0) form also rejects a NaN length.
    if (count <= 1 || count > kMaxTrailPoints || !(length > 0.0f) || !drawableExtent(width)) {
        return;
    }
    size_t recorded = 0;
    for (size_t p = 0; p < trails.pathCount(); ++p) {
        recorded += trails.samples(p).empty() ? 0 : 1;
    }
    // The vertex count is sized for every path that has samples; if that total would exceed
    // kMaxTubeVertices, the whole frame is skipped instead of drawing only some paths.
    const size_t vertices = recorded * tubeTriangles(static_cast<size_t>(count)) * 3;
    if (vertices > kMaxTubeVertices) {
        return;
    }
    tubes_.clear();
    tubes_.reserve(vertices);
    for (size_t p = 0; p < trails.pathCount(); ++p) {
        trails.samplePath(p, now, count, length, points_, sizes_);
        tubes_.add(points_, sizes_, width, true);
    }
    drawTubes(device, tubes_.vertices());
}

void TrailRenderer::drawPolyline(IDirect3DDevice9* device, std::span<const float> xyz,
                                 float width) {
    // A trailing partial triple is ignored, so 10 floats give 3 points, each drawn with the same
    // width.
    const size_t count = xyz.size() / 3;
    if (!drawableExtent(width) || tubeTriangles(count) * 3 > kMaxTubeVertices) {
        return;
    }
    points_.clear();
    for (size_t i = 0; i < count; ++i) {
        points_.push_back({xyz[i * 3], xyz[i * 3 + 1], xyz[i * 3 + 2]});
    }
    sizes_.assign(count, width);
    tubes_.clear();
    tubes_.add(points_, sizes_, width, false);
    drawTubes(device, tubes_.vertices());
}

} // namespace tavik::geometry
