#pragma once

namespace synchro::db {

enum class Isolation { ReadCommitted, Snapshot };

// How a transaction starts: what the product's transaction components are configured with.
struct TransactionOptions {
    bool read_only = false;
    Isolation isolation = Isolation::ReadCommitted;
    // All or nothing even on a connection that commits each statement by itself (ODBC with
    // auto-commit): while it is open every statement of the connection belongs to it, and
    // the connection commits by itself again once it ends. Firebird transactions always are.
    bool atomic = false;
};

} // namespace synchro::db
