#pragma once
// HLSL shader functions to GLSL for the device's programmable path: glslang's HLSL front end
// in its Direct3D 9 compatible mode makes SPIR-V, SPIRV-Cross makes GLSL 4.50 from it. The
// uniform block of a stage is flattened into one vec4 array laid out as Direct3D 9's float
// constant registers; vertex inputs take the device's attribute locations by semantic, and
// varyings meet by semantic whatever their declared sizes.

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace tavik::d3dx {

enum class ShaderStage { Vertex, Pixel };

// Where each float of a uniform-block member lands in the stage's register array.
struct ConstantBinding {
    std::string member;              // member name in the block
    std::vector<uint32_t> registers; // per float of the value, in declaration order: float index
};

struct SamplerBinding {
    std::string name;     // sampler as declared in HLSL
    std::string glslName; // uniform name in the GLSL
};

struct CompiledStage {
    std::string glsl;
    uint32_t registerCount = 0; // vec4s in the flattened block
    std::string registerArray;  // its GLSL name
    std::vector<ConstantBinding> constants;
    std::vector<SamplerBinding> samplers;
    std::set<int> varyings; // locations written (vertex) or read (pixel)
};

struct StageRequest {
    ShaderStage stage = ShaderStage::Vertex;
    std::string source; // complete HLSL
    std::string entry;
    std::string blockName;       // the cbuffer to flatten ("" when the source has none)
    std::set<int> vertexOutputs; // pixel stage: what the vertex stage writes
    // Maps a line of `source` to "file(line)" for messages.
    std::function<std::string(int)> where;
};

// False with `error` ("file(line): message") when the HLSL does not compile or uses a
// semantic the device cannot feed.
bool compileStage(const StageRequest& request, CompiledStage& out, std::string& error);

// Varying location of an output/input semantic (COLORn, TEXCOORDn, ...), or -1.
int varyingLocation(const std::string& semantic);

// Text that changes whenever the compilers or this translation change (part of cache keys).
const char* compilerVersionTag();

} // namespace tavik::d3dx
