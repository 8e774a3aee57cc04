/*
 * Reads DirectX X files, in text or binary form and either one deflate-compressed, into an XFile;
 * it also converts text files to binary and plain files to compressed ones. readXFile checks the
 * 16-byte header, inflates a compressed body block by block within a budget set from the stored
 * size, and hands the body to a Parser over a TextLexer or a BinaryLexer. Both lexers offer the
 * same calls, so one Parser template serves both encodings. The parser starts from the standard
 * templates, adds each template the file declares, fills the frames, meshes, materials and
 * animations it knows, and skips other objects by declared layout or, when undeclared, by grammar
 * alone. Counts are checked against the bytes left before anything is sized from them, references
 * copy within budgets, and every error is thrown as an XError with a line or byte position, caught
 * in readXFile or xTextToBinary.
 */
#include "platform/d3dx/xfile.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string_view>

#include <zlib.h>

#include "platform/stop_request.h"

namespace tavik::d3dx {
namespace {

// Thrown by a lexer's fail(); the public functions catch it and turn its text into their error
// string.
struct XError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Binary token numbers of the format.
enum : uint16_t {
    // Followed by a 32-bit length and that many bytes of the name.
    kTokName = 1,
    // A 32-bit length, the bytes, then a terminator that stringBody handles.
    kTokString = 2,
    // Followed by one 32-bit value.
    kTokInteger = 3,
    // Followed by 16 raw bytes, printed by guidText.
    kTokGuid = 5,
    // A 32-bit count, then that many 32-bit integers.
    kTokIntegerList = 6,
    // A 32-bit count, then that many floats of 4 or 8 bytes each, as the header's float size says.
    kTokFloatList = 7,
    kTokOBrace = 10,
    kTokCBrace = 11,
    kTokOParen = 12,
    kTokCParen = 13,
    kTokOBracket = 14,
    kTokCBracket = 15,
    kTokOAngle = 16,
    kTokCAngle = 17,
    kTokDot = 18,
    kTokComma = 19,
    kTokSemicolon = 20,
    // From here on, keyword tokens carry no payload; BinaryLexer turns each one into a name
    // through kKeywords.
    kTokTemplate = 31,
    kTokWord = 40,
    kTokDword = 41,
    kTokFloat = 42,
    kTokDouble = 43,
    kTokChar = 44,
    kTokUchar = 45,
    kTokSword = 46,
    kTokSdword = 47,
    kTokVoid = 48,
    kTokLpstr = 49,
    kTokUnicode = 50,
    kTokCstring = 51,
    kTokArray = 52,
};

struct KeywordToken {
    uint16_t token;
    const char* text;
};
// Used both ways: BinaryLexer maps a keyword token to its text, and xTextToBinary maps text back
// to the token. kTokLpstr is spelled "STRING" here.
constexpr KeywordToken kKeywords[] = {
    {kTokTemplate, "template"}, {kTokWord, "WORD"},     {kTokDword, "DWORD"},
    {kTokFloat, "FLOAT"},       {kTokDouble, "DOUBLE"}, {kTokChar, "CHAR"},
    {kTokUchar, "UCHAR"},       {kTokSword, "SWORD"},   {kTokSdword, "SDWORD"},
    {kTokVoid, "VOID"},         {kTokLpstr, "STRING"},  {kTokUnicode, "UNICODE"},
    {kTokCstring, "CSTRING"},   {kTokArray, "array"},
};

// Token kinds shared by both lexers. Sep stands for ',' and ';'; Other covers binary parentheses
// and angle brackets, which the parser accepts nowhere.
enum class T {
    End,
    Name,
    Int,
    Float,
    String,
    Guid,
    OBrace,
    CBrace,
    OBracket,
    CBracket,
    Dot,
    Sep,
    Other
};

struct Token {
    T kind = T::End;
    std::string_view text; // names and strings; the GUID as text
    // The value of an Int token. A binary Int leaves text empty, so callers that print it fall
    // back to u.
    uint32_t u = 0;
    double f = 0;
};

// The first three fields are read as 32-, 16- and 16-bit numbers in host byte order and the last
// eight bytes one at a time. The 36 characters and the terminator fit buf.
std::string guidText(const uint8_t* g) {
    char buf[40];
    uint32_t d1;
    uint16_t d2, d3;
    std::memcpy(&d1, g, 4);
    std::memcpy(&d2, g + 4, 2);
    std::memcpy(&d3, g + 6, 2);
    std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", d1, d2, d3,
                  g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
    return buf;
}

// Digits count as name starts, so numbers also begin here; TextLexer::next tells them apart by
// whether every character was a digit. Bytes from 0x80 up are accepted as name characters.
bool isNameStart(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c >= 0x80;
}
// A dot can continue a name but not start one, so "1.5" lexes as a single word while a lone '.' is
// a Dot token.
bool isNameChar(unsigned char c) {
    return isNameStart(c) || c == '.';
}

// ASCII case-insensitive equality, used for UUIDs and a few template names whose spelling varies
// between writers.
bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------- text tokens

// How one platform's C library prints what is not a finite number: 1.#QNAN, -1.#INF, 1.#IND
// (sometimes with trailing zeros, 1.#QNAN0).
bool notFiniteNumber(std::string_view text, double& v) {
    const size_t hash = text.find('#');
    // A '#' first leaves no mantissa, so the word is not such a number.
    if (hash == std::string_view::npos || hash == 0) {
        return false;
    }
    std::string_view mantissa = text.substr(0, hash);
    std::string_view kind = text.substr(hash + 1);
    // The sign is stripped before the mantissa check, and it applies to NaN as well as infinity.
    const bool negative = mantissa[0] == '-';
    if (mantissa[0] == '-' || mantissa[0] == '+') {
        mantissa.remove_prefix(1);
    }
    if (mantissa.empty() || mantissa.find_first_not_of("0123456789.") != std::string_view::npos ||
        mantissa[0] == '.') {
        return false;
    }
    bool infinite = false;
    if (kind.substr(0, 3) == "INF") {
        infinite = true;
        kind.remove_prefix(3);
    } else if (kind.substr(0, 4) == "QNAN" || kind.substr(0, 4) == "SNAN") {
        kind.remove_prefix(4);
    } else if (kind.substr(0, 3) == "IND") {
        kind.remove_prefix(3);
    } else {
        return false;
    }
    // Only zeros may follow the kind. Example: "1.#QNAN0" passes, while "1.#INDX" is rejected.
    if (kind.find_first_not_of('0') != std::string_view::npos) {
        return false;
    }
    // HUGE_VAL is positive infinity on IEEE doubles; "-1.#INF" therefore becomes −infinity.
    v = infinite ? HUGE_VAL : std::nan("");
    if (negative) {
        v = -v;
    }
    return true;
}

// Adds '+' and '#' to the name characters, so words like "1e+5" and "-1.#IND" stay in one piece.
// '-' is already a name character.
bool isNumberChar(unsigned char c) {
    return isNameChar(c) || c == '+' || c == '#';
}

class TextLexer {
public:
    // The fewest bytes one value can take in text, a single digit; canHold divides the bytes left
    // by this.
    static constexpr uint64_t kMinValueBytes = 1;
    // In text, a word inside an undeclared object that opens no object is an error, not a string.
    static constexpr bool kNamesMayBeStrings = false;

    // firstLine lets messages count lines from wherever the text begins.
    TextLexer(const char* begin, const char* end, int firstLine) : p_(begin), end_(end) {
        line_ = firstLine;
    }

    [[noreturn]] void fail(const std::string& what) const {
        throw XError("line " + std::to_string(line_) + ": " + what);
    }
    // Division instead of multiplication keeps count × minBytes from overflowing; a minBytes of 0
    // counts as 1. Example: with 100 bytes left and 3 bytes each, at most 33 values fit.
    bool canHold(uint64_t count, uint64_t minBytes) const {
        return count <= static_cast<uint64_t>(end_ - p_) / (minBytes ? minBytes : 1);
    }

    // Returns an End token once the input is used up; punctuation, strings, UUIDs and words are
    // recognised in that order.
    Token next() {
        skipSpace();
        Token t;
        if (p_ == end_) {
            return t;
        }
        const unsigned char c = static_cast<unsigned char>(*p_);
        switch (c) {
        case '{':
            ++p_;
            t.kind = T::OBrace;
            return t;
        case '}':
            ++p_;
            t.kind = T::CBrace;
            return t;
        case '[':
            ++p_;
            t.kind = T::OBracket;
            return t;
        case ']':
            ++p_;
            t.kind = T::CBracket;
            return t;
        case '.':
            ++p_;
            t.kind = T::Dot;
            return t;
        case ';':
        case ',':
            ++p_;
            t.kind = T::Sep;
            return t;
        // A string runs to the next double quote; there are no escapes, so a string cannot contain
        // one.
        case '"':
            t.kind = T::String;
            t.text = quoted();
            return t;
        // The closing '>' must come within 64 bytes; the token's text is what lies between the
        // angle brackets.
        case '<': {
            const char* close = static_cast<const char*>(std::memchr(p_, '>', end_ - p_));
            if (!close || close - p_ > 64) {
                fail("unterminated UUID");
            }
            t.kind = T::Guid;
            t.text = std::string_view(p_ + 1, close - p_ - 1);
            p_ = close + 1;
            return t;
        }
        default:
            break;
        }
        if (!isNameStart(c)) {
            fail(std::string("unexpected character '") + static_cast<char>(c) + "'");
        }
        const char* s = p_;
        bool digits = true;
        // A word is a run of name characters; one made only of digits is an Int. Anything else is
        // a Name, including "-2" and "1.5", which callers check with looksLikeNumber.
        while (p_ != end_ && isNameChar(static_cast<unsigned char>(*p_))) {
            digits = digits && *p_ >= '0' && *p_ <= '9';
            ++p_;
        }
        t.text = std::string_view(s, p_ - s);
        if (digits) {
            t.kind = T::Int;
            const auto r = std::from_chars(s, p_, t.u);
            // An all-digit word above 4294967295 does not fit a uint32 and fails here.
            if (r.ec != std::errc()) {
                fail("number out of range");
            }
        } else {
            t.kind = T::Name;
        }
        return t;
    }

    // Member values: separators between them are skipped.
    uint32_t readUint() {
        skipValueSpace();
        uint32_t v = 0;
        const char* s = p_;
        if (p_ != end_ && *p_ == '+') {
            ++s;
        }
        const auto r = std::from_chars(s, end_, v);
        // A trailing '.', '#' or name character rejects the value, so "1.5" or "1.#INF" is never
        // read as the integer 1. Example: "12;" yields 12 and leaves the ';' for the next skip.
        if (r.ec != std::errc() ||
            (r.ptr != end_ && (*r.ptr == '.' || *r.ptr == '#' || isNameChar(*r.ptr)))) {
            failValue("an integer");
        }
        p_ = r.ptr;
        return v;
    }
    // Like readUint, but signed: from_chars takes a leading '-', and there is no handling for '+'.
    int32_t readInt() {
        skipValueSpace();
        int32_t v = 0;
        const auto r = std::from_chars(p_, end_, v);
        if (r.ec != std::errc() ||
            (r.ptr != end_ && (*r.ptr == '.' || *r.ptr == '#' || isNameChar(*r.ptr)))) {
            failValue("an integer");
        }
        p_ = r.ptr;
        return v;
    }
    float readFloat() {
        skipValueSpace();
        const char* s = p_;
        if (s != end_ && *s == '+') {
            ++s;
        }
        float v = 0;
        const auto r = std::from_chars(s, end_, v);
        // from_chars stops at '#' after reading the mantissa. The whole word, sign included, is
        // then rescanned by notFiniteNumber; "-1.#IND" becomes a negative NaN.
        if (r.ec == std::errc() && r.ptr != end_ && *r.ptr == '#') {
            // The '#' belongs to the number here, it opens no comment.
            const char* e = r.ptr;
            while (e != end_ && isNumberChar(static_cast<unsigned char>(*e))) {
                ++e;
            }
            double d = 0;
            if (!notFiniteNumber(std::string_view(p_, e - p_), d)) {
                failValue("a number");
            }
            p_ = e;
            return static_cast<float>(d);
        }
        // A value beyond float range gets its own message rather than the generic one below.
        if (r.ec == std::errc::result_out_of_range) {
            fail("number out of range");
        }
        // Trailing name characters such as "1.5abc" make the value malformed.
        if (r.ec != std::errc() || (r.ptr != end_ && isNameChar(*r.ptr))) {
            failValue("a number");
        }
        p_ = r.ptr;
        return v;
    }
    // Skips separators, then needs an opening quote.
    std::string readString() {
        skipValueSpace();
        if (p_ == end_ || *p_ != '"') {
            failValue("a string");
        }
        return std::string(quoted());
    }
    // Values left in a list when the object ends: none in text.
    void endOfObject() {}

