#pragma once

// A throw-away SQLite database reached through the ODBC driver manager: the only ODBC
// driver that runs without a server, so it carries the backend's mechanics in tests.

#include "support/temp_folder.h"

#include <filesystem>
#include <string>

namespace synchro::test {

inline std::string sqlite_odbc_driver() {
    for (const char* path :
         {"/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so",
          "/usr/lib/aarch64-linux-gnu/odbc/libsqlite3odbc.so", "/usr/lib/odbc/libsqlite3odbc.so"}) {
        if (std::filesystem::exists(path))
            return path;
    }
    return "SQLite3"; // the name the package registers with the driver manager
}

class SqliteOdbcFile {
  public:
    std::filesystem::path path() const { return folder_.path() / "test.db"; }
    std::string connection_string() const {
        return "Driver=" + sqlite_odbc_driver() + ";Database=" + path().string() + ";";
    }

  private:
    TempFolder folder_{"synchro-odbc"};
};

} // namespace synchro::test
