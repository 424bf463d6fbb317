/*
 * Exercises the undo of a synchronisation run from start to finish on demo company bases. The
 * fixture runs one synchronisation, then edits the reference and adds a user period in each
 * company. It snapshots every company's tables and runs a second synchronisation, whose journal
 * the tests undo. Tests compare table dumps with those snapshots and read the audit rows and
 * journal lines the undo writes. They also check the facts, JSON report and memo text the form
 * exposes afterwards. The snapshots in before sit between the edits and the second run, so a full
 * undo must reproduce them exactly.
 */
#include "app/main_form.h"
#include "app/run_report.h"
#include "db/value.h"
#include "journal/journal.h"
#include "support/demo_folder.h"
#include "support/firebird_base.h"
#include "support/recording_interaction.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

namespace synchro {
namespace {

namespace fs = std::filesystem;
using Dump = std::map<std::string, std::vector<std::string>>;

// Fixed clock given to the form: every run reads this same instant, so nothing the runs record
// depends on when the test runs.
const db::DateTime Morning = db::DateTime::from_parts(2024, 3, 5, 10, 30, 0);

// Every table of a base, columns and rows, but the audit rows and the identifier counters:
// what an undo writes there is checked on its own.
Dump tables_of(const fs::path& base) {
    Dump dump = test::dump_base(base);
    // Erasing by key does nothing when the table is absent, so a base without one of these tables
    // still dumps.
    dump.erase("LOG");
    dump.erase("SECUREID");
    return dump;
}

// Connects anew on each call and returns the rows of sql as texts, so tests compare values as
// strings whatever their column types.
std::vector<std::vector<std::string>> rows_of(const fs::path& base, const std::string& sql) {
    db::Connection connection;
    test::connect_firebird(connection, base);
    return test::text_rows(connection, sql);
}

// Memo lines from index from onward: tests note the memo size before an undo and read only what
// the undo added; a from at or past the end gives an empty list.
std::vector<std::string> texts(const RunLog& log, std::size_t from) {
    std::vector<std::string> out;
    for (std::size_t i = from; i < log.lines().size(); ++i)
        out.push_back(log.lines()[i].text);
    return out;
}

// Counts the journal lines whose parsed action equals action; a line parse_line rejects is
// skipped, not counted.
std::size_t count_lines(const fs::path& journal, const std::string& action) {
    std::size_t n = 0;
    journal::read_lines(journal, [&](const std::string& text) {
        if (const auto line = journal::parse_line(text); line && line->action == action)
            ++n;
    });
    return n;
}

// A demo installation synchronised once; then the reference changes and users enter their
// own periods, so that a second run updates, inserts and removes in both companies.
class Undo : public ::testing::Test {
  protected:
    void SetUp() override {
        demo = test::make_demo(temp.path());
        registry.emplace(demo.registry_file);
        // The form reads the demo package and gets the fixed clock; FormCreate runs before any
        // click, as it would when the form opens.
        form = std::make_unique<TFMain>(ui, demo.package_dir, [] { return Morning; });
        form->FormCreate();
        // Unchecked for every run in these tests, so the runs do no installation backup.
        form->SetBackUpChecked(false);
        // The first run aligns the companies with the reference; its journal is the earliest one,
        // which the dry-run test undoes.
        ASSERT_EQ(form->cxButton_SynchroClick(), RunOutcome::Succeeded);
        const fs::path reference = demo.package_dir / "IBRivo.GDB";
        // Raising every rate in the reference makes the second run update existing TAXE rows in
        // the companies.
        devtools::execute_on_base(reference, "UPDATE TAXE SET FATTAUX = FATTAUX + 1");
        devtools::execute_on_base(reference, "UPDATE TAXEPERIOD SET TAPTAUX = TAPTAUX * 2 "
                                             "WHERE TAPCODE = 'DAVT'");
        // Two new taxes make the second run insert rows; the conflict test later makes a family
        // name NOUV2, so that insert cannot be taken back.
        for (const char* code : {"NOUV", "NOUV2"})
            devtools::execute_on_base(
                reference, std::string("INSERT INTO TAXE (FATCODETAXE, FATCODE_MODECALCUL, "
                                       "FATDESIGNATION, FATTAUX, FATECRCOMPTA, FATDATATYPE, "
                                       "FATDATAFAM, FATCALCTYPE, FATCALCTOTALBASEON, "
                                       "FATCALCTYPEQTY, FATTAUXCONVERT) VALUES ('") +
                               code + "', 'HL', 'Nouvelle taxe', 2.5, 1, 1, 1, 0, 0, 0, 1)");
        // A user-entered DAVT period in each company: the audit checks show the second run removes
        // it and the undo restores it.
        for (const auto& base : demo.company_bases)
            devtools::execute_on_base(
                base, "INSERT INTO TAXEPERIOD (TAPCODE, TAPBEGINDATE, TAPENDDATE, TAPTAUX, "
                      "TAPCREATEDBYUSER, TAPCREATOR, TAPENTRYDATE, TAPLASTMODIFDATE, TAPVESMIN, "
                      "TAPVESMAX) VALUES ('DAVT', '2026-01-01', NULL, 7.25, 1, 'MARTIN', "
                      "'2025-12-01', '2025-12-01', NULL, NULL)");
        // Taken after every edit and before the second run: exactly the state a full undo must
        // bring back.
        for (const auto& base : demo.company_bases)
            before.push_back(tables_of(base));
        ASSERT_EQ(form->cxButton_SynchroClick(), RunOutcome::Succeeded);
        // The second run's journal, the one an empty UndoRequest takes by default.
        run = form->Facts().journal;
        // Without a change from the second run, an undo that did nothing would pass every
        // comparison below.
        ASSERT_NE(tables_of(demo.company_bases[0]), before[0]);
    }

