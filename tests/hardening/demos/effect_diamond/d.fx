#include "h0.fxh"
float4 c;
technique t { pass p { ZEnable = true; } }
