/*
 * Handlers that copy lent bytes into new char arrays: the raw one keeps them as they are, the text
 * one adds a NUL in a buffer sized by bufferSizeFor, and each store turns a payload back into
 * bytes.
 */
#include "storage/zeb_data_handler.h"

#include <cstring>

bool ZebDataHandler::store(const void*, int32_t, std::vector<uint8_t>&, std::string&) {
    return true;
}

bool ZebDataHandler_Raw::load(const uint8_t* bytes, int32_t byteCount, void*& payload,
                              std::string&) {
    const size_t size = byteCount > 0 ? static_cast<size_t>(byteCount) : 0;
    // A zero or negative count still allocates one byte, and lastBuffer and lastSize then show an
    // empty load.
    char* buffer = new char[size > 0 ? size : 1];
    if (size > 0)
        std::memcpy(buffer, bytes, size);
    lastBuffer = buffer;
    lastSize = static_cast<int32_t>(size);
    payload = buffer;
    return true;
}

bool ZebDataHandler_Raw::store(const void* payload, int32_t payloadSize,
                               std::vector<uint8_t>& bytes, std::string&) {
    const auto* begin = static_cast<const uint8_t*>(payload);
    bytes.assign(begin, begin + (payloadSize > 0 ? payloadSize : 0));
    return true;
}

int64_t ZebDataHandler_Text::bufferSizeFor(int32_t byteCount) {
    // Example: 100 bytes get 65536 and 100000 get 200000; either way the buffer exceeds byteCount,
    // so the NUL below fits.
    return byteCount >= kMinimumBuffer ? 2 * static_cast<int64_t>(byteCount) : kMinimumBuffer;
}

bool ZebDataHandler_Text::load(const uint8_t* bytes, int32_t byteCount, void*& payload,
                               std::string&) {
    const size_t size = byteCount > 0 ? static_cast<size_t>(byteCount) : 0;
    char* buffer = new char[static_cast<size_t>(bufferSizeFor(byteCount))];
    if (size > 0)
        std::memcpy(buffer, bytes, size);
    buffer[size] = '\0';
    payload = buffer;
    return true;
}

bool ZebDataHandler_Text::store(const void* payload, int32_t, std::vector<uint8_t>& bytes,
                                std::string&) {
    const char* text = static_cast<const char*>(payload);
    // strlen stops at the first NUL, so payloadSize is ignored and bytes after an embedded NUL are
    // lost.
    bytes.assign(text, text + std::strlen(text));
    return true;
}
