// The effect preprocessor: #include through a handler, object- and function-like #define,
// #undef, #if/#ifdef/#ifndef/#elif/#else/#endif with integer expressions, #error; #pragma and
// #line are dropped. Every output line remembers the file and line it came from.
#include <algorithm>
#include <cctype>
#include <climits>
#include <set>
#include <unordered_map>

#include "platform/d3dx/effect/effect_source.h"
#include "platform/stop_request.h"

namespace tavik::d3dx {

// Scanning starts just after the opening quote, and a backslash always consumes the next
// character, so an escaped quote does not close the literal. Example: for the text "a\"b" with the
// quote at 0, i visits 1, jumps from 2 to 4, stops on the quote at 5 and returns 6. When a line
// end stops the scan, the result lies just past that newline, so callers copy the newline along
// with the literal.
size_t stringLiteralEnd(const std::string& text, size_t open, bool lineEnds) {
    size_t i = open + 1;
    while (i < text.size() && text[i] != '"' && !(lineEnds && text[i] == '\n')) {
        i += text[i] == '\\' && i + 1 < text.size() ? 2 : 1;
    }
    return std::min(i + 1, text.size());
}

std::string PreprocessedText::where(int outputLine) const {
    if (outputLine >= 1 && static_cast<size_t>(outputLine) <= lines.size()) {
        const SourceLocation& l = lines[outputLine - 1];
        return files[l.file] + "(" + std::to_string(l.line) + ")";
    }
    return files.empty() ? std::string("(effect)") : files[0];
}

namespace {

// walk fails once depth exceeds this, so the main file at depth 0 can have 32 levels of nested
// includes below it.
constexpr int kMaxIncludeDepth = 32;
// Bounds how deeply expand may recurse into replacement text: one level per macro found inside
// another macro's replacement.
constexpr int kMaxExpansionDepth = 64;
// Caps the total preprocessed text in emit, and also the text that the expansion of a single line
// may build up.
constexpr size_t kMaxOutput = 16u << 20;
// Every logical line makes one output line, so a file with more lines than this fails anyway;
// splitting stops there.
constexpr size_t kMaxOutputLines = 1u << 20;
// Headers that include the next one twice without guards double the work per level: the
// directives followed and the text gone through (every pass over a file counts) are bounded.
constexpr size_t kMaxIncludes = 4096;
// A single running total across the main file and every walk of every header. A header included
// three times counts three times.
constexpr size_t kMaxTextRead = 64u << 20;

// The cast to unsigned char keeps std::isalpha away from negative char values, which it does not
// accept; isIdentChar does the same.
bool isIdentStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool isIdentChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Object-like macros have functionLike false and no params. The body is the replacement text with
// its outer spaces and tabs trimmed when it comes from #define.
struct Macro {
    bool functionLike = false;
    std::vector<std::string> params;
    std::string body;
};

// Comments become spaces (newlines inside block comments are kept); strings are left alone.
std::string stripComments(const std::string& in) {
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size();) {
        const char c = in[i];
        if (c == '"') {
            const size_t start = i;
            i = stringLiteralEnd(in, i, true);
            out.append(in, start, i - start);
        } else if (c == '/' && i + 1 < in.size() && in[i + 1] == '/') {
            // The scan stops on the newline and does not consume it, so the line still ends and
            // physical line numbers stay right.
            while (i < in.size() && in[i] != '\n') {
                ++i;
            }
            out += ' ';
        } else if (c == '/' && i + 1 < in.size() && in[i + 1] == '*') {
            // The single space keeps the tokens on either side of the comment apart. Each newline
            // inside the comment is copied, so the lines that follow keep their numbers.
            i += 2;
            out += ' ';
            while (i < in.size() && !(in[i] == '*' && i + 1 < in.size() && in[i + 1] == '/')) {
                if (in[i] == '\n') {
                    out += '\n';
                }
                ++i;
            }
            // An unclosed block comment runs to the end of the text. The min stops i from passing
            // the size.
            i = std::min(i + 2, in.size());
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// A file split into logical lines once; each #include of it walks these again.
struct SourceFile {
    std::vector<std::pair<std::string, int>> lines;
    int lastLine = 0;
    size_t size = 0;
    int index = 0; // into PreprocessedText::files
    bool once = false;
    bool entered = false;
};

// Comments stripped and physical lines joined by backslash continuations into logical lines.
void splitLines(const std::string& text, SourceFile& f) {
    // f.size is the length before comments are stripped. walk and lookUp charge this length
    // against kMaxTextRead.
    const std::string clean = stripComments(text);
    f.size = text.size();
    std::vector<std::pair<std::string, int>>& lines = f.lines;
    int lineNo = 1;
    std::string pending;
    int pendingLine = 1;
    size_t pos = 0;
    // The condition is pos <= size, so a last line without a newline is still taken. A text that
    // ends in '\n' gives one empty final line: "a\n" yields ("a",1) and ("",2), and lastLine
    // becomes 2. Once the line count passes kMaxOutputLines, splitting stops, and emit then
    // rejects the output.
    while (pos <= clean.size() && lines.size() <= kMaxOutputLines) {
        size_t nl = clean.find('\n', pos);
        if (nl == std::string::npos) {
            nl = clean.size();
        }
        std::string line = clean.substr(pos, nl - pos);
        // Drops the carriage return of CRLF line ends, so a backslash before "\r\n" still counts
        // as a continuation.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // A logical line takes the number of its first physical line, so a directive continued
        // over several lines is reported where it starts.
        if (pending.empty()) {
            pendingLine = lineNo;
        }
        if (!line.empty() && line.back() == '\\') {
            line.pop_back();
            pending += line;
        } else {
            pending += line;
            lines.emplace_back(std::move(pending), pendingLine);
            pending.clear();
        }
        ++lineNo;
        pos = nl + 1;
    }
    // Catches a final line that ends in a backslash with no newline after it, and anything still
    // pending when the line cap stopped the loop.
    if (!pending.empty() && lines.size() <= kMaxOutputLines) {
        lines.emplace_back(std::move(pending), pendingLine);
    }
    // lineNo has moved one past the last physical line, so this is the file's number of physical
    // lines. It is used to place the "#if without #endif" error.
    f.lastLine = lineNo - 1;
}

class Preprocessor {
public:
    // includes_, out_ and error_ are references, so the handler, the output and the error string
    // must outlive the preprocessor.
    Preprocessor(const IncludeHandler& includes, PreprocessedText& out, std::string& error)
        : includes_(includes), out_(out), error_(error) {}

    // Public so that preprocess can seed the caller's defines before run. #define, #undef and #if
    // all read it, and it is shared across every included file.
    std::map<std::string, Macro> macros;

    // The main file gets index 0, matching out.files[0] pushed by preprocess. It is not stored in
    // files_, so an #include that names it is read through the handler as a separate file.
    bool run(const std::string& text) {
        SourceFile main;
        splitLines(text, main);
        return walk(main, 0);
    }

    // Each call keeps its own conditional stack, so an #if opened in a header must be closed in
    // that same header. Every logical line produces exactly one output line, tagged with this file
    // and its line number.
    bool walk(SourceFile& source, int depth) {
        const int file = source.index;
        if (depth > kMaxIncludeDepth) {
            return fail(file, 0, "#include nested too deeply");
        }
        // Written as a subtraction from the remaining budget so the sum cannot overflow.
        if (source.size > kMaxTextRead - textRead_) {
            return fail(file, 0,
                        "more than " + std::to_string(kMaxTextRead >> 20) +
                            " MiB of effect text gone through (each #include counts again)");
        }
        textRead_ += source.size;

        // parentActive records whether the enclosing region was live. taken records whether any
        // branch has been chosen yet. sawElse makes a later #elif or #else fail.
        struct Conditional {
            bool parentActive;
            bool active;
            bool taken;
            bool sawElse;
        };
        std::vector<Conditional> stack;
        auto active = [&] { return stack.empty() || stack.back().active; };

        for (const auto& [line, number] : source.lines) {
            // Checked once per logical line, so a long file or a deep include chain can be
            // interrupted.
            if (platform::stopRequested()) {
                return fail(file, number, "stopped: a stop was requested");
            }
            size_t i = 0;
            while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) {
                ++i;
            }
            // The '#' may have whitespace before it and between it and the name. `rest` keeps
            // everything after the name, leading space included.
            if (i < line.size() && line[i] == '#') {
                ++i;
                while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) {
                    ++i;
                }
                size_t j = i;
                while (j < line.size() && isIdentChar(line[j])) {
                    ++j;
                }
                const std::string directive = line.substr(i, j - i);
                std::string rest = line.substr(j);
                // Inside a skipped region the condition is never evaluated, so a malformed
                // expression there raises no error. An entry is still pushed, with value false, so
                // its #endif pairs correctly.
                if (directive == "if" || directive == "ifdef" || directive == "ifndef") {
                    bool value = false;
                    if (active()) {
                        if (directive == "if") {
                            long long v = 0;
                            if (!evaluate(rest, file, number, v)) {
                                return false;
                            }
                            value = v != 0;
                        } else {
                            const std::string name = firstIdentifier(rest);
                            if (name.empty()) {
                                return fail(file, number, "#" + directive + " needs a name");
                            }
                            value = macros.count(name) != 0;
                            value = directive == "ifdef" ? value : !value;
                        }
                    }
                    // Example: "#if 0", "#elif 1", "#else". #if pushes {T,F,F,F}. #elif evaluates
                    // 1, giving active true and taken true. #else then sets active to true &&
                    // !true, which is false.
                    stack.push_back({active(), active() && value, value, false});
                } else if (directive == "elif") {
                    if (stack.empty() || stack.back().sawElse) {
                        return fail(file, number, "#elif without #if");
                    }
                    Conditional& c = stack.back();
                    bool value = false;
                    // Once a branch has been taken, or the parent is inactive, later #elif
                    // expressions are not parsed at all.
                    if (c.parentActive && !c.taken) {
                        long long v = 0;
                        if (!evaluate(rest, file, number, v)) {
                            return false;
                        }
                        value = v != 0;
                    }
                    c.active = c.parentActive && !c.taken && value;
                    c.taken = c.taken || value;
                } else if (directive == "else") {
                    if (stack.empty() || stack.back().sawElse) {
                        return fail(file, number, "#else without #if");
                    }
                    Conditional& c = stack.back();
                    c.active = c.parentActive && !c.taken;
                    c.taken = true;
                    c.sawElse = true;
                } else if (directive == "endif") {
                    if (stack.empty()) {
                        return fail(file, number, "#endif without #if");
                    }
                    stack.pop_back();
                } else if (!active()) {
                    // Other directives in skipped blocks are not looked at.
                } else if (directive == "define") {
                    if (!define(rest, file, number)) {
                        return false;
                    }
                } else if (directive == "undef") {
                    // An unknown name, or text that does not start with an identifier, erases
                    // nothing.
                    macros.erase(firstIdentifier(rest));
                } else if (directive == "include") {
                    if (!include(rest, file, number, depth)) {
                        return false;
                    }
                } else if (directive == "error") {
                    // rest keeps its leading space, so "#error bad" becomes "file(7): #error bad".
                    return fail(file, number, "#error" + rest);
                } else if (directive == "pragma" && firstIdentifier(rest) == "once") {
                    source.once = true;
                } else if (directive == "pragma" || directive == "line" || directive.empty()) {
                    // Nothing the effect needs.
                } else {
                    return fail(file, number, "unknown directive #" + directive);
                }
                // Directive lines leave an empty output line, so the output keeps one line per
                // logical input line.
                if (!emit("", file, number)) {
                    return false;
                }
                continue;
            }
            // Skipped text is likewise replaced by an empty line instead of being dropped.
            if (!active()) {
                if (!emit("", file, number)) {
                    return false;
                }
                continue;
            }
            // The hidden set starts empty for each line, so a macro's self-reference is blocked
            // only during its own expansion.
            std::string expanded;
            std::set<std::string> hidden;
            if (!expand(line, hidden, 0, expanded, file, number)) {
                return false;
            }
            if (!emit(expanded, file, number)) {
                return false;
            }
        }
        // An #if left open at the end of the file is reported at the file's last physical line.
        if (!stack.empty()) {
            return fail(file, source.lastLine, "#if without #endif");
        }
        return true;
    }

    bool fail(int file, int line, const std::string& message) {
        error_ = out_.files[file] + "(" + std::to_string(line) + "): " + message;
        return false;
    }

private:
    // Empty lines count too: a header of directives alone still makes one per line.
    bool emit(const std::string& text, int file, int line) {
        // Comparing against what remains avoids overflow. The +1 is for the newline that emit
        // appends.
        if (text.size() + 1 > kMaxOutput - out_.text.size()) {
            return fail(file, line, "preprocessed text too large");
        }
        if (out_.lines.size() >= kMaxOutputLines) {
            return fail(file, line,
                        "preprocessed text too long (more than " + std::to_string(kMaxOutputLines) +
                            " lines)");
        }
        out_.text += text;
        out_.text += '\n';
        out_.lines.push_back({file, line});
        return true;
    }

    // Only whitespace may come before the identifier. Example: " FOO bar" gives "FOO", but "(FOO)"
    // or "1FOO" gives "". Callers treat the empty result as no name.
    static std::string firstIdentifier(const std::string& s) {
        size_t i = 0;
        while (i < s.size() && !isIdentStart(s[i])) {
            if (!std::isspace(static_cast<unsigned char>(s[i]))) {
                return "";
            }
            ++i;
        }
        size_t j = i;
        while (j < s.size() && isIdentChar(s[j])) {
            ++j;
        }
        return s.substr(i, j - i);
    }

    bool define(const std::string& rest, int file, int line) {
        size_t i = 0;
        while (i < rest.size() && std::isspace(static_cast<unsigned char>(rest[i]))) {
            ++i;
        }
        size_t j = i;
        while (j < rest.size() && isIdentChar(rest[j])) {
            ++j;
        }
        // The name must begin with a letter or underscore, so "#define 1X" fails.
        if (j == i || !isIdentStart(rest[i])) {
            return fail(file, line, "#define needs a name");
        }
        Macro m;
        const std::string name = rest.substr(i, j - i);
        // A macro is function-like only when '(' directly follows the name: "#define F (x)"
        // defines an object-like F whose body is "(x)".
        if (j < rest.size() && rest[j] == '(') {
            m.functionLike = true;
            // The parameter list ends at the first ')'.
            const size_t close = rest.find(')', j);
            if (close == std::string::npos) {
                return fail(file, line, "unterminated macro parameter list");
            }
            std::string params = rest.substr(j + 1, close - j - 1);
            size_t p = 0;
            // Parameters are split on commas and trimmed, and empty pieces are dropped. So "()"
            // declares no parameters, and "(a,,b)" declares two.
            while (p <= params.size()) {
                size_t comma = params.find(',', p);
                if (comma == std::string::npos) {
                    comma = params.size();
                }
                std::string param = params.substr(p, comma - p);
                param.erase(0, param.find_first_not_of(" \t"));
                param.erase(param.find_last_not_of(" \t") + 1);
                if (!param.empty()) {
                    m.params.push_back(param);
                }
                p = comma + 1;
            }
            j = close + 1;
        }
        // On an all-blank body, find_first_not_of returns npos, so both erases empty the body. An
        // empty body is valid.
        m.body = rest.substr(j);
        m.body.erase(0, m.body.find_first_not_of(" \t"));
        m.body.erase(m.body.find_last_not_of(" \t") + 1);
        // Redefining a name replaces the old macro without a message.
        macros[name] = std::move(m);
        return true;
    }

    bool include(const std::string& rest, int file, int line, int depth) {
        // Both "name" and <name> are accepted and resolved the same way. The closing character is
        // a quote for the first form and '>' for the second.
        const size_t open = rest.find_first_of("\"<");
        if (open == std::string::npos) {
            return fail(file, line, "#include needs a file name");
        }
        const size_t close = rest.find(rest[open] == '"' ? '"' : '>', open + 1);
        if (close == std::string::npos) {
            return fail(file, line, "#include needs a file name");
        }
        const std::string name = rest.substr(open + 1, close - open - 1);
        // Beside the including file first, then from the top, as the effect compiler's default
        // handler looks. A name that would climb above the top (or is absolute) goes to the
        // handler as written, for the data source to refuse.
        const std::string includer = out_.files[file];
        // The includer's folder keeps its trailing separator. Example: includer "fx/main.fx" with
        // name "../common/a.fxh" gives beside "common/a.fxh". The top form climbs above the root,
        // so it is empty and the name goes to the handler as written.
        const size_t slash = includer.find_last_of("/\\");
        const std::string beside =
            slash == std::string::npos ? "" : underFolder(includer.substr(0, slash + 1), name);
        std::string top = underFolder("", name);
        if (top.empty()) {
            top = name;
        }
        SourceFile* found = nullptr;
        // Only a lookUp failure, such as a size limit, stops the include here. A missing file
        // leaves `found` null and the next path is tried.
        if (!beside.empty() && !lookUp(beside, file, line, found)) {
            return false;
        }
        // The top path is skipped when it is the same as the beside path, so the handler is not
        // asked twice for one name.
        if (!found && beside != top && !lookUp(top, file, line, found)) {
            return false;
        }
        if (!found) {
            return fail(file, line,
                        "cannot open include file '" + name + "'" +
                            (beside.empty() || beside == top
                                 ? std::string()
                                 : " (looked for '" + beside + "' and '" + top + "')"));
        }
        SourceFile& f = *found;
        if (f.once && f.entered) {
            return true;
        }
        if (++includesFollowed_ > kMaxIncludes) {
            return fail(file, line,
                        "more than " + std::to_string(kMaxIncludes) +
                            " #include directives followed; include guards or #pragma once "
                            "keep a header to one pass");
        }
        f.entered = true;
        // The nested walk writes into the same output, so the header's lines appear in place of
        // the #include line. The #include line itself still emits its empty line after this
        // returns.
        return walk(f, depth + 1);
    }

    // `found` is the file read once under that name, or null when the handler has none (asked
    // once per name, so a header met again costs no second look-up).
    bool lookUp(const std::string& path, int file, int line, SourceFile*& found) {
        // Results are cached by resolved path. A file is read and split once, and its SourceFile,
        // with its once and entered flags, is reused on every later include.
        found = nullptr;
        if (const auto it = files_.find(path); it != files_.end()) {
            found = &it->second;
            return true;
        }
        if (missing_.count(path)) {
            return true;
        }
        std::string text;
        // An empty handler means no includes can be found, and every name is recorded as missing.
        if (!includes_ || !includes_(path, text)) {
            missing_.insert(path);
            return true;
        }
        // This checks only that the text would fit the budget. walk adds the size when it enters
        // the file.
        if (text.size() > kMaxTextRead - textRead_) {
            return fail(file, line,
                        "more than " + std::to_string(kMaxTextRead >> 20) +
                            " MiB of effect text gone through (each #include counts again)");
        }
        // References into an unordered_map stay valid when it rehashes, so `found` and the
        // SourceFile that the enclosing walk holds survive new headers being inserted during
        // nested includes.
        SourceFile& f = files_[path];
        splitLines(text, f);
        // The new file's index is its position in out.files, which is what SourceLocation and fail
        // use to name it.
        f.index = static_cast<int>(out_.files.size());
        out_.files.push_back(path);
        found = &f;
        return true;
    }

    // `name` in `folder` (empty: the top), "." and ".." worked out by name with the folder's
    // separator (else the name's first); empty when the name is absolute or climbs above the top.
    static std::string underFolder(const std::string& folder, const std::string& name) {
        // A leading slash or backslash, or any ':' such as a drive letter, marks the name as
        // absolute.
        if (name.empty() || name[0] == '/' || name[0] == '\\' ||
            name.find(':') != std::string::npos) {
            return "";
        }
        const std::string joined = folder + name;
        const size_t first = joined.find_first_of("/\\");
        // The first separator in the joined path sets the style: folder "fx\" with name "a/b.fxh"
        // gives "fx\a\b.fxh".
        const char separator = first == std::string::npos ? '/' : joined[first];
        std::vector<std::string> parts;
        for (size_t from = 0; from <= joined.size();) {
            size_t to = joined.find_first_of("/\\", from);
            if (to == std::string::npos) {
                to = joined.size();
            }
            const std::string part = joined.substr(from, to - from);
            // ".." removes the previous part, and climbing past the first part yields "". Empty
            // parts, from doubled separators, and "." parts are dropped.
            if (part == "..") {
                if (parts.empty()) {
                    return "";
                }
                parts.pop_back();
            } else if (!part.empty() && part != ".") {
                parts.push_back(part);
            }
            from = to + 1;
        }
        std::string out;
        for (const std::string& part : parts) {
            out += (out.empty() ? "" : std::string(1, separator)) + part;
        }
        return out;
    }

    // Macro expansion of one logical line; `hidden` holds the macros being expanded.
    bool expand(const std::string& in, std::set<std::string>& hidden, int depth, std::string& out,
                int file, int line) {
        // Each macro met inside a replacement adds one level, so mutually nested macros stop at
        // kMaxExpansionDepth.
        if (depth > kMaxExpansionDepth) {
            return fail(file, line, "macro expansion nested too deeply");
        }
        if (platform::stopRequested()) {
            return fail(file, line, "stopped: a stop was requested");
        }
        for (size_t i = 0; i < in.size();) {
            const char c = in[i];
            // String literals are copied whole, so macro names inside them are never replaced.
            // Logical lines hold no newlines, so lineEnds is false.
            if (c == '"') {
                const size_t start = i;
                i = stringLiteralEnd(in, i, false);
                out.append(in, start, i - start);
                continue;
            }
            if (std::isdigit(static_cast<unsigned char>(c))) {
                // Numbers (with suffixes like 1.0f or 0x10) are not macro names.
                const size_t start = i;
                // The number runs over letters, digits, underscores and dots, so "0xFF", "2.5f"
                // and "1e5" pass whole and "xFF" is never looked up as a macro.
                while (i < in.size() && (isIdentChar(in[i]) || in[i] == '.')) {
                    ++i;
                }
                out.append(in, start, i - start);
                continue;
            }
            if (!isIdentStart(c)) {
                out += c;
                ++i;
                continue;
            }
            size_t j = i;
            while (j < in.size() && isIdentChar(in[j])) {
                ++j;
            }
            const std::string word = in.substr(i, j - i);
            auto it = macros.find(word);
            // A macro already being expanded is left as written, which ends self-reference: with
            // "#define A A+1", "A" becomes "A+1".
            if (it == macros.end() || hidden.count(word)) {
                out += word;
                i = j;
                continue;
            }
            const Macro& m = it->second;
            std::string replacement = m.body;
            if (m.functionLike) {
                size_t k = j;
                while (k < in.size() && std::isspace(static_cast<unsigned char>(in[k]))) {
                    ++k;
                }
                // A function-like macro's name with no '(' after it is kept as a plain word.
                if (k >= in.size() || in[k] != '(') {
                    out += word;
                    i = j;
                    continue;
                }
                std::vector<std::string> args;
                std::string arg;
                int level = 0;
                ++k;
                // Commas split arguments only at the outermost level, so F(g(a,b),c) gets two
                // arguments. Every other character, including inner parentheses, goes into the
                // current argument.
                for (; k < in.size(); ++k) {
                    const char a = in[k];
                    if (a == '(') {
                        ++level;
                    } else if (a == ')') {
                        if (level == 0) {
                            break;
                        }
                        --level;
                    } else if (a == ',' && level == 0) {
                        args.push_back(arg);
                        arg.clear();
                        continue;
                    }
                    arg += a;
                }
                if (k >= in.size()) {
                    return fail(file, line, "unterminated call of macro " + word);
                }
                args.push_back(arg);
                // F() for a macro with no parameters yields a single blank argument, which is
                // dropped so the counts match. A one-parameter macro called as F() receives one
                // empty argument.
                if (args.size() == 1 && m.params.empty() && trim(args[0]).empty()) {
                    args.clear();
                }
                if (args.size() != m.params.size()) {
                    return fail(file, line,
                                "macro " + word + " takes " + std::to_string(m.params.size()) +
                                    " arguments");
                }
                // Arguments are substituted as written, without expanding them first. The rescan
                // below expands them together with the body. Example: with SQ(x) as ((x)*(x)),
                // "SQ(a+1)" becomes "((a+1)*(a+1))".
                replacement = substitute(m, args);
                j = k + 1;
            }
            // The name stays hidden only while its own replacement is rescanned. It is erased
            // afterwards, so the same macro can appear again later on the line.
            hidden.insert(word);
            std::string nested;
            const bool ok = expand(replacement, hidden, depth + 1, nested, file, line);
            hidden.erase(word);
            if (!ok) {
                return false;
            }
            // Checks the growth of this one line before appending.
            if (out.size() + nested.size() > kMaxOutput) {
                return fail(file, line, "macro expansion too large");
            }
            out += nested;
            i = j;
        }
        return true;
    }

    // Only spaces and tabs are trimmed. An all-blank string gives "".
    static std::string trim(const std::string& s) {
        const size_t a = s.find_first_not_of(" \t");
        if (a == std::string::npos) {
            return "";
        }
        return s.substr(a, s.find_last_not_of(" \t") - a + 1);
    }

    // A parameter's argument as a string literal, for the # operator.
    static std::string stringize(const std::string& arg) {
        // Quotes and backslashes in the trimmed argument are escaped: the argument "a" becomes
        // "\"a\"".
        std::string out = "\"";
        for (const char c : trim(arg)) {
            if (c == '"' || c == '\\') {
                out += '\\';
            }
            out += c;
        }
        return out + "\"";
    }

    static std::string substitute(const Macro& m, const std::vector<std::string>& args) {
        std::string out;
        const std::string& b = m.body;
        // This reads the identifier that starts at `from`, sets `end` just past it, and returns
        // the matching parameter or params.end().
        auto parameter = [&](size_t from, size_t& end) {
            end = from;
            while (end < b.size() && isIdentChar(b[end])) {
                ++end;
            }
            return std::find(m.params.begin(), m.params.end(), b.substr(from, end - from));
        };
        for (size_t i = 0; i < b.size();) {
            if (b[i] == '"') {
                // Names inside a string literal are not parameters.
                const size_t j = stringLiteralEnd(b, i, false);
                out.append(b, i, j - i);
                i = j;
                continue;
            }
            // '#' followed by optional spaces or tabs and then a parameter name is stringized. Any
            // other '#' falls through and is copied as an ordinary character.
            if (b[i] == '#' && b.compare(i, 2, "##") != 0) {
                size_t k = i + 1;
                while (k < b.size() && (b[k] == ' ' || b[k] == '\t')) {
                    ++k;
                }
                size_t end = k;
                const auto p =
                    k < b.size() && isIdentStart(b[k]) ? parameter(k, end) : m.params.end();
                if (p != m.params.end()) {
                    out += stringize(args[p - m.params.begin()]);
                    i = end;
                    continue;
                }
            }
            // "##" removes the whitespace on both sides, so its neighbours join: with CAT(a,b)
            // defined as a ## b, "CAT(x, 1)" becomes "x1", because the arguments are trimmed.
            if (b.compare(i, 2, "##") == 0) {
                while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) {
                    out.pop_back();
                }
                i += 2;
                while (i < b.size() && std::isspace(static_cast<unsigned char>(b[i]))) {
                    ++i;
                }
                continue;
            }
            if (!isIdentStart(b[i])) {
                out += b[i++];
                continue;
            }
            size_t j = i;
            const auto p = parameter(i, j);
            // Each parameter is replaced by its trimmed argument. Other identifiers are copied
            // whole, so a parameter named a does not match inside "ab".
            out += p == m.params.end() ? b.substr(i, j - i) : trim(args[p - m.params.begin()]);
            i = j;
        }
        return out;
    }

