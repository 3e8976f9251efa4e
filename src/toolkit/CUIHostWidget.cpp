/*
 * Turns Qt events into window messages: a handler picks a message number, packs keys, point or
 * size into the two parameters, and passes them to the owner's DispatchHostMessage; painting goes
 * to the paint manager instead. The static helpers do similar work for hosted editors, finding the
 * window from a paint manager through WindowOf. Owner and manager are plain pointers that may be
 * null, so they are tested before use. A dispatch runs the window's own code, which may detach the
 * owner, so the key and state-change handlers test it again afterwards.
 */
#include "toolkit/CUIHostWidget.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>

#include "toolkit/CPaintManagerUI.h"
#include "toolkit/CWindowWnd.h"
#include "toolkit/UIApplication.h"

namespace {

// The fraction is cut toward zero: 10.9 becomes 10.
LPARAM PointParam(const QPointF& p) { return platform::MakeLParam(static_cast<int>(p.x()), static_cast<int>(p.y())); }

// Qt's buttons() is the state after the event, so a press includes the button just pressed and a
// release no longer includes the one let go.
WPARAM MouseKeys(const QMouseEvent* e)
{
    WPARAM keys = 0;
    if (e->buttons() & Qt::LeftButton) keys |= MK_LBUTTON;
    if (e->buttons() & Qt::RightButton) keys |= MK_RBUTTON;
    if (e->modifiers() & Qt::ControlModifier) keys |= MK_CONTROL;
    if (e->modifiers() & Qt::ShiftModifier) keys |= MK_SHIFT;
    return keys;
}

}  // namespace

