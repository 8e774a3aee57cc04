#pragma once
// Serves loose files relative to the working directory.

#include "storage/zeb_database.h"

class ZebDatabaseFilesystem final : public ZebDatabase {
public:
    bool isLoaded(const std::string& name) override;
    bool loadResource(const std::string& name, ZebDataHandler& handler,
                      ZebSmartPointerAbstract& handle, unsigned flags, std::string& error) override;
    int32_t getDataSize(const std::string& name) override;

    // The key a requested name is cached and opened under.
    static std::string resolveName(const std::string& name);

private:
    static int privateLoadCounter_;
};
