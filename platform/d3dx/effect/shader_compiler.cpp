/*
 * Translates one HLSL shader stage into GLSL 4.50 for the device. The source first has its SV_
 * semantics renamed, glslang then parses it in HLSL mode and emits SPIR-V, and SPIRV-Cross
 * reflects on that SPIR-V and writes the GLSL. During reflection the uniform block is flattened
 * and each member's float positions are recorded through collectLayout, and samplers are renamed.
 * Vertex inputs get attribute locations from their semantics, while pixel inputs and all outputs
 * are renamed and described by Rewrite entries. Once the GLSL exists, privatise turns those
 * interface variables into plain globals, and prologue and epilogue lines in main copy them from
 * or to vec4 varyings named tavik_vN or to built-ins.
 */
#include "platform/d3dx/effect/shader_compiler.h"

#include "platform/d3dx/effect/effect_source.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <spirv_cross/spirv_glsl.hpp>

#include "platform/gfx/d3d9.h"

namespace tavik::d3dx {

namespace {

// The cast to unsigned char matters because std::toupper is undefined for negative char values
// other than EOF.
std::string upper(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
}

// "TEXCOORD3" -> ("TEXCOORD", 3).
void splitSemantic(const std::string& semantic, std::string& name, int& index) {
    // Walks back over trailing digits. For example, "TEXCOORD3" stops at 8, giving name "TEXCOORD"
    // and index 3, while "COLOR" has no digits, so the index is 0.
    size_t digits = semantic.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(semantic[digits - 1]))) {
        --digits;
    }
    name = upper(semantic.substr(0, digits));
    index = digits < semantic.size() ? std::atoi(semantic.c_str() + digits) : 0;
}

// Answers -1 when the uppercased, digit-free name is not in the table or the index does not fit
// the BYTE usage index. Otherwise the usage and index go to tavikAttributeLocation, so "texcoord1"
// and "TEXCOORD1" resolve alike.
int attributeLocation(const std::string& semantic) {
    std::string name;
    int index = 0;
    splitSemantic(semantic, name, index);
    static const std::pair<const char*, BYTE> kUsages[] = {
        {"POSITION", D3DDECLUSAGE_POSITION},       {"POSITIONT", D3DDECLUSAGE_POSITIONT},
        {"BLENDWEIGHT", D3DDECLUSAGE_BLENDWEIGHT}, {"BLENDINDICES", D3DDECLUSAGE_BLENDINDICES},
        {"NORMAL", D3DDECLUSAGE_NORMAL},           {"COLOR", D3DDECLUSAGE_COLOR},
        {"TEXCOORD", D3DDECLUSAGE_TEXCOORD},       {"TANGENT", D3DDECLUSAGE_TANGENT},
        {"BINORMAL", D3DDECLUSAGE_BINORMAL},       {"SV_POSITION", D3DDECLUSAGE_POSITION}};
    // A usage index is a BYTE, so TEXCOORD256 and above cannot be expressed.
    if (index > 255) {
        return -1;
    }
    // Matching is exact on the digit-free name, so "POSITIONT" is not taken as POSITION.
    for (const auto& [n, usage] : kUsages) {
        if (name == n) {
            return tavikAttributeLocation(usage, static_cast<BYTE>(index));
        }
    }
    return -1;
}

// The later compiler's system-value semantics under the names these profiles know, as the
// platform's effect compiler maps them: SV_Position is POSITION (VPOS as a pixel input),
// SV_Target and SV_Target0-7 are COLOR0-7, SV_Depth is DEPTH. Only a name right after ':' is
// a semantic; lines stay as they are, so messages keep their line numbers.
std::string withOlderSemantics(const std::string& text, bool vertex) {
    auto identChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        // String literals are copied whole, up to the position stringLiteralEnd answers, so a ':'
        // inside quotes never starts a semantic.
        if (c == '"') {
            const size_t start = i;
            i = stringLiteralEnd(text, i, true);
            out.append(text, start, i - start);
            continue;
        }
        out += c;
        ++i;
        // Only text right after a ':' can be a semantic. Every other character is copied as it is.
        if (c != ':') {
            continue;
        }
        // Whitespace, including newlines, is copied so the output keeps the source's line numbers.
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
            out += text[i++];
        }
        size_t end = i;
        while (end < text.size() && identChar(text[end])) {
            ++end;
        }
        // The word is uppercased only for comparison. When no older name applies, nothing is
        // appended and i stays at the word's start, so the outer loop copies the word in its
        // original case.
        const std::string word = upper(text.substr(i, end - i));
        std::string older;
        if (word == "SV_POSITION") {
            // For example, ": SV_Position" becomes ": POSITION" in a vertex shader and ": VPOS" in
            // a pixel shader.
            older = vertex ? "POSITION" : "VPOS";
        } else if (word == "SV_DEPTH") {
            older = "DEPTH";
        } else if (word.rfind("SV_TARGET", 0) == 0) {
            const std::string index = word.substr(9);
            if (index.empty() || (index.size() == 1 && index[0] >= '0' && index[0] <= '7')) {
                older = "COLOR" + (index.empty() ? std::string("0") : index);
            }
        }
        if (!older.empty()) {
            out += older;
            i = end;
        }
    }
    return out;
}

