/*
 * Builds, copies, queries and dumps Firebird base files for tests. A fixture base is built from
 * its SQL script once, into a folder that lives as long as the test program, and tests work on
 * private copies made by copy_fixture_base. Every helper that opens a connection configures it
 * through connect_firebird. scalar, text_rows and execute each open and commit a transaction of
 * their own, so callers never handle transactions. dump_base uses text_rows on the system tables
 * and on each user table to build a snapshot that can be compared.
 */
#include "support/firebird_base.h"

#include "db/command.h"
#include "db/firebird/firebird_backend.h"
#include "db/transaction.h"
#include "platform/path_text.h"
#include "support/temp_folder.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace synchro::test {

// Auto-commit is off; the helpers below run their work in explicit transactions that they commit
// themselves.
db::ConnectionSettings firebird_settings(const std::filesystem::path& base) {
    db::ConnectionSettings settings;
    settings.provider_name = "Interbase";
    settings.database = platform::path_to_utf8(base);
    settings.username = "SYSDBA";
    settings.specific_options = {"InterBase.CharLength=0", "InterBase.Charset=WIN1252",
                                 "InterBase.SQLDialect=1"};
    settings.auto_commit = false;
    return settings;
}

void create_base_from_sql(const std::filesystem::path& base, const std::string& sql) {
    db::firebird::CreateOptions options;
    options.forced_writes = false;
    db::firebird::create_database(platform::path_to_utf8(base), options);
    db::Connection connection;
    // The script runs over a connection with the same settings as every other helper, and it is
    // disconnected before returning, so no attachment stays open on the new file.
    connect_firebird(connection, base);
    db::firebird::run_script(connection, sql);
    connection.disconnect();
}

std::filesystem::path create_fixture_base(const std::filesystem::path& folder,
                                          const std::string& name) {
    auto script = std::filesystem::path(SYNCHRO_FIXTURES_DIR) / (name + ".sql");
    std::ifstream in(script, std::ios::binary);
    // A missing script throws before any base file is created, so no empty .fdb is left behind.
    if (!in)
        throw std::runtime_error("missing fixture " + script.string());
    std::ostringstream sql;
    sql << in.rdbuf();
    auto base = folder / (name + ".fdb");
    create_base_from_sql(base, sql.str());
    return base;
}

const std::filesystem::path& built_bases_folder() {
    // This is a function-local static, so the folder is made on the first call and destroyed only
    // at program exit. C++ makes that first initialisation thread-safe.
    static const TempFolder folder("fixture-bases");
    return folder.path();
}

std::filesystem::path copy_fixture_base(const std::string& name,
                                        const std::filesystem::path& target) {
    const auto original = built_bases_folder() / (name + ".fdb");
    // Only the first request for a name builds the fixture; later calls find the .fdb and only
    // copy it. The path create_fixture_base returns equals `original`.
    if (!std::filesystem::exists(original))
        create_fixture_base(built_bases_folder(), name);
    // Tests write only to their copy and never into the shared built base. overwrite_existing lets
    // a test reuse a target path.
    std::filesystem::copy_file(original, target, std::filesystem::copy_options::overwrite_existing);
    return target;
}

void connect_firebird(db::Connection& connection, const std::filesystem::path& base) {
    connection.settings = firebird_settings(base);
    connection.connect();
}

db::Value scalar(db::Connection& connection, const std::string& sql) {
    // Read-committed isolation sees only work already committed, including commits made by other
    // connections.
    db::Transaction transaction(connection, {true, db::Isolation::ReadCommitted});
    db::Query query(connection, transaction);
    query.set_sql(sql);
    query.open();
    // A query with no rows yields a default db::Value instead of reading a field. Otherwise only
    // the first column of the first row is read.
    db::Value value = query.eof() ? db::Value() : query.field(query.field_names().front());
    query.close();
    transaction.commit();
    return value;
}

std::vector<std::vector<std::string>> text_rows(db::Connection& connection,
                                                const std::string& sql) {
    db::Transaction transaction(connection, {true, db::Isolation::ReadCommitted});
    db::Query query(connection, transaction);
    query.set_sql(sql);
    std::vector<std::vector<std::string>> result;
    for (query.open(); !query.eof(); query.next()) {
        std::vector<std::string> row;
        for (std::size_t i = 0; i < query.field_names().size(); ++i) {
            const auto value = query.field(i);
            // Null is spelled "<null>" so it stays distinct from an empty text value.
            row.push_back(value.is_null() ? "<null>" : value.as_string());
        }
        result.push_back(std::move(row));
    }
    query.close();
    transaction.commit();
    return result;
}

void execute(db::Connection& connection, const std::string& sql) {
    // The commit makes the statement's work visible to the read helpers, which see only committed
    // work.
    db::Transaction transaction(connection, {false, db::Isolation::ReadCommitted});
    db::Statement statement(connection, transaction);
    statement.set_sql(sql);
    statement.execute();
    transaction.commit();
}

void run_statements(const std::filesystem::path& base, const std::vector<std::string>& statements) {
    db::Connection connection;
    connect_firebird(connection, base);
    // All statements share one connection, but each is committed separately. If one throws, the
    // earlier ones are already committed.
    for (const auto& sql : statements)
        execute(connection, sql);
    connection.disconnect();
}

std::map<std::string, std::vector<std::string>> dump_base(const std::filesystem::path& base) {
    db::Connection connection;
    connect_firebird(connection, base);
    std::map<std::string, std::vector<std::string>> dump;
    // Each value is followed by '|'. So the row ["a","b"] becomes "a|b|", and an empty row becomes
    // "".
    const auto joined = [](const std::vector<std::string>& row) {
        std::string text;
        for (const auto& value : row)
            text += value + "|";
        return text;
    };
    // Only user tables are dumped: system relations are excluded by their flag, and views by
    // having view BLR. TRIM removes the blank padding of the catalog's fixed-length names.
    for (const auto& table :
         text_rows(connection, "SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE "
                               "COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$VIEW_BLR IS NULL")) {
        const std::string& name = table.front();
        auto& lines = dump[name];
        // Column lines come first, in field position order: name, type, length, scale and
        // character set id. The table name is pasted into the SQL text as the catalog gave it.
        for (const auto& column : text_rows(
                 connection, "SELECT TRIM(RF.RDB$FIELD_NAME), F.RDB$FIELD_TYPE, "
                             "F.RDB$FIELD_LENGTH, F.RDB$FIELD_SCALE, F.RDB$CHARACTER_SET_ID "
                             "FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME "
                             "= RF.RDB$FIELD_SOURCE WHERE RF.RDB$RELATION_NAME = '" +
                                 name + "' ORDER BY RF.RDB$FIELD_POSITION"))
            lines.push_back("column " + joined(column));
        std::vector<std::string> rows;
        for (const auto& row : text_rows(connection, "SELECT * FROM " + name))
            rows.push_back(joined(row));
        // SELECT * has no ORDER BY, so rows are sorted as texts. Two dumps of equal bases then
        // compare equal whatever order the engine returned.
        std::sort(rows.begin(), rows.end());
        lines.insert(lines.end(), rows.begin(), rows.end());
    }
    connection.disconnect();
    return dump;
}

} // namespace synchro::test
