/*
 * End-to-end tests of the synchro-taxes-cli program, each one starting the built program as a
 * child process and checking its exit status, stdout, stderr and, often, its JSON report or the
 * company bases afterwards. The HeadlessRun fixture builds a demo installation in a temporary
 * folder with make, or by assigning demo directly. Its run_demo then launches the program on that
 * installation, pointing SYNCHRO_REGISTRY at the demo's registry file and --package at the demo's
 * update package. The statuses the tests expect are 0 for success, 1 for a run with company errors
 * or conflicts, 2 for a refusal or a run that never started, 3 for a run stopped by an error, and
 * 64 for bad usage. Base contents are compared before and after runs through test::dump_base or
 * the local dump function, and a second process holding the run lock is simulated with LockHolder.
 */
#include "app/run_lock.h"
#include "db/command.h"
#include "db/transaction.h"
#include "lib/pe_writer.h"
#include "platform/codepage.h"
#include "platform/system.h"
#include "support/demo_folder.h"
#include "support/firebird_base.h"
#include "support/process.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

namespace synchro {
namespace {

namespace fs = std::filesystem;

using Outcome = test::ProgramOutcome;
using Arguments = std::vector<std::string>;

// Looked up again through test::built_program on every call, so every test starts the same built
// program.
fs::path cli_program() {
    return test::built_program("synchro-taxes-cli");
}

// Fixture for runs against one demo installation. The demo must be built, by make or by assigning
// demo, before run_demo is called, because run_demo reads demo's package folder and registry file.
class HeadlessRun : public ::testing::Test {
  protected:
    // `launcher` comes before the program on the command line (a limit it runs under).
    Outcome cli(Arguments arguments, const fs::path& registry, Arguments launcher = {}) {
        // Each run gets its registry through SYNCHRO_REGISTRY, so the installation it finds is the
        // one written by the test.
        const test::Environment environment = {{"SYNCHRO_REGISTRY", registry.string()}};
        if (launcher.empty())
            return test::run_program(cli_program(), arguments, environment);
        // The launcher's first word becomes the program that is started. It receives the
        // launcher's remaining words, then the CLI's path, then the arguments. For example,
        // {"prlimit", "--fsize=N", "--"} with {"--no-backup"} starts prlimit with --fsize=N --
        // <cli> --no-backup.
        const fs::path program = launcher.front();
        launcher.erase(launcher.begin());
        launcher.push_back(cli_program().string());
        launcher.insert(launcher.end(), arguments.begin(), arguments.end());
        return test::run_program(program, launcher, environment);
    }
    // Passing extra replaces the default {"--no-backup"}, so callers that want no backup repeat
    // that option; run_demo({}) leaves the backup allowed. --package and the demo's package folder
    // are put ahead of the extra arguments.
    Outcome run_demo(Arguments extra = {"--no-backup"}, Arguments launcher = {}) {
        extra.insert(extra.begin(), {"--package", demo.package_dir.string()});
        return cli(extra, demo.registry_file, std::move(launcher));
    }
    // Whatever companies the caller set are overwritten with the single company "Seule" at level
    // A30; other options, such as versions, are kept.
    void make(devtools::DemoOptions options = {}) {
        options.companies = {{"Seule", "A30"}};
        demo = test::make_demo(temp.path() / "demo", options);
    }

    // Every demo and every report of a test lives under this folder, so paths like temp.path() /
    // "rapport.json" sit beside the demo.
    test::TempFolder temp{"cli"};
    devtools::DemoInstallation demo;
};

// Substring test used by almost every expectation on stdout, stderr and file contents.
bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST_F(HeadlessRun, SuccessPrintsTheRunLogAndTheInformationBox) {
    make();
    const Outcome o = run_demo();
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(has(o.out, "Version Courante : 7.2.0.0\n")) << o.out;
    EXPECT_TRUE(has(o.out, "Gestion de la société : Seule\n")) << o.out;
    EXPECT_TRUE(has(o.out, "Synchronisation terminée avec succès.\n")) << o.out;
    // An ESC [ sequence would start a terminal colour code. Here stdout is captured rather than
    // shown on a terminal, and none must appear.
    EXPECT_FALSE(has(o.out, "\033[")) << "colours written to a file";
    // Absent because run_demo's default passes --no-backup.
    EXPECT_FALSE(has(o.out, "Backup"));
    // On success, stderr carries exactly one line: the information box's text with its
    // "information : " prefix.
    EXPECT_EQ(o.err, "information : Synchronisation terminée avec succès.\n");
}

// The detail after the summary, and the CSV, both read from the run's journal: the tax rate
// the run changed, from what to what.
TEST_F(HeadlessRun, DetailsAndCsvTellWhatTheRunChanged) {
    make();
    const fs::path csv = temp.path() / "modifications.csv";
    const Outcome o = run_demo({"--no-backup", "--details", "--export-csv", csv.string()});
    EXPECT_EQ(o.status, 0) << o.err;
    // Both positions are searched in stdout so that the detail is checked to come after the
    // summary.
    const auto summary = o.out.find("Résumé :");
    const auto detail = o.out.find("Détail des modifications (relevé ");
    ASSERT_NE(detail, std::string::npos) << o.out;
    EXPECT_LT(summary, detail);
    // The expected detail shows a tax keyed FATCODETAXE = DAVT whose designation and rate changed.
    // The rate is printed with a decimal comma, 4,03 -> 4,12, and each changed column is on its
    // own indented line.
    EXPECT_TRUE(has(o.out.substr(detail), "  Seule, Taxe : modifiée FATCODETAXE = DAVT\n"
                                          "      FATDESIGNATION : Droits vins tranquilles -> "
                                          "Droits sur les vins tranquilles\n"
                                          "      FATTAUX : 4,03 -> 4,12\n"))
        << o.out.substr(detail);
    // Opened in binary so the CRLF line ends written by the program reach the comparison
    // unchanged.
    std::ifstream in(csv, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // rfind(…, 0) == 0 is a starts-with test. The file must begin with the UTF-8 byte order mark
    // and then the semicolon-separated header ending in CRLF.
    EXPECT_EQ(text.rfind("\xEF\xBB\xBFSociété;Table;Action;Clé;Colonne;Avant;Après\r\n", 0), 0u);
    // One CSV row per changed column, with the same decimal comma as the console detail.
    EXPECT_TRUE(has(text, "Seule;Taxe;modification;FATCODETAXE = DAVT;FATTAUX;4,03;4,12\r\n"))
        << text;
}

// The Firebird client is given the names of bases in an accented folder as it expects them.
TEST_F(HeadlessRun, AnInstallationInAnAccentedFolderIsSynchronised) {
    // Built without make because make always uses the folder name "demo". Here the installation
    // must sit under a folder with an accented name.
    devtools::DemoOptions options;
    options.companies = {{"Seule", "A30"}};
    // The u8 literal keeps the folder name as UTF-8, whatever the narrow encoding of the platform.
    demo = test::make_demo(temp.path() / fs::path(u8"Société"), options);
    const Outcome o = run_demo();
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(has(o.out, "Gestion de la société : Seule\n")) << o.out;
    EXPECT_EQ(o.err, "information : Synchronisation terminée avec succès.\n");
}

TEST_F(HeadlessRun, ExitStatusTellsTheOutcome) {
    make();
    const fs::path bases = demo.install_dir / "bases";

    // Overwriting the only company's base with text makes that company fail while the run itself
    // completes, hence status 1 and the warning naming the company.
    test::write_file(demo.company_bases[0], "not a database");
    Outcome o = run_demo();
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "avertissement : Mise à jour terminée avec des erreurs : Seule.\n");

    // Without the ini file the run stops with status 3. The file is renamed back afterwards so
    // that the next case starts from a whole installation.
    fs::rename(demo.install_dir / "Marlet.ini", demo.install_dir / "Marlet.ini.keep");
    o = run_demo();
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.err, "erreur : Fichier Ini introuvable ! " +
                         (demo.install_dir / "Marlet.ini").string() + "\n");
    fs::rename(demo.install_dir / "Marlet.ini.keep", demo.install_dir / "Marlet.ini");

