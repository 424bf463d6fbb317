#pragma once

// The interface each database client implements. Only src/db uses it: the rest of the
// program works with Connection, Transaction, Query and Statement.
//
// Clean-up that fails in a destructor (a rollback, closing a cursor, freeing a statement,
// detaching) is told to the notice sink the backend was opened with, never raised.

#include "db/error.h"
#include "db/raw_row.h"
#include "db/transaction_options.h"
#include "db/value.h"

#include <memory>
#include <string>
#include <vector>

namespace synchro::db {

namespace backend {

// A transaction ends once. commit() or rollback() that succeeds ends it; a second commit()
// or rollback() after that raises db::Error and sends nothing to the server. A commit() that
// fails leaves the transaction live, so that rollback() can still end it. Destroying a
// transaction that has not ended rolls it back.
class Transaction {
  public:
    virtual ~Transaction() = default;
    virtual void commit() = 0;
    virtual void rollback() = 0;
    // Whether a read-committed transaction may stay open once its work is done, to serve the
    // next one: it must see every commit of others and hold nothing back.
    virtual bool can_stay_open() const { return false; }
    // Commits its work and stays open, where can_stay_open().
    virtual void commit_retaining() {
        throw Error("Validation sans fin de transaction indisponible");
    }
};

// Forward-only, read-only rows of one execution.
class Cursor {
  public:
    virtual ~Cursor() = default;
    // Moves to the next row; false once past the last one.
    virtual bool fetch() = 0;
    virtual Value column(std::size_t index) const = 0;
    // The current row's bytes, where the client lays rows out so (none by default).
    virtual RawRow raw() const { return {}; }
};

// One prepared SQL text whose parameters are "?" markers. Values arrive already converted
// to their declared types; a null Value binds SQL NULL.
class Statement {
  public:
    virtual ~Statement() = default;
    virtual std::size_t parameter_count() const = 0;
    // Result column names (aliases where given), empty for a statement without rows.
    virtual const std::vector<std::string>& column_names() const = 0;
    virtual std::unique_ptr<Cursor> open(Transaction& tx, const std::vector<Value>& params) = 0;
    // Answers how many rows it inserted, updated or deleted.
    virtual std::size_t execute(Transaction& tx, const std::vector<Value>& params) = 0;
    // Runs a statement that answers a few rows (a selectable EXECUTE BLOCK, a RETURNING) and
    // puts all of them in `rows`, one after the other, reusing its storage.
    virtual void execute(Transaction& tx, const std::vector<Value>& params,
                         std::vector<Value>& rows) = 0;
    // The parameters as the server lays them out, where the client lets a caller fill them
    // byte for byte (none by default), and a run with a buffer so filled.
    virtual const RawLayout* raw_inputs() { return nullptr; }
    virtual void execute_raw(Transaction&, const unsigned char*) {
        throw Error("Ce client ne prend pas de paramètres en octets");
    }
};

class Connection {
  public:
    virtual ~Connection() = default; // detaches
    virtual std::unique_ptr<Transaction> begin(const TransactionOptions& options) = 0;
    virtual std::unique_ptr<Statement> prepare(Transaction& tx, const std::string& sql) = 0;
    // Names of the user tables (never system tables), and of the views when asked, as the
    // catalogue lists them.
    virtual std::vector<std::string> table_names(bool include_views) = 0;
};

} // namespace backend
} // namespace synchro::db
