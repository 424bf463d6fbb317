#pragma once

#include "lib/demo_installation.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <system_error>

namespace synchro::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
  public:
    explicit TempFolder(const std::string& prefix = "synchro-test")
        : path_(std::filesystem::temp_directory_path() /
                (prefix + "-" + std::to_string(std::random_device{}()))) {
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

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
