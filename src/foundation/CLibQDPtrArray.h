// CLibQDPtrArray — a growable ring of slots, oldest first: the send queue's storage. It grows by kGrowStep
// slots at a time up to an optional limit; each growth moves the queued items into the new array in order
// (the ring is unwrapped by it).
//
// Items are moved in and moved out: Pop hands the item itself to the caller, so nothing refers to a slot
// once it has been popped.
//
// Threads: every operation takes the queue's own lock; any thread may push and pop.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

template <class T>
class CLibQDPtrArray {
public:
    static constexpr int kGrowStep = 200;

    CLibQDPtrArray() = default;
    virtual ~CLibQDPtrArray() { RemoveAll(); }
    CLibQDPtrArray(const CLibQDPtrArray&) = delete;
    CLibQDPtrArray& operator=(const CLibQDPtrArray&) = delete;

    // Limit in slots, rounded up to a multiple of the step; 0 means no limit.
    void SetMaxSize(int n)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (n > 0 && n % kGrowStep != 0) n += kGrowStep - n % kGrowStep;
        m_limit = n > 0 ? n : 0;
    }

    // False when the queue is full at its limit, unless pastLimit lets it grow beyond the limit (by steps, as
    // below it).
    bool PushItem(T&& item, bool pastLimit = false)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (CountLocked() == static_cast<int>(m_slots.size()) && !GrowLocked(pastLimit)) return false;
        m_slots[m_tail] = std::move(item);
        if (++m_tail == static_cast<int>(m_slots.size())) {
            m_tail = 0;
            m_wrapped = true;
        }
        return true;
    }

    // False when the queue is empty; else the oldest item is moved into out.
    bool PopItem(T& out)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (CountLocked() == 0) return false;
        out = std::move(m_slots[m_head]);
        m_slots[m_head] = T();
        if (++m_head == static_cast<int>(m_slots.size())) {
            m_head = 0;
            m_wrapped = false;
        }
        return true;
    }

    int GetCount() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return CountLocked();
    }
    bool IsEmpty() const { return GetCount() == 0; }
    // Slots allocated (grows 0, 200, 400, ...).
    int GetCapacity() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return static_cast<int>(m_slots.size());
    }
    int GetMaxSize() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_limit;
    }

    // Frees every slot; the next push allocates again.
    void RemoveAll()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<T>().swap(m_slots);
        m_head = m_tail = 0;
        m_wrapped = false;
    }

private:
    int CountLocked() const
    {
        const int capacity = static_cast<int>(m_slots.size());
        return m_wrapped ? capacity + m_tail - m_head : m_tail - m_head;
    }

    bool GrowLocked(bool pastLimit)
    {
        const int capacity = static_cast<int>(m_slots.size());
        if (!pastLimit && m_limit > 0 && capacity >= m_limit) return false;
        std::vector<T> grown(static_cast<size_t>(capacity + kGrowStep));
        const int count = CountLocked();
        for (int i = 0; i < count; ++i) grown[static_cast<size_t>(i)] = std::move(m_slots[(m_head + i) % capacity]);
        m_slots.swap(grown);
        m_head = 0;
        m_tail = count;
        m_wrapped = false;
        return true;
    }

    mutable std::mutex m_lock;
    int m_limit = 0;
    std::vector<T> m_slots;
    int m_head = 0;        // oldest queued item
    int m_tail = 0;        // next free slot
    bool m_wrapped = false;
};
