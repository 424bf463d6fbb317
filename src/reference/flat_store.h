#pragma once

// Containers that hold a whole table's rows without an allocation per row.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace synchro {

// A count per 64-bit hash, in one array probed in line: no allocation per entry and mostly
// one memory access per look-up, which matters with a company table of 100,000 rows. The
// hashes are used as they are, so they must be well mixed already (std::hash of a string).
class HashCounts {
  public:
    // The count of `hash`, added at 0 when absent. The reference is valid until the next
    // addition.
    std::uint32_t& operator[](std::uint64_t hash);
    // 0 when absent.
    std::uint32_t count(std::uint64_t hash) const;
    bool empty() const { return used_ == 0; }
    // Every count back to 0, keeping its room when `release` is false.
    void clear(bool release = false);

  private:
    // Only 32 bits of a hash are kept, and they also choose its slot: two hashes that share
    // them count as one, which the callers allow for (a shared hash only ever sends a row to
    // the server). Eight bytes a slot keep a large table in few cache lines.
    struct Slot {
        std::uint32_t tag = 0; // 0 marks a free slot
        std::uint32_t count = 0;
    };
    static std::uint32_t tag_of(std::uint64_t hash) {
        const auto tag = static_cast<std::uint32_t>(hash >> 32);
        return tag == 0 ? 1 : tag;
    }
    // Its slot, or the free one where it goes.
    std::size_t find(std::uint32_t tag) const;
    void grow();

    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

// The rows of a table held whole in few bytes: one arena of chunks, no allocation per row, and
// each row coded against its neighbours while every decoded byte stays the row's own. A
// field is either the number of a value its column met before (a column of few distinct
// values, such as codes) or the bytes it shares with the same field of its block's first row
// (designations and keys that begin alike) and the rest. A row's fields are given as one
// string and where each ends; the first fields are its key, found by a flat table of hashes
// whose every hit is checked against the key's own bytes.
class HeldRows {
  public:
    // Set on a row when a second row of exactly its key came: it is no longer alone.
    static constexpr std::uint8_t SameKey = 0x80;

    // Forgets every row; the rows that follow have `fields` fields, the first `key_fields`
    // of them their key.
    void reset(std::size_t fields, std::size_t key_fields);
    // Forgets the rows, keeping the room they took and the columns' values.
    void clear();

    enum class Added { Held, SameKey, Full };
    // `ends[i]` is where field i of `row` ends. A key already held marks its row SameKey and
    // holds nothing. `flags` are the caller's, SameKey aside.
    Added add(std::string_view row, const std::vector<std::uint32_t>& ends, std::uint64_t hash,
              std::uint8_t flags);

    struct Found {
        std::uint8_t* flags; // the row's, which the caller may change
        std::string_view key;
        std::string_view rest; // the fields after the key, one after the other
    };
    // The row holding exactly `key` (its key fields one after the other), decoded; valid
    // until the next call.
    std::optional<Found> find(std::string_view key, std::uint64_t hash);

    std::size_t rows() const { return rows_; }
    // Bytes held: rows, their table and the columns' values.
    std::size_t bytes() const;

  private:
    static constexpr std::size_t ChunkBits = 20;
    static constexpr std::size_t ChunkSize = std::size_t{1} << ChunkBits;
    static constexpr std::size_t BlockRows = 32;
    static constexpr std::size_t DictionaryLimit = 4096;

    struct Slot {
        std::uint32_t tag = 0; // 0 marks a free slot
        std::uint32_t at = 0;  // where the row starts in the arena
    };
    // The distinct values of one column, while they are few.
    struct Column {
        std::string bytes;
        std::vector<std::uint32_t> ends;
        std::vector<Slot> places; // `at` is a value's number + 1
        std::size_t hits = 0;
        bool open = true;
        std::string_view value(std::uint32_t id) const;
        std::optional<std::uint32_t> number(std::string_view value, std::uint64_t hash);
    };
    // A row decoded: its fields one after the other, as coded (numbers turned), and their ends.
    struct Decoded {
        std::uint32_t at = UINT32_MAX;
        std::string bytes;
        std::vector<std::uint32_t> ends;
        std::string_view field(std::size_t i) const {
            const std::uint32_t begin = i == 0 ? 0 : ends[i - 1];
            return std::string_view(bytes).substr(begin, ends[i] - begin);
        }
    };

    unsigned char* address(std::uint32_t at) {
        return chunks_[at >> ChunkBits].get() + (at & (ChunkSize - 1));
    }
    // As coded: the numbers still turned.
    void decode(std::uint32_t at, Decoded& out);
    // The row at `at`, decoded, if its key is exactly `key`.
    std::optional<Found> find_at(std::uint32_t at, std::string_view key);
    void grow();
    // From `from` on, the slot of `tag` or the free one where it goes.
    std::size_t slot_of(std::uint32_t tag, std::size_t from) const;
    // Where a tag's probe starts: the table's size is not a power of two.
    std::size_t home(std::uint32_t tag) const {
        return static_cast<std::size_t>((std::uint64_t{tag} * slots_.size()) >> 32);
    }
    static std::uint32_t tag_of(std::uint64_t hash) {
        const auto tag = static_cast<std::uint32_t>(hash >> 32);
        return tag == 0 ? 1 : tag;
    }

    std::size_t fields_ = 0;
    std::size_t key_fields_ = 0;
    std::vector<std::unique_ptr<unsigned char[]>> chunks_;
    std::size_t used_ = ChunkSize; // of the last chunk
    std::vector<Slot> slots_;
    std::size_t rows_ = 0;
    std::vector<Column> columns_;
    // The block's first row as coded, for the rows that follow it as they are added.
    std::uint32_t block_at_ = 0;
    std::size_t block_rows_ = 0;
    Decoded block_;
    // Reused from call to call.
    std::string coded_;
    std::string encoded_;
    std::vector<std::uint32_t> coded_ends_;
    Decoded base_; // the first row of the block last decoded from
    Decoded row_;  // the row last found
};

} // namespace synchro