    // For re-encoding: a number (told by its first character) or any other token.
    Token nextNumberOrToken(bool wordsMayBeNumbers = false) {
        // A number starts with a digit, a sign, or a '.' followed by a digit; with
        // wordsMayBeNumbers it may also be a whole nan or inf word. Anything else falls through to
        // next().
        skipSpace();
        if (p_ != end_ &&
            (std::isdigit(static_cast<unsigned char>(*p_)) || *p_ == '-' || *p_ == '+' ||
             (*p_ == '.' && p_ + 1 != end_ && std::isdigit(static_cast<unsigned char>(p_[1]))) ||
             (wordsMayBeNumbers && notFiniteWordAhead()))) {
            const char* s = p_;
            while (p_ != end_ && isNumberChar(static_cast<unsigned char>(*p_))) {
                ++p_;
            }
            // C libraries print nan(ind), -nan(ind).
            if (p_ != end_ && *p_ == '(' && p_ - s >= 3 && sameName({p_ - 3, 3}, "nan")) {
                const char* close = static_cast<const char*>(std::memchr(p_, ')', end_ - p_));
                if (close && close - p_ <= 32) {
                    p_ = close + 1;
                }
            }
            // The text includes any "(…)" tail that was consumed, since from_chars accepts
            // nan(chars) in this form.
            const std::string_view text(s, p_ - s);
            Token t;
            t.text = text;
            // Int only when the text is unsigned, has no point, exponent or '#', and fits 32 bits.
            // Examples: "42" is an Int, "-3" a Float, and "4294967296" a Float because it
            // overflows.
            if (text.find_first_of(".eE#") == std::string_view::npos && text[0] != '-' &&
                text[0] != '+' && std::from_chars(s, p_, t.u).ec == std::errc()) {
                t.kind = T::Int;
                return t;
            }
            t.kind = T::Float;
            if (notFiniteNumber(text, t.f)) {
                return t;
            }
            // from_chars must consume the whole word, or the number is reported as malformed.
            const char* b = text[0] == '+' ? s + 1 : s;
            const auto r = std::from_chars(b, p_, t.f);
            if (r.ec != std::errc() || r.ptr != p_) {
                fail("malformed number '" + std::string(text) + "'");
            }
            return t;
        }
        return next();
    }

    // Consumes only whitespace and comments when no '<' follows, so the caller can go on reading
    // values.
    std::string tryUuid() {
        skipSpace();
        if (p_ == end_ || *p_ != '<') {
            return {};
        }
        return std::string(next().text);
    }
    // Values come back as numbers and strings, whatever their layout: for objects of
    // templates nobody declared.
    Token nextValue() { return nextNumberOrToken(true); }

private:
    // nan, inf or infinity as a word of its own, any case: how other C libraries print them.
    bool notFiniteWordAhead() const {
        // Case-insensitive, so "NaN", "INF" and "Infinity" all count.
        const char* e = p_;
        while (e != end_ && isNameChar(static_cast<unsigned char>(*e))) {
            ++e;
        }
        const std::string_view word(p_, e - p_);
        return sameName(word, "nan") || sameName(word, "inf") || sameName(word, "infinity");
    }

    // Quotes at most 16 bytes of what was found, stopping at the end of the line.
    [[noreturn]] void failValue(const char* wanted) {
        if (p_ == end_) {
            fail(std::string("file ends where ") + wanted + " was expected");
        }
        const char* e = p_;
        while (e != end_ && e - p_ < 16 && *e != '\n' && *e != '\r') {
            ++e;
        }
        fail(std::string("expected ") + wanted + ", found '" + std::string(p_, e) + "'");
    }
    // Newlines inside the string are counted here, because skipSpace never sees them.
    std::string_view quoted() {
        const char* s = p_ + 1;
        const char* close = static_cast<const char*>(std::memchr(s, '"', end_ - s));
        if (!close) {
            fail("unterminated string");
        }
        for (const char* q = s; q != close; ++q) {
            line_ += *q == '\n';
        }
        p_ = close + 1;
        return std::string_view(s, close - s);
    }
    // NUL bytes count as space. '#' and "//" comments run to the newline, which is left for the
    // next pass so the line count still includes it.
    void skipSpace() {
        while (p_ != end_) {
            const char c = *p_;
            if (c == '\n') {
                ++line_;
                ++p_;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v' || c == 0) {
                ++p_;
            } else if (c == '#' || (c == '/' && p_ + 1 != end_ && p_[1] == '/')) {
                while (p_ != end_ && *p_ != '\n') {
                    ++p_;
                }
            } else {
                return;
            }
        }
    }
    // Separators are optional and may repeat: "1;;2" yields 1, then 2.
    void skipValueSpace() {
        for (;;) {
            skipSpace();
            if (p_ != end_ && (*p_ == ';' || *p_ == ',')) {
                ++p_;
            } else {
                return;
            }
        }
    }

    // The lexer's whole state is plain data, so copying it is how opensObject looks ahead and then
    // rewinds.
    const char* p_;
    const char* end_;
    int line_ = 1;
};

// ---------------------------------------------------------------- binary tokens

class BinaryLexer {
public:
    // Every value takes at least four bytes: a list item, or more for a token with a payload.
    static constexpr uint64_t kMinValueBytes = 4;
    // Some writers store strings as name tokens.
    static constexpr bool kNamesMayBeStrings = true;

    // baseOffset is added to positions in messages; readXFile passes 16 for the header.
    BinaryLexer(const uint8_t* begin, const uint8_t* end, bool doubles, size_t baseOffset)
        : begin_(begin), p_(begin), end_(end), doubles_(doubles), base_(baseOffset) {}

    [[noreturn]] void fail(const std::string& what) const {
        throw XError("byte " + std::to_string(base_ + (p_ - begin_)) + ": " + what);
    }
    bool canHold(uint64_t count, uint64_t minBytes) const {
        const uint64_t have = static_cast<uint64_t>(end_ - p_);
        return count <= have / (minBytes ? minBytes : 1);
    }

    Token next() {
        // Pending list values mean the template had more values to read. Taking a token word here
        // would misread those value bytes as tokens.
        if (intLeft_ || floatLeft_) {
            fail("more values than the template declares");
        }
        Token t;
        if (p_ == end_) {
            return t;
        }
        const uint16_t tok = word();
        switch (tok) {
        case kTokName: {
            const uint32_t n = dword();
            need(n);
            t.kind = T::Name;
            t.text = std::string_view(reinterpret_cast<const char*>(p_), n);
            p_ += n;
            return t;
        }
        case kTokString:
            t.kind = T::String;
            t.text = stringBody();
            return t;
        case kTokInteger:
            t.kind = T::Int;
            t.u = dword();
            return t;
        // The GUID text lives in guid_, so the returned view stays valid only until the next GUID
        // token.
        case kTokGuid:
            need(16);
            guid_ = guidText(p_);
            p_ += 16;
            t.kind = T::Guid;
            t.text = guid_;
            return t;
        // Lists may appear only where values are read, never where a name or brace is due.
        case kTokIntegerList:
        case kTokFloatList:
            fail("values where a name or brace was expected");
        case kTokOBrace:
            t.kind = T::OBrace;
            return t;
        case kTokCBrace:
            t.kind = T::CBrace;
            return t;
        case kTokOBracket:
            t.kind = T::OBracket;
            return t;
        case kTokCBracket:
            t.kind = T::CBracket;
            return t;
        case kTokDot:
            t.kind = T::Dot;
            return t;
        case kTokComma:
        case kTokSemicolon:
            t.kind = T::Sep;
            return t;
        case kTokOParen:
        case kTokCParen:
        case kTokOAngle:
        case kTokCAngle:
            t.kind = T::Other;
            return t;
        default:
            for (const auto& k : kKeywords) {
                if (k.token == tok) {
                    t.kind = T::Name;
                    t.text = k.text;
                    return t;
                }
            }
            // Steps back over the unknown word so the offset in the message points at it.
            p_ -= 2;
            fail("unknown token " + std::to_string(tok));
        }
    }

    // intLeft_ counts the values still unread in the current integer list. While it is nonzero,
    // each call takes the next 4 bytes; otherwise separators are skipped and a single integer or a
    // new list is read.
    uint32_t readUint() {
        if (intLeft_) {
            --intLeft_;
            return dword();
        }
        if (floatLeft_) {
            fail("expected an integer, found a float");
        }
        skipSeparators();
        const uint16_t tok = word();
        if (tok == kTokInteger) {
            return dword();
        }
        // Example: an integer list of 3 holding 7, 8, 9 sets intLeft_ to 3, and the recursive call
        // returns 7, leaving 2. A list of 0 makes the recursion move on to the next token.
        if (tok == kTokIntegerList) {
            intLeft_ = listCount(4);
            return readUint();
        }
        p_ -= 2;
        fail("expected an integer");
    }
    // Reinterprets the 32 bits, so 0xFFFFFFFF reads as −1.
    int32_t readInt() { return static_cast<int32_t>(readUint()); }
    float readFloat() {
        if (floatLeft_) {
            --floatLeft_;
            // listCount checked count × 8 (or × 4) bytes when the list opened, so these copies
            // stay inside the data.
            if (doubles_) {
                double d;
                std::memcpy(&d, p_, 8);
                p_ += 8;
                return static_cast<float>(d);
            }
            float f;
            std::memcpy(&f, p_, 4);
            p_ += 4;
            return f;
        }
        // Integer values are accepted as floats, so an integer list or token can supply float
        // members.
        if (intLeft_) {
            --intLeft_;
            return static_cast<float>(dword());
        }
        skipSeparators();
        const uint16_t tok = word();
        if (tok == kTokFloatList) {
            floatLeft_ = listCount(doubles_ ? 8 : 4);
            return readFloat();
        }
        if (tok == kTokIntegerList) {
            intLeft_ = listCount(4);
            return readFloat();
        }
        if (tok == kTokInteger) {
            return static_cast<float>(dword());
        }
        p_ -= 2;
        fail("expected a float");
    }
    // Takes a string token or, for writers that store strings that way, a name token.
    std::string readString() {
        if (intLeft_ || floatLeft_) {
            fail("expected a string, found a number");
        }
        skipSeparators();
        const uint16_t tok = word();
        if (tok == kTokString) {
            return std::string(stringBody());
        }
        if (tok == kTokName) { // some writers store strings as names
            const uint32_t n = dword();
            need(n);
            std::string s(reinterpret_cast<const char*>(p_), n);
            p_ += n;
            return s;
        }
        p_ -= 2;
        fail("expected a string");
    }
    // Values left in an open list when an object's children begin mean the object holds more
    // values than its template declares.
    void endOfObject() {
        if (intLeft_ || floatLeft_) {
            fail("more values than the template declares");
        }
    }