    test::TempFolder temp{"app-undo"};
    devtools::DemoInstallation demo;
    // Built in SetUp once the demo has written its registry file, hence optional.
    std::optional<test::RegistryFile> registry;
    test::RecordingInteraction ui;
    std::unique_ptr<TFMain> form;
    // One dump per company base, in the order of demo.company_bases.
    std::vector<Dump> before;
    fs::path run;
};

// Nothing changed since the run: every table of both companies is back as it was, the user
// period included, restored with an audit row numbered after its removal's.
TEST_F(Undo, GivesBackEveryTableAsItWasWithTheRemovedPeriodsAndTheirAuditRows) {
    std::vector<std::string> companies;
    // Returns the latest run's journal and fills companies with the names that journal lists.
    ASSERT_EQ(form->LastRunJournal(companies), run);
    // The second company does not receive the reference tables: the journal does not name it.
    EXPECT_EQ(companies, std::vector<std::string>{"Domaine des Tilleuls"});
    const std::size_t from = form->Memo.lines().size();

    // An empty request undoes the latest run journal.
    ASSERT_EQ(form->UndoClick({}), RunOutcome::Succeeded);
    for (std::size_t i = 0; i < demo.company_bases.size(); ++i)
        EXPECT_EQ(tables_of(demo.company_bases[i]), before[i]) << demo.company_bases[i];

    const auto audit = rows_of(demo.company_bases[0],
                               "SELECT LOGNOLOG, LOGCOMMENT FROM LOG WHERE LOGTABLEID = 'DAVT' "
                               "AND LOGCOMMENT LIKE '%01/01/2026%' ORDER BY LOGNOLOG");
    // Two rows: the removal written during the run, and the restoring written by the undo.
    ASSERT_EQ(audit.size(), 2u);
    EXPECT_EQ(
        audit[0][1].rfind("Suppression période de taxe utilisateur \"DAVT\" du 01/01/2026", 0), 0u);
    // The restoring row repeats the removal's text; only its first word differs.
    EXPECT_EQ(audit[1][1],
              "Rétablissement" + audit[0][1].substr(std::string("Suppression").size()));
    // The restoring audit row takes the number right after the removal's.
    EXPECT_EQ(std::stoi(audit[1][0]), std::stoi(audit[0][0]) + 1);

    const RunFacts facts = form->Facts();
    EXPECT_EQ(facts.undo_of, run.filename().string());
    EXPECT_GT(count_lines(run, "update"), 0u);
    EXPECT_GT(count_lines(run, "insert"), 0u);
    EXPECT_EQ(journal::read_header(facts.journal).undo_of, run.filename().string());
    // Each update is reverted by an update, each inserted row is deleted, and each removed user
    // period is restored, so the counts pair one to one.
    EXPECT_EQ(count_lines(facts.journal, "update"), count_lines(run, "update"));
    EXPECT_EQ(count_lines(facts.journal, "delete"), count_lines(run, "insert"));
    EXPECT_EQ(count_lines(facts.journal, "user_period_restored"),
              count_lines(run, "user_period_removed"));
    // Builds the report from the undo's facts as a success with a zero third argument, then parses
    // it to check its fields.
    const auto report = nlohmann::json::parse(RunReportJson(facts, ReportOutcome::Success, 0));
    EXPECT_EQ(report["undo_of"], run.filename().string());
    EXPECT_EQ(report["companies"][0]["user_periods_restored"], 1);
    EXPECT_TRUE(report["companies"][0]["conflicts"].empty());

    const auto lines = texts(form->Memo, from);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Annulation terminée avec succès."),
              lines.end());
    // The run just undone is no longer the one an undo takes by default.
    EXPECT_NE(form->LastRunJournal(companies), run);
}

// A journal kept compressed is undone as a plain one, and leaves no text of its own behind.
TEST_F(Undo, TakesACompressedJournalAsItTakesAPlainOne) {
    fs::path compressed = run;
    // The compressed copy keeps the run's file name with .gz appended.
    compressed += ".gz";
    {
        std::ifstream in(run, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        // The whole plain journal goes through gzip in one write, which must accept every byte.
        const gzFile out = gzopen(compressed.string().c_str(), "wb");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(gzwrite(out, text.data(), static_cast<unsigned>(text.size())),
                  static_cast<int>(text.size()));
        ASSERT_EQ(gzclose(out), Z_OK);
    }
    // With the plain journal gone, LastRunJournal can only find the compressed one.
    fs::remove(run);
    std::vector<std::string> companies;
    ASSERT_EQ(form->LastRunJournal(companies), compressed);
    EXPECT_EQ(companies, std::vector<std::string>{"Domaine des Tilleuls"});

    ASSERT_EQ(form->UndoClick({}), RunOutcome::Succeeded);
    for (std::size_t i = 0; i < demo.company_bases.size(); ++i)
        EXPECT_EQ(tables_of(demo.company_bases[i]), before[i]) << demo.company_bases[i];
    // The undo's header names the compressed file, .gz included, as the journal it undid.
    EXPECT_EQ(journal::read_header(form->Facts().journal).undo_of, compressed.filename().string());
    // A plain text left over from reading the .gz would make a fourth entry in the journal folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(run.parent_path()), fs::directory_iterator()),
              3); // the first run's journal, the compressed one, the undo's
}

// The demo's first run inserted products and the families they name: a dry run of its undo
// sees each table as the undo leaves it before the next, and so tells what the undo does.
TEST_F(Undo, ADryRunTellsTheConflictsAndRowsOfTheUndoThatFollowsIt) {
    // The front entry is taken as the first run's journal; the assertion only checks that it is
    // not the second run's.
    const auto first = journal::journals_in(run.parent_path()).front();
    ASSERT_NE(first, run);
    // Both calls undo the same journal: the dry run must leave the bases untouched, or the real
    // undo would meet different rows and counts.
    const auto undo = [&](bool dry_run) {
        UndoRequest request;
        request.journal = first;
        request.dry_run = dry_run;
        form->UndoClick(request);
        return form->Facts().companies;
    };
    const auto dry = undo(true);
    const auto real = undo(false);
    ASSERT_EQ(dry.size(), real.size());
    for (std::size_t i = 0; i < real.size(); ++i) {
        EXPECT_EQ(dry[i].conflicts.size(), real[i].conflicts.size()) << real[i].name;
        ASSERT_EQ(dry[i].tables.size(), real[i].tables.size());
        for (std::size_t t = 0; t < real[i].tables.size(); ++t) {
            EXPECT_EQ(dry[i].tables[t].deleted, real[i].tables[t].deleted)
                << real[i].tables[t].table;
            EXPECT_EQ(dry[i].tables[t].updated, real[i].tables[t].updated)
                << real[i].tables[t].table;
        }
    }
    // Makes sure the comparison loop checked at least one table.
    EXPECT_GT(real[0].tables.size(), 0u);
}

// Rows a user changed since the run, and an inserted tax that a family now names, stay as
// they are and are listed; every other row is taken back.
TEST_F(Undo, LeavesAndListsTheRowsChangedSinceTheRun) {
    const fs::path base = demo.company_bases[0];
    // Hand edits in the first company: a changed rate, a renamed inserted tax, and a family that
    // now names the other inserted tax.
    devtools::execute_on_base(base, "UPDATE TAXE SET FATTAUX = 99 WHERE FATCODETAXE = 'DAVT'");
    devtools::execute_on_base(base, "UPDATE TAXE SET FATDESIGNATION = 'Ma taxe' WHERE "
                                    "FATCODETAXE = 'NOUV'");
    devtools::execute_on_base(base, "UPDATE FAMILLE SET FAMCODETAXE_ECO = 'NOUV2' WHERE FAMCODE = "
                                    "(SELECT MIN(FAMCODE) FROM FAMILLE)");
    const auto kept_rows = [&] {
        return rows_of(base, "SELECT FATCODETAXE, FATTAUX, FATDESIGNATION FROM TAXE "
                             "WHERE FATCODETAXE IN ('DAVT', 'NOUV', 'NOUV2') ORDER BY 1");
    };
    const auto kept = kept_rows();
    const std::size_t from = form->Memo.lines().size();

    // Conflicts end the undo with errors rather than success, while the other rows are still taken
    // back.
    ASSERT_EQ(form->UndoClick({}), RunOutcome::FinishedWithErrors);
    EXPECT_EQ(kept_rows(), kept);
    const RunFacts facts = form->Facts();
    const CompanyResult& first = facts.companies.at(0);
    EXPECT_EQ(first.status, CompanyResult::Status::Problems);
    std::vector<std::string> keys;
    for (const auto& conflict : first.conflicts) {
        EXPECT_EQ(conflict.table, "Taxe");
        keys.push_back(conflict.key);
    }
    // Sorted because the order of the conflicts is not part of what is checked.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"FATCODETAXE = DAVT", "FATCODETAXE = NOUV",
                                              "FATCODETAXE = NOUV2"}));
    const auto lines = texts(form->Memo, from);
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& line) {
                               return line.rfind("Conflit : Taxe, FATCODETAXE = NOUV2 : la ligne "
                                                 "est utilisée par la table FAMILLE",
                                                 0) == 0;
                           }),
              lines.end());
    // The other tables and the other company are back as they were.
    Dump now = tables_of(base);
    // TAXE and FAMILLE are dropped from both dumps: the kept rows and the hand-edited family
    // cannot match the snapshot.
    Dump then = before[0];
    now.erase("TAXE");
    then.erase("TAXE");
    now.erase("FAMILLE");
    then.erase("FAMILLE");
    EXPECT_EQ(now, then);
    // The second company had no hand edits, so all its tables are back as they were.
    EXPECT_EQ(tables_of(demo.company_bases[1]), before[1]);
}

