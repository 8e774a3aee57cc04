#pragma once
// Registration of the math value types (vector3, quaternion, color, matrix4) together with the
// container types matrixStack and vectorN, whose names the math declarations come first.

class asIScriptEngine;

void registerScriptMath(asIScriptEngine* engine);