    // #if expressions: integers, defined(), operators of C; unknown names are 0.
    bool evaluate(const std::string& text, int file, int line, long long& value) {
        std::string withDefined;
        for (size_t i = 0; i < text.size();) {
            // "defined" must stand as a word on its own, so "undefined" or "definedX" are left
            // alone.
            if (text.compare(i, 7, "defined") == 0 &&
                (i + 7 >= text.size() || !isIdentChar(text[i + 7])) &&
                (i == 0 || !isIdentChar(text[i - 1]))) {
                size_t k = i + 7;
                // Spaces, tabs and '(' before the name are skipped, and spaces and ')' after it.
                // Example: "defined(FOO) && X" with FOO defined becomes " 1 && X", which yields 0
                // when X is unknown.
                while (k < text.size() && (text[k] == ' ' || text[k] == '\t' || text[k] == '(')) {
                    ++k;
                }
                size_t e = k;
                while (e < text.size() && isIdentChar(text[e])) {
                    ++e;
                }
                // The replacement happens before expansion, so the macro name after "defined" is
                // never itself expanded.
                withDefined += macros.count(text.substr(k, e - k)) ? " 1 " : " 0 ";
                while (e < text.size() && (text[e] == ' ' || text[e] == ')')) {
                    ++e;
                }
                i = e;
                continue;
            }
            withDefined += text[i++];
        }
        std::string expanded;
        std::set<std::string> hidden;
        if (!expand(withDefined, hidden, 0, expanded, file, line)) {
            return false;
        }
        // The parser state lives in members and is reset here for every #if or #elif.
        expr_ = expanded;
        pos_ = 0;
        exprError_.clear();
        value = ternary(0);
        skipSpace();
        // The whole expression must be consumed: "1 2" parses 1 and then fails on the leftover
        // "2".
        if (exprError_.empty() && pos_ != expr_.size()) {
            exprError_ = "unexpected text in #if expression";
        }
        if (!exprError_.empty()) {
            return fail(file, line, exprError_);
        }
        return true;
    }