    // The installation's bases subfolder has no Rivo.exe, so giving it as the installation is
    // refused with status 2.
    o = run_demo({"--no-backup", "--install-dir", bases.string()});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "erreur : Le répertoire ne contient pas d'exécutable Rivo.exe " +
                         bases.string() + "\n");
}

// What goes wrong before a run is named with the path it is about, in French, and a missing
// package is not taken for a reference base of the wrong version.
TEST_F(HeadlessRun, MissingPackageFolderOrInstallationNamesThePath) {
    make();
    const std::string absent = (temp.path() / "absent").string();
    // Each case pairs the arguments with the exact stderr text expected; every case must end with
    // status 2.
    struct Case {
        Arguments arguments;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{"--package", absent}, "erreur : Dossier de mise à jour introuvable : " + absent + "\n"},
        {{"--package", demo.install_dir.string()},
         "erreur : Base de référence introuvable : " + (demo.install_dir / "IBRivo.GDB").string() +
             "\n"},
        {{"--package", demo.package_dir.string(), "--install-dir", absent},
         "erreur : Répertoire introuvable : " + absent + "\n"},
    };
    for (const Case& c : cases) {
        const Outcome o = cli(c.arguments, demo.registry_file);
        // The last argument is printed on failure to tell which case it was.
        EXPECT_EQ(o.status, 2) << c.arguments.back();
        EXPECT_EQ(o.err, c.error);
        // None of the version-check messages may appear: a missing folder must be reported as
        // such, not as a version mismatch.
        EXPECT_FALSE(has(o.out, "Version de Synchronisation")) << o.out;
        EXPECT_FALSE(has(o.out, "ne fonctionne pas avec votre version")) << o.out;
        EXPECT_FALSE(has(o.out, "Backup")) << "nothing to back up for";
    }

    // No installation in the registry: the message says which option gives it, and the
    // option then replaces the registry without any error.
    const fs::path empty_registry = temp.path() / "empty-registry.ini";
    // An empty registry file declares no installation.
    test::write_file(empty_registry, "");
    Outcome o = cli({"--no-backup"}, empty_registry);
    EXPECT_EQ(o.status, 2);
    EXPECT_TRUE(has(o.err, "erreur : Répertoire d'installation non trouvé")) << o.err;
    EXPECT_TRUE(has(o.err, "--install-dir")) << o.err;
    // The same empty registry, now with --install-dir, gives a full successful run.
    o = cli({"--no-backup", "--package", demo.package_dir.string(), "--install-dir",
             demo.install_dir.string()},
            empty_registry);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "information : Synchronisation terminée avec succès.\n");
}

// Builds a std::string holding the path's UTF-8 bytes. path::string() converts to the platform's
// narrow encoding, which on Windows may not hold every accented character.
std::string utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

// Two installations alike but for their folder's name, one of them outside ASCII: Windows
// gives a program such a name whole only as wide text, and takes it back only so.
TEST(HeadlessFolders, AnAccentedInstallationFolderIsUsedLikeAPlainOne) {
    test::TempFolder temp{"cli-folders"};
    const fs::path package = temp.path() / "MiseAJour"; // holds no reference base
    fs::create_directories(package);
    // SYNCHRO_REGISTRY names a file that does not exist, so only --install-dir gives the
    // installation.
    const test::Environment no_registry = {{"SYNCHRO_REGISTRY", utf8(temp.path() / "absent.ini")}};
    // The same checks run for a plain folder name and an accented one; both must give the same
    // outcomes.
    for (const fs::path& name : {fs::path(u8"Plain"), fs::path(u8"Société du Château")}) {
        const fs::path install = temp.path() / name;
        fs::create_directories(install);
        devtools::write_pe_with_version(install / "Rivo.exe", "7.1.0.0");
        // An ini naming one accented company with a kind of base the program does not recognise.
        // This lets the second run get as far as finding the company by name and then stop.
        test::write_file(install / "Marlet.ini", "[society]\r\nCave du Château=C:\\cave.fdb\r\n\r\n"
                                                 "[password]\r\nCave du Château=ORACLE\r\n");
        SCOPED_TRACE(utf8(install));

        // The version is read and the run goes on, to the package that it lacks.
        Outcome o = test::run_program(
            cli_program(),
            {"--install-dir", utf8(install), "--package", utf8(package), "--no-backup"},
            no_registry);
        // Status 2 because the package folder holds no reference base, after the installed version
        // has been read and printed.
        EXPECT_EQ(o.status, 2);
        EXPECT_TRUE(has(o.out, "Version Courante : 7.1.0.0\n")) << o.out;
        EXPECT_EQ(o.err, "erreur : Base de référence introuvable : " +
                             utf8(package / "IBRivo.GDB") + "\n");

        // The company list of the folder's ini file is reached and the company found by the
        // name given on the command line.
        o = test::run_program(
            cli_program(),
            {"--install-dir", utf8(install), "--rebuild-dictionary", "Cave du Château"},
            no_registry);
        // Status 3 with the "not a recognised type" error shows that the company was found under
        // its accented name.
        EXPECT_EQ(o.status, 3);
        EXPECT_EQ(o.err, "erreur : La société \"Cave du Château\" n'est pas une base d'un type "
                         "reconnu (Firebird ou SQL Server).\n");
    }
}

