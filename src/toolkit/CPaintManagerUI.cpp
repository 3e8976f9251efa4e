/*
 * Runs one window's tree of drawn controls: it owns the root, finds controls by name or point, and
 * turns window messages into control events and notifications. Messages enter through
 * MessageHandler, reach the control under the pointer, the pressed one or the focused one, and
 * controls answer through SendNotify. Size changes just mark the layout as stale; the next Paint
 * or Grab brings it up to date. Removed controls and queued notifications wait for a zero-delay
 * timer, so a control may be removed from inside its own event. The pointers to the focused,
 * hovered and pressed controls must be cleared when a control leaves, which ReapObjects does.
 */
#include "toolkit/CPaintManagerUI.h"
#include "toolkit/WindowCaption.h"

#include <QApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolTip>

#include <algorithm>

#include "toolkit/CContainerUI.h"
#include "toolkit/CControlUI.h"
#include "toolkit/CUIHostWidget.h"
#include "toolkit/UIApplication.h"

CPaintManagerUI::CPaintManagerUI()
{
    // The font GetFont falls back to for an id that was not added.
    m_defaultFont = toolkit::MakeFont("宋体", 12, false, false, false);
}

// The alive flag is lowered first, so timer callbacks that still hold a weak pointer to it return
// before touching this object. Controls awaiting deletion are freed here directly, since their
// queued flush will no longer run.
CPaintManagerUI::~CPaintManagerUI()
{
    *m_alive = false;
    ClearRoot();
    FlushDelayedCleanup();
    RemoveAllTimers();
    delete m_hoverTimer;
    // The host is told to forget this manager only if it has not been given another one meanwhile.
    if (auto* host = dynamic_cast<CUIHostWidget*>(m_host.data()))
        if (host->GetPaintManager() == this) host->SetPaintManager(nullptr);
}

void CPaintManagerUI::ClearRoot()
{
    // The root and the input pointers are cleared before the delete, so a control that calls back
    // from its destructor finds no half-destroyed tree.
    CControlUI* root = m_pRoot;
    m_pRoot = nullptr;
    m_pFocus = m_pEventHover = m_pEventClick = m_pEventRClick = nullptr;
    delete root;
    // Controls still registered live outside the tree: they leave the registry too.
    for (auto& [name, chain] : m_names) {
        for (CControlUI* c = chain.first; c;) {
            // The next control is read before the link is reset, because the link object holds it.
            CControlUI* next = c->m_pNameLink->next;
            c->m_pNameLink.reset();
            c = next;
        }
    }
    m_names.clear();
    // Queued messages hold bare sender pointers into the tree that was just deleted.
    m_asyncNotify.clear();
}

// Resets the manager for a new window. Notifiers and message filters are dropped too, so they must
// be added after this call, not before. Named images and the default font are kept.
void CPaintManagerUI::Init(QWidget* host, HWND hwnd)
{
    ClearRoot();
    FlushDelayedCleanup();
    RemoveAllTimers();
    RemoveAllOptionGroups();
    RemoveAllSelectGroups();
    RemoveAllDefaultAttributeList();
    m_aNotifiers.clear();
    m_aPreMessageFilters.clear();
    m_fonts.clear();
    m_bFirstLayout = true;
    m_bUpdateNeeded = true;
    m_host = host;
    m_hwnd = hwnd;
    if (auto* h = dynamic_cast<CUIHostWidget*>(host)) h->SetPaintManager(this);
}

// Without a host, Invalidate, UpdateLayout and Grab do nothing, so the manager can outlive its
// widget.
void CPaintManagerUI::OnHostDestroyed() { m_host = nullptr; }

// Takes over the root, which ClearRoot deletes later. A different earlier root is deleted here,
// while attaching the same root again just starts a new first layout, with another "windowinit".
bool CPaintManagerUI::AttachDialog(CControlUI* root)
{
    if (!root) return false;
    if (m_pRoot && m_pRoot != root) ClearRoot();
    m_pRoot = root;
    m_bUpdateNeeded = true;
    m_bFirstLayout = true;
    return InitControls(root, nullptr);
}

bool CPaintManagerUI::InitControls(CControlUI* control, CControlUI* parent)
{
    if (!control) return false;
    // Without a parent argument the control keeps the parent it already has.
    control->SetManager(this, parent ? parent : control->GetParent(), true);
    return true;
}

// Files the control under its name. Controls with equal names form a doubly linked chain in order
// of registration, and FindControl returns the first. The link remembers the name it was filed
// under, so the control can still be taken out after a rename.
void CPaintManagerUI::RegisterName(CControlUI* control)
{
    if (!control->IsFoundByName()) return;
    const QString name = control->GetName();
    if (name.isEmpty()) return;
    if (control->m_pNameLink) {
        // Registering again under the same name changes nothing, so the control keeps its place in
        // the chain.
        if (control->m_pNameLink->name == name) return;
        UnregisterName(control);   // renamed behind the registry's back: found by its name now
    }
    NameChain& chain = m_names[name];
    control->m_pNameLink = std::make_unique<CControlUI::NameLink>(CControlUI::NameLink{name, chain.last, nullptr});
    if (chain.last) chain.last->m_pNameLink->next = control;
    else chain.first = control;
    chain.last = control;
}

// Looks up the link's stored name, not GetName, since the two may differ after a rename. If A and
// B share a name and A leaves, B becomes the first of the chain and FindControl returns it from
// then on.
void CPaintManagerUI::UnregisterName(CControlUI* control)
{
    if (!control->m_pNameLink) return;
    auto found = m_names.find(control->m_pNameLink->name);
    if (found != m_names.end()) {
        NameChain& chain = found->second;
        CControlUI* prev = control->m_pNameLink->prev;
        CControlUI* next = control->m_pNameLink->next;
        if (prev) prev->m_pNameLink->next = next;
        else chain.first = next;
        if (next) next->m_pNameLink->prev = prev;
        else chain.last = prev;
        // An emptied chain is removed, so its name is no longer found in the map.
        if (!chain.first) m_names.erase(found);
    }
    control->m_pNameLink.reset();
}