// Guards glslang::InitializeProcess so it runs once per process, even when stages compile on
// several threads.
std::once_flag initOnce;

// "ERROR: 0:12: 'x' : undeclared identifier" -> "file(line): 'x' : undeclared identifier".
std::string mapMessages(const std::string& log, const std::function<std::string(int)>& where) {
    std::string out;
    size_t pos = 0;
    while (pos < log.size()) {
        size_t nl = log.find('\n', pos);
        if (nl == std::string::npos) {
            nl = log.size();
        }
        std::string line = log.substr(pos, nl - pos);
        pos = nl + 1;
        if (line.rfind("ERROR: ", 0) != 0) {
            continue;
        }
        line.erase(0, 7);
        const size_t colon = line.find(':');
        // In "0:12: ...", the first colon is at 1 and a digit follows it, so the text after it is
        // read as the line number.
        if (colon != std::string::npos && colon + 1 < line.size() &&
            std::isdigit(static_cast<unsigned char>(line[colon + 1]))) {
            char* end = nullptr;
            const long number = std::strtol(line.c_str() + colon + 1, &end, 10);
            // strtol must stop at a second colon. If it does not, the line is kept as it stands
            // after "ERROR: " is removed. Without `where`, the result is "(12): ...".
            if (end && *end == ':') {
                std::string rest = end + 1;
                rest.erase(0, rest.find_first_not_of(' '));
                line =
                    (where ? where(static_cast<int>(number)) : "(" + std::to_string(number) + ")") +
                    ": " + rest;
            }
        }
        // Drops glslang's summary line, which carries no location.
        if (line.find("compilation errors.") != std::string::npos) {
            continue;
        }
        out += (out.empty() ? "" : "\n") + line;
    }
    return out.empty() ? log : out;
}

// Float index of every float of a value of `type` placed at byte `offset`.
void collectLayout(const spirv_cross::CompilerGLSL& c, const spirv_cross::SPIRType& type,
                   uint32_t offset, uint32_t arrayStride, uint32_t matrixStride, bool rowMajor,
                   std::vector<uint32_t>& out) {
    // Arrays expand into count = product of all dimensions elements, each recursed without an
    // array stride.
    if (!type.array.empty()) {
        uint32_t count = 1;
        for (uint32_t n : type.array) {
            count *= n;
        }
        spirv_cross::SPIRType element = type;
        element.array.clear();
        element.array_size_literal.clear();
        // For several dimensions, the per-element step is arrayStride times the last listed
        // dimension divided by count. For example, dimensions {3, 2} with arrayStride 48 give
        // 48*2/6 = 16. A one-dimensional array uses arrayStride directly.
        const uint32_t stride = count > 0 ? arrayStride * type.array.back() / count : 0;
        for (uint32_t i = 0; i < count; ++i) {
            collectLayout(c, element, offset + i * (type.array.size() > 1 ? stride : arrayStride),
                          0, matrixStride, rowMajor, out);
        }
        return;
    }
    // Struct members take their own offset, array stride, matrix stride and row-major decoration
    // from the member decorations, so the caller's rowMajor and strides do not carry into members.
    if (type.basetype == spirv_cross::SPIRType::Struct) {
        for (uint32_t m = 0; m < type.member_types.size(); ++m) {
            const auto& memberType = c.get_type(type.member_types[m]);
            const uint32_t memberOffset = offset + c.type_struct_member_offset(type, m);
            const uint32_t stride =
                memberType.array.empty() ? 0 : c.type_struct_member_array_stride(type, m);
            const uint32_t ms =
                memberType.columns > 1 ? c.type_struct_member_matrix_stride(type, m) : 0;
            const bool rm = c.has_member_decoration(type.self, m, spv::DecorationRowMajor);
            collectLayout(c, memberType, memberOffset, stride, ms, rm, out);
        }
        return;
    }
    // Direct3D rows are SPIR-V columns here: HLSL matrix R x C is R columns of C components.
    const uint32_t rows = type.columns, columns = type.vecsize;
    // Scalars and vectors take consecutive floats. For a column-major matrix with matrixStride 16
    // at offset 0, r=1 and col=2 land at byte 24, which is index 6. With row-major, the same pair
    // lands at 2*16+4 = 36, which is index 9.
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t col = 0; col < columns; ++col) {
            uint32_t byte = offset;
            if (rows > 1) {
                byte += rowMajor ? col * matrixStride + r * 4 : r * matrixStride + col * 4;
            } else {
                byte += col * 4;
            }
            out.push_back(byte / 4);
        }
    }
}

