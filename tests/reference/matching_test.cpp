#include "db/error.h"
#include "reference/company_rows.h"
#include "reference/table_engine.h"
#include "reference_bases.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

namespace synchro::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Whether the rule's own key query, as the engine used to ask it row by row, finds a company
// row for the reference code: a returned row whose key column does not read as empty.
bool key_query_finds(const std::filesystem::path& company, const std::string& code) {
    db::Connection connection;
    connect_firebird(connection, company);
    db::Transaction transaction(connection, {true, db::Isolation::ReadCommitted});
    db::Query query(connection, transaction);
    query.set_sql("SELECT * FROM Comite WHERE PARCODEPARAM = :Code");
    query.param("Code").set_string(code);
    query.open();
    const bool found = !query.eof() && !query.field("PARCODEPARAM").as_string().empty();
    query.close();
    transaction.commit();
    return found;
}

class Matching : public ReferenceTest {
  protected:
    // Company and reference tables rebuilt around one key each. The company table has no
    // primary key, so that a wrong decision shows as a second row rather than an error.
    void rebuild_comite(const std::string& company_column, const std::string& stored_key,
                        const std::string& reference_key) {
        dm.UniConnectionUpdateV8.disconnect();
        run_statements(company, {"DROP TABLE Comite",
                                 "CREATE TABLE Comite (PARCODEPARAM " + company_column +
                                     ", PARDESIGNATION VARCHAR(60) CHARACTER SET WIN1252)",
                                 "INSERT INTO Comite VALUES (" + stored_key + ", 'Société')"});
        run_statements(reference, {"DELETE FROM Comite",
                                   "INSERT INTO Comite VALUES (" + reference_key + ", 'Société')"});
        connect_firebird(dm.UniConnectionUpdateV8, company);
    }

    const TableCounts& synchronise(const std::string& table) {
        sync.SynchronizeTable(table);
        return sync.counts().tables.back();
    }
};

struct KeyCase {
    std::string column;    // the company's key column
    std::string stored;    // its key, as an SQL literal
    std::string reference; // the reference's key, as an SQL literal
    bool exists;
};

