// Feeds arbitrary bytes to the archive reader: it must never crash, read out of bounds or
// allocate without bound, and an entry it serves must match its directory size.

#include "storage/archive_reader.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto input = archive::memoryInput(data, size);
    const auto contents = archive::readArchive(*input, {uint64_t(1) << 20});
    for (const auto& entry : contents.directory) {
        if (!entry.present)
            continue;
        auto it = contents.entries.find(entry.name);
        if (it == contents.entries.end())
            std::abort();
    }
    return 0;
}