TEST(HeadlessCommandLine, HelpVersionAndBadUsageSpeakFrench) {
    const auto run = [](const std::string& argument) {
        // No environment is given; none of these runs reaches an installation.
        return test::run_program(cli_program(), {argument});
    };

    const Outcome help = run("--help");
    EXPECT_EQ(help.status, 0);
    // Every option, environment variable and exit status, including 64, must be documented in the
    // French help.
    for (const char* part :
         {"Utilisation : synchro-taxes-cli", "--package DOSSIER", "--install-dir DOSSIER",
          "--dry-run", "--version", "Affiche cette aide et quitte", "Codes de sortie :", "  0   ",
          "  1   ", "  2   ", "  3   ", "  64  ", "ISC_PASSWORD", "SYNCHRO_CIPHER_KEY",
          "SYNCHRO_ODBC_DRIVER", "SYNCHRO_REGISTRY", "--parallel N", "SYNCHRO_PARALLEL"})
        EXPECT_TRUE(has(help.out, part)) << part << "\n" << help.out;
    // Default English texts of an option parser must not show through in the help.
    for (const char* english : {"Usage", "Print this help", "Display program", "TEXT"})
        EXPECT_FALSE(has(help.out, english)) << english << "\n" << help.out;

    const Outcome version = run("--version");
    EXPECT_EQ(version.status, 0);
    // Exactly the program's name and the SYNCHRO_VERSION macro's value, on one line.
    EXPECT_EQ(version.out, std::string("synchro-taxes-cli ") + SYNCHRO_VERSION + "\n");

    const std::vector<std::pair<std::vector<std::string>, std::string>> bad = {
        {{"--no-such-option"}, "erreur : option inconnue : --no-such-option (voir --help)\n"},
        {{"surplus"}, "erreur : argument inattendu : surplus (voir --help)\n"},
        {{"--package"}, "erreur : une option attend une valeur qui manque (voir --help)\n"},
        {{"--dry-run", "--rebuild-dictionary", "Seule"},
         "erreur : --dry-run ne s'applique pas à --rebuild-dictionary (voir --help)\n"},
        {{"--parallel", "65"},
         "erreur : L'option --parallel attend un nombre de sociétés de 1 "
         "à 64 : \"65\" (voir --help)\n"},
    };
    // Every misuse gives status 64, one French line on stderr pointing to --help, and nothing on
    // stdout.
    for (const auto& [arguments, error] : bad) {
        const Outcome o = test::run_program(cli_program(), arguments);
        EXPECT_EQ(o.status, 64) << arguments.front();
        EXPECT_EQ(o.err, error);
        EXPECT_EQ(o.out, "");
    }
}

// The setting is read before the backup and any company; the command line's option wins
// over it.
TEST_F(HeadlessRun, AnUnusableParallelSettingStopsTheRunBeforeAnyCompany) {
    make();
    // The environment always carries the unusable value "deux", so only the command line differs
    // between the two runs.
    const auto run = [&](Arguments extra) {
        extra.insert(extra.begin(), {"--no-backup", "--package", demo.package_dir.string()});
        return test::run_program(
            cli_program(), extra,
            {{"SYNCHRO_REGISTRY", demo.registry_file.string()}, {"SYNCHRO_PARALLEL", "deux"}});
    };
    // With no --parallel, the environment value is read and refused with status 3 before any
    // company is handled.
    const Outcome refused = run({});
    EXPECT_EQ(refused.status, 3);
    EXPECT_TRUE(has(refused.err, "erreur : Valeur invalide pour SYNCHRO_PARALLEL : \"deux\" "
                                 "(nombre entier de 1 à 64 attendu)"))
        << refused.err;
    EXPECT_FALSE(has(refused.out, "Gestion de la société")) << refused.out;

    // With --parallel 2 given, the same environment no longer matters and the run succeeds.
    const Outcome given = run({"--parallel", "2"});
    EXPECT_EQ(given.status, 0) << given.err;
    EXPECT_TRUE(has(given.out, "Gestion de la société : Seule")) << given.out;
}

TEST_F(HeadlessRun, OldInstallationsAreNotStartedAndOldReferenceBasesRefused) {
    devtools::DemoOptions options;
    options.installed_version = "4.9.0.0";
    options.reference_version = "6.9.9.9";
    make(options);
    Outcome o = run_demo();
    EXPECT_EQ(o.status, 2);
    // Refused before the reference base is copied.
    EXPECT_FALSE(has(o.out, "Copie base de référence")) << o.out;
    EXPECT_EQ(o.err, "erreur : La version installée (4.9.0.0, " +
                         (demo.install_dir / "Rivo.exe").string() +
                         ") est inférieure à 5.0.0.0 : la synchronisation sans fenêtre n'est pas "
                         "possible.\n");

    devtools::write_pe_with_version(demo.install_dir / "Rivo.exe", "7.1.0.0");
    o = run_demo();
    EXPECT_EQ(o.status, 2);
    EXPECT_TRUE(has(o.out, "La version de Synchronisation ne fonctionne pas avec votre version."));
    EXPECT_EQ(o.err, "erreur : La base de référence du paquet (" +
                         (demo.package_dir / "IBRivo.GDB").string() +
                         ") est en version 6.9.9.9 : il faut la version 7.0.0.0 au moins.\n");
}

