/*
 * Tests the reference-table synchronisation driver (SynchronizeReferenceTables) and its first
 * step, DeleteUserTaxPeriods, by running them against staged bases. Each test then checks the
 * colored run log, the company base content and the state of the data module's connections. The
 * Driver fixture copies the reference base into a temporary folder before each test, and `run`
 * points the driver at that folder. synchronised_tables and error_reports turn the log into table
 * names and error messages, so the tests can compare order and count.
 */
#include "db/error.h"
#include "reference_bases.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace synchro::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Exact log line for removing the DAVT user period; the same text is also expected as the
// LOGCOMMENT of its audit row.
const std::string DavtRemoval =
    "Suppression période de taxe utilisateur \"DAVT\" du 01/06/2024 au 31/12/2024 au taux de 4.5";
const std::string SucreRemoval = "Suppression période de taxe utilisateur \"SUCRE\" du 01/07/2024 "
                                 "au 31/12/2024 au taux de 3.17 au taux de sucre min de 0";

// Compared with operator==, so this also fixes the order in which the driver must log the tables.
const std::vector<std::string> TwelveTables = {
    "Comite",      "Famille", "Incoterm",   "Country",         "Produit", "Region",
    "SousFamille", "Taxe",    "TAXEPERIOD", "LIBELLESFISCAUX", "Timbre",  "TypeProduit"};

// rfind(prefix, 0) == 0 is a starts-with test; the text after the prefix is the table name, e.g.
// "Synchronisation de la table Taxe" gives "Taxe".
std::vector<std::string> synchronised_tables(const RunLog& log) {
    const std::string prefix = "Synchronisation de la table ";
    std::vector<std::string> tables;
    for (const auto& line : log.lines())
        if (line.text.rfind(prefix, 0) == 0)
            tables.push_back(line.text.substr(prefix.size()));
    return tables;
}

// Each heading line produces one report: the message on the line after it. Callers can therefore
// count failures with size().
std::vector<LogLine> error_reports(const RunLog& log) {
    std::vector<LogLine> reports;
    const auto& lines = log.lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].text != "Erreur sur la synchronisation : ")
            continue;
        // Framed by empty lines, the heading and the message in red.
        EXPECT_GT(i, 0u);
        // The heading needs an empty line before it and two lines after it (message, then empty
        // line).
        EXPECT_LT(i + 2, lines.size());
        EXPECT_EQ(lines[i - 1].text, "");
        EXPECT_EQ(lines[i].color, LogColor::Red);
        EXPECT_EQ(lines[i + 1].color, LogColor::Red);
        EXPECT_EQ(lines[i + 2].text, "");
        reports.push_back(lines[i + 1]);
    }
    return reports;
}

// The driver with the reference copy staged in the run's temporary folder.
class Driver : public ReferenceTest {
  protected:
    // The staged copy is named IBRivo.GDB inside temp, the folder that `run` passes to the driver;
    // one test deletes it to make the reference unopenable.
    void SetUp() override {
        ReferenceTest::SetUp();
        dm.UniConnectionBaseRef.disconnect();
        std::filesystem::create_directories(temp);
        std::filesystem::copy_file(reference, temp / "IBRivo.GDB");
    }
    // The defaults describe a tax run whose level is not skipped, i.e. the full path with removal
    // and twelve tables.
    bool run(bool skip = false, TSynchroBase kind = TSynchroBase::tSynchroTaxe) {
        return sync.SynchronizeReferenceTables(skip, kind, temp);
    }
    // COUNT(*) yields one row with one column, read as text and parsed with stoul.
    std::size_t user_periods() {
        return std::stoul(
            rows(company, "SELECT COUNT(*) FROM TAXEPERIOD WHERE TAPCREATEDBYUSER = 1")[0][0]);
    }

    // Initialised at construction, before SetUp creates the folder and copies into it.
    std::filesystem::path temp = folder.path() / "PrivTemp";
};

