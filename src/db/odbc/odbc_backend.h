#pragma once

#include "db/connection_settings.h"
#include "db/notice.h"

#include <memory>
#include <string>
#include <string_view>

namespace synchro::db {
namespace backend {
class Connection;
}
} // namespace synchro::db

namespace synchro::db::odbc {

// Opens an ODBC connection. Provider "SQL Server": the connection string is built by
// sql_server_connection_string; provider "ODBC": settings.database is the whole string.
// auto_commit selects the ODBC auto-commit mode. Clean-up failures of everything made on it
// go to `notice`.
std::unique_ptr<backend::Connection> open(const ConnectionSettings& settings, NoticeSink notice);

// The SQL Server connection string for the company settings. Every value is written by
// attribute_value, so that no ini value can add an attribute and each reaches the driver
// unchanged; a value that cannot be written so raises db::Error. Server login
// ("SQL Server.Authentication=auServer") sends UID/PWD; anything else uses Windows
// authentication (Trusted_Connection). Application name and multiple active result sets
// come from the option lines. The driver name comes from `driver`.
std::string sql_server_connection_string(const ConnectionSettings& settings,
                                         const std::string& driver);

// The ODBC driver of SQL Server companies: the setting SYNCHRO_ODBC_DRIVER, by default
// Microsoft's current driver.
std::string sql_server_driver();

// Whether a catalogue row of SQL Server names one of the server's own objects: its views
// live in the schemas "sys" and "INFORMATION_SCHEMA" and are listed as views like the
// company's own, and its tables are of type "SYSTEM TABLE".
bool is_system_object(std::string_view schema, std::string_view type);

// Quotes one attribute value by ODBC's rules.
std::string quote_value(const std::string& value);

// One attribute value as every driver reads it back unchanged. Drivers disagree on braces:
// Microsoft's undo a doubled "}", FreeTDS keeps it and ends the value at the first "}" that
// a ";" follows. So a value without "}" goes in braces, a value with "}" but no ";", no
// leading "{" and no blank at either end goes bare (read up to the next ";" by all), and
// any other value raises db::Error naming `attribute`, never the value.
std::string attribute_value(std::string_view attribute, const std::string& value);

} // namespace synchro::db::odbc
