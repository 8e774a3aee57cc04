// Which changes --watch sees and where it sends them.
#include "shell/live_reload.h"

#include "tests/storage/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using tavik::shell::FolderWatch;
using tavik::shell::LiveReload;
using tavik::shell::ReloadTargets;
using tavik::shell::ResourceReload;

namespace {

// FolderWatch takes its snapshot at construction, and changes() returns paths relative to the
// folder, with forward slashes, sorted by name. As the expected list shows, editor swap files,
// tilde backups and anything under .git are not reported.
TEST(FolderWatch, ReportsNewAndChangedFilesButNotLeftovers) {
    ScopedWorkDir dir;
    dir.write("main.demo", "6\n");
    dir.write("parts/beat.as", "void render(float t) {}\n");
    dir.write("same.as", "x");
    FolderWatch watch(dir.path());
    EXPECT_TRUE(watch.changes().empty()) << "what exists at the start is no change";
    // The new text is one character longer, so the size difference alone is enough to mark the
    // file as changed.
    dir.write("parts/beat.as", "void render(float t) { }\n"); // longer
    dir.write("new.fx", "technique t {}");
    dir.write(".beat.as.swp", "editor state");
    dir.write("beat.as~", "backup");
    dir.write(".git/index", "x");
    EXPECT_EQ(watch.changes(), (std::vector<std::string>{"new.fx", "parts/beat.as"}));
    // A second call with nothing new written returns empty, so a caller that acts on every entry
    // acts on each change exactly once.
    EXPECT_TRUE(watch.changes().empty()) << "each change is reported once";
    // Same size, later time: an editor rewriting one character.
    std::filesystem::last_write_time(dir.path() / "same.as",
                                     std::filesystem::last_write_time(dir.path() / "same.as") +
                                         std::chrono::seconds(1));
    // Only same.as appears, although its size is unchanged: a later modification time counts as a
    // change on its own.
    EXPECT_EQ(watch.changes(), (std::vector<std::string>{"same.as"}));
}

// sky.as is the only scriplet and its reload always fails with a message; the description reload
// always succeeds. logo.x is neither, so it can only produce a restart notice.
TEST(LiveReload, ScripletsFirstThenTheDescriptionAndFailuresAreReported) {
    ScopedWorkDir dir;
    dir.write("main.demo", "6\n");
    dir.write("sky.as", "a");
    dir.write("logo.x", "a");
    std::vector<std::string> calls, lines;
    ReloadTargets targets;
    targets.isScriplet = [](const std::string& n) { return n == "sky.as"; };
    targets.scriplet = [&](const std::string& n, std::string& why) {
        calls.push_back("scriplet " + n);
        why = "sky.as line 3: unexpected end of file";
        return false;
    };
    targets.description = [&](const std::string& n, std::string&) {
        calls.push_back("description " + n);
        return true;
    };
    targets.report = [&](const std::string& line) { lines.push_back(line); };
    // The 250.0 is the least gap between two scans, in poll's time units. The poll at 1000 scans,
    // but the one at 1100 is only 100 later and does nothing.
    LiveReload reload(dir.path(), targets, 250.0);
    dir.write("main.demo", "6\n\n");
    dir.write("sky.as", "ab");
    dir.write("logo.x", "ab");
    reload.poll(1000.0);
    reload.poll(1100.0); // within the interval: no scan
    // The scriplet is handed over before the description, even though main.demo sorts before
    // sky.as by name.
    EXPECT_EQ(calls, (std::vector<std::string>{"scriplet sky.as", "description main.demo"}));
    // Three lines in the order expected below: the restart notice, then the failure with the
    // scriplet's own reason, then the success.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "logo.x changed; restart the player to see it (--watch reloads "
                        "scriplets, descriptions, textures, effects and fonts)");
    EXPECT_EQ(lines[1], "sky.as not reloaded, the previous version plays on: sky.as line 3: "
                        "unexpected end of file");
    EXPECT_EQ(lines[2], "reloaded main.demo");
    // The failed file is tried again when it changes again, and only then.
    reload.poll(1400.0);
    EXPECT_EQ(calls.size(), 2u);
    dir.write("sky.as", "abc");
    // logo.x changes again, but its restart notice is not repeated. Only the new failure of sky.as
    // adds a line, for four in all.
    dir.write("logo.x", "abc"); // said once only
    reload.poll(1700.0);
    EXPECT_EQ(calls.back(), "scriplet sky.as");
    EXPECT_EQ(lines.size(), 4u);
}

// Only the resource and report targets are set here. The callback reports a failure for
// broken.dds, a reload for wood.png and glow.fx, and notUsed for every other file.
TEST(LiveReload, ResourcesGoToTheSubsystemsAndOnlyMeshesAndMusicAskForARestart) {
    ScopedWorkDir dir;
    const std::vector<std::string> files = {"wood.png",      "glow.fx", "broken.dds",
                                            "frame_001.png", "ship.X",  "song.ogg"};
    for (const std::string& f : files)
        dir.write(f, "a");
    std::vector<std::string> offered, lines;
    ReloadTargets targets;
    targets.resource = [&](const std::string& n, std::string& why) {
        offered.push_back(n);
        if (n == "broken.dds") {
            why = "broken.dds: not a picture";
            return ResourceReload::failed;
        }
        return n == "wood.png" || n == "glow.fx" ? ResourceReload::reloaded
                                                 : ResourceReload::notUsed;
    };
    targets.report = [&](const std::string& line) { lines.push_back(line); };
    LiveReload reload(dir.path(), targets, 250.0);
    for (const std::string& f : files)
        dir.write(f, "ab");
    // The first poll scans whatever the time value is; 0.0 works as well as any other.
    reload.poll(0.0);
    // Every change is offered, in name order; what nobody holds and needs no restart is quiet.
    EXPECT_EQ(offered, (std::vector<std::string>{"broken.dds", "frame_001.png", "glow.fx", "ship.X",
                                                 "song.ogg", "wood.png"}));
    // A failed or reloaded outcome always gives a line. A notUsed outcome is silent for
    // frame_001.png but still gives the restart notice for ship.X and song.ogg.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "broken.dds not reloaded, the previous version plays on: broken.dds: "
                         "not a picture",
                         "reloaded glow.fx",
                         "ship.X changed; restart the player to see it (--watch reloads "
                         "scriplets, descriptions, textures, effects and fonts)",
                         "song.ogg changed; restart the player to see it (--watch reloads "
                         "scriplets, descriptions, textures, effects and fonts)",
                         "reloaded wood.png"}));
}

} // namespace
