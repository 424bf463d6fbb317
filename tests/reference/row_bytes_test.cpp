#include "db/firebird/firebird_backend.h"
#include "platform/path_text.h"
#include "reference_bases.h"

#include <gtest/gtest.h>

namespace synchro::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Tax periods in bases of the third dialect, where a NUMERIC(15,5) is a 64-bit integer with
// five decimals and DATE a date alone. Rows whose values need no converting are compared and
// written by their bytes; what they store must be what reading their values always stored.
class RowsByBytes : public ::testing::Test {
  protected:
    static void connect(db::Connection& connection, const std::filesystem::path& base) {
        connection.settings = firebird_settings(base);
        for (auto& option : connection.settings.specific_options)
            if (option == "InterBase.SQLDialect=1")
                option = "InterBase.SQLDialect=3";
        connection.connect();
    }

    static void run(const std::filesystem::path& base, const std::string& sql) {
        db::Connection connection;
        connect(connection, base);
        db::firebird::run_script(connection, sql);
    }

    static void create(const std::filesystem::path& base, const std::string& table,
                       const std::string& rows) {
        db::firebird::CreateOptions options;
        options.dialect = 3;
        options.forced_writes = false;
        db::firebird::create_database(platform::path_to_utf8(base), options);
        run(base, table + ";\n" + rows);
    }

    // The company's periods with every value as the base writes it out in full.
    static Rows stored(const std::filesystem::path& base) {
        db::Connection connection;
        connect(connection, base);
        return text_rows(connection,
                         "SELECT TAPCODE, CAST(TAPVESMIN AS VARCHAR(30)), CAST(TAPENDDATE AS "
                         "VARCHAR(30)), CAST(TAPTAUX AS VARCHAR(40)), TAPCREATEDBYUSER, '[' || "
                         "TAPCREATOR || ']', CAST(TAPENTRYDATE AS VARCHAR(30)), "
                         "CAST(TAPVESMAX AS VARCHAR(30)) FROM TAXEPERIOD ORDER BY 1, 2");
    }

    TableCounts synchronise() {
        connect(dm.UniConnectionBaseRef, reference);
        connect(dm.UniConnectionUpdateV8, company);
        sync.SynchronizeTable("TAXEPERIOD");
        dm.UniConnectionBaseRef.disconnect();
        dm.UniConnectionUpdateV8.disconnect();
        return sync.counts().tables.back();
    }

    TempFolder folder{"rows-by-bytes"};
    std::filesystem::path reference = folder.path() / "reference.fdb";
    std::filesystem::path company = folder.path() / "company.fdb";
    TDMSynchro dm;
    RunLog log;
    RecordingInteraction ui;
    InstallationBackup files{log, ui};
    ReferenceSynchronizer sync{dm, log, ui, files};
};

std::string period_table(const std::string& end_date, const std::string& rate,
                         const std::string& creator, const std::string& maximum) {
    return "CREATE TABLE TAXEPERIOD (TAPCODE VARCHAR(10) CHARACTER SET WIN1252 NOT NULL COLLATE "
           "PXW_INTL850, TAPBEGINDATE TIMESTAMP NOT NULL, TAPENDDATE " +
           end_date + ", TAPTAUX " + rate + ", TAPCREATEDBYUSER INTEGER, TAPCREATOR " + creator +
           ", TAPENTRYDATE TIMESTAMP, TAPLASTMODIFDATE TIMESTAMP, TAPVESMIN NUMERIC(15,5), "
           "TAPVESMAX " +
           maximum + ")";
}

struct Layout {
    std::string what;
    std::string reference_table;
    std::string company_table;
    Rows expected; // after the first pass
};

// Three periods: every value null (each arrives as what a null reads as), values at the
// edges of their types (a decimal of 16 digits, which the rule passes as a double and the base
// rounds back; a time to the ten-thousandth; an accent and a trailing blank), and one
// that differs from the second only by a hundred-thousandth of its minimum.
const char* const ReferenceRows = R"(
INSERT INTO TAXEPERIOD (TAPCODE, TAPBEGINDATE, TAPVESMIN) VALUES ('A', '2024-01-01', 0);
INSERT INTO TAXEPERIOD VALUES ('B', '2024-01-01', CAST('2024-12-31 23:59:59.1234' AS TIMESTAMP),
  12345678901.23456,
  -3, 'Société ', '2023-12-20', '2023-12-20 10:00:00', 0, 1.5);
