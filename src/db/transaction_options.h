#pragma once

namespace synchro::db {

enum class Isolation { ReadCommitted, Snapshot };

// How a transaction starts: what the product's transaction components are configured with.
struct TransactionOptions {
    bool read_only = false;
    Isolation isolation = Isolation::ReadCommitted;
};

} // namespace synchro::db
