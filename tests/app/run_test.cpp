#include "app/main_form.h"
#include "app/run_error.h"
#include "app/run_lock.h"
#include "app/run_report.h"
#include "db/value.h"
#include "journal/journal.h"
#include "platform/codepage.h"
#include "runlog/stop_request.h"
#include "support/demo_folder.h"
#include "support/firebird_base.h"
#include "support/recording_interaction.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

namespace synchro {
namespace {

namespace fs = std::filesystem;
using test::RecordingInteraction;

const std::string Separator53(53, '-');
const std::string Separator52(52, '-');

std::vector<std::string> texts(const RunLog& log, std::size_t from = 0) {
    std::vector<std::string> out;
    for (std::size_t i = from; i < log.lines().size(); ++i)
        out.push_back(log.lines()[i].text);
    return out;
}

bool contains(const std::vector<std::string>& lines, const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The runs' clock: the day and time of a run, whatever the hour the tests run at.
const db::DateTime Morning = db::DateTime::from_parts(2024, 3, 5, 10, 30, 0);
const std::string BackupFolderName = "BackupTramex-050324";

// A demo installation made as make-demo makes it, and the main form started on it.
class Run : public ::testing::Test {
  protected:
    void start(devtools::DemoOptions options = {}) {
        demo = test::make_demo(temp.path(), std::move(options));
        registry.emplace(demo.registry_file);
        form = std::make_unique<TFMain>(ui, demo.package_dir, [this] { return clock(); });
        form->FormCreate();
    }
    fs::path log_file(const std::string& version) const {
        return demo.install_dir / ("Synchronisation V" + version + ".log");
    }

    test::TempFolder temp{"app-run"};
    devtools::DemoInstallation demo;
    std::optional<test::RegistryFile> registry;
    RecordingInteraction ui;
    std::unique_ptr<TFMain> form;
    std::function<db::DateTime()> clock = [] { return Morning; };
};

TEST_F(Run, SucceedsOnBothCompaniesAndAppendsOneRecordPerRun) {
    devtools::DemoOptions options;
    options.reference_version = "7.2.0.0";
    start(options);

    EXPECT_EQ(form->cxButton_SynchroClick(), RunOutcome::Succeeded);

    const auto lines = texts(form->Memo);
    ASSERT_GE(lines.size(), 10u);
    EXPECT_EQ(lines[0], "Version Courante : 7.2.0.0");
    EXPECT_EQ(lines[1], "");
    // The reference base and its version are checked before the backup, which may be long.
    EXPECT_EQ(lines[2], "Copie base de référence");
    EXPECT_EQ(lines[3], "Version de Synchronisation : 7.2.0.0 - Synchronisation des taxes");
    EXPECT_EQ(lines[4], "Backup des fichiers existants.");
    EXPECT_EQ(lines[5], "Répertoire " + BackupFolderName + " créé.");
    EXPECT_TRUE(contains(lines, "Backup terminé."));
    EXPECT_TRUE(contains(lines, "Début de synchronisation."));
    EXPECT_TRUE(contains(lines, "Gestion de la société : Domaine des Tilleuls"));
    EXPECT_TRUE(contains(lines, "Gestion de la société : Cave du Port"));
    EXPECT_TRUE(contains(lines, "Pas de table à Synchroniser")); // the "B10" company
    const auto summary = std::find(lines.begin(), lines.end(), "Résumé :");
    ASSERT_NE(summary, lines.end());
    const std::vector<std::string> ending(summary - 5, summary);
    EXPECT_EQ(ending,
              (std::vector<std::string>{"", Separator53, "Synchronisation terminée avec succès.",
                                        Separator53, ""}));
    const std::vector<std::string> companies(summary, summary + 3);
    EXPECT_EQ(companies,
              (std::vector<std::string>{
                  "Résumé :",
                  "Domaine des Tilleuls : sans problème ; 39 lignes ajoutées, 9 modifiées, 4 "
                  "inchangées ; 2 périodes utilisateur supprimées ; 9 colonnes ajoutées ou "
                  "modifiées",
                  "Cave du Port : ne reçoit pas les tables de référence pour son niveau ; 0 ligne "
                  "ajoutée, 0 modifiée, 0 inchangée ; 0 période utilisateur supprimée ; 9 colonnes "
                  "ajoutées ou modifiées"}));
    EXPECT_EQ(std::count_if(summary, lines.end(),
                            [](const std::string& line) {
                                return line.rfind("  Domaine des Tilleuls, ", 0) == 0;
                            }),
              12);
    EXPECT_EQ(ui.messages,
              (std::vector<RecordingInteraction::Message>{
                  {MessageKind::Information, "Synchronisation terminée avec succès."}}));

    const MainFormControls& controls = form->controls();
    EXPECT_TRUE(controls.cxButton_Synchro.enabled);
    EXPECT_TRUE(controls.cxButton_Close.enabled);
    EXPECT_TRUE(controls.cxButton_Print.enabled);
    EXPECT_FALSE(controls.cxButton_PathSelect.enabled);
    EXPECT_EQ(controls.cxLabel_UpdateVersion, "7.2.0.0");
    EXPECT_EQ(controls.cxLabel_ProcessingSociety, "");
    EXPECT_FALSE(fs::exists(form->CheminTemp / "IBRivo.GDB"));
    EXPECT_TRUE(fs::is_directory(form->CheminTemp));
    EXPECT_EQ(form->CheminTemp, demo.install_dir / "PrivTemp" / "SynchroTaxes_20240305");

    // The record: date, time, empty line, the whole run log; Windows-1252 and CR LF.
    const std::string first = test::read_file(log_file("7.2.0.0"));
    const std::string expected_text = platform::utf8_to_cp1252(form->Memo.text());
    ASSERT_GE(first.size(), 24u);
    EXPECT_EQ(first.substr(0, 24), "05/03/2024\r\n10:30:00\r\n\r\n");
    EXPECT_NE(first.find("Gestion de la soci\xE9t\xE9 : Cave du Port\r\n"), std::string::npos);
    EXPECT_EQ(count(first, "\n"), count(first, "\r\n"));
    EXPECT_EQ(first.size(), 24 + expected_text.size() + count(expected_text, "\n") + 2);

    // A second run the same day: no backup, and a second record holding both runs.
    const std::size_t second_start = form->Memo.lines().size();
    EXPECT_EQ(form->cxButton_SynchroClick(), RunOutcome::Succeeded);
    const auto second = texts(form->Memo, second_start);
    EXPECT_EQ(second[0], "");
    EXPECT_EQ(second[1], "Copie base de référence");
    const std::string both = test::read_file(log_file("7.2.0.0"));
    EXPECT_EQ(both.substr(0, first.size()), first);
    EXPECT_EQ(count(both, "Synchronisation termin\xE9"
                          "e avec succ\xE8s."),
              3u);
}

// A run that starts a second before midnight and ends after it. Its folders, named once
// as it starts, carry the day it started: the backup made at 23:59:59 belongs to that day,
// and the temporary folder holds what the run staged then. Every reading after that is
// the next day: the audit rows and counters written during the run, and the log record,
// which is stamped as it is written at the end (its date and time from that one reading).
TEST_F(Run, ARunAcrossMidnightNamesItsFoldersByItsStartAndStampsWhatItWritesLater) {
    int readings = 0;
    const db::DateTime after = db::DateTime::from_parts(2024, 3, 6, 0, 0, 1);
    clock = [&] {
        return readings++ == 0 ? db::DateTime::from_parts(2024, 3, 5, 23, 59, 59) : after;
    };
    start();

    EXPECT_EQ(form->cxButton_SynchroClick(), RunOutcome::Succeeded);

    EXPECT_GT(readings, 2) << "the steps read the run's clock";
    EXPECT_TRUE(fs::is_directory(temp.path() / BackupFolderName));
    EXPECT_FALSE(fs::exists(temp.path() / BackupFolderName / RunLock::FileName))
        << "the run's own lock is not the installation's";
    EXPECT_FALSE(fs::exists(temp.path() / "BackupTramex-060324"));
    EXPECT_EQ(form->CheminTemp, demo.install_dir / "PrivTemp" / "SynchroTaxes_20240305");
    EXPECT_FALSE(fs::exists(demo.install_dir / "PrivTemp" / "SynchroTaxes_20240306"));
    const std::string record = test::read_file(log_file(form->UpdateVersion));
    EXPECT_EQ(record.substr(0, 24), "06/03/2024\r\n00:00:01\r\n\r\n");

    // The demo's user tax periods were removed after midnight: their audit rows say so.
    db::Connection company;
    test::connect_firebird(company, demo.company_bases[0]);
    db::Transaction reading(company, {true, db::Isolation::ReadCommitted});
    db::Query audit(company, reading);
    audit.set_sql("SELECT LOGDATE FROM LOG WHERE LOGUSER = 'UpdateTramex'");
    std::size_t rows = 0;
    for (audit.open(); !audit.eof(); audit.next(), ++rows)
        EXPECT_EQ(audit.field("LOGDATE").as_datetime(), after);
    EXPECT_GT(rows, 0u);
    audit.close();
    reading.commit();
}

TEST_F(Run, ClearedBackupBoxWritesNoBackupLine) {
    start();
    form->SetBackUpChecked(false);
    EXPECT_EQ(form->cxButton_SynchroClick(), RunOutcome::Succeeded);
    for (const auto& line : texts(form->Memo))
        EXPECT_EQ(line.find("Backup"), std::string::npos) << line;
    EXPECT_FALSE(fs::exists(temp.path() / BackupFolderName));
}

TEST_F(Run, ReferenceVersionGate) {
    struct Case {
        std::string version;
        bool refused;
    };
    for (const Case& c : {Case{"6.9.9.9", true}, Case{"7.0", true}, Case{"7.0.0.0", false}}) {
        SCOPED_TRACE(c.version);
        test::TempFolder own{"app-gate"};
        devtools::DemoOptions options;
        options.reference_version = c.version;
        options.companies = {{"Seule", "A30"}};
        demo = test::make_demo(own.path(), options);
        test::RegistryFile scope(demo.registry_file);
        ui.messages.clear();
        TFMain run(ui, demo.package_dir);
        run.FormCreate();
        run.SetBackUpChecked(false);

        const std::size_t start_line = run.Memo.lines().size();
        const RunOutcome outcome = run.cxButton_SynchroClick();
        const auto lines = texts(run.Memo, start_line);
        if (c.refused) {
            EXPECT_EQ(outcome, RunOutcome::Refused);
            EXPECT_EQ(lines,
                      (std::vector<std::string>{
                          "", "Copie base de référence",
                          "Version de Synchronisation : " + c.version +
                              " - Version Synchronisation NON valide",
                          "La version de Synchronisation ne fonctionne pas avec votre version.",
                          "Veuillez contacter Selvane pour plus de renseignements."}));
            EXPECT_EQ(run.Memo.lines().back().color, LogColor::Red);
            EXPECT_EQ(run.CurrentSynchroBase, TSynchroBase::tSynchroUnknown);
            EXPECT_FALSE(run.controls().cxButton_Synchro.enabled);
            EXPECT_TRUE(run.controls().cxButton_Close.enabled);
            EXPECT_TRUE(ui.messages.empty());
            EXPECT_FALSE(fs::exists(demo.install_dir / ("Synchronisation V" + c.version + ".log")));
            EXPECT_FALSE(fs::exists(run.CheminTemp / "IBRivo.GDB"));
        } else {
            EXPECT_EQ(outcome, RunOutcome::Succeeded);
            EXPECT_EQ(lines[2], "Version de Synchronisation : 7.0.0.0 - Synchronisation des taxes");
            EXPECT_TRUE(fs::exists(demo.install_dir / "Synchronisation V7.0.0.0.log"));
        }
    }
}

TEST_F(Run, AnInstallationAlreadyBeingSynchronisedRefusesTheRunAndFreesTheButtons) {
    start();
    {
        const RunLock other(demo.install_dir, db::DateTime::from_parts(2024, 3, 4, 23, 58, 10));
        ASSERT_TRUE(other.held());
        const std::size_t start_line = form->Memo.lines().size();

        EXPECT_EQ(form->cxButton_SynchroClick(), RunOutcome::Refused);
        EXPECT_EQ(ui.messages,
                  (std::vector<RecordingInteraction::Message>{
                      {MessageKind::Error,
                       "Une synchronisation est déjà en cours sur cette installation (poste " +
                           platform::computer_name() + ", processus " +
                           std::to_string(platform::process_id()) +
                           ", depuis le 04/03/2024 à 23:58)."}}));
        EXPECT_EQ(texts(form->Memo, start_line), (std::vector<std::string>{""}));
        EXPECT_FALSE(fs::exists(demo.install_dir.parent_path() / BackupFolderName));
        for (const ButtonState& b :
             {form->controls().cxButton_Synchro, form->controls().cxButton_Close,
              form->controls().cxButton_PathSelect})
            EXPECT_TRUE(b.enabled);
    }
    // Once the other run is over, the same window runs.
    ui.messages.clear();
    EXPECT_EQ(form->cxButton_SynchroClick(), RunOutcome::Succeeded);
    EXPECT_TRUE(fs::exists(demo.install_dir.parent_path() / BackupFolderName));
}

// Saved as "Unicode" by Notepad: UTF-16 with its byte-order mark, as Windows reads it.
TEST_F(Run, AUtf16IniFileIsReadAsWindowsReadsIt) {
    devtools::DemoOptions options;
    options.companies = {{"Château Mérignac", "A30"}};
    start(options);
    form->SetBackUpChecked(false);
    const fs::path ini = demo.install_dir / "Marlet.ini";
    const auto units = platform::utf8_to_utf16(platform::decode_text_file(test::read_file(ini)));
    ASSERT_TRUE(units);
    std::string bytes = "\xFF\xFE";
    for (const char16_t unit : *units)
        bytes += {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
    test::write_file(ini, bytes);

    EXPECT_EQ(form->cxButton_SynchroClick(), RunOutcome::Succeeded);
    EXPECT_TRUE(contains(texts(form->Memo), "Gestion de la société : Château Mérignac"));
    EXPECT_EQ(form->SectionList, (std::vector<std::string>{"Château Mérignac"}));
}

// A stop asked for while the backup is being copied: the copy keeps its unfinished name, no
// company is touched, and the run still ends as a run does, with its outcome, its summary and
// its log file record.
TEST_F(Run, AStopDuringTheBackupLeavesItIncompleteAndTouchesNoCompany) {
    start();
    std::vector<std::map<std::string, std::vector<std::string>>> before;
    for (const auto& base : demo.company_bases)
        before.push_back(test::dump_base(base));
    // The request is the process's: the tests after this one must not inherit it.
    struct ForgetStop {
        ~ForgetStop() { clear_stop_request(); }
    } forget_stop;
    form->Memo.on_append = [](const LogLine& line) {
        if (line.text == "Backup des fichiers existants.")
            request_stop();
    };

    EXPECT_EQ(form->cxButton_SynchroClick(), RunOutcome::Stopped);

    const fs::path parent = demo.install_dir.parent_path();
    EXPECT_TRUE(fs::is_directory(parent / (BackupFolderName + "-incomplet")));
    EXPECT_FALSE(fs::exists(parent / BackupFolderName));
    for (std::size_t i = 0; i < demo.company_bases.size(); ++i)
        EXPECT_EQ(test::dump_base(demo.company_bases[i]), before[i]) << demo.company_bases[i];
    const auto lines = texts(form->Memo);
    EXPECT_TRUE(contains(lines, "Backup interrompu, conservé sous " + BackupFolderName +
                                    "-incomplet : il sera refait à la prochaine "
                                    "synchronisation."));
    EXPECT_FALSE(contains(lines, "Début de synchronisation."));
    const auto stopped = std::find(lines.begin(), lines.end(), "Synchronisation interrompue.");
    ASSERT_NE(stopped, lines.end());
    EXPECT_EQ(*(stopped - 1), Separator53);
    EXPECT_TRUE(contains(lines, "Résumé :"));
    EXPECT_EQ(count(platform::cp1252_to_utf8(test::read_file(log_file("7.1.0.2"))),
                    "\r\nSynchronisation interrompue.\r\n"),
              1u);
    ASSERT_FALSE(ui.messages.empty());
    EXPECT_EQ(ui.messages.back().kind, MessageKind::Warning);
    EXPECT_EQ(form->Facts().reason->code, "stopped_by_user");
    EXPECT_TRUE(form->controls().cxButton_Synchro.enabled);
}

// A package without its reference base is named as such, before any backup, and never
// passes for a reference base of the wrong version.
TEST_F(Run, MissingPackageOrReferenceBaseIsNamedAndNotBlamedOnTheVersion) {
    devtools::DemoOptions options;
    options.with_reference_base = false;
    start(options);
    const std::string missing_base =
        "Base de référence introuvable : " + (demo.package_dir / "IBRivo.GDB").string();
    const fs::path no_package = temp.path() / "absent";
    const std::string missing_folder =
        "Dossier de mise à jour introuvable : " + no_package.string();

    for (const auto& [package, expected] :
         {std::pair{demo.package_dir, missing_base}, std::pair{no_package, missing_folder}}) {
        ui.messages.clear();
        TFMain run(ui, package, [this] { return clock(); });
        run.FormCreate();
        EXPECT_EQ(run.cxButton_SynchroClick(), RunOutcome::Refused);

        EXPECT_EQ(ui.messages,
                  (std::vector<RecordingInteraction::Message>{{MessageKind::Error, expected}}));
        const auto lines = texts(run.Memo);
        EXPECT_TRUE(contains(lines, expected));
        for (const auto& line : lines)
            EXPECT_EQ(line.find("Version de Synchronisation"), std::string::npos) << line;
        EXPECT_FALSE(fs::exists(demo.install_dir.parent_path() / BackupFolderName));
        EXPECT_TRUE(run.controls().cxButton_Synchro.enabled) << "the package can be put back";
        EXPECT_TRUE(run.controls().cxButton_Close.enabled);
    }
    EXPECT_FALSE(fs::exists(log_file("")));
}

TEST_F(Run, CompanyErrorsEndWithTheErrorOutcome) {
    start();
    form->SetBackUpChecked(false);
    // The second company's base is not a database at all.
    test::write_file(demo.company_bases[1], "not a database");

    EXPECT_EQ(form->cxButton_SynchroClick(), RunOutcome::FinishedWithErrors);
    const auto lines = texts(form->Memo);
    const auto summary = std::find(lines.begin(), lines.end(), "Résumé :");
    ASSERT_NE(summary, lines.end());
    const std::vector<std::string> ending(summary - 7, summary);
    EXPECT_EQ(ending,
              (std::vector<std::string>{"", Separator53, "Mise à jour terminée avec des erreurs.",
                                        Separator53, "", "", Separator52}));
    EXPECT_EQ(summary[2].rfind("Cave du Port : en échec (La base " +
                                   demo.company_bases[1].string() +
                                   " de la société \"Cave du Port\" est endommagée",
                               0),
              0u)
        << summary[2];
    EXPECT_EQ(summary[2].find('\n'), std::string::npos);
    EXPECT_EQ(ui.messages, (std::vector<RecordingInteraction::Message>{
                               {MessageKind::Warning,
                                "Mise à jour terminée avec des erreurs : Cave du Port."}}));
    EXPECT_TRUE(form->controls().cxButton_Synchro.enabled);
    EXPECT_EQ(test::read_file(demo.company_bases[1]), "not a database");
}

// A run with its companies side by side leaves what a run one after another leaves: the
// same company bases, the same run log, the same log file record and the same report, on
// three companies of which the middle one fails. Both runs start from the same demo, made
// again in the same folder.
TEST_F(Run, SideBySideLeavesWhatOneAfterAnotherLeaves) {
    struct Outcome {
        RunOutcome outcome;
        std::vector<LogLine> lines;
        std::string log_file;
        std::string report;
        std::string journal;
        std::vector<std::map<std::string, std::vector<std::string>>> bases;
    };
    const auto run_with = [&](unsigned side_by_side) {
        form.reset();
        std::error_code ignored;
        fs::remove_all(temp.path() / "demo", ignored);
        devtools::DemoOptions options;
        options.companies = {
            {"Domaine des Tilleuls", "A30"}, {"Cave du Port", "A30"}, {"Mas des Oliviers", "XXX"}};
        options.generated_products = 3000;
        demo = test::make_demo(temp.path() / "demo", options);
        registry.emplace(demo.registry_file);
        form = std::make_unique<TFMain>(ui, demo.package_dir, [this] { return clock(); });
        form->FormCreate();
        form->SetBackUpChecked(false);
        form->SetParallel(side_by_side);
        test::write_file(demo.company_bases[1], "not a database");
        Outcome o{form->cxButton_SynchroClick(), form->Memo.lines(), {}, {}, {}, {}};
        journal::read_lines(form->Facts().journal,
                            [&](const std::string& line) { o.journal += line + "\n"; });
        for (const auto& entry : fs::directory_iterator(demo.install_dir))
            if (entry.path().extension() == ".log")
                o.log_file = test::read_file(entry.path());
        // The report apart from the times its tables took.
        auto report = nlohmann::json::parse(RunReportJson(form->Facts(), ReportOutcome::Errors, 1));
        for (auto& company : report["companies"])
            for (auto& table : company["tables"])
                table.erase("seconds");
        o.report = report.dump(1);
        for (const std::size_t i : {0, 2})
            o.bases.push_back(test::dump_base(demo.company_bases[i]));
        return o;
    };
    const Outcome one_after_another = run_with(1);
    const Outcome side_by_side = run_with(3);

    EXPECT_EQ(one_after_another.outcome, RunOutcome::FinishedWithErrors);
    EXPECT_EQ(side_by_side.outcome, one_after_another.outcome);
    EXPECT_EQ(side_by_side.lines, one_after_another.lines);
    EXPECT_FALSE(one_after_another.log_file.empty());
    EXPECT_EQ(side_by_side.log_file, one_after_another.log_file);
    EXPECT_EQ(side_by_side.report, one_after_another.report);
    // The journal too, company by company in the list's order, its parts' files gone.
    EXPECT_NE(one_after_another.journal.find("\"company\":\"Mas des Oliviers\""),
              std::string::npos);
    EXPECT_EQ(side_by_side.journal, one_after_another.journal);
    for (const auto& entry : fs::directory_iterator(form->Facts().journal.parent_path()))
        EXPECT_NE(entry.path().extension(), ".part") << entry.path();
    EXPECT_TRUE(side_by_side.bases == one_after_another.bases);
    // Both runs did the work: the products reached the companies that receive them.
    const std::string lines = form->Memo.text();
    EXPECT_NE(lines.find("Mas des Oliviers : sans problème ; 3"), std::string::npos) << lines;
    EXPECT_NE(lines.find("Cave du Port : en échec"), std::string::npos) << lines;
}

TEST_F(Run, AFailedColumnPatchMarksItsCompanyAndTheRunButNotTheNextCompany) {
    start();
    form->SetBackUpChecked(false);
    devtools::execute_on_base(demo.company_bases[0], "DROP TABLE COUNTRY");

    EXPECT_EQ(form->cxButton_SynchroClick(), RunOutcome::FinishedWithErrors);
    const auto lines = texts(form->Memo);
    const auto first =
        std::find(lines.begin(), lines.end(), "Gestion de la société : Domaine des Tilleuls");
    const auto second =
        std::find(lines.begin(), lines.end(), "Gestion de la société : Cave du Port");
    ASSERT_TRUE(first < second && second != lines.end());
    const std::string problems = "Il y a eu des problèmes de synchronisation des tables";
    EXPECT_EQ(std::count(first, second, problems), 1);
    EXPECT_EQ(std::count(second, lines.end(), problems), 0);
    const std::string refused = "Erreur sur la requête : ALTER TABLE COUNTRY  ADD PARNUMISO  "
                                "VARCHAR(3)   CHARACTER SET WIN1252   COLLATE PXW_INTL850 , "
                                "ADD  PARNUMCIVC  VARCHAR(3)   CHARACTER SET WIN1252   COLLATE "
                                "PXW_INTL850 ";
    EXPECT_NE(std::find(first, second, refused), second);
    EXPECT_EQ(ui.messages, (std::vector<RecordingInteraction::Message>{
                               {MessageKind::Warning,
                                "Mise à jour terminée avec des erreurs : Domaine des Tilleuls."}}));
    // The failed table is named in the summary, rolled back.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("  Domaine des Tilleuls, Country : en échec (", 0) == 0;
    }));
}

// Every row of a company table, each as one text, for comparing the table before and after.
std::multiset<std::string> table_rows(const fs::path& base, const std::string& table) {
    db::Connection connection;
    test::connect_firebird(connection, base);
    std::multiset<std::string> rows;
    for (const auto& row : test::text_rows(connection, "SELECT * FROM " + table)) {
        std::string joined;
        for (const auto& value : row)
            joined += value + "|";
        rows.insert(joined);
    }
    return rows;
}

// The counts of a run agree with what the company tables hold before and after it: inserted
// rows appeared, updated rows changed, the others are untouched; a second run changes
// nothing and says so.
TEST_F(Run, CountsAgreeWithTheTablesBeforeAndAfter) {
    start();
    form->SetBackUpChecked(false);
    // The user periods go before the tables: what the tables held is taken without them.
    devtools::execute_on_base(demo.company_bases[0],
                              "DELETE FROM TAXEPERIOD WHERE TAPCREATEDBYUSER = 1");
    const std::vector<std::string> tables = {
        "Comite",      "Famille", "Incoterm",   "Country",         "Produit", "Region",
        "SousFamille", "Taxe",    "TAXEPERIOD", "LIBELLESFISCAUX", "Timbre",  "TypeProduit"};
    std::map<std::string, std::multiset<std::string>> before;
    for (const auto& table : tables)
        before[table] = table_rows(demo.company_bases[0], table);

    EXPECT_EQ(form->cxButton_SynchroClick(), RunOutcome::Succeeded);
    const CompanyResult& first = form->CompanyResults().at(0);
    ASSERT_EQ(first.tables.size(), tables.size());
    for (const auto& counts : first.tables) {
        SCOPED_TRACE(counts.table);
        // Columns added by the patches make every old row look new: compare on the rows'
        // count for insertions, and on the rows of the second run for the rest.
        const auto after = table_rows(demo.company_bases[0], counts.table);
        EXPECT_EQ(after.size(), before[counts.table].size() + counts.inserted);
        EXPECT_EQ(counts.read, counts.inserted + counts.updated + counts.unchanged);
        EXPECT_FALSE(counts.failed);
        before[counts.table] = after;
    }

    // The reference changes one rate: the second run updates that row alone.
    devtools::execute_on_base(demo.package_dir / "IBRivo.GDB",
                              "UPDATE TAXE SET FATTAUX = FATTAUX + 1 WHERE FATCODETAXE = "
                              "(SELECT MIN(FATCODETAXE) FROM TAXE)");
    EXPECT_EQ(form->cxButton_SynchroClick(), RunOutcome::Succeeded);
    const CompanyResult& second = form->CompanyResults().at(0);
    EXPECT_TRUE(second.schema_changes.empty());
    for (const auto& counts : second.tables) {
        SCOPED_TRACE(counts.table);
        const auto after = table_rows(demo.company_bases[0], counts.table);
        std::vector<std::string> changed;
        std::set_difference(after.begin(), after.end(), before[counts.table].begin(),
                            before[counts.table].end(), std::back_inserter(changed));
        const bool taxe = counts.table == "Taxe";
        EXPECT_EQ(counts.inserted, 0u);
        EXPECT_EQ(counts.updated, taxe ? 1u : 0u);
        EXPECT_EQ(changed.size(), counts.updated);
        EXPECT_EQ(counts.unchanged, counts.read - counts.updated);
    }
}

// What two runs did to each company and table, to compare a preview with the run after it.
void expect_same_counts(const std::vector<CompanyResult>& preview,
                        const std::vector<CompanyResult>& run) {
    ASSERT_EQ(preview.size(), run.size());
    for (std::size_t i = 0; i < run.size(); ++i) {
        SCOPED_TRACE(run[i].name);
        EXPECT_EQ(preview[i].name, run[i].name);
        EXPECT_EQ(preview[i].status, run[i].status) << preview[i].error;
        EXPECT_EQ(preview[i].user_periods_removed, run[i].user_periods_removed);
        EXPECT_EQ(preview[i].columns_changed, run[i].columns_changed);
        EXPECT_EQ(preview[i].schema_changes.size(), run[i].schema_changes.size());
        ASSERT_EQ(preview[i].tables.size(), run[i].tables.size());
        for (std::size_t t = 0; t < run[i].tables.size(); ++t) {
            const TableCounts& p = preview[i].tables[t];
            const TableCounts& r = run[i].tables[t];
            SCOPED_TRACE(r.table);
            EXPECT_EQ(p.table, r.table);
            EXPECT_EQ(p.read, r.read);
            EXPECT_EQ(p.inserted, r.inserted);
            EXPECT_EQ(p.updated, r.updated);
            EXPECT_EQ(p.unchanged, r.unchanged);
            EXPECT_EQ(p.failed, r.failed) << p.error;
        }
    }
}

// A preview goes through the whole run and writes nothing: every table, column and row of
// both companies as it was, no backup although the box is ticked, no log file record, the
// staged copy removed. Its run log says so first, says what the patches and removals would
// do, and ends on "Simulation terminée."; its counts are those of the run that follows.
TEST_F(Run, APreviewWritesNothingAndCountsWhatTheRunThenDoes) {
    start();
    ASSERT_TRUE(form->controls().cxCheckBox_BackUp);
    std::vector<std::map<std::string, std::vector<std::string>>> before;
    for (const auto& base : demo.company_bases)
        before.push_back(test::dump_base(base));
    const std::size_t start_line = form->Memo.lines().size();

    form->SetPreviewChecked(true);
    EXPECT_EQ(form->cxButton_SynchroClick(), RunOutcome::Succeeded);

    for (std::size_t i = 0; i < demo.company_bases.size(); ++i)
        EXPECT_EQ(test::dump_base(demo.company_bases[i]), before[i]) << demo.company_bases[i];
    EXPECT_FALSE(fs::exists(temp.path() / BackupFolderName));
    EXPECT_FALSE(fs::exists(log_file(form->UpdateVersion)));
    EXPECT_FALSE(fs::exists(form->CheminTemp / "IBRivo.GDB"));
    EXPECT_TRUE(form->Facts().preview);

    const auto lines = texts(form->Memo, start_line);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "Simulation : rien n'est écrit, ni dans les bases des sociétés ni dans "
                        "le fichier journal, et aucune sauvegarde n'est faite.");
    EXPECT_EQ(lines[2], "Copie base de référence");
    const auto summary = std::find(lines.begin(), lines.end(), "Résumé de la simulation :");
    ASSERT_NE(summary, lines.end());
    EXPECT_EQ(std::vector<std::string>(summary - 5, summary),
              (std::vector<std::string>{"", Separator53, "Simulation terminée.", Separator53, ""}));
    EXPECT_TRUE(contains(lines, "Champ \"PRT_TYPEVITI\" de la table \"PRODUIT\" serait ajouté"));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.rfind("Serait supprimée : période de taxe "
                                                  "utilisateur \"",
                                                  0) == 0;
                            }),
              2);
    for (const auto& line : lines) {
        EXPECT_EQ(line.find("Backup"), std::string::npos) << line;
        EXPECT_EQ(line.find("Suppression période"), std::string::npos) << line;
        if (line.rfind("Champ", 0) == 0 || line.rfind("Longueur du champ", 0) == 0) {
            EXPECT_NE(line.find(" serai"), std::string::npos) << line;
        }
    }
    EXPECT_EQ(ui.messages, (std::vector<RecordingInteraction::Message>{
                               {MessageKind::Information, "Simulation terminée."}}));
    EXPECT_TRUE(form->controls().cxButton_Synchro.enabled);
    const std::vector<CompanyResult> preview = form->CompanyResults();

    form->SetPreviewChecked(false);
    EXPECT_EQ(form->cxButton_SynchroClick(), RunOutcome::Succeeded);
    EXPECT_FALSE(form->Facts().preview);
    EXPECT_TRUE(fs::exists(temp.path() / BackupFolderName));
    EXPECT_NE(test::dump_base(demo.company_bases[0]), before[0]);
    expect_same_counts(preview, form->CompanyResults());
}

