/*
 * Serves names from one packed archive, decoding each entry on first use and caching it.
 * probeArchive must succeed first so archivePath_ is set; the first readArchiveEntry opens the
 * archive and indexes its directory once. loadResource resolves a name against the scene's base
 * folder, tries the record cache, then has the handler turn the decoded entry into a payload. A
 * missing name can earn one letter-case hint, and a failed entry is remembered so it is neither
 * retried nor reported twice.
 */
#include "storage/zeb_database_packed_file.h"

#include "core/shown_name.h"

#include <algorithm>
#include <cstdio>
#include <limits>

int ZebDatabasePackedFile::privateLoadCounter_ = 0;

bool ZebDatabasePackedFile::probeArchive(const std::string& path) {
    const std::string diskPath = toDiskPath(path);
    if (!archive::probeArchiveFile(diskPath))
        return false;
    archivePath_ = diskPath;
    return true;
}

std::string ZebDatabasePackedFile::resolveName(const std::string& name) {
    const std::string key = toBackslashes(name);
    // A leading "..\" means the archive's top level: "..\music.ogg" is "music.ogg", while
    // "tex/a.png" under the base "scenes\intro\" becomes "scenes\intro\tex\a.png".
    if (key.compare(0, 3, "..\\") == 0)
        return key.substr(3);
    return baseDirectory() + key;
}

const archive::ByteBuffer* ZebDatabasePackedFile::readArchiveEntry(const std::string& key) {
    auto report = [this](const std::string& problem) {
        std::fprintf(stderr, "tavik: %s: %s\n", archivePath_.c_str(), problem.c_str());
    };
    if (!filled_) {
        // Set before opening, so a failed open is not attempted again and its problems are
        // reported only once.
        filled_ = true;
        input_ = archive::openArchiveFile(archivePath_);
        if (input_)
            contents_ = archive::readArchiveDirectory(*input_);
        for (const std::string& problem : contents_.problems)
            report(problem);
        for (size_t i = 0; i < contents_.directory.size(); ++i)
            byName_[contents_.directory[i].name] = i;
    }
    if (auto it = contents_.entries.find(key); it != contents_.entries.end())
        return &it->second;
    auto found = byName_.find(key);
    if (found == byName_.end()) {
        hintCase(key, report);
        return nullptr;
    }
    if (!input_ || failed_.count(key))
        return nullptr;
    archive::DirectoryEntry& entry = contents_.directory[found->second];
    // The rest of the budget bounds this entry too, so a refusal costs no decoding.
    archive::Limits limits = limits_;
    // Example: with 100 MiB allowed overall and 90 MiB already decoded, this entry may decode to
    // at most 10 MiB.
    limits.maxEntryBytes = std::min(limits.maxEntryBytes, limits_.maxArchiveBytes - spent_);
    std::string problem;
    std::optional<archive::ByteBuffer> plain;
    // An uncompressed entry's size is known from the directory, so an oversized one is refused
    // before any seek or read.
    if (!entry.compressed && entry.storedLength > limits.maxEntryBytes) {
        problem = "entry " + key + " is past the archive's budget";
    } else if (!input_->seek(entry.offset)) {
        problem = "entry " + key + " is cut short";
    } else {
        archive::ByteBuffer scratch;
        plain = archive::readArchiveEntry(*input_, entry, limits, scratch, problem);
    }
    if (!plain) {
        if (entry.compressed && problem.find("does not decode") != std::string::npos &&
            limits.maxEntryBytes < limits_.maxEntryBytes)
            problem += " within the archive's budget";
        report(problem);
        failed_.insert(key);
        return nullptr;
    }
    // Only successful decodes count against the archive-wide budget.
    spent_ += plain->size();
    entry.present = true;
    entry.finalSize = plain->size();
    return &contents_.entries.insert_or_assign(key, std::move(*plain)).first->second;
}

namespace {

std::string foldedCase(std::string name) {
    for (char& c : name)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return name;
}

} // namespace

void ZebDatabasePackedFile::hintCase(const std::string& key,
                                     const std::function<void(const std::string&)>& report) {
    // No entry has a longer name, and the set stays small.
    if (key.size() > archive::kMaxNameLength || hinted_.size() >= kMaxHintedNames ||
        !hinted_.insert(key).second)
        return;
    // Built once, on the first hint, from the whole directory.
    if (byFoldedName_.empty())
        for (const auto& [name, index] : byName_)
            byFoldedName_.emplace(foldedCase(name), name); // the first in name order
    const auto other = byFoldedName_.find(foldedCase(key));
    if (other == byFoldedName_.end())
        return;
    report("\"" + tavik::core::shownName(key) + "\" not found (there is \"" +
           tavik::core::shownName(other->second) + "\", which differs only in letter case)");
}

bool ZebDatabasePackedFile::isLoaded(const std::string& name) {
    return records_.count(resolveName(name)) != 0;
}

bool ZebDatabasePackedFile::loadResource(const std::string& name, ZebDataHandler& handler,
                                         ZebSmartPointerAbstract& handle, unsigned flags,
                                         std::string& error) {
    const std::string key = resolveName(name);
    if (const auto cached = serveFromCache(key, handle, flags))
        return *cached;
    // A name of just "..\" resolves to an empty key.
    if (key.empty())
        return false;
    const archive::ByteBuffer* entry = readArchiveEntry(key);
    // Handlers take an int32 count, so a larger entry is refused.
    if (!entry || entry->size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        error = key;
        return false;
    }
    void* payload = nullptr;
    const auto size = static_cast<int32_t>(entry->size());
    // A failed handler records nothing, so a later request fails the same way instead of
    // being handed an empty payload as a success.
    if (!handler.load(entry->data(), size, payload, error))
        return false;
    recordPayload(key, payload, size, flags, privateLoadCounter_, handle);
    return true;
}

int32_t ZebDatabasePackedFile::getDataSize(const std::string& name) {
    auto it = records_.find(resolveName(name));
    // Only loaded records know a size; a name not loaded yet answers 0 without touching the
    // archive.
    return it == records_.end() ? 0 : it->second.byteSize;
}