// `variable` is the renamed interface variable. The prologue and epilogue are templates expanded
// by fill, where '@' is the variable, "@P" is the variable padded to vec4, "@V(x)" narrows a vec4
// x to the variable's type, and "@T(x)" converts x to that type.
struct Rewrite {
    std::string variable;
    std::string declaration; // replaces the interface declaration ("" keeps the type only)
    std::string prologue, epilogue;
};

// Missing components become 0, and w becomes 1. For example, vec2 v gives "vec4(v, 0.0, 1.0)". Any
// other type, vec4 included, is returned unchanged.
std::string padToVec4(const std::string& type, const std::string& v) {
    if (type == "float") {
        return "vec4(" + v + ", 0.0, 0.0, 1.0)";
    }
    if (type == "vec2") {
        return "vec4(" + v + ", 0.0, 1.0)";
    }
    if (type == "vec3") {
        return "vec4(" + v + ", 1.0)";
    }
    return v;
}
// Swizzles a vec4 down to the scalar or vector width of `type`. vec4 and any other type pass
// through unchanged.
std::string fromVec4(const std::string& type, const std::string& v) {
    if (type == "float") {
        return v + ".x";
    }
    if (type == "vec2") {
        return v + ".xy";
    }
    if (type == "vec3") {
        return v + ".xyz";
    }
    return v;
}

// Replaces "layout(...) in|out TYPE name;" by "TYPE name;" and answers TYPE.
bool privatise(std::string& glsl, const std::string& variable, std::string& type) {
    const std::string needle = " " + variable + ";\n";
    const size_t at = glsl.find(needle);
    if (at == std::string::npos) {
        return false;
    }
    // When no newline precedes the match, rfind gives npos, and npos + 1 wraps to 0, the start of
    // the text.
    const size_t lineStart = glsl.rfind('\n', at) + 1;
    const std::string line = glsl.substr(lineStart, at - lineStart);
    const size_t space = line.rfind(' ');
    type = space == std::string::npos ? line : line.substr(space + 1);
    glsl.replace(lineStart, at + needle.size() - lineStart, type + " " + variable + ";\n");
    return true;
}

} // namespace

// COLOR0-1 map to 0-1 and TEXCOORD0-15 map to 2-17. After that, each kOthers name takes two slots
// from 18 on: NORMAL is 18-19, and so on up to POSITION at 28-29. For example, BLENDWEIGHT1 is 18
// + 2*3 + 1 = 25. Any other name or index answers -1.
int varyingLocation(const std::string& semantic) {
    std::string name;
    int index = 0;
    splitSemantic(semantic, name, index);
    if (name == "COLOR" && index < 2) {
        return index;
    }
    if (name == "TEXCOORD" && index < 16) {
        return 2 + index;
    }
    static const char* kOthers[] = {"NORMAL",      "TANGENT",      "BINORMAL",
                                    "BLENDWEIGHT", "BLENDINDICES", "POSITION"};
    for (int i = 0; i < 6; ++i) {
        if (name == kOthers[i] && index < 2) {
            return 18 + 2 * i + index;
        }
    }
    return -1;
}

// Part of every cache key: the number goes up whenever the compiled text changes for the same
// source (2: vertex input locations of the blend weights 1 to 6; 3: system-value semantics under
// their older names).
const char* compilerVersionTag() {
    return "tavik-fx-3 glslang-12 spirv-cross-2021";
}