// What a journal tells of the rows, as a preview can tell it: the number of the LOG row is
// reserved, and its date taken, only when it is written; the schema changes are worded as
// what would be done.
std::vector<nlohmann::json> journal_rows(const fs::path& file) {
    std::vector<nlohmann::json> lines;
    journal::read_lines(file, [&](const std::string& text) {
        auto line = nlohmann::json::parse(text);
        const std::string action = line.value("action", "");
        if (action.empty() || action == "end")
            return;
        if (action == "schema")
            line.erase("text");
        if (action == "user_period_removed")
            for (auto& cell : line["log"])
                if (cell["column"] == "LOGNOLOG" || cell["column"] == "LOGDATE")
                    cell = cell["column"];
        lines.push_back(std::move(line));
    });
    return lines;
}

TEST_F(Run, APreviewWritesTheJournalOfTheRunThatFollowsIt) {
    start();
    form->SetBackUpChecked(false);
    form->SetPreviewChecked(true);
    ASSERT_EQ(form->cxButton_SynchroClick(), RunOutcome::Succeeded);
    const fs::path preview = form->Facts().journal;
    form->SetPreviewChecked(false);
    ASSERT_EQ(form->cxButton_SynchroClick(), RunOutcome::Succeeded);
    const RunFacts facts = form->Facts();

    EXPECT_EQ(preview.parent_path(), demo.install_dir / "Modifications");
    EXPECT_EQ(facts.journal.parent_path(), preview.parent_path());
    EXPECT_EQ(preview.filename(), "simulation-20240305-103000.jsonl");
    EXPECT_EQ(facts.journal.filename(), "synchro-20240305-103000.jsonl");
    const auto rows = journal_rows(facts.journal);
    EXPECT_EQ(journal_rows(preview), rows);
    const auto updates = std::count_if(rows.begin(), rows.end(),
                                       [](const auto& line) { return line["action"] == "update"; });
    EXPECT_GT(updates, 5);

    std::size_t columns = 0;
    for (const auto& table : facts.companies.at(0).tables)
        columns += table.columns_changed;
    const auto report = nlohmann::json::parse(RunReportJson(facts, ReportOutcome::Success, 0));
    EXPECT_EQ(report["journal"], facts.journal.string());
    EXPECT_GT(columns, 0u);
    EXPECT_EQ(report["companies"][0]["tables"][0]["columns_changed"],
              facts.companies.at(0).tables.at(0).columns_changed);
}

