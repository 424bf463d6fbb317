#pragma once

// Which reference rows can be decided without asking the company server, and how.
//
// The safety rule, which everything here keeps: the company server decides every equality of
// keys, with the rule's own key lines and the column's own collation. This side never judges
// two different keys equal or different. What it knows for certain is byte equality: a
// reference key whose values are exactly those of one company row (trailing blanks aside,
// which no Firebird comparison sees) is certainly found by the key lines; the server tells,
// by one query per table, which company rows share their key's class with another row, and
// those are never decided here. A key that no company row holds exactly is only guessed new:
// what the engine then writes is checked by the server before the table is committed.

#include "db/command.h"
#include "reference/flat_store.h"
#include "reference/server_block.h"
#include "reference/table_rules.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace synchro {

enum class Decision {
    New,       // guessed new: inserted, then checked by the server
    Unchanged, // found exactly, alone in its class, holding what the update would write
    Changed,   // found exactly, alone in its class, certain to differ
    AskServer, // the server block decides and writes it
};

// What is known of one reference row against the company table as it was read.
struct RowFacts {
    bool deciding = true; // the table was read whole and nothing has made it doubtful
    // A null ("= NULL" finds nothing), a value of another kind than its column (converted as
    // only the server may judge), or a key whose row cannot be told here.
    bool key_unsure = false;
    bool met_before = false;    // the same key came earlier: what was written only the server sees
    bool found_exactly = false; // a company row holds exactly this key
    bool alone = false;         // ...and no other company row shares its class
    bool key_field_empty = false; // ...but the key-field test does not take it as found
    bool leaves_existing = false; // the rule never updates an existing row
    bool comparable = true;       // no assigned value is a blob
    enum class Values { Same, Differ, Unsure } values = Values::Unsure;
    // Told by the writer: the rule's insert and update can be sent on their own.
    bool can_insert = true;
    bool can_update = true;
};

// The fate of a row from what is known of it: no database, no state.
Decision decide_row(const RowFacts& facts);

// How much of a company table is held: whole up to a number of rows and of bytes, beyond
// them by chunks.
struct CompanyReading {
    std::size_t held_rows = 4'000'000; // rows held whole at most
    // Reference keys asked in one query, each from a context of its own: Firebird takes 256
    // contexts in a statement.
    std::size_t chunk_rows = 200;
    std::size_t held_bytes = std::size_t{48} << 20; // what the rows held whole take at most
};

// Where a large company table is read from, so that memory stays flat: rather than held whole,
// its rows are asked for by chunks of the reference keys about to come, through an index.
struct CompanyLookahead {
    db::Transaction& snapshot; // sees the company table as it stood before the table's writes
    // The key values of the next reference row, in the order facts() meets the rows; false
    // past the last. Values of the wrong kind or null are sent as null (nothing found).
    std::function<bool(std::vector<db::Value>& key)> next_key;
    CompanyReading reading;
};

// The company table as it stood when its synchronisation began: per row its exact key and its
// assigned values, held compactly (HeldRows: about 70 bytes for a row of 18 short columns).
// Read once and held whole, or, beyond the lookahead's number of rows and where an index leads with
// a key column, chunk by chunk: only the rows whose key the server finds equal to one of the
// next reference keys, which holds every row a key of the chunk holds exactly.
class CompanyRows {
  public:
    // Reads the company table with `query`, which it leaves closed. Given `written_as`, the
    // layouts of what the update writes into the assigned columns (in their order), the
    // assigned values are held as their bytes, if the company columns lay them out alike.
    CompanyRows(db::Query& query, const TableRule& rule, const ServerBlock& block,
                const TableColumns& columns,
                const std::vector<const db::RawField*>* written_as = nullptr,
                CompanyLookahead* lookahead = nullptr);

    // Whether the rows are read chunk by chunk.
    bool chunked() const { return chunk_query_ != nullptr; }

    // Whether the assigned values are compared by their bytes.
    bool compares_bytes() const { return bytes_; }

    // What is known of one reference row, given as the block's inputs (only the key's when
    // it compares bytes) and, when it compares bytes, as the bytes db::append_stored gives
    // of the assigned values the update would write. Every call counts the key as met.
    RowFacts facts(const db::Value* inputs, std::string_view assigned_bytes = {});
    Decision decide(const db::Value* inputs, std::string_view assigned_bytes = {}) {
        return decide_row(facts(inputs, assigned_bytes));
    }

    // The assigned values of the row the last facts() found exactly, as held: as
    // db::append_stored gives them when it compares bytes.
    std::string_view last_assigned() const { return last_assigned_; }

    // The server found company rows for a key that none held exactly: which ones is not
    // known here, so nothing more is decided here.
    void stop_deciding() { deciding_ = false; }

  private:
    // A held row's flags.
    static constexpr std::uint8_t KeyFieldEmpty = 1;
    static constexpr std::uint8_t Met = 2; // its key came from the reference

    // False when it stopped at the reading's limits, holding none.
    bool read_rows(db::Query& query, const std::vector<const db::RawField*>* written_as,
                   const std::string& select, const CompanyReading& limits);
    // False when the row could not be held.
    bool hold_row(db::Query& query);
    void forget_rows();
    void start_chunks(const std::string& select);
    void read_chunk();
    void mark_shared_classes(db::Query& query, const std::string& keys);
    bool assigned_lay_out_alike(const std::vector<const db::RawField*>& written_as,
                                const db::RawLayout& read) const;
    RowFacts::Values compare_values(const db::Value* inputs, std::string_view assigned_bytes,
                                    std::string_view stored);

    const TableRule& rule_;
    const ServerBlock& block_;
    std::vector<ColumnType> key_types_;
    std::vector<ColumnType> assigned_types_;
    bool deciding_ = true;
    bool comparable_ = true; // no assigned blob
    bool bytes_ = false;

    std::optional<std::size_t> key_field_; // the key column the key-field test reads
    HeldRows held_;
    std::string_view last_assigned_;
    std::set<std::string> shared_; // exact keys of the rows that share their class
    // Hashes of the reference keys met that no held row holds (all of them by chunks, where
    // the rows held change): a row held keeps its own mark.
    HashCounts met_;

    // Reading by chunks: the rows facts() met and the row where the chunk held ends.
    CompanyLookahead* lookahead_ = nullptr;
    std::unique_ptr<db::Query> chunk_query_;
    std::vector<db::Parameter*> chunk_params_;
    std::set<std::string> chunk_keys_; // exact keys asked in the chunk
    std::size_t position_ = 0;
    std::size_t chunk_end_ = 0;
    bool chunk_failed_ = false;

    // Reused from row to row.
    std::string exact_;
    std::string assigned_;
    std::vector<std::uint32_t> ends_;
    std::vector<db::Value> stored_;
    std::vector<db::Value> key_;
};

} // namespace synchro
