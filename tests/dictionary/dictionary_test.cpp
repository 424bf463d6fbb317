/*
 * Tests DictionaryGenerator, which empties and rebuilds the dictionary tables RBTABLE and RBFIELD
 * from a company base's catalogue. The pure rules come first: which tables are left out and how
 * Firebird and SQL Server column types map to dictionary type names. Then come full rebuilds, on a
 * Firebird base built from SQL and on a SQLite file reached through ODBC, where an attached
 * database takes the place of INFORMATION_SCHEMA. Further tests cover an unrecognised base kind,
 * an unmapped column type, a missing dictionary table, and committing every fifty entries. Rows
 * are compared as sets so catalogue order does not matter, and order is checked through the run
 * log.
 */
#include "../db/odbc_sqlite_context.h"
#include "db/command.h"
#include "db/error.h"
#include "db/firebird/firebird_backend.h"
#include "db/transaction.h"
#include "dictionary/dictionary_generator.h"
#include "support/demo_folder.h"
#include "support/firebird_base.h"
#include "support/recording_interaction.h"

#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace synchro {
namespace {

using Rows = std::set<std::vector<std::string>>;

// The dictionary tables as a company base holds them, keyed as the product's are.
constexpr const char* DictionaryTables = R"(
CREATE TABLE RBTABLE (TABLENAME VARCHAR(60) NOT NULL PRIMARY KEY, TABLEALIAS VARCHAR(60));
CREATE TABLE RBFIELD (TABLENAME VARCHAR(60) NOT NULL, FIELDNAME VARCHAR(60) NOT NULL,
  FIELDALIAS VARCHAR(60), SELECTABLE CHAR(1), SEARCHABLE CHAR(1), SORTABLE CHAR(1),
  DATATYPE VARCHAR(60), AUTOSEARCH CHAR(1), MANDATORY CHAR(1),
  PRIMARY KEY (TABLENAME, FIELDNAME));
)";

// Reads through its own read-committed transaction, so rows committed by other connections are
// seen. Each row becomes a vector of field texts in field_names order. Because the result is a
// set, duplicate rows collapse, and size() counts distinct rows.
Rows read_rows(db::Connection& connection, const std::string& sql) {
    db::Transaction tx(connection, {true, db::Isolation::ReadCommitted});
    db::Query query(connection, tx);
    query.set_sql(sql);
    Rows rows;
    for (query.open(); !query.eof(); query.next()) {
        std::vector<std::string> row;
        for (const std::string& name : query.field_names())
            row.push_back(query.field(name).as_string());
        rows.insert(row);
    }
    query.close();
    tx.commit();
    return rows;
}

class FirebirdDictionaryTest : public ::testing::Test {
  protected:
    // The dictionary tables are always created first, then the test's own tables. InterBase
    // selects the generator's Firebird catalogue path on dm_'s update connection.
    void create(const std::string& tables) {
        base_ = folder_.path() / "company.fdb";
        test::create_base_from_sql(base_, std::string(DictionaryTables) + tables);
        test::connect_firebird(dm_.UniConnectionUpdateV8, base_);
        dm_.gTypeBase = DatabaseKind::InterBase;
    }
    Rows rows(const std::string& sql) { return read_rows(dm_.UniConnectionUpdateV8, sql); }

    test::TempFolder folder_{"synchro-dictionary"};
    std::filesystem::path base_;
    TDMSynchro dm_;
    RunLog log_;
    test::RecordingInteraction ui_;
    // Declared after dm_, log_ and ui_, so they already exist when the generator is built from
    // them.
    DictionaryGenerator generator_{dm_, log_, ui_};
};

// Matching ignores case, and plain names match only whole: REPORTS, LOG and XLABEL are kept.
// LABEL, LOGISTICLABEL and ORDERLABEL are also left out with a number after them, except exactly
// 1000: LABEL1000 is kept while LABEL10000 is not.
TEST(DictionaryRules, LeftOutTables) {
    const std::vector<std::pair<std::string, bool>> cases = {{"RBTABLE", true},
                                                             {"RbField", true},
                                                             {"RBJOIN", true},
                                                             {"REPORT", true},
                                                             {"REPORTBASE", true},
                                                             {"DEFSYS", true},
                                                             {"LOCK", true},
                                                             {"secureid", true},
                                                             {"LOGCONNECTION", true},
                                                             {"LOGACTIVECONNECTION", true},
                                                             {"LABEL", true},
                                                             {"LABEL2", true},
                                                             {"LabelCustom", true},
                                                             {"LABEL1000", false},
                                                             {"LABEL10000", true},
                                                             {"LOGISTICLABEL", true},
                                                             {"LOGISTICLABEL1000", false},
                                                             {"ORDERLABEL9", true},
                                                             {"orderlabel1000", false},
                                                             {"CUSTOMER", false},
                                                             {"REPORTS", false},
                                                             {"LOG", false},
                                                             {"XLABEL", false}};
    for (const auto& [name, excluded] : cases)
        EXPECT_EQ(DictionaryGenerator::IsExcludedTable(name), excluded) << name;
}

