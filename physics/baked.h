#pragma once
// Recorded motion: one track of time-stamped poses per body, the `.baked` text that carries
// them, and the lookups that play them back.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/d3dx/math3d.h"

namespace tavik::physics {

struct BakedTrack {
    std::vector<float> times; // ascending
    std::vector<Vector3> positions;
    std::vector<Quaternion> rotations;
    int cursor = -1;

    std::size_t size() const { return times.size(); }
    bool empty() const { return times.empty(); }
};

inline constexpr int kMaxBakedSamples = 1000000;

enum class BakedStatus {
    Loaded,
    Unreadable,    // no leading count, or a malformed or truncated body: nothing changes
    CountMismatch, // the file is for another number of bodies: nothing changes
    TooManySamples // a sample count above the maximum: every track is cleared
};

using BakedLog = std::function<void(const std::string&)>;

// Reads a `.baked` text for a world whose records have the given visibility. Invisible
// records get empty tracks. Samples are appended as they are read, so a count that promises
// more than the text holds allocates nothing beyond it. Samples with a number that is not
// finite or a time before the previous one are dropped, quaternions are normalised (a zero
// one becomes the identity); each kind of repair logs one line.
BakedStatus readBaked(std::string_view text, const std::vector<bool>& visible,
                      std::vector<BakedTrack>& tracks, const BakedLog& log = {});

// The same format back: readBaked(writeBaked(t, v), v) gives t.
std::string writeBaked(const std::vector<BakedTrack>& tracks, const std::vector<bool>& visible);

// Looks a non-empty track up at time x. With `useCursor` the scan starts from the last
// lookup (playback and trails); otherwise from the first sample.
void lookupTrack(BakedTrack& track, float x, bool useCursor, Vector3& position,
                 Quaternion& rotation);

// Shortest-arc spherical interpolation of unit quaternions.
Quaternion quaternionSlerp(const Quaternion& a, const Quaternion& b, float f);

struct Viewport {
    float x = 0, y = 0, width = 1, height = 1, minZ = 0, maxZ = 1;
};

// Screen coordinates (divided by the viewport size) of the eight corners (+-0.5) of a unit
// cube placed by S(scale) x R(rotation) x T(position) x world, in the cube-corner order.
void cubeCornerCoords(const Vector3& position, const Quaternion& rotation, const Vector3& scale,
                      const Matrix4& world, const Matrix4& view, const Matrix4& projection,
                      const Viewport& viewport, float out[16]);

} // namespace tavik::physics