CUIHostWidget::CUIHostWidget(CWindowWnd* owner) : m_owner(owner)
{
    // Without tracking, Qt reports moves only while a button is held, and the window would get no
    // WM_MOUSEMOVE for plain hovering.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

CUIHostWidget::~CUIHostWidget()
{
    // The manager is told while the pointer is still set; a manager that goes first must have been
    // cleared with SetPaintManager(nullptr).
    if (m_manager) m_manager->OnHostDestroyed();
}

// Letters, digits and function keys are mapped by offset, as both sides number them in sequence:
// F5 is 0x70 + 4 = 0x74. Backtab has no case and gives 0, so event() sends VK_TAB for it itself.
uint32_t CUIHostWidget::VirtualKey(int key)
{
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return static_cast<uint32_t>('A' + (key - Qt::Key_A));
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return static_cast<uint32_t>('0' + (key - Qt::Key_0));
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return 0x70 + static_cast<uint32_t>(key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab: return VK_TAB;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_End: return VK_END;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: return VK_MENU;
    default: return 0;
    }
}

uint32_t CUIHostWidget::EditorKey(const QKeyEvent* e)
{
    // A code of the key's own wins over its text: "a" gives 'A', while "." has no code but prints,
    // so it gives VK_PACKET. Control characters are not printable and give 0.
    if (const uint32_t vk = VirtualKey(e->key())) return vk;
    return !e->text().isEmpty() && e->text()[0].isPrint() ? VK_PACKET : 0;
}

uint32_t CUIHostWidget::EditorKey(const QInputMethodEvent* e)
{
    return !e->commitString().isEmpty() || !e->preeditString().isEmpty() ? VK_PROCESSKEY : 0;
}

CWindowWnd* CUIHostWidget::WindowOf(const CPaintManagerUI* manager)
{
    // The cast gives null both for a missing paint window and for one that is another kind of
    // widget.
    auto* host = manager ? dynamic_cast<CUIHostWidget*>(manager->GetPaintWindow()) : nullptr;
    return host ? host->GetOwner() : nullptr;
}

void CUIHostWidget::ForwardMouse(const CPaintManagerUI* manager, const QWidget* source, QEvent::Type type,
                                 Qt::MouseButton button, const QPoint& localPos)
{
    CWindowWnd* window = WindowOf(manager);
    QWidget* host = manager ? manager->GetPaintWindow() : nullptr;
    if (window == nullptr || host == nullptr || source == nullptr)
        return;
    const bool right = button == Qt::RightButton;
    uint32_t msg = 0;
    if (type == QEvent::MouseButtonPress)
        msg = right ? WM_RBUTTONDOWN : WM_LBUTTONDOWN;
    else if (type == QEvent::MouseButtonRelease)
        msg = right ? WM_RBUTTONUP : WM_LBUTTONUP;
    else if (type == QEvent::MouseButtonDblClick)
        msg = right ? WM_RBUTTONDOWN : WM_LBUTTONDBLCLK;
    // The choices above treat any button but the right one as the left, so other buttons must be
    // stopped here.
    if (msg == 0 || (button != Qt::LeftButton && button != Qt::RightButton))
        return;
    // mapTo needs host to be an ancestor of source. With an editor at (40, 30) in the host, a
    // click at (5, 6) is sent as (45, 36).
    const QPoint pt = source->mapTo(host, localPos);
    WPARAM keys = 0;
    // There is no mouse event to ask here, so the state is the application's at the time of the
    // call; forward while the event is being handled.
    const Qt::MouseButtons buttons = QGuiApplication::mouseButtons();
    if (buttons & Qt::LeftButton) keys |= MK_LBUTTON;
    if (buttons & Qt::RightButton) keys |= MK_RBUTTON;
    if (QGuiApplication::keyboardModifiers() & Qt::ControlModifier) keys |= MK_CONTROL;
    if (QGuiApplication::keyboardModifiers() & Qt::ShiftModifier) keys |= MK_SHIFT;
    window->DispatchHostMessage(msg, keys, platform::MakeLParam(pt.x(), pt.y()));
}

bool CUIHostWidget::DeliverFiles(const CPaintManagerUI* manager, const QStringList& paths, const QPoint& hostPos)
{
    CWindowWnd* window = WindowOf(manager);
    if (window == nullptr || paths.isEmpty())
        return false;
    // The message carries a non-const pointer, so it gets a local copy. It dies on return, and a
    // receiver that needs the paths later must copy them.
    QStringList list = paths;
    window->DispatchHostMessage(WM_DROPFILES, reinterpret_cast<WPARAM>(&list),
                                platform::MakeLParam(hostPos.x(), hostPos.y()));
    // True means the message was dispatched, not that the window made use of the files.
    return true;
}

bool CUIHostWidget::EndsEditing(const QFocusEvent* e)
{
    if (e->reason() == Qt::PopupFocusReason) return false;
    if (e->reason() != Qt::ActiveWindowFocusReason) return true;
    // Another window became the active one before the editor hears that it lost the keys.
    auto* host = dynamic_cast<CUIHostWidget*>(QApplication::activeWindow());
    // When no toolkit window is active, for instance because another program is, the cast gives
    // null and editing ends.
    return !(host && host->m_owner && host->m_owner->GivesKeysBack());
}

bool CUIHostWidget::IsTabKey(const QKeyEvent* e)
{
    // Qt usually reports Shift+Tab as Key_Backtab, so both keys have to be tested.
    return (e->key() == Qt::Key_Tab || e->key() == Qt::Key_Backtab) &&
           !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
}

bool CUIHostWidget::IsAltCharacter(const QKeyEvent* e)
{
    // Ctrl is excluded because AltGr can arrive as Ctrl+Alt, and the characters typed with it
    // belong to the editor.
    return (e->modifiers() & Qt::AltModifier) && !(e->modifiers() & Qt::ControlModifier) && !e->text().isEmpty() &&
           e->text().at(0).isPrint();
}

bool CUIHostWidget::event(QEvent* e)
{
    // Tab moves the focus through the window's controls (Qt would move it only between hosted editors).
    if (e->type() == QEvent::KeyPress && m_owner && m_manager && IsTabKey(static_cast<QKeyEvent*>(e))) {
        auto* key = static_cast<QKeyEvent*>(e);
        bool eaten = false;
        m_owner->DispatchHostMessage(WM_KEYDOWN, VK_TAB, 0, &eaten);
        // Both pointers are read again because the handler may have cleared them. The argument is
        // true for forward: plain Tab gives true, Shift+Tab false in either of its Qt forms.
        if (!eaten && m_owner && m_manager)
            m_manager->SetNextTabControl(key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier));
        // Returning without the base class keeps Qt from moving the focus a second time and
        // keyPressEvent from sending the same key again.
        return true;
    }
    if (e->type() == QEvent::WindowActivate && m_owner) {
        m_owner->OnActivated();
        m_owner->DispatchHostMessage(WM_ACTIVATE, WA_ACTIVE, 0);
    }
    else if (e->type() == QEvent::WindowDeactivate && m_owner) {
        m_owner->OnDeactivated();
        m_owner->DispatchHostMessage(WM_ACTIVATE, WA_INACTIVE, 0);
    }
    return QWidget::event(e);
}

