#pragma once
// Weighted 1D curves of curve scenes, sampled by scripts over [0, 1].

#include <istream>
#include <vector>

struct CurvePoint {
    float x = 0.0f, y = 0.0f, weight = 1.0f;
};

class Curve {
public:
    bool smooth = true;
    std::vector<CurvePoint> points;

    bool read(std::istream& in);
    float valueAt(float x) const;
};
