#pragma once
// --watch: the files of a loose-file demo are looked at a few times a second, and a changed
// scriplet or description is put in place while the demo plays. What does not load is
// reported and the old version plays on; the next change is tried afresh.

#include "storage/resource_reload.h"

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tavik::shell {

// Modification times and sizes of the files under a folder, compared scan by scan.
class FolderWatch {
public:
    // The first scan happens here: what exists now is not a change.
    explicit FolderWatch(std::filesystem::path root);
    // Files new or changed since the last scan, relative to the folder with '/', sorted;
    // dotfiles and editor leftovers (*~, *.swp) are passed over.
    std::vector<std::string> changes();

private:
    using Stamp = std::pair<std::filesystem::file_time_type, std::uintmax_t>;
    std::map<std::string, Stamp> scan() const;

    std::filesystem::path root_;
    std::map<std::string, Stamp> seen_;
};

using ResourceReload = storage::Reload;

// What a change is handed to; each answers false (failed) with the reason when the new version
// does not load.
struct ReloadTargets {
    std::function<bool(const std::string&)> isScriplet;
    std::function<bool(const std::string&, std::string&)> scriplet;
    std::function<bool(const std::string&, std::string&)> description;
    // Textures, effects, fonts. A file the demo never loaded as one is passed over in silence
    // unless it is a mesh or music, which need a restart; so is every such change when empty.
    std::function<ResourceReload(const std::string&, std::string&)> resource;
    std::function<void(const std::string&)> report; // one line, no newline
};

class LiveReload {
public:
    LiveReload(std::filesystem::path root, ReloadTargets targets, double intervalMs = 250.0)
        : watch_(std::move(root)), targets_(std::move(targets)), intervalMs_(intervalMs) {}

    // Called between frames with the machine's clock; scans at most once per interval.
    void poll(double nowMs);

private:
    // False when no subsystem holds the file.
    bool reloadResource(const std::string& name);

    FolderWatch watch_;
    ReloadTargets targets_;
    double intervalMs_;
    double lastMs_ = -1e300;
    std::set<std::string> restartNamed_; // said once: captures written into the folder recur
};

} // namespace tavik::shell
