#include "fx/relative.fxh"
#include "fx/./../fx/leaf.fxh"
technique t { pass p { TextureFactor = (leaf); } }
