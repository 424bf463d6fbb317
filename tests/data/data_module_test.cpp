/*
 * Checks the data module TDMSynchro on two Firebird fixtures, an older company base and the newest
 * reference base. Both are copied fresh for each test, so writes never leak between tests. It pins
 * what the fixtures contain, the version readers and their clean-up after an error, when the date
 * format statement is sent, and that preview mode makes every company transaction refuse writes.
 * Stand-alone tests cover parsing of the ini kind text and the static helpers Roundnd and
 * TransDate.
 */
#include "data/dm_synchro.h"
#include "db/error.h"
#include "db/native_statement.h"
#include "support/firebird_base.h"
#include "support/temp_folder.h"

#include <functional>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace synchro {
namespace {

// Counts the table's rows in the Firebird column catalogue. Names go into the SQL as literals, so
// they must be given as the catalogue stores them, in upper case.
bool has_column(db::Connection& connection, const std::string& table, const std::string& column) {
    return test::scalar(connection, "SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE "
                                    "RDB$RELATION_NAME = '" +
                                        table + "' AND RDB$FIELD_NAME = '" + column + "'")
               .as_integer() == 1;
}

// Follows the column to its domain in RDB$FIELDS to read its declared length in characters.
std::int64_t famdesignation_length(db::Connection& connection) {
    return test::scalar(
               connection,
               "SELECT F.RDB$CHARACTER_LENGTH FROM RDB$RELATION_FIELDS R JOIN RDB$FIELDS F "
               "ON R.RDB$FIELD_SOURCE = F.RDB$FIELD_NAME WHERE R.RDB$RELATION_NAME = "
               "'FAMILLE' AND R.RDB$FIELD_NAME = 'FAMDESIGNATION'")
        .as_integer();
}

class DataModuleTest : public ::testing::Test {
  protected:
    // Each test has its own folder, so both bases are fresh copies.
    void SetUp() override {
        test::connect_firebird(dm.UniConnectionUpdateV8,
                               test::copy_fixture_base("company", folder.path() / "company.fdb"));
        test::connect_firebird(dm.UniConnectionBaseRef,
                               test::copy_fixture_base("reference", folder.path() / "ref.fdb"));
        dm.gTypeBase = DatabaseKind::InterBase;
    }

