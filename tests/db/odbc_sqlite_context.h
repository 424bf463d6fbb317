#pragma once

// A throw-away SQLite database reached through the ODBC driver manager: the only ODBC
// driver that runs without a server, so it carries the backend's mechanics in tests.

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <system_error>
#include <unistd.h>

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
    SqliteOdbcFile() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "synchro-odbc-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        folder_ = pattern;
    }
    ~SqliteOdbcFile() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    SqliteOdbcFile(const SqliteOdbcFile&) = delete;
    SqliteOdbcFile& operator=(const SqliteOdbcFile&) = delete;

    std::filesystem::path path() const { return folder_ / "test.db"; }
    std::string connection_string() const {
        return "Driver=" + sqlite_odbc_driver() + ";Database=" + path().string() + ";";
    }

  private:
    std::filesystem::path folder_;
};

} // namespace synchro::test