// Each case is a Firebird type code and length. Code 37 is a string up to 255 and a memo from 256,
// while code 14 stays a string even at 1000. An unmapped code throws a DictionaryError naming the
// table, column and code.
TEST(DictionaryRules, FirebirdTypeMapping) {
    const std::vector<std::tuple<int, int, std::string>> cases = {
        {7, 2, "dtInteger"},    {8, 4, "dtInteger"}, {14, 1, "dtString"},
        {14, 1000, "dtString"}, {27, 8, "dtDouble"}, {35, 8, "dtDateTime"},
        {37, 255, "dtString"},  {37, 256, "dtMemo"}, {261, 8, "dtBLOB"}};
    for (const auto& [code, length, name] : cases)
        EXPECT_EQ(DictionaryGenerator::FirebirdTypeName(code, length, "T", "C"), name) << code;

    try {
        DictionaryGenerator::FirebirdTypeName(10, 4, "MESURE", "POIDS");
        FAIL() << "a FLOAT column has no dictionary type";
    } catch (const DictionaryError& e) {
        EXPECT_STREQ(e.what(),
                     "Ce type de champs n'est pas géré !\rTable : MESURE Champ : POIDS : 10");
    }
}

// Type names match in any case. char stays a string at 2000, while varchar and nvarchar become
// memo from 256.
TEST(DictionaryRules, SqlServerTypeMapping) {
    const std::vector<std::tuple<std::string, int, std::string>> cases = {
        {"char", 2000, "dtString"},
        {"VARCHAR", 255, "dtString"},
        {"varchar", 256, "dtMemo"},
        {"nvarchar", 255, "dtString"},
        {"nvarchar", 256, "dtMemo"},
        {"datetime", 0, "dtDateTime"},
        {"decimal", 0, "dtDouble"},
        {"float", 0, "dtDouble"},
        {"numeric", 0, "dtDouble"},
        {"int", 0, "dtInteger"},
        {"image", 0, "dtBLOB"},
        // Unlisted types get no type name rather than the previous column's.
        {"smallint", 0, ""},
        {"bit", 0, ""},
        {"money", 0, ""}};
    for (const auto& [type, length, name] : cases)
        EXPECT_EQ(DictionaryGenerator::SqlServerTypeName(type, length), name) << type;
}

