/*
 * Exercises the ODBC backend against a SQLite file through the generic db backend interfaces:
 * connections come from odbc::open, transactions from begin, and prepared statements are either
 * executed or opened as cursors. Every connection made by connect points at the fixture's one
 * file, so a second connection can check what the first really committed. The run and select
 * helpers wrap the prepare/execute/open sequence, and select opens and commits a transaction of
 * its own. The tests cover value round trips, column type conversion, cursor lifetimes,
 * auto-commit behaviour, error contents and table listing.
 */
#include "db/backend.h"
#include "db/error.h"
#include "db/odbc/odbc_backend.h"
#include "odbc_sqlite_context.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace synchro::db {
namespace {

using Rows = std::vector<std::vector<Value>>;

class OdbcBackendTest : public ::testing::Test {
  protected:
    // Opens a fresh connection to the fixture's file on each call; auto_commit decides whether
    // each statement is committed on its own, as the two transaction tests show.
    std::unique_ptr<backend::Connection> connect(bool auto_commit = true) {
        ConnectionSettings settings;
        settings.provider_name = "ODBC";
        settings.database = base_.connection_string();
        settings.auto_commit = auto_commit;
        return odbc::open(settings, {});
    }

    // Prepares and executes in one step and drops the statement, for DDL and inserts that return
    // no rows.
    static void run(backend::Connection& connection, backend::Transaction& tx,
                    const std::string& sql, const std::vector<Value>& params = {}) {
        connection.prepare(tx, sql)->execute(tx, params);
    }

    // Reads every row of a query inside its own transaction, one Value per column of the select
    // list.
    static Rows select(backend::Connection& connection, const std::string& sql,
                       const std::vector<Value>& params = {}) {
        auto tx = connection.begin({});
        auto statement = connection.prepare(*tx, sql);
        auto cursor = statement->open(*tx, params);
        Rows rows;
        while (cursor->fetch()) {
            rows.emplace_back();
            // The width comes from the statement's column names, so every row has as many values
            // as the select list.
            for (std::size_t i = 0; i < statement->column_names().size(); ++i)
                rows.back().push_back(cursor->column(i));
        }
        // Ends the cursor before the commit, so no cursor outlives the transaction that opened it.
        cursor.reset();
        tx->commit();
        return rows;
    }

    // The rows as a second connection sees them: what was really committed.
    std::int64_t committed_count(const std::string& table) {
        auto other = connect();
        // COUNT(*) must come back as int64; std::get throws std::bad_variant_access if the driver
        // returned another type.
        return std::get<std::int64_t>(
            select(*other, "SELECT COUNT(*) FROM " + table).at(0).at(0).variant());
    }

    // gtest builds a new fixture for each test, so each test gets its own file.
    test::SqliteOdbcFile base_;
};

TEST_F(OdbcBackendTest, EachParameterTypeAndNullRoundTrip) {
    auto db = connect();
    auto tx = db->begin({});
    run(*db, *tx,
        "CREATE TABLE T (ID INTEGER, NAME VARCHAR(20000), AMOUNT DOUBLE, STAMP TIMESTAMP, "
        "NOTE VARCHAR(10))");

    // Over 14000 characters of ASCII around a few multi-byte UTF-8 characters, one of them outside
    // the Basic Multilingual Plane, within NAME's VARCHAR(20000).
    const std::string long_text = std::string(9000, 'x') + "éà€𝄞" + std::string(5000, 'y');
    const auto stamp = DateTime::from_parts(2024, 2, 29, 13, 45, 7, 250000);
    struct Case {
        std::vector<Value> values;
    };
    // Value() is SQL NULL. Across the four cases, every column except ID is null at least once,
    // and text is also tried empty.
    const std::vector<Case> cases = {
        {{Value(std::int64_t{1}), Value("Eau-de-vie de Cognac"), Value(1234.5678), Value(stamp),
          Value("n")}},
        {{Value(std::int64_t{-9007199254740993}), Value(""), Value(-0.000125),
          Value(DateTime::from_parts(1899, 12, 30)), Value()}},
        {{Value(std::int64_t{3}), Value(long_text), Value(), Value(), Value()}},
        {{Value(std::int64_t{4}), Value(), Value(0.1), Value(), Value("Élément")}},
    };
    auto insert = db->prepare(*tx, "INSERT INTO T VALUES (?, ?, ?, ?, ?)");
    EXPECT_EQ(insert->parameter_count(), 5u);
    for (const auto& c : cases)
        insert->execute(*tx, c.values);
    tx->commit();

    auto rows = select(*db, "SELECT ID, NAME, AMOUNT, STAMP, NOTE FROM T ORDER BY ID");
    ASSERT_EQ(rows.size(), cases.size());
    // The query orders by ID, so the cases are sorted the same way: the negative ID moves first,
    // giving IDs -9007199254740993, 1, 3, 4.
    auto expected = cases;
    std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
        return std::get<std::int64_t>(a.values[0].variant()) <
               std::get<std::int64_t>(b.values[0].variant());
    });
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i], expected[i].values) << "row " << i;

    // Stored as the database's own UTF-8, not merely read back the way it was sent.
    EXPECT_EQ(select(*db, "SELECT HEX(NOTE) FROM T WHERE ID = 4"),
              (Rows{{Value("C3896CC3A96D656E74")}}));
}

