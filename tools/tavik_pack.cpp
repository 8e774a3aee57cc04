// tavik-pack: packs a folder into a demo archive, lists and extracts archives.

#include "tools/pack_commands.h"

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {
// Printed to standard output for --help or an empty command line, and to standard error after
// every usage mistake.
const char* kUsage =
    "usage: tavik-pack [OPTIONS] SRC_DIR OUT.dat\n"
    "       tavik-pack --list ARCHIVE\n"
    "       tavik-pack --extract ARCHIVE DIR\n"
    "Packs every file under SRC_DIR into the demo archive OUT.dat, lists an archive's\n"
    "entries, or writes them back into DIR.\n"
    "\n"
    "  --store             keep every entry plain (by default entries that get smaller\n"
    "                      are LZMA-compressed)\n"
    "  --store-ext EXT     keep files ending in .EXT plain, so that they load without\n"
    "                      unpacking (may be given several times)\n"
    "  --gzip              gzip the whole archive\n"
    "  --all               also pack dotfiles and editor leftovers (*~, *.swp)\n"
    "  --list ARCHIVE      print the archive's entries\n"
    "  --extract ARCHIVE DIR  write the archive's entries into DIR\n"
    "  --help, --version\n";
}

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // With no arguments the usage still goes to standard output, but the exit code is 2; --help
    // alone exits 0.
    if (args.empty() || args[0] == "--help") {
        std::cout << kUsage;
        return args.empty() ? 2 : 0;
    }
    if (args[0] == "--version") {
        std::cout << "tavik-pack " << TAVIK_VERSION << "\n";
        return 0;
    }
    // --list and --extract are recognised only as the first argument; placed later, the pack loop
    // below rejects them as unknown options.
    if (args[0] == "--list") {
        if (args.size() != 2) {
            std::cerr << kUsage;
            return 2;
        }
        return pack::listArchive(args[1], std::cout, std::cerr);
    }
    if (args[0] == "--extract") {
        if (args.size() != 3) {
            std::cerr << kUsage;
            return 2;
        }
        return pack::extractArchive(args[1], args[2], std::cout, std::cerr);
    }
    pack::PackOptions options;
    std::vector<std::string> paths;
    // Options and the two paths may come in any order, e.g. "SRC --gzip OUT.dat".
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--store")
            options.store = true;
        else if (arg == "--store-ext") {
            // Reached only when --store-ext is the last argument; otherwise the next argument is
            // taken as the extension, even one starting with "--".
            if (i + 1 == args.size()) {
                std::cerr << "tavik-pack: --store-ext needs an extension (baked)\n" << kUsage;
                return 2;
            }
            options.storedExtensions.push_back(args[++i]);
        } else if (arg == "--gzip")
            options.gzip = true;
        else if (arg == "--all")
            options.all = true;
        else if (arg.rfind("--", 0) == 0) {
            std::cerr << "tavik-pack: unknown option " << arg << "\n" << kUsage;
            return 2;
        } else
            paths.push_back(arg);
    }
    // Exactly a source folder and an output file; paths[0] is always the source.
    if (paths.size() != 2) {
        std::cerr << kUsage;
        return 2;
    }
    // packFolder's exit code becomes the process exit code unchanged.
    return pack::packFolder(paths[0], paths[1], options, std::cout, std::cerr);
}