// Keys compared as the company column compares them: its type, its collation (PXW_INTL850
// tells letter case and accents apart, WIN_PTBR does not, UNICODE_CI_AI takes "ß" for "ss"
// and "æ" for "ae"), blanks padded, null never equal, and the key-field test refusing a key
// that reads as empty. Keys that no company key resembles are inserted without asking the
// server: a collation equality the engine failed to foresee shows here as a second row.
TEST_F(Matching, AKeyExistsExactlyWhenTheRulesKeyQueryFindsIt) {
    const std::string intl = "VARCHAR(10) CHARACTER SET WIN1252 COLLATE PXW_INTL850";
    const std::string ptbr = "VARCHAR(10) CHARACTER SET WIN1252 COLLATE WIN_PTBR";
    const std::string fixed = "CHAR(10) CHARACTER SET WIN1252 COLLATE PXW_INTL850";
    const std::string unicode = "VARCHAR(10) CHARACTER SET UTF8 COLLATE UNICODE_CI_AI";
    const std::string latin_ptbr = "VARCHAR(10) CHARACTER SET ISO8859_1 COLLATE PT_BR";
    const std::string ptbr_key =
        "VARCHAR(10) CHARACTER SET WIN1252 NOT NULL PRIMARY KEY COLLATE WIN_PTBR";
    const std::string latin_ptbr_key =
        "VARCHAR(10) CHARACTER SET ISO8859_1 NOT NULL PRIMARY KEY COLLATE PT_BR";
    const std::vector<KeyCase> cases = {
        {intl, "'BOR'", "'BOR'", true},
        {intl, "'BOR'", "'MAR'", false},
        {unicode, "'STRASSE'", "'straße'", true},
        {unicode, "'AE'", "'æ'", true},
        {unicode, "'B-OR'", "'BOR'", false},
        {ptbr, "'B-OR'", "'BOR'", false},
        {intl, "'BOR'", "'BOR  '", true},
        {intl, "'BOR  '", "'BOR'", true},
        {intl, "'BOR'", "'bor'", false},
        {intl, "'ETE'", "'ÉTÉ'", false},
        {ptbr, "'BOR'", "'bor'", true},
        {ptbr, "'ETE'", "'été'", true},
        {ptbr, "'S'", "'ß'", true},
        {ptbr, "'A'", "'Æ'", true},
        {ptbr, "'a'", "'æ'", true},
        {ptbr, "'T'", "'Þ'", true},
        {ptbr_key, "'S'", "'ß'", true},
        {ptbr_key, "'T'", "'þ'", true},
        {latin_ptbr, "'A'", "'Æ'", true},
        {latin_ptbr_key, "'TS'", "'þß'", true},
        {fixed, "'BOR'", "'BOR'", true},
        {fixed, "'BOR'", "'BO'", false},
        {intl, "''", "''", false},
        {intl, "'  '", "''", true},
        {fixed, "''", "''", false},
        {intl, "NULL", "''", false},
        {"INTEGER", "12", "'12'", true},
        {"INTEGER", "12", "'012'", true},
        {"INTEGER", "0", "'0'", true},
        {"NUMERIC(15,2)", "1.5", "'1.50'", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column + " " + c.stored + " / " + c.reference);
        rebuild_comite(c.column, c.stored, c.reference);
        const std::string reference_key =
            rows(reference, "SELECT PARCODEPARAM FROM Comite").front().front();
        const bool oracle = key_query_finds(company, reference_key);
        EXPECT_EQ(oracle, c.exists) << "the case's own expectation";

        const TableCounts& counts = synchronise("Comite");
        EXPECT_EQ(counts.read, 1u);
        EXPECT_EQ(counts.inserted, oracle ? 0u : 1u);
        EXPECT_EQ(counts.updated + counts.unchanged, oracle ? 1u : 0u);
        EXPECT_EQ(count(company, "Comite"), oracle ? 1u : 2u);
    }
}

struct PeriodCase {
    std::string stored; // code, begin date, minimum sugar content of the company's period
    double reference_vesmin;
    bool exists;
};