// The alias is the name with only its first letter upper case, so V_CLIENT gives V_client. Views
// are listed with tables, every column gets the flags T, T, T, F, F, and the stale rows, including
// GONE, are deleted. SMALLINT maps to integer, NUMERIC(15,2) to double and DATE to date-time.
// SECUREID, DEFSYS, LABEL, LABEL2, LABELCUSTOM, LOGISTICLABEL and ORDERLABEL are left out.
TEST_F(FirebirdDictionaryTest, RebuildsBothTablesFromTheCatalogueInNameOrder) {
    create(R"(
CREATE TABLE BETA (NOM VARCHAR(20));
CREATE TABLE ALPHA (CODE INTEGER);
CREATE TABLE CUSTOMER (CUSNOCUSTOMER SMALLINT, CUSNAME VARCHAR(255), CUSNOTE VARCHAR(256),
  CUSCODE CHAR(300), CUSRATE DOUBLE PRECISION, CUSAMOUNT NUMERIC(15,2), CUSDATE DATE,
  CUSMEMO BLOB SUB_TYPE 1);
CREATE TABLE SECUREID (ID INTEGER);
CREATE VIEW V_CLIENT (NOM) AS SELECT CUSNAME FROM CUSTOMER;
CREATE TABLE DEFSYS (DEFIDDEFSYS INTEGER);
CREATE TABLE LABEL (ID INTEGER);
CREATE TABLE LABEL2 (ID INTEGER);
CREATE TABLE LABELCUSTOM (ID INTEGER);
CREATE TABLE LABEL1000 (ID INTEGER);
CREATE TABLE LOGISTICLABEL (ID INTEGER);
CREATE TABLE LOGISTICLABEL1000 (ID INTEGER);
CREATE TABLE ORDERLABEL (ID INTEGER);
CREATE TABLE ORDERLABEL1000 (ID INTEGER);
INSERT INTO RBTABLE VALUES ('CUSTOMER', 'stale');
INSERT INTO RBTABLE VALUES ('GONE', 'Gone');
INSERT INTO RBFIELD (TABLENAME, FIELDNAME, DATATYPE) VALUES ('CUSTOMER', 'CUSNAME', 'stale');
)");

    generator_.TableGenerateItems();
    generator_.FieldGenerateItems();

    // Stale rows are gone, the same keys are written again, the left-out tables are absent.
    EXPECT_EQ(rows("SELECT TABLENAME, TABLEALIAS FROM RBTABLE"),
              (Rows{{"ALPHA", "Alpha"},
                    {"BETA", "Beta"},
                    {"CUSTOMER", "Customer"},
                    {"LABEL1000", "Label1000"},
                    {"LOGISTICLABEL1000", "Logisticlabel1000"},
                    {"ORDERLABEL1000", "Orderlabel1000"},
                    {"V_CLIENT", "V_client"}}));
    EXPECT_EQ(rows("SELECT FIELDNAME, FIELDALIAS, DATATYPE, SELECTABLE, SEARCHABLE, SORTABLE, "
                   "AUTOSEARCH, MANDATORY FROM RBFIELD WHERE TABLENAME = 'CUSTOMER'"),
              (Rows{{"CUSNOCUSTOMER", "Cusnocustomer", "dtInteger", "T", "T", "T", "F", "F"},
                    {"CUSNAME", "Cusname", "dtString", "T", "T", "T", "F", "F"},
                    {"CUSNOTE", "Cusnote", "dtMemo", "T", "T", "T", "F", "F"},
                    {"CUSCODE", "Cuscode", "dtString", "T", "T", "T", "F", "F"},
                    {"CUSRATE", "Cusrate", "dtDouble", "T", "T", "T", "F", "F"},
                    {"CUSAMOUNT", "Cusamount", "dtDouble", "T", "T", "T", "F", "F"},
                    {"CUSDATE", "Cusdate", "dtDateTime", "T", "T", "T", "F", "F"},
                    {"CUSMEMO", "Cusmemo", "dtBLOB", "T", "T", "T", "F", "F"}}));
    // Dialect 1 has only upper-case names; RbField keeps the name as the catalogue lists it
    // (shown with mixed case on the ODBC path below).
    EXPECT_EQ(rows("SELECT TABLENAME, FIELDNAME FROM RBFIELD WHERE TABLENAME <> 'CUSTOMER'"),
              (Rows{{"ALPHA", "CODE"},
                    {"BETA", "NOM"},
                    {"LABEL1000", "ID"},
                    {"LOGISTICLABEL1000", "ID"},
                    {"ORDERLABEL1000", "ID"},
                    {"V_CLIENT", "NOM"}}));

    const std::vector<std::string> expected_log = {"Table ALPHA",
                                                   "Table BETA",
                                                   "Table CUSTOMER",
                                                   "Table LABEL1000",
                                                   "Table LOGISTICLABEL1000",
                                                   "Table ORDERLABEL1000",
                                                   "Table V_CLIENT",
                                                   "Champs de la table ALPHA",
                                                   "Champs de la table BETA",
                                                   "Champs de la table CUSTOMER",
                                                   "Champs de la table LABEL1000",
                                                   "Champs de la table LOGISTICLABEL1000",
                                                   "Champs de la table ORDERLABEL1000",
                                                   "Champs de la table V_CLIENT"};
    std::vector<std::string> logged;
    for (const LogLine& line : log_.lines())
        logged.push_back(line.text);
    EXPECT_EQ(logged, expected_log);
    // 14 events: one per table in the table pass and one per table in the field pass, 7 each.
    EXPECT_EQ(ui_.events_processed, 14);
}

