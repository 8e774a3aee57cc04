#include "CubeMapper.fxh"
technique cube { pass p { TextureFactor = (tint); } }