// The periods' key is typed: a date with a time, or a minimum sugar content one decimal
// away, is another period; a null minimum never matches, as "= NULL" finds nothing. A
// minimum finer than the company column (the reference's is a double here) is another
// period too, even a millionth away.
TEST_F(Matching, APeriodExistsExactlyWhenItsTypedKeyQueryFindsIt) {
    const std::vector<PeriodCase> cases = {
        {"'DAVT', '2024-01-01', 0", 0, true},
        {"'DAVT', '2024-01-01 00:00:01', 0", 0, false},
        {"'DAVT', '2024-01-01', 0.00001", 0, false},
        {"'davt', '2024-01-01', 0", 0, false},
        {"'DAVT', '2024-01-01', NULL", 0, false},
        {"'DAVT', '2024-01-01', 2", 1.999999, false},
        {"'DAVT', '2024-01-01', 2", 2.00001, false},
        {"'DAVT', '2024-01-01', 1.99999", 2, false},
        {"'DAVT', '2024-01-01', -4", -4.000001, false},
        {"'DAVT', '2024-01-01', -4", -4, true},
    };
    dm.UniConnectionBaseRef.disconnect();
    run_statements(reference,
                   {"DELETE FROM TAXEPERIOD WHERE NOT (TAPCODE = 'DAVT' AND TAPBEGINDATE = "
                    "'2024-01-01')",
                    "ALTER TABLE TAXEPERIOD ALTER COLUMN TAPVESMIN TYPE DOUBLE PRECISION"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored + " / " + std::to_string(c.reference_vesmin));
        dm.UniConnectionBaseRef.disconnect();
        dm.UniConnectionUpdateV8.disconnect();
        run_statements(company, {"DELETE FROM TAXEPERIOD",
                                 "INSERT INTO TAXEPERIOD (TAPCODE, TAPBEGINDATE, TAPVESMIN, "
                                 "TAPTAUX) VALUES (" +
                                     c.stored + ", 1)"});
        run_statements(reference,
                       {"UPDATE TAXEPERIOD SET TAPVESMIN = " + std::to_string(c.reference_vesmin)});
        connect_firebird(dm.UniConnectionBaseRef, reference);
        connect_firebird(dm.UniConnectionUpdateV8, company);

        db::Connection connection;
        connect_firebird(connection, company);
        db::Transaction transaction(connection, {true, db::Isolation::ReadCommitted});
        db::Query query(connection, transaction);
        query.set_sql("SELECT * FROM TAXEPERIOD WHERE TAPCODE = :Code AND TAPBEGINDATE = "
                      ":BeginDate AND TAPVESMIN = :VESMin");
        query.param("Code").set_string("DAVT");
        query.param("BeginDate").set_datetime(db::DateTime::from_parts(2024, 1, 1));
        query.param("VESMin").set_float(c.reference_vesmin);
        query.open();
        const bool oracle = !query.eof();
        query.close();
        transaction.commit();
        connection.disconnect();
        EXPECT_EQ(oracle, c.exists);

        const TableCounts& counts = synchronise("TAXEPERIOD");
        EXPECT_EQ(counts.inserted, oracle ? 0u : 1u);
        EXPECT_EQ(count(company, "TAXEPERIOD"), oracle ? 1u : 2u);
    }
}

struct ChangeCase {
    std::string what;
    std::string stored_sql;    // statement run on the company after a first pass
    std::string reference_sql; // statement run on the reference after it
    bool changed;
};