// With an unrecognised kind neither pass runs its deletion, so the old row stays and nothing is
// logged.
TEST_F(FirebirdDictionaryTest, AnUnrecognisedKindDoesNothingNotEvenTheDeletion) {
    create("CREATE TABLE CUSTOMER (ID INTEGER);\n"
           "INSERT INTO RBTABLE VALUES ('OLD', 'Old');\n");
    dm_.gTypeBase = DatabaseKind::Unrecognised;

    generator_.TableGenerateItems();
    generator_.FieldGenerateItems();

    EXPECT_EQ(rows("SELECT TABLENAME FROM RBTABLE"), (Rows{{"OLD"}}));
    EXPECT_TRUE(log_.lines().empty());
}

// Columns are written one by one. ARTICLE's and MESURE's CODE rows are committed before POIDS
// stops the run, and ZONE is never reached. After the error the statement is unprepared and its
// transaction closed.
TEST_F(FirebirdDictionaryTest, AnUnmappedTypeStopsWithItsMessageKeepingWhatWasWritten) {
    create("CREATE TABLE ARTICLE (CODE VARCHAR(10));\n"
           "CREATE TABLE MESURE (CODE VARCHAR(10), POIDS FLOAT);\n"
           "CREATE TABLE ZONE (CODE VARCHAR(10));\n");

    try {
        generator_.FieldGenerateItems();
        FAIL() << "a FLOAT column must stop the generator";
    } catch (const DictionaryError& e) {
        EXPECT_STREQ(e.what(),
                     "Ce type de champs n'est pas géré !\rTable : MESURE Champ : POIDS : 10");
    }
    // Read from another connection: the rows written before the error are committed.
    db::Connection other;
    test::connect_firebird(other, base_);
    EXPECT_EQ(read_rows(other, "SELECT TABLENAME, FIELDNAME FROM RBFIELD"),
              (Rows{{"ARTICLE", "CODE"}, {"MESURE", "CODE"}}));
    EXPECT_FALSE(dm_.UniSqlRbField.prepared());
    EXPECT_FALSE(dm_.UniTrRbField.active());
}

// Deleting from a missing table passes silently, so the missing table first shows as the db::Error
// of the first insert.
TEST_F(FirebirdDictionaryTest, MissingDictionaryTableShowsAtTheFirstInsert) {
    base_ = folder_.path() / "bare.fdb";
    test::create_base_from_sql(base_, "CREATE TABLE CUSTOMER (ID INTEGER);\n");
    test::connect_firebird(dm_.UniConnectionUpdateV8, base_);
    dm_.gTypeBase = DatabaseKind::InterBase;

    EXPECT_NO_THROW(generator_.DeleteTable("RBTABLE"));
    EXPECT_THROW(generator_.TableGenerateItems(), db::Error);
}

// Watches, from a second connection, how many RbField rows are committed each time the
// generator lets the window repaint (once per described table, before its columns).
class CommitWatcher : public test::RecordingInteraction {
  public:
    // A separate connection sees only what the generator has committed.
    explicit CommitWatcher(const std::filesystem::path& base) {
        test::connect_firebird(other_, base);
    }
    // Called once per written table before its columns are inserted, so each count shows what was
    // committed before that entry.
    void process_events() override {
        test::RecordingInteraction::process_events();
        committed.push_back(read_rows(other_, "SELECT TABLENAME, FIELDNAME FROM RBFIELD").size());
    }
    std::vector<std::size_t> committed;

  private:
    db::Connection other_;
};

// Counts before each table: 0 for entries 1 to 50, 50 for entries 51 to 100, and 100 for entries
// 101 to 120. The last 20 rows are committed when the pass ends, giving 120.
TEST_F(FirebirdDictionaryTest, LongCataloguesAreCommittedEveryFiftyEntries) {
    // A001..A120 sort before RBFIELD and RBTABLE, which are counted but left out.
    std::string tables;
    for (int i = 1; i <= 120; ++i) {
        // Room for "A120" and its terminating null.
        char name[8];
        std::snprintf(name, sizeof name, "A%03d", i);
        tables += std::string("CREATE TABLE ") + name + " (ID INTEGER);\n";
    }
    create(tables);
    CommitWatcher watcher(base_);
    DictionaryGenerator generator(dm_, log_, watcher);

    generator.FieldGenerateItems();

    // One count per written table: the two left-out dictionary tables trigger no repaint.
    ASSERT_EQ(watcher.committed.size(), 120u);
    for (std::size_t entry = 1; entry <= 120; ++entry) {
        const std::size_t expected = entry <= 50 ? 0 : entry <= 100 ? 50 : 100;
        EXPECT_EQ(watcher.committed[entry - 1], expected) << "before entry " << entry;
    }
    db::Connection other;
    test::connect_firebird(other, base_);
    EXPECT_EQ(read_rows(other, "SELECT TABLENAME, FIELDNAME FROM RBFIELD").size(), 120u);
}

