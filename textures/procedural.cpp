/*
 * Fills and edits the top level of Direct3D 9 textures on the CPU, rebuilds their lower mip
 * levels, and renders a user-written HLSL function into a new texture on the GPU. CPU fills work
 * through LevelLock, which holds level 0 locked for its scope; noiseTexture and blurTexture close
 * that scope before regenerateMipLevels rebuilds the lower levels. Noise comes from improvedNoise
 * over a doubled permutation table, summed over octaves into a tiling grey image. Blurring builds
 * integer Gaussian-like kernels and runs a LineFilter down each column and then along each row,
 * channel by channel. createTextureFromShader wraps the user's function in a generated effect,
 * draws a full-screen quad into a render target under a DeviceStateGuard, and copies the pixels
 * into a managed texture for the caller.
 */
#include "textures/procedural.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "platform/d3dx/effect/effect.h"
#include "platform/gfx/direct3d.h"

namespace tavik::textures {

namespace {

// trunc(|v|) as a 32-bit integer; out-of-range products saturate instead of being undefined.
uint32_t truncatedMagnitude(float v) {
    // The magnitude is taken first, so -0.5 * 255 and 0.5 * 255 both give 127; NaN fails a == a
    // and maps to 0, and anything at or above 2^31 would overflow the int32 cast, so it saturates
    // instead.
    const float a = std::fabs(v);
    if (!(a == a)) {
        return 0;
    }
    if (a >= 2147483648.0f) {
        return 0x7FFFFFFFu;
    }
    return static_cast<uint32_t>(static_cast<int32_t>(a));
}

// Locks level 0 for the object's lifetime and unlocks it on destruction; locked() is false for a
// null texture, an unreadable description, a failed lock or null bits, and then the accessors must
// not be used for writing.
class LevelLock {
public:
    LevelLock(IDirect3DTexture9* texture, DWORD flags) : texture_(texture) {
        D3DSURFACE_DESC desc{};
        if (texture_ && texture_->GetLevelDesc(0, &desc) == D3D_OK &&
            texture_->LockRect(0, &rect_, nullptr, flags) == D3D_OK) {
            width_ = static_cast<int>(desc.Width);
            height_ = static_cast<int>(desc.Height);
            locked_ = rect_.pBits != nullptr;
        }
    }
    ~LevelLock() {
        if (locked_) {
            texture_->UnlockRect(0);
        }
    }
    LevelLock(const LevelLock&) = delete;
    LevelLock& operator=(const LevelLock&) = delete;