// A dry run decides as the undo then does and writes nothing; an undo's journal and a
// preview's are refused, each saying why.
TEST_F(Undo, ADryRunWritesNothingAndNeitherAnUndoNorAPreviewIsUndone) {
    // Full dumps, audit rows and counters included, so a dry run must not even log or number
    // anything.
    std::vector<Dump> after_run;
    for (const auto& base : demo.company_bases)
        after_run.push_back(test::dump_base(base));

    UndoRequest dry;
    dry.dry_run = true;
    ASSERT_EQ(form->UndoClick(dry), RunOutcome::Succeeded);
    for (std::size_t i = 0; i < demo.company_bases.size(); ++i)
        EXPECT_EQ(test::dump_base(demo.company_bases[i]), after_run[i]);
    const RunFacts preview = form->Facts();
    EXPECT_TRUE(preview.preview);
    // A preview's journal name starts with simulation-, yet its header still names the journal it
    // would undo.
    EXPECT_EQ(preview.journal.filename().string().rfind("simulation-", 0), 0u);
    EXPECT_EQ(journal::read_header(preview.journal).undo_of, run.filename().string());

    // The real undo of the same journal; its restored periods and per-table counts must equal the
    // preview's.
    ASSERT_EQ(form->UndoClick({}), RunOutcome::Succeeded);
    const RunFacts undone = form->Facts();
    ASSERT_EQ(preview.companies.size(), undone.companies.size());
    for (std::size_t i = 0; i < undone.companies.size(); ++i) {
        EXPECT_EQ(preview.companies[i].user_periods_restored,
                  undone.companies[i].user_periods_restored);
        ASSERT_EQ(preview.companies[i].tables.size(), undone.companies[i].tables.size());
        for (std::size_t t = 0; t < undone.companies[i].tables.size(); ++t) {
            EXPECT_EQ(preview.companies[i].tables[t].updated,
                      undone.companies[i].tables[t].updated);
            EXPECT_EQ(preview.companies[i].tables[t].deleted,
                      undone.companies[i].tables[t].deleted);
        }
    }

    // A synchronisation in preview mode produces a simulation journal, the third kind that must be
    // refused.
    form->SetPreviewChecked(true);
    ASSERT_EQ(form->cxButton_SynchroClick(), RunOutcome::Succeeded);
    const fs::path simulation = form->Facts().journal;
    struct Case {
        fs::path journal;
        std::string starts;
    };
    // An undo's journal and an undo preview's journal are both refused as an undo's; the
    // synchronisation preview is refused as a simulation's.
    for (const Case& c : {Case{undone.journal, "Le relevé " + undone.journal.filename().string() +
                                                   " est celui d'une annulation"},
                          Case{preview.journal, "Le relevé " + preview.journal.filename().string() +
                                                    " est celui d'une annulation"},
                          Case{simulation, "Le relevé " + simulation.filename().string() +
                                               " est celui d'une simulation"}}) {
        UndoRequest again;
        again.journal = c.journal;
        EXPECT_EQ(form->UndoClick(again), RunOutcome::Refused);
        const RunFacts refused = form->Facts();
        ASSERT_TRUE(refused.reason);
        EXPECT_EQ(refused.reason->code, "undo_refused");
        EXPECT_EQ(refused.reason->text.rfind(c.starts, 0), 0u) << refused.reason->text;
        // After a refusal, the synchronisation button is left enabled.
        EXPECT_TRUE(form->controls().cxButton_Synchro.enabled);
    }
}

} // namespace
} // namespace synchro
