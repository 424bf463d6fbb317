/*
 * Runs StructureUpgrade against a fresh copy of the older company fixture, opened on the data
 * module's company connection as an InterBase base. The first test checks that the first upgrade
 * adds every column and logs its messages in order, and that a second upgrade logs nothing. Other
 * tests cover columns being written by another transaction right after the upgrade, and failures.
 * A dropped table gets a four-line error report while the other patches still apply, and a failed
 * ALTER still sends its follow-up. Further tests check follow-ups after an interrupted run and a
 * catalogue query that cannot run, which throws. The last tests cover GiveFieldDefinition on the
 * Firebird catalogue, preview mode and the DataTypeFromName mapping.
 */
#include "db/error.h"
#include "schema/structure_upgrade.h"
#include "support/firebird_base.h"
#include "support/temp_folder.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

namespace synchro {
namespace {

namespace fs = std::filesystem;

// The run-log lines of a successful first upgrade of the older company base, in order.
const std::vector<std::string> AllPatchMessages = {
    "Champs \"PARMANDATORYTAV\", \"PARTAVMIN\", \"PARTAVMAX\" de la table \"LIBELLESFISCAUX\" "
    "ajoutés",
    "Champs \"TIMCENTILISATIONCIEL\", \"TIMCATEGORIECIEL\" de la table \"TIMBRE\" ajoutés",
    "Longueur du champ \"FAMDESIGNATION\" de la table \"FAMILLE\" passée à 25",
    "Champ \"PARMANDATORYTAVDEMATVIN\" de la table \"LIBELLESFISCAUX\" ajouté",
    "Champ \"PARMANDATORYTAVDEMATVIN\" de la table \"LIBELLESFISCAUX\" initialisé",
    "Champ \"PRT_TYPEVITI\" de la table \"PRODUIT\" ajouté",
    "Champ \"PRT_TYPEVITI\" de la table \"PRODUIT\" initialisé",
    "Champ \"TIMCENTILISATIONDECLARVIN\" de la table \"TIMBRE\" ajouté",
    "Champs \"PARNUMISO\", \"PARNUMCIVC\" de la table \"COUNTRY\" ajoutés",
    "Champ \"UNVIDCIVC\" de la table \"UNITEVENTE\" ajouté",
    "Champ \"TIMCODEUNITEVENTE\" de la table \"TIMBRE\" ajouté",
};

// A company base in its older form, created from the fixture and opened embedded on the
// data module's company connection, as the company loop opens a Firebird company.
class OlderCompanyBase : public ::testing::Test {
  protected:
    // Each test gets its own copy of the fixture in a temporary folder, so every test starts from
    // the unpatched base. The InterBase kind selects the Firebird catalogue query, as the SQL
    // Server test below shows by switching it.
    void SetUp() override {
        test::connect_firebird(dm.UniConnectionUpdateV8,
                               test::copy_fixture_base("company", folder.path() / "company.fdb"));
        dm.gTypeBase = DatabaseKind::InterBase;
    }

    // The connection is closed so the base file is released before the temporary folder goes.
    void TearDown() override { dm.UniConnectionUpdateV8.disconnect(); }

    void execute(const std::string& sql) { test::execute(dm.UniConnectionUpdateV8, sql); }
    db::Value scalar(const std::string& sql) { return test::scalar(dm.UniConnectionUpdateV8, sql); }

    // The catalogue view of one column. The length is in bytes, and charset is trimmed.
    struct CatalogueColumn {
        int type = 0; // RDB$FIELD_TYPE; 0 when the column is missing
        int length = 0;
        std::string charset;
    };