    bool locked() const { return locked_; }
    uint8_t* bits() const { return static_cast<uint8_t*>(rect_.pBits); }
    int pitch() const { return rect_.Pitch; }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    IDirect3DTexture9* texture_;
    D3DLOCKED_RECT rect_{};
    int width_ = 0, height_ = 0;
    bool locked_ = false;
};

// The permutation published with the 2002 reference implementation of improved noise.
constexpr std::array<uint8_t, 256> kPermutation = {
    151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225, 140, 36,  103,
    30,  69,  142, 8,   99,  37,  240, 21,  10,  23,  190, 6,   148, 247, 120, 234, 75,  0,   26,
    197, 62,  94,  252, 219, 203, 117, 35,  11,  32,  57,  177, 33,  88,  237, 149, 56,  87,  174,
    20,  125, 136, 171, 168, 68,  175, 74,  165, 71,  134, 139, 48,  27,  166, 77,  146, 158, 231,
    83,  111, 229, 122, 60,  211, 133, 230, 220, 105, 92,  41,  55,  46,  245, 40,  244, 102, 143,
    54,  65,  25,  63,  161, 1,   216, 80,  73,  209, 76,  132, 187, 208, 89,  18,  169, 200, 196,
    135, 130, 116, 188, 159, 86,  164, 100, 109, 198, 173, 186, 3,   64,  52,  217, 226, 250, 124,
    123, 5,   202, 38,  147, 118, 126, 255, 82,  85,  212, 207, 206, 59,  227, 47,  16,  58,  17,
    182, 189, 28,  42,  223, 183, 170, 213, 119, 248, 152, 2,   44,  154, 163, 70,  221, 153, 101,
    155, 167, 43,  172, 9,   129, 22,  39,  253, 19,  98,  108, 110, 79,  113, 224, 232, 178, 185,
    112, 104, 218, 246, 97,  228, 251, 34,  242, 193, 238, 210, 144, 12,  191, 179, 162, 241, 81,
    51,  145, 235, 249, 14,  239, 107, 49,  192, 214, 31,  181, 199, 106, 157, 184, 84,  204, 176,
    115, 121, 50,  45,  127, 4,   150, 254, 138, 236, 205, 93,  222, 114, 67,  29,  24,  72,  243,
    141, 128, 195, 78,  66,  215, 61,  156, 180};

// The table twice over, so hashes of neighbouring cells need no wrap.
const std::array<int, 512> kTable = [] {
    // Entries i and i + 256 are equal; improvedNoise indexes up to 511 (255 + 255 + 1) without
    // masking again.
    std::array<int, 512> t{};
    for (int i = 0; i < 512; ++i) {
        t[i] = kPermutation[i & 255];
    }
    return t;
}();

// 6t^5 - 15t^4 + 10t^3: 0 at 0, 1 at 1, 0.5 at 0.5, with zero first and second derivatives at both
// ends so neighbouring cells join smoothly.
double fade(double t) {
    return t * t * t * (t * (t * 6.0 - 15.0) + 10.0);
}
double lerp(double t, double a, double b) {
    return a + t * (b - a);
}
// The low four hash bits pick one of the gradient directions and take its dot product with (x, y,
// z); for example h = 5 gives u = x, v = z, bit 0 negates u and bit 1 is clear, so the result is
// -x + z.
double gradient(int hash, double x, double y, double z) {
    const int h = hash & 15;
    const double u = h < 8 ? x : y;
    const double v = h < 4 ? y : (h == 12 || h == 14) ? x : z;
    return ((h & 1) == 0 ? u : -u) + ((h & 2) == 0 ? v : -v);
}

} // namespace

// ---------------------------------------------------------------- fill

void packFillValues(const float* values, int width, int height, uint8_t* bits, int pitch) {
    // Rows are addressed with the pitch rounded down to a multiple of four; each texel takes four
    // floats, and float k becomes byte k of the 32-bit texel as stored in memory.
    const int rowBytes = pitch & ~3;
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            const float* v = values + (static_cast<size_t>(r) * width + c) * 4;
            uint32_t texel = 0;
            for (int k = 0; k < 4; ++k) {
                const float product = v[k] * 255.0f;
                texel |= truncatedMagnitude(product) << (8 * k);
            }
            std::memcpy(bits + static_cast<size_t>(r) * rowBytes + 4 * static_cast<size_t>(c),
                        &texel, 4);
        }
    }
}

// The compute callback gets a zeroed width * height * 4 float buffer; with an empty callback the
// level is written as all zeros. Lower mip levels are left untouched.
bool fillTexture(IDirect3DTexture9* texture, const FillFunction& compute) {
    LevelLock lock(texture, 0);
    if (!lock.locked()) {
        return false;
    }
    std::vector<float> values(static_cast<size_t>(lock.width()) * lock.height() * 4, 0.0f);
    if (compute) {
        compute(lock.width(), lock.height(), values.data());
    }
    packFillValues(values.data(), lock.width(), lock.height(), lock.bits(), lock.pitch());
    return true;
}

// ---------------------------------------------------------------- noise

