// A Windows machine without the Firebird client: the run is refused before it touches
// anything, and the refusal says what was looked for and where.

#include "lib/pe_writer.h"
#include "platform/path_text.h"
#include "support/demo_folder.h"
#include "support/process.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <set>

namespace synchro {
namespace {

namespace fs = std::filesystem;

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(ClientMissing, RefusedBeforeBackupAndStagingNamingTheFilesAndFolders) {
    test::TempFolder temp{"cli-client"};
    const fs::path install = temp.path() / "Tramex";
    const fs::path package = temp.path() / "MiseAJour";
    fs::create_directories(install);
    fs::create_directories(package);
    devtools::write_pe_with_version(install / "Rivo.exe", "7.1.0.0");
    test::write_file(install / "Marlet.ini", "[society]\r\nCave=C:\\cave.fdb\r\n");
    // Never opened: the run must stop before it stages the reference base.
    test::write_file(package / "IBRivo.GDB", "not a database");
    // A client of the wrong kind in the installation folder (no loadable image at all):
    // the system refuses it with error 193, which the refusal names.
    test::write_file(install / "fbclient.dll", "not a library");
    const fs::path report = temp.path() / "rapport.json";

    const auto o = test::run_program(
        test::built_program("synchro-taxes-cli"),
        {"--install-dir", platform::path_to_utf8(install), "--package",
         platform::path_to_utf8(package), "--report", platform::path_to_utf8(report)},
        {{"SYNCHRO_REGISTRY", platform::path_to_utf8(temp.path() / "absent.ini")}});

    EXPECT_EQ(o.status, 2);
    ASSERT_TRUE(o.err.starts_with("erreur : Bibliothèque cliente Firebird introuvable")) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    for (const std::string& part :
         {std::string("fbclient.dll"), std::string("gds32.dll"),
          platform::path_to_utf8(
              test::built_program("synchro-taxes-cli").parent_path().make_preferred()),
          platform::path_to_utf8(install), std::string("chemin de recherche du système"),
          platform::path_to_utf8(install / "fbclient.dll") + " : ", std::string("erreur 193")})
        EXPECT_TRUE(has(o.err, part)) << part << "\n" << o.err;
    // The refusal is the run's last word: no reference base version is blamed.
    EXPECT_TRUE(has(o.out, "Bibliothèque cliente Firebird introuvable")) << o.out;
    EXPECT_FALSE(has(o.out, "Version de Synchronisation")) << o.out;

    // Neither a backup beside the installation nor a staging folder inside it.
    std::set<fs::path> beside;
    for (const auto& entry : fs::directory_iterator(temp.path()))
        beside.insert(entry.path().filename());
    EXPECT_EQ(beside, (std::set<fs::path>{"Tramex", "MiseAJour", "rapport.json"}));
    EXPECT_FALSE(fs::exists(install / "PrivTemp"));

    std::ifstream in(report);
    const auto json = nlohmann::json::parse(in);
    EXPECT_EQ(json["outcome"], "refused") << json.dump();
    EXPECT_EQ(json["exit_status"], 2) << json.dump();
    EXPECT_EQ(json["reason"]["code"], "client_not_found") << json.dump();
    EXPECT_TRUE(has(json["reason"]["text"].get<std::string>(), "fbclient.dll")) << json.dump();
}

} // namespace
} // namespace synchro