    // Runs in its own read-committed transaction, so it sees what the upgrade has committed on the
    // same connection. The LEFT JOIN keeps columns that have no character set, which the tests
    // expect as an empty charset.
    CatalogueColumn catalogue(const std::string& table, const std::string& column) {
        db::Transaction transaction(dm.UniConnectionUpdateV8, {true, db::Isolation::ReadCommitted});
        db::Query query(dm.UniConnectionUpdateV8, transaction);
        query.set_sql("SELECT f.RDB$FIELD_TYPE AS FTYPE, f.RDB$FIELD_LENGTH AS FLENGTH, "
                      "cs.RDB$CHARACTER_SET_NAME AS FCHARSET "
                      "FROM RDB$RELATION_FIELDS r JOIN RDB$FIELDS f "
                      "ON f.RDB$FIELD_NAME = r.RDB$FIELD_SOURCE "
                      "LEFT JOIN RDB$CHARACTER_SETS cs "
                      "ON cs.RDB$CHARACTER_SET_ID = f.RDB$CHARACTER_SET_ID "
                      "WHERE r.RDB$RELATION_NAME = :T AND r.RDB$FIELD_NAME = :C");
        query.param("T").set_string(table);
        query.param("C").set_string(column);
        query.open();
        CatalogueColumn found;
        // A missing column leaves every member at its default, so type 0 marks it.
        if (!query.eof()) {
            found.type = static_cast<int>(query.field("FTYPE").as_integer());
            found.length = static_cast<int>(query.field("FLENGTH").as_integer());
            found.charset = query.field("FCHARSET").as_string();
            // Firebird pads catalogue names with blanks, for example "WIN1252" padded to the field
            // width. If the value were all blanks, find_last_not_of would give npos, and npos + 1
            // wraps to 0, which erases everything.
            found.charset.erase(found.charset.find_last_not_of(' ') + 1);
        }
        query.close();
        transaction.commit();
        return found;
    }

    // Keeps only the texts and drops the colours, so whole logs can be compared with string
    // vectors.
    std::vector<std::string> texts() const {
        std::vector<std::string> lines;
        for (const LogLine& line : log.lines())
            lines.push_back(line.text);
        return lines;
    }

    // Index of the first line with this text, or -1.
    int line_of(const std::string& text) const {
        const auto& lines = log.lines();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].text == text)
                return static_cast<int>(i);
        }
        return -1;
    }

    // The four-line report of a refused statement starts at `at`.
    void expect_error_report_at(int at, const std::string& statement) const {
        ASSERT_GE(at, 1) << "no report of: " << statement;
        const auto& lines = log.lines();
        // This keeps the message line and the trailing blank line in range before they are read.
        ASSERT_LT(at + 2, static_cast<int>(lines.size()));
        EXPECT_EQ(lines[at - 1], (LogLine{""}));
        EXPECT_EQ(lines[at].color, LogColor::Red);
        EXPECT_EQ(lines[at + 1].color, LogColor::Red);
        EXPECT_FALSE(lines[at + 1].text.empty()) << "the database's message";
        EXPECT_EQ(lines[at + 2], (LogLine{""}));
    }

    // Members are built in declaration order, so dm and log exist before requests and upgrade take
    // references to them.
    test::TempFolder folder{"schema-test"};
    TDMSynchro dm;
    RunLog log;
    RequestHelpers requests{dm, log};
    DialectKeywords keywords = DialectKeywords::Firebird();
    StructureUpgrade upgrade{dm, requests, log, keywords};
};

// These are the Firebird RDB$FIELD_TYPE codes that the catalogue tests compare against.
constexpr int Integer = 8, DoublePrecision = 27, Varchar = 37;

