#include "render/light_schemes.h"

#include "render/render_states.h"

namespace tavik::render {

namespace {

// A scheme grown from a script cannot be made larger than this; a light scheme feeds at most a
// handful of lights, so a bigger entry number is a script fault, not a request for memory.
constexpr int kMaxSchemeEntries = 4096;

} // namespace

bool readLightScheme(std::istream& in, LightScheme& scheme) {
    int ignored = 0;
    int count = 0;
    if (!(in >> ignored >> count) || count < 0)
        return false;
    scheme.entries.clear();
    // Entries are added as they are read, so a count the text cannot back costs no memory.
    for (int i = 0; i < count; ++i) {
        LightSchemeEntry e;
        if (!(in >> e.kind >> e.color.r >> e.color.g >> e.color.b >> e.color.a >> e.vector.x >>
              e.vector.y >> e.vector.z >> e.value))
            return false;
        scheme.entries.push_back(e);
    }
    return true;
}

bool RenderStates::setLightSchemePosition(const std::string& name, int entry,
                                          const Vector3& vector) {
    auto it = lightSchemes_.find(name);
    if (it == lightSchemes_.end() || entry < 0 || entry >= kMaxSchemeEntries)
        return false;
    std::vector<LightSchemeEntry>& entries = it->second.entries;
    if (entries.size() < static_cast<size_t>(entry) + 1)
        entries.resize(static_cast<size_t>(entry) + 1);
    entries[static_cast<size_t>(entry)].vector = vector;
    return true;
}

} // namespace tavik::render
