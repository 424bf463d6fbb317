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

// Whether a Firebird base is reached through a server (even on this computer, over
// "localhost:"), where every statement executed is a round trip, rather than opened by the
// client itself: a server name, or a database named as "host:path", "host/port:path",
// "\\host\path" or "inet://…". A drive letter ("C:\…") names a local file.
bool reached_through_server(const ConnectionSettings& settings);

enum class Provider { Firebird, SqlServer, Odbc };
// Throws db::Error for an unknown provider name.
Provider provider_of(std::string_view provider_name);

} // namespace synchro::db
