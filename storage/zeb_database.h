#pragma once
// The data-source interface: every file the player reads is fetched by name through the
// current data source, which is also the resource cache.

#include "storage/zeb_data_handler.h"
#include "storage/zeb_smart_pointer.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

// Flag value of loadResource for a private load: the payload gets a record of its own.
constexpr unsigned kLoadPrivate = 2;

struct LoadedRecord {
    std::unique_ptr<ZebSmartPointerAbstract> cachedHandle; // null for a private load
    void* payload = nullptr;
    int32_t byteSize = 0;
    int32_t useCount = 0;
};

// Node-based so that handles may keep pointers to a record's useCount.
using LoadedRecordTable = std::map<std::string, LoadedRecord>;

class ZebDatabase {
public:
    virtual ~ZebDatabase();

    virtual bool isLoaded(const std::string& name) = 0;
    // Loads (or finds in the cache) the resource called name and binds handle to it. On a
    // failure the handle is untouched and error may receive the key that failed.
    virtual bool loadResource(const std::string& name, ZebDataHandler& handler,
                              ZebSmartPointerAbstract& handle, unsigned flags,
                              std::string& error) = 0;
    virtual int32_t getDataSize(const std::string& name) = 0;
    virtual bool purgeRecords();

    const LoadedRecordTable& records() const { return records_; }

protected:
    // Runs the handler's result into a new record under recordKey (or key_N for a private
    // load) and binds the caller's handle to it.
    void recordPayload(const std::string& key, void* payload, int32_t byteSize, unsigned flags,
                       int& privateCounter, ZebSmartPointerAbstract& handle);
    // Serves a request from the cache when it can and answers the result; answers nothing
    // when the source must load the key itself (flags turn private when the key names a
    // private record or one of another handle type, so that record stays intact).
    std::optional<bool> serveFromCache(const std::string& key, ZebSmartPointerAbstract& handle,
                                       unsigned& flags);

    LoadedRecordTable records_;
};

// The process-wide current data source, set once by the player entry.
ZebDatabase* currentDataSource();
void setCurrentDataSource(ZebDatabase* source);

// A text file of the current source, read privately (not shared with other loads, not kept):
// false when there is no source or the file cannot be read.
bool readPrivateText(const std::string& name, std::string& text);

// The folder of the scene whose callback runs now (ending with a backslash), or empty.
const std::string& baseDirectory();
void setBaseDirectory(std::string directory);

// Separators: names use backslashes (as the archive does); the disk uses '/'.
std::string toBackslashes(std::string name);
std::string toDiskPath(std::string name);
