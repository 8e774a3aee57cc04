#pragma once
// Extruded text meshes from a system font's outlines, as the utility library's text-mesh
// function makes them: glyph outlines flattened to a chordal deviation, the faces filled with
// the odd winding rule (holes kept) and extruded along +z.
//
// Units: one unit is the font's em (its design units divided by units per em). The text
// starts at x = 0 on the baseline y = 0, y up; the front face lies at z = 0 facing -z and the
// back face at z = extrusion. Triangles are clockwise seen from outside, as the device's
// default culling expects.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::d3dx {

// Position and normal: the device's XYZ | NORMAL layout, 24 bytes.
struct TextMeshVertex {
    float x, y, z;
    float nx, ny, nz;
};
static_assert(sizeof(TextMeshVertex) == 24);
constexpr uint32_t kTextMeshFvf = 0x012;

// The deviation the player's text meshes use, in ems.
constexpr float kTextMeshDeviation = 0.001f;
// Characters of the text (and of the face name) used at most.
constexpr size_t kTextMeshMaxCharacters = 1023;

struct TextMesh {
    std::vector<TextMeshVertex> vertices;
    std::vector<uint32_t> indices; // triangle list
    std::string fontFile;          // the file the face name matched
};

// The font file (and face index within it) the system's font matching gives for a face
// name; a face that is not installed falls back as the font configuration says. False when
// nothing matches at all.
bool matchFontFace(const std::string& faceName, std::string& file, int& faceIndex);

// Builds the mesh of `text` (single-byte Windows-1252 text) in the face that `faceName`
// matches. False, with `error` set, when no font matches, the font has no outlines, or the
// text gives no triangles (an empty text, or only spaces).
bool createTextMesh(std::string_view text, const std::string& faceName, float deviation,
                    float extrusion, TextMesh& out, std::string& error);

// The letter cache of single-letter meshes: keyed by the first byte of the letter string
// (an empty string keys on 0), whatever the face; a space is made as an underscore.
template <class Handle> class LetterCache {
public:
    template <class Make> Handle get(std::string_view letter, Make&& make) {
        const char key = letter.empty() ? '\0' : letter[0];
        auto it = entries_.find(key);
        if (it != entries_.end())
            return it->second;
        const char shown = key == ' ' ? '_' : key;
        Handle h = make(std::string_view(&shown, key == '\0' ? 0 : 1));
        entries_.emplace(key, h);
        return h;
    }
    size_t size() const { return entries_.size(); }

private:
    std::map<signed char, Handle> entries_;
};

} // namespace tavik::d3dx
