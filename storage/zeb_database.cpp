#include "storage/zeb_database.h"

#include <algorithm>

namespace {
ZebDatabase* g_currentSource = nullptr;
std::string g_baseDirectory;
} // namespace

ZebDatabase::~ZebDatabase() = default;

bool ZebDatabase::purgeRecords() {
    // A record is only erased when nothing but its own cached clone still shares it.
    for (auto it = records_.begin(); it != records_.end();) {
        if (it->second.useCount <= 1)
            it = records_.erase(it);
        else
            ++it;
    }
    return true;
}

void ZebDatabase::recordPayload(const std::string& key, void* payload, int32_t byteSize,
                                unsigned flags, int& privateCounter,
                                ZebSmartPointerAbstract& handle) {
    const bool isPrivate = flags == kLoadPrivate;
    std::string recordKey = key;
    if (isPrivate) {
        // Skip numbers a file of that very name already took: replacing its record would
        // leave its handles pointing at a freed count.
        do {
            recordKey = key + "_" + std::to_string(privateCounter++);
        } while (records_.count(recordKey) != 0);
    }
    LoadedRecord& record = records_[recordKey];
    record = LoadedRecord{};
    handle.bind(payload, &record.useCount, true);
    if (!isPrivate)
        record.cachedHandle = handle.clone();
    record.byteSize = byteSize;
    record.payload = payload;
}

std::optional<bool> ZebDatabase::serveFromCache(const std::string& key,
                                                ZebSmartPointerAbstract& handle, unsigned& flags) {
    auto it = records_.find(key);
    if (it == records_.end())
        return std::nullopt;
    // A private record never serves a shared name.
    if (!it->second.cachedHandle) {
        flags = kLoadPrivate;
        return std::nullopt;
    }
    // A record belongs to the handle type that made it; another type (the splash picture read
    // as bytes, then as a texture by a scene) gets a private record of its own.
    if (!handle.assign(*it->second.cachedHandle)) {
        flags = kLoadPrivate;
        return std::nullopt;
    }
    return true;
}

ZebDatabase* currentDataSource() {
    return g_currentSource;
}
void setCurrentDataSource(ZebDatabase* source) {
    g_currentSource = source;
}

bool readPrivateText(const std::string& name, std::string& text) {
    if (!g_currentSource)
        return false;
    ZebDataHandler_Text handler;
    TextHandle handle;
    std::string error;
    if (!g_currentSource->loadResource(name, handler, handle, kLoadPrivate, error) || !handle.get())
        return false;
    text = handle.get();
    return true;
}

const std::string& baseDirectory() {
    return g_baseDirectory;
}
void setBaseDirectory(std::string directory) {
    g_baseDirectory = std::move(directory);
}

std::string toBackslashes(std::string name) {
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

std::string toDiskPath(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}
