#pragma once
// Serves entries of a packed archive. The first request reads the directory only; each entry is
// read and decoded when it is first asked for, within the archive's total budget, and kept in
// memory for the run.

#include "storage/archive_reader.h"
#include "storage/zeb_database.h"

#include <functional>
#include <map>
#include <memory>
#include <set>

class ZebDatabasePackedFile final : public ZebDatabase {
public:
    explicit ZebDatabasePackedFile(archive::Limits limits = {}) : limits_(limits) {}

    // Reads the magic number only; remembers the path when it matches.
    bool probeArchive(const std::string& path);

    bool isLoaded(const std::string& name) override;
    bool loadResource(const std::string& name, ZebDataHandler& handler,
                      ZebSmartPointerAbstract& handle, unsigned flags, std::string& error) override;
    int32_t getDataSize(const std::string& name) override;

    static std::string resolveName(const std::string& name);
    const std::string& archivePath() const { return archivePath_; }
    // The directory the first request read (empty until then) and the entries decoded so far.
    const archive::ArchiveContents& contents() const { return contents_; }
    uint64_t decodedBytes() const { return spent_; }

private:
    const archive::ByteBuffer* readArchiveEntry(const std::string& key);
    // Names, once, an entry that differs from a missing key only in ASCII letter case; the
    // entry is not served (names are exact).
    void hintCase(const std::string& key, const std::function<void(const std::string&)>& report);
    static constexpr size_t kMaxHintedNames = 1000;

    archive::Limits limits_;
    std::string archivePath_;
    bool filled_ = false;
    archive::ArchiveContents contents_;
    std::unique_ptr<archive::ArchiveInput> input_;
    std::map<std::string, size_t> byName_; // directory index; a repeated name serves its last
    std::set<std::string> failed_;
    std::map<std::string, std::string> byFoldedName_; // made at the first missing name
    std::set<std::string> hinted_;
    uint64_t spent_ = 0;
    static int privateLoadCounter_;
};
