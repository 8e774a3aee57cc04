#include "common.fxh"
#define SCALE(x) ((x) * 2)
#define CAT(a, b) a##b
#if defined(COMMON) && SCALE(3) == 6 || 0
float CAT(my, Value) = SCALE(1.5);
#elif 1
#error not taken
#else
#endif
#ifndef MISSING
row_major float4x3 bones[4] : register(c10);
#endif
