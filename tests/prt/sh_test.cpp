// Spherical harmonics against closed forms and numerical integration over the sphere.

#include "platform/d3dx/sh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

using namespace tavik::d3dx;

namespace {

// Kept in double for the quadrature and the closed forms.
constexpr double kPi = std::numbers::pi;

// Integrates f(direction) * Y(direction) over the sphere for every coefficient of order 6:
// Gauss-Legendre in z (exact for the polynomial parts) and a uniform grid in phi.
std::vector<double> project(const std::function<double(const Vector3&)>& f, int zNodes = 48) {
    // Gauss-Legendre nodes on [-1, 1] by Newton's method on P_n.
    std::vector<double> nodes(zNodes), weights(zNodes);
    for (int i = 0; i < zNodes; ++i) {
        // A standard first guess for the i-th root of P_n, refined by Newton's method below.
        double x = std::cos(kPi * (i + 0.75) / (zNodes + 0.5));
        for (int it = 0; it < 100; ++it) {
            double p0 = 1.0, p1 = x;
            // Three-term recurrence. After the loop, p1 is P_n(x) and p0 is P_{n-1}(x).
            for (int n = 2; n <= zNodes; ++n) {
                const double p2 = ((2.0 * n - 1.0) * x * p1 - (n - 1.0) * p0) / n;
                p0 = p1;
                p1 = p2;
            }
            // Uses P_n'(x) = n (x P_n - P_{n-1}) / (x^2 - 1), which holds at interior points and
            // needs no separate derivative recurrence.
            const double dp = zNodes * (x * p1 - p0) / (x * x - 1.0);
            const double step = p1 / dp;
            x -= step;
            if (std::fabs(step) < 1e-15) {
                // The Gauss-Legendre weight is 2 / ((1 - x^2) P_n'(x)^2).
                weights[i] = 2.0 / ((1.0 - x * x) * dp * dp);
                break;
            }
        }
        nodes[i] = x;
    }
    // Uses 96 midpoint samples in phi, enough to integrate exactly the azimuthal frequencies of
    // products of order-6 basis functions (at most 10).
    const int phiSteps = 96;
    std::vector<double> out(kShMaxCoeffs, 0.0);
    float basis[kShMaxCoeffs];
    for (int i = 0; i < zNodes; ++i) {
        const double z = nodes[i], r = std::sqrt(1.0 - z * z);
        for (int j = 0; j < phiSteps; ++j) {
            const double phi = 2.0 * kPi * (j + 0.5) / phiSteps;
            const Vector3 d{float(r * std::cos(phi)), float(r * std::sin(phi)), float(z)};
            shEvalDirection(basis, kShMaxOrder, d);
            // The sphere's area element is dz dphi, so the weight is the z weight times 2 pi /
            // phiSteps.
            const double w = weights[i] * 2.0 * kPi / phiSteps * f(d);
            for (unsigned k = 0; k < kShMaxCoeffs; ++k)
                out[k] += w * basis[k];
        }
    }
    return out;
}

// Exit radiance on a diffuse surface of albedo 1 and normal n under light coefficients L.
double exitRadiance(unsigned order, const float* light, const Vector3& n) {
    // Convolving the light with the clamped cosine scales band l by A_l. Evaluating at n gives
    // irradiance, and dividing by pi gives the radiance reflected by a Lambertian surface of
    // albedo 1.
    float basis[kShMaxCoeffs];
    shEvalDirection(basis, order, n);
    double sum = 0.0;
    for (unsigned l = 0; l < order; ++l)
        for (unsigned i = l * l; i < (l + 1) * (l + 1); ++i)
            sum += shClampedCosineBand(l) * light[i] * basis[i];
    return sum / kPi;
}

} // namespace

