#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavik::gfx {

// Writes top-row-first R, G, B, A bytes as a PNG file.
bool writePngRgba(const std::string& path, uint32_t width, uint32_t height,
                  const std::vector<uint8_t>& rgba);

} // namespace tavik::gfx