TEST_F(OlderCompanyBase, FirstUpgradeAddsEveryColumnWithItsMessagesAndTheSecondDoesNothing) {
    // True means that every patch succeeded.
    EXPECT_TRUE(upgrade.UpgradeSocietyStructure());
    EXPECT_EQ(texts(), AllPatchMessages);
    // Successful patches log in the default colour only. Red is kept for error reports.
    for (const LogLine& line : log.lines())
        EXPECT_EQ(line.color, LogColor::Default) << line.text;

    struct Expected {
        std::string table, column;
        int type, length;
        std::string charset;
    };
    // NUMERIC(15,5) columns read back as DoublePrecision with 8 bytes, and integer columns have no
    // character set. FAMDESIGNATION reads 25, the widened length.
    const std::vector<Expected> columns = {
        {"LIBELLESFISCAUX", "PARMANDATORYTAV", Integer, 4, ""},
        {"LIBELLESFISCAUX", "PARTAVMIN", DoublePrecision, 8, ""},
        {"LIBELLESFISCAUX", "PARTAVMAX", DoublePrecision, 8, ""},
        {"LIBELLESFISCAUX", "PARMANDATORYTAVDEMATVIN", Integer, 4, ""},
        {"TIMBRE", "TIMCENTILISATIONCIEL", Varchar, 15, "WIN1252"},
        {"TIMBRE", "TIMCATEGORIECIEL", Varchar, 15, "WIN1252"},
        {"TIMBRE", "TIMCENTILISATIONDECLARVIN", Varchar, 15, "WIN1252"},
        {"TIMBRE", "TIMCODEUNITEVENTE", Varchar, 3, "WIN1252"},
        {"FAMILLE", "FAMDESIGNATION", Varchar, 25, "WIN1252"},
        {"PRODUIT", "PRT_TYPEVITI", Integer, 4, ""},
        {"COUNTRY", "PARNUMISO", Varchar, 3, "WIN1252"},
        {"COUNTRY", "PARNUMCIVC", Varchar, 3, "WIN1252"},
        {"UNITEVENTE", "UNVIDCIVC", Varchar, 3, "WIN1252"},
    };
    for (const Expected& expected : columns) {
        SCOPED_TRACE(expected.table + "." + expected.column);
        const CatalogueColumn found = catalogue(expected.table, expected.column);
        EXPECT_EQ(found.type, expected.type);
        EXPECT_EQ(found.length, expected.length);
        EXPECT_EQ(found.charset, expected.charset);
    }

    // The rows that existed before hold 0, not null, in the new integer columns.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM LIBELLESFISCAUX WHERE PARMANDATORYTAVDEMATVIN IS NULL")
                  .as_integer(),
              0);
    // This needs at least one LIBELLESFISCAUX row in the fixture, so that the follow-up has had
    // rows to fill.
    EXPECT_GT(scalar("SELECT COUNT(*) FROM LIBELLESFISCAUX WHERE PARMANDATORYTAVDEMATVIN = 0")
                  .as_integer(),
              0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM PRODUIT WHERE PRT_TYPEVITI IS NULL").as_integer(), 0);
    // Every product holds 0, which means the follow-up reached all rows.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM PRODUIT WHERE PRT_TYPEVITI = 0").as_integer(),
              scalar("SELECT COUNT(*) FROM PRODUIT").as_integer());
    // Widening keeps the text that was there.
    EXPECT_EQ(scalar("SELECT FAMDESIGNATION FROM FAMILLE WHERE FAMCODE = 'VT'").as_string(),
              "Vins tranquilles");

    log.clear();
    // A repeat run finds every added column through its existence test and FAMDESIGNATION already
    // at 25, so it sends nothing and logs nothing.
    EXPECT_TRUE(upgrade.UpgradeSocietyStructure());
    EXPECT_TRUE(log.lines().empty()) << log.text();
}

TEST_F(OlderCompanyBase, PatchedColumnsAreWritableRightAfterByAnotherTransaction) {
    ASSERT_TRUE(upgrade.UpgradeSocietyStructure()) << log.text();

    // The reference tables write through their own statement and transaction, on the same
    // connection that is still open.
    auto& statement = dm.UniSQLUpdateTable;
    // This is the statement that the reference tables use, not the one the upgrade sent its
    // patches on.
    statement.set_sql("UPDATE LIBELLESFISCAUX SET PARTAVMIN = :PARTAVMIN, "
                      "PARMANDATORYTAVDEMATVIN = :DEMAT WHERE PARCODEPARAM = 'VT'");
    // Parameters are declared with their types before values are set.
    statement.declare("PARTAVMIN", db::DataType::Float);
    statement.declare("DEMAT", db::DataType::Integer);
    statement.param("PARTAVMIN").set_float(8.5);
    statement.param("DEMAT").set_integer(1);
    statement.execute();
    statement.set_sql("UPDATE TIMBRE SET TIMCODEUNITEVENTE = 'BTL', "
                      "TIMCENTILISATIONCIEL = 'CIEL-0123456' WHERE TIMCODE = 'CRD75'");
    statement.execute();
    // 'Vins tranquilles rouges' is 23 characters, which only fits once the former length of 20 has
    // been widened to 25.
    statement.set_sql("UPDATE FAMILLE SET FAMDESIGNATION = 'Vins tranquilles rouges' "
                      "WHERE FAMCODE = 'VT'");
    statement.execute();
    // The writes are committed on the update-or-insert transaction. The reads below run in
    // separate transactions and see them only after this commit.
    dm.UniTrSQLUpdateOrInsertTable.commit();

    EXPECT_EQ(scalar("SELECT PARTAVMIN FROM LIBELLESFISCAUX WHERE PARCODEPARAM = 'VT'").as_float(),
              8.5);
    EXPECT_EQ(scalar("SELECT TIMCENTILISATIONCIEL FROM TIMBRE WHERE TIMCODE = 'CRD75'").as_string(),
              "CIEL-0123456");
    EXPECT_EQ(scalar("SELECT TIMCODEUNITEVENTE FROM TIMBRE WHERE TIMCODE = 'CRD75'").as_string(),
              "BTL");
    EXPECT_EQ(
        scalar("SELECT PARMANDATORYTAVDEMATVIN FROM LIBELLESFISCAUX WHERE PARCODEPARAM = 'VT'")
            .as_integer(),
        1);
    EXPECT_EQ(scalar("SELECT FAMDESIGNATION FROM FAMILLE WHERE FAMCODE = 'VT'").as_string(),
              "Vins tranquilles rouges");
}

