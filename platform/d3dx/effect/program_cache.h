#pragma once
// Compiled shader stages kept by a hash of everything that went into compiling them, in
// memory and, when a folder is given, on disk, so that a second load of an effect and the
// next run skip the compilers.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/d3dx/effect/shader_compiler.h"

namespace tavik::d3dx {

class ProgramCache {
public:
    // An empty folder keeps entries in memory only.
    explicit ProgramCache(std::string folder = "");

    // $XDG_CACHE_HOME/tavik/effects, or ~/.cache/tavik/effects; "" when neither is known.
    static std::string defaultFolder();

    // The key of a compile request (hex text, 32 digits).
    static std::string keyOf(const StageRequest& request);

    bool find(const std::string& key, CompiledStage& out);
    void store(const std::string& key, const CompiledStage& stage);

    struct Counts {
        size_t memoryHits = 0, diskHits = 0, misses = 0;
    };
    Counts counts() const { return counts_; }
    void clearMemory() { memory_.clear(); }
    const std::string& folder() const { return folder_; }

    static std::string serialize(const CompiledStage& stage);
    static bool deserialize(const std::string& text, CompiledStage& out);

private:
    std::string folder_;
    std::map<std::string, CompiledStage> memory_;
    Counts counts_;
};

} // namespace tavik::d3dx