// A reference value longer than the company's column: the table is named with its company and
// the column, and the run goes on with the next tables. When every company refuses it, the
// summary and the report blame the update package once.
TEST_F(HeadlessRun, AValueTooLongForItsColumnNamesTheTableTheCompanyAndTheColumn) {
    // Runs once with one company and once with two: only with two can the fault be put on the
    // package rather than on a company.
    for (const std::size_t companies : {1u, 2u}) {
        SCOPED_TRACE(companies);
        devtools::DemoOptions options;
        options.companies = {{"Seule", "A30"}, {"Autre", "A30"}};
        // resize keeps the first n companies, so "Seule" is always the first one.
        options.companies.resize(companies);
        demo = test::make_demo(temp.path() / ("demo" + std::to_string(companies)), options);
        const fs::path reference = demo.package_dir / "IBRivo.GDB";
        // The reference column is widened to 200 characters and one row, the one with the smallest
        // key, gets 90 characters. This value is longer than what the company's column accepts.
        devtools::execute_on_base(
            reference, "ALTER TABLE COUNTRY ALTER COLUMN PARDESIGNATION TYPE VARCHAR(200)");
        devtools::execute_on_base(reference, "UPDATE COUNTRY SET PARDESIGNATION = '" +
                                                 std::string(90, 'x') +
                                                 "' WHERE PARCODEPARAM = (SELECT "
                                                 "MIN(PARCODEPARAM) FROM COUNTRY)");
        const fs::path report = temp.path() / "rapport.json";
        const Outcome o = run_demo({"--no-backup", "--report", report.string()});
        // Status 1: the run finishes, with one table left unchanged.
        EXPECT_EQ(o.status, 1) << o.err;
        const std::string told = "La table Country de la société \"Seule\" a été laissée telle "
                                 "qu'elle était : une valeur est trop longue pour la colonne "
                                 "PARDESIGNATION : la ligne de clé « ";
        EXPECT_TRUE(has(o.out, "\nErreur sur la synchronisation : \n" + told)) << o.out;
        // Tables after Country are still synchronised.
        EXPECT_TRUE(has(o.out, "Synchronisation de la table Produit\n"))
            << "the next tables follow";

        const auto json = nlohmann::json::parse(test::read_file(report));
        const std::string package = "Le paquet de mise à jour est en cause : sa base de référence "
                                    "contient dans la table Country une valeur qu'aucune société "
                                    "ne peut recevoir (colonne PARDESIGNATION : la ligne de clé « ";
        nlohmann::json country;
        // Finds the Country entry among the first company's tables in the report.
        for (const auto& table : json["companies"][0]["tables"])
            if (table["name"] == "Country")
                country = table;
        EXPECT_EQ(country["message"].get<std::string>().rfind(told, 0), 0u) << country;
        // With a single company the fault cannot be told apart from a short company column, so
        // only the company's own failure line appears and package_faults stays empty.
        if (companies == 1) {
            // One company alone may be the one whose column is short: its own line tells.
            EXPECT_FALSE(has(o.out, "Le paquet de mise à jour est en cause")) << o.out;
            EXPECT_TRUE(has(o.out, "  Seule, Country : en échec (" + told)) << o.out;
            EXPECT_TRUE(json["package_faults"].empty());
            continue;
        }
        const std::size_t said = o.out.find(package);
        ASSERT_NE(said, std::string::npos) << o.out;
        // Searching again from just past the first match proves that the package message appears
        // only once in stdout.
        EXPECT_EQ(o.out.find(package, said + 1), std::string::npos) << "said once";
        // Each company gets a short line pointing at the package instead of the full error.
        for (const std::string company : {"Seule", "Autre"})
            EXPECT_TRUE(has(o.out, "  " + company +
                                       ", Country : laissée telle qu'elle était à cause du "
                                       "paquet de mise à jour\n"))
                << o.out;
        ASSERT_EQ(json["package_faults"].size(), 1u) << json;
        EXPECT_EQ(json["package_faults"][0]["table"], "Country");
        EXPECT_EQ(json["package_faults"][0]["text"].get<std::string>().rfind(package, 0), 0u);
    }
}