// SQL Server's catalogue views stood in for by an attached SQLite database named like them,
// so that the generator's SQL Server path runs through the ODBC backend for real.
TEST(SqlServerDictionary, RebuildsThroughTheOdbcBackend) {
    // Each statement runs and commits in its own transaction. ATTACH names the second SQLite file
    // INFORMATION_SCHEMA, so the generator's INFORMATION_SCHEMA.COLUMNS query finds this table.
    test::SqliteOdbcFile file;
    test::TempFolder folder("synchro-dictionary-odbc");
    TDMSynchro dm;
    dm.UniConnectionUpdateV8.settings.provider_name = "ODBC";
    dm.UniConnectionUpdateV8.settings.database = file.connection_string();
    dm.UniConnectionUpdateV8.connect();
    const auto catalogue = folder.path() / "information_schema.db";
    for (const std::string& sql : std::vector<std::string>{
             "CREATE TABLE RbTable (TABLENAME VARCHAR(60) PRIMARY KEY, TABLEALIAS VARCHAR(60))",
             "CREATE TABLE RbField (TABLENAME VARCHAR(60), FIELDNAME VARCHAR(60), FIELDALIAS "
             "VARCHAR(60), SELECTABLE CHAR(1), SEARCHABLE CHAR(1), SORTABLE CHAR(1), DATATYPE "
             "VARCHAR(60), AUTOSEARCH CHAR(1), MANDATORY CHAR(1))",
             "CREATE TABLE Customer (Id INT, Name NVARCHAR(256), Flag SMALLINT)",
             "CREATE VIEW Clients AS SELECT Name FROM Customer",
             "INSERT INTO RbTable VALUES ('CUSTOMER', 'stale')",
             "ATTACH DATABASE '" + catalogue.string() + "' AS INFORMATION_SCHEMA",
             "CREATE TABLE INFORMATION_SCHEMA.COLUMNS (TABLE_NAME VARCHAR(128), COLUMN_NAME "
             "VARCHAR(128), DATA_TYPE VARCHAR(128), CHARACTER_MAXIMUM_LENGTH INT, "
             "ORDINAL_POSITION INT)",
             "INSERT INTO INFORMATION_SCHEMA.COLUMNS VALUES ('Customer', 'Id', 'int', NULL, 1)",
             "INSERT INTO INFORMATION_SCHEMA.COLUMNS VALUES ('Customer', 'Name', 'nvarchar', 256, "
             "2)",
             "INSERT INTO INFORMATION_SCHEMA.COLUMNS VALUES ('Customer', 'Flag', 'smallint', NULL, "
             "3)"}) {
        db::Transaction tx(dm.UniConnectionUpdateV8);
        db::Statement statement(dm.UniConnectionUpdateV8, tx);
        statement.set_sql(sql);
        statement.execute();
        tx.commit();
    }
    // SqlServer selects the generator's INFORMATION_SCHEMA path.
    dm.gTypeBase = DatabaseKind::SqlServer;
    RunLog log;
    test::RecordingInteraction ui;
    DictionaryGenerator generator(dm, log, ui);

    generator.TableGenerateItems();
    generator.FieldGenerateItems();

    // RbTable names are upper-cased, while RbField below keeps the catalogue's mixed case. The
    // stale CUSTOMER row must have been deleted, since TABLENAME is a primary key and writing it
    // again would otherwise fail.
    EXPECT_EQ(read_rows(dm.UniConnectionUpdateV8,
                        "SELECT TABLENAME, TABLEALIAS FROM RbTable WHERE TABLENAME IN "
                        "('CUSTOMER', 'CLIENTS')"),
              (Rows{{"CUSTOMER", "Customer"}, {"CLIENTS", "Clients"}}));
    // Name, an nvarchar of 256, becomes memo, and smallint, being unlisted, gets an empty type
    // name.
    EXPECT_EQ(read_rows(dm.UniConnectionUpdateV8,
                        "SELECT TABLENAME, FIELDNAME, FIELDALIAS, DATATYPE FROM RbField "
                        "WHERE TABLENAME = 'Customer'"),
              (Rows{{"Customer", "Id", "Id", "dtInteger"},
                    {"Customer", "Name", "Name", "dtMemo"},
                    {"Customer", "Flag", "Flag", ""}}));
}

} // namespace
} // namespace synchro