double improvedNoise(double x, double y, double z) {
    // Cell coordinates wrap at 256 to index the table; x and y are overwritten with their offsets
    // inside the cell, while z's offset goes to zz.
    const double fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
    const int X = static_cast<int>(fx) & 255, Y = static_cast<int>(fy) & 255,
              Z = static_cast<int>(fz) & 255;
    x -= fx;
    y -= fy;
    const double zz = z - fz;
    const double u = fade(x), v = fade(y), w = fade(zz);
    const auto& p = kTable;
    // Each of the eight cell corners gets a hash by chaining table lookups through X, Y and Z; the
    // +1 forms step to the neighbouring cell on that axis.
    const int A = p[X] + Y, AA = p[A] + Z, AB = p[A + 1] + Z;
    const int B = p[X + 1] + Y, BA = p[B] + Z, BB = p[B + 1] + Z;
    // Trilinear blend of the eight corner gradients by the faded offsets; each gradient is dotted
    // with the vector from its corner, hence the -1 terms.
    return lerp(
        w,
        lerp(v, lerp(u, gradient(p[AA], x, y, zz), gradient(p[BA], x - 1, y, zz)),
             lerp(u, gradient(p[AB], x, y - 1, zz), gradient(p[BB], x - 1, y - 1, zz))),
        lerp(v, lerp(u, gradient(p[AA + 1], x, y, zz - 1), gradient(p[BA + 1], x - 1, y, zz - 1)),
             lerp(u, gradient(p[AB + 1], x, y - 1, zz - 1),
                  gradient(p[BB + 1], x - 1, y - 1, zz - 1))));
}

std::vector<float> noiseValues(int width, int height, float scale, float octaves) {
    // Fractional octave counts truncate, so 2.7 runs two octaves and anything below 1 runs one.
    if (octaves < 1.0f) {
        octaves = 1.0f;
    }
    const int n = static_cast<int>(octaves);
    std::vector<float> out(static_cast<size_t>(std::max(width, 0)) * std::max(height, 0));
    // The image spans `scale` noise cells each way; x follows rows and y follows columns.
    const float stepRow = scale / static_cast<float>(height);
    const float stepColumn = scale / static_cast<float>(width);
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            float sum = 0.0f;
            float f = 1.0f;
            for (int i = 0; i < n; ++i) {
                const float x = stepRow * f * static_cast<float>(r);
                const float y = stepColumn * f * static_cast<float>(c);
                const float p = scale * f;
                // Bilinear blend of noise at the point and at copies shifted by the period p; the
                // four weights sum to p squared, and the value at x = 0 equals the one at x = p
                // (likewise for y), so opposite edges of the image meet when tiled.
                const double blend = improvedNoise(x, y) * (p - x) * (p - y) +
                                     improvedNoise(x - p, y) * x * (p - y) +
                                     improvedNoise(x - p, y - p) * x * y +
                                     improvedNoise(x, y - p) * (p - x) * y;
                // Dividing by p squared undoes the weight sum; the extra 1/f halves each octave's
                // amplitude as its frequency doubles.
                sum += static_cast<float>(blend / (f * p * p));
                f = 2.0f * f;
            }
            // Maps a sum around -1..1 into 0..1; anything beyond is clamped.
            const float g = (sum + 1.0f) * 0.5f;
            out[static_cast<size_t>(r) * width + c] = std::clamp(g, 0.0f, 1.0f);
        }
    }
    return out;
}

bool noiseTexture(IDirect3DTexture9* texture, float scale, float octaves) {
    // The negated comparison also rejects a NaN scale.
    if (!(scale > 0.0f) || !texture) {
        return false;
    }
    D3DSURFACE_DESC desc{};
    if (texture->GetLevelDesc(0, &desc) != D3D_OK) {
        return false;
    }
    const int w = static_cast<int>(desc.Width), h = static_cast<int>(desc.Height);
    // The values are computed before locking, so the lock is held only while copying.
    const std::vector<float> values = noiseValues(w, h, scale, octaves);
    {
        LevelLock lock(texture, D3DLOCK_DISCARD);
        if (!lock.locked()) {
            return false;
        }
        for (int r = 0; r < h; ++r) {
            uint8_t* row = lock.bits() + static_cast<size_t>(r) * lock.pitch();
            for (int c = 0; c < w; ++c) {
                const float product = values[static_cast<size_t>(r) * w + c] * 255.0f;
                const uint32_t b = truncatedMagnitude(product);
                // The grey byte is replicated into all four bytes, alpha included.
                const uint32_t texel = b | b << 8 | b << 16 | b << 24;
                std::memcpy(row + 4 * static_cast<size_t>(c), &texel, 4);
            }
        }
    }
    // The lock's scope has closed, so level 0 is unlocked before the lower levels are rebuilt from
    // it.
    regenerateMipLevels(texture);
    return true;
}

