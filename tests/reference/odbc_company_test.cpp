#include "app/run_undo.h"
#include "db/error.h"
#include "db/odbc_sqlite_context.h"
#include "journal/journal.h"
#include "reference/table_engine.h"
#include "reference_bases.h"
#include "schema/structure_upgrade.h"

#include <gtest/gtest.h>

namespace synchro::test {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;

// The company of an SQL Server installation, stood in for by SQLite through the ODBC
// backend: the engine asks the rule's key query row by row there, in a transaction that holds
// the auto-committing connection for the table.
class OdbcCompany : public ReferenceTest {
  protected:
    void SetUp() override {
        ReferenceTest::SetUp();
        dm.UniConnectionUpdateV8.disconnect();
        dm.UniConnectionUpdateV8.settings = {};
        dm.UniConnectionUpdateV8.settings.provider_name = "ODBC";
        dm.UniConnectionUpdateV8.settings.database = file.connection_string();
        dm.UniConnectionUpdateV8.connect();
    }

    // Statements run on the company in a connection of their own, each committing itself.
    void run_on_company(const std::vector<std::string>& statements) {
        db::Connection connection;
        connection.settings = dm.UniConnectionUpdateV8.settings;
        connection.connect();
        for (const auto& sql : statements) {
            db::Transaction transaction(connection);
            db::Statement statement(connection, transaction);
            statement.set_sql(sql);
            statement.execute();
            transaction.commit();
        }
    }

    Rows company_rows(const std::string& sql) {
        db::Connection connection;
        connection.settings = dm.UniConnectionUpdateV8.settings;
        connection.connect();
        return text_rows(connection, sql);
    }

    const TableCounts& synchronise(const std::string& table) {
        sync.SynchronizeTable(table);
        return sync.counts().tables.back();
    }

