#include "timeline/curve.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

Curve curve(bool smooth, std::vector<CurvePoint> points) {
    Curve c;
    c.smooth = smooth;
    c.points = std::move(points);
    return c;
}

TEST(Curve, ValuesAtTheEdges) {
    const Curve c = curve(true, {{0, 2, 1}, {0.5f, 4, 1}, {1, 8, 1}});
    EXPECT_FLOAT_EQ(c.valueAt(0.0f), 2.0f);
    EXPECT_FLOAT_EQ(c.valueAt(1.0f), 0.0f); // the last point is never inside a segment
    EXPECT_FLOAT_EQ(c.valueAt(-0.1f), 0.0f);
    EXPECT_FLOAT_EQ(c.valueAt(1.1f), 0.0f);
    EXPECT_FLOAT_EQ(Curve().valueAt(0.5f), 0.0f);
}

TEST(Curve, LinearSmoothAndWeighted) {
    EXPECT_FLOAT_EQ(curve(false, {{0, 0, 1}, {1, 10, 1}}).valueAt(0.25f), 2.5f);
    // Equal weights: a plain smoothstep, (3 - 0.5) * 0.0625 at a quarter.
    EXPECT_FLOAT_EQ(curve(true, {{0, 0, 1}, {1, 10, 1}}).valueAt(0.25f), 1.5625f);
    // Heavier first point: w = t^(wa / wb) with wa = 1.5, wb = 0.5, so t^3.
    const double w = 0.5 * 0.5 * 0.5;
    EXPECT_NEAR(curve(true, {{0, 0, 3}, {1, 10, 1}}).valueAt(0.5f), 10 * (3 - 2 * w) * w * w, 1e-5);
    // Heavier second point: w = 1 - (1 - t)^(wb / wa).
    const double v = 1 - 0.5 * 0.5 * 0.5;
    EXPECT_NEAR(curve(true, {{0, 0, 1}, {1, 10, 3}}).valueAt(0.5f), 10 * (3 - 2 * v) * v * v, 1e-5);
    EXPECT_FLOAT_EQ(curve(true, {{0, 0, 0}, {1, 10, 1}}).valueAt(0.5f), 0.0f);
}

TEST(Curve, ReadsBothVersions) {
    std::istringstream v1("1 2  0 1 1  1 3 1");
    Curve a;
    ASSERT_TRUE(a.read(v1));
    EXPECT_TRUE(a.smooth);
    ASSERT_EQ(a.points.size(), 2u);
    EXPECT_FLOAT_EQ(a.points[1].y, 3.0f);
    std::istringstream v2("2 0 1  0.5 7 2");
    Curve b;
    ASSERT_TRUE(b.read(v2));
    EXPECT_FALSE(b.smooth);
    EXPECT_FLOAT_EQ(b.points[0].weight, 2.0f);
    std::istringstream bad("2 1 3  0 1 1");
    EXPECT_FALSE(Curve().read(bad));
}

} // namespace
