#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace synchro::devtools {

struct DemoCompany {
    std::string name;
    // DEFSYS row 1's application level: "A..." or "XXX" receive reference data.
    std::string application_level;
};

struct DemoOptions {
    // Folder holding company.sql and reference.sql.
    std::filesystem::path fixtures;
    std::string installed_version = "7.2.0.0";
    // Written into the reference base's Society row; empty keeps the fixture's version.
    std::string reference_version;
    bool with_reference_base = true;
    // Products added to the reference base beyond the fixture's own, for timing a large table.
    int generated_products = 0;
    std::vector<DemoCompany> companies = {{"Domaine des Tilleuls", "A30"}, {"Cave du Port", "B10"}};
};

// A complete installation to run on, every part from the project's fixtures.
struct DemoInstallation {
    std::filesystem::path install_dir;   // Rivo.exe, Marlet.ini, bases/
    std::filesystem::path package_dir;   // IBRivo.GDB: the updater's own folder
    std::filesystem::path registry_file; // the registry stand-in naming install_dir
    std::vector<std::filesystem::path> company_bases;
};

// Builds the installation under `root` (created when missing; must not hold an older demo).
DemoInstallation make_demo_installation(const std::filesystem::path& root,
                                        const DemoOptions& options);

// Creates a Firebird base file from an SQL script, embedded.
void create_base_from_script(const std::filesystem::path& base,
                             const std::filesystem::path& script);

// Runs SQL on an existing base opened embedded (to adjust a fixture for one case).
void execute_on_base(const std::filesystem::path& base, const std::string& sql);

} // namespace synchro::devtools
