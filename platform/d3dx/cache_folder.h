#pragma once
// A folder of the player's own cache files (compiled effects, radiance transfer) kept under a
// size cap: the least recently used files go first, and one run stores at most a quota, so a
// demo that makes a new entry every frame cannot fill the disk. Other players may share the
// folder at the same time; a file that vanishes under us is simply gone.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace tavik::d3dx {

constexpr std::uint64_t kDefaultCacheSizeMiB = 256;

struct CacheLimits {
    std::uint64_t capBytes = kDefaultCacheSizeMiB << 20;            // the whole folder
    std::uint64_t runQuotaBytes = (kDefaultCacheSizeMiB << 20) / 4; // stored by one run
};

// The limits of caches made from now on: `mib` for each folder, a quarter of it for one run.
void setCacheSizeMiB(std::uint64_t mib);
CacheLimits defaultCacheLimits();

class CacheFolder {
public:
    using Log = std::function<void(const std::string&)>;
    // `what` names the cache in messages; without `log` they go to stderr.
    CacheFolder(std::filesystem::path folder, std::string what,
                CacheLimits limits = defaultCacheLimits(), Log log = {});

    // The entry's bytes, marked as just used; nullopt when missing, unreadable or over the cap.
    std::optional<std::string> read(const std::string& name);
    // Stores the entry atomically (a private file renamed into place), then evicts the least
    // recently used files past the cap. False when it is not stored: past the run's quota
    // (said once), larger than the cap, or the write failed.
    bool write(const std::string& name, const std::string& bytes);

    const std::filesystem::path& folder() const { return folder_; }
    std::uint64_t storedThisRun() const { return stored_; }
    // Bytes of the regular files in the folder now.
    std::uint64_t folderBytes() const;

private:
    void say(const std::string& line) const;
    void evict();
    bool failed(const std::string& line); // said once; answers false

    std::filesystem::path folder_;
    std::string what_;
    CacheLimits limits_;
    Log log_;
    std::mutex mutex_;
    std::uint64_t stored_ = 0;
    bool quotaSaid_ = false;
    bool failureSaid_ = false;
};

} // namespace tavik::d3dx
