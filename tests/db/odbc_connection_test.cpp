/*
 * Tests the ODBC backend in three parts. The first is how a SQL Server company's settings become
 * an ODBC connection string, and how each attribute value is braced, written bare or refused. The
 * second is which catalogue rows count as system objects, and that a failed connection never puts
 * the password in its error. The third runs the front end (named parameters, field lookup by name,
 * shared transactions) over a throw-away SQLite file reached through the driver manager. Most
 * connection tests start from one SQL Server company built by a helper and change a field or two.
 * The SYNCHRO_ODBC_DRIVER variable, held by a ScopedVariable, chooses the driver a SQL Server
 * company is opened with. The last test points FreeTDS at a loopback listener that records each
 * login packet it decodes.
 */
#include "db/command.h"
#include "db/connection.h"
#include "db/error.h"
#include "db/odbc/odbc_backend.h"
#include "db/transaction.h"
#include "odbc_sqlite_context.h"
#include "support/environment.h"
#include "support/tds_listener.h"

#include <gtest/gtest.h>
#include <optional>

namespace synchro::db {
namespace {

// The company settings as the company loop sets them for a SQL Server company.
ConnectionSettings sql_server_company(const std::string& authentication) {
    // Settings start empty, so every field a test relies on is set here and tests overwrite only
    // what they vary.
    ConnectionSettings settings;
    settings.provider_name = "SQL Server";
    settings.server = "SRV\\SQL2019";
    settings.database = "TRAMEX";
    settings.username = "sa";
    settings.password = "Mot2Passe";
    // The authentication and application name are read from these "SQL Server." option lines. The
    // test of optional attributes shows that MultipleActiveResultSets=False there leaves
    // MARS_Connection out of the string.
    settings.specific_options = {"SQL Server.Authentication=" + authentication,
                                 "SQL Server.ApplicationName=SynchroTaxesTramex",
                                 "SQL Server.MultipleActiveResultSets=True"};
    settings.set_option("MultipleActiveResultSets", "True");
    settings.set_option("OLEDBProvider", "prNativeClient");
    return settings;
}

// Only the exact text auServer writes UID and PWD; any other text, including a different case or
// an empty one, falls back to Trusted_Connection=Yes.
TEST(SqlServerConnectionString, AuthenticationSelectsLoginOrWindows) {
    struct Case {
        std::string authentication;
        std::string expected;
    };
    // The attributes come in a fixed order: Driver, Server, Database, then the credentials, then
    // APP and MARS_Connection. The driver name given as second argument becomes the Driver value,
    // and the backslash of a named instance stays inside the braces.
    const std::string head = "Driver={FreeTDS};Server={SRV\\SQL2019};Database={TRAMEX};";
    const std::string tail = "APP={SynchroTaxesTramex};MARS_Connection=Yes;";
    // Each case differs only in the credentials part, so head and tail are shared.
    const std::vector<Case> cases = {
        {"auServer", head + "UID={sa};PWD={Mot2Passe};" + tail},
        {"auWindows", head + "Trusted_Connection=Yes;" + tail},
        {"AUSERVER", head + "Trusted_Connection=Yes;" + tail}, // the comparison is exact
        {"", head + "Trusted_Connection=Yes;" + tail},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            odbc::sql_server_connection_string(sql_server_company(c.authentication), "FreeTDS"),
            c.expected)
            << c.authentication;
}

// With no application name line, no APP attribute is written, and with MARS set to False, no
// MARS_Connection is written. A driver name containing spaces is braced like any other value.
TEST(SqlServerConnectionString, OptionalAttributesFollowTheOptionLines) {
    ConnectionSettings settings;
    settings.server = "S";
    settings.database = "D";
    settings.specific_options = {"SQL Server.Authentication=auWindows",
                                 "SQL Server.MultipleActiveResultSets=False"};
    EXPECT_EQ(odbc::sql_server_connection_string(settings, "ODBC Driver 18 for SQL Server"),
              "Driver={ODBC Driver 18 for SQL Server};Server={S};Database={D};"
              "Trusted_Connection=Yes;");
}

// As the cases show, a value without a closing brace is always braced. One containing "}" is
// written bare. It is refused when bare writing would be misread, as with a ";" after the brace, a
// leading "{" or a space at either end.
TEST(SqlServerConnectionString, EachValueIsBracedBareOrRefusedSoNoneCanAddAnAttribute) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"x;Database=master", "{x;Database=master}"},
        {"", "{}"},
        {" lead{", "{ lead{}"},
        {"a}b", "a}b"},
        {"a}}b=c", "a}}b=c"},
        {"p}};PWD=other", std::nullopt},
        {"pw};UID=x;Port=14331;Y={", std::nullopt},
        {"{sa}", std::nullopt},
        {"a} ", std::nullopt},
        {" }a", std::nullopt},
    };
    // Cases with an expected text check the written form; the others must throw.
    for (const auto& [value, written] : cases) {
        if (written) {
            EXPECT_EQ(odbc::attribute_value("PWD", value), *written) << value;
            continue;
        }
        try {
            odbc::attribute_value("PWD", value);
            // Reached only when a refused value was accepted.
            ADD_FAILURE() << "written: " << value;
        } catch (const Error& e) {
            const std::string text = e.what();
            // The message names the attribute but must not echo the value, since the value may be
            // a password.
            EXPECT_NE(text.find("la valeur de PWD ne peut pas être transmise"), std::string::npos)
                << text;
            EXPECT_EQ(text.find(value), std::string::npos) << text;
        }
    }
    // A refused value in any field makes the whole connection string builder throw, rather than
    // return a string with that attribute dropped.
    auto settings = sql_server_company("auServer");
    settings.database = "a}b;Trusted_Connection=Yes";
    EXPECT_THROW(odbc::sql_server_connection_string(settings, "FreeTDS"), Error);
}

