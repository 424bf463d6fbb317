#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace synchro::db {

// What a connection is configured with before connect, named as the company settings name
// them. provider_name: "Interbase"/"InterBase" (Firebird), "SQL Server" (through ODBC) or
// "ODBC" (database is a complete ODBC connection string; used by tests and tools).
// specific_options: "Name=Value" lines such as "InterBase.Charset=WIN1252".
struct ConnectionSettings {
    std::string provider_name;
    std::string server;
    std::string database;
    std::string username;
    std::string password;
    std::vector<std::string> specific_options;
    bool auto_commit = true;

    // Value-by-name access of the option list: replaces the value of the line whose name
    // matches without regard to case, or appends "name=value".
    void set_option(std::string_view name, std::string value);
    // The value of the named option line, or "" when absent.
    std::string option(std::string_view name) const;
};

enum class Provider { Firebird, SqlServer, Odbc };
// Throws db::Error for an unknown provider name.
Provider provider_of(std::string_view provider_name);

} // namespace synchro::db
