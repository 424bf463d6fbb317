#pragma once

// Real Firebird bases for tests: created in a temporary folder from SQL, opened embedded.

#include "db/connection.h"

#include <filesystem>
#include <string>

namespace synchro::test {

// The settings a company connection gets for a Firebird base file.
db::ConnectionSettings firebird_settings(const std::filesystem::path& base);

// Creates `base` (dialect 1, WIN1252, forced writes off) and runs `sql` in it.
void create_base_from_sql(const std::filesystem::path& base, const std::string& sql);

// Creates `folder`/`name`.fdb from tests/fixtures/`name`.sql and returns its path.
std::filesystem::path create_fixture_base(const std::filesystem::path& folder,
                                          const std::string& name);

// Configures and connects `connection` to the base file.
void connect_firebird(db::Connection& connection, const std::filesystem::path& base);

} // namespace synchro::test
