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

std::size_t HashCounts::find(std::uint64_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = static_cast<std::size_t>(hash) & mask;
    while (slots_[at].hash != 0 && slots_[at].hash != hash)
        at = (at + 1) & mask;
    return at;
}

unsigned& HashCounts::operator[](std::uint64_t hash) {
    hash = stored(hash);
    // At most half full, so that a probe ends soon.
    if (2 * (used_ + 1) > slots_.size())
        grow();
    Slot& slot = slots_[find(hash)];
    if (slot.hash == 0) {
        slot.hash = hash;
        ++used_;
    }
    return slot.count;
}

unsigned HashCounts::count(std::uint64_t hash) const {
    if (slots_.empty())
        return 0;
    return slots_[find(stored(hash))].count;
}

void HashCounts::grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : 2 * old.size(), Slot{});
    for (const Slot& slot : old)
        if (slot.hash != 0)
            slots_[find(slot.hash)] = slot;
}

} // namespace synchro
