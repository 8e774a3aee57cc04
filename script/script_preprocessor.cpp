/*
 * Rewrites a scriplet line by line before it is compiled and records where each output line came
 * from. preprocessScriplet cuts the text after each '\n' and passes each piece to
 * rewriteAssertion. It then strips an "import " prefix, hands an "extern " line to
 * rewriteDeclaration and expands the first @symbol. For each source line it adds a Segment to the
 * LineMap, and it starts a new row only when the emitted line still ends in '\n'. The caller's
 * source and parameters change only after every line has succeeded, and LineMap::toSource later
 * maps compiler positions back through the rows.
 */
#include "script/script_preprocessor.h"

#include <cstdio>

namespace {

bool startsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

bool isSymbolChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

std::string rewriteAssertion(const std::string& line, const std::string& sceneName,
                             int lineNumber) {
    static const std::string macro = "ZEB_ASSERT(";
    const size_t p = line.find(macro);
    if (p == std::string::npos || p == 0 || line[p - 1] == '/')
        return line;
    const size_t argsStart = p + macro.size();
    const size_t close = line.rfind(')');
    const std::string args = close != std::string::npos && close >= argsStart
                                 ? line.substr(argsStart, close - argsStart)
                                 : line.substr(argsStart);
    return "testDebug(" + args + ",\"" + sceneName + "\"," + std::to_string(lineNumber) + ");\r\n";
}

// Returns false with error set when the declaration is malformed.
bool rewriteDeclaration(std::string& line, bool imported, std::vector<SceneParameter>& out,
                        std::string& error) {
    // Skips the 7 characters of "extern "; the caller has already checked that prefix.
    std::string rest = line.substr(7);
    const size_t semicolon = rest.find(';');
    if (semicolon == std::string::npos) {
        error = "Syntax error on extern statement.  Missing semicolon";
        return false;
    }
    // Only the text before the first ';' counts, and the output line is rebuilt from it without
    // the line end, so the next source line continues on this output line.
    rest.resize(semicolon);

    SceneParameter parameter;
    parameter.imported = imported;
    if (startsWith(rest, "global ")) {
        rest.erase(0, 7);
        parameter.exported = true;
    }
    const size_t equals = rest.find('=');
    const std::string left = rest.substr(0, equals);
    const bool hasValue = equals != std::string::npos;
    std::string valuePart = hasValue ? rest.substr(equals + 1) : std::string();

    // The type is the text before the first space and the name is the rest, with one trailing
    // space trimmed. Example: "extern float speed = 2.5f;" gives type float, name speed and value
    // 2.5, and emits "float speed ;".
    const size_t space = left.find(' ');
    if (space == std::string::npos || space + 1 == left.size()) {
        error = "Syntax error on extern statement.  No type/name";
        return false;
    }
    parameter.type = left.substr(0, space);
    parameter.name = left.substr(space + 1);
    if (!parameter.name.empty() && parameter.name.back() == ' ')
        parameter.name.pop_back();

    // One leading space is removed from a given value; a missing value takes a zero that fits the
    // type.
    if (hasValue) {
        if (!valuePart.empty() && valuePart[0] == ' ')
            valuePart.erase(0, 1);
    } else {
        // Whole new strings rather than assignments of literals: GCC 12 at -O3 reports a false
        // overlap (-Wrestrict) in the in-place replacement of a short literal.
        valuePart = parameter.type == "vector3"  ? std::string("0 0 0")
                    : parameter.type == "color"  ? std::string("0 0 0 0")
                    : parameter.type == "string" ? std::string()
                                                 : std::string("0");
    }
    // A trailing 'f' is dropped so that a float literal such as 2.5f is stored as 2.5.
    if (!valuePart.empty() && valuePart.back() == 'f')
        valuePart.pop_back();
    parameter.value = valuePart;

    // The value is a comma list of name:number items. Example: "extern enum mode = a:0,b:2;"
    // stores a=0 and b=2, makes b (the last item) the value and declares "int mode;". An item
    // without ':' fails the whole scriplet, and an unreadable number counts as 0.
    if (parameter.type == "enum") {
        std::string lastItem;
        size_t start = 0;
        while (true) {
            const size_t comma = valuePart.find(',', start);
            const std::string item = valuePart.substr(start, comma - start);
            const size_t colon = item.find(':');
            if (colon == std::string::npos) {
                error = "Syntax error in extern enum statement";
                return false;
            }
            int number = 0;
            if (std::sscanf(item.c_str() + colon + 1, "%d", &number) != 1)
                number = 0;
            lastItem = item.substr(0, colon);
            parameter.enumValues[lastItem] = number;
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
        parameter.value = lastItem;
        line = "int " + parameter.name + ";";
    } else {
        line = left + ";";
    }
    out.push_back(std::move(parameter));
    return true;
}

// Expands only the first '@' on the line. It and the letters or underscores after it (digits end
// the symbol) become two string literals, for example f(@speed) in scene S becomes f("S","speed"),
// with the scene name's backslashes doubled.
void expandSceneSymbol(std::string& line, const std::string& sceneName) {
    const size_t at = line.find('@');
    if (at == std::string::npos)
        return;
    size_t end = at + 1;
    while (end < line.size() && isSymbolChar(line[end]))
        ++end;
    std::string escaped;
    for (char c : sceneName) {
        escaped += c;
        if (c == '\\')
            escaped += '\\';
    }
    const std::string symbol = line.substr(at + 1, end - at - 1);
    line.replace(at, end - at, "\"" + escaped + "\",\"" + symbol + "\"");
}

} // namespace

namespace tavik::script {

void LineMap::toSource(int& line, int& column) const {
    if (line < 1 || static_cast<size_t>(line) > rows.size() || rows[line - 1].empty())
        return;
    const std::vector<Segment>& row = rows[static_cast<size_t>(line - 1)];
    const Segment* at = &row.front();
    for (const Segment& s : row)
        if (column >= 1 && s.column < static_cast<size_t>(column))
            at = &s;
    line = at->sourceLine;
    if (column > static_cast<int>(at->column))
        column -= static_cast<int>(at->column);
}

} // namespace tavik::script

bool preprocessScriplet(const std::string& sceneName, std::string& source,
                        std::vector<SceneParameter>& parameters, std::string& error,
                        tavik::script::LineMap* lines) {
    tavik::script::LineMap map;
    map.rows.emplace_back();
    size_t column = 0;
    std::string output;
    output.reserve(source.size() + source.size() / 8);
    std::vector<SceneParameter> found;
    // Inside the assertion's string literal the scene name's backslashes must be doubled, or
    // the compiler would read them as escapes.
    std::string literalName;
    for (char c : sceneName) {
        literalName += c;
        if (c == '\\')
            literalName += '\\';
    }

    // lineNumber is the 1-based number of the source line, and each piece keeps its own '\n'.
    int lineNumber = 0;
    size_t start = 0;
    while (start < source.size()) {
        const size_t newline = source.find('\n', start);
        const size_t end = newline == std::string::npos ? source.size() : newline + 1;
        std::string line = source.substr(start, end - start);
        start = end;
        ++lineNumber;

        // Takes the name already escaped for the literal, while expandSceneSymbol does its own
        // escaping from the raw name.
        line = rewriteAssertion(line, literalName, lineNumber);
        bool imported = false;
        if (startsWith(line, "import ")) {
            line.erase(0, 7);
            imported = true;
        }
        if (startsWith(line, "extern ") && !rewriteDeclaration(line, imported, found, error))
            return false;
        expandSceneSymbol(line, sceneName);
        map.rows.back().push_back({column, lineNumber});
        output += line;
        column += line.size();
        if (!line.empty() && line.back() == '\n') {
            map.rows.emplace_back();
            column = 0;
        }
    }
    // Reached only when no line failed, so on an error the caller's source, parameters and map
    // stay as they were.
    source = std::move(output);
    if (lines)
        *lines = std::move(map);
    for (auto& parameter : found)
        parameters.push_back(std::move(parameter));
    return true;
}
