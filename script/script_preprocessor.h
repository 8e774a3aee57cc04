#pragma once
// The player's own line-oriented pass over a scriplet before compilation: assertion macros,
// extern parameter declarations (with import and global sharing) and the @symbol shorthand.

#include "script/scene_parameter.h"

#include <string>
#include <vector>

namespace tavik::script {

// Where each line of the processed text came from, so that compiler messages and exceptions
// name the author's line: an extern line loses its line end, so the source line after it
// shares its output line.
class LineMap {
public:
    struct Segment {
        size_t column = 0; // 0-based, where the source line's text starts in the output line
        int sourceLine = 0;
    };
    // rows[k] describes output line k + 1.
    std::vector<std::vector<Segment>> rows;

    // Output (line, column), both 1-based, to the author's; a line outside the map stays as
    // given.
    void toSource(int& line, int& column) const;
};

} // namespace tavik::script

// Rewrites source in place and appends the declarations found to parameters. On an error the
// source is left unchanged, error receives the message and the result is false.
// lines, when given, receives the map of output lines to source lines.
bool preprocessScriplet(const std::string& sceneName, std::string& source,
                        std::vector<SceneParameter>& parameters, std::string& error,
                        tavik::script::LineMap* lines = nullptr);
