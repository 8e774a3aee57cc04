#pragma once
// Typed loaders: each turns the bytes of one file into one payload. The bytes are only lent for
// the call; a handler copies whatever it keeps.

#include <cstdint>
#include <string>
#include <vector>

class ZebDataHandler {
public:
    virtual ~ZebDataHandler() = default;
    // payload is preset to null by the caller.
    virtual bool load(const uint8_t* bytes, int32_t byteCount, void*& payload,
                      std::string& error) = 0;
    // The reverse of load; only the raw and text handlers produce bytes.
    virtual bool store(const void* payload, int32_t payloadSize, std::vector<uint8_t>& bytes,
                       std::string& error);
};

// Copies the bytes into a new char array (the payload, freed by ByteBufferHandle).
class ZebDataHandler_Raw final : public ZebDataHandler {
public:
    bool load(const uint8_t* bytes, int32_t byteCount, void*& payload, std::string& error) override;
    bool store(const void* payload, int32_t payloadSize, std::vector<uint8_t>& bytes,
               std::string& error) override;

    char* lastBuffer = nullptr;
    int32_t lastSize = 0;
};

// Copies the bytes into a NUL-ended text buffer of at least 64 KiB (held by TextHandle).
class ZebDataHandler_Text final : public ZebDataHandler {
public:
    static constexpr int32_t kMinimumBuffer = 65536;
    static int64_t bufferSizeFor(int32_t byteCount);

    bool load(const uint8_t* bytes, int32_t byteCount, void*& payload, std::string& error) override;
    bool store(const void* payload, int32_t payloadSize, std::vector<uint8_t>& bytes,
               std::string& error) override;
};
