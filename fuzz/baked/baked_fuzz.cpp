// Feeds arbitrary bytes to the recorded-motion reader as a demo's `.baked` file would arrive:
// the first byte chooses how many objects the world has and which are invisible. What loads
// must be sound to play back and must survive writing and reading again unchanged.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "physics/baked.h"

using namespace tavik::physics;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const int objects = data[0] & 7;
    std::vector<bool> visible(objects);
    for (int i = 0; i < objects; ++i)
        visible[i] = ((data[0] >> 3) & (1 << (i % 5))) == 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<BakedTrack> tracks;
    if (readBaked(text, visible, tracks) != BakedStatus::Loaded)
        return 0;
    if (tracks.size() != visible.size())
        std::abort();
    std::size_t samples = 0;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        BakedTrack& t = tracks[i];
        if (t.positions.size() != t.size() || t.rotations.size() != t.size())
            std::abort();
        if (!visible[i] && !t.empty())
            std::abort();
        samples += t.size();
        for (std::size_t s = 0; s < t.size(); ++s) {
            const Quaternion& q = t.rotations[s];
            const Vector3& p = t.positions[s];
            if (!std::isfinite(t.times[s]) || !std::isfinite(p.x) || !std::isfinite(p.y) ||
                !std::isfinite(p.z))
                std::abort();
            if (s > 0 && t.times[s] < t.times[s - 1])
                std::abort();
            if (std::fabs(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w - 1.0f) > 1e-3f)
                std::abort();
        }
        if (t.empty())
            continue;
        // Every sample is eight tokens and their separators: nothing beyond what the text holds.
        for (float x : {-1e30f, t.times.front(), 0.5f * (t.times.front() + t.times.back()),
                        t.times.back(), 1e30f}) {
            Vector3 p;
            Quaternion q;
            lookupTrack(t, x, true, p, q);
            if (t.cursor < 0 || t.cursor >= static_cast<int>(t.size()))
                std::abort();
        }
    }
    if (samples * 16 > size + 16)
        std::abort();
    std::vector<BakedTrack> again;
    if (readBaked(writeBaked(tracks, visible), visible, again) != BakedStatus::Loaded)
        std::abort();
    for (std::size_t i = 0; i < tracks.size(); ++i)
        if (again[i].times != tracks[i].times ||
            (tracks[i].size() > 0 &&
             std::memcmp(again[i].positions.data(), tracks[i].positions.data(),
                         tracks[i].size() * sizeof(Vector3)) != 0))
            std::abort();
    return 0;
}
