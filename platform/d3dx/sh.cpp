#include "platform/d3dx/sh.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace tavik::d3dx {
namespace {

constexpr double kPi = std::numbers::pi;

// Normalisation K(l, m) = sqrt((2l + 1) / 4pi * (l - m)! / (l + m)!), times sqrt(2) for m > 0
// since the real basis folds the +m and -m complex functions together.
struct NormTable {
    std::array<std::array<float, kShMaxOrder>, kShMaxOrder> k{};
    NormTable() {
        for (unsigned l = 0; l < kShMaxOrder; ++l) {
            for (unsigned m = 0; m <= l; ++m) {
                double ratio = 1.0; // (l - m)! / (l + m)!
                for (unsigned i = l - m + 1; i <= l + m; ++i)
                    ratio /= i;
                double v = std::sqrt((2.0 * l + 1.0) / (4.0 * kPi) * ratio);
                if (m > 0)
                    v *= std::numbers::sqrt2;
                k[l][m] = static_cast<float>(v);
            }
        }
    }
};

const NormTable& norms() {
    static const NormTable table;
    return table;
}

// Legendre polynomial P_l(x) by Bonnet's recurrence.
double legendre(unsigned l, double x) {
    double p0 = 1.0, p1 = x;
    if (l == 0)
        return p0;
    for (unsigned n = 2; n <= l; ++n) {
        const double p2 = ((2.0 * n - 1.0) * x * p1 - (n - 1.0) * p0) / n;
        p0 = p1;
        p1 = p2;
    }
    return p1;
}

// Writes scale * per-band factor(l) * Y(l, m)(dir) for each channel that has an output.
template <typename BandFactor>
bool writeZonalLight(unsigned order, const Vector3& dir, BandFactor factor, const float rgb[3],
                     float* outs[3]) {
    const float length = vec3Length(dir);
    if (!shOrderValid(order) || !(length > 0.0f) || !std::isfinite(length) || outs[0] == nullptr)
        return false;
    float basis[kShMaxCoeffs];
    shEvalDirection(basis, order, {dir.x / length, dir.y / length, dir.z / length});
    for (unsigned l = 0; l < order; ++l) {
        const double f = factor(l);
        for (unsigned i = l * l; i < (l + 1) * (l + 1); ++i) {
            for (int c = 0; c < 3; ++c) {
                if (outs[c] != nullptr)
                    outs[c][i] = static_cast<float>(rgb[c] * f * basis[i]);
            }
        }
    }
    return true;
}

// Exit radiance at the light's own direction, per unit of a light whose band-l zonal
// coefficients are zonal(l): (1/pi) sum_l A_l zonal(l) (2l + 1) / 4pi.
template <typename Zonal> double exitUnderLight(unsigned order, Zonal zonal) {
    double sum = 0.0;
    for (unsigned l = 0; l < order; ++l)
        sum += shClampedCosineBand(l) * zonal(l) * (2.0 * l + 1.0) / (4.0 * kPi);
    return sum / kPi;
}

} // namespace

bool shEvalDirection(float* out, unsigned order, const Vector3& dir) {
    if (!shOrderValid(order) || out == nullptr)
        return false;
    const auto& k = norms().k;
    const float x = dir.x, y = dir.y, z = dir.z;
    // cos(m phi) sin^m(theta) and sin(m phi) sin^m(theta) as polynomials in x and y.
    float c[kShMaxOrder], s[kShMaxOrder];
    c[0] = 1.0f;
    s[0] = 0.0f;
    for (unsigned m = 1; m < order; ++m) {
        c[m] = x * c[m - 1] - y * s[m - 1];
        s[m] = x * s[m - 1] + y * c[m - 1];
    }
    // Associated Legendre functions divided by sin^m(theta), Condon-Shortley phase included.
    float pmm = 1.0f;
    for (unsigned m = 0; m < order; ++m) {
        if (m > 0)
            pmm *= -(2.0f * m - 1.0f);
        float prev = 0.0f, cur = pmm;
        for (unsigned l = m; l < order; ++l) {
            if (l > m) {
                const float next =
                    ((2.0f * l - 1.0f) * z * cur - (l + m - 1.0f) * prev) / float(l - m);
                prev = cur;
                cur = next;
            }
            const unsigned centre = l * l + l;
            if (m == 0) {
                out[centre] = k[l][0] * cur;
            } else {
                out[centre + m] = k[l][m] * cur * c[m];
                out[centre - m] = k[l][m] * cur * s[m];
            }
        }
    }
    return true;
}