TEST_F(OlderCompanyBase, AMissingTableIsReportedAndTheOtherPatchesStillApply) {
    execute("DROP TABLE COUNTRY");
    // False reports that at least one patch failed. It is not an exception.
    EXPECT_FALSE(upgrade.UpgradeSocietyStructure());
    const std::string alter = "ALTER TABLE COUNTRY  ADD PARNUMISO  VARCHAR(3)   CHARACTER SET "
                              "WIN1252   COLLATE PXW_INTL850 , ADD  PARNUMCIVC  VARCHAR(3)   "
                              "CHARACTER SET WIN1252   COLLATE PXW_INTL850 ";
    expect_error_report_at(line_of("Erreur sur la requête : " + alter), alter);
    EXPECT_EQ(line_of("Champs \"PARNUMISO\", \"PARNUMCIVC\" de la table \"COUNTRY\" ajoutés"), -1);
    // Every patch that does not touch COUNTRY still logs its success, including the patches listed
    // after the failed one.
    for (const std::string& message : AllPatchMessages) {
        if (message.find("COUNTRY") == std::string::npos) {
            EXPECT_NE(line_of(message), -1) << message;
        }
    }
    // Patches before and after the failure are committed despite its rollback.
    EXPECT_EQ(catalogue("LIBELLESFISCAUX", "PARMANDATORYTAVDEMATVIN").type, Integer);
    EXPECT_EQ(catalogue("TIMBRE", "TIMCENTILISATIONDECLARVIN").length, 15);
    EXPECT_EQ(catalogue("UNITEVENTE", "UNVIDCIVC").length, 3);
    EXPECT_EQ(catalogue("TIMBRE", "TIMCODEUNITEVENTE").length, 3);
    // The final line returns to the default colour.
    EXPECT_EQ(log.lines().back().color, LogColor::Default);
}

TEST_F(OlderCompanyBase, AFailedAlterOfTheDefaultedColumnStillSendsItsUpdate) {
    // Dropping LIBELLESFISCAUX makes both its patches fail. This test follows the one that has an
    // UPDATE.
    execute("DROP TABLE LIBELLESFISCAUX");
    EXPECT_FALSE(upgrade.UpgradeSocietyStructure());
    const std::string alter =
        "ALTER TABLE LIBELLESFISCAUX ADD PARMANDATORYTAVDEMATVIN   INTEGER  DEFAULT 0 ";
    const std::string update = "UPDATE LIBELLESFISCAUX SET PARMANDATORYTAVDEMATVIN = 0  WHERE "
                               "PARMANDATORYTAVDEMATVIN IS NULL;";
    const int alter_report = line_of("Erreur sur la requête : " + alter);
    const int update_report = line_of("Erreur sur la requête : " + update);
    expect_error_report_at(alter_report, alter);
    expect_error_report_at(update_report, update);
    // With a four-line report for the ALTER, an offset of 4 puts the UPDATE's statement line
    // immediately after the ALTER's trailing blank line.
    EXPECT_EQ(update_report, alter_report + 4) << "the update follows its alter at once";
    EXPECT_EQ(
        line_of("Champ \"PARMANDATORYTAVDEMATVIN\" de la table \"LIBELLESFISCAUX\" initialisé"),
        -1);
    // The next patch is applied as usual.
    EXPECT_EQ(line_of("Champ \"PRT_TYPEVITI\" de la table \"PRODUIT\" ajouté"), update_report + 3);
}