// ---------------------------------------------------------------- blur

BlurKernel makeBlurKernel(double radius) {
    // sigma is chosen so that the weight exp(-i^2 / 2sigma^2) falls to 1/255 of the centre at
    // distance r = |radius| + 1; the width expression therefore reduces to about 2r, made odd so
    // the kernel has a centre.
    BlurKernel k;
    const double lnLimit = std::log(1.0 / 255.0);
    const double r = std::fabs(radius) + 1.0;
    const double sigma = std::sqrt(-(r * r) / (2.0 * lnLimit));
    int n = static_cast<int>(2.0 * std::ceil(std::sqrt(-2.0 * sigma * sigma * lnLimit)));
    if (n % 2 == 0) {
        n += 1;
    }
    k.halfWidth = n / 2;
    const int L = k.halfWidth;
    k.weights.assign(2 * static_cast<size_t>(L) + 1, 0);
    // Centre weight is 255 and each side weight is the Gaussian scaled by 255 and truncated, so
    // the outermost taps come out near 0 or 1.
    k.weights[L] = 255;
    for (int i = 1; i <= L; ++i) {
        const auto w =
            static_cast<int64_t>(std::exp(-(double(i) * i) / (2.0 * sigma * sigma)) * 255.0);
        k.weights[L + i] = k.weights[L - i] = w;
    }
    // The total covers weights 0..2L-1, the same 2L taps LineFilter's window uses, so a constant
    // line filters back to itself.
    for (int j = 0; j < 2 * L; ++j) {
        k.total += k.weights[j];
    }
    return k;
}

namespace {

// Filters lines of one channel: positions outside the line repeat its end values (or, when
// wrapping, continue it cyclically), and the window sum is taken run by run over the prefix
// sums of the kernel, so long runs of equal values cost one step.
class LineFilter {
public:
    // prefix_[j] is the sum of weights 0..j-1; the buffers are sized for maxLength, so run() never
    // allocates but its length must not exceed maxLength.
    LineFilter(const BlurKernel& kernel, int maxLength)
        : k_(kernel), prefix_(2 * static_cast<size_t>(kernel.halfWidth) + 1, 0) {
        const int L = k_.halfWidth;
        for (int j = 0; j < 2 * L; ++j) {
            prefix_[j + 1] = prefix_[j] + k_.weights[j];
        }
        const size_t padded = static_cast<size_t>(maxLength) + 2 * static_cast<size_t>(L);
        values_.resize(padded);
        runEnd_.resize(padded);
    }