TEST_F(Driver, RemovesUserPeriodsThenSynchronisesTheTwelveTablesInOrder) {
    EXPECT_TRUE(run());

    auto texts = log_texts();
    // Asserted, not expected, so the slice up to begin() + 4 below stays in range.
    ASSERT_GE(texts.size(), 4u);
    EXPECT_EQ(log.lines()[0], (LogLine{"Synchronisation des tables de référence", LogColor::Blue}));
    EXPECT_EQ(std::vector<std::string>(texts.begin() + 1, texts.begin() + 4),
              (std::vector<std::string>{"Suppression enregistrements utilisateur de la table "
                                        "TAXEPERIOD ",
                                        DavtRemoval, SucreRemoval}));
    EXPECT_EQ(synchronised_tables(log), TwelveTables);
    // One heading, the removal heading, two removal lines and twelve table lines: a clean run
    // writes nothing else.
    EXPECT_EQ(texts.size(), 4u + 12u);
    EXPECT_TRUE(error_reports(log).empty());

    EXPECT_EQ(user_periods(), 0u);
    EXPECT_EQ(rows(company, "SELECT FATTAUX, FATECRCOMPTA FROM TAXE WHERE FATCODETAXE = 'DAVT'"),
              (Rows{{"4.12", "1"}}));
    EXPECT_EQ(count(company, "TAXEPERIOD"), 9u);
    // The driver closes both connections and clears the busy flag when it finishes.
    EXPECT_FALSE(dm.UniConnectionBaseRef.connected());
    EXPECT_FALSE(dm.UniConnectionUpdateV8.connected());
    EXPECT_EQ(ui.busy_changes.back(), false);
}

// A company whose level receives no data, or a run of another kind, keeps its tables.
TEST_F(Driver, NothingToSynchroniseKeepsTheCompanyTables) {
    struct Case {
        bool skip;
        TSynchroBase kind;
        std::size_t user_periods_after;
    };
    // Only a run that is not skipped and of unknown kind removes the two user periods; a skipped
    // run keeps them, whatever its kind.
    for (const auto& c :
         {Case{true, TSynchroBase::tSynchroTaxe, 2}, Case{true, TSynchroBase::tSynchroUnknown, 2},
          Case{false, TSynchroBase::tSynchroUnknown, 0}}) {
        SCOPED_TRACE(c.skip);
        // Each case starts from a fresh company copy and connection, because the previous run
        // closed UpdateV8 and may have removed periods.
        log.clear();
        copy_base(BaseKind::NewerCompany, company);
        connect_firebird(dm.UniConnectionUpdateV8, company);

        EXPECT_TRUE(run(c.skip, c.kind));
        EXPECT_EQ(log_texts()[1], "Pas de table à Synchroniser");
        EXPECT_TRUE(synchronised_tables(log).empty());
        EXPECT_EQ(user_periods(), c.user_periods_after);
        // The old Comite label is unchanged, so no table was synchronised.
        EXPECT_EQ(rows(company, "SELECT PARDESIGNATION FROM Comite WHERE PARCODEPARAM = 'BOR'"),
                  (Rows{{"Bordeaux (ancien libellé)"}}));
        EXPECT_FALSE(dm.UniConnectionBaseRef.connected());
        EXPECT_FALSE(dm.UniConnectionUpdateV8.connected());
    }
}

TEST_F(Driver, AnUnopenableReferenceCopyIsOneReportAndNoTable) {
    std::filesystem::remove(temp / "IBRivo.GDB");
    // Both user periods remain, and the single report is the failed open.
    EXPECT_FALSE(run());

    EXPECT_EQ(error_reports(log).size(), 1u);
    EXPECT_TRUE(synchronised_tables(log).empty());
    EXPECT_EQ(user_periods(), 2u);
    EXPECT_FALSE(dm.UniConnectionUpdateV8.connected());
}