double shClampedCosineBand(unsigned l) {
    if (l == 0)
        return kPi;
    if (l == 1)
        return 2.0 * kPi / 3.0;
    if (l % 2 == 1)
        return 0.0;
    // 2pi (-1)^(l/2 - 1) / ((l + 2)(l - 1)) * l! / (2^l ((l/2)!)^2)
    double binomial = 1.0; // l! / ((l/2)!)^2 / 2^l
    for (unsigned i = 1; i <= l / 2; ++i)
        binomial *= double(l / 2 + i) / double(i);
    binomial /= std::pow(2.0, l);
    const double sign = (l / 2 - 1) % 2 == 0 ? 1.0 : -1.0;
    return 2.0 * kPi * sign / ((l + 2.0) * (l - 1.0)) * binomial;
}

bool shEvalDirectionalLight(unsigned order, const Vector3& dir, float red, float green, float blue,
                            float* rOut, float* gOut, float* bOut) {
    if (!shOrderValid(order))
        return false;
    const double scale = 1.0 / exitUnderLight(order, [](unsigned) { return 1.0; });
    const float rgb[3] = {red, green, blue};
    float* outs[3] = {rOut, gOut, bOut};
    return writeZonalLight(
        order, dir, [scale](unsigned) { return scale; }, rgb, outs);
}

bool shEvalConeLight(unsigned order, const Vector3& dir, float radius, float red, float green,
                     float blue, float* rOut, float* gOut, float* bOut) {
    // Below this the cone and the directional light agree to float precision, and the band
    // integrals below would lose their digits to cancellation.
    constexpr double kDirectionalBelow = 1e-4;
    if (std::isnan(radius))
        return false;
    const double alpha = std::clamp(double(radius), 0.0, kPi);
    if (alpha < kDirectionalBelow)
        return shEvalDirectionalLight(order, dir, red, green, blue, rOut, gOut, bOut);
    if (!shOrderValid(order))
        return false;
    // Funk-Hecke: band l of the cap's indicator is 2pi times the integral of P_l over
    // [cos alpha, 1], which is (P_(l-1) - P_(l+1)) / (2l + 1) there.
    const double c = std::cos(alpha);
    auto cap = [c](unsigned l) {
        if (l == 0)
            return 2.0 * kPi * (1.0 - c);
        return 2.0 * kPi * (legendre(l - 1, c) - legendre(l + 1, c)) / (2.0 * l + 1.0);
    };
    const double scale = 1.0 / exitUnderLight(order, cap);
    const float rgb[3] = {red, green, blue};
    float* outs[3] = {rOut, gOut, bOut};
    return writeZonalLight(
        order, dir, [&](unsigned l) { return scale * cap(l); }, rgb, outs);
}

float* shAdd(float* out, unsigned order, const float* a, const float* b) {
    for (unsigned i = 0; i < order * order; ++i)
        out[i] = a[i] + b[i];
    return out;
}

float* shScale(float* out, unsigned order, const float* in, float scale) {
    for (unsigned i = 0; i < order * order; ++i)
        out[i] = in[i] * scale;
    return out;
}

float shDot(unsigned order, const float* a, const float* b) {
    float sum = 0.0f;
    for (unsigned i = 0; i < order * order; ++i)
        sum += a[i] * b[i];
    return sum;
}

} // namespace tavik::d3dx