    // `line` holds `length` channel bytes `stride` bytes apart; they are replaced in place.
    void run(uint8_t* line, int length, int stride, bool wrap) {
        const int L = k_.halfWidth;
        const int padded = length + 2 * L;
        for (int i = 0; i < padded; ++i) {
            int source = i - L;
            if (wrap) {
                // The double modulo keeps negative offsets in range: with length 8, source -1
                // becomes 7.
                source = ((source % length) + length) % length;
            } else {
                // Without wrapping, positions before the line read its first value and positions
                // after it read its last.
                source = std::clamp(source, 0, length - 1);
            }
            values_[i] = line[static_cast<ptrdiff_t>(source) * stride];
        }
        // runEnd_[i]: one past the last position of the run of equal values starting at i.
        runEnd_[padded - 1] = padded;
        for (int i = padded - 2; i >= 0; --i) {
            // Example: padded values 5, 5, 7 give runEnd 2, 2, 3.
            runEnd_[i] = values_[i] == values_[i + 1] ? runEnd_[i + 1] : i + 1;
        }
        for (int x = 0; x < length; ++x) {
            // Window over padded positions x .. x + 2L - 1 (offsets -L .. L - 1).
            const int start = x, stop = x + 2 * L;
            int64_t sum = 0;
            for (int i = start; i < stop;) {
                const int end = std::min(runEnd_[i], stop);
                // A run of equal values from i to end meets weights i - start .. end - start - 1,
                // whose sum is one prefix difference; for example a window of six equal bytes
                // costs one step.
                sum += values_[i] * (prefix_[end - start] - prefix_[i - start]);
                i = end;
            }
            // The sum is a weighted average of bytes with weights totalling k_.total, so the
            // truncated quotient stays within 0..255.
            line[static_cast<ptrdiff_t>(x) * stride] = static_cast<uint8_t>(sum / k_.total);
        }
    }

private:
    const BlurKernel& k_;
    std::vector<int64_t> prefix_;
    std::vector<int64_t> values_;
    std::vector<int> runEnd_;
};

} // namespace

void blurTexels(uint8_t* bits, int width, int height, float horizontal, float vertical,
                bool wrapRows) {
    // Nothing to do without a positive radius or a non-empty image.
    if ((horizontal <= 0.0f && vertical <= 0.0f) || width < 1 || height < 1 || !bits) {
        return;
    }
    const int rowBytes = width * 4;
    BlurKernel verticalKernel;
    // Columns are filtered first, one channel at a time with a stride of a whole row and clamped
    // ends; rows follow with a stride of one texel, wrapping only when wrapRows is set.
    if (vertical > 0.0f) {
        verticalKernel = makeBlurKernel(vertical);
        // A zero total would divide by zero in LineFilter, so such a kernel is skipped.
        if (verticalKernel.total > 0) {
            LineFilter filter(verticalKernel, height);
            for (int c = 0; c < width; ++c) {
                for (int k = 0; k < 4; ++k) {
                    filter.run(bits + 4 * c + k, height, rowBytes, false);
                }
            }
        }
    }
    if (horizontal > 0.0f) {
        // Equal radii reuse the kernel already built for the vertical pass.
        const BlurKernel kernel =
            horizontal == vertical ? verticalKernel : makeBlurKernel(horizontal);
        if (kernel.total > 0) {
            LineFilter filter(kernel, width);
            for (int r = 0; r < height; ++r) {
                for (int k = 0; k < 4; ++k) {
                    filter.run(bits + static_cast<size_t>(r) * rowBytes + k, width, 4, wrapRows);
                }
            }
        }
    }
}

// A non-zero `third` makes the horizontal pass wrap around each row; the lock is released before
// mip levels are regenerated.
bool blurTexture(IDirect3DTexture9* texture, float horizontal, float vertical, int third) {
    {
        LevelLock lock(texture, 0);
        if (!lock.locked()) {
            return false;
        }
        blurTexels(lock.bits(), lock.width(), lock.height(), horizontal, vertical, third != 0);
    }
    regenerateMipLevels(texture);
    return true;
}

void regenerateMipLevels(IDirect3DTexture9* texture) {
    if (!texture) {
        return;
    }
    // Automatic-mipmap textures regenerate on request; others are filtered from level 0, since
    // the request alone would leave their lower levels showing the old picture.
    texture->GenerateMipSubLevels();
    if (texture->GetLevelCount() > 1) {
        filterTextureLevels(texture);
    }
}

} // namespace tavik::textures

// ---------------------------------------------------------------- texture shaders

