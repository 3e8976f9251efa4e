#include "controls/CFriendTreeNameIndex.h"

#include <QHash>

#include "toolkit/CTreeNodeUI.h"

uint32_t CFriendTreeNameIndex::Hash(const QString& name) { return static_cast<uint32_t>(qHash(name)); }

QString CFriendTreeNameIndex::NameOf(const CTreeNodeUI* node) { return node->GetName(); }

CTreeNodeUI* CFriendTreeNameIndex::Gone()
{
    static char mark;
    return reinterpret_cast<CTreeNodeUI*>(&mark);
}

void CFriendTreeNameIndex::Place(CTreeNodeUI* node, uint32_t hash)
{
    size_t i = hash & Mask();
    while (m_slots[i].node) i = (i + 1) & Mask();   // after every node of the line: the order of adding
    m_slots[i] = Slot{node, hash};
}

void CFriendTreeNameIndex::Rebuild(size_t wanted)
{
    size_t size = 16;
    while (size < wanted) size *= 2;
    std::vector<Slot> old(size);
    old.swap(m_slots);
    m_used = m_live;
    if (old.empty()) return;
    // From an empty slot on, so that each probe line is read from its start and keeps its order.
    size_t start = 0;
    while (old[start].node) ++start;
    for (size_t n = 1; n <= old.size(); ++n) {
        const Slot& slot = old[(start + n) % old.size()];
        if (slot.node && slot.node != Gone()) Place(slot.node, slot.hash);
    }
}

void CFriendTreeNameIndex::Add(CTreeNodeUI* node) { Add(node, node->GetName()); }

void CFriendTreeNameIndex::Add(CTreeNodeUI* node, const QString& name)
{
    // At most 70 % of the slots in use (removed ones count: they lengthen the lines).
    if ((m_used + 1) * 10 > m_slots.size() * 7) Rebuild((m_live + 1) * 2);
    Place(node, Hash(name));
    ++m_live;
    ++m_used;
}

void CFriendTreeNameIndex::Remove(CTreeNodeUI* node)
{
    if (m_slots.empty()) return;
    auto take = [this](Slot& slot) {
        slot.node = Gone();
        --m_live;
    };
    const uint32_t hash = Hash(node->GetName());
    for (size_t i = hash & Mask(); m_slots[i].node; i = (i + 1) & Mask())
        if (m_slots[i].node == node) return take(m_slots[i]);
    for (Slot& slot : m_slots)   // renamed since it was indexed
        if (slot.node == node) return take(slot);
}

void CFriendTreeNameIndex::Clear()
{
    std::vector<Slot>().swap(m_slots);
    m_live = 0;
    m_used = 0;
}