// Drops the manager's own references to a control that is leaving: input pointers, timers, the
// name link and queued notifications it sent. Option groups are not touched here; COptionUI leaves
// its group itself in SetManager and in its destructor.
void CPaintManagerUI::ReapObjects(CControlUI* control)
{
    if (control == m_pEventClick) m_pEventClick = nullptr;
    if (control == m_pEventRClick) m_pEventRClick = nullptr;
    if (control == m_pEventHover) m_pEventHover = nullptr;
    if (control == m_pFocus) m_pFocus = nullptr;
    if (control == m_pRoot) m_pRoot = nullptr;
    KillTimer(control);
    UnregisterName(control);
    m_asyncNotify.erase(std::remove_if(m_asyncNotify.begin(), m_asyncNotify.end(),
                                       [control](const TNotifyUI& n) { return n.pSender == control; }),
                        m_asyncNotify.end());
}

// Clearing the manager is what makes a control leave the registries, as COptionUI::SetManager does
// for its group.
void CPaintManagerUI::DetachTree(CControlUI* control)
{
    control->SetManager(nullptr, nullptr, false);
}

void CPaintManagerUI::AddDelayedCleanup(CControlUI* control)
{
    if (!control) return;
    // Out of every registry at once; freed when the event that removed it has finished.
    DetachTree(control);
    // From here on this list owns the control, and FlushDelayedCleanup deletes it.
    m_aDelayedCleanup.push_back(control);
    ScheduleFlush();
}

void CPaintManagerUI::ScheduleFlush()
{
    // One pending flush serves removals and notifications alike, however many are added before it
    // runs.
    if (m_flushScheduled) return;
    m_flushScheduled = true;
    std::weak_ptr<bool> alive = m_alive;
    QTimer::singleShot(0, [this, alive] {
        // The timer has no context object to cancel it, so the flag tells whether the manager
        // still exists.
        if (alive.expired() || !*alive.lock()) return;
        // Lowered before the flushes, so that work added while they run schedules a new one.
        m_flushScheduled = false;
        FlushDelayedCleanup();
        FlushAsyncNotify();
    });
}

void CPaintManagerUI::FlushDelayedCleanup()
{
    // The list is swapped out first: a destructor that removes more controls then appends to the
    // fresh list and does not disturb this loop.
    std::vector<CControlUI*> controls;
    controls.swap(m_aDelayedCleanup);
    for (CControlUI* control : controls) delete control;
}

CControlUI* CPaintManagerUI::FindControl(const QString& name) const
{
    auto it = m_names.find(name);
    // With several controls of one name this is the one registered earliest.
    return it == m_names.end() ? nullptr : it->second.first;
}

CControlUI* CPaintManagerUI::FindControl(const QPoint& pt) const
{
    return m_pRoot ? m_pRoot->FindControlAt(pt) : nullptr;
}

namespace {

template <typename Pred>
CControlUI* FindInTree(CControlUI* parent, Pred pred, int& skip)
{
    // Searches the descendants of parent depth first, testing a container before its contents;
    // parent itself is not tested. skip is the number of matches to pass over: with 1, the first
    // match lowers it to 0 and the second is returned. It is shared by reference, so the count
    // carries on across branches.
    auto* container = parent ? static_cast<CContainerUI*>(parent->GetInterface("Container")) : nullptr;
    if (!container) return nullptr;
    for (int i = 0; i < container->GetCount(); ++i) {
        CControlUI* item = container->GetItemAt(i);
        if (pred(item) && skip-- == 0) return item;
        if (CControlUI* found = FindInTree(item, pred, skip)) return found;
    }
    return nullptr;
}

bool TakesTabStop(CControlUI* c)
{
    // Tests the control's own flags; it does not look at the containers around it.
    return c->IsVisible() && c->IsEnabled() && c->IsKeyboardEnabled() && (c->GetControlFlags() & UIFLAG_TABSTOP);
}

// Visits the controls the Tab order runs through, in layout order. A combo's items are its list's, shown in
// its pop-up: a button of an item (a remembered account's delete button, left shown by the pointer that chose
// it) is no control of the window.
template <typename Visit>
void ForEachInTabOrder(CControlUI* parent, Visit visit)
{
    auto* container = parent ? static_cast<CContainerUI*>(parent->GetInterface("Container")) : nullptr;
    if (!container) return;
    for (int i = 0; i < container->GetCount(); ++i) {
        CControlUI* item = container->GetItemAt(i);
        // The combo itself is visited and may be a stop; the test below just keeps the walk out of
        // its items.
        visit(item);
        if (!item->GetInterface("Combo")) ForEachInTabOrder(item, visit);
    }
}

}  // namespace

CControlUI* CPaintManagerUI::FindSubControlByName(CControlUI* parent, const QString& name) const
{
    // Walks the tree and compares current names, without the name registry, so the search can be
    // limited to one branch. A null parent means the root, and the parent's own name is not
    // compared.
    int skip = 0;
    return FindInTree(parent ? parent : m_pRoot, [&](CControlUI* c) { return c->GetName() == name; }, skip);
}

void CPaintManagerUI::SendNotify(CControlUI* control, const QString& type, WPARAM wParam, LPARAM lParam, bool async)
{
    TNotifyUI msg;
    msg.sType = type;
    msg.pSender = control;
    msg.wParam = wParam;
    msg.lParam = lParam;
    SendNotify(msg, async);
}

void CPaintManagerUI::SendNotify(TNotifyUI& msg, bool async)
{
    // The pointer position and time are set here, overwriting whatever the caller put there.
    msg.ptMouse = m_ptLastMousePos;
    msg.dwTimestamp = toolkit::TickCount();
    if (async) {
        // The message is stored by value, so the caller's may go out of scope before it is
        // delivered.
        m_asyncNotify.push_back(msg);
        ScheduleFlush();
        return;
    }
    // A receiver may close the window (and so unregister receivers) while we call them.
    const std::vector<INotifyUI*> notifiers = m_aNotifiers;
    std::weak_ptr<bool> alive = m_alive;
    for (INotifyUI* notifier : notifiers) {
        // Checked before each call, because the previous receiver may have destroyed the manager;
        // m_aNotifiers may not be read after that.
        if (alive.expired() || !*alive.lock()) return;
        // A receiver removed by an earlier one in this round is skipped, as it may be gone. One
        // added during the round is not in the copy and gets the next message.
        if (std::find(m_aNotifiers.begin(), m_aNotifiers.end(), notifier) == m_aNotifiers.end()) continue;
        notifier->Notify(msg);
    }
}