    void skipSpace() {
        while (pos_ < expr_.size() && std::isspace(static_cast<unsigned char>(expr_[pos_]))) {
            ++pos_;
        }
    }
    // Spaces are skipped before each operator is matched.
    bool accept(const char* op) {
        skipSpace();
        const size_t n = std::char_traits<char>::length(op);
        if (expr_.compare(pos_, n, op) == 0) {
            // "<" must not take the first half of "<<" or "<=", and so on.
            if (n == 1 && pos_ + 1 < expr_.size()) {
                const char next = expr_[pos_ + 1];
                const char c = op[0];
                if ((c == '<' || c == '>') && (next == c || next == '=')) {
                    return false;
                }
                if ((c == '&' || c == '|') && next == c) {
                    return false;
                }
                if ((c == '!' || c == '=') && next == '=') {
                    return false;
                }
            }
            pos_ += n;
            return true;
        }
        return false;
    }
    // Both limits are at 200 levels. Every nested parenthesis, prefix operator or ternary branch
    // adds one, which bounds the recursion.
    long long ternary(int depth) {
        if (depth > 200) {
            exprError_ = "#if expression nested too deeply";
            return 0;
        }
        // The branches call ternary again, so "a ? b : c ? d : e" groups to the right.
        const long long c = binary(0, depth);
        if (accept("?")) {
            const long long a = ternary(depth + 1);
            if (!accept(":")) {
                exprError_ = "expected ':' in #if expression";
                return 0;
            }
            const long long b = ternary(depth + 1);
            return c ? a : b;
        }
        return c;
    }
    long long binary(int level, int depth) {
        // Precedence runs from lowest to highest, one row per level. Within a row, two-character
        // operators come before one-character ones, so "<=" is tried before "<".
        static const std::vector<std::vector<const char*>> levels = {{"||"},
                                                                     {"&&"},
                                                                     {"|"},
                                                                     {"^"},
                                                                     {"&"},
                                                                     {"==", "!="},
                                                                     {"<=", ">=", "<", ">"},
                                                                     {"<<", ">>"},
                                                                     {"+", "-"},
                                                                     {"*", "/", "%"}};
        if (level >= static_cast<int>(levels.size())) {
            return unary(depth);
        }
        // The loop applies operators from left to right: "1 + 2 * 3" takes 1, accepts "+", and
        // gets 6 from the higher level, giving 7, while "8 - 2 - 1" gives 5.
        long long left = binary(level + 1, depth);
        for (;;) {
            const char* matched = nullptr;
            for (const char* op : levels[level]) {
                if (accept(op)) {
                    matched = op;
                    break;
                }
            }
            // Once an error is recorded, parsing unwinds with the value so far. evaluate reports
            // the message and ignores the value.
            if (!matched || !exprError_.empty()) {
                return left;
            }
            const long long right = binary(level + 1, depth);
            const std::string op = matched;
            if ((op == "/" || op == "%") && right == 0) {
                exprError_ = "division by zero in #if expression";
                return 0;
            }
            // +, -, * and << are computed on unsigned values, so they wrap instead of overflowing
            // a signed value. The shift count is masked to 0..63: 1 << 65 gives 2.
            const auto ul = static_cast<unsigned long long>(left);
            const auto shift = static_cast<unsigned>(right) & 63u;
            // Comparisons and logical operators give 0 or 1. LLONG_MIN / -1 is defined to give
            // LLONG_MIN, and x % -1 gives 0, because that quotient does not fit in a long long.
            left = op == "||"   ? (left || right)
                   : op == "&&" ? (left && right)
                   : op == "|"  ? (left | right)
                   : op == "^"  ? (left ^ right)
                   : op == "&"  ? (left & right)
                   : op == "==" ? (left == right)
                   : op == "!=" ? (left != right)
                   : op == "<=" ? (left <= right)
                   : op == ">=" ? (left >= right)
                   : op == "<"  ? (left < right)
                   : op == ">"  ? (left > right)
                   : op == "<<" ? static_cast<long long>(ul << shift)
                   : op == ">>" ? (left >> shift)
                   : op == "+" ? static_cast<long long>(ul + static_cast<unsigned long long>(right))
                   : op == "-" ? static_cast<long long>(ul - static_cast<unsigned long long>(right))
                   : op == "*" ? static_cast<long long>(ul * static_cast<unsigned long long>(right))
                   : op == "/" ? (left == LLONG_MIN && right == -1 ? left : left / right)
                               : (right == -1 ? 0 : left % right);
        }
    }
    long long unary(int depth) {
        if (depth > 200) {
            exprError_ = "#if expression nested too deeply";
            return 0;
        }
        if (accept("!")) {
            return !unary(depth + 1);
        }
        if (accept("~")) {
            return ~unary(depth + 1);
        }
        if (accept("-")) {
            // Negation goes through unsigned arithmetic, so -LLONG_MIN wraps back to LLONG_MIN.
            return static_cast<long long>(0ull - static_cast<unsigned long long>(unary(depth + 1)));
        }
        if (accept("+")) {
            return unary(depth + 1);
        }
        if (accept("(")) {
            const long long v = ternary(depth + 1);
            if (!accept(")")) {
                exprError_ = "expected ')' in #if expression";
            }
            return v;
        }
        skipSpace();
        // A literal reads every identifier character after its first digit. It is hex only with an
        // x as the second character. Otherwise it is decimal, so "010" is 10. Digits stop at the
        // first other letter: "10u" gives 10 and "0x1Fl" gives 31. The value wraps in unsigned
        // arithmetic.
        if (pos_ < expr_.size() && std::isdigit(static_cast<unsigned char>(expr_[pos_]))) {
            size_t end = pos_;
            while (end < expr_.size() && isIdentChar(expr_[end])) {
                ++end;
            }
            const std::string digits = expr_.substr(pos_, end - pos_);
            pos_ = end;
            unsigned long long v = 0;
            const bool hex = digits.size() > 2 && (digits[1] == 'x' || digits[1] == 'X');
            for (size_t k = hex ? 2 : 0; k < digits.size(); ++k) {
                const char d =
                    static_cast<char>(std::tolower(static_cast<unsigned char>(digits[k])));
                int dv = -1;
                if (d >= '0' && d <= '9') {
                    dv = d - '0';
                } else if (hex && d >= 'a' && d <= 'f') {
                    dv = d - 'a' + 10;
                } else {
                    break; // suffixes u, l
                }
                v = v * (hex ? 16 : 10) + static_cast<unsigned>(dv);
            }
            return static_cast<long long>(v);
        }
        // Any identifier left after expansion counts as 0. This includes undefined names and
        // function-like macro names written without arguments.
        if (pos_ < expr_.size() && isIdentStart(expr_[pos_])) {
            while (pos_ < expr_.size() && isIdentChar(expr_[pos_])) {
                ++pos_;
            }
            return 0;
        }
        // Anything else, such as a stray ')' or an empty expression, is an error.
        exprError_ = "malformed #if expression";
        return 0;
    }

