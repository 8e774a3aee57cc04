/*
 * Reads a curve's points from text and samples it. Between neighbouring points the value is either
 * linear or, when smooth, uses their weights to bend the parameter before a smoothstep.
 */
#include "timeline/curve.h"

#include <cmath>

bool Curve::read(std::istream& in) {
    int version = 0, count = 0;
    if (!(in >> version))
        return false;
    if (version > 1) {
        int flag = 1;
        if (!(in >> flag))
            return false;
        smooth = flag != 0;
    }
    if (!(in >> count))
        return false;
    points.clear();
    for (int i = 0; i < count; ++i) {
        CurvePoint p;
        if (!(in >> p.x >> p.y >> p.weight))
            return false;
        points.push_back(p);
    }
    return true;
}

// An x outside [0, 1], no points, or an x at or past the last point's x gives 0, except an x equal
// to the first point's x.
float Curve::valueAt(float x) const {
    if (x < 0.0f || x > 1.0f || points.empty())
        return 0.0f;
    if (x == points.front().x)
        return points.front().y;
    size_t i = 1;
    while (i < points.size() && !(x < points[i].x))
        ++i;
    if (i >= points.size())
        return 0.0f;
    const CurvePoint& a = points[i - 1];
    const CurvePoint& b = points[i];
    const double t = (static_cast<double>(x) - a.x) / (static_cast<double>(b.x) - a.x);
    if (!smooth)
        return static_cast<float>(a.y * (1.0 - t) + b.y * t);
    // Weights are divided by their mean, and the larger one bends t as a power. Weights 2 and 1
    // give w = t², so t 0.5 gives w 0.25 and s 0.156.
    const double m = (static_cast<double>(a.weight) + b.weight) / 2.0;
    const double wa = m > 0.0 ? a.weight / m : a.weight;
    const double wb = m > 0.0 ? b.weight / m : b.weight;
    double w = 0.0;
    if (wa == 0.0)
        w = 0.0;
    else if (wa > wb)
        w = wb == 0.0 ? 0.0 : std::pow(t, wa / wb);
    else
        w = 1.0 - std::pow(1.0 - t, wb / wa);
    const double s = (3.0 - 2.0 * w) * w * w;
    return static_cast<float>(a.y * (1.0 - s) + b.y * s);
}