// Index l*l + l + m. For example, index 1 is (l = 1, m = -1), the y term, which is -sqrt(3 / (4
// pi)) at +y. Odd terms at positive axes carry the negative sign.
TEST(ShTest, BasisHasThePlatformSignsOrderAndScale) {
    const float s = std::sqrt(0.5f);
    struct Case {
        Vector3 dir;
        unsigned index;
        float value;
    } cases[] = {
        {{0, 0, 1}, 0, 0.282095f},   {{0, 1, 0}, 1, -0.488603f},  {{0, 0, 1}, 2, 0.488603f},
        {{1, 0, 0}, 3, -0.488603f},  {{s, s, 0}, 4, 0.546274f},   {{0, s, s}, 5, -0.546274f},
        {{0, 0, 1}, 6, 0.630783f},   {{s, 0, s}, 7, -0.546274f},  {{1, 0, 0}, 8, 0.546274f},
        {{0, 0, 1}, 12, 0.746353f},  {{0, 0, -1}, 20, 0.846284f}, {{0, 0, 1}, 30, 0.935603f},
        {{1, 0, 0}, 35, -0.656382f}, // Y(5, 5) at x: -sqrt(693 / (512 pi))
    };
    for (const Case& c : cases) {
        float basis[kShMaxCoeffs];
        ASSERT_TRUE(shEvalDirection(basis, kShMaxOrder, c.dir));
        EXPECT_NEAR(basis[c.index], c.value, 2e-5f) << "coefficient " << c.index;
    }
    float basis[kShMaxCoeffs];
    // Orders 1 and 7 lie outside the accepted range of 2 to 6.
    EXPECT_FALSE(shEvalDirection(basis, 1, {0, 0, 1}));
    EXPECT_FALSE(shEvalDirection(basis, 7, {0, 0, 1}));
}

TEST(ShTest, BasisIsOrthonormalOverTheSphere) {
    for (unsigned a = 0; a < kShMaxCoeffs; ++a) {
        // Projecting Y_a itself gives row a of the Gram matrix.
        const auto row = project([a](const Vector3& d) {
            float basis[kShMaxCoeffs];
            shEvalDirection(basis, kShMaxOrder, d);
            return double(basis[a]);
        });
        for (unsigned b = 0; b < kShMaxCoeffs; ++b)
            EXPECT_NEAR(row[b], a == b ? 1.0 : 0.0, 1e-5) << a << "," << b;
    }
}

TEST(ShTest, ProjectionsOfAConstantAndOfAClampedCosine) {
    const auto constant = project([](const Vector3&) { return 1.0; });
    // Y_00 = 1 / sqrt(4 pi), and its integral over an area of 4 pi gives sqrt(4 pi).
    EXPECT_NEAR(constant[0], std::sqrt(4.0 * kPi), 1e-5);
    for (unsigned k = 1; k < kShMaxCoeffs; ++k)
        EXPECT_NEAR(constant[k], 0.0, 1e-5);

    // max(0, z) is zonal: band l holds A_l sqrt((2l + 1) / 4pi) at m = 0 and nothing else. The
    // kink at z = 0 limits the quadrature's accuracy.
    const auto cosine = project([](const Vector3& d) { return std::max(0.0, double(d.z)); }, 400);
    // A_l for l = 0 to 5. For example, band 1 at m = 0 expects (2 pi / 3) * sqrt(3 / (4 pi)),
    // about 1.0233.
    const double closed[] = {kPi, 2 * kPi / 3, kPi / 4, 0.0, -kPi / 24, 0.0};
    for (unsigned l = 0; l < kShMaxOrder; ++l) {
        EXPECT_NEAR(shClampedCosineBand(l), closed[l], 1e-12);
        const double expected = closed[l] * std::sqrt((2.0 * l + 1.0) / (4.0 * kPi));
        for (int m = -int(l); m <= int(l); ++m)
            EXPECT_NEAR(cosine[l * l + l + m], m == 0 ? expected : 0.0, 2e-5) << l << "," << m;
    }
}