namespace tavik::textures {

namespace {

// Pre-transformed clip-space position with w and one texture coordinate, matching D3DFVF_XYZW |
// D3DFVF_TEX1.
struct TxVertex {
    float x, y, z, w;
    float u, v;
};

// Restores the render target, depth surface and every device state when it goes.
class DeviceStateGuard {
public:
    // Each Get call adds a reference that the destructor releases; the state block captures all
    // device state for Apply().
    explicit DeviceStateGuard(IDirect3DDevice9* device) : device_(device) {
        device_->GetRenderTarget(0, &target_);
        device_->GetDepthStencilSurface(&depth_);
        device_->CreateStateBlock(D3DSBT_ALL, &block_);
    }
    ~DeviceStateGuard() {
        // The target and depth surface are restored before the state block is applied.
        device_->SetRenderTarget(0, target_);
        device_->SetDepthStencilSurface(depth_);
        if (block_) {
            block_->Apply();
            block_->Release();
        }
        if (target_) {
            target_->Release();
        }
        if (depth_) {
            depth_->Release();
        }
    }
    DeviceStateGuard(const DeviceStateGuard&) = delete;
    DeviceStateGuard& operator=(const DeviceStateGuard&) = delete;

private:
    IDirect3DDevice9* device_;
    IDirect3DSurface9* target_ = nullptr;
    IDirect3DSurface9* depth_ = nullptr;
    IDirect3DStateBlock9* block_ = nullptr;
};

// The entry name is spliced into generated shader source, so it must be a plain identifier:
// "main2" passes, "2d" and "f(x)" do not.
bool identifierLike(const std::string& s) {
    if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) {
        return false;
    }
    return std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    });
}

} // namespace