// A run killed right after "Champ "PRT_TYPEVITI" de la table "PRODUIT" ajouté" (and its
// twin on LIBELLESFISCAUX): the columns exist, the rows still hold null, and a user has since
// set one product's value. The other patches of the older base are still to come.
TEST_F(OlderCompanyBase, AColumnLeftNullByAnInterruptedRunIsInitialisedByTheNextOne) {
    // Only the ALTERs of the patches with a follow-up are sent, without their UPDATEs, which
    // leaves the new columns null.
    for (const ColumnPatch& patch : ColumnPatches())
        if (!patch.follow_up.empty())
            execute(StatementText(patch, keywords));
    // More than one null product is needed so that, after one is set below, some nulls remain for
    // the follow-up.
    ASSERT_GT(scalar("SELECT COUNT(*) FROM PRODUIT WHERE PRT_TYPEVITI IS NULL").as_integer(), 1);
    ASSERT_GT(scalar("SELECT COUNT(*) FROM LIBELLESFISCAUX WHERE PARMANDATORYTAVDEMATVIN IS NULL")
                  .as_integer(),
              0);
    const std::string product = scalar("SELECT MIN(PRTCODEPRODUIT) FROM PRODUIT").as_string();
    // The value 3 must survive, because the follow-up only fills rows that are null.
    execute("UPDATE PRODUIT SET PRT_TYPEVITI = 3 WHERE PRTCODEPRODUIT = '" + product + "'");

    EXPECT_TRUE(upgrade.UpgradeSocietyStructure());
    const std::vector<std::string> lines = texts();
    const std::vector<std::string> repaired = {
        "Champ \"PARMANDATORYTAVDEMATVIN\" de la table \"LIBELLESFISCAUX\" initialisé",
        "Champ \"PRT_TYPEVITI\" de la table \"PRODUIT\" initialisé"};
    for (const std::string& line : repaired)
        EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << log.text();
    // The column already exists, so there is no "ajouté" line, yet the follow-up still runs once
    // for the null rows.
    EXPECT_EQ(line_of("Champ \"PRT_TYPEVITI\" de la table \"PRODUIT\" ajouté"), -1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM PRODUIT WHERE PRT_TYPEVITI IS NULL").as_integer(), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM LIBELLESFISCAUX WHERE PARMANDATORYTAVDEMATVIN IS NULL")
                  .as_integer(),
              0);
    EXPECT_EQ(scalar("SELECT PRT_TYPEVITI FROM PRODUIT WHERE PRTCODEPRODUIT = '" + product + "'")
                  .as_integer(),
              3);
    // All products but the one set to 3 now hold 0.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM PRODUIT WHERE PRT_TYPEVITI = 0").as_integer(),
              scalar("SELECT COUNT(*) FROM PRODUIT").as_integer() - 1);

    // Once repaired there is nothing left to do.
    log.clear();
    // With no nulls left, the follow-ups are not sent again and nothing is logged.
    EXPECT_TRUE(upgrade.UpgradeSocietyStructure());
    EXPECT_TRUE(log.lines().empty()) << log.text();
}

TEST_F(OlderCompanyBase, AnUnreadableCatalogueStopsTheUpgradeWithTheQueryError) {
    // The other kind's catalogue query cannot run on a Firebird base.
    dm.gTypeBase = DatabaseKind::SqlServer;
    // A catalogue failure is thrown as db::Error rather than turned into a false result.
    EXPECT_THROW(upgrade.UpgradeSocietyStructure(), db::Error);

    const int report =
        line_of("Erreur sur la requête : " +
                FieldDefinitionQuery(DatabaseKind::SqlServer, "FAMILLE", "FAMDESIGNATION"));
    expect_error_report_at(report, "catalogue query");
    // Patches 1 and 2 went before it; none after it ran.
    EXPECT_EQ(line_of(AllPatchMessages[0]), 0);
    EXPECT_EQ(line_of(AllPatchMessages[1]), 1);
    // The log ends with the report's trailing blank line, so no later patch logged anything.
    EXPECT_EQ(static_cast<int>(log.lines().size()), report + 3);
    // Type 0 means PRT_TYPEVITI, from a later patch, was never added.
    EXPECT_EQ(catalogue("PRODUIT", "PRT_TYPEVITI").type, 0);
    // The query and its transaction are closed even though the upgrade threw.
    EXPECT_FALSE(dm.QuSelectRequest.active());
    EXPECT_FALSE(dm.UniTrSelectRequest.active());
}

