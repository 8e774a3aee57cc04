/*
 * Gives read and write access to files under one root folder while refusing any name that would
 * reach outside it or pass through a symbolic link. Each name is first normalised (either
 * separator, no absolute path or drive, no ".." above the root). open then tries openat2 with
 * RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS, and otherwise walks the path one folder at a time with
 * O_NOFOLLOW. Reads are capped at the caller's byte limit, and writes go to a fresh temporary file
 * renamed over the target. Refusals pass through finish, which logs each name once up to
 * kMaxReportedNames, and a missing read asks hintCase for a letter-case variant.
 */
#include "storage/contained_folder.h"

#include "core/shown_name.h"
#include "platform/stop_request.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <random>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace tavik::storage {

namespace {

// Marks a root that could not be opened; open, caseVariant and write then fail every name.
constexpr int kNoRoot = -1;

// Cleared for good once the kernel answers ENOSYS.
std::atomic<bool> g_openat2Available{true};

struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    Fd(Fd&& other) noexcept : fd(other.fd) { other.fd = -1; }
    // Swapping hands the old descriptor to the moved-from object, whose destructor closes it, so
    // result.file = Fd(fd) closes any earlier file at the end of that statement.
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd, other.fd);
        return *this;
    }
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

// ELOOP is what O_NOFOLLOW and RESOLVE_NO_SYMLINKS give for a link, and EXDEV what RESOLVE_BENEATH
// gives for a path leaving the root; any unlisted error counts as a plain failure.
Access fromErrno(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return Access::missing;
    case ENAMETOOLONG:
        return Access::nameTooLong;
    case ELOOP:
        return Access::symbolicLink;
    case EXDEV:
        return Access::escapes;
    case EISDIR:
    case ENXIO: // a FIFO opened for writing without a reader
    case ENODEV:
        return Access::notRegular;
    default:
        return Access::failed;
    }
}

// Used after an O_NONBLOCK open, so that later reads of the regular file block normally instead of
// returning EAGAIN.
bool clearNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

void emit(const ContainedFolder::Reporter& report, const std::string& line) {
    if (report)
        report(line);
    else
        std::fprintf(stderr, "tavik: %s", line.c_str());
}

} // namespace

struct ContainedFolder::Opened {
    Fd file;
    Access access = Access::missing;
    int error = 0;
};

// An empty root means the current folder through AT_FDCWD; otherwise lookups start from an O_PATH
// descriptor of the root.
ContainedFolder::ContainedFolder(std::string root, Resolution resolution)
    : rootFd_(root.empty() ? AT_FDCWD : ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)),
      resolution_(resolution) {
    if (rootFd_ < 0 && rootFd_ != AT_FDCWD)
        rootFd_ = kNoRoot;
}

ContainedFolder::~ContainedFolder() {
    if (rootFd_ >= 0)
        ::close(rootFd_);
}

