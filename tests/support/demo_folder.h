#pragma once

#include "lib/demo_installation.h"
#include "support/temp_folder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace synchro::test {

// Points the registry stand-in at a file for the lifetime of the object.
class RegistryFile {
  public:
    explicit RegistryFile(const std::filesystem::path& file) {
        if (const char* old = std::getenv("SYNCHRO_REGISTRY"))
            previous_ = old;
        ::setenv("SYNCHRO_REGISTRY", file.c_str(), 1);
    }
    ~RegistryFile() {
        if (previous_)
            ::setenv("SYNCHRO_REGISTRY", previous_->c_str(), 1);
        else
            ::unsetenv("SYNCHRO_REGISTRY");
    }
    RegistryFile(const RegistryFile&) = delete;
    RegistryFile& operator=(const RegistryFile&) = delete;

  private:
    std::optional<std::string> previous_;
};

inline devtools::DemoInstallation make_demo(const std::filesystem::path& root,
                                            devtools::DemoOptions options = {}) {
    options.fixtures = SYNCHRO_FIXTURES_DIR;
    return devtools::make_demo_installation(root, options);
}

inline std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

} // namespace synchro::test