TEST_F(OlderCompanyBase, GiveFieldDefinitionReadsTheFirebirdCatalogue) {
    // PROBE adds a default with NOT NULL, a FLOAT and a scaled NUMERIC, which the fixture tables
    // do not cover.
    execute("CREATE TABLE PROBE (COUNTER INTEGER DEFAULT 7 NOT NULL, RATE FLOAT, "
            "AMOUNT NUMERIC(15,5))");
    const TTypeField empty{};
    struct Case {
        std::string table, column;
        TTypeField expected;
    };
    // The order of each expected field is FieldName, DataType, DataLength, Default, DefaultValue,
    // NotNull, FBCharSet, FBCollate and Scale, as compared below. FAMDESIGNATION shows its fixture
    // length of 20, before widening.
    const std::vector<Case> cases = {
        {"FAMILLE",
         "FAMDESIGNATION",
         {"FAMDESIGNATION", TDataType::dt_VARCHAR, 20, false, "", false, "WIN1252", "PXW_INTL850",
          0}},
        {"FAMILLE",
         "FAMCODE",
         {"FAMCODE", TDataType::dt_VARCHAR, 10, false, "", true, "WIN1252", "PXW_INTL850", 0}},
        {"PROBE",
         "COUNTER",
         {"COUNTER", TDataType::dt_INTEGER, 4, true, "DEFAULT 7", true, "", "", 0}},
        {"PROBE", "AMOUNT", {"AMOUNT", TDataType::dt_NUMERIC, 8, false, "", false, "", "", 5}},
        // FLOAT is named by a text that is no enumerator.
        {"PROBE", "RATE", {"RATE", UnnamedDataType, 4, false, "", false, "", "", 0}},
        // The catalogue holds unquoted names in upper case only.
        {"famille", "famdesignation", empty},
        {"FAMILLE", "NOSUCHCOLUMN", empty},
        {"NOSUCHTABLE", "FAMDESIGNATION", empty},
        // A quote in a name is only ever compared.
        {"FAMILLE' OR '1'='1", "FAMDESIGNATION", empty},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table + "." + c.column);
        TTypeField field;
        // The value -1 can only end up as 0 if the lookup resets the length, so a missing column
        // is shown to reset every field.
        field.DataLength = -1; // every field is written, also for a missing column
        upgrade.GiveFieldDefinition(c.table, c.column, field);
        EXPECT_EQ(field.FieldName, c.expected.FieldName);
        EXPECT_EQ(field.DataType, c.expected.DataType);
        EXPECT_EQ(field.DataLength, c.expected.DataLength);
        EXPECT_EQ(field.Default, c.expected.Default);
        EXPECT_EQ(field.DefaultValue, c.expected.DefaultValue);
        EXPECT_EQ(field.NotNull, c.expected.NotNull);
        EXPECT_EQ(field.FBCharSet, c.expected.FBCharSet);
        EXPECT_EQ(field.FBCollate, c.expected.FBCollate);
        EXPECT_EQ(field.Scale, c.expected.Scale);
        // The select query is closed after each lookup, including lookups that find no column.
        EXPECT_FALSE(dm.QuSelectRequest.active());
        EXPECT_FALSE(dm.UniTrSelectRequest.active());
    }
    // Lookups do not log, even when the column is missing.
    EXPECT_TRUE(log.lines().empty()) << log.text();
}

