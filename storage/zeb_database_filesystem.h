#pragma once
// Serves loose files relative to the working directory, never from outside it.

#include "storage/contained_folder.h"
#include "storage/zeb_database.h"

#include <utility>

class ZebDatabaseFilesystem final : public ZebDatabase {
public:
    bool isLoaded(const std::string& name) override;
    bool loadResource(const std::string& name, ZebDataHandler& handler,
                      ZebSmartPointerAbstract& handle, unsigned flags, std::string& error) override;
    int32_t getDataSize(const std::string& name) override;

    // The key a requested name is cached and opened under.
    static std::string resolveName(const std::string& name);

    // Where refused names are logged (once each); stderr until set.
    void setReporter(tavik::storage::ContainedFolder::Reporter report) {
        report_ = std::move(report);
    }

private:
    tavik::storage::ContainedFolder folder_;
    tavik::storage::ContainedFolder::Reporter report_;
    static int privateLoadCounter_;
};
