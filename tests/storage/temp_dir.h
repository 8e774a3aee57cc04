/*
 * Creates a unique directory under /tmp with mkdtemp and makes it the process's working directory
 * while the object lives. On destruction it restores the previous working directory and removes
 * the tree. write creates any missing parent folders and writes the bytes in binary mode.
 */
#pragma once
// A scratch directory that the test process works in, restored and removed afterwards.

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

class ScopedWorkDir {
public:
    ScopedWorkDir() {
        previous_ = std::filesystem::current_path();
        char pattern[] = "/tmp/tavik-test-XXXXXX";
        path_ = mkdtemp(pattern);
        std::filesystem::current_path(path_);
    }
    ~ScopedWorkDir() {
        // The old working directory is restored first, so the process is not left inside the tree
        // that is about to be removed.
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(path_);
    }
    const std::filesystem::path& path() const { return path_; }
    void write(const std::string& relative, const std::string& bytes) const {
        const auto file = path_ / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
    }

private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};