// A preview tests every patch as a run does and sends none: in read-only transactions, the
// base keeps every column and row, and the run log says what each patch would do. What it
// plans is how the run leaves the columns: their types, and 0 in the rows a follow-up fills.
TEST_F(OlderCompanyBase, APreviewSaysWhatEachPatchWouldDoAndChangesNothing) {
    // The whole base is dumped so that any change to a row or to the schema shows.
    const auto before = test::dump_base(dm.UniConnectionUpdateV8.settings.database);
    dm.SetPreview(true);
    EXPECT_TRUE(upgrade.UpgradeSocietyStructure(true)) << log.text();
    EXPECT_EQ(test::dump_base(dm.UniConnectionUpdateV8.settings.database), before);
    EXPECT_EQ(texts(),
              (std::vector<std::string>{
                  "Champs \"PARMANDATORYTAV\", \"PARTAVMIN\", \"PARTAVMAX\" de la table "
                  "\"LIBELLESFISCAUX\" seraient ajoutés",
                  "Champs \"TIMCENTILISATIONCIEL\", \"TIMCATEGORIECIEL\" de la table \"TIMBRE\" "
                  "seraient ajoutés",
                  "Longueur du champ \"FAMDESIGNATION\" de la table \"FAMILLE\" serait passée à 25",
                  "Champ \"PARMANDATORYTAVDEMATVIN\" de la table \"LIBELLESFISCAUX\" serait ajouté",
                  "Champ \"PARMANDATORYTAVDEMATVIN\" de la table \"LIBELLESFISCAUX\" serait "
                  "initialisé",
                  "Champ \"PRT_TYPEVITI\" de la table \"PRODUIT\" serait ajouté",
                  "Champ \"PRT_TYPEVITI\" de la table \"PRODUIT\" serait initialisé",
                  "Champ \"TIMCENTILISATIONDECLARVIN\" de la table \"TIMBRE\" serait ajouté",
                  "Champs \"PARNUMISO\", \"PARNUMCIVC\" de la table \"COUNTRY\" seraient ajoutés",
                  "Champ \"UNVIDCIVC\" de la table \"UNITEVENTE\" serait ajouté",
                  "Champ \"TIMCODEUNITEVENTE\" de la table \"TIMBRE\" serait ajouté",
              }));
    // changes() holds exactly the lines that the preview logged.
    EXPECT_EQ(upgrade.changes(), texts());
    // This equals the nine patches, and it is fewer than the thirteen planned columns.
    EXPECT_EQ(upgrade.columns_changed(), 9u);

    struct Planned {
        std::string table, column;
        bool exists;
        std::string type;
        int byte_length;
        db::Value filled;
    };
    const std::string text15 = "VARCHAR(15) CHARACTER SET WIN1252";
    const std::string text3 = "VARCHAR(3) CHARACTER SET WIN1252";
    // Entries come in patch order, with a patch's columns in statement order. Added columns have
    // exists false and byte_length 0. The widened column has exists true and its new length of 25.
    // filled is 0 only where a follow-up would set the null rows.
    const std::vector<Planned> expected = {
        {"LIBELLESFISCAUX", "PARMANDATORYTAV", false, "INTEGER", 0, {}},
        {"LIBELLESFISCAUX", "PARTAVMIN", false, "NUMERIC(15,5)", 0, {}},
        {"LIBELLESFISCAUX", "PARTAVMAX", false, "NUMERIC(15,5)", 0, {}},
        {"TIMBRE", "TIMCENTILISATIONCIEL", false, text15, 0, {}},
        {"TIMBRE", "TIMCATEGORIECIEL", false, text15, 0, {}},
        {"FAMILLE", "FAMDESIGNATION", true, "VARCHAR(25) CHARACTER SET WIN1252", 25, {}},
        {"LIBELLESFISCAUX", "PARMANDATORYTAVDEMATVIN", false, "INTEGER", 0, 0},
        {"PRODUIT", "PRT_TYPEVITI", false, "INTEGER", 0, 0},
        {"TIMBRE", "TIMCENTILISATIONDECLARVIN", false, text15, 0, {}},
        {"COUNTRY", "PARNUMISO", false, text3, 0, {}},
        {"COUNTRY", "PARNUMCIVC", false, text3, 0, {}},
        {"UNITEVENTE", "UNVIDCIVC", false, text3, 0, {}},
        {"TIMBRE", "TIMCODEUNITEVENTE", false, text3, 0, {}},
    };
    ASSERT_EQ(upgrade.planned().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const PlannedColumn& planned = upgrade.planned()[i];
        SCOPED_TRACE(planned.table + "." + planned.column);
        EXPECT_EQ(planned.table, expected[i].table);
        EXPECT_EQ(planned.column, expected[i].column);
        EXPECT_EQ(planned.exists, expected[i].exists);
        EXPECT_EQ(planned.type, expected[i].type);
        EXPECT_EQ(planned.byte_length, expected[i].byte_length);
        EXPECT_EQ(planned.filled, expected[i].filled);
    }

    // Once the columns are there, a run stopped before a follow-up left its rows null: the
    // preview plans the follow-up alone, and that the null rows will hold 0.
    dm.SetPreview(false);
    // The columns are added for real first, and then the PRODUIT values are made null, as an
    // interrupted run would leave them.
    ASSERT_TRUE(upgrade.UpgradeSocietyStructure()) << log.text();
    execute("UPDATE PRODUIT SET PRT_TYPEVITI = NULL");
    log.clear();
    dm.SetPreview(true);
    EXPECT_TRUE(upgrade.UpgradeSocietyStructure(true));
    EXPECT_EQ(texts(), (std::vector<std::string>{
                           "Champ \"PRT_TYPEVITI\" de la table \"PRODUIT\" serait initialisé"}));
    // No column would be added or widened, so the count is 0 while one follow-up is planned.
    EXPECT_EQ(upgrade.columns_changed(), 0u);
    ASSERT_EQ(upgrade.planned().size(), 1u);
    EXPECT_TRUE(upgrade.planned()[0].exists);
    // An empty type means that the column's type is not planned to change.
    EXPECT_EQ(upgrade.planned()[0].type, "");
    EXPECT_EQ(upgrade.planned()[0].filled, db::Value(0));
    // The preview left every product null.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM PRODUIT WHERE PRT_TYPEVITI IS NULL").as_integer(),
              scalar("SELECT COUNT(*) FROM PRODUIT").as_integer());
}

