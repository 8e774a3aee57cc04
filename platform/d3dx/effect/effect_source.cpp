// The effect parser: splits preprocessed text into parameters, shader text and techniques.
#include "platform/d3dx/effect/effect_source.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "platform/stop_request.h"

namespace tavik::d3dx {

// Compares by enum order, so it answers true for Texture, TextureCube and every BaseType
// enumerator declared between them.
bool isTextureType(BaseType t) {
    return t >= BaseType::Texture && t <= BaseType::TextureCube;
}
// Compares by enum order, like isTextureType: every enumerator declared from Sampler through
// SamplerCube counts as a sampler.
bool isSamplerType(BaseType t) {
    return t >= BaseType::Sampler && t <= BaseType::SamplerCube;
}

// Floats in one element. A struct adds up each member's totalFloats, recursing through nested
// structs and counting member arrays. Any other type is rows * columns. Example: struct { float3
// a; float4 b[2]; } gives 3 + 4 * 2 = 11, and float4x4 gives 16.
int TypeDesc::elementFloats() const {
    if (base == BaseType::Struct) {
        int n = 0;
        for (const Member& m : members) {
            n += m.type->totalFloats();
        }
        return n;
    }
    return rows * columns;
}
// Multiplies all array dimensions, so a non-array gives 1 and [2][3] gives 6. The product is kept
// in a long long and only narrowed at the end.
int TypeDesc::elementCount() const {
    long long n = 1;
    for (int s : arraySizes) {
        n *= s;
    }
    return static_cast<int>(n);
}
// Example: float4 x[3] is 4 * 3 = 12 floats.
int TypeDesc::totalFloats() const {
    return elementFloats() * elementCount();
}

namespace {

// kMaxNesting bounds the recursion depth of the expression and constant parsers. kMaxArrayFloats
// (1,048,576) caps each array size and the float total of an array or struct. kMaxConstant (2^40)
// bounds every literal and every intermediate result of an array-size expression.
constexpr int kMaxNesting = 64;
constexpr int kMaxArrayFloats = 1 << 20;
constexpr long long kMaxConstant = 1LL << 40;

// ASCII case-insensitive equality. It rejects on length first, so "Technique" matches "technique"
// but "techniques" does not.
bool iequals(const std::string& a, const char* b) {
    const size_t n = std::strlen(b);
    if (a.size() != n) {
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// begin and end are byte offsets into the source text, with end exclusive. The parser uses them to
// cut the verbatim text of types, parameters, compile arguments and chunks. line is 1-based.
struct Token {
    enum Kind { End, Ident, Number, String, Punct } kind = End;
    std::string text;
    size_t begin = 0, end = 0;
    int line = 0;
};

// Splits the text in one pass into identifiers, numbers, strings and punctuation. Newlines only
// advance the line counter. It always appends a final End token positioned at the text's length,
// so the parser can look past the last real token without bounds checks.
std::vector<Token> tokenize(const std::string& s) {
    std::vector<Token> out;
    int line = 1;
    // Two-character operators. Each is tried before falling back to a single character, so "<="
    // becomes one token and not '<' followed by '='.
    static const char* kTwo[] = {"<=", ">=", "==", "!=", "&&", "||", "++", "--", "+=", "-=",
                                 "*=", "/=", "::", "<<", ">>", "%=", "&=", "|=", "^="};
    for (size_t i = 0; i < s.size();) {
        const char c = s[i];
        // Newlines are tested before the general whitespace skip because this is the only place
        // the line count grows.
        if (c == '\n') {
            ++line;
            ++i;
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        Token t;
        t.begin = i;
        t.line = line;
        // Identifiers start with a letter or underscore and continue with letters, digits and
        // underscores, so "float4x4" is one identifier.
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            size_t j = i;
            while (j < s.size() &&
                   (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_')) {
                ++j;
            }
            t.kind = Token::Ident;
            t.text = s.substr(i, j - i);
            i = j;
        } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                   (c == '.' && i + 1 < s.size() &&
                    std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
            size_t j = i;
            // A number runs over letters, digits and dots, which takes in suffixes and hex digits:
            // "1.5f" and "0x1F" are single tokens. A sign joins only directly after e/E and never
            // in a hex literal, so "1e+3" is one token while "0x1E+2" stops before the '+'.
            while (
                j < s.size() &&
                (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '.' ||
                 ((s[j] == '-' || s[j] == '+') && j > i && (s[j - 1] == 'e' || s[j - 1] == 'E') &&
                  !(s[i] == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X'))))) {
                ++j;
            }
            t.kind = Token::Number;
            t.text = s.substr(i, j - i);
            i = j;
        } else if (c == '"') {
            size_t j = i + 1;
            std::string value;
            // Strings end at the closing quote or at a newline, so an unclosed string cannot
            // swallow the rest of the file. A backslash makes the next character literal, so \"
            // stays inside the value.
            while (j < s.size() && s[j] != '"' && s[j] != '\n') {
                if (s[j] == '\\' && j + 1 < s.size()) {
                    ++j;
                }
                value += s[j++];
            }
            t.kind = Token::String;
            t.text = value;
            // The min keeps i within the text when a string runs to the end without a closing
            // quote.
            i = std::min(j + 1, s.size());
        } else {
            t.kind = Token::Punct;
            t.text = std::string(1, c);
            for (const char* two : kTwo) {
                // std::string::compare clamps the length at the end of the text, so this check
                // cannot read past the last character.
                if (s.compare(i, 2, two) == 0) {
                    t.text = two;
                    break;
                }
            }
            i += t.text.size();
        }
        t.end = i;
        out.push_back(std::move(t));
    }
    // The End sentinel carries the last line number, so errors at end of file still name a line.
    Token end;
    end.begin = end.end = s.size();
    end.line = line;
    out.push_back(end);
    return out;
}

// A recursive-descent parser over the token vector. It fills the EffectSource with parameters,
// struct and typedef types, techniques, functions, and chunks (source ranges the shaders need).
// Every method returns false on failure. Only the first failure's message reaches error_.
class Parser {
public:
    // Tokenizes out.source.text at construction, so the source must already be stored in out.
    // Token offsets index into that same string.
    Parser(EffectSource& out, std::string& error)
        : out_(out), error_(error), tokens_(tokenize(out.source.text)) {}

    // Parses top-level declarations until the End token and stops at the first failure.
    bool run() {
        while (!atEnd()) {
            // Polled once per top-level declaration, so a stop takes effect between declarations
            // and not in the middle of one.
            if (platform::stopRequested()) {
                return fail("stopped: a stop was requested");
            }
            if (!topLevel()) {
                return false;
            }
        }
        return true;
    }

private:
    // ------------------------------------------------------------ tokens
    const Token& peek(size_t ahead = 0) const {
        // Reads past the end clamp to the End sentinel, so any lookahead distance is valid.
        return tokens_[std::min(pos_ + ahead, tokens_.size() - 1)];
    }
    bool atEnd() const { return peek().kind == Token::End; }
    const Token& next() {
        const Token& t = peek();
        // pos_ never moves past the End token, so next() at end of file keeps returning End.
        if (pos_ < tokens_.size() - 1) {
            ++pos_;
        }
        return t;
    }
    bool is(const char* text, size_t ahead = 0) const {
        const Token& t = peek(ahead);
        // String literals never match punctuation or keywords, so a string "{" cannot be taken for
        // a brace. End never matches anything.
        return t.kind != Token::End && t.kind != Token::String && t.text == text;
    }
    bool accept(const char* text) {
        if (is(text)) {
            next();
            return true;
        }
        return false;
    }
    bool fail(const std::string& message) { return failAt(peek().line, message); }
    // Keeps only the first message, prefixed with the source location of the line. Later failures
    // while unwinding leave it unchanged. It always returns false so callers can write return
    // fail(...).
    bool failAt(int line, const std::string& message) {
        if (error_.empty()) {
            error_ = out_.source.where(line) + ": " + message;
        }
        return false;
    }
    bool expect(const char* text) {
        if (accept(text)) {
            return true;
        }
        return fail(std::string("expected '") + text + "'" +
                    (atEnd() ? " at end of file" : " before '" + peek().text + "'"));
    }
    bool identifier(std::string& name) {
        if (peek().kind != Token::Ident) {
            return fail("expected a name" + (atEnd() ? std::string(" at end of file")
                                                     : " before '" + peek().text + "'"));
        }
        name = next().text;
        return true;
    }
    // Skips a balanced group starting at the current open bracket.
    bool skipBalanced(const char* open, const char* close) {
        // Requires the current token to be the open bracket. The level goes up on open and down on
        // close, and the loop returns after consuming the matching close: "{ a { b } c }" runs
        // level 1, 2, 1, 0. Hitting End first reports the missing close.
        int level = 0;
        do {
            if (atEnd()) {
                return fail(std::string("missing '") + close + "'");
            }
            // Only the two-token form "asm {" is rejected here; a lone identifier "asm" inside the
            // group passes.
            if (is("asm") && is("{", 1)) {
                return fail("assembly shader blocks (asm { ... }) are not supported");
            }
            if (is(open)) {
                ++level;
            } else if (is(close)) {
                --level;
            }
            next();
        } while (level > 0);
        return true;
    }

    // ------------------------------------------------------------ types
    bool scalarBase(const std::string& word, BaseType& base) {
        // Several spellings collapse to three bases: uint and dword become Int, and half, double
        // and the min-precision floats become Float. The match is case-sensitive.
        static const std::pair<const char*, BaseType> kScalars[] = {
            {"bool", BaseType::Bool},        {"int", BaseType::Int},
            {"uint", BaseType::Int},         {"dword", BaseType::Int},
            {"half", BaseType::Float},       {"float", BaseType::Float},
            {"double", BaseType::Float},     {"min16float", BaseType::Float},
            {"min10float", BaseType::Float}, {"min16int", BaseType::Int}};
        for (const auto& [name, b] : kScalars) {
            if (word == name) {
                base = b;
                return true;
            }
        }
        return false;
    }

    // Parses a type name (with vector/matrix dimensions) or answers false without consuming.
    bool typeName(TypeDesc& type, bool& found) {
        found = false;
        if (peek().kind != Token::Ident) {
            return true;
        }
        const std::string word = peek().text;
        static const std::pair<const char*, BaseType> kObjects[] = {
            {"texture", BaseType::Texture},         {"texture1d", BaseType::Texture1D},
            {"texture2d", BaseType::Texture2D},     {"texture3d", BaseType::Texture3D},
            {"texturecube", BaseType::TextureCube}, {"sampler", BaseType::Sampler},
            {"sampler1d", BaseType::Sampler1D},     {"sampler2d", BaseType::Sampler2D},
            {"sampler3d", BaseType::Sampler3D},     {"samplercube", BaseType::SamplerCube},
            {"string", BaseType::String},           {"vertexshader", BaseType::VertexShader},
            {"pixelshader", BaseType::PixelShader}};
        for (const auto& [name, b] : kObjects) {
            if (iequals(word, name)) {
                next();
                type.base = b;
                found = true;
                return true;
            }
        }
        // Bare "vector" means four floats in one row and bare "matrix" means 4x4 floats. The
        // template form overrides both: vector<int, 3> is one row of three ints, and matrix<float,
        // 2, 3> is two rows by three columns.
        if (word == "vector" || word == "matrix") {
            next();
            found = true;
            type.base = BaseType::Float;
            type.matrix = word == "matrix";
            type.rows = type.matrix ? 4 : 1;
            type.columns = 4;
            if (accept("<")) {
                std::string scalar;
                if (!identifier(scalar)) {
                    return false;
                }
                if (!scalarBase(scalar, type.base)) {
                    return fail("unknown scalar type '" + scalar + "'");
                }
                int dims[2] = {1, 1};
                // Reads one dimension for a vector and two for a matrix, each as ", n" with n from
                // 1 to 4.
                for (int d = 0; d < (type.matrix ? 2 : 1); ++d) {
                    if (!expect(",") || !smallInt(dims[d])) {
                        return false;
                    }
                }
                if (!expect(">")) {
                    return false;
                }
                if (type.matrix) {
                    type.rows = dims[0];
                    type.columns = dims[1];
                } else {
                    type.columns = dims[0];
                }
            }
            return true;
        }
        // float, float3, float4x4 and friends.
        size_t digits = word.size();
        while (digits > 0 && (std::isdigit(static_cast<unsigned char>(word[digits - 1])) ||
                              word[digits - 1] == 'x')) {
            --digits;
        }
        BaseType base;
        if (scalarBase(word.substr(0, digits), base)) {
            const std::string dims = word.substr(digits);
            type.base = base;
            if (dims.empty()) {
                // scalar
            } else if (dims.size() == 1 && dims[0] >= '1' && dims[0] <= '4') {
                // A single dimension is a row vector: float3 keeps its row count and gets 3
                // columns.
                type.columns = dims[0] - '0';
            } else if (dims.size() == 3 && dims[1] == 'x' && dims[0] >= '1' && dims[0] <= '4' &&
                       dims[2] >= '1' && dims[2] <= '4') {
                type.matrix = true;
                type.rows = dims[0] - '0';
                type.columns = dims[2] - '0';
            } else {
                // Dimensions outside 1 to 4 or in any other shape, such as "float5" or "float4x5",
                // leave the word unconsumed and report not found.
                return true;
            }
            next();
            found = true;
            return true;
        }
        // An optional "struct" keyword before a struct name is consumed, as in "struct Light l;".
        if (word == "struct") {
            next();
        }
        // Struct and typedef names share the out_.structs map, so both resolve here to a copy of
        // their stored type.
        auto s = out_.structs.find(peek().text);
        if (s != out_.structs.end()) {
            next();
            // The stored type replaces everything except the row_major/column_major modifiers that
            // were already read for this declaration.
            const bool rowMajor = type.rowMajor, columnMajor = type.columnMajor;
            type = s->second;
            type.rowMajor = rowMajor;
            type.columnMajor = columnMajor;
            found = true;
        }
        return true;
    }

    // Reads a vector or matrix dimension with atoi, so "3" gives 3. The value must lie from 1 to
    // 4.
    bool smallInt(int& value) {
        if (peek().kind != Token::Number) {
            return fail("expected a number");
        }
        value = std::atoi(next().text.c_str());
        if (value < 1 || value > 4) {
            return fail("dimension out of range");
        }
        return true;
    }

    // Consumes storage and interpolation keywords in any order and sets the matching flags or
    // layout fields. It stops at the first token that is not one of these keywords, which is
    // normally the type name. It never fails.
    bool modifiers(bool& isStatic, bool& isUniform, bool& isShared, TypeDesc& type) {
        for (;;) {
            const std::string& w = peek().text;
            if (peek().kind != Token::Ident) {
                return true;
            }
            if (w == "static") {
                isStatic = true;
            } else if (w == "uniform" || w == "extern") {
                isUniform = true;
            } else if (w == "shared") {
                isShared = true;
            } else if (w == "row_major") {
                type.rowMajor = true;
            } else if (w == "column_major") {
                type.columnMajor = true;
            } else if (w == "const" || w == "volatile" || w == "inline" || w == "precise" ||
                       w == "in" || w == "out" || w == "inout" || w == "nointerpolation" ||
                       w == "linear" || w == "centroid" || w == "noperspective") {
                // No bearing on parameters.
            } else {
                return true;
            }
            next();
        }
    }

    // Integer constant expressions of array sizes: numbers, static const globals declared
    // earlier, + - * / % and parentheses. Values stay far below overflow: each operand is
    // capped before it is combined.
    bool constantInteger(long long& value, int depth = 0) { return constantSum(value, depth); }

    // Left to right, so "10 - 2 - 3" gives 5. The range check runs after each step.
    bool constantSum(long long& value, int depth) {
        if (!constantProduct(value, depth)) {
            return false;
        }
        while (is("+") || is("-")) {
            const bool plus = next().text == "+";
            long long rhs = 0;
            if (!constantProduct(rhs, depth)) {
                return false;
            }
            value = plus ? value + rhs : value - rhs;
            if (value > kMaxConstant || value < -kMaxConstant) {
                return fail("array size out of range");
            }
        }
        return true;
    }

    // Division and remainder follow C++ truncation toward zero: 7 / 2 gives 3 and -7 % 3 gives -1.
    // A zero divisor fails before the operation is done.
    bool constantProduct(long long& value, int depth) {
        if (!constantFactor(value, depth)) {
            return false;
        }
        while (is("*") || is("/") || is("%")) {
            const std::string op = next().text;
            long long rhs = 0;
            if (!constantFactor(rhs, depth)) {
                return false;
            }
            if (op != "*" && rhs == 0) {
                return fail("division by zero in an array size");
            }
            value = op == "*" ? value * rhs : op == "/" ? value / rhs : value % rhs;
            if (value > kMaxConstant || value < -kMaxConstant) {
                return fail("array size out of range");
            }
        }
        return true;
    }

    // The depth grows with each unary sign and parenthesis, so "-(-(4))" costs three levels
    // against kMaxNesting.
    bool constantFactor(long long& value, int depth) {
        if (depth > kMaxNesting) {
            return fail("expression nested too deeply");
        }
        if (accept("-")) {
            if (!constantFactor(value, depth + 1)) {
                return false;
            }
            value = -value;
            return true;
        }
        if (accept("+")) {
            return constantFactor(value, depth + 1);
        }
        if (accept("(")) {
            return constantSum(value, depth + 1) && expect(")");
        }
        const Token& t = peek();
        if (t.kind == Token::Number) {
            // Literals containing '.', 'e' or 'E' (and not starting with 0x) are decimal and
            // truncate toward zero: "2.9" gives 2. The others go through strtoull with base 0,
            // which reads a 0x prefix as hexadecimal and stops at a suffix, so "4u" gives 4. The
            // !(<=) test also rejects NaN.
            const double d = std::strtod(t.text.c_str(), nullptr);
            const bool decimal = t.text.find_first_of(".eE") != std::string::npos &&
                                 t.text.rfind("0x", 0) != 0 && t.text.rfind("0X", 0) != 0;
            if (decimal ? !(std::fabs(d) <= kMaxConstant)
                        : std::strtoull(t.text.c_str(), nullptr, 0) >
                              static_cast<unsigned long long>(kMaxConstant)) {
                return fail("array size out of range");
            }
            value = decimal ? static_cast<long long>(d)
                            : static_cast<long long>(std::strtoull(t.text.c_str(), nullptr, 0));
            next();
            return true;
        }
        if (t.kind == Token::Ident) {
            const auto c = constants_.find(t.text);
            if (c == constants_.end()) {
                return fail("array size '" + t.text +
                            "' is not a number or a static const integer declared before");
            }
            value = c->second;
            next();
            return true;
        }
        return fail("array sizes must be numbers");
    }

    // `static const int N = 4;` lets later declarations size arrays with N.
    void recordConstant(const TypeDesc& type, size_t nameToken) {
        if (type.base == BaseType::Void || !type.arraySizes.empty() ||
            tokens_[nameToken].kind != Token::Ident || tokens_[nameToken + 1].text != "=") {
            return;
        }
        const size_t keep = pos_;
        // A failed trial parse may write error_. Clearing it afterwards is only done when error_
        // was empty before, so an earlier message is never erased.
        const bool keepError = error_.empty();
        pos_ = nameToken + 2;
        long long value = 0;
        // The whole initializer must fold up to the ';'. "static const int N = 2 * 4;" records 8,
        // while "= N + f();" records nothing. The base type is not checked, so "static const float
        // F = 2.5;" is recorded as 2.
        if (constantInteger(value) && is(";")) {
            constants_[tokens_[nameToken].text] = value;
        }
        pos_ = keep;
        if (keepError) {
            error_.clear(); // not a constant after all: the shader compiler judges it
        }
    }

    // Each [n] must fold to 1 through kMaxArrayFloats, and the running total is checked after
    // every dimension. Example: float4 a[512][1024] passes its first dimension but fails on the
    // second, because 4 * 512 * 1024 = 2,097,152 exceeds 1,048,576.
    bool arrayDims(TypeDesc& type) {
        while (accept("[")) {
            long long n = 0;
            if (!constantInteger(n)) {
                return false;
            }
            if (n < 1 || n > kMaxArrayFloats) {
                return fail("array size out of range");
            }
            type.arraySizes.push_back(static_cast<int>(n));
            if (static_cast<long long>(type.totalFloats()) > kMaxArrayFloats) {
                return fail("array too large");
            }
            if (!expect("]")) {
                return false;
            }
        }
        return true;
    }

    // ------------------------------------------------------------ expressions
    std::unique_ptr<Expression> make(Expression::Kind kind, int line) {
        auto e = std::make_unique<Expression>();
        e->kind = kind;
        e->line = line;
        return e;
    }

    // Parses a full expression starting at the lowest-precedence level. The caller passes the
    // nesting depth so far.
    bool expression(std::unique_ptr<Expression>& out, int depth = 0) {
        return binaryExpression(out, 0, depth);
    }

    // Precedence climbing over the levels table, from || (level 0) up to * / % (level 7), then
    // unary. Each level adds one to depth, so a parenthesised group costs nine. Six nested
    // parentheses fit under kMaxNesting and a seventh fails. Example: "1 + 2 * 3" builds Binary(+,
    // 1, Binary(*, 2, 3)).
    bool binaryExpression(std::unique_ptr<Expression>& out, int level, int depth) {
        static const std::vector<std::vector<const char*>> levels = {
            {"||"},     {"&&"},         {"|"}, {"&"}, {"==", "!="}, {"<=", ">=", "<", ">"},
            {"+", "-"}, {"*", "/", "%"}};
        if (depth > kMaxNesting) {
            return fail("expression nested too deeply");
        }
        if (level >= static_cast<int>(levels.size())) {
            return unaryExpression(out, depth);
        }
        if (!binaryExpression(out, level + 1, depth + 1)) {
            return false;
        }
        for (;;) {
            const char* op = nullptr;
            for (const char* candidate : levels[level]) {
                // '>' closes annotations and references; never an operator after a name there.
                if (is(candidate) && !(noGreater_ && std::strcmp(candidate, ">") == 0)) {
                    op = candidate;
                }
            }
            if (!op) {
                return true;
            }
            // The operator's line becomes the Binary node's line, so errors point at the operator.
            const int line = next().line;
            std::unique_ptr<Expression> right;
            if (!binaryExpression(right, level + 1, depth + 1)) {
                return false;
            }
            auto b = make(Expression::Kind::Binary, line);
            b->text = op;
            b->children.push_back(std::move(out));
            b->children.push_back(std::move(right));
            out = std::move(b);
        }
    }

    // Prefix -, !, + and ~ nest to the right: "-!x" is Unary(-, Unary(!, x)). Postfix member and
    // index suffixes then apply, left to right, to the primary.
    bool unaryExpression(std::unique_ptr<Expression>& out, int depth) {
        if (depth > kMaxNesting) {
            return fail("expression nested too deeply");
        }
        if (is("-") || is("!") || is("+") || is("~")) {
            const Token& t = next();
            auto u = make(Expression::Kind::Unary, t.line);
            u->text = t.text;
            std::unique_ptr<Expression> operand;
            if (!unaryExpression(operand, depth + 1)) {
                return false;
            }
            u->children.push_back(std::move(operand));
            out = std::move(u);
            return true;
        }
        if (!primary(out, depth)) {
            return false;
        }
        while (is("[") || is(".")) {
            if (accept(".")) {
                std::string member;
                if (!identifier(member)) {
                    return false;
                }
                // A member access does not create a node. ".member" is appended to the text of the
                // preceding node, so light.color becomes a Name with text "light.color".
                out->text += "." + member;
                continue;
            }
            const int line = next().line;
            // Index nodes always hold two children: the indexed expression, then the index.
            auto idx = make(Expression::Kind::Index, line);
            std::unique_ptr<Expression> index;
            if (!expression(index, depth + 1) || !expect("]")) {
                return false;
            }
            idx->children.push_back(std::move(out));
            idx->children.push_back(std::move(index));
            out = std::move(idx);
        }
        return true;
    }

    // Reads comma-separated items until the closing token. A trailing comma is allowed ("{1, 2,}"
    // gives two items), and "{}" gives an empty list.
    bool listItems(Expression& list, const char* close, int depth) {
        while (!is(close)) {
            std::unique_ptr<Expression> item;
            if (!expression(item, depth + 1)) {
                return false;
            }
            list.children.push_back(std::move(item));
            if (!accept(",")) {
                break;
            }
        }
        return expect(close);
    }

    bool primary(std::unique_ptr<Expression>& out, int depth) {
        const Token& t = peek();
        if (t.kind == Token::Number) {
            next();
            out = make(Expression::Kind::Number, t.line);
            const char* s = t.text.c_str();
            // Hex literals go through strtoull base 16. All other literals go through strtod,
            // which stops at a suffix: "1.5f" gives 1.5.
            if (t.text.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
                out->number = static_cast<double>(std::strtoull(s, nullptr, 16));
            } else {
                out->number = std::strtod(s, nullptr);
            }
            return true;
        }
        if (t.kind == Token::String) {
            next();
            out = make(Expression::Kind::String, t.line);
            out->text = t.text;
            return true;
        }
        if (accept("{")) {
            out = make(Expression::Kind::List, t.line);
            return listItems(*out, "}", depth);
        }
        if (accept("(")) {
            const bool saved = noGreater_;
            // Parentheses lift the annotation restriction on '>', so "(a > b)" compares even
            // inside an annotation. The previous setting is restored afterwards.
            noGreater_ = false;
            const bool ok = expression(out, depth + 1) && expect(")");
            noGreater_ = saved;
            return ok;
        }
        // The bracketed form "<name>" or "<name.member>" becomes a Reference node whose text is
        // the dotted name.
        if (is("<")) {
            next();
            out = make(Expression::Kind::Reference, t.line);
            if (!identifier(out->text)) {
                return false;
            }
            while (accept(".")) {
                std::string member;
                if (!identifier(member)) {
                    return false;
                }
                out->text += "." + member;
            }
            return expect(">");
        }
        if (t.kind != Token::Ident) {
            return fail(atEnd() ? "unexpected end of file" : "unexpected '" + t.text + "'");
        }
        if (t.text == "asm" || iequals(t.text, "asm")) {
            return fail("assembly shader blocks (asm { ... }) are not supported");
        }
        // "compile ps_2_0 PS(true, 2)" gives a Compile node with text "ps_2_0", function "PS", and
        // one child per argument. Each child keeps its verbatim source in sourceText, cut from the
        // first argument token's begin to the last consumed token's end.
        if (t.text == "compile") {
            next();
            out = make(Expression::Kind::Compile, t.line);
            if (!identifier(out->text) || !identifier(out->function) || !expect("(")) {
                return false;
            }
            while (!is(")")) {
                const size_t argBegin = peek().begin;
                std::unique_ptr<Expression> arg;
                if (!expression(arg, depth + 1)) {
                    return false;
                }
                arg->sourceText =
                    out_.source.text.substr(argBegin, tokens_[pos_ - 1].end - argBegin);
                out->children.push_back(std::move(arg));
                if (!accept(",")) {
                    break;
                }
            }
            return expect(")");
        }
        // NULL matches in any case and yields a Null node with no value.
        if (iequals(t.text, "NULL")) {
            next();
            out = make(Expression::Kind::Null, t.line);
            return true;
        }
        // true and false become the Numbers 1 and 0, so flatten treats them like numeric literals.
        if (t.text == "true" || t.text == "false") {
            next();
            out = make(Expression::Kind::Number, t.line);
            out->number = t.text == "true" ? 1.0 : 0.0;
            return true;
        }
        // A constructor such as float4(1, 0, 0, 1) reads as a list.
        const size_t save = pos_;
        TypeDesc type;
        bool found = false;
        if (!typeName(type, found)) {
            return false;
        }
        if (found && is("(")) {
            next();
            out = make(Expression::Kind::List, t.line);
            return listItems(*out, ")", depth);
        }
        pos_ = save;
        next();
        out = make(Expression::Kind::Name, t.line);
        out->text = t.text;
        return true;
    }

    // ------------------------------------------------------------ annotations and states
    bool annotations(std::vector<Annotation>& out) {
        if (!accept("<")) {
            return true;
        }
        while (!accept(">")) {
            if (atEnd()) {
                return fail("missing '>' after annotations");
            }
            Annotation a;
            // Modifiers are accepted before an annotation's type, but the storage flags are
            // discarded.
            bool isStatic = false, isUniform = false, isShared = false, found = false;
            if (!modifiers(isStatic, isUniform, isShared, a.type) || !typeName(a.type, found)) {
                return false;
            }
            if (!found) {
                return fail("unknown annotation type '" + peek().text + "'");
            }
            if (!identifier(a.name) || !arrayDims(a.type) || !expect("=")) {
                return false;
            }
            std::unique_ptr<Expression> value;
            // Set only while the value is parsed, so the '>' that closes the block is not taken as
            // a comparison.
            noGreater_ = true;
            const bool ok = expression(value);
            noGreater_ = false;
            if (!ok || !expect(";")) {
                return false;
            }
            flatten(*value, a.values, a.stringValue);
            // Values of types other than int and bool are rounded to float precision: 0.1 is
            // stored as the nearest float, 0.100000001490116…
            if (a.type.base != BaseType::Int && a.type.base != BaseType::Bool) {
                for (double& v : a.values) {
                    v = static_cast<float>(v);
                }
            }
            out.push_back(std::move(a));
        }
        return true;
    }

    // Collects the literal values of an expression. Numbers and booleans append, strings overwrite
    // the text (the last string wins), lists recurse, and only a unary minus applied directly to a
    // number appends the negated value. Names, references, binary operations and other unary forms
    // add nothing. Example: {1, -2, "a"} gives values [1, -2] and text "a".
    static void flatten(const Expression& e, std::vector<double>& values, std::string& text) {
        switch (e.kind) {
        case Expression::Kind::Number:
            values.push_back(e.number);
            break;
        case Expression::Kind::String:
            text = e.text;
            break;
        case Expression::Kind::Unary:
            if (e.text == "-" && e.children[0]->kind == Expression::Kind::Number) {
                values.push_back(-e.children[0]->number);
            }
            break;
        case Expression::Kind::List:
            for (const auto& c : e.children) {
                flatten(*c, values, text);
            }
            break;
        default:
            break;
        }
    }

    // Parses "{ Name = expr; Name[i] = expr; ... }". Each entry records its first line, and an
    // index must be a literal from 0 to 255.
    bool stateBlock(std::vector<StateAssignment>& out) {
        if (!expect("{")) {
            return false;
        }
        while (!accept("}")) {
            if (atEnd()) {
                return fail("missing '}'");
            }
            StateAssignment s;
            s.line = peek().line;
            if (!identifier(s.name)) {
                return false;
            }
            if (accept("[")) {
                if (peek().kind != Token::Number) {
                    return fail("state indices must be numbers");
                }
                s.index = std::atoi(next().text.c_str());
                if (s.index < 0 || s.index > 255 || !expect("]")) {
                    // An out-of-range index gets its own message. Otherwise the failure came from
                    // expect("]"), which has already reported the error.
                    return s.index < 0 || s.index > 255 ? fail("state index out of range") : false;
                }
            }
            if (!expect("=") || !expression(s.value) || !expect(";")) {
                return false;
            }
            out.push_back(std::move(s));
        }
        return true;
    }

    // The technique keyword is consumed first. Then come an optional name, optional annotations,
    // and a brace block of passes, each written "pass [name] [<annotations>] { states }". Unnamed
    // techniques and passes keep empty names.
    bool technique() {
        TechniqueDecl t;
        t.line = next().line;
        if (peek().kind == Token::Ident) {
            t.name = next().text;
        }
        if (!annotations(t.annotations) || !expect("{")) {
            return false;
        }
        while (!accept("}")) {
            if (atEnd()) {
                return fail("missing '}' after technique");
            }
            PassDecl p;
            p.line = peek().line;
            if (!is("pass")) {
                return fail("expected 'pass' before '" + peek().text + "'");
            }
            next();
            if (peek().kind == Token::Ident) {
                p.name = next().text;
            }
            if (!annotations(p.annotations) || !stateBlock(p.states)) {
                return false;
            }
            t.passes.push_back(std::move(p));
        }
        // A ';' after a technique's closing brace is optional.
        accept(";");
        out_.techniques.push_back(std::move(t));
        return true;
    }

    // ------------------------------------------------------------ declarations
    bool structDefinition() {
        const size_t begin = peek().begin;
        const int line = next().line;
        std::string name;
        if (!identifier(name) || !expect("{")) {
            return false;
        }
        TypeDesc type;
        type.base = BaseType::Struct;
        type.structName = name;
        while (!accept("}")) {
            if (atEnd()) {
                return fail("missing '}' after struct");
            }
            TypeDesc memberType;
            bool isStatic = false, isUniform = false, isShared = false, found = false;
            if (!modifiers(isStatic, isUniform, isShared, memberType) ||
                !typeName(memberType, found)) {
                return false;
            }
            if (!found) {
                return fail("unknown type '" + peek().text + "'");
            }
            do {
                Member m;
                // Each declarator gets its own copy of the member type, so "float a[2], b;" leaves
                // b without array dimensions.
                m.type = std::make_shared<TypeDesc>(memberType);
                if (!identifier(m.name) || !arrayDims(*m.type)) {
                    return false;
                }
                if (accept(":")) {
                    if (!identifier(m.semantic)) {
                        return false;
                    }
                }
                type.members.push_back(std::move(m));
            } while (accept(","));
            if (!expect(";")) {
                return false;
            }
        }
        if (!expect(";")) {
            return false;
        }
        // The struct's total size is checked against kMaxArrayFloats only once all members have
        // been added.
        if (static_cast<long long>(type.totalFloats()) > kMaxArrayFloats) {
            return fail("struct too large");
        }
        out_.structs[name] = type;
        out_.chunks.push_back({begin, tokens_[pos_ - 1].end, line, "", true});
        return true;
    }

    // "typedef float3 Color;" stores the alias in out_.structs under its new name, so typeName
    // later resolves Color like a struct. Array dimensions become part of the alias. The source
    // range is kept as a chunk.
    bool typedefDefinition() {
        const size_t begin = peek().begin;
        const int line = next().line;
        TypeDesc type;
        bool isStatic = false, isUniform = false, isShared = false, found = false;
        if (!modifiers(isStatic, isUniform, isShared, type) || !typeName(type, found)) {
            return false;
        }
        if (!found) {
            return fail("unknown type '" + peek().text + "'");
        }
        std::string name;
        if (!identifier(name) || !arrayDims(type) || !expect(";")) {
            return false;
        }
        // Only struct aliases keep a struct name; a scalar, vector or object alias is left without
        // one.
        if (type.base != BaseType::Struct) {
            type.structName.clear();
        }
        out_.structs[name] = type;
        out_.chunks.push_back({begin, tokens_[pos_ - 1].end, line, "", true});
        return true;
    }

    // Called with the current token on '('. Each parameter is scanned at parenthesis level 0 up to
    // ',' or ')'. Its verbatim text is kept, and its name is the last identifier before any ':' or
    // '='. Example: "in float2 uv : TEXCOORD0" gives "uv", and "uniform float k = 1" gives "k"
    // with isUniform set.
    bool functionDefinition(size_t begin, int line, const std::string& returnType,
                            const std::string& name) {
        FunctionDecl f;
        f.name = name;
        f.returnType = returnType;
        f.line = line;
        f.begin = begin;
        next(); // (
        while (!accept(")")) {
            if (atEnd()) {
                return fail("missing ')' after parameters");
            }
            FunctionParam p;
            const size_t pBegin = peek().begin;
            int level = 0;
            std::string lastIdent;
            bool beforeColon = true;
            while (!atEnd() && !((is(",") || is(")")) && level == 0)) {
                if (is("(")) {
                    ++level;
                } else if (is(")")) {
                    --level;
                } else if (is(":") && level == 0) {
                    beforeColon = false;
                } else if (is("=") && level == 0) {
                    beforeColon = false;
                }
                if (peek().kind == Token::Ident) {
                    if (peek().text == "uniform") {
                        p.isUniform = true;
                    }
                    if (beforeColon) {
                        lastIdent = peek().text;
                    }
                }
                next();
            }
            p.text = out_.source.text.substr(pBegin, tokens_[pos_ - 1].end - pBegin);
            p.name = lastIdent;
            f.params.push_back(std::move(p));
            accept(",");
        }
        // An optional return semantic follows the parameter list, as in "float4 PS() : COLOR".
        if (accept(":")) {
            if (!identifier(f.returnSemantic)) {
                return false;
            }
        }
        // A prototype is only kept as an unnamed chunk; it adds no FunctionDecl.
        if (accept(";")) {
            // A prototype.
            out_.chunks.push_back({begin, tokens_[pos_ - 1].end, line, ""});
            return true;
        }
        if (!is("{")) {
            return fail("expected a function body");
        }
        // The body is not parsed: its braces are matched and the whole range, from the start of
        // the declaration through '}', becomes a chunk named after the function.
        if (!skipBalanced("{", "}")) {
            return false;
        }
        f.end = tokens_[pos_ - 1].end;
        out_.chunks.push_back({begin, f.end, line, name});
        out_.functions.push_back(std::move(f));
        return true;
    }

    // Dispatches one top-level declaration. Techniques, struct definitions and typedefs go to
    // their own parsers, and unsupported keywords fail. Everything else is read as modifiers, a
    // type and a name, and becomes a function, a static global, or one or more effect parameters.
    bool topLevel() {
        if (accept(";")) {
            return true;
        }
        const Token& first = peek();
        // The spellings technique, technique10 and technique11 are matched exactly, and
        // "technique" also matches in any case.
        if (first.text == "technique" || first.text == "technique10" ||
            first.text == "technique11" || iequals(first.text, "technique")) {
            return technique();
        }
        // Only the form "struct Name {" is a definition; "struct Name var;" falls through to a
        // declaration.
        if (first.text == "struct" && peek(1).kind == Token::Ident && is("{", 2)) {
            return structDefinition();
        }
        if (first.text == "typedef") {
            return typedefDefinition();
        }
        if (first.text == "cbuffer" || first.text == "tbuffer" || first.text == "namespace") {
            return fail("'" + first.text + "' is not supported in Direct3D 9 effects");
        }
        if (first.text == "asm") {
            return fail("assembly shader blocks (asm { ... }) are not supported");
        }
        const size_t begin = first.begin;
        const int line = first.line;
        ParameterDecl decl;
        bool isStatic = false, isUniform = false, found = false;
        if (!modifiers(isStatic, isUniform, decl.shared, decl.type)) {
            return false;
        }
        const size_t typeBegin = peek().begin;
        // void is recognised only here, so it can declare a function but is rejected below for a
        // parameter or global.
        if (is("void")) {
            next();
            decl.type.base = BaseType::Void;
            found = true;
        } else if (!typeName(decl.type, found)) {
            return false;
        }
        if (!found) {
            return fail("unknown type '" + peek().text + "'");
        }
        // The type is kept verbatim as written, for example "row_major float4x4"; it becomes a
        // function's return type and appears in error messages.
        const std::string typeText =
            out_.source.text.substr(typeBegin, tokens_[pos_ - 1].end - typeBegin);
        std::string name;
        if (peek().kind != Token::Ident) {
            return fail("expected a name after '" + typeText + "'");
        }
        // A name followed directly by '(' makes the declaration a function.
        if (is("(", 1)) {
            name = next().text;
            return functionDefinition(begin, line, typeText, name);
        }
        if (isStatic) {
            // A static global belongs to the shaders, not to the effect's parameters.
            recordConstant(decl.type, pos_);
            // Skips the rest of the static declaration. Brace groups are skipped whole, so a ';'
            // inside an initializer list does not end it early.
            while (!atEnd() && !is(";")) {
                if (is("{")) {
                    if (!skipBalanced("{", "}")) {
                        return false;
                    }
                    continue;
                }
                next();
            }
            if (!expect(";")) {
                return false;
            }
            out_.chunks.push_back({begin, tokens_[pos_ - 1].end, line, ""});
            return true;
        }
        if (decl.type.base == BaseType::Void) {
            return fail("a parameter cannot be void");
        }
        // Every declarator starts from the shared base type and adds its own array dimensions:
        // "float a[2], b;" gives an array a and a scalar b.
        const TypeDesc baseType = decl.type;
        for (;;) {
            ParameterDecl p;
            p.type = baseType;
            p.shared = decl.shared;
            p.line = peek().line;
            if (!identifier(p.name) || !arrayDims(p.type)) {
                return false;
            }
            // Any number of ": SEMANTIC" or ": register(name)" clauses may follow, and a later
            // clause of the same kind overwrites an earlier one.
            while (accept(":")) {
                if (is("register")) {
                    next();
                    if (!expect("(") || !identifier(p.registerName) || !expect(")")) {
                        return false;
                    }
                } else if (!identifier(p.semantic)) {
                    return false;
                }
            }
            if (!annotations(p.annotations)) {
                return false;
            }
            if (accept("=")) {
                // "= sampler_state { ... }" fills samplerStates; any other initializer is kept as
                // an expression tree.
                if (is("sampler_state")) {
                    next();
                    if (!stateBlock(p.samplerStates)) {
                        return false;
                    }
                } else if (!expression(p.initializer)) {
                    return false;
                }
            }
            // Names must be unique among parameters across the whole file. Functions and static
            // globals are not checked against this set. The error points at the second
            // declaration's line.
            if (!parameterNames_.insert(p.name).second) {
                return failAt(p.line, "parameter '" + p.name + "' declared twice");
            }
            out_.parameters.push_back(std::move(p));
            if (!accept(",")) {
                break;
            }
        }
        return expect(";");
    }

    // out_ receives everything parsed and error_ is the caller's message string. parameterNames_
    // catches duplicate parameters, constants_ holds the folded static integers, pos_ indexes
    // tokens_ and never passes the End sentinel, and noGreater_ is set only while an annotation
    // value is parsed.
    EffectSource& out_;
    std::string& error_;
    std::vector<Token> tokens_;
    std::unordered_set<std::string> parameterNames_;
    std::unordered_map<std::string, long long> constants_;
    size_t pos_ = 0;
    bool noGreater_ = false;
};

} // namespace

// Resets out, moves the preprocessed text into it and clears error before parsing, so results from
// a previous call never leak through. On failure out keeps whatever was parsed up to the error.
bool parseEffect(PreprocessedText text, EffectSource& out, std::string& error) {
    out = EffectSource{};
    out.source = std::move(text);
    error.clear();
    Parser parser(out, error);
    return parser.run();
}

// Preprocesses the text with the include handler and then parses it. A preprocessing failure
// returns at once with the preprocessor's message in error.
bool loadEffectSource(const std::string& source, const std::string& fileName,
                      const IncludeHandler& includes, EffectSource& out, std::string& error) {
    PreprocessedText text;
    if (!preprocess(source, fileName, includes, {}, text, error)) {
        return false;
    }
    return parseEffect(std::move(text), out, error);
}

} // namespace tavik::d3dx
