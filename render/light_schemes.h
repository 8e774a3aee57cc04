#pragma once
// Named lists of light settings, read with the demo description and copied into script lights
// by loadLightScheme. RenderStates holds the run's table.

#include "platform/d3dx/math3d.h"

#include <istream>
#include <map>
#include <string>
#include <vector>

namespace tavik::render {

struct LightSchemeEntry {
    int kind = 0; // 0: directional; anything else: point
    ColorValue color{0, 0, 0, 0};
    Vector3 vector{0, 0, 0}; // the light's direction
    float value = 0.0f;      // the light's theta
};

struct LightScheme {
    std::vector<LightSchemeEntry> entries;
};

// Keyed by scheme name.
using LightSchemes = std::map<std::string, LightScheme>;

// Reads the scheme's tokens: an ignored integer, a count n, then n entries of one integer and
// eight floats. False when the tokens run out or the count is negative; the entries read before
// the failure are kept.
bool readLightScheme(std::istream& in, LightScheme& scheme);

} // namespace tavik::render