    const IncludeHandler& includes_;
    // Keyed by resolved path, with each file split once. The SourceFile objects hold the once and
    // entered flags between includes.
    std::unordered_map<std::string, SourceFile> files_;
    // Paths the handler had no text for, so they are never asked for again.
    std::set<std::string> missing_;
    size_t includesFollowed_ = 0;
    // Grows by each file's size every time walk enters it, and is never reset during one run.
    size_t textRead_ = 0;
    PreprocessedText& out_;
    std::string& error_;
    // The expanded #if text and the cursor in it, shared by the parsing methods. exprError_ holds
    // the first failure, and every method checks it.
    std::string expr_;
    size_t pos_ = 0;
    std::string exprError_;
};

} // namespace

bool preprocess(const std::string& source, const std::string& fileName,
                const IncludeHandler& includes, const std::map<std::string, std::string>& defines,
                PreprocessedText& out, std::string& error) {
    // The output is cleared first, so on failure it holds only what was emitted before the error.
    out = PreprocessedText{};
    out.files.push_back(fileName.empty() ? std::string("(effect)") : fileName);
    Preprocessor p(includes, out, error);
    for (const auto& [name, value] : defines) {
        // Caller defines become object-like macros, with the value used as the body without
        // trimming. #define in the text can replace them and #undef can remove them.
        p.macros[name] = Macro{false, {}, value};
    }
    return p.run(source);
}

} // namespace tavik::d3dx
