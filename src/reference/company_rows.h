#pragma once

#include "db/command.h"
#include "reference/flat_store.h"
#include "reference/server_block.h"
#include "reference/table_rules.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace synchro {

// A key text reduced to what no collation tells apart beyond it: ASCII letters and digits in
// lower case, the accented letters of WIN1252 as their base letters (ligatures spelt out),
// blanks and ASCII punctuation dropped. Two texts that a column's collation compares equal
// always reduce to the same text; nothing for a character whose collation this cannot
// vouch for (any other letter or sign).
std::optional<std::string> reduced_key_text(std::string_view utf8);

// The company table as it stood when its synchronisation began, read once, so that most
// reference rows are decided without asking the server per row: a key that no company row
// can match is inserted with the rule's own statement, an existing row that holds exactly
// what the update would write is left alone, and one that certainly changes is updated with
// the rule's own statement. What it cannot be sure of is left to the server block, which
// decides exactly as the rule's key lines do; so is every row after one it could not read.
//
// A company row is held as the bytes of its key and of its assigned values, with its places
// in flat hash tables: about 260 bytes for a row of 18 short columns.
class CompanyRows {
  public:
    enum class Decision { New, Unchanged, Changed, AskServer };

    // Reads the company table with `query`, which it leaves closed. Given `written_as`, the
    // layouts of what the update writes into the assigned columns (in their order), the
    // assigned values are held as their bytes, if the company columns lay them out alike.
    CompanyRows(db::Query& query, const TableRule& rule, const ServerBlock& block,
                const TableColumns& columns,
                const std::vector<const db::RawField*>* written_as = nullptr);

    // Whether decide() compares the assigned values by their bytes.
    bool compares_bytes() const { return bytes_; }

    // The fate of one reference row, given as the block's inputs (`inputs[i]` for the i-th;
    // only the key's when it compares bytes) and, when it compares bytes, as the bytes
    // db::append_stored gives of the assigned values the update would write.
    // Every call counts: a key met twice is left to the server the second time.
    Decision decide(const db::Value* inputs, std::string_view assigned_bytes = {});

  private:
    // A company row: its exact key and assigned values, one after the other in store_.
    struct Row {
        std::uint64_t alike = 0; // the hash of its key's alike class
        const char* bytes = nullptr;
        std::uint32_t key_size = 0;
        std::uint32_t assigned_size = 0;
        bool key_field_empty = false;

        std::string_view key() const { return {bytes, key_size}; }
        std::string_view assigned() const { return {bytes + key_size, assigned_size}; }
    };
    // In rows_by_key_, for a hash that two different keys share: neither is decided here.
    static constexpr std::uint32_t SharedHash = ~0u;

    enum class Part { Text, Number, Date };
    using ClassHash = std::uint64_t;
    enum class Classing {
        Near,  // texts reduced, dates by day, numbers by steps of 4
        Alike, // texts reduced, the other parts exactly as read
    };

    // Nothing for a column whose keys this cannot class.
    static std::optional<Part> part_of(const ColumnType& type);
    // Reduces the texts of the key whose i-th value `at(i)` gives, for class_of; false when
    // one cannot be.
    template <class At> bool reduce_texts(const At& at);
    // The hash of the class of a key whose texts reduce_texts reduced last, into `out`;
    // false when a part cannot be classed. `shifts` moves each number's step, to look at the
    // neighbouring classes.
    template <class At>
    bool class_of(const At& at, Classing how, const std::vector<int>& shifts, ClassHash& out) const;
    // Whether `classes` holds the near class of the key or one beside it: where any key that
    // the key lines could take for this one falls.
    // `own` is the hash of the key's own near class.
    template <class At> bool near_any(const HashCounts& classes, const At& at, ClassHash own);
    bool certainly_changed(const db::Value* inputs, std::string_view stored) const;
    // The row whose exact key is `exact`; nothing when none is, or when it cannot be told.
    const Row* row_of(const std::string& exact) const;
    bool assigned_lay_out_alike(const std::vector<const db::RawField*>& written_as,
                                const db::RawLayout& read) const;

    const TableRule& rule_;
    const ServerBlock& block_;
    std::vector<ColumnType> key_types_;
    std::vector<Part> key_parts_;
    std::vector<ColumnType> assigned_types_;
    bool usable_ = true;
    bool comparable_ = true; // no assigned blob
    bool bytes_ = false;

    // Classes are held by their hashes: two classes that share one only look alike, which
    // sends a row to the server and never decides one wrongly.
    HashCounts near_classes_;  // of the company keys
    HashCounts alike_classes_; // of the company keys: how many rows each holds
    bool texts_only_ = false;  // near and alike classes are then the same
    HashCounts met_;           // near classes of reference keys
    std::vector<Row> rows_;
    HashCounts rows_by_key_; // the hash of an exact key: its row's index + 1, or SharedHash
    ByteStore store_;

    // Reused from row to row.
    std::vector<int> shifts_;
    std::vector<int> sides_; // per number of the key, the side of its neighbouring step
    std::vector<ClassHash> reduced_hashes_; // per key part, the hash of its text reduced
    std::string reduced_;
    std::string exact_;
    std::string assigned_;
};

} // namespace synchro