    // Looks at the next word without consuming it, and only reads a token when that word is a
    // GUID.
    std::string tryUuid() {
        if (intLeft_ || floatLeft_ || end_ - p_ < 2) {
            return {};
        }
        uint16_t v;
        std::memcpy(&v, p_, 2);
        return v == kTokGuid ? std::string(next().text) : std::string();
    }
    // A whole list comes back as one value.
    Token nextValue() {
        // Drops whatever remains of an open list, then skips a whole list in one step. That list
        // comes back as one Int or Float token with no value, since skipUndeclared only needs its
        // kind.
        p_ += static_cast<size_t>(intLeft_) * 4 +
              static_cast<size_t>(floatLeft_) * (doubles_ ? 8 : 4);
        intLeft_ = floatLeft_ = 0;
        if (end_ - p_ >= 2) {
            uint16_t v;
            std::memcpy(&v, p_, 2);
            if (v == kTokIntegerList || v == kTokFloatList) {
                p_ += 2;
                // Integer lists and single-precision float lists hold 4 bytes per item, double
                // lists 8.
                const uint32_t size = v == kTokIntegerList || !doubles_ ? 4 : 8;
                const uint32_t n = listCount(size);
                p_ += static_cast<size_t>(n) * size;
                Token t;
                t.kind = v == kTokIntegerList ? T::Int : T::Float;
                return t;
            }
        }
        return next();
    }

private:
    // Throws when fewer than n bytes remain, before any read of them.
    void need(uint64_t n) const {
        if (static_cast<uint64_t>(end_ - p_) < n) {
            fail("file ends inside a token");
        }
    }
    // Words and dwords are copied in host byte order.
    uint16_t word() {
        need(2);
        uint16_t v;
        std::memcpy(&v, p_, 2);
        p_ += 2;
        return v;
    }
    uint32_t dword() {
        need(4);
        uint32_t v;
        std::memcpy(&v, p_, 4);
        p_ += 4;
        return v;
    }
    // The 64-bit product keeps a count of 0xFFFFFFFF times 8 from wrapping before the byte check.
    uint32_t listCount(uint32_t itemSize) {
        const uint32_t n = dword();
        need(static_cast<uint64_t>(n) * itemSize);
        return n;
    }
    std::string_view stringBody() {
        const uint32_t n = dword();
        need(n);
        std::string_view s(reinterpret_cast<const char*>(p_), n);
        p_ += n;
        // The terminator is documented as a separator token stored in a DWORD; some writers
        // store it as a plain token, and a following separator is skipped anyway.
        if (end_ - p_ >= 4) {
            uint16_t t, high;
            std::memcpy(&t, p_, 2);
            std::memcpy(&high, p_ + 2, 2);
            if ((t == kTokSemicolon || t == kTokComma) && high == 0) {
                p_ += 4;
            }
        }
        // Writers count the closing zero in some files.
        while (!s.empty() && s.back() == 0) {
            s.remove_suffix(1);
        }
        return s;
    }
    // Separators between binary values are optional and may repeat.
    void skipSeparators() {
        while (end_ - p_ >= 2) {
            uint16_t v;
            std::memcpy(&v, p_, 2);
            if (v != kTokComma && v != kTokSemicolon) {
                return;
            }
            p_ += 2;
        }
    }

