/*
 * Picks one handler from a window class's chain of notify tables and calls it through its thunk.
 * The base map defined here has no base of its own and a table holding just the terminator, so a
 * chain that reaches it ends without a match.
 */
#include "toolkit/CNotifyPump.h"

const NotifyMapEntry CNotifyPump::s_notifyEntries[] = {{nullptr, nullptr, 0u, nullptr}};
const NotifyMap CNotifyPump::s_notifyMap = {nullptr, &CNotifyPump::s_notifyEntries[0]};

const NotifyMapEntry* CNotifyPump::FindNotifyEntry(const TNotifyUI& msg) const
{
    const QString sender = msg.pSender ? msg.pSender->GetName() : QString();
    for (const NotifyMap* map = GetNotifyMap(); map; map = map->pBaseMap) {
        const NotifyMapEntry* lastAny = nullptr;
        for (const NotifyMapEntry* e = map->lpEntries; e && e->sMsgType; ++e) {
            // An entry with nSig 0 is skipped, and a message without a sender name can match
            // unnamed entries only.
            if (e->nSig == 0 || msg.sType != QString::fromUtf8(e->sMsgType)) continue;
            if (e->sCtrlName && e->sCtrlName[0] != '\0') {
                if (!sender.isEmpty() && sender == QString::fromUtf8(e->sCtrlName)) return e;
            } else {
                lastAny = e;
            }
        }
        if (lastAny) return lastAny;
    }
    return nullptr;
}

bool CNotifyPump::NotifyPump(TNotifyUI& msg)
{
    const NotifyMapEntry* entry = FindNotifyEntry(msg);
    if (!entry || !entry->pfn) return false;
    entry->pfn(this, msg);
    return true;
}
