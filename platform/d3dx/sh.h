#pragma once
// Real spherical harmonics with the platform library's conventions: orders 2 to 6 (order n
// has n * n coefficients, degrees 0 to n - 1), coefficient Y(l, m) at index l * l + l + m,
// the Condon-Shortley phase (Y(1, -1) = -0.4886 y, Y(1, 1) = -0.4886 x), and z as the polar
// axis. Directions are unit vectors; light functions normalise theirs.

#include "platform/d3dx/math3d.h"

namespace tavik::d3dx {

constexpr unsigned kShMinOrder = 2;
constexpr unsigned kShMaxOrder = 6;
constexpr unsigned kShMaxCoeffs = kShMaxOrder * kShMaxOrder;

constexpr bool shOrderValid(unsigned order) {
    return order >= kShMinOrder && order <= kShMaxOrder;
}

// The basis at a unit direction; false (out untouched) for an order outside 2 to 6.
bool shEvalDirection(float* out, unsigned order, const Vector3& dir);

// Light functions: the red coefficients go to rOut; gOut and bOut may be null. Intensities are
// scaled so that a unit light gives exit radiance 1 at a point straight under it on a diffuse
// surface of albedo 1. False for a bad order or a zero direction.
bool shEvalDirectionalLight(unsigned order, const Vector3& dir, float red, float green, float blue,
                            float* rOut, float* gOut, float* bOut);
// A cone of constant intensity around dir; radius (half-angle, radians) is clamped to 0..pi,
// and radius 0 is the directional light.
bool shEvalConeLight(unsigned order, const Vector3& dir, float radius, float red, float green,
                     float blue, float* rOut, float* gOut, float* bOut);

// out = a + b (out may alias either).
float* shAdd(float* out, unsigned order, const float* a, const float* b);
float* shScale(float* out, unsigned order, const float* in, float scale);
float shDot(unsigned order, const float* a, const float* b);

// The zonal coefficient of the clamped cosine max(0, cos) in band l, as the factor that
// turns radiance coefficients into irradiance coefficients: pi, 2pi/3, pi/4, 0, -pi/24, ...
double shClampedCosineBand(unsigned l);

} // namespace tavik::d3dx
