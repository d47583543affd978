#pragma once
// Tables of the link engine and dispatcher keep their entries in a vector and reuse the slots of
// removed ones, so that ids stay small numbers and a lookup is an index.

#include <cstdint>
#include <vector>

// An id is the slot number plus one in the low half and the slot's use count in the high half,
// so that an id of a removed entry never finds the entry that took its slot.
inline uint64_t SlotId(uint32_t slot, uint32_t uses)
{
    return (uint64_t(uses) << 32) | (uint64_t(slot) + 1);
}
inline uint32_t SlotOfId(uint64_t id)
{
    return uint32_t(id & 0xFFFFFFFFu) - 1;
}

// A free slot of table (reused, or a new default entry at the end).
template <class T>
uint32_t TakeSlot(std::vector<T> &table, std::vector<uint32_t> &freeSlots)
{
    if (!freeSlots.empty()) {
        const uint32_t slot = freeSlots.back();
        freeSlots.pop_back();
        return slot;
    }
    table.emplace_back();
    return uint32_t(table.size() - 1);
}
