#pragma once

#include "db/connection_settings.h"
#include "db/notice.h"

#include <memory>
#include <string>

namespace synchro::db {
class Connection;
namespace backend {
class Connection;
}
} // namespace synchro::db

namespace synchro::db::firebird {

// Opens a Firebird attachment over the client's OO API; the client library is loaded at
// run time. A plain path opens the base embedded; "host:path" goes through a server.
// Attachment charset WIN1252 and SQL dialect 1 unless the option lines say otherwise.
// Clean-up failures of everything made on it go to `notice`.
std::unique_ptr<backend::Connection> open(const ConnectionSettings& settings, NoticeSink notice);

struct CreateOptions {
    int dialect = 1;
    std::string charset = "WIN1252";
    // Test and demo bases only: skips the disk flush on each commit.
    bool forced_writes = true;
    std::string user = "SYSDBA";
    std::string password; // empty: taken from ISC_PASSWORD as for every attachment
};

// Creates a new, empty database file.
void create_database(const std::string& path, const CreateOptions& options = {});

// Runs an SQL script: statements end with ";" at the end of a line, "--" starts a comment
// line. Each statement runs and commits in its own transaction, so DDL is usable by the
// statements that follow.
void run_script(Connection& connection, const std::string& script);

} // namespace synchro::db::firebird
