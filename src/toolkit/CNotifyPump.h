// CNotifyPump — per-class notify maps: a window class lists which member handles which notification
// type (and, optionally, which control name), and NotifyPump finds the handler with a fixed rule:
// start at the class's own map and go up through the base classes' maps; in one map an entry of equal
// type (case-sensitive) naming the sender wins at once, else the LAST entry of that type with an empty
// name; a map with neither passes on to its base. A notification no map takes is left unhandled.
//
//   class MainInterface : public WindowImplBase { VLT_DECLARE_NOTIFY_MAP() ... };
//   VLT_BEGIN_NOTIFY_MAP(MainInterface, WindowImplBase)
//       VLT_ON_NOTIFY("click", &MainInterface::OnClick)
//       VLT_ON_NOTIFY_NAME("return", "SearchEdit", &MainInterface::OnReturn)
//   VLT_END_NOTIFY_MAP()
//
// Threads: the maps are constant data; dispatch runs on the GUI thread.
#pragma once

#include <cstdint>

#include "toolkit/CControlUI.h"
#include "toolkit/UIDefine.h"

class CNotifyPump;
// A handler entry calls a member of the window class through this small thunk (no cast of member pointers).
using NotifyHandler = void (*)(CNotifyPump*, TNotifyUI&);

template <typename T>
struct NotifyMemberClass;
template <typename C>
struct NotifyMemberClass<void (C::*)(TNotifyUI&)> {
    using type = C;
};

template <auto Member>
void NotifyThunk(CNotifyPump* pump, TNotifyUI& msg)
{
    using Class = typename NotifyMemberClass<decltype(Member)>::type;
    (static_cast<Class*>(pump)->*Member)(msg);
}

struct NotifyMapEntry {
    const char* sMsgType;      // nullptr ends the table
    const char* sCtrlName;     // "" means any control
    uint32_t nSig;             // 2: the handler takes the notification
    NotifyHandler pfn;
};

struct NotifyMap {
    const NotifyMap* pBaseMap;
    const NotifyMapEntry* lpEntries;
};

class CNotifyPump {
public:
    virtual ~CNotifyPump() = default;
    // True when a map entry took the notification.
    bool NotifyPump(TNotifyUI& msg);
    // The entry the rule picks, or null (exposed for tests and for windows that forward notifications).
    const NotifyMapEntry* FindNotifyEntry(const TNotifyUI& msg) const;

protected:
    virtual const NotifyMap* GetNotifyMap() const { return &s_notifyMap; }
    static const NotifyMapEntry s_notifyEntries[];
    static const NotifyMap s_notifyMap;
};

#define VLT_DECLARE_NOTIFY_MAP()                                   \
protected:                                                         \
    static const NotifyMapEntry s_notifyEntries[];                 \
    static const NotifyMap s_notifyMap;                            \
    const NotifyMap* GetNotifyMap() const override { return &s_notifyMap; } \
                                                                   \
public:

#define VLT_BEGIN_NOTIFY_MAP(theClass, baseClass)                                                      \
    const NotifyMap theClass::s_notifyMap = {&baseClass::s_notifyMap, &theClass::s_notifyEntries[0]}; \
    const NotifyMapEntry theClass::s_notifyEntries[] = {

#define VLT_ON_NOTIFY(type, handler) {type, "", 2u, &NotifyThunk<handler>},
#define VLT_ON_NOTIFY_NAME(type, name, handler) {type, name, 2u, &NotifyThunk<handler>},

#define VLT_END_NOTIFY_MAP() \
    {nullptr, nullptr, 0u, nullptr} \
    };
