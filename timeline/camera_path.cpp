/*
 * Reads a key-framed camera path from a token stream and samples it at a key time u. rawSegment
 * finds the two keys around u and the unshaped fraction between them. segment shapes that fraction
 * by the first key's interpolation mode, and the target, up, clip-plane and fov samplers use it to
 * choose or blend the two keys. Position follows a linear, smoothstep or Hermite curve, and the
 * target follows the path's type. An empty path answers the CameraKey defaults.
 */
#include "timeline/camera_path.h"

#include <algorithm>

namespace {

Vector3 add(const Vector3& a, const Vector3& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
Vector3 sub(const Vector3& a, const Vector3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vector3 scale(const Vector3& a, float s) {
    return {a.x * s, a.y * s, a.z * s};
}
Vector3 lerp(const Vector3& a, const Vector3& b, float f) {
    return add(a, scale(sub(b, a), f));
}
// Maps 0..1 onto 0..1 with zero slope at both ends, so 0.5 stays 0.5.
float smoothstep(float f) {
    return (3.0f - 2.0f * f) * f * f;
}

bool read3(std::istream& in, Vector3& v) {
    return static_cast<bool>(in >> v.x >> v.y >> v.z);
}

} // namespace

// type keeps its initializer 1, so the default path looks along itself.
CameraPath::CameraPath() {
    CameraKey second;
    second.time = 30.0f;
    second.position = {0.0f, 0.0f, 0.0f};
    keys = {CameraKey{}, second};
}

// A leading -1 introduces version, type and count; any other number is the key count, with version
// and type 0. Fov comes with versions above 1 and the aspect factor above 2. Above 3, types 3 and
// 4 read point A (and B for type 4) inside every key, so the last key's points win.
bool CameraPath::read(std::istream& in) {
    int n = 0;
    if (!(in >> n))
        return false;
    int version = 0, count = n;
    type = 0;
    if (n == -1 && !(in >> version >> type >> count))
        return false;
    keys.clear();
    for (int k = 0; k < count; ++k) {
        CameraKey key;
        if (!(in >> key.interp >> key.time >> key.tension) || !read3(in, key.position) ||
            !read3(in, key.target) || !read3(in, key.up))
            return false;
        if (version > 3 && (type == 3 || type == 4)) {
            if (!read3(in, pointA) || (type == 4 && !read3(in, pointB)))
                return false;
        }
        if (!(in >> key.nearPlane >> key.farPlane))
            return false;
        if (version > 1 && !(in >> key.fov))
            return false;
        if (version > 2 && !(in >> key.aspectFactor))
            return false;
        keys.push_back(key);
    }
    return true;
}

float CameraPath::duration() const {
    return keys.empty() ? 0.0f : keys.back().time;
}

// Example: keys at 0, 10 and 20 with delta 10 are scaled by 30/20, giving 0, 15 and 30.
void CameraPath::rescale(float delta) {
    const float length = duration();
    // A path whose keys all sit at 0 has nothing to stretch.
    if (length + delta <= 0.0f || length == 0.0f)
        return;
    for (CameraKey& key : keys)
        key.time = (length + delta) * (key.time / length);
}

namespace {
// The raw segment around u: i the key before, g the one after, f unshaped.
PathSegment rawSegment(const std::vector<CameraKey>& keys, float u) {
    // Example: with keys at 0, 10 and 20 and u = 15, the first later key is index 2, so i0 is 1,
    // i1 is 2 and f is 0.5. Before the first key, segment 0..1 is used with f 0. Past the last
    // key, or with a single key, both indices are the last key.
    const size_t n = keys.size();
    PathSegment s;
    auto greater =
        std::find_if(keys.begin(), keys.end(), [u](const CameraKey& key) { return key.time > u; });
    if (greater != keys.end()) {
        const size_t k = static_cast<size_t>(greater - keys.begin());
        s.i0 = k > 0 ? k - 1 : 0;
        s.i1 = s.i0 == n - 1 ? s.i0 : s.i0 + 1;
    }
    if (greater == keys.end() || s.i1 == 0)
        s.i0 = s.i1 = n - 1;
    if (s.i0 == s.i1 || u <= keys[s.i0].time)
        s.f = 0.0f;
    else
        s.f = (u - keys[s.i0].time) / (keys[s.i1].time - keys[s.i0].time);
    return s;
}
} // namespace

PathSegment CameraPath::segment(float u) const {
    if (keys.empty())
        return {};
    PathSegment s = rawSegment(keys, u);
    // The segment's first key picks the shaping. Hermite leaves f linear here, so targets, ups and
    // fov blend linearly on Hermite segments.
    switch (keys[s.i0].interp) {
    case 0:
    case 2:
        break;
    case 1:
        s.f = smoothstep(s.f);
        break;
    default:
        s.f = 0.0f;
    }
    return s;
}

Vector3 CameraPath::positionAt(float u) const {
    if (keys.empty())
        return {3.0f, 3.0f, -3.0f};
    const size_t n = keys.size();
    const PathSegment s = rawSegment(keys, u);
    const size_t i = s.i0, g = s.i1, l = i > 0 ? i - 1 : i;
    const float f = s.f;
    const Vector3& p0 = keys[i].position;
    const Vector3& p1 = keys[g].position;
    switch (keys[i].interp) {
    case 0:
        return lerp(p0, p1, f);
    case 1:
        return lerp(p0, p1, smoothstep(f));
    case 2: {
        const Vector3 d1 = sub(p1, p0);
        // Each tangent averages the chords on either side of its key (the segment's own chord at
        // the path's ends) and is scaled by that key's tension. The basis gives p0 at f 0 and p1
        // at f 1.
        const Vector3 d0 = l == i ? d1 : sub(p0, keys[l].position);
        const Vector3 d2 = g < n - 1 ? sub(keys[g + 1].position, keys[i + 1].position) : d1;
        const Vector3 t0 = scale(scale(add(d0, d1), 0.5f), keys[i].tension);
        const Vector3 t1 = scale(scale(add(d1, d2), 0.5f), keys[g].tension);
        const float f2 = f * f, f3 = f2 * f;
        return add(add(scale(p0, 2 * f3 - 3 * f2 + 1), scale(t0, f3 - 2 * f2 + f)),
                   add(scale(p1, -2 * f3 + 3 * f2), scale(t1, f3 - f2)));
    }
    default:
        // Unknown modes hold the segment's first key.
        return p0;
    }
}

Vector3 CameraPath::targetAt(float u) const {
    if (keys.empty())
        return {0.0f, 0.0f, 0.0f};
    if (type == 3)
        return pointA;
    if (type == 4) {
        // Progress over the whole path, smoothstepped, moves the target from A to B.
        const float v = u / duration();
        return add(pointA, scale(sub(pointB, pointA), smoothstep(v)));
    }
    const PathSegment s = segment(u);
    if (type == 1) {
        const Vector3 p0 = positionAt(u);
        // Looks 0.01 ahead, or 0.01 behind near the end, and aims one unit along that direction.
        const Vector3 d = duration() > u + 0.01f ? sub(positionAt(u + 0.01f), p0)
                                                 : sub(p0, positionAt(u - 0.01f));
        return add(p0, vec3Normalize(d));
    }
    if (type == 2) {
        // Each key's target expressed in the frame that travels with the camera.
        auto localTarget = [this](size_t k) {
            const CameraKey& key = keys[k];
            const Vector3 f = vec3Normalize(add(key.position, key.target));
            const Vector3 r = vec3Normalize(vec3Cross(f, key.up));
            Matrix4 m = matrixIdentity();
            const Vector3 rows[3] = {f, key.up, r};
            for (int row = 0; row < 3; ++row) {
                m.m[row][0] = rows[row].x;
                m.m[row][1] = rows[row].y;
                m.m[row][2] = rows[row].z;
                m.m[row][3] = 0.0f;
            }
            Matrix4 inverse;
            float determinant = 0.0f;
            // A degenerate frame keeps the target as it stands.
            if (!matrixInverse(m, inverse, determinant))
                return key.target;
            return vec3TransformPoint(key.target, inverse);
        };
        const Vector3 local = lerp(localTarget(s.i0), localTarget(s.i1), s.f);
        const Vector3 p = positionAt(u);
        const Vector3 up = lerp(keys[s.i0].up, keys[s.i1].up, s.f);
        const Vector3 f = vec3Normalize(add(local, p));
        const Vector3 r = vec3Normalize(vec3Cross(f, up));
        const Vector3 upOrtho = vec3Normalize(vec3Cross(r, f));
        return add(p, add(add(scale(f, local.x), scale(upOrtho, local.y)), scale(r, local.z)));
    }
    return lerp(keys[s.i0].target, keys[s.i1].target, s.f);
}

Vector3 CameraPath::upAt(float u) const {
    if (keys.empty())
        return {0.0f, 1.0f, 0.0f};
    const PathSegment s = segment(u);
    return lerp(keys[s.i0].up, keys[s.i1].up, s.f);
}

void CameraPath::clipPlanesAt(float u, float& nearPlane, float& farPlane) const {
    if (keys.empty()) {
        const CameraKey defaults;
        nearPlane = defaults.nearPlane;
        farPlane = defaults.farPlane;
        return;
    }
    // Clip planes step from key to key: they come from the segment's first key, with no blending.
    const CameraKey& key = keys[segment(u).i0];
    nearPlane = key.nearPlane;
    farPlane = key.farPlane;
}

void CameraPath::fovAndAspectAt(float u, float& fov, float& aspectFactor) const {
    if (keys.empty()) {
        const CameraKey defaults;
        fov = defaults.fov;
        aspectFactor = defaults.aspectFactor;
        return;
    }
    const PathSegment s = segment(u);
    fov = keys[s.i0].fov + (keys[s.i1].fov - keys[s.i0].fov) * s.f;
    aspectFactor =
        keys[s.i0].aspectFactor + (keys[s.i1].aspectFactor - keys[s.i0].aspectFactor) * s.f;
}
