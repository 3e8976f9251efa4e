// CVLTLockedMap — one ordered map of the data manager with its own re-entrant lock.
//
// Values are std::shared_ptr records: a record handed out by Get stays alive for its holder even when
// another thread deletes it from the map or clears the map meanwhile (the chat link's receive thread
// empties the file-server map while a file link may still use an entry). A record in the map is never
// changed in place: Update replaces it with a changed copy under the lock, so a record once handed out is
// read without the lock.
//
// Threads: every operation may run on any thread; each takes the map's lock for its whole duration.
// ForEach holds the lock while it walks, so the walker must not wait for another thread that takes it.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

template <class Key, class T>
class CVLTLockedMap {
public:
    using Ptr = std::shared_ptr<T>;
    using Map = std::map<Key, Ptr, std::less<>>;

    // Stores the record under key unless the key is taken; false (and the record is not stored) then.
    template <class K>
    bool Insert(const K& key, Ptr record)
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        return m_map.emplace(Key(key), std::move(record)).second;
    }

    // Stores or replaces.
    template <class K>
    void Put(const K& key, Ptr record)
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_map[Key(key)] = std::move(record);
    }

    template <class K>
    Ptr Get(const K& key) const
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        auto it = m_map.find(key);
        return it == m_map.end() ? Ptr() : it->second;
    }

    template <class K>
    bool Contains(const K& key) const
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        return m_map.find(key) != m_map.end();
    }

    // Removes the entry; true when there was one.
    template <class K>
    bool Erase(const K& key)
    {
        Ptr gone;   // released after the lock, in case the record's destructor is slow
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        auto it = m_map.find(key);
        if (it == m_map.end()) return false;
        gone = std::move(it->second);
        m_map.erase(it);
        return true;
    }

    // Changes a stored record under the lock: the change is made on a copy, which then replaces the record
    // in the map. A reader on another thread that holds the old record (from Get or ForEach) keeps reading it
    // whole and unchanged; the next Get sees the new one. False when the key is absent.
    template <class K>
    bool Update(const K& key, const std::function<void(T&)>& change)
    {
        Ptr old;   // released after the lock
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        auto it = m_map.find(key);
        if (it == m_map.end() || !it->second) return false;
        auto copy = std::make_shared<T>(*it->second);
        change(*copy);
        old = std::exchange(it->second, std::move(copy));
        return true;
    }

    void Clear()
    {
        Map gone;
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        gone.swap(m_map);
    }

    std::size_t Size() const
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        return m_map.size();
    }

    // Walks the entries in key order under the lock; the walk stops when fn returns false.
    void ForEach(const std::function<bool(const Key&, const Ptr&)>& fn) const
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        for (const auto& [key, record] : m_map)
            if (!fn(key, record)) break;
    }

    // For a caller that must hold the lock across several operations (it is re-entrant).
    std::recursive_mutex& Lock() const { return m_lock; }

private:
    mutable std::recursive_mutex m_lock;
    Map m_map;
};
