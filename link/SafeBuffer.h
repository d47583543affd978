#pragma once
// Lock-guarded byte buffer growing in whole KiB: the receive buffer of a socket and the send queue
// of a controller link. The block only grows while the object lives, so steady traffic allocates
// nothing.

#include <cstddef>
#include <cstdint>
#include <mutex>

class CSafeBuffer
{
public:
    CSafeBuffer() = default;
    virtual ~CSafeBuffer();
    CSafeBuffer(const CSafeBuffer &) = delete;
    CSafeBuffer &operator=(const CSafeBuffer &) = delete;

    // Empties the buffer and makes sure at least 1024 bytes are allocated.
    void Reset();
    // Appends count bytes; returns count.
    size_t Append(size_t count, const void *bytes);
    // Removes up to count bytes from the front; returns how many were removed (0 when count
    // exceeds the capacity).
    size_t Consume(size_t count);
    // Start of the stored bytes. Only the single consumer of the buffer may use it after the call.
    const uint8_t *GetData() const;
    size_t GetSize() const;
    size_t GetCapacity() const;

    // Runs f(data, size) under the lock and removes the number of front bytes it returns, so that
    // a consumer can copy out a whole entry that no concurrent Append can split or move.
    template <class F>
    size_t Take(F &&f)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const size_t n = f(static_cast<const uint8_t *>(m_start), StoredUnlocked());
        return ConsumeUnlocked(n);
    }

    // Releases the block (destruction only).
    void Release();

private:
    size_t StoredUnlocked() const { return m_start ? size_t(m_end - m_start) : 0; }
    size_t ConsumeUnlocked(size_t count);
    void KeepAtLeast(size_t wanted);

    uint8_t *m_start = nullptr;
    uint8_t *m_end = nullptr;
    uint32_t m_capacity = 0;
    mutable std::mutex m_lock;
};