// Example: "a\\..\\b/./c" becomes "b/c", "a/.." becomes the empty string for the folder itself,
// and "../x" or "C:x" give nothing. Any ':' as second character counts as a drive, and ".." only
// pops a part already kept, so it never climbs above the root.
std::optional<std::string> ContainedFolder::normalise(std::string_view name) {
    if (!name.empty() && (name.front() == '/' || name.front() == '\\'))
        return std::nullopt;
    if (name.size() >= 2 && name[1] == ':')
        return std::nullopt; // a drive
    std::vector<std::string_view> parts;
    size_t start = 0;
    // Runs while start <= size so that the part after the last separator, even an empty one, is
    // seen too.
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = name.size();
        const std::string_view part = name.substr(start, end - start);
        if (part == "..") {
            if (parts.empty())
                return std::nullopt;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string path;
    for (const std::string_view part : parts) {
        if (!path.empty())
            path += '/';
        path += part;
    }
    return path;
}

ContainedFolder::Opened ContainedFolder::open(std::string_view name, int flags) {
    Opened result;
    if (name.empty() || name.find('\0') != std::string_view::npos || rootFd_ == kNoRoot)
        return result;
    const std::optional<std::string> path = normalise(name);
    if (!path) {
        result.access = Access::escapes;
        return result;
    }
    if (path->empty()) {
        result.access = Access::notRegular; // the folder itself
        return result;
    }
    // O_NOFOLLOW refuses a link as the last part on either route; the mode only matters when
    // O_CREAT may create the file.
    flags |= O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
    const mode_t mode = (flags & O_CREAT) ? 0666 : 0;
    auto settle = [&result](int fd) {
        result.file = Fd(fd);
        result.error = fd < 0 ? errno : 0;
        result.access = fd < 0 ? fromErrno(result.error) : Access::ok;
        // Returns false only for a failure with EPERM, the one answer after which the walk still
        // gets a try; every other outcome is final.
        return result.access != Access::failed || result.error != EPERM;
    };

#ifdef SYS_openat2
    if (resolution_ == Resolution::automatic && g_openat2Available.load()) {
        open_how how{};
        how.flags = static_cast<uint64_t>(flags);
        how.mode = mode;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
        // EAGAIN: a rename raced with the lookup.
        for (int attempt = 0; attempt < 8; ++attempt) {
            const long fd = ::syscall(SYS_openat2, rootFd_, path->c_str(), &how, sizeof how);
            if (fd < 0 && errno == EAGAIN)
                continue;
            if (fd < 0 && errno == ENOSYS) {
                // The flag is process-wide, so every later call from any object goes straight to
                // the walk.
                g_openat2Available.store(false);
                break;
            }
            // Some sandboxes answer EPERM for system calls they do not know: the walk decides.
            if (settle(static_cast<int>(fd)))
                return result;
            break;
        }
    }
#endif

    // The walk: each folder opened beneath the previous one, never through a link.
    Opened parent = openParent(*path, false);
    if (parent.access != Access::ok)
        return parent;
    const size_t slash = path->rfind('/');
    // The leaf is the part after the last slash, opened relative to its already walked parent.
    settle(::openat(parent.file.fd, path->c_str() + (slash == std::string::npos ? 0 : slash + 1),
                    flags, mode));
    return result;
}

Access ContainedFolder::finish(std::string_view name, Access access, uint64_t maxBytes,
                               const Reporter& report, const std::string& detail) {
    // Access values ordered after failed count as refusals; ok, missing and failed stay silent
    // unless a detail text is given, as write does for system errors.
    const bool refusal = access > Access::failed;
    if (!refusal && detail.empty())
        return access;
    // A script making up names in a loop must not grow the memory or flood the log.
    if (reported_.size() == kMaxReportedNames) {
        // Once the set is full, the first new name brings a single notice and nothing after it is
        // logged, new or not.
        if (reported_.count(std::string(name)) == 0 && !silenced_) {
            silenced_ = true;
            emit(report, "more refused names than " + std::to_string(kMaxReportedNames) +
                             "; the rest are not logged\n");
        }
        return access;
    }
    // emplace succeeds only for a name's first refusal, so each name is logged once however often
    // it is asked for.
    if (reported_.emplace(name).second) {
        const std::string quoted = "\"" + core::shownName(name) + "\"";
        emit(report, refusal ? "refused " + quoted + ": " + reason(access, maxBytes) + "\n"
                             : "cannot write " + quoted + ": " + detail + "\n");
    }
    return access;
}

namespace {

// Folds only ASCII letters, byte by byte; names of different byte length never match.
bool sameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (fold(a[i]) != fold(b[i]))
            return false;
    }
    return true;
}

// Entries of one folder equal to `part` but for case, in name order; `budget` counts the
// entries read.
std::vector<std::string> caseMatches(int folder, const std::string& part, size_t& budget) {
    std::vector<std::string> found;
    // The folder may be an O_PATH descriptor, which cannot be listed, so "." is reopened readable;
    // fdopendir takes this descriptor over and closedir closes it.
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return found;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return found;
    }
    while (budget > 0 && !::platform::stopRequested()) {
        const dirent* entry = ::readdir(dir);
        if (!entry)
            break;
        // Every entry read counts against the budget shared by the whole search, matching or not;
        // a stop request also ends the listing.
        --budget;
        if (sameIgnoringCase(entry->d_name, part))
            found.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    // Sorted so the same folder always yields the same variant.
    std::sort(found.begin(), found.end());
    return found;
}