// The older company base lacks the columns of four tables and the width of a fifth: those
// tables are reported, the others synchronised and committed.
class DriverOnOlderCompany : public Driver {
    // Runs every Driver test fixture on the older company base instead.
    BaseKind company_kind() const override { return BaseKind::OlderCompany; }
};

TEST_F(DriverOnOlderCompany, AFailingTableLeavesTheOthersToBeProcessed) {
    EXPECT_FALSE(run());

    EXPECT_EQ(synchronised_tables(log), TwelveTables);
    const auto reports = error_reports(log);
    EXPECT_EQ(reports.size(), 5u);
    const auto texts = log_texts();
    for (const std::string table : {"Famille", "Country", "Produit", "LIBELLESFISCAUX", "Timbre"}) {
        // Each report follows its own table's line.
        const auto at =
            std::find(texts.begin(), texts.end(), "Synchronisation de la table " + table);
        ASSERT_NE(at, texts.end());
        // Two lines on: the table line, the empty framing line, then the heading.
        EXPECT_EQ(*(at + 2), "Erreur sur la synchronisation : ") << table;
    }
    EXPECT_EQ(rows(company, "SELECT FATTAUX FROM TAXE WHERE FATCODETAXE = 'DAVT'"),
              (Rows{{"4.12"}}));
    // Tables that succeeded hold the synchronised counts, so a failing table does not roll back
    // the others.
    EXPECT_EQ(count(company, "Comite"), 5u);
    EXPECT_EQ(count(company, "TypeProduit"), 4u);
    EXPECT_EQ(count(company, "TAXEPERIOD"), 9u);
}

TEST_F(Driver, AFailedRemovalReportsAndSynchronisesNoTable) {
    // Without LOG the removal cannot write its audit rows, and the run stops before any table.
    run_statements(company, {"DROP TABLE LOG"});
    EXPECT_FALSE(run());

    EXPECT_EQ(error_reports(log).size(), 1u);
    EXPECT_TRUE(synchronised_tables(log).empty());
    EXPECT_EQ(rows(company, "SELECT PARDESIGNATION FROM Comite WHERE PARCODEPARAM = 'BOR'"),
              (Rows{{"Bordeaux (ancien libellé)"}}));
}

class DeleteUserTaxPeriods : public ReferenceTest {};

TEST_F(DeleteUserTaxPeriods, EachRemovalHasItsLineAndALogRowNumberedFromSecureId) {
    // Each audit row is dated by the data module's clock.
    const auto stamp = db::DateTime::from_parts(2024, 12, 31, 23, 59, 59);
    // A fixed clock makes LOGDATE comparable below.
    dm.clock = [&] { return stamp; };
    sync.DeleteUserTaxPeriods();
    // Commits the update transaction the removal worked in before the base is read back.
    dm.UniTrSQLUpdateOrInsertTable.commit();

    EXPECT_EQ(log_texts(),
              (std::vector<std::string>{"Suppression enregistrements utilisateur de la table "
                                        "TAXEPERIOD ",
                                        DavtRemoval, SucreRemoval}));
    // The removal yields to the UI exactly once.
    EXPECT_EQ(ui.events_processed, 1);
    // The period without a sugar content is gone too.
    EXPECT_EQ(rows(company, "SELECT TAPCODE, TAPBEGINDATE FROM TAXEPERIOD ORDER BY 1, 2"),
              (Rows{{"DAVT", "01/01/2023"}, {"DAVT", "01/01/2024"}}));
    EXPECT_EQ(rows(company, "SELECT LOGNOLOG, LOGTABLE, LOGTABLEID, LOGUSER, LOGCOMMENT FROM LOG "
                            "WHERE LOGNOLOG > 120 ORDER BY 1"),
              (Rows{{"121", "TAXEPERIOD", "DAVT", "UpdateTramex", DavtRemoval},
                    {"122", "TAXEPERIOD", "SUCRE", "UpdateTramex", SucreRemoval}}));
    // SECUREID keeps the last log number handed out: 120 before the run, plus two removals, gives
    // 122.
    EXPECT_EQ(rows(company, "SELECT SIDFIELDVALUE FROM SECUREID WHERE SIDTABLE = 'LOG_LOGNOLOG'"),
              (Rows{{"122"}}));
    // A separate connection reads LOGDATE as a datetime, so the stamp is compared exactly.
    db::Connection check;
    connect_firebird(check, company);
    db::Transaction transaction(check, {true, db::Isolation::ReadCommitted});
    db::Query dates(check, transaction);
    dates.set_sql("SELECT LOGDATE FROM LOG WHERE LOGNOLOG > 120");
    std::size_t dated = 0;
    for (dates.open(); !dates.eof(); dates.next(), ++dated)
        EXPECT_EQ(dates.field("LOGDATE").as_datetime(), stamp);
    EXPECT_EQ(dated, 2u);
}