void CUIHostWidget::paintEvent(QPaintEvent* e)
{
    QPainter painter(this);
    // Only the rectangle Qt wants redrawn is passed on.
    if (m_manager) m_manager->Paint(painter, e->rect());
    else painter.fillRect(e->rect(), Qt::white);
}

void CUIHostWidget::mousePressEvent(QMouseEvent* e)
{
    if (!m_owner) return;
    const uint32_t msg = e->button() == Qt::RightButton ? WM_RBUTTONDOWN : WM_LBUTTONDOWN;
    m_owner->DispatchHostMessage(msg, MouseKeys(e), PointParam(e->position()));
}

void CUIHostWidget::mouseReleaseEvent(QMouseEvent* e)
{
    if (!m_owner) return;
    const uint32_t msg = e->button() == Qt::RightButton ? WM_RBUTTONUP : WM_LBUTTONUP;
    m_owner->DispatchHostMessage(msg, MouseKeys(e), PointParam(e->position()));
}

void CUIHostWidget::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (!m_owner) return;
    // Qt sends a double click in place of the second press, so for other buttons it is handled as
    // that press; otherwise the window would see a release without one.
    if (e->button() != Qt::LeftButton) {
        mousePressEvent(e);
        return;
    }
    m_owner->DispatchHostMessage(WM_LBUTTONDBLCLK, MouseKeys(e), PointParam(e->position()));
}

void CUIHostWidget::mouseMoveEvent(QMouseEvent* e)
{
    if (m_owner) m_owner->DispatchHostMessage(WM_MOUSEMOVE, MouseKeys(e), PointParam(e->position()));
}

void CUIHostWidget::wheelEvent(QWheelEvent* e)
{
    if (!m_owner) return;
    // The delta is in eighths of a degree, 120 for a usual wheel notch, which is also the unit of
    // WM_MOUSEWHEEL.
    const int delta = e->angleDelta().y();
    int keys = 0;
    if (e->modifiers() & Qt::ControlModifier) keys |= MK_CONTROL;
    if (e->modifiers() & Qt::ShiftModifier) keys |= MK_SHIFT;
    // Keys go in the low word and the signed delta in the high word. The point is relative to this
    // widget, not to the screen.
    m_owner->DispatchHostMessage(WM_MOUSEWHEEL, static_cast<WPARAM>(platform::MakeLParam(keys, delta)),
                                 PointParam(e->position()));
}

void CUIHostWidget::leaveEvent(QEvent*)
{
    if (m_owner) m_owner->DispatchHostMessage(platform::WM_MOUSELEAVE, 0, 0);
}

void CUIHostWidget::keyPressEvent(QKeyEvent* e)
{
    // A key a hosted editor did not use comes up here; the editor's filter has dispatched it already.
    if (!m_owner || (focusWidget() && focusWidget() != this)) return;
    // A key may send two messages: "a" gives WM_KEYDOWN with 'A' (0x41), then WM_CHAR with 'a'
    // (0x61). A handler that sets eaten stops the second. Return sends only the first, as its text
    // is not printable.
    const uint32_t vk = VirtualKey(e->key());
    const bool alt = e->modifiers() & Qt::AltModifier;
    bool eaten = false;
    if (vk) m_owner->DispatchHostMessage(alt ? WM_SYSKEYDOWN : WM_KEYDOWN, vk, 0, &eaten);
    if (!eaten && m_owner && !e->text().isEmpty() && e->text()[0].isPrint())
        m_owner->DispatchHostMessage(WM_CHAR, e->text()[0].unicode(), 0, &eaten);
}