// After a first pass the company holds what the reference says; each case then touches one
// value on one side, and the second pass must rewrite the row exactly when the value it would
// write differs from the one stored, compared as the column stores it.
TEST_F(Matching, AnExistingRowIsRewrittenExactlyWhenAnAssignedValueWouldChange) {
    const std::vector<ChangeCase> cases = {
        {"nothing", "", "", false},
        {"a rate in its last decimal", "",
         "UPDATE TAXEPERIOD SET TAPTAUX = 4.12001 WHERE TAPCODE = 'DAVT' AND TAPBEGINDATE = "
         "'2024-01-01'",
         true},
        {"a rate beyond the column's scale",
         "UPDATE TAXEPERIOD SET TAPTAUX = 4.12 WHERE TAPCODE = 'DAVT' AND TAPBEGINDATE = "
         "'2024-01-01'",
         "", false},
        {"a trailing blank", "",
         "UPDATE TAXEPERIOD SET TAPCREATOR = 'REFERENCE ' WHERE TAPCODE = 'DAVT' AND "
         "TAPBEGINDATE = '2024-01-01'",
         true},
        {"letter case", "",
         "UPDATE TAXEPERIOD SET TAPCREATOR = 'Reference' WHERE TAPCODE = 'DAVT' AND "
         "TAPBEGINDATE = '2024-01-01'",
         true},
        {"null against empty text",
         "UPDATE TAXEPERIOD SET TAPCREATOR = NULL WHERE TAPCODE = 'DAVT' AND TAPBEGINDATE = "
         "'2024-01-01'",
         "UPDATE TAXEPERIOD SET TAPCREATOR = '' WHERE TAPCODE = 'DAVT' AND TAPBEGINDATE = "
         "'2024-01-01'",
         true},
        {"null against 0",
         "UPDATE TAXEPERIOD SET TAPVESMAX = NULL WHERE TAPCODE = 'DAVT' AND TAPBEGINDATE = "
         "'2024-01-01'",
         "", true},
        {"a date against the same date with a time", "",
         "UPDATE TAXEPERIOD SET TAPENDDATE = '2024-12-31 10:00:00' WHERE TAPCODE = 'DAVT' AND "
         "TAPBEGINDATE = '2024-01-01'",
         true},
        {"a column written only on insert", "UPDATE TAXEPERIOD SET TAPENTRYDATE = '2000-01-01'", "",
         false},
    };
    // The reference's DAVT period of 2024, its only row here.
    run_statements(reference, {"DELETE FROM TAXEPERIOD WHERE NOT (TAPCODE = 'DAVT' AND "
                               "TAPBEGINDATE = '2024-01-01')",
                               "UPDATE TAXEPERIOD SET TAPTAUX = 4.12, TAPVESMAX = NULL"});
    const auto reference_copy = folder.path() / "reference-original.fdb";
    const auto company_copy = folder.path() / "company-original.fdb";
    dm.UniConnectionBaseRef.disconnect();
    dm.UniConnectionUpdateV8.disconnect();
    std::filesystem::copy_file(reference, reference_copy);
    std::filesystem::copy_file(company, company_copy);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dm.UniConnectionBaseRef.disconnect();
        dm.UniConnectionUpdateV8.disconnect();
        std::filesystem::copy_file(reference_copy, reference,
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(company_copy, company,
                                   std::filesystem::copy_options::overwrite_existing);
        connect_firebird(dm.UniConnectionBaseRef, reference);
        connect_firebird(dm.UniConnectionUpdateV8, company);
        EXPECT_EQ(synchronise("TAXEPERIOD").inserted + sync.counts().tables.back().updated, 1u);

        dm.UniConnectionBaseRef.disconnect();
        dm.UniConnectionUpdateV8.disconnect();
        if (!c.stored_sql.empty())
            run_statements(company, {c.stored_sql});
        if (!c.reference_sql.empty())
            run_statements(reference, {c.reference_sql});
        connect_firebird(dm.UniConnectionBaseRef, reference);
        connect_firebird(dm.UniConnectionUpdateV8, company);
        const Rows before = rows(company, "SELECT * FROM TAXEPERIOD WHERE TAPCODE = 'DAVT' AND "
                                          "TAPBEGINDATE = '2024-01-01'");

        const TableCounts& counts = synchronise("TAXEPERIOD");
        EXPECT_EQ(counts.updated, c.changed ? 1u : 0u);
        EXPECT_EQ(counts.unchanged, c.changed ? 0u : 1u);
        EXPECT_EQ(counts.inserted, 0u);
        // A row left alone keeps even its values beyond the reference's precision.
        if (!c.changed) {
            EXPECT_EQ(rows(company, "SELECT * FROM TAXEPERIOD WHERE TAPCODE = 'DAVT' AND "
                                    "TAPBEGINDATE = '2024-01-01'"),
                      before);
        }
    }
}

// A reference that holds one key twice (the company compares them equal) must not end as a
// silent second row or a silent overwrite: the table fails and stays as it was.
TEST_F(Matching, AKeyTheReferenceHoldsTwiceFailsTheTableLoudly) {
    for (const bool primary_key : {true, false}) {
        SCOPED_TRACE(primary_key ? "company key is a primary key" : "company key is plain");
        dm.UniConnectionBaseRef.disconnect();
        dm.UniConnectionUpdateV8.disconnect();
        run_statements(reference,
                       {"DROP TABLE Comite",
                        "CREATE TABLE Comite (PARCODEPARAM VARCHAR(10) CHARACTER SET WIN1252 "
                        "COLLATE PXW_INTL850, PARDESIGNATION VARCHAR(60) CHARACTER SET WIN1252)",
                        "INSERT INTO Comite VALUES ('NEW', 'Premier')",
                        "INSERT INTO Comite VALUES ('NEW', 'Second')"});
        if (!primary_key)
            run_statements(company,
                           {"DROP TABLE Comite",
                            "CREATE TABLE Comite (PARCODEPARAM VARCHAR(10) CHARACTER SET WIN1252 "
                            "COLLATE PXW_INTL850, PARDESIGNATION VARCHAR(60))"});
        connect_firebird(dm.UniConnectionBaseRef, reference);
        connect_firebird(dm.UniConnectionUpdateV8, company);
        const Rows before = rows(company, "SELECT * FROM Comite ORDER BY 1");

        try {
            sync.SynchronizeTable("Comite");
            ADD_FAILURE() << "the table was synchronised";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find("deux fois la clé NEW"), std::string::npos)
                << e.what();
        }
        EXPECT_TRUE(sync.counts().tables.back().failed);
        EXPECT_EQ(rows(company, "SELECT * FROM Comite ORDER BY 1"), before);
    }
}