// A company that a stopped run left half patched (the columns there, the rows a follow-up
// fills still null) and whose users created periods under the reference's own keys: the
// preview counts what the run then does, although the run fills those rows and removes
// those periods, every row sharing their keys included, before it compares anything.
TEST_F(Run, APreviewCountsAsTheRunOnACompanyLeftHalfPatched) {
    devtools::DemoOptions options;
    options.companies = {{"Seule", "A30"}};
    start(options);
    form->SetBackUpChecked(false);
    ASSERT_EQ(form->cxButton_SynchroClick(), RunOutcome::Succeeded);
    devtools::execute_on_base(demo.company_bases[0], "UPDATE PRODUIT SET PRT_TYPEVITI = NULL");
    devtools::execute_on_base(demo.company_bases[0],
                              "UPDATE LIBELLESFISCAUX SET PARMANDATORYTAVDEMATVIN = NULL");
    devtools::execute_on_base(demo.company_bases[0],
                              "UPDATE TAXEPERIOD SET TAPCREATEDBYUSER = 1, TAPTAUX = 9.99 WHERE "
                              "TAPCODE = 'SUCRE' AND TAPBEGINDATE = '2024-01-01' AND TAPVESMIN "
                              "= 0");
    devtools::execute_on_base(
        demo.company_bases[0],
        "INSERT INTO TAXEPERIOD (TAPCODE, TAPBEGINDATE, TAPTAUX, TAPCREATEDBYUSER, TAPVESMIN) "
        "VALUES ('DAVT', '2025-01-01', 1, 1, 0)");
    const auto before = test::dump_base(demo.company_bases[0]);
    const std::size_t start_line = form->Memo.lines().size();

    form->SetPreviewChecked(true);
    EXPECT_EQ(form->cxButton_SynchroClick(), RunOutcome::Succeeded);
    EXPECT_EQ(test::dump_base(demo.company_bases[0]), before);
    const auto lines = texts(form->Memo, start_line);
    EXPECT_TRUE(
        contains(lines, "Champ \"PRT_TYPEVITI\" de la table \"PRODUIT\" serait initialisé"));
    const std::vector<CompanyResult> preview = form->CompanyResults();

    form->SetPreviewChecked(false);
    EXPECT_EQ(form->cxButton_SynchroClick(), RunOutcome::Succeeded);
    const auto& run = form->CompanyResults();
    expect_same_counts(preview, run);
    // What makes this company a test: the periods come back, the filled rows stay.
    ASSERT_EQ(run.at(0).tables.size(), 12u);
    for (const auto& table : run[0].tables) {
        if (table.table == "TAXEPERIOD") {
            EXPECT_EQ(table.inserted, 2u);
        } else if (table.table == "Produit") {
            EXPECT_GT(table.unchanged, 0u);
        }
    }
    EXPECT_EQ(run[0].user_periods_removed, 2u);
}

TEST_F(Run, MissingIniFileStopsTheRunWithButtonsLocked) {
    start();
    form->SetBackUpChecked(false);
    fs::remove(demo.install_dir / "Marlet.ini");

    try {
        form->cxButton_SynchroClick();
        ADD_FAILURE() << "the run went on";
    } catch (const RunError& e) {
        EXPECT_EQ(e.what(),
                  "Fichier Ini introuvable !\n" + (demo.install_dir / "Marlet.ini").string());
    }
    EXPECT_FALSE(form->controls().cxButton_Synchro.enabled);
    EXPECT_FALSE(form->controls().cxButton_Close.enabled);
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_TRUE(fs::exists(form->CheminTemp / "IBRivo.GDB")); // the run stopped before its end
}

} // namespace
} // namespace synchro
