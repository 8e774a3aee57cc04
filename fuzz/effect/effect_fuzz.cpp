// The effect preprocessor and parser on arbitrary text (the shader compilers are not fuzzed).
// Includes answer small texts, one of them including itself, so nesting limits are exercised;
// headers under fx/ include by names relative to their own folder.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/d3dx/effect/effect_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto includes = [](const std::string& name, std::string& out) {
        if (name == "self.fxh") {
            out = "#include \"self.fxh\"\n";
            return true;
        }
        if (name == "fx/relative.fxh") {
            out = "#include \"leaf.fxh\"\n#include \"./../common.fxh\"\n";
            return true;
        }
        if (name == "fx/up.fxh") {
            out = "#include \"../../up.fxh\"\n"; // climbs above the top: asked as written
            return true;
        }
        if (name == "fx/leaf.fxh") {
            out = "#pragma once\ndword leaf <int whole = 0XFFFFFFFF;> = 0x80000000;\n";
            return true;
        }
        if (name == "common.fxh") {
            out = "#define COMMON 1\nfloat4 common : COLOR0 <string s = \"x\";> = {1, 2, 3, 4};\n";
            return true;
        }
        return false;
    };
    tavik::d3dx::EffectSource source;
    std::string error;
    if (tavik::d3dx::loadEffectSource(text, "fuzz.fx", includes, source, error)) {
        // Walk what was parsed, as the effect object does.
        size_t floats = 0;
        for (const auto& p : source.parameters) {
            floats += static_cast<size_t>(p.type.totalFloats());
        }
        for (const auto& c : source.chunks) {
            if (c.begin > c.end || c.end > source.source.text.size()) {
                __builtin_trap();
            }
        }
        (void)floats;
    } else if (error.empty()) {
        __builtin_trap(); // a failure always says why
    }
    return 0;
}
