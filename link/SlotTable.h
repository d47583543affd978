#pragma once
// Tables of the link engine and dispatcher keep their entries in a vector and reuse the slots of
// removed ones, so that ids stay small numbers and a lookup is an index.

#include <cstdint>
#include <vector>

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