// Depth first through the folders whose names match, never through a link.
std::optional<std::string> findCaseVariant(int folder, const std::vector<std::string>& parts,
                                           size_t at, const std::string& prefix, size_t& budget) {
    // Example: parts "Data" and "x.BMP" with folders "DATA" and "data" present try "DATA" first,
    // then "data", returning the first path whose last part is a regular file.
    const bool last = at + 1 == parts.size();
    for (const std::string& candidate : caseMatches(folder, parts[at], budget)) {
        const std::string path = prefix.empty() ? candidate : prefix + '/' + candidate;
        if (last) {
            struct stat st {};
            // AT_SYMLINK_NOFOLLOW makes a link named like the file fail S_ISREG, so a link is
            // never offered.
            if (::fstatat(folder, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(st.st_mode))
                return path;
            continue;
        }
        const Fd next(
            ::openat(folder, candidate.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.fd < 0)
            continue;
        if (auto found = findCaseVariant(next.fd, parts, at + 1, path, budget))
            return found;
        // With the budget spent no further sibling could be listed, so the search ends here.
        if (budget == 0)
            break;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> ContainedFolder::caseVariant(std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos || rootFd_ == kNoRoot)
        return std::nullopt;
    const std::optional<std::string> path = normalise(name);
    if (!path || path->empty())
        return std::nullopt;
    std::vector<std::string> parts;
    for (size_t start = 0; start <= path->size();) {
        size_t slash = path->find('/', start);
        if (slash == std::string::npos)
            slash = path->size();
        parts.push_back(path->substr(start, slash - start));
        start = slash + 1;
    }
    // Reopened from the root so that the AT_FDCWD case also has a real descriptor to list.
    const Fd root(::openat(rootFd_, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (root.fd < 0)
        return std::nullopt;
    size_t budget = kMaxCaseEntries;
    std::optional<std::string> found = findCaseVariant(root.fd, parts, 0, {}, budget);
    // The exact name is a regular file here, so there is no other casing to suggest.
    if (found && *found == *path)
        return std::nullopt; // the name itself, there after all
    return found;
}

void ContainedFolder::hintCase(std::string_view name, const Reporter& report) {
    // Bounded like the refusals: a script making up names pays for a thousand looks at most,
    // and a name longer than any path the system opens is not kept.
    if (name.size() > PATH_MAX || caseLooked_.size() >= kMaxReportedNames ||
        !caseLooked_.emplace(name).second)
        return;
    std::optional<std::string> variant = caseVariant(name);
    if (!variant)
        return;
    // The variant is built with slashes and shown with backslashes when the caller's name used
    // them.
    if (name.find('\\') != std::string_view::npos)
        std::replace(variant->begin(), variant->end(), '/', '\\');
    emit(report, "\"" + core::shownName(name) + "\" not found (there is \"" +
                     core::shownName(*variant) + "\", which differs only in letter case)\n");
}

Access ContainedFolder::read(std::string_view name, std::vector<uint8_t>& bytes, uint64_t maxBytes,
                             const Reporter& report) {
    // Non-blocking so that opening a FIFO returns at once; fstat then refuses it.
    Opened opened = open(name, O_RDONLY | O_NONBLOCK);
    if (opened.access == Access::missing)
        hintCase(name, report);
    if (opened.access != Access::ok)
        return finish(name, opened.access, maxBytes, report);
    const int fd = opened.file.fd;
    struct stat st {};
    // These failures return failed without going through finish, so nothing is logged for them.
    if (::fstat(fd, &st) != 0 || !clearNonBlocking(fd))
        return Access::failed;
    if (!S_ISREG(st.st_mode))
        return finish(name, Access::notRegular, maxBytes, report);
    // The size from fstat decides first, so a file already known to be too large is never read.
    if (static_cast<uint64_t>(st.st_size) > maxBytes)
        return finish(name, Access::tooLarge, maxBytes, report);
    bytes.clear();
    bytes.reserve(static_cast<size_t>(st.st_size));
    // The file may grow after fstat: reading stops one byte past the limit.
    uint8_t chunk[1 << 16];
    for (;;) {
        const uint64_t room = maxBytes - bytes.size();
        // Near the limit only room + 1 bytes are asked for. Example: maxBytes 100 and a 100-byte
        // file ask for 101, get 100, then ask for 1 and get 0, so it passes; had the file grown to
        // 150, the first read returns 101 and it is refused.
        const ssize_t got = ::read(fd, chunk, room < sizeof chunk ? room + 1 : sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return Access::failed;
        if (got == 0)
            break;
        bytes.insert(bytes.end(), chunk, chunk + got);
        if (bytes.size() > maxBytes) {
            bytes.clear();
            return finish(name, Access::tooLarge, maxBytes, report);
        }
    }
    return Access::ok;
}

// Makes the same checks as read without reading, and gives no letter-case hint for a missing name.
Access ContainedFolder::size(std::string_view name, uint64_t& bytes, uint64_t maxBytes,
                             const Reporter& report) {
    Opened opened = open(name, O_RDONLY | O_NONBLOCK);
    if (opened.access != Access::ok)
        return finish(name, opened.access, maxBytes, report);
    struct stat st {};
    if (::fstat(opened.file.fd, &st) != 0)
        return Access::failed;
    if (!S_ISREG(st.st_mode))
        return finish(name, Access::notRegular, maxBytes, report);
    if (static_cast<uint64_t>(st.st_size) > maxBytes)
        return finish(name, Access::tooLarge, maxBytes, report);
    bytes = static_cast<uint64_t>(st.st_size);
    return Access::ok;
}

ContainedFolder::Opened ContainedFolder::openParent(const std::string& path, bool makeFolders) {
    Opened result;
    const int base = rootFd_ == AT_FDCWD ? AT_FDCWD : rootFd_;
    result.file = Fd(::openat(base, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (result.file.fd < 0) {
        result.error = errno;
        result.access = fromErrno(result.error);
        return result;
    }
    size_t start = 0;
    // Opens each folder before the last slash beneath the previous one; a name without a slash
    // leaves result at the root itself.
    for (size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
        const std::string part = path.substr(start, slash - start);
        // O_PATH needs only search permission; with O_NOFOLLOW a link fails O_DIRECTORY.
        const int flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int next = ::openat(result.file.fd, part.c_str(), flags);
        // EEXIST covers a folder made by someone else between the failed open and mkdirat; the
        // reopen still uses O_NOFOLLOW.
        if (next < 0 && errno == ENOENT && makeFolders &&
            (::mkdirat(result.file.fd, part.c_str(), 0777) == 0 || errno == EEXIST))
            next = ::openat(result.file.fd, part.c_str(), flags);
        if (next < 0) {
            const int error = errno;
            struct stat st {};
            // A link used as a folder fails as ELOOP or ENOTDIR; looking at the entry itself lets
            // it be reported as a symbolic link.
            const bool link =
                ::fstatat(result.file.fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode);
            result.file = Fd();
            result.error = error;
            result.access = link ? Access::symbolicLink : fromErrno(error);
            return result;
        }
        result.file = Fd(next);
    }
    result.access = Access::ok;
    return result;
}

Access ContainedFolder::write(std::string_view name, const void* data, size_t count,
                              const Reporter& report, bool makeFolders) {
    if (name.empty() || name.find('\0') != std::string_view::npos || rootFd_ == kNoRoot)
        return finish(name, Access::missing, 0, report);
    const std::optional<std::string> path = normalise(name);
    if (!path)
        return finish(name, Access::escapes, 0, report);
    if (path->empty())
        return finish(name, Access::notRegular, 0, report);
    Opened parent = openParent(*path, makeFolders);
    // A system failure carries its text as detail so that it gets logged; other outcomes are
    // reported as refusals. maxBytes is 0 because write never refuses by size.
    if (parent.access == Access::failed)
        return finish(name, Access::failed, 0, report, std::strerror(parent.error));
    if (parent.access != Access::ok)
        return finish(name, parent.access, 0, report);
    const int dir = parent.file.fd;
    const size_t slash = path->rfind('/');
    const std::string leaf = slash == std::string::npos ? *path : path->substr(slash + 1);

    // What the name holds now decides whether it may be replaced, and its permissions carry over.
    mode_t mode = 0666;
    struct stat st {};
    if (::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode))
            return finish(name, Access::symbolicLink, 0, report);
        if (!S_ISREG(st.st_mode))
            return finish(name, Access::notRegular, 0, report);
        // renameat replaces only this one name, so other hard links would keep the old contents;
        // such a target is refused.
        if (st.st_nlink > 1)
            return finish(name, Access::hardLinked, 0, report);
        // The replaced file's permission and special bits carry over to the new one.
        mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        const int error = errno;
        return finish(name, fromErrno(error), 0, report,
                      fromErrno(error) == Access::failed ? std::strerror(error) : std::string());
    }

    // The new contents go to a fresh name beside the target: nobody else's file, never a link.
    thread_local std::mt19937_64 random{std::random_device{}()};
    Fd file;
    std::string temporary;
    // O_EXCL with O_NOFOLLOW either creates the name or fails, so an existing file or link there
    // is never opened; a clash of the random 16-hex-digit suffix retries up to 16 times, while any
    // other error stops at once.
    for (int attempt = 0; attempt < 16 && file.fd < 0; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
        temporary = ".tavik-" + std::string(suffix) + ".tmp";
        file = Fd(::openat(dir, temporary.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode));
        if (file.fd < 0 && errno != EEXIST)
            break;
    }
    if (file.fd < 0)
        return finish(name, Access::failed, 0, report, std::strerror(errno));
    const auto discard = [&](const std::string& why) {
        file = Fd();
        ::unlinkat(dir, temporary.c_str(), 0);
        return finish(name, Access::failed, 0, report, why);
    };
    // Only a carried-over mode is reapplied; a new file keeps 0666 narrowed by the umask.
    if (mode != 0666)
        ::fchmod(file.fd, mode); // the umask would otherwise narrow a replaced file's mode
    const auto* at = static_cast<const uint8_t*>(data);
    size_t left = count;
    while (left > 0) {
        // Writes may be partial, so the loop advances by what each call took; EINTR retries, and a
        // zero count counts as failure.
        const ssize_t put = ::write(file.fd, at, left);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return discard(put < 0 ? std::strerror(errno) : "nothing written");
        at += put;
        left -= static_cast<size_t>(put);
    }
    // exchange takes the descriptor out of Fd so it is not closed twice; a close error still
    // discards the temporary.
    if (::close(std::exchange(file.fd, -1)) != 0)
        return discard(std::strerror(errno));
    // Within one folder renameat puts the new file under the target name in a single step, so
    // readers see either the old or the new contents.
    if (::renameat(dir, temporary.c_str(), dir, leaf.c_str()) != 0)
        return discard(std::strerror(errno));
    return Access::ok;
}

// Gives text only for refusals; ok, missing and failed yield an empty string.
std::string ContainedFolder::reason(Access access, uint64_t maxBytes) {
    switch (access) {
    case Access::escapes:
        return "escapes the demo folder";
    case Access::symbolicLink:
        return "is a symbolic link";
    case Access::notRegular:
        return "is not a regular file";
    case Access::tooLarge:
        return "is larger than " + std::to_string(maxBytes) + " bytes";
    case Access::hardLinked:
        return "has other hard links";
    case Access::nameTooLong:
        return "is longer than the file system allows";
    default:
        return {};
    }
}

ContainedFolder& workingFolder() {
    // Built on first use with the constructor's default arguments; C++ runs this initialisation
    // once even with several threads.
    static ContainedFolder folder;
    return folder;
}

} // namespace tavik::storage
