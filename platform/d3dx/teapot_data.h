#pragma once
// The public control data of Newell's teapot.

namespace tavik::d3dx {

extern const float kTeapotPoints[306][3];
extern const unsigned short kTeapotPatches[32][16];

} // namespace tavik::d3dx
