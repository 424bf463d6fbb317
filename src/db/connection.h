#pragma once

#include "db/backend.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace synchro::db {

class Transaction;
class Command;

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

// A database connection. Transactions, queries and statements made on it live as long as
// their owner wishes: disconnecting ends every active transaction by its close action
// (commit) and releases every prepared statement, and they work again after the next
// connect. Connecting an already connected connection changes nothing.
class Connection {
  public:
    Connection() = default;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    ConnectionSettings settings;

    void connect();
    void disconnect();
    bool connected() const { return backend_ != nullptr; }

    std::vector<std::string> table_names(bool include_views = false);

    // For the database layer itself.
    backend::Connection& backend();
    Provider provider() const { return provider_; }
    void attach(Transaction* tx);
    void detach(Transaction* tx);
    void attach(Command* command);
    void detach(Command* command);
    // Firebird closes a transaction's cursors when it ends: queries must let go of them first.
    void release_cursors_of(Transaction* tx) noexcept;

  private:
    std::unique_ptr<backend::Connection> backend_;
    Provider provider_ = Provider::Firebird;
    std::vector<Transaction*> transactions_;
    std::vector<Command*> commands_;
};

} // namespace synchro::db
