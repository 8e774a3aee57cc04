/*
 * Packs a folder into an archive, lists an archive, or extracts one; each command returns 0 on
 * success or 1 on any failure, and writes its messages to the given streams. packFolder walks the
 * folder, drops leftover files unless --all is set, and sorts the relative paths. It then reads
 * each file into a SourceEntry named with backslash separators and hands the entries to
 * buildArchive and writeArchiveFile. listArchive and extractArchive both read through
 * readWholeArchive. Extraction turns each entry name back into a relative path and writes it only
 * when inside confirms the folder stays under the target.
 */
#include "tools/pack_commands.h"

#include "storage/archive_reader.h"
#include "storage/archive_writer.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <ostream>
#include <sstream>

namespace fs = std::filesystem;

namespace pack {
namespace {

bool readFile(const fs::path& path, std::vector<uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    // An empty file still succeeds, with no bytes.
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// "x.baked" ends in the extension "baked" (or ".baked"), whatever the case.
bool hasExtension(const std::string& name, std::string extension) {
    if (!extension.empty() && extension[0] == '.')
        extension.erase(0, 1);
    // The name must be longer than the extension and have a dot just before it: with "baked",
    // "x.baked" passes, while "baked" and "xbaked" do not.
    if (extension.empty() || name.size() <= extension.size() ||
        name[name.size() - extension.size() - 1] != '.')
        return false;
    return std::equal(extension.begin(), extension.end(), name.end() - extension.size(),
                      [](char a, char b) {
                          return std::tolower(static_cast<unsigned char>(a)) ==
                                 std::tolower(static_cast<unsigned char>(b));
                      });
}

std::string entryNameFor(const fs::path& relative) {
    std::string name;
    for (const auto& part : relative) {
        // Parts are joined with backslashes, so "maps/sky.png" becomes the entry "maps\sky.png";
        // safeRelativePath turns them back into slashes.
        if (!name.empty())
            name += '\\';
        name += part.string();
    }
    return name;
}

// True when path lies inside root (both made absolute and free of symlinks).
bool inside(const fs::path& root, const fs::path& path) {
    std::error_code ec;
    const fs::path r = fs::weakly_canonical(root, ec);
    const fs::path p = fs::weakly_canonical(path, ec);
    if (ec)
        return false;
    auto rit = r.begin(), pit = p.begin();
    // Every component of the root must equal the path's component at the same place, so with root
    // /out, /out/maps is inside while /outside is not, because "outside" differs from "out".
    for (; rit != r.end(); ++rit, ++pit) {
        if (pit == p.end() || *rit != *pit)
            return false;
    }
    return true;
}

// The player opens these by name before anything else; without them it stops at start-up.
void warnAboutMissingStartFiles(const std::vector<fs::path>& files, const std::string& outFile,
                                std::ostream& err) {
    auto lower = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return text;
    };
    for (const char* needed : {"main.demo", "splash.jpg", "loader.jpg", "loader_bar.jpg"}) {
        // A file counts only when it sits at the top of the folder and matches without regard to
        // case, so "Main.Demo" passes and "data/main.demo" does not.
        const bool present = std::any_of(files.begin(), files.end(), [&](const fs::path& file) {
            return file.parent_path().empty() && lower(file.string()) == needed;
        });
        if (!present)
            err << "tavik-pack: warning: no " << needed
                << " at the top of the folder; the player needs it to start\n";
    }
    // Any occurrence of ".dat" in the name counts, not only a final extension.
    if (outFile.find(".dat") == std::string::npos)
        err << "tavik-pack: warning: " << outFile
            << " has no .dat in its name; the player takes only such names as archives\n";
}

} // namespace

bool isLeftover(const std::string& fileName) {
    auto endsWith = [&](const std::string& tail) {
        return fileName.size() >= tail.size() &&
               fileName.compare(fileName.size() - tail.size(), tail.size(), tail) == 0;
    };
    // Names starting with a dot, editor backups ending in "~" and swap files ending in ".swp"
    // count as leftovers, e.g. ".git", "notes.txt~" and "scene.swp".
    return (!fileName.empty() && fileName.front() == '.') || endsWith("~") || endsWith(".swp");
}

std::string safeRelativePath(const std::string& entryName) {
    std::string name = entryName;
    std::replace(name.begin(), name.end(), '\\', '/');
    // An empty name, one starting at the root, or one with a drive letter such as "C:data" gives
    // the empty result, which callers treat as a refusal.
    if (name.empty() || name.front() == '/' || (name.size() > 1 && name[1] == ':'))
        return {};
    std::string result;
    std::stringstream parts(name);
    std::string part;
    while (std::getline(parts, part, '/')) {
        // Empty and "." parts are dropped, and any ".." refuses the whole name, so
        // "./maps//sky.png" becomes "maps/sky.png" and "maps/../x" becomes empty.
        if (part.empty() || part == ".")
            continue;
        if (part == "..")
            return {};
        result += (result.empty() ? "" : "/") + part;
    }
    return result;
}

int packFolder(const std::string& sourceDir, const std::string& outFile, const PackOptions& options,
               std::ostream& out, std::ostream& err) {
    std::error_code ec;
    if (!fs::is_directory(sourceDir, ec)) {
        err << "tavik-pack: " << sourceDir << " is not a folder\n";
        return 1;
    }
    const fs::path outPath = fs::weakly_canonical(outFile, ec);
    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(sourceDir, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Leftovers are tested before the regular-file check, so a leftover folder such as ".git"
        // is neither packed nor descended into.
        if (!options.all && isLeftover(it->path().filename().string())) {
            if (it->is_directory())
                it.disable_recursion_pending();
            out << "skipping " << fs::relative(it->path(), sourceDir).string()
                << " (--all packs it)\n";
            continue;
        }
        if (!it->is_regular_file())
            continue;
        // Never pack the archive being written into itself.
        if (fs::weakly_canonical(it->path(), ec) == outPath)
            continue;
        files.push_back(fs::relative(it->path(), sourceDir));
    }
    if (ec) {
        err << "tavik-pack: cannot read " << sourceDir << ": " << ec.message() << "\n";
        return 1;
    }
    // Sorting fixes the entry order whatever order the directory walk produced.
    std::sort(files.begin(), files.end());
    warnAboutMissingStartFiles(files, outFile, err);

    std::vector<archive::SourceEntry> entries;
    uint64_t total = 0;
    for (const fs::path& relative : files) {
        archive::SourceEntry entry;
        entry.name = entryNameFor(relative);
        // A file whose extension is in storedExtensions is marked to be stored; the others follow
        // the compression choice passed to buildArchive.
        entry.store = std::any_of(
            options.storedExtensions.begin(), options.storedExtensions.end(),
            [&](const std::string& extension) { return hasExtension(entry.name, extension); });
        if (!readFile(fs::path(sourceDir) / relative, entry.bytes)) {
            err << "tavik-pack: cannot read " << (fs::path(sourceDir) / relative).string() << "\n";
            return 1;
        }
        total += entry.bytes.size();
        entries.push_back(std::move(entry));
    }
    out << "packing " << entries.size() << " files (" << total << " bytes)"
        << (options.store ? "" : ", compressing") << "\n";

    std::vector<uint8_t> stream;
    std::vector<archive::WrittenEntry> written;
    std::string error;
    // Compression is on unless options.store is set; options.gzip is passed both here and to
    // writeArchiveFile.
    if (!archive::buildArchive(entries, {!options.store, options.gzip}, stream, written, error)) {
        err << "tavik-pack: " << error << "\n";
        return 1;
    }
    for (size_t i = 0; i < written.size(); ++i) {
        // Each written entry is shown beside the source size of the entry at the same index.
        out << "  " << written[i].name << "  " << entries[i].bytes.size() << " -> "
            << written[i].storedLength << (written[i].compressed ? " (lzma)" : "") << "\n";
    }
    if (!archive::writeArchiveFile(outFile, stream, options.gzip, error)) {
        err << "tavik-pack: " << error << "\n";
        return 1;
    }
    out << "wrote " << outFile << " (" << fs::file_size(outFile, ec) << " bytes"
        << (options.gzip ? ", gzip" : "") << ")\n";
    return 0;
}

namespace {
bool readWholeArchive(const std::string& file, archive::ArchiveContents& contents,
                      std::ostream& err) {
    auto input = archive::openArchiveFile(file);
    if (!input) {
        err << "tavik-pack: cannot open " << file << "\n";
        return false;
    }
    contents = archive::readArchive(*input);
    for (const auto& problem : contents.problems)
        err << "tavik-pack: " << file << ": " << problem << "\n";
    // Problems are printed, but only a bad header stops the caller, so a damaged archive can still
    // be listed or partly extracted.
    return contents.validHeader;
}
} // namespace

int listArchive(const std::string& archiveFile, std::ostream& out, std::ostream& err) {
    archive::ArchiveContents contents;
    if (!readWholeArchive(archiveFile, contents, err))
        return 1;
    out << std::left << std::setw(40) << "name" << std::right << std::setw(12) << "stored"
        << std::setw(12) << "size"
        << "  compressed\n";
    for (const auto& e : contents.directory) {
        out << std::left << std::setw(40) << e.name << std::right << std::setw(12) << e.storedLength
            << std::setw(12);
        // Entries whose data could not be read show "damaged" in place of their size.
        if (e.present)
            out << e.finalSize;
        else
            out << "damaged";
        out << "  " << (e.compressed ? "yes" : "no") << "\n";
    }
    out << contents.directory.size() << " entries\n";
    // The listing is printed in full even when the archive is incomplete; only the exit status
    // reports that.
    return contents.complete ? 0 : 1;
}

int extractArchive(const std::string& archiveFile, const std::string& targetDir, std::ostream& out,
                   std::ostream& err) {
    archive::ArchiveContents contents;
    if (!readWholeArchive(archiveFile, contents, err))
        return 1;
    std::error_code ec;
    fs::create_directories(targetDir, ec);
    if (!fs::is_directory(targetDir, ec)) {
        err << "tavik-pack: cannot create " << targetDir << "\n";
        return 1;
    }
    // An incomplete archive still has its readable entries extracted, but the command ends with
    // status 1.
    int status = contents.complete ? 0 : 1;
    size_t written = 0;
    for (const auto& [name, bytes] : contents.entries) {
        const std::string relative = safeRelativePath(name);
        const fs::path target = fs::path(targetDir) / relative;
        if (relative.empty() || !inside(targetDir, target.parent_path())) {
            err << "tavik-pack: refusing entry " << name << ": it would be written outside "
                << targetDir << "\n";
            status = 1;
            continue;
        }
        fs::create_directories(target.parent_path(), ec);
        // Re-check after creating folders: a symlink in the tree must not lead outside.
        if (!inside(targetDir, target.parent_path()) || fs::is_symlink(target, ec)) {
            err << "tavik-pack: refusing entry " << name << ": it would be written outside "
                << targetDir << "\n";
            status = 1;
            continue;
        }
        std::ofstream file(target, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        // A failed write is reported and skipped; later entries are still tried.
        if (!file) {
            err << "tavik-pack: cannot write " << target.string() << "\n";
            status = 1;
            continue;
        }
        ++written;
    }
    out << "extracted " << written << " entries into " << targetDir << "\n";
    return status;
}

} // namespace pack
