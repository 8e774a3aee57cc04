/*
 * Finds changed files under a demo folder and routes each one to a reload hook. FolderWatch keeps
 * a map from relative path to modification time and size. It builds the map with a recursive scan
 * when constructed and replaces it on every changes() call, so a file is reported once per change
 * and removed files simply drop out. LiveReload::poll limits these scans by the caller's clock,
 * tries scriplets and resources as they arrive, hands at most one description over after them, and
 * reports each outcome as one line through the report hook.
 */
#include "shell/live_reload.h"

#include <algorithm>
#include <cctype>
#include <system_error>

namespace fs = std::filesystem;

namespace tavik::shell {
namespace {

// True for names the watch skips: empty, starting with a dot, or ending in "~" or ".swp"; for
// example ".git", "notes.txt~" and ".scene.swp" are all skipped.
bool passedOver(const std::string& name) {
    const auto ends = [&](const char* tail) {
        const std::string t = tail;
        return name.size() >= t.size() && name.compare(name.size() - t.size(), t.size(), t) == 0;
    };
    return name.empty() || name[0] == '.' || ends("~") || ends(".swp");
}

// Needs at least one character before ".demo", so a bare ".demo" does not count; the test is
// case-sensitive.
bool isDescription(const std::string& path) {
    return path.size() > 5 && path.compare(path.size() - 5, 5, ".demo") == 0;
}

// Meshes and music are read once, at the start: a change to one needs a restart.
bool needsRestart(const std::string& path) {
    // The last dot counts only if no '/' follows it: "v1.2/readme" has no extension, while
    // "music/Tune.MP3" yields "MP3", which is lowered to "mp3" and found in the set.
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos)
        return false;
    std::string extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const std::set<std::string> kinds = {"x",  "mp3", "ogg", "wav", "mp2", "mp1",
                                                "xm", "mod", "it",  "s3m", "mtm", "umx"};
    return kinds.count(extension) != 0;
}

} // namespace

FolderWatch::FolderWatch(fs::path root) : root_(std::move(root)) {
    seen_ = scan();
}

std::map<std::string, FolderWatch::Stamp> FolderWatch::scan() const {
    std::map<std::string, Stamp> found;
    std::error_code ec;
    // Errors go to ec instead of throwing; if the root cannot be opened, ec stays set, the loop
    // never runs and the scan is empty, so every file shows up as new once the folder can be read
    // again.
    fs::recursive_directory_iterator it(root_, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (passedOver(name)) {
            // A skipped directory is not descended into, so nothing under ".git" or a similar
            // folder is stamped.
            if (it->is_directory(ec))
                it.disable_recursion_pending();
            continue;
        }
        std::error_code fileError;
        if (!it->is_regular_file(fileError))
            continue;
        const auto time = it->last_write_time(fileError);
        const auto size = it->file_size(fileError);
        // Gone between listing and looking: the next scan sees what became of it.
        if (fileError)
            continue;
        // Keys are relative and use forward slashes on every platform; the map keeps them sorted,
        // which is why changes() comes out sorted.
        found[it->path().lexically_relative(root_).generic_string()] = {time, size};
    }
    return found;
}

std::vector<std::string> FolderWatch::changes() {
    std::map<std::string, Stamp> now = scan();
    std::vector<std::string> changed;
    for (const auto& [name, stamp] : now) {
        const auto before = seen_.find(name);
        // A missing entry means the file is new; any different time or size counts as a change,
        // even a time that went backwards.
        if (before == seen_.end() || before->second != stamp)
            changed.push_back(name);
    }
    // Replaced as a whole, so deleted files leave seen_ and are reported as new if they come back.
    seen_ = std::move(now);
    return changed;
}

bool LiveReload::reloadResource(const std::string& name) {
    if (!targets_.resource)
        return false;
    std::string why;
    // notUsed sends poll on to the restart check; reloaded and failed both count as handled once
    // their report line is written.
    switch (targets_.resource(name, why)) {
    case ResourceReload::notUsed:
        return false;
    case ResourceReload::reloaded:
        targets_.report("reloaded " + name);
        break;
    case ResourceReload::failed:
        targets_.report(name + " not reloaded, the previous version plays on: " + why);
        break;
    }
    return true;
}

void LiveReload::poll(double nowMs) {
    // A clock that wrapped around reads less than before: scan then too.
    if (nowMs >= lastMs_ && nowMs - lastMs_ < intervalMs_)
        return;
    // Set before scanning, so the next scan waits a full interval after this one; the initial
    // lastMs_ of -1e300 makes the first poll scan.
    lastMs_ = nowMs;
    const std::vector<std::string> changed = watch_.changes();
    auto attempt = [this](const std::string& name,
                          const std::function<bool(const std::string&, std::string&)>& reload) {
        std::string why;
        if (reload(name, why))
            targets_.report("reloaded " + name);
        else
            targets_.report(name + " not reloaded, the previous version plays on: " + why);
    };
    // Scriplets first: a description read again keeps the modules of unchanged scenes.
    std::vector<std::string> descriptions;
    // changes() is sorted, so when several descriptions change at once only the alphabetically
    // first is reloaded, after all scriplets and resources of this poll.
    for (const std::string& name : changed) {
        if (isDescription(name))
            descriptions.push_back(name);
        else if (targets_.isScriplet && targets_.isScriplet(name))
            attempt(name, targets_.scriplet);
        else if (!reloadResource(name) && needsRestart(name) && restartNamed_.insert(name).second)
            targets_.report(name + " changed; restart the player to see it (--watch reloads "
                                   "scriplets, descriptions, textures, effects and fonts)");
    }
    // Without a description hook, changed descriptions are dropped with no report.
    if (!descriptions.empty() && targets_.description)
        attempt(descriptions.front(), targets_.description);
}

} // namespace tavik::shell
