// The version-resource reader on any file: it answers "" or a text, valid UTF-8, and the same
// text each time for the same file.

#include "fuzz_check.h"
#include "platform/codepage.h"
#include "platform/version_info.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The reader takes a file: a memory-backed folder keeps each round cheap where there is one.
    static const std::filesystem::path file =
        (std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                   : std::filesystem::temp_directory_path()) /
        ("fuzz-version-" + std::to_string(getpid()));
    static const struct Removal {
        ~Removal() {
            std::error_code ignored;
            std::filesystem::remove(file, ignored);
        }
    } removal;
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    for (const char* key : {"FileVersion", "ProductVersion", "CompanyName"}) {
        const std::string first = synchro::platform::file_version_string(file, key);
        FUZZ_CHECK(synchro::platform::is_valid_utf8(first));
        FUZZ_CHECK(synchro::platform::file_version_string(file, key) == first);
    }
    return 0;
}