TEST_F(OdbcBackendTest, DateTimeAndBinaryColumnsConvert) {
    auto db = connect();
    auto tx = db->begin({});
    run(*db, *tx, "CREATE TABLE T (D DATE, H TIME, B BLOB)");
    // The values are SQL literals, so only the driver's read conversion by column type is under
    // test.
    run(*db, *tx, "INSERT INTO T VALUES ('2024-05-06', '07:08:09', X'00FF41')");
    const auto rows = select(*db, "SELECT D, H, B FROM T");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], Value(DateTime::from_parts(2024, 5, 6)));
    // A TIME column reads back as a DateTime on the same fixed day the second round-trip case
    // uses, carrying only hours, minutes and seconds.
    EXPECT_EQ(rows[0][1], Value(DateTime::from_parts(1899, 12, 30, 7, 8, 9)));
    // The literal is split so that \xFF does not take the A as another hex digit, and the length 3
    // keeps the leading NUL byte.
    EXPECT_EQ(rows[0][2], Value(std::string("\0\xFF"
                                            "A",
                                            3)));
}

TEST_F(OdbcBackendTest, ParametersSelectRowsAndColumnNamesFollowAliases) {
    auto db = connect();
    auto tx = db->begin({});
    run(*db, *tx, "CREATE TABLE TAXE (CODE VARCHAR(10), TAUX DOUBLE)");
    // Rates 1.5, 2.5 and 3.5, so the filter > 2.0 below keeps B and C.
    for (const auto& [code, rate] : {std::pair{"A", 1.5}, {"B", 2.5}, {"C", 3.5}})
        run(*db, *tx, "INSERT INTO TAXE VALUES (?, ?)", {Value(code), Value(rate)});

    auto query = db->prepare(*tx, "SELECT CODE AS TAXCODE, TAUX FROM TAXE WHERE TAUX > ?");
    // Column names are known right after prepare, before any open, and follow the AS alias.
    EXPECT_EQ(query->column_names(), (std::vector<std::string>{"TAXCODE", "TAUX"}));
    auto cursor = query->open(*tx, {Value(2.0)});
    std::vector<std::string> codes;
    while (cursor->fetch())
        codes.push_back(std::get<std::string>(cursor->column(0).variant()));
    EXPECT_EQ(codes, (std::vector<std::string>{"B", "C"}));
    // Past the end, fetch stays false and reading a column throws.
    EXPECT_FALSE(cursor->fetch());
    EXPECT_THROW(cursor->column(0), Error);

    // A wrong number of values, or a text that is not UTF-8, is refused before anything runs.
    EXPECT_THROW(query->open(*tx, {}), Error);
    EXPECT_THROW(query->open(*tx, {Value(std::string("\xC3("))}), Error);
}

// One statement's cursor keeps iterating while two other statements of the same connection and
// transaction execute and open cursors.
TEST_F(OdbcBackendTest, CursorStaysReadableWhileOtherStatementsRun) {
    auto db = connect();
    auto tx = db->begin({});
    run(*db, *tx, "CREATE TABLE SOURCE (N INTEGER)");
    run(*db, *tx, "CREATE TABLE COPY (N INTEGER)");
    for (int n = 1; n <= 5; ++n)
        run(*db, *tx, "INSERT INTO SOURCE VALUES (?)", {Value(n)});

    auto read = db->prepare(*tx, "SELECT N FROM SOURCE ORDER BY N");
    auto write = db->prepare(*tx, "INSERT INTO COPY VALUES (?)");
    auto count = db->prepare(*tx, "SELECT COUNT(*) FROM COPY");
    auto cursor = read->open(*tx, {});
    std::vector<std::int64_t> seen;
    while (cursor->fetch()) {
        seen.push_back(std::get<std::int64_t>(cursor->column(0).variant()));
        write->execute(*tx, {cursor->column(0)});
        // Reopened on each row, so the count shows the copies made so far, e.g. 3 after the third
        // source row.
        auto counted = count->open(*tx, {});
        ASSERT_TRUE(counted->fetch());
        EXPECT_EQ(counted->column(0), Value(static_cast<std::int64_t>(seen.size())));
    }
    EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
}

