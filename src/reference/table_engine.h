#pragma once

#include "data/dm_synchro.h"
#include "data/planned_column.h"
#include "db/native_statement.h"
#include "reference/company_rows.h"
#include "reference/table_rules.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace synchro::journal {
class TableJournal;
}

namespace synchro {

struct ServerBlock;
struct TableColumns;

// What one table's synchronisation did. When it failed, nothing of it stayed: inserted,
// updated and unchanged are 0 and written_before_failure tells how far it had gone.
struct TableCounts {
    std::string table;
    std::size_t read = 0; // reference rows read
    std::size_t inserted = 0;
    std::size_t updated = 0;
    std::size_t unchanged = 0; // existing rows left alone: nothing to change, or a rule that
                               // never updates
    bool failed = false;
    std::string error;   // the engine's own text, for support
    std::string message; // what the user was told, in French; "" when only `error` says it
    // A reference value the company refused (too long, or not of the column's type): its
    // column and row as the message names them. The same in every company means the update
    // package is at fault, not the companies.
    std::string refused_value;
    std::size_t written_before_failure = 0;
    double seconds = 0; // how long the table took
    // How the rows were decided: here, from the company rows read once (then written with
    // the rule's own statements or left alone), or by the server block; and whether a key
    // guessed new turned out to be held already, which sends the table again to the block.
    std::size_t decided_here = 0;
    std::size_t decided_by_server = 0;
    bool decided_again_by_server = false;
    // The company rows were read by chunks of the reference keys rather than held whole.
    bool company_by_chunks = false;
    // Columns the updated rows changed, counted by the journal (0 without one).
    std::size_t columns_changed = 0;
    // The table is written but its lines could not be added to the run's journal: why.
    std::string journal_error;
    // An undo's: the rows it inserted that an undo deleted again (`updated` counts the rows
    // given their old values back), and the rows it left as they were.
    std::size_t deleted = 0;
    std::size_t conflicts = 0;
};

// What a preview compares with, since it changes nothing before the tables: the columns the
// structure patches would have added or changed, and the company rows the run would have
// removed.
struct PreviewPlan {
    std::vector<PlannedColumn> columns;
    struct KeptRows {
        std::string table;     // as the rules name it, in any case
        std::string condition; // true for the rows the run keeps
    };
    std::vector<KeptRows> kept_rows;

    // Nothing when the patches leave the column as it is.
    const PlannedColumn* column(std::string_view table, std::string_view name) const;
    // "" when the run removes nothing from the table.
    std::string kept(std::string_view table) const;
};

// Copies one reference table into the company table by its rule, all or nothing: the writes
// go to the update transaction, committed once the last row is written and rolled back on
// any failure. An existing row that already holds what the update would write is not
// written at all.
//
// On Firebird every row is decided by the server: by an EXECUTE BLOCK built from the rule's
// own statements, or, for most rows, from the company table read once (CompanyRows), under
// the rule written there: nothing decided on this side rests on a comparison of keys that
// the server has not made. A key guessed new is inserted with the rule's own statement and
// the server checks, before the commit, that no such row shares its class with another;
// if one does, the table is written again with every row decided by the block. Elsewhere
// (SQL Server through ODBC), and for a rule whose statements the block cannot carry, the
// rule's key query is asked row by row.
//
// A preview (`preview` given) decides every row the same way, with the same key lines and
// the same comparison, against the table as the run would find it, and writes nothing.
class TableEngine {
  public:
    // What the engine works with: the query of the reference rows, a read-only query of the
    // company base, the transaction of the table's writes, the rule's own statements in it,
    // and the company connection's settings (a base opened here or reached through a server).
    struct Parts {
        db::Query& reference;
        db::Query& company;
        db::Transaction& writes;
        db::Statement& update;
        db::Statement& insert;
        const db::ConnectionSettings& company_settings;

        // The data module's components that a run gives the engine.
        static Parts of(TDMSynchro& dm) {
            return {dm.UniQuBaseRef,      dm.QuSelectRequest,   dm.UniTrSQLUpdateOrInsertTable,
                    dm.UniSQLUpdateTable, dm.UniSQLInsertTable, dm.UniConnectionUpdateV8.settings};
        }
    };

    explicit TableEngine(Parts parts, const PreviewPlan* preview = nullptr)
        : parts_(parts), preview_(preview) {}
    explicit TableEngine(TDMSynchro& dm, const PreviewPlan* preview = nullptr)
        : TableEngine(Parts::of(dm), preview) {}

    // Whether rows may be decided from the company rows read once; without it every row goes
    // to the server block, which decides each exactly as the rule would, one by one.
    bool decide_here = true;

    // The company tables' columns read once for several tables, by upper-case name; a table
    // not in it is read from the catalogue when its turn comes.
    const std::map<std::string, TableColumns>* catalogue = nullptr;

    // How much of a company table is held at once.
    CompanyReading company_reading;

    // Told the rows written so far and the rows to write, every few hundred rows and at the
    // end; the rows are counted first only when it is set.
    std::function<void(std::size_t done, std::size_t total)> on_progress;

    // Told the key of each row inserted and, for each row updated, the columns that changed,
    // before and after; committed with the table, discarded with its writes.
    journal::TableJournal* journal = nullptr;

    // Fills `counts` and, on failure, rethrows the error after the rollback.
    void Synchronize(const TableRule& rule, TableCounts& counts);

  private:
    void OpenReference(const TableRule& rule);
    void WriteOnServer(const TableRule& rule, const ServerBlock& block, const TableColumns& columns,
                       TableCounts& counts);
    // One pass over the reference rows; false when a key guessed new was not, the pass's
    // writes then to be undone.
    bool WritePass(const TableRule& rule, const ServerBlock& block, const TableColumns& columns,
                   bool deciding, TableCounts& counts);
    bool KeyGuessedNewWasNot(const ServerBlock& block);
    [[noreturn]] void ThrowKeyWrittenTwice(const TableRule& rule, const ServerBlock& block,
                                           const db::Value* row);
    void WriteRowByRow(const TableRule& rule, TableCounts& counts);

    void ReportProgress(std::size_t done, bool last);
    // An updated row's old values, asked of the company table as it was before the table's
    // writes (a snapshot taken first), by the rule's key lines.
    void JournalUpdateAsked(const ServerBlock& block, const db::Value* row);
    void JournalUpdateHeld(const db::Value* row, std::string_view before, std::string_view after,
                           const std::vector<const db::RawField*>& fields);
    // A block row's line: its key's cells, then the values it inserted or its changes.
    void JournalKey(const db::Value* row);
    // With the reference row's bytes, its values are read from them by the journal.
    void JournalInsert(const db::Value* row, const db::RawRow& bytes = {});

    // The journal's columns for the block's rows, named once per table, each with the input
    // that holds its value; assigned: the update's columns, in the block's order.
    struct JournalColumns {
        std::vector<std::pair<std::uint32_t, std::size_t>> key, inserted;
        std::vector<std::uint32_t> assigned;
    };
    JournalColumns journal_columns_;

    Parts parts_;
    const PreviewPlan* preview_;
    std::size_t total_ = 0;
    std::size_t reported_ = 0;
    std::unique_ptr<db::Transaction> before_writes_;
    std::unique_ptr<db::NativeStatement> old_values_;
};

} // namespace synchro
