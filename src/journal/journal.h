#pragma once

// What a run wrote, row by row, in a file of its own: one JSON object per line (JSON Lines),
// so that a program reads it line by line and a run cut short leaves every line before the
// cut whole. A table's lines reach the file only once the table is committed: the journal
// never holds a row the database does not.

#include "db/value.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace synchro::journal {

class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A column and its value as the column stores it.
struct Cell {
    std::string column;
    db::Value value;
};
using Row = std::vector<Cell>;

// A column an update changed.
struct Change {
    std::string column;
    db::Value before;
    db::Value after;
};

// How a French user reads a value: dates dd/mm/yyyy (with the time when it is not
// midnight), a decimal comma, "" for a null.
std::string french_text(const db::Value& value);

// What the first line of a journal says of its run.
struct RunHeader {
    bool preview = false;
    db::DateTime started;
    std::string computer;
    std::string installation;
    std::string reference_version;
    // The file name of the journal whose run this one undoes; "" for a run.
    std::string undo_of;
};

// The journal file of one run. Lines come from every company, possibly from several threads
// at once: each append is whole, under a lock.
class RunJournal {
  public:
    // Creates `file` (its folder too) and writes the header line.
    RunJournal(std::filesystem::path file, const RunHeader& header);
    // One company's part of `run`, in a file of its own next to it, to be taken into the
    // run's journal in the companies' order (take_part) when companies run side by side.
    explicit RunJournal(const RunJournal& run, std::size_t company);
    ~RunJournal();
    RunJournal(const RunJournal&) = delete;
    RunJournal& operator=(const RunJournal&) = delete;

    const std::filesystem::path& file() const { return file_; }

    // Whole lines, each ended by "\n".
    void append(std::string_view lines);
    // The same from a file, copied by pieces.
    void append(std::FILE* lines);

    // Appends a company's part, whole, and removes its file.
    void take_part(RunJournal& part);

    // A company's lines that need no table's commit: schema changes, user periods removed.
    void schema_change(const std::string& company, const std::string& text);
    void user_period_removed(const std::string& company, const Row& row, const Row& log);
    // An undo's: a removed user period written back, with the LOG row written for it.
    void user_period_restored(const std::string& company, const Row& row, const Row& log);
    // The last line: how the run ended.
    void finish(const std::string& outcome);

    // A number for a table's temporary file, unique in the run.
    unsigned next_spill() { return ++spills_; }

  private:
    void user_period(const std::string& company, std::string_view action, const Row& row,
                     const Row& log);

    std::filesystem::path file_;
    std::mutex mutex_;
    std::FILE* out_ = nullptr;
    std::atomic<unsigned> spills_ = 0;
    bool part_ = false;
};

// One table's lines, held until the table's writes are committed (commit()) or undone
// (discard()). Past a few megabytes they go to a temporary file: memory does not grow with
// the table. They are written out by a thread of their own while the caller goes on, through
// a queue of a few batches: a caller faster than the writing waits for it.
class TableJournal {
  public:
    TableJournal(RunJournal& run, std::string company, std::string table);
    ~TableJournal();
    TableJournal(const TableJournal&) = delete;
    TableJournal& operator=(const TableJournal&) = delete;

    // `row`: the other values the insert wrote, so that an undo knows the row is still
    // what the run made of it; every insert of a table has the same columns.
    void inserted(const Row& key, const Row& row = {});
    // An undo's: an inserted row deleted again, with the values it held.
    void deleted(const Row& key, const Row& row);
    // Nothing is kept when no column changed.
    void updated(const Row& key, const std::vector<Change>& changes);

    // The same lines told cell by cell, their columns named once: for a caller that tells
    // many rows of the same columns. A line is begun, given its key's cells, then the values
    // of its row (an insert, a delete) or its changes (an update), in that order, and ended.
    using ColumnId = std::uint32_t;
    enum class Kind { Insert, Delete, Update };
    ColumnId column(std::string_view name);
    void begin(Kind kind);
    void key(ColumnId column, const db::Value& value);
    void value(ColumnId column, const db::Value& value);
    void change(ColumnId column, const db::Value& before, const db::Value& after);
    void end();
    // For a caller that holds a row's bytes rather than its values: the values are read from
    // them by `decoder` on the thread that writes. `decoder(index, row)`: the index-th value.
    using Decoder = std::function<db::Value(std::size_t index, const unsigned char* row)>;
    void decode_with(Decoder decoder);
    // The line's row, copied, then its values told by their index.
    void row_bytes(const unsigned char* row, std::size_t length);
    void value_at(ColumnId column, std::size_t index);

    // Waits until the lines told so far are held; raises Error when they could not be, as
    // telling a line may too.
    void flush();
    void discard();
    // Appends the table's lines, then its summary line, to the run's journal.
    void commit();

    std::size_t columns_changed() const { return columns_changed_; }

  private:
    struct Batch;
    class Writer;

    void hand_over();
    void line(Kind kind, const Row& key, const Row& row);

