/*
 * Keeps a folder of cache files under a size cap. read returns a file's bytes and sets its
 * modification time to now, so that time serves as the last-use time. write stores through a
 * uniquely named temporary file renamed into place, then calls evict, which removes the files with
 * the oldest times until the folder is under nine tenths of the cap. The cap and the per-run quota
 * come from a process-wide atomic that is read when each CacheFolder is built. write holds the
 * instance mutex while it updates stored_ and the flags behind the once-only messages.
 */
#include "platform/d3dx/cache_folder.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <vector>

namespace tavik::d3dx {
namespace fs = std::filesystem;
namespace {

// The size in MiB given to caches built from now on; setCacheSizeMiB changes it, and folders that
// already exist keep their limits.
std::atomic<std::uint64_t> g_cacheMiB{kDefaultCacheSizeMiB};
// Counts temporaries in this process; together with the pid it keeps the temporary names of
// concurrent writers apart.
std::atomic<unsigned> g_temporaries{0};

// A listed file; `used` is its modification time, which read refreshes.
struct Entry {
    fs::path path;
    fs::file_time_type used;
    std::uint64_t bytes;
};

// Regular files only; one that vanishes while listed is skipped.
std::vector<Entry> listEntries(const fs::path& folder) {
    std::vector<Entry> out;
    std::error_code error;
    fs::directory_iterator it(folder, error), end;
    // increment(error) ends the loop on an iteration error instead of throwing, and the entries
    // gathered so far are returned.
    for (; !error && it != end; it.increment(error)) {
        std::error_code e;
        // symlink_status does not follow links, so a symbolic link is neither counted nor evicted.
        if (!fs::is_regular_file(it->symlink_status(e)) || e)
            continue;
        const std::uint64_t bytes = fs::file_size(it->path(), e);
        if (e)
            continue;
        const fs::file_time_type used = fs::last_write_time(it->path(), e);
        if (e)
            continue;
        out.push_back({it->path(), used, bytes});
    }
    return out;
}

std::string sizeText(std::uint64_t bytes) {
    // Whole megabytes round down and kilobytes round up: 3,145,728 bytes gives "3 MB", and 1500
    // bytes gives (1500+1023)>>10 = 2, "2 KB".
    if (bytes >= (1u << 20))
        return std::to_string(bytes >> 20) + " MB";
    return std::to_string((bytes + 1023) >> 10) + " KB";
}

} // namespace

void setCacheSizeMiB(std::uint64_t mib) {
    g_cacheMiB = mib;
}

CacheLimits defaultCacheLimits() {
    // For the default 256 MiB, the cap is 268,435,456 bytes and the run quota is 67,108,864.
    const std::uint64_t cap = g_cacheMiB.load() << 20;
    return {cap, cap / 4};
}

CacheFolder::CacheFolder(fs::path folder, std::string what, CacheLimits limits, Log log)
    : folder_(std::move(folder)), what_(std::move(what)), limits_(limits), log_(std::move(log)) {}

void CacheFolder::say(const std::string& line) const {
    if (log_)
        log_(line);
    else
        std::fprintf(stderr, "tavik: %s\n", line.c_str());
}

std::optional<std::string> CacheFolder::read(const std::string& name) {
    if (folder_.empty())
        return std::nullopt;
    const fs::path path = folder_ / name;
    std::error_code error;
    // A link, directory or other non-regular entry under the name is treated as a miss.
    const auto status = fs::symlink_status(path, error);
    if (error || !fs::is_regular_file(status))
        return std::nullopt;
    const std::uint64_t bytes = fs::file_size(path, error);
    if (error || bytes > limits_.capBytes)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Checked again after reading, because the file can grow between the size check and the read.
    if (text.size() > limits_.capBytes)
        return std::nullopt;
    // Used now: eviction takes the files used longest ago first.
    fs::last_write_time(path, fs::file_time_type::clock::now(), error);
    return text;
}

bool CacheFolder::write(const std::string& name, const std::string& bytes) {
    if (folder_.empty())
        return false;
    std::lock_guard lock(mutex_);
    if (bytes.size() > limits_.capBytes)
        return false;
    // Each write is checked on its own. With a 64 MiB quota and 63.5 MiB stored, a 1 MiB entry is
    // refused, but a 0.2 MiB one is still stored. stored_ counts only successful writes.
    if (stored_ + bytes.size() > limits_.runQuotaBytes) {
        if (!quotaSaid_)
            say("the " + what_ + " cache stores nothing more in this run: its quota of " +
                sizeText(limits_.runQuotaBytes) + " a run is reached (--cache-size)");
        quotaSaid_ = true;
        return false;
    }
    std::error_code error;
    // The error is ignored here; if the folder cannot be made, the write of the temporary fails
    // and is reported below.
    fs::create_directories(folder_, error);
    const fs::path path = folder_ / name;
    const fs::path temporary =
        folder_ / ("." + name + ".tmp" + std::to_string(static_cast<long>(::getpid())) + "." +
                   std::to_string(g_temporaries.fetch_add(1)));
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            fs::remove(temporary, error);
            return failed("cannot write " + temporary.string());
        }
    }
    // The rename replaces any existing file of that name in one step, so a reader sees either the
    // old bytes or the new ones, never a partial file.
    fs::rename(temporary, path, error);
    if (error) {
        const std::string why = error.message();
        // The message is saved first, because remove reuses `error`.
        fs::remove(temporary, error);
        return failed("cannot write " + path.string() + ": " + why);
    }
    stored_ += bytes.size();
    // Listed afresh each time: other players may be writing to the same folder.
    evict();
    return true;
}

bool CacheFolder::failed(const std::string& line) {
    // Only the first failure of this folder is reported; later ones return false silently.
    if (!failureSaid_)
        say("the " + what_ + " cache " + line);
    failureSaid_ = true;
    return false;
}

std::uint64_t CacheFolder::folderBytes() const {
    std::uint64_t total = 0;
    for (const Entry& e : listEntries(folder_))
        total += e.bytes;
    return total;
}

void CacheFolder::evict() {
    std::vector<Entry> entries = listEntries(folder_);
    std::uint64_t total = 0;
    for (const Entry& e : entries)
        total += e.bytes;
    if (total <= limits_.capBytes)
        return;
    // Down to nine tenths, so that the next few writes remove nothing.
    const std::uint64_t target = limits_.capBytes - limits_.capBytes / 10;
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.used < b.used; });
    for (const Entry& e : entries) {
        if (total <= target)
            break;
        std::error_code error;
        fs::remove(e.path, error); // another player may have removed it first: gone either way
        // The file's size is subtracted even when remove failed, so one file that will not go away
        // cannot stall the loop.
        total -= e.bytes;
    }
}

} // namespace tavik::d3dx
