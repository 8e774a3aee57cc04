/*
 * Reads and writes recorded rigid-body motion as whitespace-separated text: an object count, then
 * for each visible object a sample count and that many lines of time, position x y z and rotation
 * x y z w. readBaked parses into a scratch vector and replaces the caller's tracks only once
 * everything has parsed, logging the samples it dropped or repaired; writeBaked writes the same
 * layout. lookupTrack interpolates a track at a given time and keeps a cursor in the track, so
 * rising times carry on from the last lookup. cubeCornerCoords projects a placed cube's corners to
 * coordinates relative to the viewport.
 */
#include "physics/baked.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace tavik::physics {
namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Whitespace-separated tokens, as a text stream splits them.
class Tokens {
public:
    explicit Tokens(std::string_view text) : text_(text) {}

    bool next(std::string_view& token) {
        while (pos_ < text_.size() && isSpace(text_[pos_]))
            ++pos_;
        if (pos_ == text_.size())
            return false;
        const std::size_t start = pos_;
        while (pos_ < text_.size() && !isSpace(text_[pos_]))
            ++pos_;
        token = text_.substr(start, pos_ - start);
        return true;
    }

    // The next token without a leading plus, which from_chars does not take.
    bool numeric(std::string_view& t) {
        if (!next(t))
            return false;
        // A lone "+" keeps its sign and then fails to parse.
        if (t.size() > 1 && t[0] == '+')
            t.remove_prefix(1);
        return true;
    }

    bool integer(long long& value) {
        std::string_view t;
        if (!numeric(t))
            return false;
        const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
        // A token with trailing non-digits such as "12x", or a value beyond long long, fails the
        // read.
        return ec == std::errc() && end == t.data() + t.size();
    }

