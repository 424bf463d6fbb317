#pragma once

// The fixture bases, built once per test program and copied for each test that writes.

#include "db/command.h"
#include "db/connection.h"
#include "db/transaction.h"
#include "support/demo_folder.h"
#include "support/firebird_base.h"

#include <filesystem>
#include <string>

namespace synchro::test {

class FixtureBases {
  public:
    // A private copy of tests/fixtures/<name>.sql's base, named after the calling test.
    static std::filesystem::path copy_of(const std::string& name, const std::string& copy) {
        static TempFolder folder("data-fixtures");
        const auto original = folder.path() / (name + ".fdb");
        if (!std::filesystem::exists(original))
            create_fixture_base(folder.path(), name);
        const auto target = folder.path() / (copy + ".fdb");
        std::filesystem::copy_file(original, target,
                                   std::filesystem::copy_options::overwrite_existing);
        return target;
    }
};

// The first column of the first row of `sql`, read in a transaction of its own.
inline db::Value scalar(db::Connection& connection, const std::string& sql) {
    db::Transaction transaction(connection, {true, db::Isolation::ReadCommitted});
    db::Query query(connection, transaction);
    query.set_sql(sql);
    query.open();
    db::Value value = query.eof() ? db::Value() : query.field(query.field_names().front());
    query.close();
    transaction.commit();
    return value;
}

// Runs one statement and commits it.
inline void execute(db::Connection& connection, const std::string& sql) {
    db::Transaction transaction(connection, {false, db::Isolation::ReadCommitted});
    db::Statement statement(connection, transaction);
    statement.set_sql(sql);
    statement.execute();
    transaction.commit();
}

} // namespace synchro::test
