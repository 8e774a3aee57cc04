#pragma once
// A value shared between the demo description and one scriplet's global variable.

#include <map>
#include <string>

struct SceneParameter {
    std::string name;
    std::string type = "float"; // "float", "color", "vector3", "string" or "enum"
    std::string value;
    std::map<std::string, int> enumValues;
    float rangeLow = 0.0f;
    float rangeHigh = 1.0f;
    int variableIndex = -1;
    bool dirty = true;
    bool exported = false;
    bool imported = false;
    bool builtin = false;
    bool stale = false;
};
