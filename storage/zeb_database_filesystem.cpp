/*
 * Serves loose files from the working directory through a ContainedFolder and caches them under a
 * key from resolveName. A name is turned to backslashes, put under the current scene's base folder
 * and stripped of empty and "." steps, and only then looked up in the cache or read. Read bytes go
 * through the handler into a record that later requests for the same key share.
 */
#include "storage/zeb_database_filesystem.h"

#include <filesystem>
#include <vector>

// Shared by every instance, so private keys get distinct numbers across all sources of this class.
int ZebDatabaseFilesystem::privateLoadCounter_ = 0;

namespace {

std::string workingDirectory() {
    std::error_code ec;
    std::string cwd = std::filesystem::current_path(ec).string();
    return ec ? std::string() : toBackslashes(cwd);
}

// "./a", "a//b" and "a" name one file: they share one record instead of each keeping a copy of
// the payload for the rest of the run.
std::string withoutEmptySteps(const std::string& key) {
    std::string out;
    out.reserve(key.size());
    const bool rooted = !key.empty() && key.front() == '\\';
    size_t from = rooted ? 1 : 0;
    // The <= test lets the step after the final backslash be handled; a trailing backslash yields
    // an empty step, which is dropped.
    while (from <= key.size()) {
        size_t to = key.find('\\', from);
        if (to == std::string::npos)
            to = key.size();
        const size_t length = to - from;
        if (length != 0 && key.compare(from, length, ".") != 0) {
            if (!out.empty())
                out.push_back('\\');
            out.append(key, from, length);
        }
        from = to + 1;
    }
    return rooted ? '\\' + out : out;
}

} // namespace

std::string ZebDatabaseFilesystem::resolveName(const std::string& name) {
    std::string key = toBackslashes(name);
    const std::string cwd = workingDirectory();
    const std::string& base = baseDirectory();
    const size_t at = cwd.empty() ? std::string::npos : key.find(cwd);
    if (at != std::string::npos) {
        std::string rest = key.substr(at + cwd.size());
        // An absolute name inside the working directory becomes relative, not rooted.
        if (!rest.empty() && rest.front() == '\\')
            rest.erase(0, 1);
        key = base + rest;
    } else if (key.compare(0, base.size(), base) != 0) {
        key = base + key;
    }
    // Everything up to and including the first "..\" is dropped, so "scene\..\music.ogg" becomes
    // "music.ogg".
    const size_t up = key.find("..\\");
    if (up != std::string::npos)
        key = key.substr(up + 3);
    return withoutEmptySteps(key);
}

bool ZebDatabaseFilesystem::isLoaded(const std::string& name) {
    return records_.count(toBackslashes(name)) != 0;
}

bool ZebDatabaseFilesystem::loadResource(const std::string& name, ZebDataHandler& handler,
                                         ZebSmartPointerAbstract& handle, unsigned flags,
                                         std::string& error) {
    const std::string key = resolveName(name);
    if (const auto cached = serveFromCache(key, handle, flags))
        return *cached;
    if (name.empty())
        return false;

    std::vector<uint8_t> bytes;
    // An empty file fails like a missing one, with the key in error; the 1 GiB cap (1073741824)
    // keeps the int32 casts below in range.
    if (folder_.read(key, bytes, tavik::storage::kMaxResourceBytes, report_) !=
            tavik::storage::Access::ok ||
        bytes.empty()) {
        error = key;
        return false;
    }
    void* payload = nullptr;
    if (!handler.load(bytes.data(), static_cast<int32_t>(bytes.size()), payload, error))
        return false;
    recordPayload(key, payload, static_cast<int32_t>(bytes.size()), flags, privateLoadCounter_,
                  handle);
    return true;
}

int32_t ZebDatabaseFilesystem::getDataSize(const std::string& name) {
    uint64_t size = 0;
    if (folder_.size(name, size, tavik::storage::kMaxResourceBytes, report_) !=
        tavik::storage::Access::ok)
        return 0;
    return static_cast<int32_t>(size);
}