    SqliteOdbcFile file;
};

struct OdbcKeyCase {
    std::string column; // the company's key column
    std::string stored;
    std::string reference;
};

TEST_F(OdbcCompany, AKeyExistsExactlyWhenTheRulesKeyQueryFindsIt) {
    const std::vector<OdbcKeyCase> cases = {
        {"VARCHAR(10)", "'BOR'", "'BOR'"},
        {"VARCHAR(10)", "'BOR'", "'bor'"},
        {"VARCHAR(10) COLLATE NOCASE", "'BOR'", "'bor'"},
        {"VARCHAR(10)", "'BOR'", "'BOR '"},
        {"VARCHAR(10)", "''", "''"},
        {"VARCHAR(10)", "NULL", "''"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column + " " + c.stored + " / " + c.reference);
        run_on_company(
            {"DROP TABLE IF EXISTS Comite",
             "CREATE TABLE Comite (PARCODEPARAM " + c.column + ", PARDESIGNATION VARCHAR(60))",
             "INSERT INTO Comite VALUES (" + c.stored + ", 'Société')"});
        dm.UniConnectionBaseRef.disconnect();
        run_statements(reference, {"DELETE FROM Comite",
                                   "INSERT INTO Comite VALUES (" + c.reference + ", 'Société')"});
        connect_firebird(dm.UniConnectionBaseRef, reference);
        const std::string key = rows(reference, "SELECT PARCODEPARAM FROM Comite")[0][0];

        // The rule's own key query with the key-field test, on the company connection.
        db::Transaction transaction(dm.UniConnectionUpdateV8);
        db::Query query(dm.UniConnectionUpdateV8, transaction);
        query.set_sql("SELECT * FROM Comite WHERE PARCODEPARAM = :Code");
        query.param("Code").set_string(key);
        query.open();
        const bool oracle = !query.eof() && !query.field("PARCODEPARAM").as_string().empty();
        query.close();
        transaction.commit();

        const TableCounts& counts = synchronise("Comite");
        EXPECT_EQ(counts.inserted, oracle ? 0u : 1u);
        EXPECT_EQ(company_rows("SELECT COUNT(*) FROM Comite")[0][0], oracle ? "1" : "2");
    }
}

// Two reference keys that the company's collation takes for one fail the table there too:
// the server finds the row the first one wrote, and its key as stored tells it.
TEST_F(OdbcCompany, TwoReferenceKeysTheCompanyTakesForOneFailTheTable) {
    run_on_company({"DROP TABLE IF EXISTS Comite",
                    "CREATE TABLE Comite (PARCODEPARAM VARCHAR(10) COLLATE NOCASE, "
                    "PARDESIGNATION VARCHAR(60))"});
    dm.UniConnectionBaseRef.disconnect();
    run_statements(reference, {"DELETE FROM Comite", "INSERT INTO Comite VALUES ('bor', 'Un')",
                               "INSERT INTO Comite VALUES ('BOR', 'Deux')"});
    connect_firebird(dm.UniConnectionBaseRef, reference);

    EXPECT_THROW(synchronise("Comite"), ReferenceError);
    EXPECT_TRUE(sync.counts().tables.back().failed);
    EXPECT_EQ(company_rows("SELECT COUNT(*) FROM Comite")[0][0], "0");
}

// The second pass leaves every row alone; a changed wording is rewritten, and only it.
TEST_F(OdbcCompany, OnlyChangedRowsAreRewritten) {
    run_on_company({"CREATE TABLE Comite (PARCODEPARAM VARCHAR(10) PRIMARY KEY, "
                    "PARDESIGNATION VARCHAR(60))"});
    EXPECT_EQ(synchronise("Comite").inserted, 4u);
    const TableCounts& second = synchronise("Comite");
    EXPECT_EQ(second.unchanged, 4u);
    EXPECT_EQ(second.updated + second.inserted, 0u);

    run_on_company({"UPDATE Comite SET PARDESIGNATION = 'Bordeaux ' WHERE PARCODEPARAM = 'BOR'"});
    const TableCounts& third = synchronise("Comite");
    EXPECT_EQ(third.updated, 1u);
    EXPECT_EQ(third.unchanged, 3u);
    EXPECT_EQ(company_rows("SELECT PARDESIGNATION FROM Comite WHERE PARCODEPARAM = 'BOR'"),
              (Rows{{"Bordeaux"}}));
}

// On a connection that commits each statement by itself, a failed table still leaves nothing
// behind, and the connection commits by itself again afterwards.
TEST_F(OdbcCompany, AFailedTableIsRolledBackAndAutoCommitReturns) {
    run_on_company({"CREATE TABLE Comite (PARCODEPARAM VARCHAR(10) PRIMARY KEY, "
                    "PARDESIGNATION VARCHAR(60) CHECK (PARDESIGNATION <> 'Cognac'))",
                    "INSERT INTO Comite VALUES ('BOR', 'Ancien')"});
    EXPECT_THROW(synchronise("Comite"), db::Error);
    const TableCounts& counts = sync.counts().tables.back();
    EXPECT_TRUE(counts.failed);
    EXPECT_GT(counts.written_before_failure, 0u);
    EXPECT_EQ(company_rows("SELECT * FROM Comite ORDER BY 1"), (Rows{{"BOR", "Ancien"}}));

    db::Transaction plain(dm.UniConnectionUpdateV8);
    db::Statement statement(dm.UniConnectionUpdateV8, plain);
    statement.set_sql("INSERT INTO Comite VALUES ('ZZ', 'Local')");
    statement.execute();
    EXPECT_EQ(company_rows("SELECT COUNT(*) FROM Comite")[0][0], "2");
}

// SQL Server commits each statement by itself: there too a removal and its audit row are one
// unit, and the removal whose audit row is refused is undone.
TEST_F(OdbcCompany, ARemovalWhoseAuditRowFailsIsUndone) {
    run_on_company(
        {"CREATE TABLE TAXEPERIOD (TAPCODE VARCHAR(10), TAPBEGINDATE TIMESTAMP, TAPENDDATE "
         "TIMESTAMP, TAPTAUX NUMERIC(15,5), TAPCREATEDBYUSER INTEGER, TAPVESMIN NUMERIC(15,5))",
         "CREATE TABLE LOG (LOGNOLOG INTEGER PRIMARY KEY, LOGTABLE VARCHAR(30), LOGTABLEID "
         "VARCHAR(30) CHECK (LOGTABLEID <> 'SUCRE'), LOGDATE TIMESTAMP, LOGUSER VARCHAR(30), "
         "LOGCOMMENT VARCHAR(500))",
         "CREATE TABLE SECUREID (SIDTABLE VARCHAR(61) PRIMARY KEY, SIDFIELDVALUE INTEGER, SIDUSER "
         "VARCHAR(30), SIDDATE TIMESTAMP)"});
    // Dates stored as the driver stores the ones it is given, so that removals find them.
    struct Period {
        std::string code;
        int month;
        int by_user;
        db::Value sugar_min;
    };
    for (const Period& period :
         {Period{"DAVT", 6, 1, db::Value()}, Period{"SUCRE", 7, 1, 0}, Period{"DAVT", 1, 0, 0}}) {
        db::Transaction transaction(dm.UniConnectionUpdateV8);
        db::Statement insert(dm.UniConnectionUpdateV8, transaction);
        insert.set_sql("INSERT INTO TAXEPERIOD VALUES (:Code, :Begin, NULL, 4.5, :ByUser, "
                       ":SugarMin)");
        insert.param("Code").set_string(period.code);
        insert.param("Begin").set_datetime(
            db::DateTime::from_parts(2024, static_cast<unsigned>(period.month), 1));
        insert.param("ByUser").set_integer(period.by_user);
        insert.param("SugarMin").set(period.sugar_min);
        insert.execute();
        transaction.commit();
    }
    dm.gTypeBase = DatabaseKind::SqlServer;

    EXPECT_THROW(sync.DeleteUserTaxPeriods(), db::Error);
    dm.UniTrSQLUpdateOrInsertTable.commit();

    EXPECT_EQ(company_rows("SELECT TAPCODE, TAPCREATEDBYUSER FROM TAXEPERIOD ORDER BY 1, 2"),
              (Rows{{"DAVT", "0"}, {"SUCRE", "1"}}));
    EXPECT_EQ(company_rows("SELECT LOGNOLOG, LOGTABLEID FROM LOG"), (Rows{{"1", "DAVT"}}));
    EXPECT_EQ(company_rows("SELECT SIDFIELDVALUE FROM SECUREID"), (Rows{{"1"}}));
}

// Row by row, a preview reads the company table as the run will find it: the columns the
// patches add are there, null. Its counts are the run's, and it writes nothing.
TEST_F(OdbcCompany, APreviewCountsAsTheRunThatAddsTheMissingColumns) {
    run_on_company({"CREATE TABLE Country (PARCODEPARAM VARCHAR(10) PRIMARY KEY, PARDESIGNATION "
                    "VARCHAR(60), PARCEE INTEGER, PARCODEPARAM2 VARCHAR(10), PARCREATEBYUSER "
                    "INTEGER)",
                    "INSERT INTO Country VALUES ('FR', 'France', 1, 'FRA', 0)",
                    "INSERT INTO Country VALUES ('BE', 'Belgique', 1, 'BEL', 0)",
                    "INSERT INTO Country VALUES ('XX', 'Ailleurs', 0, 'XXX', 1)"});
    PreviewPlan plan;
    for (const ColumnPatch& patch : ColumnPatches())
        if (patch.table == "COUNTRY")
            plan.columns = AddedColumns(patch);
    ASSERT_EQ(plan.columns.size(), 2u);
    const Rows before = company_rows("SELECT * FROM Country ORDER BY 1");

    dm.SetPreview(true);
    TableEngine engine(dm, &plan);
    TableCounts preview;
    engine.Synchronize(*find_table_rule("Country"), preview);
    dm.SetPreview(false);
    EXPECT_EQ(company_rows("SELECT * FROM Country ORDER BY 1"), before);

    run_on_company({"ALTER TABLE Country ADD PARNUMISO VARCHAR(3)",
                    "ALTER TABLE Country ADD PARNUMCIVC VARCHAR(3)"});
    // As a run opens each company: a connection that has not seen the new columns yet.
    dm.UniConnectionUpdateV8.disconnect();
    dm.UniConnectionUpdateV8.connect();
    const TableCounts run = synchronise("Country");
    EXPECT_EQ(run.inserted, 2u); // GB, CH
    EXPECT_EQ(run.updated, 2u);  // FR and BE receive their numbers
    EXPECT_EQ(preview.read, run.read);
    EXPECT_EQ(preview.inserted, run.inserted);
    EXPECT_EQ(preview.updated, run.updated);
    EXPECT_EQ(preview.unchanged, run.unchanged);
    EXPECT_FALSE(preview.failed) << preview.error;
}

// The undo of a run on a company reached through ODBC: the updated rate back, the inserted
// rows gone, the row a user changed since left as it is and listed.
TEST_F(OdbcCompany, AnUndoTakesBackWhatTheRunWroteAndLeavesWhatAUserChanged) {
    run_on_company(
        {"CREATE TABLE Comite (PARCODEPARAM VARCHAR(10) PRIMARY KEY, PARDESIGNATION VARCHAR(60))",
         "INSERT INTO Comite VALUES ('BOR', 'Ancien nom')",
         "INSERT INTO Comite VALUES ('ZZZ', 'Comité maison')",
         "CREATE TABLE TAXE (FATCODETAXE VARCHAR(10) PRIMARY KEY, FATCODE_MODECALCUL "
         "VARCHAR(10), FATDESIGNATION VARCHAR(60), FATTAUX NUMERIC(15,5), FATECRCOMPTA INTEGER, "
         "FATDATATYPE INTEGER, FATDATAFAM INTEGER, FATCALCTYPE INTEGER, FATCALCTOTALBASEON "
         "INTEGER, FATCALCTYPEQTY INTEGER, FATTAUXCONVERT NUMERIC(15,5))",
         "INSERT INTO TAXE VALUES ('DAVT', 'HL', 'Droits vins tranquilles', 4.03, 1, 1, 2, 0, 0, "
         "0, 1)"});
    const Rows taxes = company_rows("SELECT * FROM TAXE ORDER BY 1");
    const fs::path journal_file = folder.path() / "Modifications" / "synchro-20240305-103000.jsonl";
    {
        journal::RunJournal run(journal_file, {});
        sync.SetJournal(&run);
        sync.SetCompany("Société SQL", "serveur / base");
        EXPECT_EQ(synchronise("Comite").inserted, 3u);
        EXPECT_EQ(synchronise("Taxe").updated, 1u);
        sync.SetJournal(nullptr);
        run.finish("Synchronisation terminée avec succès.");
    }
    run_on_company({"UPDATE Comite SET PARDESIGNATION = 'Chez nous' WHERE PARCODEPARAM = 'CHA'"});

    const JournalIndex index = index_journal(journal_file);
    ASSERT_EQ(index.companies.size(), 1u);
    CompanyResult result;
    result.name = "Société SQL";
    CompanyUndo(dm, log, journal_file, false, nullptr, result).Undo(index.companies[0]);

    EXPECT_EQ(company_rows("SELECT * FROM TAXE ORDER BY 1"), taxes);
    EXPECT_EQ(company_rows("SELECT * FROM Comite ORDER BY 1"),
              (Rows{{"BOR", "Ancien nom"}, {"CHA", "Chez nous"}, {"ZZZ", "Comité maison"}}));
    ASSERT_EQ(result.conflicts.size(), 1u);
    EXPECT_EQ(result.conflicts[0].key, "PARCODEPARAM = CHA");
    EXPECT_EQ(result.status, CompanyResult::Status::Problems);
    ASSERT_EQ(result.tables.size(), 2u);
    // The table whose rows others name comes after them.
    EXPECT_EQ(result.tables[0].table, "Comite");
    EXPECT_EQ(result.tables[0].deleted, 2u);
    EXPECT_EQ(result.tables[0].updated, 1u);
    EXPECT_EQ(result.tables[1].table, "Taxe");
    EXPECT_EQ(result.tables[1].updated, 1u);
}

} // namespace
} // namespace synchro::test
