#pragma once
// Textures computed instead of loaded: a caller-supplied fill, seamless fractal noise and a
// separable Gaussian blur on the processor, working in place on level 0 of A8R8G8B8-sized
// (4 bytes per texel) textures; and textures filled on the GPU by a texture-shader function.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/gfx/d3d9.h"

namespace tavik::textures {

// ---------------------------------------------------------------- fill

// Writes width x height texels from width x height x 4 channel values (row-major, channel k of
// a texel is its byte k): each channel becomes trunc(|value x 255|) and the four are or-ed
// shifted by 0, 8, 16 and 24 bits without masking, so an overflow lands in the next channel.
void packFillValues(const float* values, int width, int height, uint8_t* bits, int pitch);

// Locks level 0, lets `compute`(width, height, values) write the values (all 0 before) and
// stores them. The mip levels are left as they are. False when the texture cannot be locked.
using FillFunction = std::function<void(int width, int height, float* values)>;
bool fillTexture(IDirect3DTexture9* texture, const FillFunction& compute);

// ---------------------------------------------------------------- noise

// Ken Perlin's improved noise (the 2002 reference) at (x, y, z).
double improvedNoise(double x, double y, double z = 0.0);

// Grey fractal noise of `octaves` octaves (at least one; fractions are cut) in 0..1, one value
// per texel, row-major; each octave tiles with the texture's size.
std::vector<float> noiseValues(int width, int height, float scale, float octaves);

// Fills all four channels of every texel with the noise byte and rebuilds the mip levels.
// False (texture untouched) when the scale is not positive or the texture cannot be locked.
bool noiseTexture(IDirect3DTexture9* texture, float scale, float octaves);

// ---------------------------------------------------------------- blur

struct BlurKernel {
    int halfWidth = 0;            // L
    std::vector<int64_t> weights; // w[-L .. L] at index j + L
    int64_t total = 0;            // w[-L] + ... + w[L - 1]
};
BlurKernel makeBlurKernel(double radius);

// Blurs 4-byte texels rows `width` x 4 bytes apart: columns with the vertical kernel first,
// then rows with the horizontal one. A radius <= 0 skips its pass. With `wrapRows` the row
// pass continues each row cyclically at its ends (a horizontally tileable blur).
void blurTexels(uint8_t* bits, int width, int height, float horizontal, float vertical,
                bool wrapRows);

// Locks level 0, blurs and rebuilds the mip levels; `third` != 0 asks for wrapped rows.
bool blurTexture(IDirect3DTexture9* texture, float horizontal, float vertical, int third);

// Rebuilds the levels below the top one after a change on the processor.
void regenerateMipLevels(IDirect3DTexture9* texture);

// ---------------------------------------------------------------- texture shaders

// Compiles `entry` of the HLSL text as a texture shader (a function of the texel centre and
// the texel size, as the utility library's texture fill passes them, answering a float4
// colour) and evaluates it on the GPU into a new managed A8R8G8B8 texture of one level.
// Null with `error` set ("file(line): message") when compiling or drawing fails.
IDirect3DTexture9* createTextureFromShader(IDirect3DDevice9* device, const std::string& source,
                                           const std::string& fileName, const std::string& entry,
                                           UINT width, UINT height, std::string& error);

} // namespace tavik::textures
