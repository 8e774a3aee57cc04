// Prints the script interface reference the host registers (docs/script-api.md is made from it
// until the player itself can print the whole interface). Takes the player's option so both
// printers are called alike.
#include "script/script_api.h"

#include <cstring>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "--print-script-api") != 0) {
        std::cerr << "usage: tavik_print_script_api --print-script-api\n";
        return 2;
    }
    printScriptApi(std::cout);
    return 0;
}
