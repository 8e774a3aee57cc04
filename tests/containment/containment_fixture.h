#pragma once
// A demo folder as a hostile archive could unpack it, beside a folder of the user's that it
// must not reach:
//
//   outside/secret.txt        "secret"
//   demo/a.txt                "alpha"
//   demo/sub/b.txt            "beta"
//   demo/dirlink           -> ../outside
//   demo/sub/dirlink2      -> ../../outside
//   demo/filelink          -> ../outside/secret.txt
//   demo/linklink          -> filelink
//   demo/dangling          -> ../outside/made.txt (does not exist)
//   demo/nulllink          -> /dev/null
//   demo/insidelink        -> a.txt
//   demo/hardlink             a hard link of outside/secret.txt
//   demo/fifo                 a FIFO nobody writes to

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

class DemoTree {
public:
    DemoTree() {
        char pattern[] = "/tmp/tavik-contain-XXXXXX";
        base_ = mkdtemp(pattern);
        namespace fs = std::filesystem;
        fs::create_directories(demo() / "sub");
        fs::create_directories(outside());
        write(outside() / "secret.txt", "secret");
        write(demo() / "a.txt", "alpha");
        write(demo() / "sub" / "b.txt", "beta");
        fs::create_directory_symlink("../outside", demo() / "dirlink");
        fs::create_directory_symlink("../../outside", demo() / "sub" / "dirlink2");
        fs::create_symlink("../outside/secret.txt", demo() / "filelink");
        fs::create_symlink("filelink", demo() / "linklink");
        fs::create_symlink("../outside/made.txt", demo() / "dangling");
        fs::create_symlink("/dev/null", demo() / "nulllink");
        fs::create_symlink("a.txt", demo() / "insidelink");
        fs::create_hard_link(outside() / "secret.txt", demo() / "hardlink");
        ::mkfifo((demo() / "fifo").c_str(), 0600);
    }
    ~DemoTree() { std::filesystem::remove_all(base_); }
    DemoTree(const DemoTree&) = delete;
    DemoTree& operator=(const DemoTree&) = delete;

    std::filesystem::path demo() const { return base_ / "demo"; }
    std::filesystem::path outside() const { return base_ / "outside"; }

    static void write(const std::filesystem::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }

private:
    std::filesystem::path base_;
};

inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::set<std::string> listFolder(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Works in a folder for a scope, as the player does in the demo's folder.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::filesystem::path& folder)
        : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~WorkingDirectory() { std::filesystem::current_path(previous_); }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::filesystem::path previous_;
};
