/*
 * These tests check how TFMain starts up, how it reacts when a folder is chosen, how it decides to
 * start a run from the command line, and how it loads the company list. The fixture builds an
 * installation folder by hand, writes a PE executable carrying a chosen version, and points a
 * registry Path value at that folder. Each test constructs TFMain with the recording interaction
 * and an updater folder, then calls FormCreate before reading controls(), Memo or the public
 * fields. The other tests call PathChosen, StartsRunAtOnce or LoadSocietyList directly and compare
 * the fields and messages those calls leave behind.
 */
#include "app/main_form.h"
#include "app/run_error.h"
#include "lib/pe_writer.h"
#include "support/demo_folder.h"
#include "support/recording_interaction.h"
#include "support/test_registry.h"

#include <gtest/gtest.h>

namespace synchro {
namespace {

namespace fs = std::filesystem;
using test::RecordingInteraction;

using platform::RegistryRoot;

// LocalMachine key whose Path value gives the installation folder in the default case, and is
// ignored when the updater holds Data/Ardelis.exe.
const char* const RivoKey = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Rivo.exe";
// Read in place of RivoKey only when the updater folder contains Data/Ardelis.exe, as the Ardelis
// test sets up.
const char* const ArdelisKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Ardelis.exe";
// The single error the interaction must receive whenever no installation path can be read from the
// registry.
const char* const NotFound =
    "Répertoire d'installation non trouvé, veuillez entrer le chemin d'accès à Tramex ou Ardelis.";

// Keeps only the text of each log line and drops its colour, so expectations can be plain string
// vectors.
std::vector<std::string> texts(const RunLog& log) {
    std::vector<std::string> out;
    for (const auto& line : log.lines())
        out.push_back(line.text);
    return out;
}

// An installation folder made by hand: the registry, the edition executables and the
// updater's folder are chosen per test.
class MainFormStartup : public ::testing::Test {
  protected:
    // create_directories does not fail on an existing folder, so calling this twice with one name
    // returns the same path; the PathChosen test relies on this when it calls folder("empty")
    // twice.
    fs::path folder(const std::string& name) {
        fs::create_directories(temp.path() / name);
        return temp.path() / name;
    }
    // Each call overwrites the same Path value, so a loop can point the registry at a new folder
    // on every pass.
    void installed_at(const fs::path& install) {
        registry.set(RegistryRoot::LocalMachine, RivoKey, "Path", install.string());
    }

