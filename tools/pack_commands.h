#pragma once
// The commands of tavik-pack, callable in-process by tests. Each answers an exit code.

#include <iosfwd>
#include <string>
#include <vector>

namespace pack {

struct PackOptions {
    bool store = false; // keep entries plain
    bool gzip = false;  // gzip the whole archive
    bool all = false;   // also pack dotfiles and editor leftovers
    // Entries whose names end in one of these (".baked") are kept plain: they load without
    // being unpacked.
    std::vector<std::string> storedExtensions;
};

int packFolder(const std::string& sourceDir, const std::string& outFile, const PackOptions& options,
               std::ostream& out, std::ostream& err);
int listArchive(const std::string& archiveFile, std::ostream& out, std::ostream& err);
int extractArchive(const std::string& archiveFile, const std::string& targetDir, std::ostream& out,
                   std::ostream& err);

// Dotfiles and folders, backups ending in ~ and swap files: nobody means to ship them.
bool isLeftover(const std::string& fileName);

// The path an entry name extracts to, below the target folder; empty when the name would
// leave it (absolute, drive letters, "..") or names no file.
std::string safeRelativePath(const std::string& entryName);

} // namespace pack
