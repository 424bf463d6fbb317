#pragma once

// Real Firebird bases for tests: created in a temporary folder from SQL, opened embedded.

#include "db/connection.h"
#include "db/value.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace synchro::test {

// The settings a company connection gets for a Firebird base file.
db::ConnectionSettings firebird_settings(const std::filesystem::path& base);

// Creates `base` (dialect 1, WIN1252, forced writes off) and runs `sql` in it.
void create_base_from_sql(const std::filesystem::path& base, const std::string& sql);

// Creates `folder`/`name`.fdb from tests/fixtures/`name`.sql and returns its path.
std::filesystem::path create_fixture_base(const std::filesystem::path& folder,
                                          const std::string& name);

// A private copy at `target` of the base tests/fixtures/`name`.sql builds. Each fixture is
// built once per test program, in built_bases_folder().
std::filesystem::path copy_fixture_base(const std::string& name,
                                        const std::filesystem::path& target);
// Where the built fixtures live until the test program ends; bases derived from them once
// per program may be kept there too.
const std::filesystem::path& built_bases_folder();

// Configures and connects `connection` to the base file.
void connect_firebird(db::Connection& connection, const std::filesystem::path& base);

// The first column of the first row of `sql`, read in a transaction of its own: it sees
// only committed work.
db::Value scalar(db::Connection& connection, const std::string& sql);
// Runs one statement in a transaction of its own and commits it.
void execute(db::Connection& connection, const std::string& sql);

// Every row of `sql` as texts, a null shown as "<null>", read in a read-only transaction of its
// own, so only committed rows are seen.
std::vector<std::vector<std::string>> text_rows(db::Connection& connection, const std::string& sql);
// Everything a run could change in a base: each user table's columns with their types, and
// its rows as texts in sorted order, by table name. Two dumps compare equal when no table,
// column or row differs.
std::map<std::string, std::vector<std::string>> dump_base(const std::filesystem::path& base);

// Runs each statement on the base file, each committed in its own transaction.
void run_statements(const std::filesystem::path& base, const std::vector<std::string>& statements);

} // namespace synchro::test