    // Members are initialised in declaration order, so temp must stay first: registry is built
    // from temp.path().
    test::TempFolder temp{"app-startup"};
    test::TestRegistry registry{temp.path()};
    RecordingInteraction ui;
};

TEST_F(MainFormStartup, ReadsTheInstalledVersionAndGatesTheButton) {
    struct Case {
        std::string version;
        bool enabled;
    };
    for (const Case& c : {Case{"6.2.0.0", false}, Case{"7.0.0.0", true}, Case{"10.1.0.3", true}}) {
        const fs::path install = folder("install-" + c.version);
        devtools::write_pe_with_version(install / "Rivo.exe", c.version);
        installed_at(install);

        // A fresh form is built on every pass after the registry has been rewritten. The handler
        // is set before FormCreate so the notifications sent during startup are counted.
        TFMain form(ui, folder("updater"));
        int notifications = 0;
        form.on_controls_changed = [&](const MainFormControls&) { ++notifications; };
        form.FormCreate();

        std::vector<std::string> expected = {"Version Courante : " + c.version};
        if (!c.enabled) {
            expected.push_back(
                "La Synchronisation fonctionne à partir de la version 7.0.0.0 minimum.");
            expected.push_back("Veuillez contacter Selvane pour plus de renseignements.");
        }
        EXPECT_EQ(texts(form.Memo), expected) << c.version;
        const MainFormControls& controls = form.controls();
        EXPECT_EQ(controls.cxButton_Synchro.enabled, c.enabled) << c.version;
        EXPECT_EQ(controls.cxLabel_CurrentVersion, c.version);
        EXPECT_EQ(controls.cxLabel_Logiciel, "Tramex / Ardelis");
        EXPECT_EQ(controls.cxLabel_SynchroBase, "Synchronisation des taxes");
        EXPECT_EQ(controls.cxTextEdit_Path, install.string());
        EXPECT_FALSE(controls.cxButton_PathSelect.visible);
        EXPECT_TRUE(controls.cxButton_Print.enabled);
        EXPECT_TRUE(controls.cxCheckBox_BackUp);
        EXPECT_EQ(form.CurrentApplication, Application::Tramex);
        EXPECT_GT(notifications, 0);
        EXPECT_TRUE(ui.messages.empty());
    }
}

// A file that yields no version gives an empty version string, which the gate treats as below the
// minimum; the two warning lines follow an empty "Version Courante : " line.
TEST_F(MainFormStartup, CorruptOrMissingExecutableGivesAnEmptyVersionBelowTheMinimum) {
    const fs::path install = folder("install");
    test::write_file(install / "Rivo.exe", "MZ\x90\x00 not really a program");
    installed_at(install);

    TFMain form(ui, folder("updater"));
    form.FormCreate();

    EXPECT_EQ(texts(form.Memo),
              (std::vector<std::string>{
                  "Version Courante : ",
                  "La Synchronisation fonctionne à partir de la version 7.0.0.0 minimum.",
                  "Veuillez contacter Selvane pour plus de renseignements."}));
    EXPECT_FALSE(form.controls().cxButton_Synchro.enabled);
}

// A missing key, a key without Path and an empty Path are all treated alike: one error, empty
// fields, no Tramex/Ardelis choice, and a hint line in place of the too-old warning.
TEST_F(MainFormStartup, MissingInstallationIsReportedAndLeavesEverythingEmpty) {
    // No key; a key without the value; the value empty.
    using Value = std::pair<std::string, std::string>;
    for (const auto& value : {std::optional<Value>(), std::optional<Value>({"Other", "1"}),
                              std::optional<Value>({"Path", ""})}) {
        // The fixture's interaction and registry outlive each pass, so both are cleared to keep
        // every case separate.
        ui.messages.clear();
        registry.clear();
        if (value)
            registry.set(RegistryRoot::LocalMachine, RivoKey, value->first, value->second);
        TFMain form(ui, folder("updater"));
        form.FormCreate();
        EXPECT_EQ(ui.messages,
                  (std::vector<RecordingInteraction::Message>{{MessageKind::Error, NotFound}}));
        EXPECT_EQ(form.gPath, "");
        EXPECT_EQ(form.CurrentApplication, Application::None);
        EXPECT_EQ(form.CurrentVersion, "");
        EXPECT_FALSE(form.controls().cxButton_Synchro.enabled);
        // Not taken for an installation too old.
        EXPECT_EQ(form.Memo.text(), "Version Courante : \nAucune installation trouvée : "
                                    "choisissez le répertoire de l'application.");
        // The box asks for the folder: the button to choose it shows without the flag.
        EXPECT_TRUE(form.controls().cxButton_PathSelect.visible);
    }
}

TEST_F(MainFormStartup, ArdelisPackageReadsTheArdelisKeyAndExecutable) {
    const fs::path updater = folder("updater");
    fs::create_directories(updater / "Data");
    test::write_file(updater / "Data" / "Ardelis.exe", "");
    const fs::path install = folder("ardelis");
    devtools::write_pe_with_version(install / "Ardelis.exe", "7.3.0.0");
    devtools::write_pe_with_version(install / "Rivo.exe", "6.0.0.0");
    registry.set(RegistryRoot::LocalMachine, ArdelisKey, "Path", install.string());
    registry.set(RegistryRoot::LocalMachine, RivoKey, "Path", "/elsewhere");

    TFMain form(ui, updater);
    form.FormCreate();

    EXPECT_EQ(form.DetectCDUpdate, TCDUpdate::tCdArdelis);
    EXPECT_EQ(form.CurrentApplication, Application::Ardelis);
    EXPECT_EQ(form.gPath, install.string());
    EXPECT_EQ(form.CurrentVersion, "7.3.0.0");
    EXPECT_EQ(form.controls().cxLabel_Logiciel, "Ardelis");
}

// With an installation found; without one the button always shows.
TEST_F(MainFormStartup, OnlyTheExactFlagShowsTheFolderButton) {
    const fs::path install = folder("install");
    devtools::write_pe_with_version(install / "Rivo.exe", "7.1.0.0");
    // The CurrentUser value must be exactly "1": "true", "01" and an empty value all leave the
    // button hidden.
    for (const auto& [flag, visible] : std::vector<std::pair<std::string, bool>>{
             {"1", true}, {"true", false}, {"01", false}, {"", false}}) {
        installed_at(install);
        registry.set(RegistryRoot::CurrentUser, "Software\\Kemra\\UpdateTramex",
                     "EnablePathSelection", flag);
        TFMain form(ui, folder("updater"));
        form.FormCreate();
        EXPECT_EQ(form.controls().cxButton_PathSelect.visible, visible) << flag;
    }
}

// A folder holding Rivo.exe replaces gPath and repeats the version gate. A folder without it
// raises an error and keeps gPath, but still clears the version, the log and the button. A folder
// that does not exist raises a different error.
TEST_F(MainFormStartup, ChoosingAFolderNeedsRivoExe) {
    const fs::path installed = folder("installed");
    devtools::write_pe_with_version(installed / "Rivo.exe", "7.1.0.0");
    installed_at(installed);
    TFMain form(ui, folder("updater"));
    form.FormCreate();

    const fs::path old = folder("old");
    devtools::write_pe_with_version(old / "Rivo.exe", "6.5.0.0");
    form.PathChosen(old);
    // Calling PathChosen twice must not double the lines, so each call starts from an empty log.
    form.PathChosen(old); // each choice clears the log and writes the version lines again
    EXPECT_EQ(texts(form.Memo),
              (std::vector<std::string>{
                  "Version Courante : 6.5.0.0",
                  "La Synchronisation fonctionne à partir de la version 7.0.0.0 minimum.",
                  "Veuillez contacter Selvane pour plus de renseignements."}));
    EXPECT_EQ(form.gPath, old.string());
    EXPECT_EQ(form.controls().cxTextEdit_Path, old.string());
    EXPECT_FALSE(form.controls().cxButton_Synchro.enabled);

    form.PathChosen(installed);
    EXPECT_TRUE(form.controls().cxButton_Synchro.enabled);

    // folder() creates the directory, so this case is an existing folder that lacks the
    // executable.
    form.PathChosen(folder("empty"));
    EXPECT_EQ(ui.messages.back().text,
              "Le répertoire ne contient pas d'exécutable Rivo.exe\n" + folder("empty").string());
    EXPECT_EQ(ui.messages.back().kind, MessageKind::Error);
    EXPECT_EQ(form.gPath, installed.string());
    EXPECT_FALSE(form.controls().cxButton_Synchro.enabled);
    EXPECT_EQ(form.controls().cxLabel_CurrentVersion, "");
    EXPECT_TRUE(form.Memo.lines().empty());

    // This path is never created, which selects the "introuvable" error rather than the
    // missing-executable one.
    const fs::path absent = folder("empty") / "absent";
    form.PathChosen(absent);
    EXPECT_EQ(ui.messages.back().text, "Répertoire introuvable : " + absent.string());
    EXPECT_EQ(form.gPath, installed.string());
}

// Notices from both connections reach the Memo in red, in the order they were raised and ahead of
// any later line, without FormCreate being called.
TEST_F(MainFormStartup, CleanUpFailuresOfBothConnectionsAreWrittenInRed) {
    TFMain form(ui, folder("updater"));
    form.DMSynchro2.UniConnectionUpdateV8.notice("Fermeture de la connexion : société");
    form.DMSynchro2.UniConnectionBaseRef.notice("Fermeture de la connexion : référence");
    form.Memo.add("suite", LogColor::Green);
    EXPECT_EQ(form.Memo.lines(),
              (std::vector<LogLine>{{"Fermeture de la connexion : société", LogColor::Red},
                                    {"Fermeture de la connexion : référence", LogColor::Red},
                                    {"suite", LogColor::Green}}));
}

TEST(MainFormGate, GoStartsARunOnlyAsFirstArgumentAndFromVersionFive) {
    struct Case {
        std::vector<std::string> arguments;
        std::string version;
        bool starts;
    };
    const Case cases[] = {
        {{"/GO"}, "7.2.0.0", true},
        {{"/GO"}, "10.0.0.0", true}, // by version order: ten is
                                     // above five
        {{"/GO"}, "6.0.0.0", true},  // the disabled button is not consulted
        {{"/GO"}, "5.0.0.0", true},
        {{"/GO"}, "4.9.9.9", false},
        {{"/GO"}, "", false},
        {{"/GO"}, "99999999999", false}, // not a version at all
        {{"/go"}, "7.2.0.0", false},
        {{"x", "/GO"}, "7.2.0.0", false},
        {{}, "7.2.0.0", false},
    };
    RecordingInteraction ui;
    // FormCreate is never called; each case sets CurrentVersion directly, so only the arguments
    // and that field take part.
    TFMain form(ui, fs::temp_directory_path());
    for (const Case& c : cases) {
        form.CurrentVersion = c.version;
        EXPECT_EQ(form.StartsRunAtOnce(c.arguments), c.starts)
            << (c.arguments.empty() ? "" : c.arguments[0]) << " " << c.version;
    }
}

// ui and temp are declared before form because form's initialiser uses both. SetUp points gPath at
// the temp folder so the ini file is looked for there.
class CompanyListLoad : public ::testing::Test {
  protected:
    test::TempFolder temp{"app-companies"};
    RecordingInteraction ui;
    TFMain form{ui, temp.path()};