// Opening the same statement again invalidates its earlier cursor, so fetching from that cursor
// throws.
TEST_F(OdbcBackendTest, ReopeningAStatementRetiresItsEarlierCursor) {
    auto db = connect();
    auto tx = db->begin({});
    run(*db, *tx, "CREATE TABLE T (N INTEGER)");
    run(*db, *tx, "INSERT INTO T VALUES (1)");
    auto query = db->prepare(*tx, "SELECT N FROM T");
    auto first = query->open(*tx, {});
    auto second = query->open(*tx, {});
    EXPECT_THROW(first->fetch(), Error);
    ASSERT_TRUE(second->fetch());
    EXPECT_EQ(second->column(0), Value(1));
}

TEST_F(OdbcBackendTest, WithoutAutoCommitTransactionsEndTheConnectionsTransaction) {
    {
        auto setup = connect();
        auto tx = setup->begin({});
        run(*setup, *tx, "CREATE TABLE T (N INTEGER)");
    }
    auto db = connect(false);

    auto undone = db->begin({});
    run(*db, *undone, "INSERT INTO T VALUES (1)");
    undone->rollback();
    // committed_count reads through another connection, so 0 proves the rollback reached the
    // database.
    EXPECT_EQ(committed_count("T"), 0);

    auto kept = db->begin({});
    run(*db, *kept, "INSERT INTO T VALUES (2)");
    kept->commit();
    EXPECT_EQ(committed_count("T"), 1);
    // A transaction ends only once; a second commit throws.
    EXPECT_THROW(kept->commit(), Error);

    // A transaction dropped without an end is rolled back.
    {
        auto dropped = db->begin({});
        run(*db, *dropped, "INSERT INTO T VALUES (3)");
    }
    // An empty commit ends the next transaction; the count staying at 1 shows that row 3 was
    // rolled back when its transaction was dropped, not carried into this one.
    db->begin({})->commit();
    EXPECT_EQ(committed_count("T"), 1);
}

TEST_F(OdbcBackendTest, WithAutoCommitEachStatementStandsAndRollbackCannotUndo) {
    auto db = connect(true);
    auto tx = db->begin({});
    run(*db, *tx, "CREATE TABLE T (N INTEGER)");
    run(*db, *tx, "INSERT INTO T VALUES (1)");
    EXPECT_EQ(committed_count("T"), 1);
    // With auto-commit, rollback is accepted but cannot undo an insert that is already committed.
    EXPECT_NO_THROW(tx->rollback());
    EXPECT_EQ(committed_count("T"), 1);

    // Snapshot isolation is accepted under auto-commit, and the insert stands as before.
    auto snapshot = db->begin({.read_only = false, .isolation = Isolation::Snapshot});
    run(*db, *snapshot, "INSERT INTO T VALUES (2)");
    EXPECT_NO_THROW(snapshot->commit());
    EXPECT_EQ(committed_count("T"), 2);
}

TEST_F(OdbcBackendTest, ErrorsCarryTheDriversMessageAndTheSql) {
    auto db = connect();
    auto tx = db->begin({});
    const std::string sql = "SELECT NOPE FROM MISSING_TABLE";
    try {
        // The driver may report the error at prepare or at open; the try covers both.
        db->prepare(*tx, sql)->open(*tx, {});
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("no such table: MISSING_TABLE"), std::string::npos)
            << e.what();
        // what() carries both the driver's message and its SQLSTATE, while sql() returns the exact
        // statement text.
        EXPECT_NE(std::string(e.what()).find("SQLSTATE"), std::string::npos) << e.what();
        EXPECT_EQ(e.sql(), sql);
    }

    run(*db, *tx, "CREATE TABLE T (N INTEGER PRIMARY KEY)");
    run(*db, *tx, "INSERT INTO T VALUES (1)");
    try {
        // A duplicate primary key, passed as a parameter, fails at execute.
        run(*db, *tx, "INSERT INTO T VALUES (?)", {Value(1)});
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("UNIQUE constraint failed"), std::string::npos)
            << e.what();
    }
}

TEST_F(OdbcBackendTest, TableNamesListsViewsOnlyWhenAsked) {
    auto db = connect();
    auto tx = db->begin({});
    run(*db, *tx, "CREATE TABLE ALPHA (N INTEGER)");
    run(*db, *tx, "CREATE TABLE BETA (N INTEGER)");
    run(*db, *tx, "CREATE VIEW GAMMA AS SELECT N FROM ALPHA");
    // false leaves views out. The lists are sorted because the call fixes no order.
    auto names = db->table_names(false);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"ALPHA", "BETA"}));
    names = db->table_names(true);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"ALPHA", "BETA", "GAMMA"}));
}

} // namespace
} // namespace synchro::db
