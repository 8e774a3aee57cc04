// Writes the script interface reference (docs/script-api.md) during the build.
#include "script/script_api.h"

#include <fstream>
#include <iostream>

int main(int argc, char** argv) {
    if (argc < 2) {
        printScriptApi(std::cout);
        return 0;
    }
    std::ofstream out(argv[1], std::ios::binary);
    printScriptApi(out);
    return out ? 0 : 1;
}
