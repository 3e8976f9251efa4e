/*
 * Builds a window from its layout, offers its messages to a chain of handlers until one claims
 * them, and ties the object's life to that of the native window. A closed window waits in
 * ClosedWindows between its final message and its deletion step. The 100 ms timer and
 * DeleteClosedWindows both take the entry out before they call DeleteALL, so whichever comes first
 * runs the step and the other finds nothing to do.
 */
#include "toolkit/WindowImplBase.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <cstdlib>
#include <set>

#include "toolkit/CUIHostWidget.h"
#include "toolkit/UILog.h"

namespace {

WindowImplBase::FatalHandler& Fatal()
{
    static WindowImplBase::FatalHandler handler;
    return handler;
}

// The windows whose final message has come and whose deletion is still to come (GUI thread). Never destroyed:
// a window whose owner is a static object closes during the exit's tear-down of statics, in any order.
std::set<WindowImplBase*>& ClosedWindows()
{
    static auto* windows = new std::set<WindowImplBase*>;
    return *windows;
}

}  // namespace

VLT_BEGIN_NOTIFY_MAP(WindowImplBase, CNotifyPump)
VLT_ON_NOTIFY("click", &WindowImplBase::OnClick)
VLT_END_NOTIFY_MAP()

WindowImplBase::WindowImplBase() = default;

WindowImplBase::~WindowImplBase()
{
    *m_alive = false;
    // A window deleted directly by its owner may still be waiting in the set; leaving it there
    // would hand DeleteClosedWindows a dangling pointer.
    ClosedWindows().erase(this);
}

// Storing an empty handler brings RunDefaultFatal back, because OnCreate tests the handler before
// calling it.
void WindowImplBase::SetFatalHandler(FatalHandler handler) { Fatal() = std::move(handler); }

void WindowImplBase::RunDefaultFatal(const QString& text, const QString& caption)
{
    // A message box needs a QApplication; without one the process exits with no box.
    if (QApplication::instance()) QMessageBox::critical(nullptr, caption, text, QMessageBox::Ok);
    std::exit(1);
}

CControlUI* WindowImplBase::CreateControl(const QString&) { return nullptr; }

void WindowImplBase::Notify(TNotifyUI& msg) { NotifyPump(msg); }

void WindowImplBase::OnClick(TNotifyUI&) {}

LRESULT WindowImplBase::ResponseDefaultKeyEvent(WPARAM wParam)
{
    if (wParam == VK_RETURN) return 0;
    if (wParam == VK_ESCAPE) return 1;
    return 0;
}

LRESULT WindowImplBase::MessageHandler(uint32_t uMsg, WPARAM wParam, LPARAM, bool& bHandled)
{
    if (uMsg == WM_KEYDOWN && (wParam == VK_RETURN || wParam == VK_ESCAPE)) {
        // A non-zero answer swallows the key here; zero lets it travel on, so an override decides
        // for each key.
        if (ResponseDefaultKeyEvent(wParam)) {
            bHandled = true;
            return 1;
        }
    }
    bHandled = false;
    return 0;
}

LRESULT WindowImplBase::OnCreate(uint32_t, WPARAM, LPARAM, bool& bHandled)
{
    bHandled = true;
    // The paint manager is initialised before the builder receives it. The notifier is added only
    // once the tree is attached, and the closed event exists before InitWindow, so an override can
    // already hand it out.
    m_pm.Init(GetWidget(), m_hWnd);
    m_pm.AddPreMessageFilter(this);
    CDialogBuilder builder;
    const QString skinFile = GetSkinFile();
    CControlUI* root = builder.Create(skinFile, GetSkinType(), this, &m_pm);
    if (!root) {
        const QString text = QString::fromUtf8("加载资源文件失败：") + skinFile;
        toolkit::UILog("WindowImplBase::OnCreate layout %s: %s", skinFile.toUtf8().constData(),
                       builder.GetLastError().toUtf8().constData());
        if (Fatal()) Fatal()(text, "Duilib");
        else RunDefaultFatal(text, "Duilib");
        // Reached only when an installed fatal handler returns, as the default one exits the
        // process. The window then has no closed event, and InitWindow has not run.
        return -1;
    }
    m_pm.AttachDialog(root);
    m_pm.AddNotifier(this);
    m_closedEvent = std::make_shared<platform::ManualResetEvent>(false);
    InitWindow();
    return 0;
}

LRESULT WindowImplBase::OnClose(uint32_t, WPARAM, LPARAM, bool& bHandled)
{
    bHandled = false;
    return 0;
}

LRESULT WindowImplBase::OnDestroy(uint32_t, WPARAM, LPARAM, bool& bHandled)
{
    bHandled = false;
    return 0;
}