// The report of every kind of run: what the schedulers that read it rely on.
TEST_F(HeadlessRun, EveryRunWritesItsReport) {
    devtools::DemoOptions options;
    options.companies = {{"Seule", "A30"}, {"Inconnue", "A30"}};
    demo = test::make_demo(temp.path() / "demo", options);
    // The second company names a kind the run does not know.
    const fs::path ini = demo.install_dir / "Marlet.ini";
    std::string text = test::read_file(ini);
    const auto at = text.find("Inconnue=INTERBASE");
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, std::string("Inconnue=INTERBASE").size(), "Inconnue=ORACLE");
    test::write_file(ini, text);

    const fs::path report = temp.path() / "rapport.json";
    Outcome o = run_demo({"--no-backup", "--report", report.string()});
    EXPECT_EQ(o.status, 1) << o.err;
    ASSERT_TRUE(fs::exists(report));
    // No rapport.json.tmp may be left beside the report once the run ends.
    EXPECT_FALSE(fs::exists(temp.path() / "rapport.json.tmp"));
    auto json = nlohmann::json::parse(test::read_file(report));
    EXPECT_EQ(json["format"], 1);
    EXPECT_EQ(json["preview"], false);
    EXPECT_EQ(json["outcome"], "errors");
    EXPECT_EQ(json["exit_status"], 1);
    EXPECT_EQ(json["installed_version"], "7.2.0.0");
    // null because --no-backup was given.
    EXPECT_TRUE(json["backup"].is_null());
    // The start time is local ISO 8601 with seconds and a ±hh:mm offset, e.g.
    // 2000-01-31T08:05:00+01:00.
    EXPECT_TRUE(std::regex_match(json["started"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)")));
    ASSERT_EQ(json["companies"].size(), 2u);
    const auto& seule = json["companies"][0];
    EXPECT_EQ(seule["name"], "Seule");
    EXPECT_EQ(seule["kind"], "firebird");
    EXPECT_EQ(seule["status"], "ok");
    EXPECT_TRUE(seule["error"].is_null());
    EXPECT_EQ(seule["user_periods_removed"], 2);
    // Twelve tables are reported per company; the fifth one, at index 4, is Produit.
    EXPECT_EQ(seule["tables"].size(), 12u);
    EXPECT_EQ(seule["tables"][4]["name"], "Produit");
    // Every row read is counted exactly once, as inserted, updated or unchanged.
    EXPECT_EQ(seule["tables"][4]["read"], seule["tables"][4]["inserted"].get<int>() +
                                              seule["tables"][4]["updated"].get<int>() +
                                              seule["tables"][4]["unchanged"].get<int>());
    const auto& unknown = json["companies"][1];
    EXPECT_EQ(unknown["status"], "failed");
    // A company whose kind is not recognised reports a null kind and no tables.
    EXPECT_TRUE(unknown["kind"].is_null());
    EXPECT_TRUE(unknown["tables"].empty());
    EXPECT_NE(unknown["error"].get<std::string>().find("type reconnu"), std::string::npos);
    // Connection credentials such as the well-known Firebird default masterkey must not be copied
    // into the report.
    EXPECT_FALSE(has(test::read_file(report), "masterkey"));

    // Refused: the reference base is too old.
    devtools::execute_on_base(demo.package_dir / "IBRivo.GDB",
                              "UPDATE Society SET SocTableVersion = '6.9.9.9'");
    o = run_demo({"--no-backup", "--report", report.string()});
    EXPECT_EQ(o.status, 2);
    json = nlohmann::json::parse(test::read_file(report));
    EXPECT_EQ(json["outcome"], "refused");
    EXPECT_EQ(json["exit_status"], 2);
    EXPECT_EQ(json["reference_version"], "6.9.9.9");
    EXPECT_TRUE(json["companies"].empty());

    // Stopped by an error: the company list is gone.
    fs::remove(ini);
    devtools::execute_on_base(demo.package_dir / "IBRivo.GDB",
                              "UPDATE Society SET SocTableVersion = '7.2.0.0'");
    o = run_demo({"--no-backup", "--report", report.string()});
    EXPECT_EQ(o.status, 3);
    json = nlohmann::json::parse(test::read_file(report));
    EXPECT_EQ(json["outcome"], "failed");
    EXPECT_EQ(json["exit_status"], 3);
    EXPECT_EQ(json["reason"]["code"], "run_error");
}

// --undo takes back the last run, --dry-run first says what it would do, --company keeps to
// one company; the options that make no sense with it are refused as bad usage.
TEST_F(HeadlessRun, UndoOptionsTakeBackTheLastRun) {
    make();
    // Snapshots of the company base before and after a normal run, used to judge the undo.
    const auto before = test::dump_base(demo.company_bases[0]);
    ASSERT_EQ(run_demo().status, 0);
    const auto after_run = test::dump_base(demo.company_bases[0]);
    ASSERT_NE(after_run, before);

    struct Usage {
        Arguments arguments;
        std::string error;
    };
    // --company alone and --undo with --parallel are both usage errors, hence status 64.
    for (const Usage& u : {Usage{{"--company", "Seule"}, "--company ne s'applique qu'à --undo"},
                           Usage{{"--undo", "--parallel", "2"}, "--undo ne se combine ni"}}) {
        const Outcome o = run_demo(u.arguments);
        EXPECT_EQ(o.status, 64) << o.err;
        EXPECT_TRUE(has(o.err, u.error)) << o.err;
    }
    // Undoing for a company the installation does not declare is refused with status 2.
    Outcome o = run_demo({"--undo", "--company", "Autre"});
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_TRUE(has(o.err, "La société \"Autre\" n'est pas déclarée")) << o.err;

    const fs::path report = temp.path() / "annulation.json";
    // A dry run exits as the undo it simulates: a row will stay (below).
    o = run_demo({"--undo", "--dry-run", "--details", "--report", report.string()});
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_TRUE(has(o.out, "Simulation de l'annulation terminée avec des conflits ou des erreurs."))
        << o.out;
    // The detail shows the run's changes reversed: new values first, old values after the arrow.
    EXPECT_TRUE(has(o.out, "  Seule, Taxe : modifiée FATCODETAXE = DAVT\n"
                           "      FATDESIGNATION : Droits sur les vins tranquilles -> Droits vins "
                           "tranquilles\n"
                           "      FATTAUX : 4,12 -> 4,03\n"))
        << o.out;
    // The preview leaves the base exactly as the run left it.
    EXPECT_EQ(test::dump_base(demo.company_bases[0]), after_run);
    auto json = nlohmann::json::parse(test::read_file(report));
    EXPECT_EQ(json["preview"], true);
    // The report names the run being undone by an identifier starting with "synchro-".
    EXPECT_EQ(json["undo_of"].get<std::string>().rfind("synchro-", 0), 0u);

    // The company's own product of type "HOR" names the type the run added: that row stays.
    o = run_demo({"--undo", "--company", "Seule", "--report", report.string()});
    // Status 1 because of the one conflict: a TypeProduit row the run added is now used by one of
    // the company's own products.
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_TRUE(has(o.out, "Conflit : TypeProduit, PARCODEPARAM = HOR : la ligne est utilisée "
                           "par la table PRODUIT, elle reste\n"))
        << o.out;
    json = nlohmann::json::parse(test::read_file(report));
    EXPECT_EQ(json["outcome"], "errors");
    // The two user tax periods the run removed are put back.
    EXPECT_EQ(json["companies"][0]["user_periods_restored"], 2);
    ASSERT_EQ(json["companies"][0]["conflicts"].size(), 1u);
    EXPECT_EQ(json["companies"][0]["conflicts"][0]["key"], "PARCODEPARAM = HOR");
    // Every other row the run wrote or removed is as it was; a table whose columns a patch
    // added, which stay, holds as many rows as before.
    const auto undone = test::dump_base(demo.company_bases[0]);
    // Lines of a dump starting with "column " describe the table's columns; all other lines are
    // rows.
    const auto split = [](const std::vector<std::string>& lines) {
        std::pair<std::vector<std::string>, std::vector<std::string>> parts;
        for (const auto& line : lines)
            (line.rfind("column ", 0) == 0 ? parts.first : parts.second).push_back(line);
        return parts;
    };
    for (const auto& [table, lines] : before) {
        // LOG and SECUREID are left out of the comparison.
        if (table == "LOG" || table == "SECUREID")
            continue;
        auto [columns, rows] = split(undone.at(table));
        const auto [columns_before, rows_before] = split(lines);
        if (table == "TYPEPRODUIT")
            rows.erase(std::find(rows.begin(), rows.end(), "HOR|Hors droits||||"));
        // With the same columns the rows must match exactly. If a patch added columns, each row's
        // text differs, so only the row counts are compared.
        if (columns.size() == columns_before.size())
            EXPECT_EQ(rows, rows_before) << table;
        else
            EXPECT_EQ(rows.size(), rows_before.size()) << table;
    }
}

// --dry-run: the whole run, nothing written (no backup although none was refused, no change
// to the company base, no log file), a report that says it was a preview and counts what the
// run then does; and a preview is refused as a run is.
TEST_F(HeadlessRun, ADryRunWritesNothingAndItsReportCountsWhatTheRunThenDoes) {
    make();
    const auto before = test::dump_base(demo.company_bases[0]);
    const fs::path preview_report = temp.path() / "simulation.json";
    Outcome o = run_demo({"--dry-run", "--report", preview_report.string()});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "information : Simulation terminée.\n");
    // The dry run announces at its start that nothing will be written, and ends with its own
    // closing line.
    EXPECT_TRUE(has(o.out, "\nSimulation : rien n'est écrit")) << o.out;
    EXPECT_TRUE(has(o.out, "\nSimulation terminée.\n")) << o.out;
    EXPECT_FALSE(has(o.out, "Backup")) << o.out;
    // The company base is unchanged by the preview.
    EXPECT_EQ(test::dump_base(demo.company_bases[0]), before);
    // No run log file may appear in the installation folder.
    for (const auto& entry : fs::directory_iterator(demo.install_dir)) {
        EXPECT_NE(entry.path().extension(), ".log") << entry.path();
    }
    // No backup folder may appear beside the installation, although --no-backup was not given.
    for (const auto& entry : fs::directory_iterator(demo.install_dir.parent_path()))
        EXPECT_FALSE(has(entry.path().filename().string(), "BackupTramex")) << entry.path();
    const auto preview = nlohmann::json::parse(test::read_file(preview_report));
    EXPECT_EQ(preview["preview"], true);
    EXPECT_EQ(preview["outcome"], "success");
    EXPECT_TRUE(preview["backup"].is_null());

    const fs::path run_report = temp.path() / "synchronisation.json";
    // The real run on the same untouched base; its report must agree with the preview's counts.
    o = run_demo({"--no-backup", "--report", run_report.string()});
    EXPECT_EQ(o.status, 0) << o.err;
    const auto run = nlohmann::json::parse(test::read_file(run_report));
    EXPECT_EQ(run["preview"], false);
    ASSERT_EQ(run["companies"].size(), 1u);
    ASSERT_EQ(preview["companies"].size(), 1u);
    const auto& company = run["companies"][0];
    EXPECT_EQ(preview["companies"][0]["user_periods_removed"], company["user_periods_removed"]);
    EXPECT_EQ(preview["companies"][0]["schema_changes"].size(), company["schema_changes"].size());
    ASSERT_EQ(preview["companies"][0]["tables"].size(), company["tables"].size());
    // Tables are compared position by position, so both reports must list them in the same order.
    for (std::size_t t = 0; t < company["tables"].size(); ++t) {
        const auto& p = preview["companies"][0]["tables"][t];
        const auto& r = company["tables"][t];
        SCOPED_TRACE(r["name"].get<std::string>());
        for (const char* key : {"name", "read", "inserted", "updated", "unchanged", "failed"})
            EXPECT_EQ(p[key], r[key]) << key;
    }

    // Refused: the reference base is too old. The report still says it was a preview.
    devtools::execute_on_base(demo.package_dir / "IBRivo.GDB",
                              "UPDATE Society SET SocTableVersion = '6.9.9.9'");
    // A preview refused for an old reference base exits 2 like a real run, and its report still
    // says preview.
    o = run_demo({"--dry-run", "--report", preview_report.string()});
    EXPECT_EQ(o.status, 2);
    EXPECT_TRUE(has(o.out, "La version de Synchronisation ne fonctionne pas avec votre version."))
        << o.out;
    const auto refused = nlohmann::json::parse(test::read_file(preview_report));
    EXPECT_EQ(refused["preview"], true);
    EXPECT_EQ(refused["outcome"], "refused");
    EXPECT_EQ(refused["exit_status"], 2);
    EXPECT_TRUE(refused["companies"].empty());
}