void CPaintManagerUI::FlushAsyncNotify()
{
    std::vector<TNotifyUI> pending;
    // Asynchronous messages sent by the handlers go to the fresh queue and wait for the next
    // flush. SendNotify stamps each message again, so receivers see the pointer position and time
    // of delivery, not those of sending.
    pending.swap(m_asyncNotify);
    for (TNotifyUI& msg : pending) SendNotify(msg, false);
}

bool CPaintManagerUI::AddNotifier(INotifyUI* notifier)
{
    // A notifier is held once, so registering it twice does not make it hear a message twice.
    if (std::find(m_aNotifiers.begin(), m_aNotifiers.end(), notifier) != m_aNotifiers.end()) return false;
    m_aNotifiers.push_back(notifier);
    return true;
}

bool CPaintManagerUI::RemoveNotifier(INotifyUI* notifier)
{
    auto it = std::find(m_aNotifiers.begin(), m_aNotifiers.end(), notifier);
    if (it == m_aNotifiers.end()) return false;
    m_aNotifiers.erase(it);
    return true;
}

bool CPaintManagerUI::AddPreMessageFilter(IMessageFilterUI* filter)
{
    if (std::find(m_aPreMessageFilters.begin(), m_aPreMessageFilters.end(), filter) != m_aPreMessageFilters.end())
        return false;
    m_aPreMessageFilters.push_back(filter);
    return true;
}

bool CPaintManagerUI::RemovePreMessageFilter(IMessageFilterUI* filter)
{
    auto it = std::find(m_aPreMessageFilters.begin(), m_aPreMessageFilters.end(), filter);
    if (it == m_aPreMessageFilters.end()) return false;
    m_aPreMessageFilters.erase(it);
    return true;
}

bool CPaintManagerUI::PreMessageHandler(uint32_t uMsg, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    // Filters are asked in the order they were added, and the first that sets handled ends the
    // search. The copy lets a filter add or remove filters during the call. result is written only
    // when a filter handled the message.
    const std::vector<IMessageFilterUI*> filters = m_aPreMessageFilters;
    for (IMessageFilterUI* filter : filters) {
        bool handled = false;
        LRESULT r = filter->MessageHandler(uMsg, wParam, lParam, handled);
        if (handled) {
            result = r;
            return true;
        }
    }
    return false;
}

// ---- groups ----

bool CPaintManagerUI::AddOptionGroup(const QString& group, CControlUI* control)
{
    // The lookup creates the group when its first member arrives.
    auto& list = m_mOptionGroup[group];
    if (std::find(list.begin(), list.end(), control) != list.end()) return false;
    list.push_back(control);
    return true;
}

// The pointer leads into the map and is invalid once the group's last member leaves. A caller that
// runs handlers while looping should copy the list first, as COptionUI::Selected does.
std::vector<CControlUI*>* CPaintManagerUI::GetOptionGroup(const QString& group)
{
    auto it = m_mOptionGroup.find(group);
    return it == m_mOptionGroup.end() ? nullptr : &it->second;
}

void CPaintManagerUI::RemoveOptionGroup(const QString& group, CControlUI* control)
{
    auto it = m_mOptionGroup.find(group);
    if (it == m_mOptionGroup.end()) return;
    auto& list = it->second;
    // Removing a control that is not in the list is harmless. The group goes with its last member,
    // so GetOptionGroup then returns null.
    list.erase(std::remove(list.begin(), list.end(), control), list.end());
    if (list.empty()) m_mOptionGroup.erase(it);
}

void CPaintManagerUI::RemoveAllOptionGroups() { m_mOptionGroup.clear(); }

bool CPaintManagerUI::AddSelectGroup(const QString& name, CControlUI* control)
{
    auto it = m_mSelectGroup.find(name);
    if (it != m_mSelectGroup.end()) {
        if (std::find(it->second.begin(), it->second.end(), control) != it->second.end()) return false;
        it->second.push_back(control);
        return true;
    }
    m_mSelectGroup[name].push_back(control);
    return true;
}

std::vector<CControlUI*>* CPaintManagerUI::GetSelectGroup(const QString& name)
{
    auto it = m_mSelectGroup.find(name);
    return it == m_mSelectGroup.end() ? nullptr : &it->second;
}

// Returns true when the group disappeared with this call, not merely when the control was taken
// out: with two members, removing the first gives false and the second true.
bool CPaintManagerUI::RemoveSelectGroup(const QString& name, CControlUI* control)
{
    auto it = m_mSelectGroup.find(name);
    if (it == m_mSelectGroup.end()) return false;
    auto pos = std::find(it->second.begin(), it->second.end(), control);
    if (pos != it->second.end()) it->second.erase(pos);
    if (!it->second.empty()) return false;
    m_mSelectGroup.erase(it);
    return true;
}

void CPaintManagerUI::RemoveAllSelectGroups() { m_mSelectGroup.clear(); }

// ---- defaults, fonts, images ----

void CPaintManagerUI::AddDefaultAttributeList(const QString& controlName, const QString& attrs)
{
    m_mDefaultAttrs[controlName] = attrs;
}

QString CPaintManagerUI::GetDefaultAttributeList(const QString& controlName) const
{
    auto it = m_mDefaultAttrs.find(controlName);
    return it == m_mDefaultAttrs.end() ? QString() : it->second;
}

void CPaintManagerUI::RemoveAllDefaultAttributeList() { m_mDefaultAttrs.clear(); }

