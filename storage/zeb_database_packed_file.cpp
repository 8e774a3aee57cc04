#include "storage/zeb_database_packed_file.h"

#include <cstdio>
#include <limits>

int ZebDatabasePackedFile::privateLoadCounter_ = 0;

bool ZebDatabasePackedFile::probeArchive(const std::string& path) {
    const std::string diskPath = toDiskPath(path);
    if (!archive::probeArchiveFile(diskPath))
        return false;
    archivePath_ = diskPath;
    return true;
}

std::string ZebDatabasePackedFile::resolveName(const std::string& name) {
    const std::string key = toBackslashes(name);
    if (key.compare(0, 3, "..\\") == 0)
        return key.substr(3);
    return baseDirectory() + key;
}

const archive::ByteBuffer* ZebDatabasePackedFile::readArchiveEntry(const std::string& key) {
    if (!filled_) {
        filled_ = true;
        if (auto input = archive::openArchiveFile(archivePath_))
            contents_ = archive::readArchive(*input, limits_);
        for (const std::string& problem : contents_.problems)
            std::fprintf(stderr, "tavik: %s: %s\n", archivePath_.c_str(), problem.c_str());
    }
    auto it = contents_.entries.find(key);
    return it == contents_.entries.end() ? nullptr : &it->second;
}

bool ZebDatabasePackedFile::isLoaded(const std::string& name) {
    return records_.count(resolveName(name)) != 0;
}

bool ZebDatabasePackedFile::loadResource(const std::string& name, ZebDataHandler& handler,
                                         ZebSmartPointerAbstract& handle, unsigned flags,
                                         std::string& error) {
    const std::string key = resolveName(name);
    if (const auto cached = serveFromCache(key, handle, flags, error))
        return *cached;
    if (key.empty())
        return false;
    const archive::ByteBuffer* entry = readArchiveEntry(key);
    if (!entry || entry->size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        error = key;
        return false;
    }
    void* payload = nullptr;
    const auto size = static_cast<int32_t>(entry->size());
    // A failed handler records nothing, so a later request fails the same way instead of
    // being handed an empty payload as a success.
    if (!handler.load(entry->data(), size, payload, error))
        return false;
    recordPayload(key, payload, size, flags, privateLoadCounter_, handle);
    return true;
}

int32_t ZebDatabasePackedFile::getDataSize(const std::string& name) {
    auto it = records_.find(resolveName(name));
    return it == records_.end() ? 0 : it->second.byteSize;
}