IDirect3DTexture9* createTextureFromShader(IDirect3DDevice9* device, const std::string& source,
                                           const std::string& fileName, const std::string& entry,
                                           UINT width, UINT height, std::string& error) {
    // Sizes outside 1..8192 and a null device fail before anything is parsed.
    if (!device || width == 0 || height == 0 || width > 8192 || height > 8192) {
        error = fileName + ": texture size out of range";
        return nullptr;
    }
    if (!identifierLike(entry)) {
        error = fileName + ": '" + entry + "' is not a function name";
        return nullptr;
    }
    d3dx::EffectSource parsed;
    if (!d3dx::loadEffectSource(source, fileName, nullptr, parsed, error)) {
        return nullptr;
    }
    const d3dx::FunctionDecl* function = nullptr;
    // With several functions of that name, the last one in the list is used.
    for (const d3dx::FunctionDecl& f : parsed.functions) {
        if (f.name == entry) {
            function = &f;
        }
    }
    if (!function) {
        error = fileName + ": no function named '" + entry + "'";
        return nullptr;
    }
    // The function receives the texel centre and, when it asks for it, the texel size.
    std::string call = entry + "(tavik_uv";
    // A second parameter, if the function declares one, receives tavik_texelSize.
    if (function->params.size() >= 2) {
        call += ", tavik_texelSize";
    }
    call += ")";
    // The generated vertex shader passes the quad through, and the pixel shader returns the user's
    // function's result; the pass disables depth, blending, alpha test, stencil, scissor and clip
    // planes so every pixel is written as returned.
    const std::string effectText =
        source +
        "\n"
        "float2 tavik_texelSize;\n"
        "struct TavikTxOut { float4 pos : POSITION; float2 uv : TEXCOORD0; };\n"
        "TavikTxOut tavik_tx_vs(float4 pos : POSITION, float2 uv : TEXCOORD0) {\n"
        "    TavikTxOut o; o.pos = pos; o.uv = uv; return o; }\n"
        "float4 tavik_tx_ps(float2 tavik_uv : TEXCOORD0) : COLOR {\n"
        "    return " +
        call +
        "; }\n"
        "technique tavik_fill { pass p {\n"
        "    ZEnable = FALSE; ZWriteEnable = FALSE; CullMode = NONE; AlphaBlendEnable = FALSE;\n"
        "    AlphaTestEnable = FALSE; ColorWriteEnable = 15; StencilEnable = FALSE;\n"
        "    ScissorTestEnable = FALSE; ClipPlaneEnable = 0;\n"
        "    VertexShader = compile vs_3_0 tavik_tx_vs();\n"
        "    PixelShader = compile ps_3_0 tavik_tx_ps(); } }\n";
    auto effect = d3dx::Effect::create(device, effectText, fileName, nullptr, nullptr, error);
    if (!effect) {
        return nullptr;
    }
    IDirect3DTexture9* target = nullptr;
    // The render target has a single level; it is released at the end on every path after this
    // point.
    if (device->CreateTexture(width, height, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                              D3DPOOL_DEFAULT, &target, nullptr) != D3D_OK) {
        error = fileName + ": cannot create the render target";
        return nullptr;
    }
    IDirect3DTexture9* result = nullptr;
    {
        DeviceStateGuard guard(device);
        IDirect3DSurface9* surface = nullptr;
        target->GetSurfaceLevel(0, &surface);
        device->SetRenderTarget(0, surface);
        // No depth surface is bound; the pass already disables depth testing.
        device->SetDepthStencilSurface(nullptr);
        D3DVIEWPORT9 viewport{0, 0, width, height, 0.0f, 1.0f};
        device->SetViewport(&viewport);
        const float texel[2] = {1.0f / static_cast<float>(width),
                                1.0f / static_cast<float>(height)};
        // One pixel as a fraction of the texture, e.g. 1/256 for a width of 256.
        effect->setFloatArray(effect->parameterByName("tavik_texelSize"), texel, 2);
        // Direct3D 9 samples at integer pixel positions: the quad moves half a pixel left and
        // up so that coordinates running 0..1 over it reach each pixel at its texel centre.
        const float dx = 1.0f / static_cast<float>(width), dy = 1.0f / static_cast<float>(height);
        // Clip space spans two units across the width, so dx is half a pixel: for width 256 a
        // pixel is 2/256 and dx is 1/256. The strip runs top-left, top-right, bottom-left,
        // bottom-right.
        const TxVertex quad[4] = {{-1 - dx, 1 + dy, 0.5f, 1, 0, 0},
                                  {1 - dx, 1 + dy, 0.5f, 1, 1, 0},
                                  {-1 - dx, -1 + dy, 0.5f, 1, 0, 1},
                                  {1 - dx, -1 + dy, 0.5f, 1, 1, 1}};
        device->SetFVF(D3DFVF_XYZW | D3DFVF_TEX1);
        UINT passes = 0;
        // Only the first pass of the technique is drawn.
        HRESULT hr = effect->begin(&passes, 0);
        if (hr == D3D_OK) {
            effect->beginPass(0);
            hr = device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TxVertex));
            effect->endPass();
            effect->end();
        }
        D3DLOCKED_RECT drawn{};
        // Pixels are read back only when both begin and the draw succeeded.
        if (hr == D3D_OK && surface->LockRect(&drawn, nullptr, D3DLOCK_READONLY) == D3D_OK) {
            // Rows are copied one by one into a managed texture because the two pitches may differ
            // from width * 4; a failed lock releases the new texture and reports failure.
            if (device->CreateTexture(width, height, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                      &result, nullptr) == D3D_OK) {
                D3DLOCKED_RECT out{};
                if (result->LockRect(0, &out, nullptr, 0) == D3D_OK) {
                    for (UINT y = 0; y < height; ++y) {
                        std::memcpy(static_cast<uint8_t*>(out.pBits) + y * out.Pitch,
                                    static_cast<const uint8_t*>(drawn.pBits) + y * drawn.Pitch,
                                    width * 4);
                    }
                    result->UnlockRect(0);
                } else {
                    result->Release();
                    result = nullptr;
                }
            }
            surface->UnlockRect();
        }
        surface->Release();
    }
    // The caller owns the returned texture; on failure it is null and `error` names the file.
    target->Release();
    if (!result) {
        error = fileName + ": the texture shader could not be drawn";
    }
    return result;
}

} // namespace tavik::textures