void CPaintManagerUI::AddFont(int id, const QString& face, int pixelSize, bool bold, bool underline, bool italic,
                              bool isDefault)
{
    // A size of zero or less becomes 12 pixels. Adding an id again replaces its font.
    QFont font = toolkit::MakeFont(face, pixelSize > 0 ? pixelSize : 12, bold, underline, italic);
    m_fonts[id] = font;
    if (isDefault) m_defaultFont = font;
}

QFont CPaintManagerUI::GetFont(int id) const
{
    auto it = m_fonts.find(id);
    return it == m_fonts.end() ? m_defaultFont : it->second;
}

void CPaintManagerUI::SetDefaultFont(const QString& face, int pixelSize, bool bold, bool underline, bool italic)
{
    m_defaultFont = toolkit::MakeFont(face, pixelSize, bold, underline, italic);
}

QSize CPaintManagerUI::GetTextSize(const QString& text, int fontId) const
{
    QFontMetrics fm(GetFont(fontId));
    // Measures the text as a single line; nothing is wrapped, and the height is that of the font.
    return QSize(fm.horizontalAdvance(text), fm.height());
}

void CPaintManagerUI::AddImage(const QString& name, const QImage& image) { m_images[name] = image; }
void CPaintManagerUI::RemoveImage(const QString& name) { m_images.erase(name); }

const QImage* CPaintManagerUI::GetImage(const QString& name) const
{
    // The pointer leads into the map, so it must not be used after RemoveImage for that name.
    auto it = m_images.find(name);
    return it == m_images.end() ? nullptr : &it->second;
}

void CPaintManagerUI::SetWindowAttribute(const QString& name, const QString& value)
{
    // Names are matched without regard to case, and unknown ones are ignored. A size or margin
    // text that does not parse leaves the old value. Numbers are brought into range: a shadow of
    // 60 becomes 40 and an alpha of 300 becomes 255, while a round corner of "6,8" uses just the
    // 6.
    const QString n = name.toLower();
    QSize size;
    QMargins margins;
    if (n == QLatin1String("size")) { if (toolkit::ParseSize(value, size)) SetInitSize(size.width(), size.height()); }
    else if (n == QLatin1String("mininfo")) { if (toolkit::ParseSize(value, size)) SetMinInfo(size.width(), size.height()); }
    else if (n == QLatin1String("maxinfo")) { if (toolkit::ParseSize(value, size)) SetMaxInfo(size.width(), size.height()); }
    else if (n == QLatin1String("caption")) { if (toolkit::ParseMargins(value, margins)) SetCaptionRect(margins); }
    else if (n == QLatin1String("sizebox")) { if (toolkit::ParseMargins(value, margins)) SetSizeBox(margins); }
    else if (n == QLatin1String("disabledfontcolor")) m_dwDefaultDisabledColor = toolkit::ParseArgb(value);
    else if (n == QLatin1String("defaultfontcolor")) m_dwDefaultFontColor = toolkit::ParseArgb(value);
    else if (n == QLatin1String("linkfontcolor")) m_dwDefaultLinkFontColor = toolkit::ParseArgb(value);
    else if (n == QLatin1String("roundcorner")) m_nRoundCorner = std::max(0, value.section(',', 0, 0).toInt());
    else if (n == QLatin1String("shadow")) m_nShadow = std::clamp(value.toInt(), 0, 40);
    else if (n == QLatin1String("shadowcolor")) m_dwShadowColor = toolkit::ParseArgb(value);
    else if (n == QLatin1String("alpha")) m_nAlpha = std::clamp(value.toInt(), 0, 255);
    else if (n == QLatin1String("fullscreen")) m_bFullScreen = toolkit::ParseBool(value);
    else if (n == QLatin1String("noactivate")) m_bNoActivate = toolkit::ParseBool(value);
    // Tested after each attribute, so the order in which a layout lists them does not matter. The
    // widget needs both flags for the parts outside the rounded shape to show what lies behind the
    // window.
    if (IsTranslucentFrame() && m_host) {
        m_host->setAttribute(Qt::WA_TranslucentBackground, true);
        m_host->setAttribute(Qt::WA_NoSystemBackground, true);
    }
}

// ---- focus ----

std::vector<CControlUI*> CPaintManagerUI::GetTabControls() const
{
    std::vector<CControlUI*> out;
    // The walk copies its visitor at each level, so the result is collected through a reference.
    ForEachInTabOrder(m_pRoot, [&out](CControlUI* c) {
        if (TakesTabStop(c)) out.push_back(c);
    });
    return out;
}

bool CPaintManagerUI::SetNextTabControl(bool forward)
{
    // The stops in layout order, and how many stand before the focus. A focused control that takes no stop (an
    // arrow clicked beside its field, a label) is passed from its own place, as a stop there would be.
    std::vector<CControlUI*> controls;
    std::size_t before = 0;
    bool focusIsStop = false;
    ForEachInTabOrder(m_pRoot, [&](CControlUI* c) {
        const bool stop = TakesTabStop(c);
        if (c == m_pFocus) {
            // Counts the stops seen so far, which gives a position even to a focused control that
            // is no stop.
            before = controls.size();
            focusIsStop = stop;
        }
        if (stop) controls.push_back(c);
    });
    if (controls.empty()) return false;
    // With three stops and the focus on the second, before is 1: Tab gives (1 + 1) % 3 = 2 and
    // Shift+Tab (1 + 2) % 3 = 0. On a control between the first and second stop, before is also 1,
    // but Tab gives 1. Adding n before subtracting keeps the unsigned value from wrapping below
    // zero.
    const std::size_t n = controls.size();
    // Without a focus the first Tab goes to the first stop and the first Shift+Tab to the last.
    const std::size_t next = forward ? (before + (focusIsStop ? 1 : 0)) % n : (before + n - 1) % n;
    // Makes Paint draw the dotted focus frame; a press of the left button turns it off again.
    m_bFocusCue = true;
    SetFocus(controls[next]);
    Invalidate();
    return true;
}

