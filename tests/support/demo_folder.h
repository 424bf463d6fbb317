#pragma once

#include "lib/demo_installation.h"
#include "support/environment.h"
#include "support/temp_folder.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace synchro::test {

// Points the registry stand-in at a file for the lifetime of the object (the Windows build
// reads the real registry: see TestRegistry).
class RegistryFile {
  public:
    explicit RegistryFile(const std::filesystem::path& file)
        : variable_("SYNCHRO_REGISTRY", file.string()) {}

  private:
    ScopedVariable variable_;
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