    const uint8_t* begin_;
    const uint8_t* p_;
    const uint8_t* end_;
    bool doubles_;
    size_t base_;
    // At most one of these is nonzero at a time, because a list only opens when both are zero.
    uint32_t intLeft_ = 0, floatLeft_ = 0;
    std::string guid_;
};

// ---------------------------------------------------------------- templates

enum class Prim { None, Word, Dword, Float, Double, Char, Uchar, Sword, Sdword, String };

// An exact, case-sensitive match; a few lowercase spellings are listed separately. Prim::None
// means the type has to be a declared template.
Prim primFromName(std::string_view n) {
    static const std::pair<std::string_view, Prim> table[] = {
        {"WORD", Prim::Word},      {"DWORD", Prim::Dword},     {"FLOAT", Prim::Float},
        {"DOUBLE", Prim::Double},  {"CHAR", Prim::Char},       {"UCHAR", Prim::Uchar},
        {"BYTE", Prim::Uchar},     {"SWORD", Prim::Sword},     {"SDWORD", Prim::Sdword},
        {"STRING", Prim::String},  {"LPSTR", Prim::String},    {"CSTRING", Prim::String},
        {"UNICODE", Prim::String}, {"ULONGLONG", Prim::Dword}, {"float", Prim::Float},
        {"double", Prim::Double},  {"string", Prim::String},
    };
    for (const auto& [name, p] : table) {
        if (name == n) {
            return p;
        }
    }
    return Prim::None;
}

// dims holds one pair per bracket: a ref of −1 means a fixed size, and a ref of 0 or more takes
// the size from that earlier member. No dims means a single value.
struct Member {
    Prim prim = Prim::None;
    int templateIndex = -1; // element type when not primitive
    std::string name;
    // Each dimension: a number, or the index of an earlier integer member.
    std::vector<std::pair<uint32_t, int>> dims;
};

struct Template {
    std::string name, uuid;
    std::vector<Member> members;
    // Closed allows no children, Open ([...]) allows any, and Restricted allows only the names or
    // UUIDs listed in allowed.
    enum class Children { Closed, Open, Restricted } children = Children::Closed;
    std::vector<std::string> allowed; // names or UUIDs
    uint64_t minValues = 0;           // values one object holds at least (saturating)
    int depth = 1;                    // templates nested inside, itself included
};

// The standard templates, declared so that file templates may use them as member types and
// objects the reader does not use are still read by their layout. A file may declare them again.
constexpr const char* kStandardTemplates = R"(
template Header { <3D82AB43-62DA-11cf-AB39-0020AF71E433> WORD major; WORD minor; DWORD flags; }
template Vector { <3D82AB5E-62DA-11cf-AB39-0020AF71E433> FLOAT x; FLOAT y; FLOAT z; }
template Coords2d { <F6F23F44-7686-11cf-8F52-0040333594A3> FLOAT u; FLOAT v; }
template Matrix4x4 { <F6F23F45-7686-11cf-8F52-0040333594A3> array FLOAT matrix[16]; }
template ColorRGBA { <35FF44E0-6C7C-11cf-8F52-0040333594A3> FLOAT red; FLOAT green; FLOAT blue; FLOAT alpha; }
template ColorRGB { <D3E16E81-7835-11cf-8F52-0040333594A3> FLOAT red; FLOAT green; FLOAT blue; }
template IndexedColor { <1630B820-7842-11cf-8F52-0040333594A3> DWORD index; ColorRGBA indexColor; }
template Boolean { <4885AE61-78E8-11cf-8F52-0040333594A3> WORD truefalse; }
template Boolean2d { <4885AE63-78E8-11cf-8F52-0040333594A3> Boolean u; Boolean v; }
template MaterialWrap { <4885AE60-78E8-11cf-8F52-0040333594A3> Boolean u; Boolean v; }
template TextureFilename { <A42790E1-7810-11cf-8F52-0040333594A3> STRING filename; }
template Material { <3D82AB4D-62DA-11cf-AB39-0020AF71E433> ColorRGBA faceColor; FLOAT power; ColorRGB specularColor; ColorRGB emissiveColor; [...] }
template MeshFace { <3D82AB5F-62DA-11cf-AB39-0020AF71E433> DWORD nFaceVertexIndices; array DWORD faceVertexIndices[nFaceVertexIndices]; }
template MeshFaceWraps { <ED1EC5C0-C0A8-11D0-941C-0080C80CFA7B> DWORD nFaceWrapValues; array Boolean2d faceWrapValues[nFaceWrapValues]; }
template MeshTextureCoords { <F6F23F40-7686-11cf-8F52-0040333594A3> DWORD nTextureCoords; array Coords2d textureCoords[nTextureCoords]; }
template MeshMaterialList { <F6F23F42-7686-11cf-8F52-0040333594A3> DWORD nMaterials; DWORD nFaceIndexes; array DWORD faceIndexes[nFaceIndexes]; [Material <3D82AB4D-62DA-11cf-AB39-0020AF71E433>] }
template MeshNormals { <F6F23F43-7686-11cf-8F52-0040333594A3> DWORD nNormals; array Vector normals[nNormals]; DWORD nFaceNormals; array MeshFace faceNormals[nFaceNormals]; }
template MeshVertexColors { <1630B821-7842-11cf-8F52-0040333594A3> DWORD nVertexColors; array IndexedColor vertexColors[nVertexColors]; }
template Mesh { <3D82AB44-62DA-11cf-AB39-0020AF71E433> DWORD nVertices; array Vector vertices[nVertices]; DWORD nFaces; array MeshFace faces[nFaces]; [...] }
template FrameTransformMatrix { <F6F23F41-7686-11cf-8F52-0040333594A3> Matrix4x4 frameMatrix; }
template Frame { <3D82AB46-62DA-11cf-AB39-0020AF71E433> [...] }
template FloatKeys { <10DD46A9-775B-11cf-8F52-0040333594A3> DWORD nValues; array FLOAT values[nValues]; }
template TimedFloatKeys { <F406B180-7B3B-11cf-8F52-0040333594A3> DWORD time; FloatKeys tfkeys; }
template AnimationKey { <10DD46A8-775B-11cf-8F52-0040333594A3> DWORD keyType; DWORD nKeys; array TimedFloatKeys keys[nKeys]; }
template AnimationOptions { <E2BF56C0-840F-11cf-8F52-0040333594A3> DWORD openclosed; DWORD positionquality; }
template Animation { <3D82AB4F-62DA-11cf-AB39-0020AF71E433> [...] }
template AnimationSet { <3D82AB50-62DA-11cf-AB39-0020AF71E433> [Animation <3D82AB4F-62DA-11cf-AB39-0020AF71E433>] }
template AnimTicksPerSecond { <9E415A43-7BA6-4a73-8743-B73D47E88476> DWORD AnimTicksPerSecond; }
template VertexDuplicationIndices { <B8D65549-D7C9-4995-89CF-53A9A8B031E3> DWORD nIndices; DWORD nOriginalVertices; array DWORD indices[nIndices]; }
template XSkinMeshHeader { <3CF169CE-FF7C-44ab-93C0-F78F62D172E2> WORD nMaxSkinWeightsPerVertex; WORD nMaxSkinWeightsPerFace; WORD nBones; }
template SkinWeights { <6F0D123B-BAD2-4167-A0D0-80224F25FABB> STRING transformNodeName; DWORD nWeights; array DWORD vertexIndices[nWeights]; array FLOAT weights[nWeights]; Matrix4x4 matrixOffset; }
template FVFData { <B6E70A0E-8EF9-4E83-94AD-ECC8B0C04897> DWORD dwFVF; DWORD nDWords; array DWORD data[nDWords]; }
template VertexElement { <F752461C-1E23-48f6-B9F8-8350850F336F> DWORD Type; DWORD Method; DWORD Usage; DWORD UsageIndex; }
template DeclData { <BF22E553-292C-4781-9FEA-62BD554BDD93> DWORD nElements; array VertexElement Elements[nElements]; DWORD nDWords; array DWORD data[nDWords]; }
template FaceAdjacency { <A64C844A-E282-4756-8B80-250CDE04398C> DWORD nIndices; array DWORD indices[nIndices]; }
template EffectFloats { <F1CFE2B3-0DE3-4e28-AFA1-155A750A282D> DWORD nFloats; array FLOAT Floats[nFloats]; }
template EffectString { <D55B097E-BDB6-4c52-B03D-6051C89D0E42> STRING Value; }
template EffectDWord { <622C0ED0-956E-4da9-908A-2AF94F3CE716> DWORD Value; }
template EffectParamFloats { <3014B9A0-62F5-478c-9B86-E4AC9F4E418B> STRING ParamName; DWORD nFloats; array FLOAT Floats[nFloats]; }
template EffectParamString { <1DBC4C88-94C1-46ee-9076-2C28818C9481> STRING ParamName; STRING Value; }
template EffectParamDWord { <E13963BC-AE51-4c5d-B00F-CFA3A9D97CE5> STRING ParamName; DWORD Value; }
template EffectInstance { <E331F7E4-0559-4cc2-8E99-1CEC1657928F> STRING EffectFilename; [...] }
template Patch { <A3EB5D44-FC22-429D-9AFB-3221CB9719A6> DWORD nControlIndices; array DWORD controlIndices[nControlIndices]; }
template PatchMesh { <D02C95CC-EDBA-4305-9B5D-1820D7704BBF> DWORD nVertices; array Vector vertices[nVertices]; DWORD nPatches; array Patch patches[nPatches]; [...] }
)";

// ---------------------------------------------------------------- the parser

template <class Lexer> class Parser {
public:
    // References copy what they name: all copies together may take `copyBudget` bytes, and
    // finding what they name may visit `lookupBudget` objects.
    Parser(Lexer& lex, XFile& out, std::vector<Template>& templates, uint64_t copyBudget,
           uint64_t lookupBudget)
        : lex_(lex), out_(out), templates_(templates), copyBudget_(copyBudget),
          lookupBudget_(lookupBudget) {
        // Seeds the name table with the templates passed in. A later index for the same name
        // overwrites an earlier one, so the latest declaration wins.
        for (size_t i = 0; i < templates_.size(); ++i) {
            latest_[templates_[i].name] = static_cast<int>(i);
        }
    }

    // Only templates, objects and stray separators may appear at the top level; End stops the
    // loop.
    void parseFile() {
        for (;;) {
            Token t = lex_.next();
            switch (t.kind) {
            case T::End:
                return;
            case T::Sep:
                continue;
            case T::Name:
                if (t.text == "template") {
                    parseTemplate();
                } else {
                    topLevelObject(std::string(t.text));
                }
                continue;
            default:
                lex_.fail("expected a template or data object");
            }
        }
    }

    // Reads the template name, '{' and an optional UUID, then members, restrictions and separators
    // until '}'.
    void parseTemplate() {
        Template tp;
        tp.name = expectName("template name");
        expect(T::OBrace, "'{'");
        Token t = lex_.next();
        if (t.kind == T::Guid) {
            tp.uuid = std::string(t.text);
            t = lex_.next();
        }
        for (;; t = lex_.next()) {
            if (t.kind == T::Sep) {
                continue;
            }
            if (t.kind == T::CBrace) {
                break;
            }
            if (t.kind == T::OBracket) {
                parseRestriction(tp);
                continue;
            }
            if (t.kind != T::Name) {
                lex_.fail("expected a member of template " + tp.name);
            }
            Member m;
            // "array" must be followed by an element type, a name and one or more bracketed sizes.
            const bool isArray = t.text == "array";
            if (isArray) {
                t = lex_.next();
                if (t.kind != T::Name) {
                    lex_.fail("expected the element type of an array");
                }
            }
            m.prim = primFromName(t.text);
            if (m.prim == Prim::None) {
                m.templateIndex = findTemplate(t.text);
                if (m.templateIndex < 0) {
                    // A template may use only types declared before it, so layouts never
                    // refer to themselves.
                    lex_.fail("template " + tp.name + " uses undeclared type '" +
                              std::string(t.text) + "'");
                }
                // Example: a template with a Matrix4x4 member (depth 1) gets depth 2, and nesting
                // beyond kMaxTemplateDepth fails.
                tp.depth = std::max(tp.depth, templates_[m.templateIndex].depth + 1);
                if (tp.depth > kMaxTemplateDepth) {
                    lex_.fail("template " + tp.name + " nests templates more than " +
                              std::to_string(kMaxTemplateDepth) + " deep");
                }
            }
            m.name = expectName("member name");
            if (isArray) {
                Token d = lex_.next();
                if (d.kind != T::OBracket) {
                    lex_.fail("expected '[' after array " + m.name);
                }
                // Several dimensions such as [4][4] may follow. A sizing name must be an earlier
                // integer member that is not an array; if several share the name, the last one
                // wins.
                while (d.kind == T::OBracket) {
                    Token n = lex_.next();
                    if (n.kind == T::Int) {
                        m.dims.push_back({n.u, -1});
                    } else if (n.kind == T::Name) {
                        int idx = -1;
                        for (size_t i = 0; i < tp.members.size(); ++i) {
                            if (tp.members[i].name == n.text && tp.members[i].dims.empty() &&
                                isInteger(tp.members[i].prim)) {
                                idx = static_cast<int>(i);
                            }
                        }
                        if (idx < 0) {
                            lex_.fail("array " + m.name + " is sized by '" + std::string(n.text) +
                                      "', which is no earlier integer member");
                        }
                        m.dims.push_back({0, idx});
                    } else {
                        lex_.fail("expected an array size");
                    }
                    expect(T::CBracket, "']'");
                    d = lex_.next();
                }
                // An array member needs ';' after its brackets; for a plain member the separator
                // is simply skipped by the loop.
                if (d.kind != T::Sep) {
                    lex_.fail("expected ';' after array " + m.name);
                }
            }
            // An array sized by a member may be empty; one of fixed size holds all its values,
            // so a Matrix4x4 member is 16 values (not none).
            uint64_t n = m.prim != Prim::None ? 1 : templates_[m.templateIndex].minValues;
            // A primitive counts one value and a template member counts its template's minValues.
            // Fixed sizes multiply, and a size taken from a member makes the count 0, which later
            // sizes keep at 0. Example: a Matrix4x4 member counts 1 × 16 = 16, and MeshFace counts
            // 1 + 0 = 1.
            for (const auto& [fixed, ref] : m.dims) {
                n = ref >= 0 ? 0 : saturatingProduct(n, fixed);
            }
            // The sum is capped at 2^40, like the products.
            tp.minValues = std::min(kMaxMinValues, tp.minValues + n);
            tp.members.push_back(std::move(m));
        }
        // A later declaration of a name describes the data after it; templates declared in
        // between keep the layout they were declared with, so none can ever hold itself.
        templates_.push_back(std::move(tp));
        // Objects read from here on take this layout for the name; an earlier template whose
        // member used the name keeps the index it resolved.
        latest_[templates_.back().name] = static_cast<int>(templates_.size() - 1);
    }

private:
    // Every few thousand values: a stop request ends the read within a moment.
    void poll() {
        // Checks for a stop request once every 4096 calls; the counter is unsigned, so it wraps
        // and keeps the same rhythm.
        if ((++polls_ & 0xFFF) == 0 && platform::stopRequested()) {
            lex_.fail("stopped");
        }
    }

    static constexpr uint64_t kMaxMinValues = uint64_t{1} << 40;
    // Zero stays zero, and any product that would pass 2^40 is clamped to 2^40.
    static uint64_t saturatingProduct(uint64_t a, uint64_t b) {
        if (a == 0 || b == 0) {
            return 0;
        }
        return a > kMaxMinValues / b ? kMaxMinValues : a * b;
    }

    // Only these types may size an array; floats, doubles and strings may not.
    static bool isInteger(Prim p) {
        return p == Prim::Word || p == Prim::Dword || p == Prim::Char || p == Prim::Uchar ||
               p == Prim::Sword || p == Prim::Sdword;
    }

    // After '[': "..." makes the template Open. Otherwise names and UUIDs are collected until ']';
    // "[]" gives Restricted with nothing allowed.
    void parseRestriction(Template& tp) {
        Token t = lex_.next();
        if (t.kind == T::Dot) {
            for (int i = 0; i < 2; ++i) {
                if (lex_.next().kind != T::Dot) {
                    lex_.fail("expected '...'");
                }
            }
            expect(T::CBracket, "']'");
            tp.children = Template::Children::Open;
            return;
        }
        tp.children = Template::Children::Restricted;
        for (;; t = lex_.next()) {
            if (t.kind == T::CBracket) {
                return;
            }
            if (t.kind == T::Name || t.kind == T::Guid) {
                tp.allowed.emplace_back(t.text);
            } else if (t.kind != T::Sep) {
                lex_.fail("expected a template name in a restriction");
            }
        }
    }

    // The latest declaration of the name.
    int findTemplate(std::string_view name) const {
        // Exact, case-sensitive lookup; −1 when nothing of that name was declared.
        const auto it = latest_.find(name);
        return it == latest_.end() ? -1 : it->second;
    }

    // Integer tokens are accepted too, since an all-digit name lexes as an Int in text.
    std::string expectName(const char* what) {
        Token t = lex_.next();
        if (t.kind != T::Name && t.kind != T::Int) {
            lex_.fail(std::string("expected ") + what);
        }
        return std::string(t.text);
    }
    // Separators before the expected token are skipped.
    void expect(T kind, const char* what) {
        Token t = lex_.next();
        while (t.kind == T::Sep) {
            t = lex_.next();
        }
        if (t.kind != kind) {
            lex_.fail(std::string("expected ") + what);
        }
    }

    // After the template name: optional object name, '{', optional UUID.
    struct Head {
        std::string name, uuid;
    };
    // The optional UUID is not read here; the body readers take it with peekUuid or
    // readOptionalUuid.
    Head objectHead(const std::string& templ) {
        Head h;
        Token t = lex_.next();
        if (t.kind == T::Name || t.kind == T::Int) {
            h.name = std::string(t.text);
            t = lex_.next();
        }
        if (t.kind != T::OBrace) {
            lex_.fail("expected '{' after " + templ);
        }
        return h;
    }

    uint32_t count(uint64_t minValuesEach, const char* what) {
        const uint32_t n = lex_.readUint();
        // The count is checked before anything is sized from it. Example: 1000 vertices of 3
        // values each need 1000 × 3 × 4 = 12000 bytes left in binary.
        if (!lex_.canHold(n, minValuesEach * Lexer::kMinValueBytes)) {
            lex_.fail(std::string(what) + " count " + std::to_string(n) +
                      " is more than the file holds");
        }
        return n;
    }

    // In text, values such as "1.5" or "-2" lex as names; this tells them from template names
    // where children are expected.
    static bool looksLikeNumber(std::string_view text) {
        return !text.empty() && (std::isdigit(static_cast<unsigned char>(text[0])) ||
                                 text[0] == '-' || text[0] == '+');
    }

    // Children after the members. `onChild` gets each child's template name and head and
    // must consume the object; `onRef` gets references.
    template <class Child, class Ref> void children(int depth, Child onChild, Ref onRef) {
        // Each pass polls for a stop, rejects leftover list values, then reads '}', a separator, a
        // child object or a reference.
        for (;;) {
            poll();
            lex_.endOfObject();
            Token t = lex_.next();
            switch (t.kind) {
            case T::CBrace:
                return;
            case T::Sep:
                continue;
            case T::Int:
            case T::Name: {
                // A binary Int token has no text, hence the fallback to its value.
                if (t.kind == T::Int || looksLikeNumber(t.text)) {
                    const std::string value =
                        t.text.empty() ? std::to_string(t.u) : std::string(t.text);
                    lex_.fail("expected a data object, a reference or '}', found the value '" +
                              value + "' (more values than the template declares)");
                }
                const std::string templ(t.text);
                Head h = objectHead(templ);
                // The head is consumed before the nesting check, so an error points past it.
                if (depth + 1 > kMaxXNesting) {
                    lex_.fail("data objects nested more than " + std::to_string(kMaxXNesting) +
                              " deep");
                }
                onChild(templ, h, depth + 1);
                continue;
            }
            case T::OBrace: {
                std::string name, uuid;
                readReference(name, uuid);
                onRef(name, uuid);
                continue;
            }
            case T::End:
                lex_.fail("file ends inside a data object");
            default:
                lex_.fail("expected a data object, a reference or '}'");
            }
        }
    }

    // After its '{': `name`, `<uuid>` or both, then '}'.
    void readReference(std::string& name, std::string& uuid) {
        // Names and UUIDs may come in any order with separators between them; if several appear,
        // the last of each kind wins.
        for (Token r = lex_.next(); r.kind != T::CBrace; r = lex_.next()) {
            if (r.kind == T::Name || r.kind == T::Int) {
                name = std::string(r.text);
            } else if (r.kind == T::Guid) {
                uuid = std::string(r.text);
            } else if (r.kind != T::Sep) {
                lex_.fail("malformed reference");
            }
        }
    }

    // Top-level objects are read at depth 1 into the root frame.
    void topLevelObject(const std::string& templ) {
        Head h = objectHead(templ);
        dispatch(templ, h, 1, out_.root, nullptr);
    }

    // Reads an object whose head is consumed, placing standard ones where they belong.
    void dispatch(const std::string& templ, Head& h, int depth, XFrame& frame, XMesh* mesh) {
        // Routes by exact template name. A FrameTransformMatrix in the root frame and every
        // unknown name go to skipObject.
        if (templ == "Mesh") {
            frame.meshes.emplace_back();
            // order records 'm' or 'f' as meshes and child frames appear, so their interleaving
            // can be rebuilt from the two vectors.
            frame.order.push_back('m');
            XMesh& m = frame.meshes.back();
            m.name = h.name;
            parseMesh(m, depth);
        } else if (templ == "Frame") {
            frame.children.emplace_back();
            frame.order.push_back('f');
            XFrame& f = frame.children.back();
            f.name = h.name;
            parseFrame(f, depth);
        } else if (templ == "FrameTransformMatrix" && &frame != &out_.root) {
            readOptionalUuid();
            frame.transform = readMatrix();
            closeObject(depth);
        } else if (templ == "Material" && !mesh) {
            XMaterial mat;
            mat.name = h.name;
            parseMaterial(mat, depth);
            namedMaterials_.push_back(std::move(mat));
        } else if (templ == "Header") {
            readOptionalUuid();
            out_.majorVersion = lex_.readUint();
            out_.minorVersion = lex_.readUint();
            // The header's flags DWORD is read and dropped.
            lex_.readUint();
            closeObject(depth);
        } else if (templ == "AnimTicksPerSecond") {
            readOptionalUuid();
            out_.ticksPerSecond = lex_.readUint();
            closeObject(depth);
        } else if (templ == "AnimationSet") {
            out_.animationSets.emplace_back();
            out_.animationSets.back().name = h.name;
            // An index is passed instead of a reference, because an index stays valid if the
            // vector reallocates.
            parseAnimationSet(out_.animationSets.size() - 1, depth);
        } else if (templ == "Animation") {
            // An animation outside a set: an implicit set of its own, as writers expect.
            out_.animationSets.emplace_back();
            // The new set is pushed before parsing, and the animation is appended once its body is
            // complete.
            XAnimation a;
            a.name = h.name;
            parseAnimation(a, depth);
            out_.animationSets.back().animations.push_back(std::move(a));
        } else {
            skipObject(templ, depth);
        }
    }

    // A UUID may open an object body, before any value.
    void readOptionalUuid() { lex_.tryUuid(); }
    std::string peekUuid() { return lex_.tryUuid(); }

    // Reads the rest of an object whose members are done: child objects are skipped by layout, and
    // references are ignored.
    void closeObject(int depth) {
        children(
            depth, [&](const std::string& templ, Head&, int d) { skipObject(templ, d); },
            [](const std::string&, const std::string&) {});
    }

    // Sixteen floats in row order.
    Matrix4 readMatrix() {
        Matrix4 m;
        for (auto& row : m.m) {
            for (float& v : row) {
                v = lex_.readFloat();
            }
        }
        return m;
    }

    // Keeps frames, meshes and transforms; other children are skipped. A reference copies an
    // earlier mesh or frame from anywhere in the tree, charging both budgets.
    void parseFrame(XFrame& f, int depth) {
        f.uuid = peekUuid();
        children(
            depth,
            [&](const std::string& templ, Head& h, int d) {
                if (templ == "Frame" || templ == "Mesh" || templ == "FrameTransformMatrix") {
                    dispatch(templ, h, d, f, nullptr);
                } else {
                    skipObject(templ, d);
                }
            },
            [&](const std::string& name, const std::string& uuid) {
                // The whole tree is searched for a mesh before any frame, so a name that both
                // carry resolves to the mesh.
                if (const XMesh* m = findMesh(out_.root, name, uuid)) {
                    spend(weight(*m), name);
                    XMesh copy = *m;
                    f.meshes.push_back(std::move(copy));
                    f.order.push_back('m');
                } else if (const XFrame* fr = findFrame(out_.root, name, uuid)) {
                    spend(weight(*fr), name);
                    XFrame copy = *fr;
                    f.children.push_back(std::move(copy));
                    f.order.push_back('f');
                } else {
                    lex_.fail("reference to '" + (name.empty() ? uuid : name) +
                              "' names no earlier mesh or frame");
                }
            });
    }

    // Bytes a copy takes, near enough: the objects and what their vectors and strings hold.
    template <class V> static uint64_t bytesOf(const V& v) {
        return v.size() * sizeof(typename V::value_type);
    }
    // Counts element sizes, not capacities, of everything a copy duplicates.
    static uint64_t weight(const XMesh& m) {
        uint64_t w = sizeof(XMesh) + m.name.size() + m.uuid.size() + bytesOf(m.positions) +
                     bytesOf(m.faceStart) + bytesOf(m.faceIndices) + bytesOf(m.normals) +
                     bytesOf(m.normalIndices) + bytesOf(m.texCoords) + bytesOf(m.colors) +
                     bytesOf(m.faceMaterials) + bytesOf(m.duplicationIndices) +
                     bytesOf(m.declElements) + bytesOf(m.declData);
        for (const XMaterial& mat : m.materials) {
            w += sizeof(XMaterial) + mat.name.size() + mat.uuid.size() + mat.textureFilename.size();
        }
        for (const XSkinWeights& s : m.skinWeights) {
            w += sizeof(XSkinWeights) + s.boneName.size() + bytesOf(s.vertexIndices) +
                 bytesOf(s.weights);
        }
        return w;
    }
    static uint64_t weight(const XFrame& f) {
        uint64_t w = sizeof(XFrame) + f.name.size() + f.uuid.size() + f.order.size();
        for (const XMesh& m : f.meshes) {
            w += weight(m);
        }
        for (const XFrame& c : f.children) {
            w += weight(c);
        }
        return w;
    }
    // The budget is only reduced when the copy fits. With a budget of 0, as for the standard
    // templates, any reference fails, since every weight includes a struct size.
    void spend(uint64_t bytes, const std::string& name) {
        if (bytes > copyBudget_) {
            lex_.fail("references copy more than the file could hold (at '" + name + "')");
        }
        copyBudget_ -= bytes;
    }
    // Each object looked at costs one visit; copies make the tree a lookup walks grow.
    void visit(const std::string& name) {
        // A budget of 0 fails on the first object looked at.
        if (lookupBudget_ == 0) {
            lex_.fail("references look through more objects than allowed (at '" + name + "')");
        }
        --lookupBudget_;
    }

    // Depth first: the frame itself and each of its meshes cost a visit, then children are
    // searched in order. Names match exactly and UUIDs case-insensitively; an empty name or UUID
    // never matches.
    const XMesh* findMesh(const XFrame& f, const std::string& name, const std::string& uuid) {
        visit(name);
        for (const XMesh& m : f.meshes) {
            visit(name);
            if ((!name.empty() && m.name == name) || (!uuid.empty() && sameName(m.uuid, uuid))) {
                return &m;
            }
        }
        for (const XFrame& c : f.children) {
            if (const XMesh* m = findMesh(c, name, uuid)) {
                return m;
            }
        }
        return nullptr;
    }
    // Searches children in preorder and never returns the frame it starts from, so the root cannot
    // be referenced.
    const XFrame* findFrame(const XFrame& f, const std::string& name, const std::string& uuid) {
        for (const XFrame& c : f.children) {
            visit(name);
            if ((!name.empty() && c.name == name) || (!uuid.empty() && sameName(c.uuid, uuid))) {
                return &c;
            }
            if (const XFrame* r = findFrame(c, name, uuid)) {
                return r;
            }
        }
        return nullptr;
    }

    // Vertices come first, then faces, then child objects such as normals, texture coordinates and
    // materials.
    void parseMesh(XMesh& m, int depth) {
        m.uuid = peekUuid();
        // Each vertex is three values.
        const uint32_t nv = count(3, "vertex");
        m.positions.resize(nv);
        for (Vector3& v : m.positions) {
            poll();
            v.x = lex_.readFloat();
            v.y = lex_.readFloat();
            v.z = lex_.readFloat();
        }
        // A face is at least four values: its corner count and three indices.
        const uint32_t nf = count(4, "face");
        // faceStart holds prefix offsets, and face f uses faceIndices[faceStart[f] .. faceStart[f
        // + 1]). Example: faces of 3 and 4 corners give {0, 3, 7}. resize leaves faceStart[0] at
        // 0.
        m.faceStart.resize(static_cast<size_t>(nf) + 1);
        // Sized for triangles; larger faces simply grow the vector.
        m.faceIndices.reserve(static_cast<size_t>(nf) * 3);
        for (uint32_t f = 0; f < nf; ++f) {
            poll();
            const uint32_t corners = count(1, "corner");
            if (corners < 3) {
                lex_.fail("face " + std::to_string(f) + " has " + std::to_string(corners) +
                          " corners");
            }
            for (uint32_t c = 0; c < corners; ++c) {
                const uint32_t i = lex_.readUint();
                if (i >= nv) {
                    lex_.fail("face " + std::to_string(f) + " uses vertex " + std::to_string(i) +
                              " of " + std::to_string(nv));
                }
                m.faceIndices.push_back(i);
            }
            m.faceStart[f + 1] = static_cast<uint32_t>(m.faceIndices.size());
        }
        children(
            depth,
            [&](const std::string& templ, Head& h, int d) {
                if (templ == "MeshNormals") {
                    parseNormals(m, d);
                } else if (templ == "MeshTextureCoords") {
                    readOptionalUuid();
                    // Two floats per vertex, stored flat; the count must equal the vertex count.
                    const uint32_t n = count(2, "texture coordinate");
                    if (n != nv) {
                        lex_.fail(std::to_string(n) + " texture coordinates for " +
                                  std::to_string(nv) + " vertices");
                    }
                    m.texCoords.resize(static_cast<size_t>(n) * 2);
                    for (float& v : m.texCoords) {
                        v = lex_.readFloat();
                    }
                    closeObject(d);
                } else if (templ == "MeshVertexColors") {
                    readOptionalUuid();
                    const uint32_t n = count(5, "vertex colour");
                    // Vertices the list leaves out stay opaque white. Each entry is an index plus
                    // four floats, five values, and a later entry for the same vertex overwrites
                    // an earlier one.
                    m.colors.assign(nv, ColorValue{1, 1, 1, 1});
                    for (uint32_t k = 0; k < n; ++k) {
                        const uint32_t i = lex_.readUint();
                        if (i >= nv) {
                            lex_.fail("vertex colour for vertex " + std::to_string(i) + " of " +
                                      std::to_string(nv));
                        }
                        ColorValue& c = m.colors[i];
                        c.r = lex_.readFloat();
                        c.g = lex_.readFloat();
                        c.b = lex_.readFloat();
                        c.a = lex_.readFloat();
                    }
                    closeObject(d);
                } else if (templ == "MeshMaterialList") {
                    parseMaterialList(m, d);
                } else if (templ == "VertexDuplicationIndices") {
                    readOptionalUuid();
                    // The index count comes before the original vertex count, matching the
                    // template's member order.
                    const uint32_t n = count(1, "duplication index");
                    m.originalVertexCount = lex_.readUint();
                    m.duplicationIndices.resize(n);
                    for (uint32_t& v : m.duplicationIndices) {
                        v = lex_.readUint();
                    }
                    closeObject(d);
                } else if (templ == "DeclData") {
                    readOptionalUuid();
                    // Each element is four DWORDs: type, method, usage and usage index.
                    const uint32_t n = count(4, "declaration element");
                    m.declElements.resize(n);
                    for (XDeclElement& e : m.declElements) {
                        e.type = lex_.readUint();
                        e.method = lex_.readUint();
                        e.usage = lex_.readUint();
                        e.usageIndex = lex_.readUint();
                    }
                    const uint32_t nd = count(1, "declaration data");
                    m.declData.resize(nd);
                    for (uint32_t& v : m.declData) {
                        v = lex_.readUint();
                    }
                    closeObject(d);
                } else if (templ == "XSkinMeshHeader") {
                    readOptionalUuid();
                    m.hasSkinHeader = true;
                    m.maxSkinWeightsPerVertex = lex_.readUint();
                    m.maxSkinWeightsPerFace = lex_.readUint();
                    m.boneCount = lex_.readUint();
                    closeObject(d);
                } else if (templ == "SkinWeights") {
                    readOptionalUuid();
                    XSkinWeights w;
                    // The bone name, count, vertex indices, weights and offset matrix follow the
                    // template's order. Each entry is at least an index and a weight, hence two
                    // values per count.
                    w.boneName = lex_.readString();
                    const uint32_t n = count(2, "skin weight");
                    w.vertexIndices.resize(n);
                    for (uint32_t& v : w.vertexIndices) {
                        v = lex_.readUint();
                        if (v >= nv) {
                            lex_.fail("skin weight of bone '" + w.boneName + "' for vertex " +
                                      std::to_string(v) + " of " + std::to_string(nv));
                        }
                    }
                    w.weights.resize(n);
                    for (float& v : w.weights) {
                        v = lex_.readFloat();
                    }
                    w.offset = readMatrix();
                    m.skinWeights.push_back(std::move(w));
                    closeObject(d);
                } else {
                    (void)h;
                    skipObject(templ, d);
                }
            },
            [](const std::string&, const std::string&) {});
    }

    void parseNormals(XMesh& m, int depth) {
        readOptionalUuid();
        const uint32_t nn = count(3, "normal");
        std::vector<Vector3> normals(nn);
        for (Vector3& v : normals) {
            v.x = lex_.readFloat();
            v.y = lex_.readFloat();
            v.z = lex_.readFloat();
        }
        // Needs no byte check, because it must equal the face count already read.
        const uint32_t nf = lex_.readUint();
        if (nf != m.faceCount()) {
            lex_.fail(std::to_string(nf) + " normal faces for " + std::to_string(m.faceCount()) +
                      " faces");
        }
        // normalIndices runs parallel to faceIndices: entry c is the normal of corner c. Each
        // normal face must have its mesh face's corner count.
        m.normalIndices.resize(m.faceIndices.size());
        for (uint32_t f = 0; f < nf; ++f) {
            const uint32_t corners = lex_.readUint();
            if (corners != m.faceStart[f + 1] - m.faceStart[f]) {
                lex_.fail("normal face " + std::to_string(f) + " has " + std::to_string(corners) +
                          " corners, the face has " +
                          std::to_string(m.faceStart[f + 1] - m.faceStart[f]));
            }
            for (uint32_t c = m.faceStart[f]; c < m.faceStart[f + 1]; ++c) {
                const uint32_t i = lex_.readUint();
                if (i >= nn) {
                    lex_.fail("normal face " + std::to_string(f) + " uses normal " +
                              std::to_string(i) + " of " + std::to_string(nn));
                }
                m.normalIndices[c] = i;
            }
        }
        m.normals = std::move(normals);
        closeObject(depth);
    }

    void parseMaterialList(XMesh& m, int depth) {
        readOptionalUuid();
        // Read without a byte check; padding from it is bounded at 65536 below.
        const uint32_t nm = lex_.readUint();
        const uint32_t ni = count(1, "face material");
        m.faceMaterials.resize(m.faceCount());
        uint32_t last = 0;
        for (uint32_t i = 0; i < ni; ++i) {
            const uint32_t v = lex_.readUint();
            if (v >= nm) {
                lex_.fail("face " + std::to_string(i) + " uses material " + std::to_string(v) +
                          " of " + std::to_string(nm));
            }
            // Indices beyond the face count are read and checked but not stored.
            if (i < m.faceMaterials.size()) {
                m.faceMaterials[i] = v;
            }
            last = v;
        }
        // Writers that list fewer indices than faces mean the last one for the rest.
        for (size_t i = ni; i < m.faceMaterials.size(); ++i) {
            // Example: five faces listed as {0, 1} give faces 2 to 4 material 1; with no indices
            // at all, every face gets 0.
            m.faceMaterials[i] = last;
        }
        m.hasMaterialList = true;
        // A second material list on the same mesh replaces the first one's materials.
        m.materials.clear();
        children(
            depth,
            [&](const std::string& templ, Head& h, int d) {
                if (templ == "Material") {
                    XMaterial mat;
                    mat.name = h.name;
                    parseMaterial(mat, d);
                    m.materials.push_back(std::move(mat));
                } else {
                    skipObject(templ, d);
                }
            },
            [&](const std::string& name, const std::string& uuid) {
                // Searches newest first, so the latest material with a matching name or UUID is
                // copied.
                for (auto it = namedMaterials_.rbegin(); it != namedMaterials_.rend(); ++it) {
                    if ((!name.empty() && it->name == name) ||
                        (!uuid.empty() && sameName(it->uuid, uuid))) {
                        m.materials.push_back(*it);
                        return;
                    }
                }
                lex_.fail("reference to '" + (name.empty() ? uuid : name) +
                          "' names no earlier material");
            });
        // The list ends with exactly nm materials: extra ones are dropped and missing ones are
        // padded with default materials.
        if (m.materials.size() > nm) {
            m.materials.resize(nm);
        }
        if (nm > m.materials.size()) {
            if (nm > 65536) {
                lex_.fail("material count " + std::to_string(nm) + " with " +
                          std::to_string(m.materials.size()) + " materials");
            }
            m.materials.resize(nm);
        }
    }

    void parseMaterial(XMaterial& mat, int depth) {
        mat.uuid = peekUuid();
        // A braced list evaluates its elements left to right, so the four reads take red, green,
        // blue and alpha in file order.
        mat.faceColor = {lex_.readFloat(), lex_.readFloat(), lex_.readFloat(), lex_.readFloat()};
        mat.power = lex_.readFloat();
        mat.specular = {lex_.readFloat(), lex_.readFloat(), lex_.readFloat()};
        mat.emissive = {lex_.readFloat(), lex_.readFloat(), lex_.readFloat()};
        children(
            depth,
            [&](const std::string& templ, Head&, int d) {
                // The only child matched case-insensitively; any other child is skipped by layout.
                if (sameName(templ, "TextureFilename")) {
                    readOptionalUuid();
                    mat.textureFilename = lex_.readString();
                    closeObject(d);
                } else {
                    skipObject(templ, d);
                }
            },
            [](const std::string&, const std::string&) {});
    }

    // Only Animation children are kept; each is appended to the set at index set.
    void parseAnimationSet(size_t set, int depth) {
        peekUuid();
        children(
            depth,
            [&](const std::string& templ, Head& h, int d) {
                if (templ == "Animation") {
                    XAnimation a;
                    a.name = h.name;
                    parseAnimation(a, d);
                    out_.animationSets[set].animations.push_back(std::move(a));
                } else {
                    skipObject(templ, d);
                }
            },
            [](const std::string&, const std::string&) {});
    }

    void parseAnimation(XAnimation& a, int depth) {
        peekUuid();
        children(
            depth,
            [&](const std::string& templ, Head& h, int d) {
                if (templ == "AnimationKey") {
                    readOptionalUuid();
                    XAnimationKey k;
                    const uint32_t type = lex_.readUint();
                    // Key types 0 (rotation, 4 values), 1 (scale, 3), 2 (position, 3) and 3 or 4
                    // (matrix, 16).
                    if (type == 0) {
                        k.type = XKeyType::Rotation;
                        k.valuesPerKey = 4;
                    } else if (type == 1 || type == 2) {
                        k.type = type == 1 ? XKeyType::Scale : XKeyType::Position;
                        k.valuesPerKey = 3;
                    } else if (type == 3 || type == 4) {
                        k.type = XKeyType::Matrix;
                        k.valuesPerKey = 16;
                    } else {
                        lex_.fail("animation key type " + std::to_string(type));
                    }
                    // Each key is at least a time, a value count and its values.
                    const uint32_t n = count(2 + k.valuesPerKey, "animation key");
                    k.times.resize(n);
                    // Values are stored flat: key i's values start at i × valuesPerKey.
                    k.values.resize(static_cast<size_t>(n) * k.valuesPerKey);
                    for (uint32_t i = 0; i < n; ++i) {
                        k.times[i] = lex_.readUint();
                        const uint32_t nv = lex_.readUint();
                        if (nv != k.valuesPerKey) {
                            lex_.fail("animation key " + std::to_string(i) + " has " +
                                      std::to_string(nv) + " values, its type needs " +
                                      std::to_string(k.valuesPerKey));
                        }
                        for (uint32_t j = 0; j < nv; ++j) {
                            k.values[static_cast<size_t>(i) * nv + j] = lex_.readFloat();
                        }
                    }
                    a.keys.push_back(std::move(k));
                    closeObject(d);
                } else if (templ == "AnimationOptions") {
                    readOptionalUuid();
                    a.open = lex_.readUint() != 0;
                    a.positionQuality = lex_.readUint();
                    closeObject(d);
                } else if (templ == "Frame") {
                    // Some writers place the animated frame itself here.
                    a.frameName = h.name;
                    // The frame is parsed into a scratch frame and discarded; only its name is
                    // kept as the animated frame. A reference sets the name instead, and the last
                    // one wins.
                    XFrame scratch;
                    dispatch(templ, h, d, scratch, nullptr);
                } else {
                    skipObject(templ, d);
                }
            },
            [&](const std::string& name, const std::string&) { a.frameName = name; });
    }

    // An object the reader does not use: read member by member by its declaration, or by the
    // grammar alone when nothing declares its template.
    void skipObject(const std::string& templ, int depth) {
        // A declared template is read by its layout, members first. An undeclared one is read by
        // grammar alone.
        const int ti = findTemplate(templ);
        if (ti < 0) {
            skipUndeclared(depth);
            return;
        }
        peekUuid();
        readMembers(ti);
        const Template& tp = templates_[ti];
        children(
            depth,
            [&](const std::string& child, Head&, int d) {
                // Children must be allowed by the template's restriction, and they are skipped by
                // their own layouts.
                checkAllowed(tp, child);
                skipObject(child, d);
            },
            [&](const std::string& name, const std::string&) {
                // Only closed templates refuse references.
                if (tp.children == Template::Children::Closed) {
                    lex_.fail("reference to '" + name + "' in closed template " + tp.name);
                }
            });
    }

    // Values (numbers, strings, whole binary lists) in any layout, then child objects and
    // references; a word is always the template of a child object.
    void skipUndeclared(int depth) {
        // Numbers, strings, separators and whole binary lists are passed over; references are read
        // and dropped.
        peekUuid();
        for (;;) {
            poll();
            const Token t = lex_.nextValue();
            switch (t.kind) {
            case T::Int:
            case T::Float:
            case T::String:
            case T::Sep:
                continue;
            case T::CBrace:
                return;
            case T::OBrace: {
                std::string name, uuid;
                readReference(name, uuid);
                continue;
            }
            case T::Name: {
                const std::string templ(t.text);
                // A word that opens no object is taken as a string value in binary and rejected in
                // text.
                if (!opensObject()) {
                    if constexpr (Lexer::kNamesMayBeStrings) {
                        continue;
                    }
                    lex_.fail("expected '{' after " + templ);
                }
                objectHead(templ);
                if (depth + 1 > kMaxXNesting) {
                    lex_.fail("data objects nested more than " + std::to_string(kMaxXNesting) +
                              " deep");
                }
                skipObject(templ, depth + 1);
                continue;
            }
            case T::End:
                lex_.fail("file ends inside a data object");
            default:
                lex_.fail("unexpected token inside a data object");
            }
        }
    }

    // Whether what follows a word is an object's head: an optional name, then '{'.
    bool opensObject() {
        // Looks two tokens ahead on a copy of the lexer, then restores the saved copy, so nothing
        // is consumed.
        const Lexer saved = lex_;
        Token t = lex_.next();
        if (t.kind == T::Name || t.kind == T::Int) {
            t = lex_.next();
        }
        const bool opens = t.kind == T::OBrace;
        lex_ = saved;
        return opens;
    }

    // Open allows any child and Closed none. Restricted accepts an exact name, or a UUID equal,
    // case-insensitively, to that of the child's latest template.
    void checkAllowed(const Template& tp, const std::string& child) {
        if (tp.children == Template::Children::Open) {
            return;
        }
        if (tp.children == Template::Children::Closed) {
            lex_.fail(child + " inside closed template " + tp.name);
        }
        const int ci = findTemplate(child);
        for (const std::string& a : tp.allowed) {
            // Children whose template is undeclared can only match by name.
            if (a == child || (ci >= 0 && sameName(a, templates_[ci].uuid))) {
                return;
            }
        }
        lex_.fail(child + " is not allowed inside " + tp.name);
    }

    // Reads one object's members by layout, keeping each integer member's last value so later
    // arrays can take their sizes from it.
    void readMembers(int ti) {
        const Template& tp = templates_[ti];
        std::vector<uint32_t> values(tp.members.size(), 0);
        for (size_t i = 0; i < tp.members.size(); ++i) {
            const Member& m = tp.members[i];
            uint64_t n = 1;
            for (const auto& [fixed, ref] : m.dims) {
                // Both factors stay below 2^32, so the 64-bit product cannot wrap before the
                // check.
                n *= ref >= 0 ? values[ref] : fixed;
                if (n > 0xFFFFFFFFu) {
                    lex_.fail("array " + m.name + " is larger than a file can hold");
                }
            }
            // Elements of a template with no values need no bytes, so their arrays are not bounded
            // by the data left.
            const uint64_t each = m.prim != Prim::None ? 1 : templates_[m.templateIndex].minValues;
            if (!m.dims.empty() && !lex_.canHold(n, each * Lexer::kMinValueBytes)) {
                lex_.fail("array " + m.name + " of " + std::to_string(n) +
                          " elements is more than the file holds");
            }
            if (m.prim == Prim::None && each == 0) {
                continue; // elements of a layout without values take no room
            }
            for (uint64_t k = 0; k < n; ++k) {
                poll();
                if (m.prim == Prim::None) {
                    readMembers(m.templateIndex);
                } else if (m.prim == Prim::String) {
                    lex_.readString();
                } else if (m.prim == Prim::Float || m.prim == Prim::Double) {
                    lex_.readFloat();
                } else if (m.prim == Prim::Sword || m.prim == Prim::Sdword) {
                    // Signed values keep their bit pattern: a size of −1 becomes 4294967295
                    // elements, and the byte check then rejects it.
                    values[i] = static_cast<uint32_t>(lex_.readInt());
                } else {
                    values[i] = lex_.readUint();
                }
            }
        }
    }

    Lexer& lex_;
    XFile& out_;
    // Shared with the caller, so templates declared by the file accumulate in the same vector as
    // the standard ones.
    std::vector<Template>& templates_;
    // Each name's latest declaration: looked up once per object read.
    std::map<std::string, int, std::less<>> latest_;
    // Top-level materials in file order; references search from the newest.
    std::vector<XMaterial> namedMaterials_;
    // Copy budget left in bytes, reduced by spend().
    uint64_t copyBudget_;
    uint64_t lookupBudget_;
    uint32_t polls_ = 0;
};

// ---------------------------------------------------------------- compression

// Stops at `limit` inflated bytes: a deflate stream of a few dozen bytes fills a whole block,
// so a file's blocks could otherwise inflate to a thousand times its size.
std::vector<uint8_t> inflateBlocks(const uint8_t* p, const uint8_t* end, uint64_t limit,
                                   std::string& error) {
    // After a 4-byte total size, each block has a 16-bit raw size, a 16-bit packed size that
    // counts the 'C' 'K' marker, the marker, and raw deflate data.
    std::vector<uint8_t> out;
    size_t prevStart = 0;
    size_t block = 0;
    if (end - p < 4) {
        error = "byte 16: compressed file ends before its size";
        return {};
    }
    // The total size is not relied upon, blocks say what they hold; within the limit it sizes
    // the buffer once (pages are only touched as blocks fill them).
    uint32_t declared;
    std::memcpy(&declared, p, 4);
    out.reserve(std::min<uint64_t>(limit, declared));
    p += 4;
    // p is now at file offset 20 (16 header bytes plus the 4-byte size), so p − base gives file
    // offsets for messages.
    const uint8_t* base = p - 20;
    while (p < end) {
        if (end - p < 6) {
            error = "byte " + std::to_string(p - base) + ": compressed block header is cut off";
            return {};
        }
        uint16_t rawSize, packedSize;
        std::memcpy(&rawSize, p, 2);
        std::memcpy(&packedSize, p + 2, 2);
        // A packed size under 2 cannot hold the marker, and the block must fit in the bytes left.
        if (p[4] != 'C' || p[5] != 'K' || packedSize < 2 || end - p - 4 < packedSize) {
            error = "byte " + std::to_string(p - base) + ": compressed block " +
                    std::to_string(block) + " is malformed";
            return {};
        }
        if (platform::stopRequested()) {
            error = "byte " + std::to_string(p - base) + ": stopped";
            return {};
        }
        const size_t start = out.size();
        // Checked before growing, so the output never passes the limit.
        if (start + rawSize > limit) {
            error = "byte " + std::to_string(p - base) + ": compressed blocks inflate past " +
                    std::to_string(limit) + " bytes, the limit for a file of this size";
            return {};
        }
        if (start + rawSize > out.capacity()) {
            // Doubling, but never past the limit.
            out.reserve(
                std::min<uint64_t>(limit, std::max<uint64_t>(out.capacity() * 2, start + rawSize)));
        }
        out.resize(start + rawSize);
        z_stream z{};
        // Negative window bits mean raw deflate, with no zlib header or checksum.
        if (inflateInit2(&z, -15) != Z_OK) {
            error = "inflate could not start";
            return {};
        }
        // The previous block's output is the dictionary, so back-references may reach into it. A
        // raw stream takes its dictionary right after init.
        if (block > 0 && start > prevStart) {
            inflateSetDictionary(&z, out.data() + prevStart, static_cast<uInt>(start - prevStart));
        }
        z.next_in = const_cast<Bytef*>(p + 6);
        z.avail_in = packedSize - 2u;
        z.next_out = out.data() + start;
        z.avail_out = rawSize;
        const int r = inflate(&z, Z_FINISH);
        // Success means exactly rawSize bytes came out. Z_OK and Z_BUF_ERROR are accepted when the
        // output is full, even if the stream did not signal its end.
        const bool ok = (r == Z_STREAM_END || r == Z_OK || r == Z_BUF_ERROR) && z.avail_out == 0;
        inflateEnd(&z);
        if (!ok) {
            error = "byte " + std::to_string(p - base) + ": compressed block " +
                    std::to_string(block) + " does not inflate to its " + std::to_string(rawSize) +
                    " bytes";
            return {};
        }
        prevStart = start;
        // 4 bytes of sizes plus packedSize, which already counts the marker. Example: packedSize
        // 1000 puts the next block 1004 bytes on.
        p += 4 + packedSize;
        ++block;
    }
    return out;
}

// Parsed afresh on every call, with both budgets at 0; the text holds templates only.
std::vector<Template> standardTemplates() {
    std::vector<Template> templates;
    const std::string_view text = kStandardTemplates;
    TextLexer lex(text.data(), text.data() + text.size(), 1);
    XFile scratch;
    Parser<TextLexer>(lex, scratch, templates, 0, 0).parseFile();
    return templates;
}

struct Header {
    bool binary = false, compressed = false, doubles = false;
    uint32_t major = 0, minor = 0;
};

// Example: "xof 0302txt 0032" gives version 3.2, text and 32-bit floats. The format is the four
// bytes at offset 8 and the float size the four at offset 12.
bool readHeader(const uint8_t* d, size_t size, Header& h, std::string& error) {
    if (size < 16 || std::memcmp(d, "xof ", 4) != 0) {
        error = "byte 0: not an X file (no \"xof \" header)";
        return false;
    }
    // Exactly two decimal digits, so "0302" splits into 3 and 2.
    auto digits = [](const uint8_t* p, uint32_t& v) {
        v = 0;
        for (int i = 0; i < 2; ++i) {
            if (p[i] < '0' || p[i] > '9') {
                return false;
            }
            v = v * 10 + (p[i] - '0');
        }
        return true;
    };
    if (!digits(d + 4, h.major) || !digits(d + 6, h.minor)) {
        error = "byte 4: malformed version";
        return false;
    }
    const std::string_view format(reinterpret_cast<const char*>(d + 8), 4);
    // "txt " and "tzip" are text, "bin " and "bzip" binary; the two zip forms are compressed.
    if (format == "txt ") {
    } else if (format == "bin ") {
        h.binary = true;
    } else if (format == "tzip") {
        h.compressed = true;
    } else if (format == "bzip") {
        h.binary = h.compressed = true;
    } else {
        error = "byte 8: unknown format '" + std::string(format) + "'";
        return false;
    }
    const std::string_view floats(reinterpret_cast<const char*>(d + 12), 4);
    if (floats == "0064") {
        h.doubles = true;
    } else if (floats != "0032") {
        error = "byte 12: unknown float size '" + std::string(floats) + "'";
        return false;
    }
    return true;
}

} // namespace

