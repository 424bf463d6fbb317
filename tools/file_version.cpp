// Prints strings of an executable's version resource, read as the updater reads the installed
// product's: `file-version FILE [KEY...]` (default key FileVersion), one "KEY=VALUE" line each.
// Exits 1 when one is missing, so that a packaging check can rely on it.

#include "platform/path_text.h"
#include "platform/version_info.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: file-version FILE [KEY...]\n";
        return 64;
    }
    const auto file = synchro::platform::path_from_utf8(argv[1]);
    std::vector<std::string> keys(argv + 2, argv + argc);
    if (keys.empty())
        keys = {"FileVersion"};
    int status = 0;
    for (const std::string& key : keys) {
        const std::string value = synchro::platform::file_version_string(file, key);
        std::cout << key << "=" << value << "\n";
        if (value.empty())
            status = 1;
    }
    return status;
}