// quote_value always wraps in braces and doubles each "}": "a}b" gives "{a}}b}", and "}}" gives
// four braces inside the pair, "{}}}}}". Opening braces and spaces are kept as they are.
TEST(SqlServerConnectionString, QuoteValueBracesAndDoublesClosingBraces) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "{}"},       {"plain", "{plain}"}, {"a;b=c", "{a;b=c}"}, {"a}b", "{a}}b}"},
        {"}}", "{}}}}}"}, {"{x", "{{x}"},       {" x ", "{ x }"},
    };
    for (const auto& [value, quoted] : cases)
        EXPECT_EQ(odbc::quote_value(value), quoted) << value;
}

using test::ScopedVariable;

// SQL Server's catalogue call lists its own views (schemas sys and INFORMATION_SCHEMA, with
// names such as TABLES or COLUMNS) beside the company's: only the company's stay in the
// dictionary's table list. The SQLite driver of the tests reports no schemas, so the rows
// SQL Server gives are checked here one by one.
TEST(SqlServerCatalogue, OnlyTheCompanysOwnTablesAndViewsAreListed) {
    // One catalogue row as SQL Server lists it: the schema, the object type, and whether it must
    // be left out.
    struct Row {
        std::string schema;
        std::string type;
        bool system;
    };
    // Schemas sys and INFORMATION_SCHEMA are matched in any case and only as whole names, so
    // sysadmin is kept. A SYSTEM TABLE is left out whatever its schema, and an empty schema is
    // kept.
    const Row rows[] = {
        {"dbo", "TABLE", false},
        {"dbo", "VIEW", false},
        {"ventes", "VIEW", false},
        {"", "TABLE", false},
        {"sys", "VIEW", true},
        {"SYS", "VIEW", true},
        {"INFORMATION_SCHEMA", "VIEW", true},
        {"information_schema", "VIEW", true},
        {"dbo", "SYSTEM TABLE", true},
        {"sysadmin", "TABLE", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(odbc::is_system_object(row.schema, row.type), row.system)
            << row.schema << " " << row.type;
}

// Three ways to fail: a SQL Server company whose driver does not exist, and two complete ODBC
// strings where the password also appears inside a path or a driver name that the driver manager
// echoes in its diagnostics.
TEST(OdbcConnect, AFailedConnectionNeverShowsThePassword) {
    const std::string password = "S3cret-Pwd";
    struct Case {
        std::string provider;
        std::string database;
    };
    test::SqliteOdbcFile base;
    const std::vector<Case> cases = {
        // A SQL Server company whose driver does not exist.
        {"SQL Server", "TRAMEX"},
        // Complete strings carrying the password, once inside the driver's name, which the
        // driver manager reports back.
        {"ODBC", "Driver=" + test::sqlite_odbc_driver() + ";Database=/nonexistent/" + password +
                     "/x.db;PWD={" + password + "};"},
        {"ODBC", "Driver={NoSuchDriver-" + password + "};PWD=" + password + ";"},
    };
    // Makes the SQL Server case fail at the driver manager instead of trying to reach the server.
    ScopedVariable driver("SYNCHRO_ODBC_DRIVER", "NoSuchOdbcDriver");
    for (const auto& c : cases) {
        Connection connection;
        connection.settings = sql_server_company("auServer");
        // With provider ODBC, the database field is used as the complete connection string.
        connection.settings.provider_name = c.provider;
        connection.settings.database = c.database;
        // The same password is set in every case, so the check below covers the settings field as
        // well as the copies inside the strings.
        connection.settings.password = password;
        try {
            connection.connect();
            ADD_FAILURE() << "connected: " << c.database;
        } catch (const Error& e) {
            const std::string text = e.what();
            EXPECT_FALSE(text.empty());
            EXPECT_EQ(text.find(password), std::string::npos) << text;
            // A connection error carries no SQL text.
            EXPECT_TRUE(e.sql().empty());
        }
        // A failed connect must leave the connection closed, not half open.
        EXPECT_FALSE(connection.connected());
    }
}

// The driver manager's diagnostics are kept in the error: the missing driver's name and the
// SQLSTATE.
TEST(OdbcConnect, TheDriverManagersReasonReachesTheError) {
    ScopedVariable driver("SYNCHRO_ODBC_DRIVER", "NoSuchOdbcDriver");
    Connection connection;
    connection.settings = sql_server_company("auServer");
    try {
        connection.connect();
        FAIL() << "connected";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("NoSuchOdbcDriver"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("SQLSTATE"), std::string::npos) << e.what();
    }
}

// The front end on an ODBC connection: named parameters, queries by field name, the
// connection's one transaction shared by several transaction objects.
class OdbcFrontEndTest : public ::testing::Test {
  protected:
    // auto_commit is off, so writes stay invisible to other connections until a transaction
    // commits. The table is created and committed before each test.
    void SetUp() override {
        connection_.settings.provider_name = "ODBC";
        connection_.settings.database = base_.connection_string();
        connection_.settings.auto_commit = false;
        connection_.connect();
        Transaction tx(connection_);
        Statement create(connection_, tx);
        create.set_sql("CREATE TABLE TAXE (CODE VARCHAR(10), TAUX DOUBLE, DEBUT TIMESTAMP)");
        create.execute();
        tx.commit();
    }

    // Opens a second connection, which sees only committed rows. The field lookup "n" finds the
    // alias N, so field names are matched without regard to case.
    std::int64_t committed_count() {
        Connection other;
        other.settings.provider_name = "ODBC";
        other.settings.database = base_.connection_string();
        other.connect();
        Transaction tx(other);
        Query count(other, tx);
        count.set_sql("SELECT COUNT(*) AS N FROM TAXE");
        count.open();
        return count.field("n").as_integer();
    }

    test::SqliteOdbcFile base_;
    Connection connection_;
};

// Declarations, markers and param() lookups each use a different case for the same name, and all
// of them resolve to one parameter.
TEST_F(OdbcFrontEndTest, NamedParametersAndFieldsWork) {
    Transaction write(connection_);
    Statement insert(connection_, write);
    insert.add_line("INSERT INTO TAXE (CODE, TAUX, DEBUT)");
    insert.add_line("VALUES (:Code, :Taux, :Debut)");
    insert.declare("CODE", DataType::Text);
    insert.declare("taux", DataType::Float);
    insert.declare("Debut", DataType::DateTime);
    insert.param("code").set_string("VIN");
    // TAUX is declared Float, so the text is converted on set and reads back as "3.85" through
    // format_float.
    insert.param("TAUX").set_string("3.85");
    insert.param("debut").set_datetime(DateTime::from_parts(2025, 1, 1));
    insert.execute();
    write.commit();

    Transaction read(connection_, {.read_only = true});
    Query query(connection_, read);
    query.set_sql("SELECT CODE, TAUX, DEBUT FROM TAXE WHERE CODE = :Code");
    query.param("Code").set_string("VIN");
    query.open();
    ASSERT_FALSE(query.eof());
    EXPECT_EQ(query.field("code").as_string(), "VIN");
    EXPECT_EQ(query.field("Taux").as_string(), "3.85");
    // A date-time at midnight prints as the date alone, in day/month/year form.
    EXPECT_EQ(query.field("DEBUT").as_datetime().text(), "01/01/2025");
    query.next();
    EXPECT_TRUE(query.eof());
    query.close();
    read.commit();
}

// The statement and the transaction are reused after a rollback. Executing again makes the
// transaction active once more, and disconnect commits it, so the count goes from 0 to 1.
TEST_F(OdbcFrontEndTest, RollbackUndoesAndDisconnectCommits) {
    Transaction tx(connection_);
    Statement insert(connection_, tx);
    insert.set_sql("INSERT INTO TAXE (CODE) VALUES (:Code)");
    insert.param("Code").set_string("A");
    insert.execute();
    tx.rollback();
    EXPECT_EQ(committed_count(), 0);

    insert.param("Code").set_string("B");
    insert.execute();
    EXPECT_TRUE(tx.active());
    connection_.disconnect();
    EXPECT_EQ(committed_count(), 1);
}

// What reaches a server through FreeTDS, as a stand-in on the loopback address decodes the
// login packet: every value that is sent arrives unchanged and under its own attribute; a
// value that could not be is refused before anything is sent.
TEST(OdbcConnect, IniValuesReachTheServerUnchangedOrAreRefusedUnsent) {
    // The listener decodes login packets and keeps every one across all cases, so each case
    // compares against the count taken before it.
    test::TdsListener server;
    ScopedVariable driver("SYNCHRO_ODBC_DRIVER", "FreeTDS");
    struct Case {
        std::string user, password, database;
        bool sent;
    };
    // Values with "}" that can be written bare must arrive byte for byte, as must a ";", a "{" or
    // spaces inside a value. Three cases must be refused.
    const std::vector<Case> cases = {
        {"sa", "plain", "TRAMEX", true},   {"sa", "a}b", "TRAMEX", true},
        {"sa", "a}}b", "TRA}MEX", true},   {"s}a", "a;b={c", "TRAMEX", true},
        {"sa", " edges ", "TRAMEX", true}, {"sa", "pw};UID=x;Port=14331;Y={", "TRAMEX", false},
        {"sa", "{x}", "TRAMEX", false},    {"sa", "pw", "TRAMEX};UID=x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password + " / " + c.database);
        // Logins recorded by earlier cases are skipped by starting from this count.
        const std::size_t before = server.logins().size();
        Connection connection;
        connection.settings = sql_server_company("auServer");
        // Host and port separated by a comma, the form SQL Server server names use for a port.
        connection.settings.server = "127.0.0.1," + std::to_string(server.port());
        connection.settings.username = c.user;
        connection.settings.password = c.password;
        connection.settings.database = c.database;
        std::string error;
        try {
            connection.connect();
        } catch (const Error& e) {
            error = e.what();
        }
        // The stand-in hangs up after the login: no connection is ever made.
        EXPECT_FALSE(error.empty());
        const auto logins = server.logins();
        if (!c.sent) {
            // A refused value must fail before the driver opens any socket, so no new login is
            // recorded.
            EXPECT_EQ(logins.size(), before);
            EXPECT_NE(error.find("ne peut pas être transmise telle quelle"), std::string::npos)
                << error;
            continue;
        }
        // ASSERT rather than EXPECT: with no new login the loop below would check nothing.
        ASSERT_GT(logins.size(), before) << error;
        // A driver that retries with another protocol version sends the same values again.
        for (std::size_t i = before; i < logins.size(); ++i) {
            EXPECT_EQ(logins[i].user, c.user);
            EXPECT_EQ(logins[i].password, c.password);
            EXPECT_EQ(logins[i].database, c.database);
            // The application name comes from the option line in the helper's settings.
            EXPECT_EQ(logins[i].application, "SynchroTaxesTramex");
        }
    }
}

} // namespace
} // namespace synchro::db