XReadResult readXFile(const void* data, size_t size, XFile& out, const XReadLimits& limits) {
    XReadResult r;
    // out is reset first, so a failure never leaves data from an earlier read.
    out = XFile{};
    const auto* d = static_cast<const uint8_t*>(data);
    Header h;
    if (!readHeader(d, size, h, r.error)) {
        return r;
    }
    out.majorVersion = h.major;
    out.minorVersion = h.minor;
    out.doubles = h.doubles;
    out.encoding = h.compressed ? (h.binary ? XFile::Encoding::CompressedBinary
                                            : XFile::Encoding::CompressedText)
                                : (h.binary ? XFile::Encoding::Binary : XFile::Encoding::Text);
    std::vector<uint8_t> inflated;
    const uint8_t* body = d + 16;
    const uint8_t* end = d + size;
    // Budgets follow the bytes as stored: padding that compresses away buys nothing.
    auto budget = [size](uint64_t perByte, uint64_t floor, uint64_t cap) {
        // If size × perByte would exceed cap, the answer is cap anyway, and that comparison avoids
        // the overflow. Example: size 1000, perByte 64, floor 4096 gives 68096 when the cap is
        // larger.
        if (perByte != 0 && size > cap / perByte) {
            return cap;
        }
        return std::min(cap, size * perByte + floor);
    };
    if (h.compressed) {
        try {
            inflated = inflateBlocks(
                body, end, budget(limits.inflatePerByte, limits.inflateFloor, limits.inflateCap),
                r.error);
        } catch (const std::bad_alloc&) {
            r.error = "out of memory";
            return r;
        }
        if (!r.error.empty()) {
            return r;
        }
        body = inflated.data();
        end = body + inflated.size();
    }
    try {
        std::vector<Template> templates = standardTemplates();
        // Instancing by reference is legitimate; copies beyond this are a file lying.
        const uint64_t copies = budget(limits.copyPerByte, limits.copyFloor, limits.copyCap);
        if (h.binary) {
            // 16 counts the header, so offsets are file offsets for a plain binary file. For a
            // compressed one they count into the inflated data as if the header preceded it, which
            // the note below tells the reader.
            BinaryLexer lex(body, end, h.doubles, 16);
            Parser<BinaryLexer>(lex, out, templates, copies, limits.lookupVisits).parseFile();
        } else {
            TextLexer lex(reinterpret_cast<const char*>(body), reinterpret_cast<const char*>(end),
                          1);
            Parser<TextLexer>(lex, out, templates, copies, limits.lookupVisits).parseFile();
        }
    } catch (const XError& e) {
        r.error = e.what();
        if (h.compressed) {
            r.error += " (of the uncompressed data)";
        }
        return r;
    } catch (const std::bad_alloc&) {
        r.error = "out of memory";
        return r;
    }
    r.ok = true;
    return r;
}

