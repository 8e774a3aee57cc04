#pragma once
// Opens the file names a demo gives strictly beneath one folder: no symbolic link is followed,
// only regular files are read or written, and a read is bounded before it starts. A downloaded
// demo may ship links, FIFOs or names such as "a\..\..\x"; none of them may reach a file of the
// user outside the demo's folder or hang the player.
//
// Names use either separator. "." components are dropped and ".." removes the component before
// it, as Windows does without looking at the disk ("a\..\b" is "b" even when "a" does not
// exist); a ".." that would climb above the folder, an absolute name and a drive letter ("C:")
// escape it and are refused.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::storage {

// What became of a request. Every value past `failed` is a refusal, logged once per name; the
// caller treats all of them like a missing file.
enum class Access {
    ok,
    missing,      // not there (or a folder on the way is not one)
    failed,       // the system refused or a read or write broke off
    escapes,      // the name leaves the folder
    symbolicLink, // the file or a folder on the way is a symbolic link
    notRegular,   // a folder, FIFO, device or socket
    tooLarge,     // past the purpose's limit
    hardLinked,   // a write target that other names share
    nameTooLong,  // longer than the file system takes
};

// Reads of resources (meshes, textures, music, scripts...): the packed archive's entry cap.
constexpr uint64_t kMaxResourceBytes = uint64_t{1} << 30;

class ContainedFolder {
public:
    // Names past this many are refused without a line each.
    static constexpr size_t kMaxReportedNames = 1000;

    // Receives one line (ending with a line break) per refused name.
    using Reporter = std::function<void(const std::string& line)>;

    enum class Resolution {
        automatic, // openat2 where the kernel has it, the component walk otherwise
        walk,      // always the component walk (what runs on kernels without openat2)
    };

    // An empty root is the working directory at the time of each call, so the folder follows
    // the player into the demo's folder.
    explicit ContainedFolder(std::string root = {}, Resolution resolution = Resolution::automatic);
    ~ContainedFolder();
    ContainedFolder(const ContainedFolder&) = delete;
    ContainedFolder& operator=(const ContainedFolder&) = delete;

    // The name as a path beneath the folder ('/' separators, no "." or ".."); empty when it
    // names the folder itself, nothing when it escapes.
    static std::optional<std::string> normalise(std::string_view name);

    // Reads a whole regular file of at most maxBytes. A refusal goes to report, or to stderr
    // when report is empty.
    Access read(std::string_view name, std::vector<uint8_t>& bytes, uint64_t maxBytes,
                const Reporter& report = {});
    // The size of a regular file of at most maxBytes, without reading it.
    Access size(std::string_view name, uint64_t& bytes, uint64_t maxBytes,
                const Reporter& report = {});
    // Creates or replaces a regular file beneath the root. The data goes to a new file beside
    // it that then takes the name, so a failed write (a full disk) leaves the old contents whole.
    // Missing folders on the way are made only when makeFolders is set. A failed write is
    // reported like a refusal.
    Access write(std::string_view name, const void* data, size_t count, const Reporter& report = {},
                 bool makeFolders = false);

    // The reason text of a refusal, as logged ("is a symbolic link").
    static std::string reason(Access access, uint64_t maxBytes = 0);

    // A regular file beneath the folder whose name differs from `name` only in ASCII letter
    // case, component by component ('/' separators); nothing when there is none. Walks without
    // following links and reads a bounded number of folder entries. read() names it in a line
    // when a file is missing, and never opens it: names are exact.
    std::optional<std::string> caseVariant(std::string_view name);
    // Folder entries caseVariant() reads at most, over all the folders it walks.
    static constexpr size_t kMaxCaseEntries = 20000;

private:
    struct Opened;
    Opened open(std::string_view name, int flags);
    // The folder holding path ('/' separators, normalised), walked without following links.
    Opened openParent(const std::string& path, bool makeFolders);
    Access finish(std::string_view name, Access access, uint64_t maxBytes, const Reporter& report,
                  const std::string& detail = {});
    // A missing name's line when another letter case of it exists, once per name.
    void hintCase(std::string_view name, const Reporter& report);

    int rootFd_;
    Resolution resolution_;
    std::set<std::string> reported_;
    std::set<std::string> caseLooked_; // missing names already looked for in other cases
    bool silenced_ = false;
};

// The folder every script write goes to: the working directory, which is the demo's folder
// while the demo plays.
ContainedFolder& workingFolder();

} // namespace tavik::storage
