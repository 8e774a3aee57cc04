#include "core/log.h"

#include <iostream>

namespace tavik::core {

void Log::write(const std::string& text) {
    std::ostream& out = sink_ ? *sink_ : std::cerr;
    out << text;
    // A crash or an exit from a fatal error must not lose what was logged before it.
    out.flush();
}

} // namespace tavik::core