TEST(ShTest, LightsGiveUnitExitRadianceStraightUnderThem) {
    // The vector (0.48, -0.6, 0.64) has length 1: 0.2304 + 0.36 + 0.4096 = 1.
    const Vector3 dirs[] = {{0, 0, 1}, {0.48f, -0.6f, 0.64f}, {-1, 0, 0}};
    for (unsigned order = kShMinOrder; order <= kShMaxOrder; ++order) {
        for (const Vector3& d : dirs) {
            float r[kShMaxCoeffs], g[kShMaxCoeffs], b[kShMaxCoeffs];
            ASSERT_TRUE(shEvalDirectionalLight(order, d, 1.0f, 0.5f, 0.0f, r, g, b));
            EXPECT_NEAR(exitRadiance(order, r, d), 1.0, 1e-5);
            EXPECT_NEAR(exitRadiance(order, g, d), 0.5, 1e-5);
            EXPECT_NEAR(exitRadiance(order, b, d), 0.0, 1e-6);
            for (float radius : {0.1f, 0.8f, 2.0f, float(kPi)}) {
                ASSERT_TRUE(shEvalConeLight(order, d, radius, 2.0f, 0, 0, r, nullptr, nullptr));
                EXPECT_NEAR(exitRadiance(order, r, d), 2.0, 1e-4) << order << " " << radius;
            }
        }
    }
}

TEST(ShTest, ConeLightApproachesTheDirectionalLightAsItsRadiusShrinks) {
    const Vector3 d{0.0f, 0.6f, 0.8f};
    float directional[kShMaxCoeffs], cone[kShMaxCoeffs];
    shEvalDirectionalLight(6, d, 1, 1, 1, directional, nullptr, nullptr);
    double previous = 1e9;
    // The error must fall at each smaller radius; at radius 0 the cone must match the directional
    // light within 1e-6.
    for (float radius : {0.5f, 0.1f, 0.02f, 0.001f, 0.0f}) {
        ASSERT_TRUE(shEvalConeLight(6, d, radius, 1, 1, 1, cone, nullptr, nullptr));
        double error = 0.0;
        for (unsigned k = 0; k < 36; ++k)
            error = std::max(error, double(std::fabs(cone[k] - directional[k])));
        EXPECT_LT(error, previous) << radius;
        previous = error;
    }
    EXPECT_LT(previous, 1e-6);

    // A direction of any length is a direction; the full sphere is a constant environment.
    float scaled[kShMaxCoeffs];
    // The vector (0, 3, 4) is 5 times d.
    shEvalConeLight(6, {0.0f, 3.0f, 4.0f}, 0.3f, 1, 1, 1, scaled, nullptr, nullptr);
    shEvalConeLight(6, d, 0.3f, 1, 1, 1, cone, nullptr, nullptr);
    for (unsigned k = 0; k < 36; ++k)
        EXPECT_NEAR(scaled[k], cone[k], 1e-6);
    // A radius of 10 exceeds pi, so the cone is the whole sphere: only the constant term, sqrt(4
    // pi).
    shEvalConeLight(6, d, 10.0f, 1, 1, 1, cone, nullptr, nullptr);
    EXPECT_NEAR(cone[0], std::sqrt(4.0 * kPi), 1e-5);
    for (unsigned k = 1; k < 36; ++k)
        EXPECT_NEAR(cone[k], 0.0, 1e-5);
}

// Refused here: orders 1 and 7, a zero direction, a NaN radius, and a null red output.
TEST(ShTest, LightsRefuseWhatTheyCannotEvaluate) {
    float r[kShMaxCoeffs];
    EXPECT_FALSE(shEvalConeLight(1, {0, 0, 1}, 0.5f, 1, 1, 1, r, nullptr, nullptr));
    EXPECT_FALSE(shEvalConeLight(7, {0, 0, 1}, 0.5f, 1, 1, 1, r, nullptr, nullptr));
    EXPECT_FALSE(shEvalConeLight(3, {0, 0, 0}, 0.5f, 1, 1, 1, r, nullptr, nullptr));
    EXPECT_FALSE(shEvalConeLight(3, {0, 0, 1}, NAN, 1, 1, 1, r, nullptr, nullptr));
    EXPECT_FALSE(shEvalDirectionalLight(3, {0, 0, 1}, 1, 1, 1, nullptr, nullptr, nullptr));
}