// Two company rows that the collation takes for one key are both found by the rule's key
// lines: when one of them differs, both are rewritten, even though the other holds exactly
// what the reference says.
TEST_F(Matching, ARowTheCollationTakesForAnotherIsNotLeftAloneOnItsOwn) {
    dm.UniConnectionUpdateV8.disconnect();
    run_statements(company, {"DROP TABLE Comite",
                             "CREATE TABLE Comite (PARCODEPARAM VARCHAR(10) CHARACTER SET "
                             "WIN1252 COLLATE WIN_PTBR, PARDESIGNATION VARCHAR(60) CHARACTER SET "
                             "WIN1252)",
                             "INSERT INTO Comite VALUES ('BOR', 'Bordeaux')",
                             "INSERT INTO Comite VALUES ('bor', 'Autre')"});
    run_statements(reference,
                   {"DELETE FROM Comite", "INSERT INTO Comite VALUES ('BOR', 'Bordeaux')"});
    connect_firebird(dm.UniConnectionUpdateV8, company);

    const TableCounts& counts = synchronise("Comite");
    EXPECT_EQ(counts.updated, 1u);
    EXPECT_EQ(counts.unchanged, 0u);
    EXPECT_EQ(rows(company, "SELECT PARCODEPARAM, PARDESIGNATION FROM Comite ORDER BY 1"),
              (Rows{{"BOR", "Bordeaux"}, {"bor", "Bordeaux"}}));
}

// Two reference keys that the company's collation takes for one (the reference's own
// collation tells them apart) fail the table as one key held twice, and the message names
// both as the reference holds them.
TEST_F(Matching, TwoReferenceKeysTheCompanyTakesForOneFailTheTableNamingBoth) {
    for (const bool primary_key : {true, false}) {
        SCOPED_TRACE(primary_key ? "company key is a primary key" : "company key is plain");
        dm.UniConnectionBaseRef.disconnect();
        dm.UniConnectionUpdateV8.disconnect();
        run_statements(reference, {"DELETE FROM Comite", "INSERT INTO Comite VALUES ('ßX', 'Un')",
                                   "INSERT INTO Comite VALUES ('SX', 'Deux')"});
        run_statements(company,
                       {"DROP TABLE Comite",
                        "CREATE TABLE Comite (PARCODEPARAM VARCHAR(10) CHARACTER SET WIN1252 " +
                            std::string(primary_key ? "NOT NULL PRIMARY KEY " : "") +
                            "COLLATE WIN_PTBR, PARDESIGNATION VARCHAR(60))"});
        connect_firebird(dm.UniConnectionBaseRef, reference);
        connect_firebird(dm.UniConnectionUpdateV8, company);

        try {
            sync.SynchronizeTable("Comite");
            ADD_FAILURE() << "the table was synchronised";
        } catch (const ReferenceError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("deux fois la clé"), std::string::npos) << message;
            // Named as the reference holds them, in the order it gives them.
            EXPECT_TRUE(message.find("« ßX » et « SX »") != std::string::npos ||
                        message.find("« SX » et « ßX »") != std::string::npos)
                << message;
        }
        EXPECT_EQ(count(company, "Comite"), 0u);
    }
}

