// Builds a demo installation to run the updater on: an installed edition with two Firebird
// companies (or as many as asked), the registry stand-in naming it, and an update package with its
// reference base.

#include "lib/demo_installation.h"
#include "platform/system.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

namespace fs = std::filesystem;

namespace {

int usage() {
    std::cerr << "usage: make-demo [--fixtures DIR] [--installed-version VERSION] "
                 "[--products N] [--companies N] TARGET\n"
                 "  TARGET   new or empty folder that receives the demo\n"
                 "  --products N   adds N generated products to the reference base\n"
                 "  --companies N  N companies that all receive the reference tables, in place "
                 "of the two\n";
    // Status 64 marks a bad command line, distinct from the 1 returned when building fails.
    return 64;
}

fs::path default_fixtures() {
    // The build puts executables in <build>/bin, next to the source tree's tests/.
    const fs::path beside_build =
        synchro::platform::executable_folder() / ".." / ".." / "tests" / "fixtures";
    // weakly_canonical folds the ".." steps even if the folder is missing; nothing here checks
    // that it exists.
    return fs::weakly_canonical(beside_build);
}

} // namespace

int main(int argc, char** argv) {
    // The bases' file names reach the Firebird client as UTF-8.
    synchro::platform::use_utf8_character_type();
    synchro::devtools::DemoOptions options;
    fs::path target;
    // Each option takes the next argument. An option given last fails i + 1 < argc and falls
    // through to usage, as does a second target.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--fixtures" && i + 1 < argc) {
            options.fixtures = argv[++i];
        } else if (arg == "--installed-version" && i + 1 < argc) {
            options.installed_version = argv[++i];
        } else if (arg == "--products" && i + 1 < argc) {
            // atoi gives 0 for non-numeric text, so "--products abc" is refused like 0 or a
            // negative count.
            options.generated_products = std::atoi(argv[++i]);
            if (options.generated_products <= 0)
                return usage();
        } else if (arg == "--companies" && i + 1 < argc) {
            const int companies = std::atoi(argv[++i]);
            if (companies <= 0)
                return usage();
            // Replaces the two default companies. For example, "--companies 3" gives Société 1, 2
            // and 3, all at level A30, so every one receives reference data.
            options.companies.clear();
            for (int c = 1; c <= companies; ++c)
                options.companies.push_back({"Société " + std::to_string(c), "A30"});
        } else if (!arg.empty() && arg[0] != '-' && target.empty()) {
            target = arg;
        } else {
            return usage();
        }
    }
    if (target.empty())
        return usage();

    try {
        if (options.fixtures.empty())
            options.fixtures = default_fixtures();
        // A missing or empty target is accepted. A non-empty one is refused, because
        // make_demo_installation must not meet an older demo.
        if (fs::exists(target) && !fs::is_empty(target)) {
            std::cerr << "make-demo: " << target.string()
                      << " is not empty; choose a new folder or remove it first\n";
            return 1;
        }
        const auto demo = synchro::devtools::make_demo_installation(target, options);
        std::cout << "Installation (Tramex " << options.installed_version
                  << ") : " << demo.install_dir.string() << "\n"
                  << "Paquet de mise à jour : " << demo.package_dir.string() << "\n";
        // Pairs each created base with the option entry at the same index.
        for (std::size_t i = 0; i < demo.company_bases.size(); ++i)
            std::cout << "Société \"" << options.companies[i].name << "\" (niveau "
                      << options.companies[i].application_level
                      << ") : " << demo.company_bases[i].string() << "\n";
        std::cout << "\nexport SYNCHRO_REGISTRY=" << demo.registry_file.string() << "\n";
    } catch (const std::exception& e) {
        // Any standard exception raised while building is reported with its message, and the tool
        // exits with status 1.
        std::cerr << "make-demo: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
