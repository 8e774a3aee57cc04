#pragma once
// What the texture, effect and font systems share to put a changed file of a loose-file demo
// in place while it plays: the cached loads that came from the file, and its bytes as they are
// now, past the cache.

#include "storage/zeb_smart_pointer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tavik::storage {

enum class Reload {
    notUsed,  // the system never loaded that file
    reloaded, // the new content is in place
    failed,   // the old content stays; the error says why
};

// Names compare as the demo's Windows paths do: either separator, without regard to case,
// with "." and ".." resolved. The cached handles are those of the current data source's shared
// loads of `file` (relative to the demo's folder).
bool sameFile(const std::string& a, const std::string& b);
std::vector<ZebSmartPointerAbstract*> cachedLoadsOf(const std::string& file);

// The whole file from the working directory (the demo's folder), refused the way the loose-file
// source refuses names. False with "<file>: <reason>" when it is missing, unreadable or empty (an
// editor that truncates before it writes).
bool readAgain(const std::string& file, std::vector<uint8_t>& bytes, std::string& error);

} // namespace tavik::storage