// DataTypeFromName maps each exact enumerator name to its enumerator and every other text to
// UnnamedDataType. The match is case-sensitive and allows no trailing blank.
TEST(DataTypeNames, EveryEnumeratorIsFoundByItsNameAndOtherTextsFallOutside) {
    const std::vector<std::pair<std::string, TDataType>> names = {
        {"dt_BLOB", TDataType::dt_BLOB},         {"dt_CHAR", TDataType::dt_CHAR},
        {"dt_CSTRING", TDataType::dt_CSTRING},   {"dt_D_FLOAT", TDataType::dt_D_FLOAT},
        {"dt_INT64", TDataType::dt_INT64},       {"dt_INTEGER", TDataType::dt_INTEGER},
        {"dt_DOUBLE", TDataType::dt_DOUBLE},     {"dt_QUAD", TDataType::dt_QUAD},
        {"dt_SMALLINT", TDataType::dt_SMALLINT}, {"dt_DATE", TDataType::dt_DATE},
        {"dt_TIME", TDataType::dt_TIME},         {"dt_TIMESTAMP", TDataType::dt_TIMESTAMP},
        {"dt_VARCHAR", TDataType::dt_VARCHAR},   {"dt_UNKNOWN", TDataType::dt_UNKNOWN},
        {"dt_NUMERIC", TDataType::dt_NUMERIC},
    };
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(DataTypeFromName(names[i].first), names[i].second);
        // The pairs are listed in ordinal order, so the i-th name must be enumerator number i,
        // from dt_BLOB at 0 to dt_NUMERIC at 14.
        EXPECT_EQ(static_cast<std::size_t>(names[i].second), i) << "ordinal of " << names[i].first;
    }
    for (const char* other : {"dt_FLOAT", "", "DT_VARCHAR", "dt_VARCHAR "})
        EXPECT_EQ(DataTypeFromName(other), UnnamedDataType) << other;
    // UnnamedDataType is 15, which is one past the last enumerator, dt_NUMERIC at 14.
    EXPECT_EQ(static_cast<int>(UnnamedDataType), 15);
}

} // namespace
} // namespace synchro
