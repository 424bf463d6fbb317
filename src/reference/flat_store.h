#pragma once

// Containers that hold a whole table's rows without an allocation per row.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace synchro {

// Bytes kept in large chunks that never move, so that what it gives back stays valid as long
// as the store lives.
class ByteStore {
  public:
    std::string_view keep(std::string_view bytes);
    // Forgets every byte kept, keeping one chunk for what comes next.
    void clear();

  private:
    static constexpr std::size_t ChunkSize = 1 << 20;
    std::vector<std::unique_ptr<char[]>> chunks_;
    std::size_t used_ = ChunkSize; // of the last chunk
};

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

} // namespace synchro
