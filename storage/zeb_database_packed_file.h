#pragma once
// Serves entries of a packed archive. The archive is read whole on the first request and kept
// in memory for the run.

#include "storage/archive_reader.h"
#include "storage/zeb_database.h"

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
    // What the first request read; empty until then.
    const archive::ArchiveContents& contents() const { return contents_; }

private:
    const archive::ByteBuffer* readArchiveEntry(const std::string& key);

    archive::Limits limits_;
    std::string archivePath_;
    bool filled_ = false;
    archive::ArchiveContents contents_;
    static int privateLoadCounter_;
};