namespace {

// Little-endian, low byte first.
void put16(std::vector<uint8_t>& o, uint16_t v) {
    o.push_back(static_cast<uint8_t>(v));
    o.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& o, uint32_t v) {
    put16(o, static_cast<uint16_t>(v));
    put16(o, static_cast<uint16_t>(v >> 16));
}

// Reverses guidText: the first three fields are stored in host byte order and the last eight as
// single bytes.
bool parseGuid(std::string_view s, uint8_t g[16]) {
    unsigned v[11];
    const std::string str(s);
    // All eleven fields must parse, or the UUID is malformed.
    if (std::sscanf(str.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &v[0], &v[1], &v[2],
                    &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10]) != 11) {
        return false;
    }
    std::memcpy(g, &v[0], 4);
    const uint16_t d2 = static_cast<uint16_t>(v[1]), d3 = static_cast<uint16_t>(v[2]);
    std::memcpy(g + 4, &d2, 2);
    std::memcpy(g + 6, &d3, 2);
    for (int i = 0; i < 8; ++i) {
        g[8 + i] = static_cast<uint8_t>(v[3 + i]);
    }
    return true;
}

} // namespace

// Runs of numbers outside templates become integer or float lists, and a change between the two
// starts a new list. Names, strings, braces and UUIDs become single tokens.
std::vector<uint8_t> xTextToBinary(const void* text, size_t size, std::string& error,
                                   bool doubleFloats) {
    const auto* d = static_cast<const uint8_t*>(text);
    Header h;
    if (!readHeader(d, size, h, error)) {
        return {};
    }
    if (h.binary || h.compressed) {
        error = "byte 8: not a text file";
        return {};
    }
    std::vector<uint8_t> o(d, d + 16);
    // Keeps "xof " and the version, and replaces the format and float size.
    std::memcpy(o.data() + 8, doubleFloats ? "bin 0064" : "bin 0032", 8);
    const char* p = reinterpret_cast<const char*>(d + 16);
    const char* end = reinterpret_cast<const char*>(d + size);
    std::vector<uint32_t> ints;
    std::vector<double> floats;
    // Writes any pending integer list, then any pending float list; the caller flushes before
    // switching kinds, so only one is ever pending.
    auto flush = [&] {
        if (!ints.empty()) {
            put16(o, kTokIntegerList);
            put32(o, static_cast<uint32_t>(ints.size()));
            for (uint32_t v : ints) {
                put32(o, v);
            }
            ints.clear();
        }
        if (!floats.empty()) {
            put16(o, kTokFloatList);
            put32(o, static_cast<uint32_t>(floats.size()));
            for (double d : floats) {
                // A double is written as two little-endian halves; otherwise it is narrowed to a
                // float.
                if (doubleFloats) {
                    uint64_t v;
                    std::memcpy(&v, &d, 8);
                    put32(o, static_cast<uint32_t>(v));
                    put32(o, static_cast<uint32_t>(v >> 32));
                } else {
                    const float f = static_cast<float>(d);
                    uint32_t v;
                    std::memcpy(&v, &f, 4);
                    put32(o, v);
                }
            }
            floats.clear();
        }
    };
    // Set by "template" and cleared by the next '}'. A template body has no nested braces, so its
    // first '}' ends it.
    bool inTemplate = false;
    try {
        TextLexer lex(p, end, 1);
        for (;;) {
            // Numbers are told from names by their first character.
            const std::string uuid = lex.tryUuid();
            if (!uuid.empty()) {
                flush();
                uint8_t g[16];
                if (!parseGuid(uuid, g)) {
                    lex.fail("malformed UUID");
                }
                put16(o, kTokGuid);
                o.insert(o.end(), g, g + 16);
                continue;
            }
            Token t = lex.nextNumberOrToken();
            if (t.kind == T::End) {
                break;
            }
            // Inside templates, integers are array sizes and stay single integer tokens.
            if (t.kind == T::Int && !inTemplate) {
                if (!floats.empty()) {
                    flush();
                }
                ints.push_back(t.u);
                continue;
            }
            // Example: "1.0 2 3.0" becomes a float list [1.0], an integer list [2] and a float
            // list [3.0]; BinaryLexer::readFloat accepts the integer list.
            if (t.kind == T::Float) {
                if (!ints.empty()) {
                    flush();
                }
                floats.push_back(t.f);
                continue;
            }
            // Outside templates, the lists need no separators, so they are dropped; inside
            // templates each one is written as a semicolon.
            if (t.kind == T::Sep && !inTemplate) {
                continue;
            }
            flush();
            switch (t.kind) {
            case T::Int:
                put16(o, kTokInteger);
                put32(o, t.u);
                break;
            case T::Name: {
                // Exact, case-sensitive match against the keyword text.
                uint16_t keyword = 0;
                for (const auto& k : kKeywords) {
                    if (t.text == k.text) {
                        keyword = k.token;
                    }
                }
                if (t.text == "template") {
                    inTemplate = true;
                }
                // Keywords become keyword tokens only inside templates, apart from "template"
                // itself; elsewhere the same words are written as names.
                if (keyword && (inTemplate || keyword == kTokTemplate)) {
                    put16(o, keyword);
                } else {
                    put16(o, kTokName);
                    put32(o, static_cast<uint32_t>(t.text.size()));
                    o.insert(o.end(), t.text.begin(), t.text.end());
                }
                break;
            }
            case T::String:
                put16(o, kTokString);
                put32(o, static_cast<uint32_t>(t.text.size()));
                o.insert(o.end(), t.text.begin(), t.text.end());
                // A plain semicolon token as the string's terminator, which stringBody accepts.
                put16(o, kTokSemicolon);
                break;
            case T::OBrace:
                put16(o, kTokOBrace);
                break;
            case T::CBrace:
                put16(o, kTokCBrace);
                inTemplate = false;
                break;
            case T::OBracket:
                put16(o, kTokOBracket);
                break;
            case T::CBracket:
                put16(o, kTokCBracket);
                break;
            case T::Dot:
                put16(o, kTokDot);
                break;
            case T::Sep:
                put16(o, kTokSemicolon);
                break;
            default:
                lex.fail("cannot encode this token");
            }
        }
        flush();
    } catch (const XError& e) {
        error = e.what();
        return {};
    }
    return o;
}