// The LOG table refuses the second audit row: the first removal stays with its row, the
// second is undone, so that no period disappears without a trace, even once the update
// transaction is committed at the company's end.
TEST_F(DeleteUserTaxPeriods, ARemovalWhoseAuditRowFailsIsUndone) {
    // The constraint refuses only the SUCRE audit row, so the DAVT removal goes through first.
    run_statements(company, {"ALTER TABLE LOG ADD CONSTRAINT LOG_REFUSES_SUCRE CHECK "
                             "(LOGTABLEID <> 'SUCRE')"});
    try {
        sync.DeleteUserTaxPeriods();
        ADD_FAILURE() << "the refused audit row went unnoticed";
    } catch (const db::Error& e) {
        // The refusal of the audit row itself, as the plain INSERT gets it.
        EXPECT_NE(std::string(e.what()).find("LOG_REFUSES_SUCRE"), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find("block"), std::string::npos) << e.what();
    }
    // Committing after the error shows the DAVT removal persists while SUCRE's is undone.
    dm.UniTrSQLUpdateOrInsertTable.commit();

    EXPECT_EQ(rows(company, "SELECT TAPCODE, TAPBEGINDATE FROM TAXEPERIOD ORDER BY 1, 2"),
              (Rows{{"DAVT", "01/01/2023"}, {"DAVT", "01/01/2024"}, {"SUCRE", "01/07/2024"}}));
    EXPECT_EQ(rows(company, "SELECT LOGTABLEID, LOGCOMMENT FROM LOG WHERE LOGNOLOG > 120"),
              (Rows{{"DAVT", DavtRemoval}}));
    // The refused row's number stays reserved, once.
    EXPECT_EQ(rows(company, "SELECT SIDFIELDVALUE FROM SECUREID WHERE SIDTABLE = 'LOG_LOGNOLOG'"),
              (Rows{{"122"}}));
    // Only the removal whose audit row was written is counted.
    EXPECT_EQ(sync.counts().user_periods_removed, 1u);
}

TEST_F(DeleteUserTaxPeriods, WithoutUserPeriodsOnlyTheHeadingIsWritten) {
    // With no user periods left, the removal has nothing to delete.
    run_statements(company, {"DELETE FROM TAXEPERIOD WHERE TAPCREATEDBYUSER = 1"});
    sync.DeleteUserTaxPeriods();
    dm.UniTrSQLUpdateOrInsertTable.commit();

    EXPECT_EQ(log_texts(), (std::vector<std::string>{
                               "Suppression enregistrements utilisateur de la table TAXEPERIOD "}));
    // No audit row is added and no LOG_LOGNOLOG number is reserved when nothing is removed.
    EXPECT_EQ(count(company, "LOG"), 3u);
    EXPECT_EQ(count(company, "TAXEPERIOD"), 2u);
    EXPECT_TRUE(rows(company, "SELECT * FROM SECUREID WHERE SIDTABLE = 'LOG_LOGNOLOG'").empty());
}

} // namespace
} // namespace synchro::test