// Rates reach every numeric column as the doubles the rule declares, rounded by the server
// into the column's type: never refused for their long decimals, stored exactly as the rule's
// own statement stores them, then left alone by a second pass. A negative zero over a zero is
// written where the column keeps the sign, and left alone where it does not.
TEST_F(Matching, RatesAreStoredAsTheServerRoundsTheDoublesTheRuleSends) {
    const std::vector<std::string> columns = {"NUMERIC(4,2)", "NUMERIC(9,2)",     "NUMERIC(9,4)",
                                              "DECIMAL(9,3)", "NUMERIC(15,5)",    "INTEGER",
                                              "SMALLINT",     "DOUBLE PRECISION", "FLOAT"};
    const std::vector<double> rates = {1.0 / 3, 1.2345678901234567, -0.0, 2.675, 0.1 + 0.2, -7.005};
    // One period a rate, a day apart.
    const auto period = [](std::size_t i) {
        return "TAPCODE = 'DAVT' AND TAPBEGINDATE = '2024-01-" + std::to_string(i + 1) + "'";
    };
    const auto with_rate = [](const std::filesystem::path& base, const std::string& sql,
                              double rate) {
        db::Connection connection;
        connect_firebird(connection, base);
        db::Transaction transaction(connection, {false, db::Isolation::ReadCommitted});
        db::Statement statement(connection, transaction);
        statement.set_sql(sql);
        statement.declare("Rate", db::DataType::Float);
        statement.param("Rate").set_float(rate);
        statement.execute();
        transaction.commit();
    };
    const auto values = [](const std::filesystem::path& base, const std::string& sql) {
        db::Connection connection;
        connect_firebird(connection, base);
        db::Transaction transaction(connection, {true, db::Isolation::ReadCommitted});
        db::Query query(connection, transaction);
        query.set_sql(sql);
        query.open();
        std::vector<db::Value> read;
        for (; !query.eof(); query.next())
            read.push_back(query.field(std::size_t{0}));
        query.close();
        transaction.commit();
        return read;
    };
    const auto same = [](const db::Value& a, const db::Value& b) {
        if (a.variant().index() != b.variant().index())
            return false;
        if (const auto* x = std::get_if<double>(&a.variant()))
            return std::memcmp(x, &std::get<double>(b.variant()), sizeof *x) == 0;
        return a.as_string() == b.as_string();
    };

    dm.UniConnectionBaseRef.disconnect();
    run_statements(reference,
                   {"DELETE FROM TAXEPERIOD",
                    "ALTER TABLE TAXEPERIOD ALTER COLUMN TAPTAUX TYPE DOUBLE PRECISION"});
    for (std::size_t i = 0; i < rates.size(); ++i) {
        run_statements(reference, {"INSERT INTO TAXEPERIOD (TAPCODE, TAPBEGINDATE, TAPVESMIN) "
                                   "VALUES ('DAVT', '2024-01-" +
                                   std::to_string(i + 1) + "', 0)"});
        with_rate(reference, "UPDATE TAXEPERIOD SET TAPTAUX = :Rate WHERE " + period(i), rates[i]);
    }
    for (const auto& column : columns) {
        SCOPED_TRACE(column);
        dm.UniConnectionBaseRef.disconnect();
        dm.UniConnectionUpdateV8.disconnect();
        run_statements(company, {"DELETE FROM TAXEPERIOD", "ALTER TABLE TAXEPERIOD DROP TAPTAUX",
                                 "ALTER TABLE TAXEPERIOD ADD TAPTAUX " + column,
                                 "RECREATE TABLE ORACLE_RATE (I INTEGER, R " + column + ")"});
        // What the rule's own statement stores: the oracle.
        for (std::size_t i = 0; i < rates.size(); ++i)
            with_rate(company,
                      "INSERT INTO ORACLE_RATE (I, R) VALUES (" + std::to_string(i) + ", :Rate)",
                      rates[i]);
        const auto oracle = values(company, "SELECT R FROM ORACLE_RATE ORDER BY I");
        const std::string stored_sql = "SELECT TAPTAUX FROM TAXEPERIOD ORDER BY TAPBEGINDATE";
        connect_firebird(dm.UniConnectionBaseRef, reference);
        connect_firebird(dm.UniConnectionUpdateV8, company);

        const TableCounts& first = synchronise("TAXEPERIOD");
        EXPECT_FALSE(first.failed) << first.error;
        EXPECT_EQ(first.inserted, rates.size());
        auto stored = values(company, stored_sql);
        ASSERT_EQ(stored.size(), rates.size());
        for (std::size_t i = 0; i < rates.size(); ++i)
            EXPECT_TRUE(same(stored[i], oracle[i]))
                << rates[i] << ": " << stored[i].as_string() << " stored, " << oracle[i].as_string()
                << " by the rule";
        EXPECT_EQ(synchronise("TAXEPERIOD").unchanged, rates.size());

        // A zero stored over each rate, then the rates again.
        dm.UniConnectionUpdateV8.disconnect();
        run_statements(company, {"UPDATE TAXEPERIOD SET TAPTAUX = 0"});
        connect_firebird(dm.UniConnectionUpdateV8, company);
        const auto zeros = values(company, stored_sql);
        std::size_t differing = 0;
        for (std::size_t i = 0; i < rates.size(); ++i)
            differing += !same(zeros[i], oracle[i]);
        EXPECT_EQ(synchronise("TAXEPERIOD").updated, differing);
        stored = values(company, stored_sql);
        for (std::size_t i = 0; i < rates.size(); ++i)
            EXPECT_TRUE(same(stored[i], oracle[i])) << rates[i];
    }
}