TEST_F(HeadlessRun, RebuildsTheDictionaryOfOneCompanyWithoutARun) {
    make();
    // Only the dictionary listing is printed: no synchronisation, nothing on stderr.
    Outcome o = run_demo({"--rebuild-dictionary", "Seule"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(has(o.out, "\nTable FAMILLE\n")) << o.out;
    EXPECT_TRUE(has(o.out, "\nChamps de la table TAXEPERIOD\n")) << o.out;
    // The dictionary's own RBTABLE must not be listed among the tables.
    EXPECT_FALSE(has(o.out, "Table RBTABLE")) << "the dictionary does not describe itself";
    EXPECT_FALSE(has(o.out, "Synchronisation des tables")) << "no synchronisation";
    EXPECT_TRUE(o.err.empty()) << o.err;

    // An undeclared company ends this command with status 3, where --undo --company refused the
    // same case with 2.
    o = run_demo({"--rebuild-dictionary", "Inconnue"});
    EXPECT_EQ(o.status, 3);
    EXPECT_TRUE(has(o.err, "erreur : La société \"Inconnue\" n'est pas déclarée")) << o.err;
}

// Another process holding an installation's run lock, until it is killed.
class LockHolder {
  public:
    // Starts the hold-run-lock helper on the installation and blocks until its first line.
    // Anything other than "held", including end of output, means the lock was not taken, and the
    // constructor throws.
    explicit LockHolder(const fs::path& installation)
        : holder_(test::test_program("hold-run-lock"), {installation.string()}) {
        // Its first line says the lock is taken; end of output says it gave up.
        if (holder_.read_line() != "held")
            throw std::runtime_error("the holder did not take the lock");
    }

    // The helper's process id, which the refusal message and the lock file are expected to name.
    std::uint32_t pid() const { return holder_.pid(); }
    // Ends the helper without letting it release the lock itself.
    void kill() { holder_.kill(); }

  private:
    test::ChildProcess holder_;
};

// Every refusal and every run that does not start says why, once on stderr and as the
// report's reason, with a code of its own.
TEST_F(HeadlessRun, EveryRefusalGivesItsReasonOnStderrAndInTheReport) {
    make();
    const fs::path report = temp.path() / "rapport.json";
    const std::string absent = (temp.path() / "absent").string();
    const fs::path empty_registry = temp.path() / "registre-vide.ini";
    test::write_file(empty_registry, "");
    devtools::DemoOptions old_options;
    old_options.installed_version = "4.0.0.0";
    old_options.companies = {{"Seule", "A30"}};
    const devtools::DemoInstallation old_installation =
        test::make_demo(temp.path() / "ancienne", old_options);
    // A package whose IBRivo.GDB is plain text, so the reference base cannot be read.
    const fs::path not_a_base = temp.path() / "paquet-abime";
    fs::create_directories(not_a_base);
    test::write_file(not_a_base / "IBRivo.GDB", "pas une base");
    const fs::path old_reference = temp.path() / "paquet-ancien";
    fs::create_directories(old_reference);
    fs::copy_file(demo.package_dir / "IBRivo.GDB", old_reference / "IBRivo.GDB");
    devtools::execute_on_base(old_reference / "IBRivo.GDB",
                              "UPDATE Society SET SocTableVersion = '6.9.9.9'");
    // A copy of the reference base without its TIMBRE table.
    const fs::path no_timbre = temp.path() / "paquet-sans-timbre";
    fs::create_directories(no_timbre);
    fs::copy_file(demo.package_dir / "IBRivo.GDB", no_timbre / "IBRivo.GDB");
    devtools::execute_on_base(no_timbre / "IBRivo.GDB", "DROP TABLE TIMBRE");
    const std::string package = demo.package_dir.string();

    struct Case {
        std::string code;
        std::string outcome;
        Arguments arguments;
        fs::path registry;
        // Only the start of the text is fixed, because some reasons end with details that vary,
        // such as a path or a database error.
        std::string text_start; // how the French text begins
    };
    const std::vector<Case> cases = {
        {"installation_not_found",
         "not_started",
         {"--package", package},
         empty_registry,
         "Répertoire d'installation non trouvé"},
        {"install_dir_not_found",
         "not_started",
         {"--package", package, "--install-dir", absent},
         demo.registry_file,
         "Répertoire introuvable : " + absent},
        {"install_dir_without_program",
         "not_started",
         {"--package", package, "--install-dir", (demo.install_dir / "bases").string()},
         demo.registry_file,
         "Le répertoire ne contient pas d'exécutable Rivo.exe"},
        {"installed_version_too_old",
         "not_started",
         {"--package", package},
         old_installation.registry_file,
         "La version installée (4.0.0.0, "},
        {"package_not_found",
         "refused",
         {"--package", absent},
         demo.registry_file,
         "Dossier de mise à jour introuvable : " + absent},
        {"reference_base_not_found",
         "refused",
         {"--package", demo.install_dir.string()},
         demo.registry_file,
         "Base de référence introuvable : "},
        {"reference_base_unreadable",
         "refused",
         {"--package", not_a_base.string()},
         demo.registry_file,
         "La base de référence du paquet (" + (not_a_base / "IBRivo.GDB").string() +
             ") ne peut pas être lue : "},
        {"reference_version_too_old",
         "refused",
         {"--package", old_reference.string()},
         demo.registry_file,
         "La base de référence du paquet (" + (old_reference / "IBRivo.GDB").string() +
             ") est en version 6.9.9.9 : il faut la version 7.0.0.0 au moins."},
        // The package's fault, said once, not blamed on each company.
        {"reference_base_incomplete",
         "refused",
         {"--package", no_timbre.string()},
         demo.registry_file,
         "La base de référence du paquet (" + (no_timbre / "IBRivo.GDB").string() +
             ") ne contient pas la table TIMBRE."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Arguments arguments = c.arguments;
        // Every case also writes a report to the same path, overwritten from one case to the next.
        arguments.insert(arguments.end(), {"--no-backup", "--report", report.string()});
        const Outcome o = cli(arguments, c.registry);
        EXPECT_EQ(o.status, 2) << o.err;
        const auto json = nlohmann::json::parse(test::read_file(report));
        EXPECT_EQ(json["outcome"], c.outcome);
        EXPECT_EQ(json["reason"]["code"], c.code);
        const std::string text = json["reason"]["text"];
        EXPECT_TRUE(text.starts_with(c.text_start)) << text;
        std::string line = text;
        // The report text may span lines while stderr shows it on one, so newlines are turned into
        // spaces before searching.
        std::replace(line.begin(), line.end(), '\n', ' ');
        const auto shown = o.err.find("erreur : " + line);
        EXPECT_NE(shown, std::string::npos) << o.err;
        // A second search from just past the first match proves that the reason is written once on
        // stderr.
        EXPECT_EQ(o.err.find("erreur : " + line, shown + 1), std::string::npos) << "said twice";
        EXPECT_FALSE(has(o.out, "Backup")) << "refused before the backup";
        EXPECT_FALSE(has(o.out, "Gestion de la société")) << "no company is touched";
        if (c.code == "install_dir_not_found") {
            // When --install-dir names an absent folder, the report names that folder, not the
            // installation found in the registry.
            EXPECT_EQ(json["installation"], absent) << "not the registry's installation";
        }
    }

    // The run lock, held by another process.
    LockHolder first(demo.install_dir);
    const Outcome o = run_demo({"--report", report.string()});
    EXPECT_EQ(o.status, 2);
    const auto json = nlohmann::json::parse(test::read_file(report));
    EXPECT_EQ(json["outcome"], "refused");
    EXPECT_EQ(json["reason"]["code"], "run_in_progress");
    EXPECT_TRUE(has(o.err, "erreur : " + json["reason"]["text"].get<std::string>())) << o.err;
}

TEST_F(HeadlessRun, ASecondRunOnTheSameInstallationIsRefusedUntilTheFirstEnds) {
    make();
    LockHolder first(demo.install_dir);

    Outcome o = run_demo({});
    EXPECT_EQ(o.status, 2);
    // The refusal names this computer, the holder's process id and its start time as hh:mm, and
    // ends with a full stop and newline.
    const std::regex refusal(
        "erreur : Une synchronisation est déjà en cours sur cette installation "
        "\\(poste " +
        platform::computer_name() + ", processus " + std::to_string(first.pid()) +
        ", depuis \\d\\d:\\d\\d\\)\\.\n");
    EXPECT_TRUE(std::regex_match(o.err, refusal)) << o.err;
    // Refused before the reference base is copied and before any backup, so no backup folder
    // appears.
    EXPECT_FALSE(has(o.out, "Copie base de référence")) << o.out;
    EXPECT_FALSE(has(o.out, "Backup")) << o.out;
    for (const auto& entry : fs::directory_iterator(demo.install_dir.parent_path()))
        EXPECT_FALSE(has(entry.path().filename().string(), "BackupTramex")) << entry.path();

    // Killed, the first run leaves its name in the file but holds nothing.
    const std::uint32_t dead = first.pid();
    first.kill();
    // The killed holder's process id stays in the lock file with a CRLF, yet the next run starts,
    // so the file's content alone does not block a run.
    EXPECT_TRUE(has(test::read_file(demo.install_dir / RunLock::FileName),
                    "processus=" + std::to_string(dead) + "\r\n"));
    o = run_demo();
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(has(o.out, "Synchronisation terminée avec succès.")) << o.out;
    // A finished run leaves the lock file empty.
    EXPECT_EQ(test::read_file(demo.install_dir / RunLock::FileName), "") << "released at the end";
}

#ifndef _WIN32
// A full disk when the run log's record is written: the program runs under a file-size
// limit that the log file reaches part-way through the record (the company bases, far
// smaller, stay below it). The record must be whole or absent.
TEST_F(HeadlessRun, ARecordCutShortByAFullDiskLeavesTheLogFileAsItWas) {
    make();
    ASSERT_EQ(run_demo().status, 0);
    fs::path log;
    for (const auto& entry : fs::directory_iterator(demo.install_dir))
        if (entry.path().extension() == ".log")
            log = entry.path();
    ASSERT_FALSE(log.empty());
    // Earlier records, as a sparse file: room taken on no disk.
    const std::uintmax_t earlier = 64u << 20;
    // Extending the log file with resize_file adds zero bytes that stand for the earlier records.
    fs::resize_file(log, earlier);

    // SIGXFSZ ignored, the write past the limit fails with EFBIG instead of ending the run.
    Outcome o =
        run_demo({"--no-backup"}, {"/bin/sh", "-c", "trap '' XFSZ; exec \"$@\"", "sh", "prlimit",
                                   "--fsize=" + std::to_string(earlier + 200), "--"});
    // The write past the limit stops the run with status 3 and the log-write error.
    EXPECT_EQ(o.status, 3);
    EXPECT_TRUE(has(o.err, "erreur : Impossible d'écrire le fichier journal : ")) << o.err;
    // The log is back at its earlier size: the cut record left nothing behind.
    EXPECT_EQ(fs::file_size(log), earlier);

    // With room again, the next record starts where the earlier ones end.
    o = run_demo();
    ASSERT_EQ(o.status, 0) << o.err;
    // The log is written in code page 1252, so the new record, read from the earlier end offset,
    // is converted to UTF-8 before matching.
    const std::string record = platform::cp1252_to_utf8(test::read_file(log).substr(earlier));
    // A record begins with its date as dd/mm/yyyy followed by CRLF.
    EXPECT_TRUE(std::regex_search(record, std::regex("^\\d\\d/\\d\\d/\\d{4}\r\n"))) << record;
    EXPECT_TRUE(has(record, "Synchronisation terminée avec succès.\r\n")) << record;
}
#endif

// Every row of the tables a run writes, each row as its values joined, per table. With
// `columns` given, only those columns are read (a company's columns before its patches).
using TableDump = std::map<std::string, std::multiset<std::string>>;
using ColumnLists = std::map<std::string, std::vector<std::string>>;

// Reads every listed table of a Firebird base into a multiset of rows, so order is ignored and
// duplicate rows are kept. A table missing from columns is read with SELECT * and its field names
// are stored in columns. Later calls with the same map read only those columns, which keeps dumps
// comparable after patches add columns.
TableDump dump(const fs::path& base, ColumnLists& columns) {
    static const std::vector<std::string> tables = {
        "COMITE", "FAMILLE",     "INCOTERM", "COUNTRY",    "PRODUIT",
        "REGION", "SOUSFAMILLE", "TAXE",     "TAXEPERIOD", "LIBELLESFISCAUX",
        "TIMBRE", "TYPEPRODUIT", "LOG",      "SECUREID"};
    db::Connection connection;
    test::connect_firebird(connection, base);
    // Every table is read in the one snapshot transaction, so the dump reflects a single state of
    // the base.
    db::Transaction tx(connection, {true, db::Isolation::Snapshot});
    TableDump result;
    for (const std::string& table : tables) {
        db::Query query(connection, tx);
        const bool known = columns.contains(table);
        std::string list;
        // For a table not yet in the map, operator[] adds an empty list here. The list then stays
        // empty, and known has already chosen SELECT *.
        for (const std::string& column : columns[table])
            list += (list.empty() ? "" : ", ") + column;
        query.set_sql("SELECT " + (known ? list : std::string("*")) + " FROM " + table);
        query.open();
        if (!known)
            columns[table] = query.field_names();
        for (; !query.eof(); query.next()) {
            std::string row;
            // Each value is followed by "|", so a row of values A and B becomes "A|B|", and empty
            // values still keep their place.
            for (const std::string& column : columns[table])
                row += query.field(column).as_string() + "|";
            result[table].insert(row);
        }
        query.close();
    }
    tx.commit();
    return result;
}

TEST_F(HeadlessRun, ASecondRunChangesNothingAndACompanyWithoutReferenceDataKeepsItsTables) {
    // Two companies: the first receives reference data; the second, company_bases[1], has none for
    // its level and must keep its tables as they are.
    demo = test::make_demo(temp.path() / "demo"); // companies at levels A30 and B10
    ColumnLists keeping_columns;
    // Reading the second company's base first fills keeping_columns. The dump after the run reuses
    // those columns, so both dumps compare the same columns.
    const TableDump keeping_before = dump(demo.company_bases[1], keeping_columns);

    const Outcome first = run_demo();
    ASSERT_EQ(first.status, 0) << first.err;
    ColumnLists after_first_columns;
    const TableDump after_first = dump(demo.company_bases[0], after_first_columns);
    const TableDump keeping_after = dump(demo.company_bases[1], keeping_columns);

    const Outcome second = run_demo();
    ASSERT_EQ(second.status, 0) << second.err;
    // Reusing the first dump's columns keeps the second dump's columns the same even if the second
    // run added any.
    const TableDump after_second = dump(demo.company_bases[0], after_first_columns);

    EXPECT_EQ(after_second, after_first);
    // Guards against two empty TAXEPERIOD dumps passing the equality above.
    EXPECT_FALSE(after_first.at("TAXEPERIOD").empty());
    EXPECT_EQ(keeping_after, keeping_before);
    // The second run finds nothing to synchronise.
    EXPECT_TRUE(has(second.out, "Pas de table à Synchroniser\n"));
    // Only the first run had user tax periods to remove.
    EXPECT_TRUE(has(first.out, "Suppression période de taxe utilisateur"));
    EXPECT_FALSE(has(second.out, "Suppression période de taxe utilisateur"));
}

} // namespace
} // namespace synchro
