/*
 * Compares demo file names the way the demo's Windows paths resolve, finds the shared cached loads
 * of a file in the current data source, and rereads a file's current bytes for a live reload. All
 * three comparisons go through comparable(), which lets ContainedFolder::normalise settle
 * separators, "." and "..", then lowercases the result.
 */
#include "storage/resource_reload.h"

#include "storage/contained_folder.h"
#include "storage/zeb_database.h"

#include <algorithm>
#include <cctype>

namespace tavik::storage {
namespace {

std::string comparable(const std::string& name) {
    // A name that escapes the folder becomes empty, like the folder itself, and sameFile and
    // cachedLoadsOf let an empty name match nothing.
    std::string plain = ContainedFolder::normalise(name).value_or(std::string());
    std::transform(plain.begin(), plain.end(), plain.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return plain;
}

} // namespace

bool sameFile(const std::string& a, const std::string& b) {
    const std::string plain = comparable(a);
    return !plain.empty() && plain == comparable(b);
}

std::vector<ZebSmartPointerAbstract*> cachedLoadsOf(const std::string& file) {
    std::vector<ZebSmartPointerAbstract*> found;
    const ZebDatabase* source = currentDataSource();
    const std::string wanted = comparable(file);
    if (!source || wanted.empty())
        return found;
    // Private loads carry no cachedHandle and are skipped; the returned pointers stay owned by
    // their records.
    for (const auto& [key, record] : source->records())
        if (record.cachedHandle && comparable(key) == wanted)
            found.push_back(record.cachedHandle.get());
    return found;
}

bool readAgain(const std::string& file, std::vector<uint8_t>& bytes, std::string& error) {
    // A folder of its own: refusals are said in the error, not logged once per name.
    ContainedFolder folder;
    const Access access = folder.read(file, bytes, kMaxResourceBytes, [](const std::string&) {});
    if (access == Access::ok && !bytes.empty())
        return true;
    std::string why = ContainedFolder::reason(access, kMaxResourceBytes);
    if (access == Access::ok)
        why = "is empty";
    else if (access == Access::missing)
        why = "no such file";
    else if (why.empty())
        why = "cannot be read";
    error = file + ": " + why;
    return false;
}

} // namespace tavik::storage
