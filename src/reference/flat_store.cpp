#include "reference/flat_store.h"

#include <algorithm>
#include <cstring>

namespace synchro {

std::string_view ByteStore::keep(std::string_view bytes) {
    if (bytes.empty())
        return {};
    if (used_ + bytes.size() > ChunkSize) {
        // A row longer than a chunk gets a chunk of its own.
        chunks_.push_back(std::make_unique<char[]>(std::max(ChunkSize, bytes.size())));
        used_ = 0;
    }
    char* at = chunks_.back().get() + used_;
    std::memcpy(at, bytes.data(), bytes.size());
    used_ += bytes.size();
    return {at, bytes.size()};
}

void ByteStore::clear() {
    if (chunks_.size() > 1)
        chunks_.erase(chunks_.begin() + 1, chunks_.end());
    used_ = chunks_.empty() ? ChunkSize : 0;
}

void HashCounts::clear(bool release) {
    if (release)
        std::vector<Slot>().swap(slots_);
    else
        std::fill(slots_.begin(), slots_.end(), Slot{});
    used_ = 0;
}

std::size_t HashCounts::find(std::uint32_t tag) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = tag & mask;
    while (slots_[at].tag != 0 && slots_[at].tag != tag)
        at = (at + 1) & mask;
    return at;
}

std::uint32_t& HashCounts::operator[](std::uint64_t hash) {
    // At most half full, so that a probe ends soon.
    if (2 * (used_ + 1) > slots_.size())
        grow();
    const std::uint32_t tag = tag_of(hash);
    Slot& slot = slots_[find(tag)];
    if (slot.tag == 0) {
        slot.tag = tag;
        ++used_;
    }
    return slot.count;
}

std::uint32_t HashCounts::count(std::uint64_t hash) const {
    if (slots_.empty())
        return 0;
    return slots_[find(tag_of(hash))].count;
}

void HashCounts::grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 1024 : 2 * old.size(), Slot{});
    for (const Slot& slot : old)
        if (slot.tag != 0)
            slots_[find(slot.tag)] = slot;
}

} // namespace synchro