// A preview writes nothing, so the server cannot see a key that the reference holds twice:
// the preview still fails the table, for a new key and for one the company holds, as the run
// does, and changes nothing.
TEST_F(Matching, APreviewFailsAKeyTheReferenceHoldsTwiceAsTheRunDoes) {
    for (const std::string key : {"NEW", "BOR"}) {
        SCOPED_TRACE(key);
        dm.UniConnectionBaseRef.disconnect();
        dm.UniConnectionUpdateV8.disconnect();
        run_statements(company,
                       {"DELETE FROM Comite", "INSERT INTO Comite VALUES ('BOR', 'Ancien')"});
        run_statements(reference,
                       {"DROP TABLE Comite",
                        "CREATE TABLE Comite (PARCODEPARAM VARCHAR(10) CHARACTER SET WIN1252 "
                        "COLLATE PXW_INTL850, PARDESIGNATION VARCHAR(60) CHARACTER SET WIN1252)",
                        "INSERT INTO Comite VALUES ('" + key + "', 'Premier')",
                        "INSERT INTO Comite VALUES ('" + key + "', 'Second')"});
        connect_firebird(dm.UniConnectionBaseRef, reference);
        connect_firebird(dm.UniConnectionUpdateV8, company);

        dm.SetPreview(true);
        const PreviewPlan plan;
        TableEngine engine(dm, &plan);
        TableCounts counts;
        try {
            engine.Synchronize(*find_table_rule("Comite"), counts);
            ADD_FAILURE() << "the preview went through";
        } catch (const ReferenceError& e) {
            EXPECT_NE(std::string(e.what()).find("deux fois la clé " + key), std::string::npos)
                << e.what();
        }
        EXPECT_TRUE(counts.failed);
        dm.SetPreview(false);
        EXPECT_EQ(rows(company, "SELECT * FROM Comite"), (Rows{{"BOR", "Ancien"}}));
        EXPECT_THROW(synchronise("Comite"), ReferenceError) << "the run fails it too";
    }
}

} // namespace
} // namespace synchro::test