    RunJournal& run_;
    std::string company_;
    std::string table_;
    std::vector<std::string> names_; // the columns told so far, by id
    std::size_t names_sent_ = 0;     // those the writer knows
    std::unique_ptr<Batch> batch_;
    std::unique_ptr<Writer> writer_;
    std::shared_ptr<const Decoder> decoder_;
    Kind kind_ = Kind::Insert;
    std::size_t line_codes_ = 0, line_values_ = 0, line_bytes_ = 0; // where the line starts
    std::size_t line_changes_ = 0;
    std::size_t inserted_ = 0;
    std::size_t updated_ = 0;
    std::size_t deleted_ = 0;
    std::size_t columns_changed_ = 0;
    std::vector<std::string> row_columns_; // the columns of the inserts' values
};

// Where an installation keeps its journals, and their names: "synchro-20261213-140500.jsonl",
// "simulation-…" for a preview.
std::filesystem::path folder_of(const std::filesystem::path& installation);
std::filesystem::path new_file(const std::filesystem::path& folder, const db::DateTime& started,
                               bool preview);
// The journals of the folder, oldest first (by name, which is by date).
std::vector<std::filesystem::path> journals_in(const std::filesystem::path& folder);

// How many journals are kept: the last `runs` runs, or those of the last `days` days.
struct Retention {
    std::size_t runs = 100;
    std::size_t days = 0; // 0: by runs
};
// SYNCHRO_JOURNAL_KEEP: "N" keeps the last N runs, "Nj" the journals of the last N days.
// Anything else raises Error naming the variable.
Retention retention_setting();
// Removes the journals the setting no longer keeps; `keep` (the run's own) always stays.
void apply_retention(const std::filesystem::path& folder, const Retention& retention,
                     const db::DateTime& now, const std::filesystem::path& keep);

// Reading a journal back, line by line.
void read_lines(const std::filesystem::path& file,
                const std::function<void(const std::string& line)>& each);

// A journal as a plain file that can be read at any offset: the file itself, or, for a
// compressed one, its text written next to it for as long as this lives.
class PlainJournal {
  public:
    // Raises Error when a compressed journal cannot be read or its text written.
    explicit PlainJournal(const std::filesystem::path& journal);
    ~PlainJournal();
    PlainJournal(const PlainJournal&) = delete;
    PlainJournal& operator=(const PlainJournal&) = delete;
    const std::filesystem::path& file() const { return plain_; }

  private:
    std::filesystem::path plain_;
    bool temporary_ = false;
};

// A journal's first line, read back.
struct Header {
    bool preview = false;
    std::string started;
    std::string installation;
    std::string reference_version;
    std::string undo_of;
};
// Raises Error when the file cannot be read or does not start as a journal does.
Header read_header(const std::filesystem::path& file);

// One line of a journal, read back with its values typed as written.
struct Line {
    std::string company;
    std::string table;
    std::string action; // "insert", "update", "delete", "user_period_removed", "table", ...
    Row key;
    // The values an insert wrote (by position: their columns are the table's row_columns), a
    // deleted row, a removed or restored period.
    Row row;
    std::vector<std::string> row_columns; // a table's summary line: the inserts' columns
    Row log;
    std::vector<Change> changes;
    std::string text; // a schema change
};
// Nothing for a line that is not a JSON object with an action.
std::optional<Line> parse_line(const std::string& text);

// The last journal of `folder` that an undo takes by default: a real run's (neither a
// preview's nor an undo's) that no later undo names; none when there is none.
std::optional<std::filesystem::path> last_run(const std::filesystem::path& folder);

// What a journal says a run changed, one entry per line that tells a change, in French.
// An undo's journal tells rows deleted and periods restored.
enum class Action { Inserted, Updated, Deleted, UserPeriodRemoved, UserPeriodRestored, Schema };
// "ajoutée", "modifiée", "supprimée", "période utilisateur supprimée", "… rétablie", "structure".
const char* action_text(Action action);

// A changed column, as a French user reads its values.
struct ColumnChange {
    std::string column;
    std::string before;
    std::string after;
};

// "(vide)" for an empty value, so that a value emptied or newly filled reads as such.
std::string or_empty(std::string text);

struct Entry {
    std::string company;
    std::string table; // empty for a schema change
    Action action = Action::Inserted;
    // The row's key ("FATCODETAXE = DAVT, …"), the whole row of a removed period, or the
    // text of a schema change.
    std::string key;
    std::vector<ColumnChange> columns; // an update's
};

// Reads one line of a journal into `entry`; false for a line that tells no change (the
// header, a table's summary, the end) or does not read as JSON.
bool parse_entry(const std::string& line, Entry& entry);
// The same for the company, table and action alone (key and columns left empty), without
// reading the rest of the line: for the rows a view counts but does not keep.
bool peek_entry(const std::string& line, Entry& entry);
// Calls `each` for every change the journal tells, in the file's order. Lines that are not
// changes (the header, a table's summary, the end) and lines that do not read as JSON are
// passed over.
void for_each_entry(const std::filesystem::path& file,
                    const std::function<void(const Entry& entry)>& each);

// The tables that a tax return reads: Taxe, TAXEPERIOD, LIBELLESFISCAUX, Timbre.
bool is_tax_table(std::string_view table);

// The detail of a journal as the headless front end prints it, in French.
void write_details(const std::filesystem::path& file, std::ostream& out);
// One line per changed column, for spreadsheets: ";" separated, UTF-8 with its byte-order
// mark. Inserted rows and removed periods take one line each, without column.
void write_csv(const std::filesystem::path& journal, const std::filesystem::path& csv);

} // namespace synchro::journal