bool compileStage(const StageRequest& request, CompiledStage& out, std::string& error) {
    std::call_once(initOnce, [] { glslang::InitializeProcess(); });
    const bool vertex = request.stage == ShaderStage::Vertex;
    const EShLanguage lang = vertex ? EShLangVertex : EShLangFragment;
    glslang::TShader shader(lang);
    // The rename keeps line breaks, so glslang's line numbers still fit `request.where`.
    const std::string source = withOlderSemantics(request.source, vertex);
    const char* text = source.c_str();
    shader.setStrings(&text, 1);
    shader.setEntryPoint(request.entry.c_str());
    shader.setSourceEntryPoint(request.entry.c_str());
    shader.setEnvInput(glslang::EShSourceHlsl, lang, glslang::EShClientOpenGL, 100);
    shader.setEnvClient(glslang::EShClientOpenGL, glslang::EShTargetOpenGL_450);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
    shader.setEnvTargetHlslFunctionality1();
    // Automatic locations and bindings let HLSL without explicit registers link. Vertex input
    // locations and sampler bindings are replaced further down.
    shader.setAutoMapLocations(true);
    shader.setAutoMapBindings(true);
    const auto messages =
        static_cast<EShMessages>(EShMsgReadHlsl | EShMsgHlslDX9Compatible | EShMsgHlslLegalization);
    if (!shader.parse(GetDefaultResources(), 100, false, messages)) {
        error = mapMessages(shader.getInfoLog(), request.where);
        return false;
    }
    glslang::TProgram program;
    program.addShader(&shader);
    if (!program.link(messages)) {
        error = mapMessages(program.getInfoLog(), request.where);
        return false;
    }
    // The optimiser may drop unused interface variables, which is why privatise can later find
    // nothing.
    std::vector<uint32_t> spirv;
    glslang::SpvOptions spvOptions;
    spvOptions.disableOptimizer = false;
    spvOptions.validate = false;
    glslang::GlslangToSpv(*program.getIntermediate(lang), spirv, &spvOptions);

    // Translation errors carry no line, so they are prefixed with where(0), or "(effect)" when
    // there is no mapper.
    const std::string where = request.where ? request.where(0) : std::string("(effect)");
    try {
        spirv_cross::CompilerGLSL c(std::move(spirv));
        spirv_cross::CompilerGLSL::Options options;
        options.version = 450;
        options.es = false;
        options.vulkan_semantics = false;
        c.set_common_options(options);
        spirv_cross::ShaderResources res = c.get_shader_resources();

        // Resets `out` so nothing from an earlier use of it survives.
        out = CompiledStage{};
        for (const auto& ubo : res.uniform_buffers) {
            const std::string name = c.get_name(ubo.id);
            const auto& type = c.get_type(ubo.base_type_id);
            // A block is accepted when either its type name or its instance name equals
            // `blockName`. Any other uniform block fails the stage.
            if (c.get_name(ubo.base_type_id) != request.blockName && name != request.blockName) {
                error = where + ": unexpected uniform block '" + name + "'";
                return false;
            }
            for (uint32_t m = 0; m < type.member_types.size(); ++m) {
                ConstantBinding b;
                b.member = c.get_member_name(ubo.base_type_id, m);
                const auto& memberType = c.get_type(type.member_types[m]);
                const uint32_t stride =
                    memberType.array.empty() ? 0 : c.type_struct_member_array_stride(type, m);
                const uint32_t ms =
                    memberType.columns > 1 ? c.type_struct_member_matrix_stride(type, m) : 0;
                const bool rm = c.has_member_decoration(type.self, m, spv::DecorationRowMajor);
                collectLayout(c, memberType, c.type_struct_member_offset(type, m), stride, ms, rm,
                              b.registers);
                out.constants.push_back(std::move(b));
            }
            // Rounds the block size up to whole 16-byte registers. For example, 20 bytes gives 2
            // registers.
            const size_t bytes = c.get_declared_struct_size(type);
            out.registerCount = static_cast<uint32_t>((bytes + 15) / 16);
            c.set_name(ubo.id, request.blockName);
            out.registerArray = request.blockName;
            // Renamed first, so the flattened vec4 array carries `blockName`, which
            // `registerArray` reports.
            c.flatten_buffer_block(ubo.id);
        }
        for (const auto& s : res.sampled_images) {
            const std::string original = c.get_name(s.id);
            const std::string glslName = "tavik_s_" + original;
            c.set_name(s.id, glslName);
            // With the binding decoration removed, the GLSL fixes no binding for the sampler.
            c.unset_decoration(s.id, spv::DecorationBinding);
            out.samplers.push_back({original, glslName});
        }
        // Texture and sampler objects declared separately, and storage resources, have no Direct3D
        // 9 register form.
        if (!res.separate_images.empty() || !res.separate_samplers.empty() ||
            !res.storage_buffers.empty() || !res.storage_images.empty()) {
            error = where + ": only Direct3D 9 samplers (sampler2D and friends) are supported";
            return false;
        }

        std::vector<Rewrite> rewrites;
        std::string extraDeclarations;
        int counter = 0;
        // Detects two different semantics landing on one attribute location. The key text is usage
        // + index, so "TEXCOORD" and "TEXCOORD0" count as the same input.
        std::map<int, std::string> inputLocations; // vertex inputs by attribute location
        auto semanticOf = [&](spirv_cross::ID id) {
            return upper(c.get_decoration_string(id, spv::DecorationHlslSemanticGOOGLE));
        };
        for (const auto& in : res.stage_inputs) {
            const std::string semantic = semanticOf(in.id);
            if (vertex) {
                const int location = attributeLocation(semantic);
                if (location < 0) {
                    error = where + ": vertex input semantic '" + semantic + "' is not supported";
                    return false;
                }
                std::string usage;
                int index = 0;
                splitSemantic(semantic, usage, index);
                const auto [other, added] =
                    inputLocations.emplace(location, usage + std::to_string(index));
                if (!added && other->second != usage + std::to_string(index)) {
                    error = where + ": vertex inputs '" + other->second + "' and '" + semantic +
                            "' share an attribute location";
                    return false;
                }
                // Vertex inputs keep their declarations and only get the device's location, so
                // they need no Rewrite.
                c.set_decoration(in.id, spv::DecorationLocation, static_cast<uint32_t>(location));
                continue;
            }
            // Pixel inputs are renamed and become plain globals that the prologue fills.
            const std::string variable = "tavik_in" + std::to_string(counter++);
            c.set_name(in.id, variable);
            Rewrite r{variable, "", "", ""};
            if (semantic == "VPOS" || semantic == "SV_POSITION") {
                // Direct3D's pixel coordinates are the integer corner of the pixel.
                r.prologue = "@ = @T(vec4(floor(gl_FragCoord.xy), 0.0, 0.0));";
            } else if (semantic == "VFACE" || semantic == "SV_ISFRONTFACE") {
                // Gives a VFACE input +1 for front faces and -1 for back faces.
                r.prologue = "@ = @T(gl_FrontFacing ? 1.0 : -1.0);";
            } else {
                const int location = varyingLocation(semantic);
                if (location < 0) {
                    error = where + ": pixel input semantic '" + semantic + "' is not supported";
                    return false;
                }
                const std::string varying = "tavik_v" + std::to_string(location);
                out.varyings.insert(location);
                std::string value = varying;
                // When the vertex stage does not write this location, the input reads a constant
                // (0, 0, 0, 1) and no `in` is declared, so linking finds no unmatched varying. The
                // location is still recorded in `out.varyings`.
                if (!request.vertexOutputs.count(location)) {
                    value = "vec4(0.0, 0.0, 0.0, 1.0)";
                } else {
                    extraDeclarations += "layout(location = " + std::to_string(location) +
                                         ") in vec4 " + varying + ";\n";
                }
                if (semantic.rfind("COLOR", 0) == 0) {
                    // Colour interpolators hold 0..1 on Direct3D 9.
                    value = "clamp(" + value + ", 0.0, 1.0)";
                }
                // For a float2 TEXCOORD0, this expands to "tavik_in0 = (tavik_v2).xy;".
                r.prologue = "@ = @V(" + value + ");";
            }
            rewrites.push_back(r);
        }
        bool hasPosition = false, hasColour = false;
        for (const auto& o : res.stage_outputs) {
            const std::string semantic = semanticOf(o.id);
            const std::string variable = "tavik_out" + std::to_string(counter++);
            c.set_name(o.id, variable);
            Rewrite r{variable, "", "", ""};
            // Every output still gets a Rewrite, so an output with no route, such as PSIZE or FOG,
            // becomes a plain global whose writes go nowhere.
            if (vertex) {
                if (semantic == "POSITION" || semantic == "POSITION0" ||
                    semantic == "SV_POSITION") {
                    r.epilogue = "gl_Position = tavik_fixup(@);";
                    hasPosition = true;
                } else if (varyingLocation(semantic) >= 0) {
                    const int location = varyingLocation(semantic);
                    const std::string varying = "tavik_v" + std::to_string(location);
                    extraDeclarations += "layout(location = " + std::to_string(location) +
                                         ") out vec4 " + varying + ";\n";
                    r.epilogue = varying + " = @P;";
                    out.varyings.insert(location);
                }
                // PSIZE and FOG have no use after a program on this device.
            } else {
                if (semantic == "COLOR" || semantic == "COLOR0" || semantic == "SV_TARGET" ||
                    semantic == "SV_TARGET0") {
                    extraDeclarations += "layout(location = 0) out vec4 tavik_colour;\n";
                    // vec4(@) widens a float output by repeating it in all four components.
                    r.epilogue = "tavik_colour = tavik_output(vec4(@));";
                    hasColour = true;
                } else if (semantic == "DEPTH" || semantic == "DEPTH0" || semantic == "SV_DEPTH") {
                    r.epilogue = "gl_FragDepth = @;";
                }
            }
            rewrites.push_back(r);
        }
        if (!vertex && !hasColour) {
            error = where + ": the pixel shader writes no COLOR";
            return false;
        }

        std::string glsl = c.compile();
        std::string prologue, epilogue;
        if (vertex && !hasPosition && glsl.find("gl_Position =") != std::string::npos) {
            // glslang makes a POSITION written through an `out` parameter the built-in itself.
            epilogue += "    gl_Position = tavik_fixup(gl_Position);\n";
            hasPosition = true;
        }
        if (vertex && !hasPosition) {
            error = where + ": the vertex shader writes no POSITION";
            return false;
        }
        // Integer types are rejected because every varying here is a vec4 of floats.
        for (const Rewrite& r : rewrites) {
            std::string type;
            if (!privatise(glsl, r.variable, type)) {
                continue; // optimised away
            }
            if (type.rfind("ivec", 0) == 0 || type.rfind("uvec", 0) == 0 || type == "int" ||
                type == "uint") {
                error = where + ": integer shader inputs and outputs are not supported";
                return false;
            }
            // @P, @V and @T are expanded before the bare '@' loop, which would otherwise consume
            // their markers. @V and @T take everything up to the last ')', so one of them per
            // template is expected. For example, a float VFACE gives "float(gl_FrontFacing ? 1.0 :
            // -1.0)".
            auto fill = [&](std::string s) {
                for (size_t at; (at = s.find("@P")) != std::string::npos;) {
                    s.replace(at, 2, padToVec4(type, r.variable));
                }
                for (size_t at; (at = s.find("@V(")) != std::string::npos;) {
                    const size_t close = s.rfind(')');
                    const std::string inner = s.substr(at + 3, close - at - 3);
                    s.replace(at, close - at + 1, fromVec4(type, "(" + inner + ")"));
                }
                for (size_t at; (at = s.find("@T(")) != std::string::npos;) {
                    const size_t close = s.rfind(')');
                    const std::string inner = s.substr(at + 3, close - at - 3);
                    const std::string value = inner.rfind("vec4", 0) == 0
                                                  ? fromVec4(type, "(" + inner + ")")
                                                  : type + "(" + inner + ")";
                    s.replace(at, close - at + 1, value);
                }
                for (size_t at; (at = s.find('@')) != std::string::npos;) {
                    s.replace(at, 1, r.variable);
                }
                return s;
            };
            if (!r.prologue.empty()) {
                prologue += "    " + fill(r.prologue) + "\n";
            }
            if (!r.epilogue.empty()) {
                epilogue += "    " + fill(r.epilogue) + "\n";
            }
        }
        // The epilogue goes just before main's final brace and the prologue at the start of its
        // body. The epilogue is inserted first because it lies later in the text, which leaves
        // mainAt valid.
        const std::string mainHead = "void main()\n{\n";
        const size_t mainAt = glsl.rfind(mainHead);
        const size_t mainEnd = glsl.rfind("\n}");
        if (mainAt == std::string::npos || mainEnd == std::string::npos || mainEnd < mainAt) {
            error = where + ": unexpected translator output";
            return false;
        }
        glsl.insert(mainEnd + 1, epilogue);
        glsl.insert(mainAt + mainHead.size(), prologue);
        // Declarations go after the version line.
        const size_t afterVersion = glsl.find('\n') + 1;
        glsl.insert(afterVersion, extraDeclarations);
        out.glsl = std::move(glsl);
    } catch (const spirv_cross::CompilerError& e) {
        error = where + ": " + e.what();
        return false;
    }
    return true;
}

} // namespace tavik::d3dx
