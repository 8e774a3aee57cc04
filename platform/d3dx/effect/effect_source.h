#pragma once
// Direct3D 9 effect files as text: the preprocessor (#include, #define, conditionals) and the
// parser that splits a file into parameters (with types, initial values, semantics and
// annotations), shader text (structs, functions, static globals) and techniques with passes
// and their state assignments. Nothing here compiles shaders or touches a device.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tavik::d3dx {

// "file(line): message" for a position in the original files.
struct SourceLocation {
    int file = 0; // index into PreprocessedText::files
    int line = 0; // 1-based
};

// Answers the text of an included file, or false when there is none.
using IncludeHandler = std::function<bool(const std::string& name, std::string& text)>;

struct PreprocessedText {
    std::string text;
    std::vector<std::string> files;    // [0] is the main file
    std::vector<SourceLocation> lines; // origin of each output line (index = line - 1)
    std::string where(int outputLine) const;
};

// False with `error` set ("file(line): message") on a malformed directive, a missing include,
// unbalanced conditionals or runaway recursion. Comments become spaces.
bool preprocess(const std::string& source, const std::string& fileName,
                const IncludeHandler& includes, const std::map<std::string, std::string>& defines,
                PreprocessedText& out, std::string& error);

// One past the end of the string literal whose quote is at `open` (the end of the text when it
// is not closed); with `lineEnds` a line end closes it too.
size_t stringLiteralEnd(const std::string& text, size_t open, bool lineEnds);

// ---------------------------------------------------------------- the parsed effect

enum class BaseType {
    Void,
    Bool,
    Int,
    Float,
    String,
    Texture,
    Texture1D,
    Texture2D,
    Texture3D,
    TextureCube,
    Sampler,
    Sampler1D,
    Sampler2D,
    Sampler3D,
    SamplerCube,
    VertexShader,
    PixelShader,
    Struct,
};

bool isTextureType(BaseType t);
bool isSamplerType(BaseType t);

struct TypeDesc;
struct Member {
    std::string name;
    std::shared_ptr<TypeDesc> type;
    std::string semantic;
};

struct TypeDesc {
    BaseType base = BaseType::Float;
    int rows = 1, columns = 1; // a vector is 1 x n, a scalar 1 x 1
    bool matrix = false;
    bool rowMajor = false;       // declared row_major
    bool columnMajor = false;    // declared column_major
    std::vector<int> arraySizes; // outermost first
    std::string structName;
    std::vector<Member> members;
    // Floats of one element (no arrays): rows x columns, or the members added up.
    int elementFloats() const;
    int totalFloats() const;
    int elementCount() const; // product of the array sizes, 1 for none
};

// A value expression of an initialiser, annotation or state assignment.
struct Expression {
    enum class Kind { Number, Name, Reference, String, Unary, Binary, List, Index, Compile, Null };
    Kind kind = Kind::Number;
    double number = 0.0;
    std::string text; // name, reference, string, operator, or profile for Compile
    std::vector<std::unique_ptr<Expression>> children; // operands, list items, compile args
    std::string function;                              // Compile: the entry function
    std::string sourceText;                            // compile arguments: the text as written
    int line = 0;
};

struct Annotation {
    TypeDesc type;
    std::string name;
    std::string stringValue;
    // Float annotations hold float values; int, uint, dword and bool keep their whole value.
    std::vector<double> values;
};

struct StateAssignment {
    std::string name; // as written, e.g. "AlphaBlendEnable", "Texture", "VertexShader"
    int index = -1;   // [n] when given
    std::unique_ptr<Expression> value;
    int line = 0; // output line of the preprocessed text
};

struct ParameterDecl {
    std::string name;
    TypeDesc type;
    std::string semantic;
    std::string registerName; // e.g. "s0" from register(s0)
    std::vector<Annotation> annotations;
    std::unique_ptr<Expression> initializer;    // braces, scalars, constructors, compile
    std::vector<StateAssignment> samplerStates; // sampler_state { ... }
    bool shared = false;
    int line = 0;
};

struct FunctionParam {
    std::string text; // the declaration as written, e.g. "in float4 pos : POSITION"
    std::string name;
    bool isUniform = false;
};

struct FunctionDecl {
    std::string name;
    std::string returnType; // as written
    std::string returnSemantic;
    std::vector<FunctionParam> params;
    size_t begin = 0, end = 0; // text range of the whole definition
    int line = 0;
};

struct PassDecl {
    std::string name;
    std::vector<Annotation> annotations;
    std::vector<StateAssignment> states;
    int line = 0;
};

struct TechniqueDecl {
    std::string name;
    std::vector<Annotation> annotations;
    std::vector<PassDecl> passes;
    int line = 0;
};

// Text that goes to the shader compiler as written, in file order.
struct ShaderChunk {
    size_t begin = 0, end = 0;
    int line = 0;
    std::string functionName;    // set for functions
    bool typeDefinition = false; // a struct or typedef, which parameters may use
};

struct EffectSource {
    PreprocessedText source;
    std::vector<ParameterDecl> parameters;
    std::vector<FunctionDecl> functions;
    std::vector<ShaderChunk> chunks; // structs, typedefs, static globals and functions
    std::vector<TechniqueDecl> techniques;
    std::map<std::string, TypeDesc> structs;
};

// Parses preprocessed text. False with `error` ("file(line): message") on a syntax error, an
// unknown type, or an assembly block (`asm { ... }`), which is not supported.
bool parseEffect(PreprocessedText text, EffectSource& out, std::string& error);

// Preprocesses and parses in one step.
bool loadEffectSource(const std::string& source, const std::string& fileName,
                      const IncludeHandler& includes, EffectSource& out, std::string& error);

} // namespace tavik::d3dx
