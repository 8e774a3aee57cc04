#pragma once
// The script `string`: a byte string (std::string underneath), registered first on every engine
// because nearly every later declaration names it.

#include <string>

class asIScriptEngine;

// Also registers `bits` as a typedef of uint, which the string's number forms use.
void registerScriptString(asIScriptEngine* engine);

// The number formats the string's operators use; shared with the utility functions.
std::string formatScriptDouble(double value);
std::string formatScriptInt(int value);
std::string formatScriptUint(unsigned value);