// Copies the header with the format changed to the zip form, stores the input's full size, header
// included, then deflates the body in 32 KiB blocks.
std::vector<uint8_t> xCompress(const void* file, size_t size, std::string& error) {
    const auto* d = static_cast<const uint8_t*>(file);
    Header h;
    if (!readHeader(d, size, h, error)) {
        return {};
    }
    if (h.compressed) {
        error = "byte 8: already compressed";
        return {};
    }
    std::vector<uint8_t> o(d, d + 16);
    std::memcpy(o.data() + 8, h.binary ? "bzip" : "tzip", 4);
    put32(o, static_cast<uint32_t>(size));
    constexpr size_t kBlock = 32768;
    // Room for one block plus slack; if deflate cannot finish within it, the result is not
    // Z_STREAM_END and the call fails.
    std::vector<uint8_t> packed(kBlock + 1024);
    for (size_t at = 16; at < size; at += kBlock) {
        const size_t n = std::min(kBlock, size - at);
        z_stream z{};
        deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
        // Only the last block can be short, so the 32 KiB before any later block are all input.
        // They become its dictionary, matching inflateBlocks, which uses the previous block's
        // output.
        if (at > 16) {
            deflateSetDictionary(&z, d + at - kBlock, kBlock);
        }
        z.next_in = const_cast<Bytef*>(d + at);
        z.avail_in = static_cast<uInt>(n);
        z.next_out = packed.data();
        z.avail_out = static_cast<uInt>(packed.size());
        const int r = deflate(&z, Z_FINISH);
        const size_t produced = packed.size() - z.avail_out;
        deflateEnd(&z);
        if (r != Z_STREAM_END) {
            error = "deflate failed";
            return {};
        }
        put16(o, static_cast<uint16_t>(n));
        // The packed size counts the two marker bytes. At most 33794, so it fits the 16-bit field.
        put16(o, static_cast<uint16_t>(produced + 2));
        o.push_back('C');
        o.push_back('K');
        o.insert(o.end(), packed.begin(), packed.begin() + static_cast<long>(produced));
    }
    return o;
}

} // namespace tavik::d3dx