    void SetUp() override { form.gPath = temp.path().string(); }
    // LoadSocietyList must throw a RunError naming the full Marlet.ini path. Returning normally
    // counts as a failure.
    void expect_not_found() {
        try {
            form.LoadSocietyList();
            ADD_FAILURE() << "no error";
        } catch (const RunError& e) {
            EXPECT_EQ(e.what(),
                      "Fichier Ini introuvable !\n" + (temp.path() / "Marlet.ini").string());
        }
    }
};

// CurrentIniFile is set even when the file is missing. A present file whose society section has no
// entries raises the same error as a missing one.
TEST_F(CompanyListLoad, MissingFileOrEmptySectionIsReportedAlike) {
    expect_not_found();
    EXPECT_EQ(form.CurrentIniFile, temp.path() / "Marlet.ini");
    test::write_file(temp.path() / "Marlet.ini", "[society]\r\n\r\n[password]\r\nA=INTERBASE\r\n");
    expect_not_found();
}

// The section name matches regardless of case. Comment lines and lines without '=' are skipped, an
// empty value is kept as an empty alias, and file order is preserved. A second load replaces both
// lists rather than adding to them.
TEST_F(CompanyListLoad, ReadsNamesAndBasesInFileOrderAndReloadsEachTime) {
    test::write_file(temp.path() / "Marlet.ini",
                     "; odd lines are ignored\r\n[SOCIETY]\r\nZulu=/bases/z.fdb\r\nalpha=\r\n"
                     "not a key line\r\nMike=srv:/bases/m.fdb\r\n");
    form.LoadSocietyList();
    EXPECT_EQ(form.SectionList, (std::vector<std::string>{"Zulu", "alpha", "Mike"}));
    EXPECT_EQ(form.AliasList, (std::vector<std::string>{"/bases/z.fdb", "", "srv:/bases/m.fdb"}));

    test::write_file(temp.path() / "Marlet.ini", "[society]\r\nMike=/m.fdb\r\n");
    form.LoadSocietyList();
    EXPECT_EQ(form.SectionList, (std::vector<std::string>{"Mike"}));
    EXPECT_EQ(form.AliasList, (std::vector<std::string>{"/m.fdb"}));
}

// Only Application::Ardelis selects Ardelis.ini; Tramex and None both read Marlet.ini.
TEST_F(CompanyListLoad, OnlyTheArdelisCodeSelectsArdelisIni) {
    test::write_file(temp.path() / "Marlet.ini", "[society]\r\nT=/t.fdb\r\n");
    test::write_file(temp.path() / "Ardelis.ini", "[society]\r\nA=/a.fdb\r\n");
    for (const auto& [application, company] : std::vector<std::pair<Application, std::string>>{
             {Application::Ardelis, "A"}, {Application::Tramex, "T"}, {Application::None, "T"}}) {
        form.CurrentApplication = application;
        form.LoadSocietyList();
        EXPECT_EQ(form.SectionList, std::vector<std::string>{company}) << company;
    }
}

} // namespace
} // namespace synchro
