#pragma once

#include "support/environment.h"

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace synchro::test {

// The embedded engine keeps its lock files in one folder shared by every process on the
// machine unless told otherwise: a process killed elsewhere while it held a lock there could
// hang a test. Each test program gets its own folder, which the programs it starts inherit.
// Called first thing in main: the client reads the variable once, when it loads. The folder
// goes at the very end of the process, after the engine's own clean-up, which writes in it.
inline void use_private_firebird_lock() {
    static const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("firebird-lock-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(folder);
    static ScopedVariable variable("FIREBIRD_LOCK", folder.string());
    // Registered before the client is loaded, so run after everything it registers.
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    });
}

} // namespace synchro::test