    // Out-of-range numbers come back as infinities, so the caller's finiteness check sees them.
    bool number(float& value) {
        std::string_view t;
        if (!numeric(t))
            return false;
        double d = 0;
        const auto [end, ec] =
            std::from_chars(t.data(), t.data() + t.size(), d, std::chars_format::general);
        // Tokens that are only partly numeric, such as "1.5e", are rejected before the range
        // check.
        if (end != t.data() + t.size())
            return false;
        if (ec == std::errc::result_out_of_range)
            d = (t[0] == '-') ? -HUGE_VAL : HUGE_VAL;
        else if (ec != std::errc())
            return false;
        value = static_cast<float>(d);
        return true;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// In double: squares of large floats would overflow to infinity and normalise to zero.
Quaternion normalised(const Quaternion& q, bool& changed) {
    const double x = q.x, y = q.y, z = q.z, w = q.w;
    const double lenSq = x * x + y * y + z * z + w * w;
    // changed flags a squared length more than 1e-3 away from 1. For example, (0, 0, 0, 2) has
    // squared length 4 and normalises to (0, 0, 0, 1). A squared length at or below 1e-24 becomes
    // the identity.
    changed = std::fabs(lenSq - 1.0) > 1e-3;
    if (!(lenSq > 1e-24))
        return {0, 0, 0, 1};
    const double len = std::sqrt(lenSq);
    return {static_cast<float>(x / len), static_cast<float>(y / len), static_cast<float>(z / len),
            static_cast<float>(w / len)};
}

} // namespace

BakedStatus readBaked(std::string_view text, const std::vector<bool>& visible,
                      std::vector<BakedTrack>& tracks, const BakedLog& log) {
    auto say = [&](const std::string& line) {
        if (log)
            log(line);
    };
    Tokens in(text);
    long long count = 0;
    if (!in.integer(count)) {
        say("baked physics: no object count; file ignored");
        return BakedStatus::Unreadable;
    }
    // The count covers every object, visible or not, matching what writeBaked writes.
    if (count != static_cast<long long>(visible.size())) {
        say("baked physics: the file holds " + std::to_string(count) + " objects, the world " +
            std::to_string(visible.size()) + "; file ignored");
        return BakedStatus::CountMismatch;
    }
    // Parsing fills this scratch vector and tracks is replaced only at the end, so Unreadable and
    // CountMismatch returns leave the caller's tracks as they were.
    std::vector<BakedTrack> read(visible.size());
    int nonFinite = 0, outOfOrder = 0, repaired = 0;
    for (std::size_t i = 0; i < visible.size(); ++i) {
        // Hidden objects have no entry in the text and keep an empty track.
        if (!visible[i])
            continue;
        long long n = 0;
        if (!in.integer(n) || n < 0) {
            say("baked physics: object " + std::to_string(i) +
                " has no usable sample count; file ignored");
            return BakedStatus::Unreadable;
        }
        if (n > kMaxBakedSamples) {
            say("baked physics: object " + std::to_string(i) + " claims " + std::to_string(n) +
                " samples, more than " + std::to_string(kMaxBakedSamples) +
                "; recorded motion cleared");
            // Unlike the other failures, this one empties the caller's tracks.
            tracks.clear();
            return BakedStatus::TooManySamples;
        }
        BakedTrack& track = read[i];
        for (long long s = 0; s < n; ++s) {
            float v[8];
            for (float& f : v) {
                if (!in.number(f)) {
                    say("baked physics: object " + std::to_string(i) + " ends after " +
                        std::to_string(s) + " of " + std::to_string(n) + " samples; file ignored");
                    return BakedStatus::Unreadable;
                }
            }
            // All eight numbers are read before the sample is judged, so a dropped sample does not
            // shift the ones after it.
            bool finite = true;
            for (float f : v)
                finite = finite && std::isfinite(f);
            if (!finite) {
                ++nonFinite;
                continue;
            }
            // Equal times are kept and a time below the last kept one is dropped, so each track's
            // times never decrease.
            if (!track.empty() && v[0] < track.times.back()) {
                ++outOfOrder;
                continue;
            }
            bool changed = false;
            const Quaternion q = normalised({v[4], v[5], v[6], v[7]}, changed);
            repaired += changed;
            track.times.push_back(v[0]);
            track.positions.push_back({v[1], v[2], v[3]});
            track.rotations.push_back(q);
        }
    }
    if (nonFinite)
        say("baked physics: dropped " + std::to_string(nonFinite) +
            " samples with numbers that are not finite");
    if (outOfOrder)
        say("baked physics: dropped " + std::to_string(outOfOrder) +
            " samples whose time runs backwards");
    if (repaired)
        say("baked physics: normalised " + std::to_string(repaired) +
            " rotations that were not unit quaternions");
    tracks = std::move(read);
    return BakedStatus::Loaded;
}

std::string writeBaked(const std::vector<BakedTrack>& tracks, const std::vector<bool>& visible) {
    std::string out = std::to_string(visible.size()) + "\n";
    char buf[160];
    for (std::size_t i = 0; i < visible.size(); ++i) {
        if (!visible[i])
            continue;
        // Objects past the end of tracks are written with zero samples, so the layout per object
        // still matches the count.
        const std::size_t n = i < tracks.size() ? tracks[i].size() : 0;
        out += std::to_string(n) + "\n";
        for (std::size_t s = 0; s < n; ++s) {
            const BakedTrack& t = tracks[i];
            const Vector3& p = t.positions[s];
            const Quaternion& q = t.rotations[s];
            // Nine significant digits give every float back exactly.
            std::snprintf(buf, sizeof buf, "%.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g\n", t.times[s],
                          p.x, p.y, p.z, q.x, q.y, q.z, q.w);
            out += buf;
        }
    }
    return out;
}

void lookupTrack(BakedTrack& track, float x, bool useCursor, Vector3& position,
                 Quaternion& rotation) {
    const int n = static_cast<int>(track.size());
    int p = useCursor ? track.cursor : 0;
    // A cursor that is out of range or lies past x restarts the scan at the first sample.
    if (p < 0 || p >= n)
        p = 0;
    else if (x < track.times[p])
        p = 0;
    // Moves p to the last sample whose time is at or below x. Example: times 0, 1, 2 and x = 1.5
    // stop at p = 1, with q = 2 and f = 0.5.
    while (p < n) {
        if (x < track.times[p]) {
            --p;
            break;
        }
        ++p;
    }
    // An x before the first time leaves p = -1 here; clamping p to 0, and f below at 0, returns
    // the first sample.
    if (p < 0)
        p = 0;
    // An x past the last time leaves p = n; the last sample is then paired with itself, so r
    // equals s and f stays 0.
    if (p >= n)
        p = n - 1;
    int q = p + 1;
    if (q == n)
        q = p;
    track.cursor = p;
    const float r = track.times[p], s = track.times[q];
    float f = 0;
    if (r != x && r != s) {
        f = (x - r) / (s - r);
        if (f < 0)
            f = 0;
    }
    const Vector3& a = track.positions[p];
    const Vector3& b = track.positions[q];
    position = {a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, a.z + (b.z - a.z) * f};
    rotation = quaternionSlerp(track.rotations[p], track.rotations[q], f);
}

Quaternion quaternionSlerp(const Quaternion& a, const Quaternion& b0, float f) {
    Quaternion b = b0;
    float d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    // Flipping b gives the same rotation, so a negative dot product is turned around and the blend
    // takes the shorter arc.
    if (d < 0) {
        d = -d;
        b = {-b.x, -b.y, -b.z, -b.w};
    }
    float wa = 1 - f, wb = f;
    // Nearly parallel rotations use linear weights, which avoids dividing by a sine close to zero.
    if (d < 0.9999f) {
        const float theta = std::acos(d);
        const float s = std::sin(theta);
        wa = std::sin((1 - f) * theta) / s;
        wb = std::sin(f * theta) / s;
    }
    return {wa * a.x + wb * b.x, wa * a.y + wb * b.y, wa * a.z + wb * b.z, wa * a.w + wb * b.w};
}

void cubeCornerCoords(const Vector3& position, const Quaternion& rotation, const Vector3& scale,
                      const Matrix4& world, const Matrix4& view, const Matrix4& projection,
                      const Viewport& viewport, float out[16]) {
    // Row-vector order: scale, then rotation, then translation, then world, view and projection.
    Matrix4 m = matrixMultiply(matrixScaling(scale.x, scale.y, scale.z),
                               matrixRotationQuaternion(rotation));
    m = matrixMultiply(m, matrixTranslation(position.x, position.y, position.z));
    m = matrixMultiply(matrixMultiply(matrixMultiply(m, world), view), projection);
    static constexpr float kCorners[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                             {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
    for (int k = 0; k < 8; ++k) {
        // The corners of the cube of side 1 centred on the origin.
        const float c[3] = {kCorners[k][0] * 0.5f, kCorners[k][1] * 0.5f, kCorners[k][2] * 0.5f};
        float h[4];
        for (int j = 0; j < 4; ++j)
            h[j] = c[0] * m.m[0][j] + c[1] * m.m[1][j] + c[2] * m.m[2][j] + m.m[3][j];
        // A zero w skips the perspective divide instead of dividing by zero.
        const float w = h[3] != 0 ? h[3] : 1.0f;
        // Clip coordinates become pixels with y pointing down and are then divided by the viewport
        // size. Example: clip (0, 0) in an 800 x 600 viewport at (0, 0) gives pixel (400, 300) and
        // output (0.5, 0.5).
        const float sx = viewport.x + (1 + h[0] / w) * viewport.width * 0.5f;
        const float sy = viewport.y + (1 - h[1] / w) * viewport.height * 0.5f;
        out[2 * k] = sx / viewport.width;
        out[2 * k + 1] = sy / viewport.height;
    }
}

} // namespace tavik::physics