    test::TempFolder folder;
    TDMSynchro dm;
};

// The company base is the older form (the patched columns missing, FAMDESIGNATION 20 long),
// the reference base the newest one.
TEST_F(DataModuleTest, FixturesAreTheOlderCompanyAndTheNewestReference) {
    // Columns that the newest reference base has and the company base lacks.
    const std::vector<std::pair<std::string, std::string>> patched = {
        {"LIBELLESFISCAUX", "PARMANDATORYTAV"},
        {"LIBELLESFISCAUX", "PARTAVMIN"},
        {"LIBELLESFISCAUX", "PARTAVMAX"},
        {"LIBELLESFISCAUX", "PARMANDATORYTAVDEMATVIN"},
        {"TIMBRE", "TIMCENTILISATIONCIEL"},
        {"TIMBRE", "TIMCATEGORIECIEL"},
        {"TIMBRE", "TIMCENTILISATIONDECLARVIN"},
        {"TIMBRE", "TIMCODEUNITEVENTE"},
        {"PRODUIT", "PRT_TYPEVITI"},
        {"COUNTRY", "PARNUMISO"},
        {"COUNTRY", "PARNUMCIVC"},
        {"UNITEVENTE", "UNVIDCIVC"},
    };
    for (const auto& [table, column] : patched) {
        EXPECT_FALSE(has_column(dm.UniConnectionUpdateV8, table, column)) << table << "." << column;
        EXPECT_TRUE(has_column(dm.UniConnectionBaseRef, table, column)) << table << "." << column;
    }
    EXPECT_EQ(famdesignation_length(dm.UniConnectionUpdateV8), 20);
    EXPECT_EQ(famdesignation_length(dm.UniConnectionBaseRef), 25);

    // Its insert statement names no columns: exactly these two, in this order.
    EXPECT_EQ(test::scalar(dm.UniConnectionUpdateV8,
                           "SELECT LIST(TRIM(RDB$FIELD_NAME)) FROM (SELECT RDB$FIELD_NAME FROM "
                           "RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = 'TIMBRETYPE' "
                           "ORDER BY RDB$FIELD_POSITION)")
                  .as_string(),
              "TSTCODE_TIMBRE,TSTCODE_TYPEPRODUIT");

    // Pins the fixture's highest LOG number and its count of periods with TAPCREATEDBYUSER set to
    // 1.
    EXPECT_EQ(test::scalar(dm.UniConnectionUpdateV8, "SELECT MAX(LOGNOLOG) FROM LOG").as_integer(),
              120);
    EXPECT_EQ(test::scalar(dm.UniConnectionUpdateV8,
                           "SELECT COUNT(*) FROM TAXEPERIOD WHERE TAPCREATEDBYUSER = 1")
                  .as_integer(),
              2);
    // Accented texts survive the WIN1252 round trip.
    EXPECT_EQ(test::scalar(dm.UniConnectionBaseRef,
                           "SELECT PARDESIGNATION FROM LIBELLESFISCAUX WHERE PARCODEPARAM = 'BI'")
                  .as_string(),
              "Bières");
}

// Each reader returns the version from the first Society row of its own base and leaves its query
// and transaction closed.
TEST_F(DataModuleTest, VersionReadersGiveTheFirstSocietyRowOfEachBase) {
    EXPECT_EQ(dm.GiveVersionSocieteCurrentBase(), "6.9.4.0");
    EXPECT_EQ(dm.GiveVersionSocieteBaseRef(), "7.1.0.2");
    EXPECT_FALSE(dm.UniQuVersionSociety.active());
    EXPECT_FALSE(dm.UniTrVersionSociety.active());
    EXPECT_FALSE(dm.UniQuVersionBaseRef.active());
    EXPECT_FALSE(dm.UniTrVersionBaseRef.active());
}

// No row gives an empty version rather than an error.
TEST_F(DataModuleTest, EmptySocietyGivesAnEmptyVersion) {
    test::execute(dm.UniConnectionUpdateV8, "DELETE FROM Society");
    EXPECT_EQ(dm.GiveVersionSocieteCurrentBase(), "");
}

// The query fails, yet it and its transaction are closed before the error leaves, so a later
// reader still works.
TEST_F(DataModuleTest, MissingSocietyRaisesAfterClosingTheQuery) {
    test::execute(dm.UniConnectionUpdateV8, "DROP TABLE Society");
    EXPECT_THROW(dm.GiveVersionSocieteCurrentBase(), db::Error);
    EXPECT_FALSE(dm.UniQuVersionSociety.active());
    EXPECT_FALSE(dm.UniTrVersionSociety.active());
    // The module stays usable: the reference base still answers.
    EXPECT_EQ(dm.GiveVersionSocieteBaseRef(), "7.1.0.2");
}

// The statement is SQL Server's: Firebird refuses it, which shows whether it was sent.
TEST_F(DataModuleTest, DateFormatIsSentOnlyForSqlServer) {
    // Neither kind sends the statement, so Firebird never gets to refuse it.
    for (DatabaseKind kind : {DatabaseKind::InterBase, DatabaseKind::Unrecognised}) {
        dm.gTypeBase = kind;
        EXPECT_NO_THROW(dm.SetDateFormat()) << static_cast<int>(kind);
    }
    dm.gTypeBase = DatabaseKind::SqlServer;
    EXPECT_THROW(dm.SetDateFormat(), db::Error);
}

// In a preview every company transaction is read-only: whatever a step would write by
// mistake, through any of the module's statements, the server refuses, and the base keeps
// every table, column and row. Once the preview is over the same writes go through.
TEST_F(DataModuleTest, APreviewsTransactionsRefuseEveryWrite) {
    // Builds a write through one of the module's statements: set the SQL, execute, then commit
    // through the statement's own transaction. The statement is captured by reference and the SQL
    // by value, so each closure can run in both phases.
    const auto statement = [this](db::Statement& command, const std::string& sql) {
        return [this, &command, sql] {
            command.set_sql(sql);
            command.execute();
            command.transaction().commit();
        };
    };
    // One write for each statement or transaction the module uses on the company base, including
    // the ID reservation and a server-side block.
    const std::vector<std::pair<std::string, std::function<void()>>> writes = {
        {"column patch", statement(dm.UniSQLUpdateRequest, "ALTER TABLE PRODUIT ADD X INTEGER")},
        {"follow-up", statement(dm.UniSQLUpdateRequest, "UPDATE PRODUIT SET PRTDESIGNATION = 'x'")},
        {"table row", statement(dm.UniSQLInsertTable, "INSERT INTO Comite VALUES ('YY', 'y')")},
        {"removal", statement(dm.UniSQLUpdateTable, "DELETE FROM TAXEPERIOD")},
        {"dictionary", statement(dm.UniSqlRbTable, "DELETE FROM RbTable")},
        {"deletion", statement(dm.UniSqlDeleteTable, "DELETE FROM LOG")},
        {"identifier", [this] { dm.GiveSecureID("LOG", "LOGNOLOG"); }},
        {"server block",
         [this] {
             std::vector<db::Value> answers;
             db::NativeStatement block(dm.UniTrSQLUpdateOrInsertTable,
                                       "EXECUTE BLOCK RETURNS (N INTEGER) AS BEGIN "
                                       "DELETE FROM Comite; N = ROW_COUNT; SUSPEND; END");
             block.execute({}, answers);
             dm.UniTrSQLUpdateOrInsertTable.commit();
         }},
    };
    const std::filesystem::path base = dm.UniConnectionUpdateV8.settings.database;
    const auto before = test::dump_base(base);

    // Each write must fail with Firebird's read-only transaction text. A db::Error with other text
    // fails the expectation, and other exception types escape and fail the test.
    dm.SetPreview(true);
    for (const auto& [what, write] : writes) {
        SCOPED_TRACE(what);
        try {
            write();
            ADD_FAILURE() << "written";
        } catch (const db::Error& e) {
            EXPECT_NE(std::string(e.what()).find("read-only transaction"), std::string::npos)
                << e.what();
        }
        // Every company transaction is rolled back after each attempt, so a refused write leaves
        // nothing open for the next one.
        for (db::Transaction* transaction :
             {&dm.UniTrUpdateRequest, &dm.UniTrSQLUpdateOrInsertTable, &dm.UniTransReserveSecureID,
              &dm.UniTrRbTable, &dm.UniTrDeleteTable})
            transaction->rollback();
    }
    EXPECT_EQ(test::dump_base(base), before);

    // With preview off, the same closures succeed, which shows the refusals came from the preview
    // and not from the SQL.
    dm.SetPreview(false);
    for (const auto& [what, write] : writes) {
        SCOPED_TRACE(what);
        EXPECT_NO_THROW(write());
    }
    EXPECT_NE(test::dump_base(base), before);
}

// The ini file's kind text, read once per company: any case, nothing else.
TEST(DatabaseKindFromIni, RecognisesTheTwoKindsInAnyCaseAndNothingElse) {
    // The match ignores case only: a trailing space, an inner space or any other word gives
    // Unrecognised.
    const std::pair<const char*, DatabaseKind> cases[] = {
        {"INTERBASE", DatabaseKind::InterBase},     {"interbase", DatabaseKind::InterBase},
        {"Interbase", DatabaseKind::InterBase},     {"SQLSERVER", DatabaseKind::SqlServer},
        {"sqlserver", DatabaseKind::SqlServer},     {"ERROR", DatabaseKind::Unrecognised},
        {"", DatabaseKind::Unrecognised},           {"ORACLE", DatabaseKind::Unrecognised},
        {"INTERBASE ", DatabaseKind::Unrecognised}, {"SQL SERVER", DatabaseKind::Unrecognised},
    };
    for (const auto& [text, kind] : cases)
        EXPECT_EQ(DatabaseKindFromIni(text), kind) << '"' << text << '"';
}

TEST(Roundnd, RoundsHalfAwayFromZero) {
    struct Case {
        double value;
        int rang;
        double expected;
    };
    // Compared exactly. 0.35 is stored as a double slightly below 0.35, yet it must give 0.4, and
    // halves go away from zero for both signs.
    const Case cases[] = {
        {1.25, 1, 1.3}, {-1.25, 1, -1.3}, {2.5, 0, 3.0},        {-2.5, 0, -3.0},
        {1.24, 1, 1.2}, {-1.24, 1, -1.2}, {0.0, 2, 0.0},        {7.0, 3, 7.0},
        {0.35, 1, 0.4}, {4.12, 0, 4.0},   {123.456, 2, 123.46},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TDMSynchro::Roundnd(c.value, c.rang), c.expected) << c.value << " @ " << c.rang;
}

// A negative place count rounds to tens, hundreds... The factor is a single-precision power
// of ten, which is not exact below 1: results carry a tiny error, and an exact half can go
// either way (1250 to hundreds gives 1200), as it did in the product.
TEST(Roundnd, NegativeRangRoundsToTensAndHundreds) {
    // 125 to tens gives 130 and 1234.5 to hundreds gives 1200; the results are compared within a
    // thousandth because the factor is inexact.
    EXPECT_NEAR(TDMSynchro::Roundnd(125.0, -1), 130.0, 1e-3);
    EXPECT_NEAR(TDMSynchro::Roundnd(-125.0, -1), -130.0, 1e-3);
    EXPECT_NEAR(TDMSynchro::Roundnd(1234.5, -2), 1200.0, 1e-3);
    EXPECT_NEAR(TDMSynchro::Roundnd(1260.0, -2), 1300.0, 1e-3);
    EXPECT_NEAR(TDMSynchro::Roundnd(-1260.0, -2), -1300.0, 1e-3);
}

TEST(TransDate, SwapsDayAndMonthByPosition) {
    // The expected values fit taking characters 3 to 5, then 0 to 2, then 6 to 9, so '31/12/2024'
    // gives '12/' + '31/' + '2024'. Anything after the year is dropped, and a short date is cut at
    // the same positions: '5/7/23' gives '/23' + '5/7' + ''.
    const std::pair<std::string, std::string> cases[] = {
        {"31/12/2024", "12/31/2024"},
        {"05/07/2023", "07/05/2023"},
        {"05/07/2023 10:00", "07/05/2023"},
        {"5/7/23", "/235/7"},
        {"", ""},
    };
    for (const auto& [date, expected] : cases)
        EXPECT_EQ(TDMSynchro::TransDate(date), expected) << date;
}

} // namespace
} // namespace synchro