LRESULT WindowImplBase::OnSize(uint32_t, WPARAM, LPARAM, bool& bHandled)
{
    // The message stays unhandled after the update request, so the later stages of HandleMessage
    // see the new size too.
    m_pm.NeedUpdate();
    bHandled = false;
    return 0;
}

LRESULT WindowImplBase::OnSysCommand(uint32_t, WPARAM, LPARAM, bool& bHandled)
{
    bHandled = false;
    return 0;
}

LRESULT WindowImplBase::OnKeyDown(uint32_t, WPARAM, LPARAM, bool& bHandled)
{
    bHandled = false;
    return 0;
}

LRESULT WindowImplBase::OnKillFocus(uint32_t, WPARAM, LPARAM, bool& bHandled)
{
    bHandled = false;
    return 0;
}

LRESULT WindowImplBase::OnSetFocus(uint32_t, WPARAM, LPARAM, bool& bHandled)
{
    bHandled = false;
    return 0;
}

LRESULT WindowImplBase::OnMouseMove(uint32_t, WPARAM, LPARAM, bool& bHandled)
{
    bHandled = false;
    return 0;
}

LRESULT WindowImplBase::OnLButtonDown(uint32_t, WPARAM, LPARAM, bool& bHandled)
{
    bHandled = false;
    return 0;
}

LRESULT WindowImplBase::HandleCustomMessage(uint32_t, WPARAM, LPARAM, bool& bHandled)
{
    bHandled = false;
    return 0;
}

LRESULT WindowImplBase::HandleMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    // Starts as true, so an override of one of these handlers that leaves bHandled alone claims
    // the message; it must set false to pass it on.
    bool handled = true;
    switch (uMsg) {
    case WM_CREATE: result = OnCreate(uMsg, wParam, lParam, handled); break;
    case WM_CLOSE: result = OnClose(uMsg, wParam, lParam, handled); break;
    case WM_DESTROY: result = OnDestroy(uMsg, wParam, lParam, handled); break;
    case WM_SIZE: result = OnSize(uMsg, wParam, lParam, handled); break;
    case WM_SYSCOMMAND: result = OnSysCommand(uMsg, wParam, lParam, handled); break;
    case WM_KEYDOWN: result = OnKeyDown(uMsg, wParam, lParam, handled); break;
    case WM_KILLFOCUS: result = OnKillFocus(uMsg, wParam, lParam, handled); break;
    case WM_SETFOCUS: result = OnSetFocus(uMsg, wParam, lParam, handled); break;
    case WM_MOUSEMOVE: result = OnMouseMove(uMsg, wParam, lParam, handled); break;
    case WM_LBUTTONDOWN: result = OnLButtonDown(uMsg, wParam, lParam, handled); break;
    default: handled = false; break;
    }
    if (handled) return result;
    // Here the flag arrives as false, the opposite of the handlers above: an override of
    // HandleCustomMessage must set it to true to claim a message.
    result = HandleCustomMessage(uMsg, wParam, lParam, handled);
    if (handled) return result;
    if (m_pm.MessageHandler(uMsg, wParam, lParam, result)) return result;
    return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

void WindowImplBase::OnFinalMessage(HWND hWnd)
{
    m_pm.RemovePreMessageFilter(this);
    m_pm.RemoveNotifier(this);
    CWindowWnd::OnFinalMessage(hWnd);
    // With automatic deletion off the window never enters ClosedWindows, and its owner has to
    // delete it.
    if (!m_bAutoDelete) return;
    // The deletion runs on the GUI thread, 100 ms after the final message; the guard stops it when the
    // object was deleted by someone else meanwhile.
    std::weak_ptr<bool> alive = m_alive;
    ClosedWindows().insert(this);
    QTimer::singleShot(100, [this, alive] {
        // The lambda holds its own weak pointer, so this test works without touching the window,
        // which may be gone by now.
        if (alive.expired() || !*alive.lock()) return;
        // The alive test alone is not enough: a window whose DeleteALL is overridden with an empty
        // step survives it, and would get the step a second time here.
        if (ClosedWindows().erase(this) == 0) return;   // its deletion step has run already
        DeleteALL();
    });
}

int WindowImplBase::DeleteClosedWindows()
{
    int ran = 0;
    // A window's deletion step may close others (the main window's closes its child windows): taken one by one.
    while (!ClosedWindows().empty()) {
        WindowImplBase* window = *ClosedWindows().begin();
        // The entry goes before the step runs. A window with an empty DeleteALL does not remove
        // itself, and the loop would otherwise never end. The first element is looked up afresh
        // each round because a step may add or erase entries.
        ClosedWindows().erase(ClosedWindows().begin());
        window->DeleteALL();
        ++ran;
    }
    return ran;
}

void WindowImplBase::DeleteALL()
{
    // The event is null when the layout was never built. Waiters keep their own shared pointer to
    // it, so it outlives the object; no member may be used after the delete.
    if (m_closedEvent) m_closedEvent->Set();
    delete this;
}