INSERT INTO TAXEPERIOD VALUES ('B', '2024-01-01', '2024-12-31', -0.00001, 7, 'x', '2023-12-20',
  NULL, 0.00001, NULL);
)";

TEST_F(RowsByBytes, StoreWhatReadingTheirValuesStoresAndAreThenLeftAlone) {
    const std::string text = "VARCHAR(30) CHARACTER SET WIN1252";
    // What the layouts with decimals as integers and timestamps store.
    const Rows decimal_rows = {{"A", "0.00000", "1899-12-30 00:00:00.0000", "0.00000", "0", "[]",
                                "1899-12-30 00:00:00.0000", "0.00000"},
                               {"B", "0.00000", "2024-12-31 23:59:59.1234", "12345678901.23456",
                                "-3", "[Société ]", "2023-12-20 00:00:00.0000", "1.50000"},
                               {"B", "0.00001", "2024-12-31 00:00:00.0000", "-0.00001", "7", "[x]",
                                "2023-12-20 00:00:00.0000", "0.00000"}};
    const std::vector<Layout> layouts = {
        {"decimals as integers, timestamps",
         period_table("TIMESTAMP", "NUMERIC(15,5)", text, "NUMERIC(15,5)"),
         period_table("TIMESTAMP", "NUMERIC(15,5)", text, "NUMERIC(15,5)"), decimal_rows},
        {"dates alone, fixed texts, small decimals, floating rates",
         period_table("DATE", "DOUBLE PRECISION", "CHAR(9) CHARACTER SET WIN1252", "NUMERIC(4,1)"),
         period_table("DATE", "DOUBLE PRECISION", "CHAR(9) CHARACTER SET WIN1252", "NUMERIC(4,1)"),
         {{"A", "0.00000", "1899-12-30", "0.000000000000000", "0", "[         ]",
           "1899-12-30 00:00:00.0000", "0.0"},
          {"B", "0.00000", "2024-12-31", "12345678901.23456", "-3", "[Société  ]",
           "2023-12-20 00:00:00.0000", "1.5"},
          {"B", "0.00001", "2024-12-31", "-1.000000000000000e-05", "7", "[x        ]",
           "2023-12-20 00:00:00.0000", "0.0"}}},
        // Not laid out alike: written by value.
        {"a company text shorter than the reference's",
         period_table("TIMESTAMP", "NUMERIC(15,5)", "VARCHAR(40) CHARACTER SET WIN1252",
                      "NUMERIC(15,5)"),
         period_table("TIMESTAMP", "NUMERIC(15,5)", text, "NUMERIC(15,5)"), decimal_rows},
    };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.what);
        std::filesystem::remove(reference);
        std::filesystem::remove(company);
        create(reference, layout.reference_table, ReferenceRows);
        create(company, layout.company_table, "");

        TableCounts counts = synchronise();
        EXPECT_EQ(counts.inserted, 3u);
        const Rows first = stored(company);
        EXPECT_EQ(first, layout.expected);

        // Every period changes in one column; the nulls still arrive as before.
        run(reference, "UPDATE TAXEPERIOD SET TAPCREATEDBYUSER = COALESCE(TAPCREATEDBYUSER, 0) "
                       "+ 10");
        counts = synchronise();
        EXPECT_EQ(counts.updated, 3u);
        EXPECT_EQ(counts.unchanged, 0u);
        Rows changed = first;
        for (auto& row : changed)
            row[4] = std::to_string(std::stoi(row[4]) + 10);
        EXPECT_EQ(stored(company), changed);

        // What the company holds is what the reference writes: nothing to rewrite.
        counts = synchronise();
        EXPECT_EQ(counts.unchanged, 3u);
        EXPECT_EQ(counts.updated + counts.inserted, 0u);
        EXPECT_EQ(stored(company), changed);
    }
}

} // namespace
} // namespace synchro::test
