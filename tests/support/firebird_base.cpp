#include "support/firebird_base.h"

#include "db/firebird/firebird_backend.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace synchro::test {

db::ConnectionSettings firebird_settings(const std::filesystem::path& base) {
    db::ConnectionSettings settings;
    settings.provider_name = "Interbase";
    settings.database = base.string();
    settings.username = "SYSDBA";
    settings.specific_options = {"InterBase.CharLength=0", "InterBase.Charset=WIN1252",
                                 "InterBase.SQLDialect=1"};
    settings.auto_commit = false;
    return settings;
}

void create_base_from_sql(const std::filesystem::path& base, const std::string& sql) {
    db::firebird::CreateOptions options;
    options.forced_writes = false;
    db::firebird::create_database(base.string(), options);
    db::Connection connection;
    connect_firebird(connection, base);
    db::firebird::run_script(connection, sql);
    connection.disconnect();
}

std::filesystem::path create_fixture_base(const std::filesystem::path& folder,
                                          const std::string& name) {
    auto script = std::filesystem::path(SYNCHRO_FIXTURES_DIR) / (name + ".sql");
    std::ifstream in(script, std::ios::binary);
    if (!in)
        throw std::runtime_error("missing fixture " + script.string());
    std::ostringstream sql;
    sql << in.rdbuf();
    auto base = folder / (name + ".fdb");
    create_base_from_sql(base, sql.str());
    return base;
}

void connect_firebird(db::Connection& connection, const std::filesystem::path& base) {
    connection.settings = firebird_settings(base);
    connection.connect();
}

} // namespace synchro::test