void CUIHostWidget::keyReleaseEvent(QKeyEvent* e)
{
    if (!m_owner) return;
    const uint32_t vk = VirtualKey(e->key());
    if (vk) m_owner->DispatchHostMessage(WM_KEYUP, vk, 0);
}

namespace {

// Minimised is tested first because Qt can keep the maximised flag on a minimised window; such a
// window gives 1.
WPARAM WindowStateKind(const QWidget& window)
{
    return window.isMinimized() ? 1 : window.isMaximized() ? 2 : 0;   // SIZE_MINIMIZED / SIZE_MAXIMIZED / SIZE_RESTORED
}

}  // namespace

void CUIHostWidget::resizeEvent(QResizeEvent*)
{
    // Every WM_SIZE tells the window's state, as the desktop's own does: on a desktop the new size of a
    // maximised window comes after the state change, and a "restored" there would undo what it told.
    if (m_owner) m_owner->DispatchHostMessage(WM_SIZE, WindowStateKind(*this), platform::MakeLParam(width(), height()));
    else if (m_manager) m_manager->NeedUpdate();
}

void CUIHostWidget::moveEvent(QMoveEvent*)
{
    if (m_owner) m_owner->DispatchHostMessage(WM_MOVE, 0, platform::MakeLParam(x(), y()));
}

void CUIHostWidget::closeEvent(QCloseEvent* e)
{
    // The desktop asks (the window manager's close, its Alt+F4): the window decides, as with the system
    // menu's close. The default handling of SC_CLOSE is WM_CLOSE, which destroys the window (the widget is
    // only hidden); a window that must not just vanish (the main window) answers SC_CLOSE itself, and may ask
    // the user first. It hears the close once this event has finished: a box's loop run inside the desktop's
    // close event would go on with a window that may be gone by its end.
    e->ignore();
    // Passing this as the context drops the call if the widget is deleted first. The owner is
    // tested inside the lambda because it may go in the meantime.
    QTimer::singleShot(0, this, [this] {
        if (m_owner && !m_owner->IsDestroyed()) m_owner->DispatchHostMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
    });
}

void CUIHostWidget::changeEvent(QEvent* e)
{
    if (e->type() == QEvent::WindowStateChange && m_owner) {
        const WPARAM kind = WindowStateKind(*this);
        // The event holds the old state and the widget already has the new one; comparing them
        // tells a restore from other changes. The current state is read after WM_SIZE, so a window
        // that minimises itself again there is not reported as restored.
        const bool wasMinimized = static_cast<QWindowStateChangeEvent*>(e)->oldState() & Qt::WindowMinimized;
        m_owner->DispatchHostMessage(WM_SIZE, kind, platform::MakeLParam(width(), height()));
        // Restored by the desktop (its taskbar button) while the window wants to stay minimised.
        if (m_owner && wasMinimized && !isMinimized() && m_owner->IsStayMinimized()) m_owner->OnDesktopRestore();
    }
    QWidget::changeEvent(e);
}

void CUIHostWidget::dragEnterEvent(QDragEnterEvent* e)
{
    // Qt delivers a drop only if the drag was accepted. Any URL passes here; dropEvent sorts out
    // the local ones.
    if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void CUIHostWidget::dropEvent(QDropEvent* e)
{
    if (!m_owner || !e->mimeData()->hasUrls()) return;
    // WM_DROPFILES: wParam points at the list of local paths, valid during the call.
    QStringList paths;
    // Web addresses are skipped. If no local path remains, DeliverFiles returns false and the drop
    // is not accepted.
    for (const QUrl& url : e->mimeData()->urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
    if (DeliverFiles(m_manager, paths, e->position().toPoint())) e->acceptProposedAction();
}