// Activates the first visible, enabled button in tree order whose text marks this key. False
// leaves the key to the focused control.
bool CPaintManagerUI::ActivateAccessKey(uint32_t vk)
{
    // Only the keys of letters and digits: the codes of F1 to F12 are those of the small letters p to {.
    if (!((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9'))) return false;
    const QChar letter = QChar(static_cast<char16_t>(vk));
    CControlUI* hit = nullptr;
    int skip = 0;
    hit = FindInTree(m_pRoot, [letter](CControlUI* c) {
        return c->IsVisible() && c->IsEnabled() && c->GetInterface("Button") &&
               toolkit::AccessKeyOf(c->GetText()) == letter;
    }, skip);
    if (!hit) return false;
    hit->Activate();   // the focus stays where it is
    return true;
}

// Moves the focus in three steps: the host widget takes the keyboard if needed, the old control
// hears that it lost the focus, then the new one that it gained it. A hidden, disabled or foreign
// control is refused, but the old one has lost the focus by then, so nothing is focused.
void CPaintManagerUI::SetFocus(CControlUI* control)
{
    if (control == m_pFocus) return;
    // A drawn control's keys come through the window's widget: it takes the focus from a hosted editor.
    if (control && !control->GetHostedWidget() && m_host && !m_host->hasFocus() && m_host->isVisible() &&
        control->GetManager() == this)
        m_host->setFocus(Qt::OtherFocusReason);
    if (m_pFocus) {
        TEventUI event;
        event.Type = UIEVENT_KILLFOCUS;
        event.pSender = m_pFocus;
        // Tells the old control which one is to follow; zero when the focus is just dropped.
        event.wParam = reinterpret_cast<WPARAM>(control);
        event.dwTimestamp = toolkit::TickCount();
        CControlUI* old = m_pFocus;
        // Cleared before the event, so a handler that calls SetFocus does not send the same
        // control a second loss.
        m_pFocus = nullptr;
        old->Event(event);
    }
    // Tested after the old control's handler has run, since that may have hidden, disabled or
    // detached the new one.
    if (control && control->GetManager() == this && control->IsVisible() && control->IsEnabled()) {
        m_pFocus = control;
        TEventUI event;
        event.Type = UIEVENT_SETFOCUS;
        event.pSender = control;
        event.dwTimestamp = toolkit::TickCount();
        control->Event(event);
    }
}

// ---- timers ----

bool CPaintManagerUI::SetTimer(CControlUI* control, int id, int elapseMs)
{
    for (TimerInfo& t : m_timers) {
        if (t.control == control && t.id == id) {
            // A timer is known by control and id together, so setting it again restarts it with
            // the new interval and does not add a second.
            t.timer->start(std::max(1, elapseMs));
            return true;
        }
    }
    // The QTimer has no parent: m_timers keeps it, and the KillTimer calls and RemoveAllTimers
    // free it.
    auto* timer = new QTimer;
    timer->setTimerType(Qt::PreciseTimer);
    std::weak_ptr<bool> alive = m_alive;
    QObject::connect(timer, &QTimer::timeout, timer, [this, alive, control, id] {
        if (alive.expired() || !*alive.lock()) return;
        FireTimer(control, id);
    });
    // At least one millisecond, because Qt fires a timer with interval zero on each turn of the
    // event loop.
    timer->start(std::max(1, elapseMs));
    m_timers.push_back({control, id, timer});
    return true;
}

void CPaintManagerUI::FireTimer(CControlUI* control, int id)
{
    // Delivers the tick only if the timer is still registered.
    auto it = std::find_if(m_timers.begin(), m_timers.end(),
                           [&](const TimerInfo& t) { return t.control == control && t.id == id; });
    if (it == m_timers.end()) return;
    TEventUI event;
    event.Type = UIEVENT_TIMER;
    event.pSender = control;
    event.wParam = static_cast<WPARAM>(id);
    event.dwTimestamp = toolkit::TickCount();
    // The handler may kill this very timer, so the iterator found above is not used after this
    // call.
    control->Event(event);
}

bool CPaintManagerUI::KillTimer(CControlUI* control, int id)
{
    auto it = std::find_if(m_timers.begin(), m_timers.end(),
                           [&](const TimerInfo& t) { return t.control == control && t.id == id; });
    if (it == m_timers.end()) return false;
    it->timer->stop();
    // Deleted later, not at once, because a control often kills its timer from within that timer's
    // own timeout.
    it->timer->deleteLater();
    m_timers.erase(it);
    return true;
}

void CPaintManagerUI::KillTimer(CControlUI* control)
{
    // Erasing yields the next position, so the loop steps forward itself only when it keeps an
    // entry.
    for (auto it = m_timers.begin(); it != m_timers.end();) {
        if (it->control == control) {
            it->timer->stop();
            it->timer->deleteLater();
            it = m_timers.erase(it);
        } else {
            ++it;
        }
    }
}

void CPaintManagerUI::RemoveAllTimers()
{
    for (TimerInfo& t : m_timers) {
        t.timer->stop();
        delete t.timer;
    }
    m_timers.clear();
}

// ---- layout and painting ----

void CPaintManagerUI::Invalidate()
{
    if (m_host) m_host->update();
}

void CPaintManagerUI::Invalidate(const QRect& rc)
{
    // An empty rectangle asks for no repaint at all.
    if (m_host && !rc.isEmpty()) m_host->update(rc);
}

void CPaintManagerUI::UpdateLayout()
{
    if (!m_pRoot || !m_host) return;
    // Handlers of "windowinit" may change the layout again: repeat a few times at most.
    for (int round = 0; round < 4 && (m_bUpdateNeeded || m_bFirstLayout); ++round) {
        // Cleared before the layout runs, so a request made during it, or by a "windowinit"
        // handler, starts another round. After the fourth round a remaining request waits for the
        // next call.
        m_bUpdateNeeded = false;
        const QRect client = QRect(QPoint(0, 0), m_host->size()).marginsRemoved(GetFrameMargins());
        // A window smaller than its frame margins leaves no client area, and the controls keep
        // their old places.
        if (!client.isEmpty()) m_pRoot->SetPos(client);
        if (m_bFirstLayout) {
            // Cleared before the notification, so a handler that causes another layout does not
            // get "windowinit" again. The notification follows the first SetPos, so controls
            // normally have their places by then.
            m_bFirstLayout = false;
            SendNotify(m_pRoot, "windowinit");
            // The handler may have removed the root, which the next round would use.
            if (!m_pRoot) return;
        }
    }
}

void CPaintManagerUI::PaintFrame(QPainter& painter, const QRect& dirty)
{
    // Clear to transparent, then the shadow as rounded rings fading outwards, then the content clipped to
    // the rounded shape.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    // Source mode replaces the pixels. Painting transparent colour in the normal mode would leave
    // the old picture standing.
    painter.fillRect(dirty, Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF content = QRectF(QPoint(0, 0), m_host->size()).marginsRemoved(GetFrameMargins());
    const QColor base = toolkit::ArgbToColor(m_dwShadowColor);
    // Rings are drawn from the outermost inwards and overlap, so the shadow darkens towards the
    // window. With a shadow of 4, ring 4 has fall 1 - 4/5 = 0.2 and 0.02 of the base alpha, ring 1
    // has fall 0.8 and 0.32. The rings sit one pixel lower than the content.
    for (int i = m_nShadow; i > 0; --i) {
        QColor ring = base;
        const double fall = 1.0 - static_cast<double>(i) / (m_nShadow + 1);
        ring.setAlphaF(base.alphaF() * fall * fall / 2);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ring);
        painter.drawRoundedRect(content.adjusted(-i, -i + 1, i, i + 1), m_nRoundCorner + i, m_nRoundCorner + i);
    }
    QPainterPath shape;
    shape.addRoundedRect(content, m_nRoundCorner, m_nRoundCorner);
    // The clip stays on the painter when this returns, so that the controls painted next are cut
    // to the rounded shape. Paint saves and restores the painter around both steps.
    painter.setClipPath(shape, Qt::IntersectClip);
    painter.setRenderHint(QPainter::Antialiasing, false);
}

void CPaintManagerUI::Paint(QPainter& painter, const QRect& dirty)
{
    // The layout is brought up to date first, so controls are not drawn at outdated places. It may
    // also remove the root, which is why the root is tested afterwards.
    UpdateLayout();
    if (!m_pRoot) {
        painter.fillRect(dirty, Qt::white);
        return;
    }
    if (IsTranslucentFrame() && m_host) {
        painter.save();
        PaintFrame(painter, dirty);
        m_pRoot->DoPaint(painter, dirty);
        painter.restore();
    } else {
        m_pRoot->DoPaint(painter, dirty);
    }
    // The focus frame of a drawn control, once the keyboard has moved the focus.
    if (m_bFocusCue && m_pFocus && !m_pFocus->GetHostedWidget() && m_pFocus->IsVisible() && m_host &&
        m_host->hasFocus()) {
        // A rectangle drawn with a one pixel pen covers one pixel more than its width and height.
        // For a control 100 wide this gives a width of 95 and columns 2 to 97, which leaves two
        // free pixels on both sides.
        const QRect rc = m_pFocus->GetPos().adjusted(2, 2, -3, -3);
        if (rc.width() > 2 && rc.height() > 2) {
            painter.save();
            QPen pen(QColor(0x20, 0x50, 0x90));
            pen.setStyle(Qt::DotLine);
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(rc);
            painter.restore();
        }
    }
}

QImage CPaintManagerUI::Grab()
{
    if (!m_host) return QImage();
    // Lays out first, so a picture taken before the first paint already has the controls in place.
    UpdateLayout();
    return m_host->grab().toImage();
}

// ---- input ----

void CPaintManagerUI::SetHot(CControlUI* control, const QPoint& pt)
{
    // Moving within one control sends nothing. On a change the old control gets its leave event
    // before the new one gets its enter event.
    if (control == m_pEventHover) return;
    TEventUI event;
    event.ptMouse = pt;
    event.dwTimestamp = toolkit::TickCount();
    if (m_pEventHover) {
        event.Type = UIEVENT_MOUSELEAVE;
        event.pSender = m_pEventHover;
        CControlUI* old = m_pEventHover;
        // Cleared before the event, so the leave handler does not find its control still marked as
        // hovered.
        m_pEventHover = nullptr;
        old->Event(event);
        QToolTip::hideText();
    }
    m_pEventHover = control;
    if (control) {
        event.Type = UIEVENT_MOUSEENTER;
        event.pSender = control;
        control->Event(event);
        // One single-shot timer is made on first use and serves all controls.
        if (!m_hoverTimer) {
            m_hoverTimer = new QTimer;
            m_hoverTimer->setSingleShot(true);
            std::weak_ptr<bool> alive = m_alive;
            QObject::connect(m_hoverTimer, &QTimer::timeout, m_hoverTimer, [this, alive] {
                // The control is read when the timer fires, not when it starts, so the tip belongs
                // to whatever is hovered then, and none is shown after the pointer has left.
                if (alive.expired() || !*alive.lock() || !m_pEventHover || !m_host) return;
                const QString tip = m_pEventHover->GetToolTip();
                if (!tip.isEmpty())
                    QToolTip::showText(m_host->mapToGlobal(m_ptLastMousePos), tip, m_host, m_pEventHover->GetPos());
            });
        }
        // Starting a running timer begins its wait again, so quick moves across several controls
        // show no tip.
        m_hoverTimer->start(m_hoverTimeMs);
    }
}

int CPaintManagerUI::SizeEdgesAt(const QPoint& pt) const
{
    // A maximized window has no sizing edges.
    if (!m_host || m_rcSizeBox.isNull() || m_host->window()->isMaximized()) return 0;
    const QSize size = m_host->size();
    int edges = 0;
    // The result is a sum of bits: 1 left, 2 top, 4 right, 8 bottom. In a host 400 wide with a
    // right border of 4, x from 396 on gives 4, and the bottom right corner gives 12.
    if (pt.x() < m_rcSizeBox.left()) edges |= 1;
    if (pt.y() < m_rcSizeBox.top()) edges |= 2;
    if (pt.x() >= size.width() - m_rcSizeBox.right()) edges |= 4;
    if (pt.y() >= size.height() - m_rcSizeBox.bottom()) edges |= 8;
    return edges;
}

void CPaintManagerUI::SetWindowCursor(int shape)
{
    m_nWindowCursor = shape;
    if (shape == Qt::BitmapCursor) m_nShownCursor = -2;   // a new picture shows even under the same shape
    // Applied at the last known pointer position, so the change shows without a mouse move.
    UpdateCursor(m_ptLastMousePos);
}

void CPaintManagerUI::SetWindowCursor(const QCursor& cursor)
{
    // Stored before the shape is set, because setting it shows the cursor at once.
    m_windowCursor = cursor;
    SetWindowCursor(static_cast<int>(Qt::BitmapCursor));
}

int CPaintManagerUI::CursorAt(const QPoint& pt) const
{
    // Sizing edges come first, then the control under the pointer, then the window's own cursor.
    // Corners add two bits: 3 and 12 share one diagonal, 6 and 9 the other.
    switch (SizeEdgesAt(pt)) {
    case 1:
    case 4: return Qt::SizeHorCursor;
    case 2:
    case 8: return Qt::SizeVerCursor;
    case 1 | 2:
    case 4 | 8: return Qt::SizeFDiagCursor;
    case 2 | 4:
    case 1 | 8: return Qt::SizeBDiagCursor;
    default: break;
    }
    CControlUI* control = FindControl(pt);
    // A negative shape means the control has no wish of its own; a disabled control is not asked.
    const int shape = control && control->IsEnabled() ? control->GetCursorAt(pt) : -1;
    return shape >= 0 ? shape : m_nWindowCursor;
}

void CPaintManagerUI::UpdateCursor(const QPoint& pt)
{
    if (!m_host) return;
    const int shape = CursorAt(pt);
    // Skips the widget call when the shape has not changed, as this runs on each mouse move.
    if (shape == m_nShownCursor) return;
    m_nShownCursor = shape;
    if (shape < 0) m_host->unsetCursor();
    else if (shape == Qt::BitmapCursor) m_host->setCursor(m_windowCursor);
    else m_host->setCursor(static_cast<Qt::CursorShape>(shape));
}

bool toolkit::IsCaptionAt(const CPaintManagerUI& pm, const QPoint& pt)
{
    const QWidget* host = pm.GetPaintWindow();
    if (!host) return false;
    const QSize size = host->size();
    const QMargins c = pm.GetCaptionRect();
    // Left, top and right are insets from the window's edges, but bottom is measured from the top.
    // With a caption of 0,0,0,30 the title bar is the rows 0 to 29 over the full width.
    const bool inCaption = pt.x() >= c.left() && pt.x() < size.width() - c.right() && pt.y() >= c.top() && pt.y() < c.bottom();
    if (!inCaption) return false;
    CControlUI* control = pm.FindControl(pt);
    // Buttons, options, edits and lists keep their clicks; plain labels and layouts are the title bar.
    return !(control && (control->GetInterface("Button") || control->GetInterface("Edit") || control->GetInterface("Combo") ||
                         control->GetInterface("ListItem") || control->GetInterface("List")));
}

bool CPaintManagerUI::StartFrameDrag(const QPoint& pt)
{
    if (!m_host) return false;
    QWidget* top = m_host->window();
    if (top->isMaximized()) return false;
    // Edges are tested before the caption, so the top border sizes the window although it may lie
    // inside the title bar.
    const int edges = SizeEdgesAt(pt);
    if (edges) {
        m_frameDrag = FrameDrag::Size;
        m_dragEdges = edges;
    } else {
        if (!toolkit::IsCaptionAt(*this, pt)) return false;
        m_frameDrag = FrameDrag::Move;
    }
    // Kept in screen coordinates, because host coordinates shift as soon as the window moves under
    // the pointer.
    m_dragLastGlobal = m_host->mapToGlobal(pt);
    return true;
}

// Unpacks the position from lParam and the key state from wParam, then sends the event to a
// control or feeds it to a running frame drag. Mouse messages listed here count as handled even
// when no control was hit.
bool CPaintManagerUI::HandleMouse(uint32_t uMsg, WPARAM wParam, LPARAM lParam)
{
    const QPoint pt(platform::LoWordSigned(lParam), platform::HiWordSigned(lParam));
    m_ptLastMousePos = pt;
    TEventUI event;
    event.ptMouse = pt;
    event.wKeyState = static_cast<uint32_t>(wParam);
    event.dwTimestamp = toolkit::TickCount();
    switch (uMsg) {
    case WM_MOUSEMOVE: {
        // While the window is being moved or sized, controls get no moves and the hovered control
        // stays as it was.
        if (m_frameDrag != FrameDrag::None && m_host) {
            const QPoint global = m_host->mapToGlobal(pt);
            const QPoint delta = global - m_dragLastGlobal;
            m_dragLastGlobal = global;
            QWidget* top = m_host->window();
            QRect rc = top->geometry();
            if (m_frameDrag == FrameDrag::Move) {
                rc.translate(delta);
                // The window may adjust the proposed place before the move (edge docking), its size too.
                if (m_hwnd) platform::SendMessage(m_hwnd, WM_MOVING, 0, reinterpret_cast<LPARAM>(&rc));
                if (rc.size() == top->size()) top->move(rc.topLeft());
                else top->setGeometry(rc);
            } else {
                if (m_dragEdges & 1) rc.setLeft(rc.left() + delta.x());
                if (m_dragEdges & 2) rc.setTop(rc.top() + delta.y());
                if (m_dragEdges & 4) rc.setRight(rc.right() + delta.x());
                if (m_dragEdges & 8) rc.setBottom(rc.bottom() + delta.y());
                // A step that would go below the minimum size is dropped whole. At least one pixel
                // is required even when no minimum is set.
                if (rc.width() >= std::max(1, m_szMinWindow.width()) && rc.height() >= std::max(1, m_szMinWindow.height()))
                    top->setGeometry(rc);
                // The pointer stays at the moved edge.
                m_dragLastGlobal = m_host->mapToGlobal(pt);
            }
            return true;
        }
        CControlUI* control = FindControl(pt);
        // A control that belongs to another manager is treated as if nothing were there.
        if (control && control->GetManager() != this) control = nullptr;
        // During a press the hovered control is frozen, and the moves go to the pressed control
        // even when the pointer is outside it.
        if (!m_pEventClick) SetHot(control, pt);
        UpdateCursor(pt);
        CControlUI* target = m_pEventClick ? m_pEventClick : control;
        if (target) {
            event.Type = UIEVENT_MOUSEMOVE;
            event.pSender = target;
            target->Event(event);
        }
        return true;
    }
    case WM_LBUTTONDOWN: {
        // Using the mouse hides the dotted focus frame until Tab moves the focus again.
        m_bFocusCue = false;
        CControlUI* control = FindControl(pt);
        // Empty space and disabled controls can start a frame drag, since they would take no
        // click.
        if ((!control || !control->IsEnabled()) && StartFrameDrag(pt)) return true;
        // Of the enabled controls, buttons, edits, hosted widgets and list items keep the press,
        // even on a sizing edge. Others, such as a label in the title bar, give it to the frame if
        // the point allows a drag.
        if (control && !control->GetInterface("Button") && !control->GetInterface("Edit") &&
            !control->GetHostedWidget() && !control->GetInterface("ListItem") && StartFrameDrag(pt))
            return true;
        if (!control) return true;
        // Remembered before the events below, so moves and the release reach this control until
        // the button comes up.
        m_pEventClick = control;
        control->SetFocus();
        SetHot(control, pt);
        event.Type = UIEVENT_BUTTONDOWN;
        event.pSender = control;
        control->Event(event);
        return true;
    }
    case WM_LBUTTONDBLCLK: {
        CControlUI* control = FindControl(pt);
        if (!control) return true;
        // The release that follows a double click then goes to the same control.
        m_pEventClick = control;
        event.Type = UIEVENT_DBLCLICK;
        event.pSender = control;
        control->Event(event);
        return true;
    }
    case WM_LBUTTONUP: {
        // The press that began the drag was not given to a control, so its release is not passed
        // on either.
        if (m_frameDrag != FrameDrag::None) {
            m_frameDrag = FrameDrag::None;
            return true;
        }
        CControlUI* control = m_pEventClick;
        // Cleared before the event, so a handler that opens a menu or removes the control leaves
        // no stale press behind.
        m_pEventClick = nullptr;
        if (!control) return true;
        event.Type = UIEVENT_BUTTONUP;
        event.pSender = control;
        control->Event(event);
        return true;
    }
    case WM_RBUTTONDOWN: {
        CControlUI* control = FindControl(pt);
        if (!control) return true;
        m_pEventRClick = control;
        control->SetFocus();
        event.Type = UIEVENT_RBUTTONDOWN;
        event.pSender = control;
        control->Event(event);
        return true;
    }
    case WM_RBUTTONUP: {
        // The release goes to the control that took the press, or to the one under the pointer if
        // there was none.
        CControlUI* control = m_pEventRClick ? m_pEventRClick : FindControl(pt);
        m_pEventRClick = nullptr;
        if (!control) return true;
        event.Type = UIEVENT_RBUTTONUP;
        event.pSender = control;
        control->Event(event);
        // The context menu follows the right button's release.
        if (control->GetManager() == this) {
            // Skipped when the release handler removed the control. AddDelayedCleanup clears the
            // manager but keeps the object until the flush, so the test above can still read it.
            event.Type = UIEVENT_CONTEXTMENU;
            control->Event(event);
        }
        return true;
    }
    case WM_MOUSEWHEEL: {
        CControlUI* control = FindControl(pt);
        if (!control) return true;
        // The high word of wParam is the signed wheel step: 120 gives wParam 0 and lParam 120, and
        // -120 gives wParam 1 and lParam -120.
        const int delta = platform::HiWordSigned(static_cast<LPARAM>(wParam));
        event.Type = UIEVENT_SCROLLWHEEL;
        event.pSender = control;
        event.wParam = delta > 0 ? 0 : 1;   // line up / line down
        event.lParam = delta;
        control->Event(event);
        return true;
    }
    case platform::WM_MOUSELEAVE:
        // Ends the hover but keeps a pressed control, whose release is still to come.
        SetHot(nullptr, pt);
        return true;
    default:
        return false;
    }
}

// True means the message was dealt with here; false leaves it to the caller for further handling.
// result is set to zero at the start in both cases.
bool CPaintManagerUI::MessageHandler(uint32_t uMsg, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    result = 0;
    switch (uMsg) {
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MOUSEWHEEL:
    case platform::WM_MOUSELEAVE:
        return HandleMouse(uMsg, wParam, lParam);
    case WM_SIZE:
        // Sizing just marks the layout and asks for a repaint, so several size messages in a row
        // cost one layout. False lets the window react to the new size too.
        m_bUpdateNeeded = true;
        Invalidate();
        return false;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_KEYUP:
    case WM_CHAR: {
        // Access keys are tried before the focused control and work without a focus. If no button
        // matches, the key goes on as an ordinary system key event.
        if (uMsg == WM_SYSKEYDOWN && ActivateAccessKey(static_cast<uint32_t>(wParam))) return true;
        // Without a focused control the key is left unhandled for the caller.
        if (!m_pFocus) return false;
        TEventUI event;
        event.Type = uMsg == WM_CHAR ? UIEVENT_CHAR : uMsg == WM_KEYUP ? UIEVENT_KEYUP
                                     : uMsg == WM_SYSKEYDOWN      ? UIEVENT_SYSKEY
                                                                  : UIEVENT_KEYDOWN;
        event.pSender = m_pFocus;
        event.chKey = static_cast<uint32_t>(wParam);
        event.ptMouse = m_ptLastMousePos;
        event.wKeyState = toolkit::KeyState();
        event.dwTimestamp = toolkit::TickCount();
        m_pFocus->Event(event);
        return true;
    }
    case WM_KILLFOCUS:
        // m_pFocus is kept when the window loses the keyboard, so the same control has the focus
        // on return.
        return false;
    default:
        return false;
    }
}
