// CFriendTreeNameIndex — the contact tree's nodes by their names, as small as a list of pointers: an open
// table of (name hash, node) slots probed in a line, the name read from the node itself. A name may index
// several nodes (a removed node lives on until the manager's delayed clean-up); they are visited in the order
// they were added. A node is indexed under the name it has when added and found again by it when it goes, also
// after it was renamed.
//
// Ownership: nodes are only pointed at. Threads: GUI thread only (the tree's).
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

class CTreeNodeUI;

class CFriendTreeNameIndex {
public:
    void Add(CTreeNodeUI* node);
    void Add(CTreeNodeUI* node, const QString& name);   // name: the node's own, read already
    void Remove(CTreeNodeUI* node);
    void Clear();
    // The first node indexed under name for which accept answers true, or null.
    template <class Accept>
    CTreeNodeUI* Find(const QString& name, Accept accept) const
    {
        if (m_slots.empty()) return nullptr;
        const uint32_t hash = Hash(name);
        for (size_t i = hash & Mask(); m_slots[i].node; i = (i + 1) & Mask()) {
            const Slot& slot = m_slots[i];
            if (slot.hash == hash && slot.node != Gone() && NameOf(slot.node) == name && accept(slot.node))
                return slot.node;
        }
        return nullptr;
    }
    // Every indexed node.
    template <class Visit>
    void ForEach(Visit visit) const
    {
        for (const Slot& slot : m_slots)
            if (slot.node && slot.node != Gone()) visit(slot.node);
    }

private:
    struct Slot {
        CTreeNodeUI* node = nullptr;   // null: empty (ends a probe line); Gone(): removed
        uint32_t hash = 0;
    };
    static uint32_t Hash(const QString& name);
    static QString NameOf(const CTreeNodeUI* node);
    static CTreeNodeUI* Gone();
    size_t Mask() const { return m_slots.size() - 1; }
    void Place(CTreeNodeUI* node, uint32_t hash);
    // A table of at least wanted slots, the nodes kept in their order along every probe line.
    void Rebuild(size_t wanted);

    std::vector<Slot> m_slots;   // a power of two in size, or empty
    size_t m_live = 0;
    size_t m_used = 0;           // live and removed slots
};
