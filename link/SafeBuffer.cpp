/*
 * The stored bytes always start at the front of the block. Append copies to the end and grows the
 * block first when needed, and Consume moves the rest down with memmove. Every public call takes
 * the mutex; KeepAtLeast and the Unlocked helpers expect it to be held already.
 */
#include "link/SafeBuffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {
constexpr size_t kStep = 1024;
size_t RoundUp(size_t n)
{
    // Example: 1 gives 1024, 1024 stays 1024, and 1025 gives 2048.
    return (n + kStep - 1) / kStep * kStep;
}
} // namespace

CSafeBuffer::~CSafeBuffer()
{
    Release();
}

void CSafeBuffer::Release()
{
    std::lock_guard<std::mutex> lock(m_lock);
    std::free(m_start);
    m_start = m_end = nullptr;
    m_capacity = 0;
}

// Replaces the block only to grow it; a buffer keeps the largest block it ever had.
void CSafeBuffer::KeepAtLeast(size_t wanted)
{
    const size_t rounded = RoundUp(wanted);
    const size_t stored = StoredUnlocked();
    if (rounded <= m_capacity || rounded < stored)
        return;
    auto *block = static_cast<uint8_t *>(std::malloc(rounded));
    if (block == nullptr)
        throw std::bad_alloc();
    if (stored)
        std::memcpy(block, m_start, stored);
    std::free(m_start);
    m_start = block;
    m_end = block + stored;
    m_capacity = static_cast<uint32_t>(rounded);
}

void CSafeBuffer::Reset()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_end = m_start;
    KeepAtLeast(kStep);
}

size_t CSafeBuffer::Append(size_t count, const void *bytes)
{
    if (count == 0 || bytes == nullptr)
        return 0;
    std::lock_guard<std::mutex> lock(m_lock);
    const size_t needed = StoredUnlocked() + count;
    // Growth always leaves at least one spare byte. Example: 1000 stored plus 24 is 1024, which
    // equals a 1024 capacity, so 1025 is asked for and the block becomes 2048.
    if (needed >= m_capacity)
        KeepAtLeast(needed + (needed % kStep == 0 ? 1 : 0));
    std::memcpy(m_end, bytes, count);
    m_end += count;
    return count;
}

size_t CSafeBuffer::ConsumeUnlocked(size_t count)
{
    // A count above the capacity removes nothing, while a count only above the stored size is cut
    // down to it.
    if (count > m_capacity)
        return 0;
    const size_t stored = StoredUnlocked();
    if (count > stored)
        count = stored;
    if (count == 0)
        return 0;
    std::memmove(m_start, m_start + count, stored - count);
    m_end -= count;
    return count;
}

size_t CSafeBuffer::Consume(size_t count)
{
    std::lock_guard<std::mutex> lock(m_lock);
    return ConsumeUnlocked(count);
}

const uint8_t *CSafeBuffer::GetData() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_start;
}

size_t CSafeBuffer::GetSize() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return StoredUnlocked();
}

size_t CSafeBuffer::GetCapacity() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_capacity;
}
