#include "toolkit/CWindowWnd.h"

#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <functional>
#include <unordered_map>

#include "toolkit/CPaintManagerUI.h"
#include "toolkit/CUIHostWidget.h"
#include "toolkit/DesktopWindows.h"
#include "toolkit/ForegroundLock.h"
#include "toolkit/UIApplication.h"

namespace {

std::unordered_map<HWND, CWindowWnd*>& Windows()
{
    static std::unordered_map<HWND, CWindowWnd*> windows;
    return windows;
}

// What a window without a title of its own is called on the desktop. Without a title Qt would show the
// program file's name ("velinta").
const QString kProgramTitle = QStringLiteral("Velinta");

// How long after its first show an activation of a window that left the keys where they were is the desktop's
// own (LeaveKeys).
constexpr qint64 kDesktopActivationMs = 2000;

}  // namespace

CWindowWnd::CWindowWnd() = default;

CWindowWnd::~CWindowWnd()
{
    for (auto& [id, timer] : m_timers) delete timer;
    m_timers.clear();
    if (m_hWnd) {
        Windows().erase(m_hWnd);
        platform::UnregisterWindow(m_hWnd);
        m_hWnd = nullptr;
    }
    if (m_modal && m_modal->loop) m_modal->loop->exit(0);
    if (m_pHost) {
        m_pHost->DetachOwner();
        m_pHost->hide();
        // Deleted by the loop: this destructor may run inside one of the widget's own events.
        m_pHost->deleteLater();
        m_pHost = nullptr;
    }
}

CWindowWnd* CWindowWnd::FromHandle(HWND hwnd)
{
    auto it = Windows().find(hwnd);
    return it == Windows().end() ? nullptr : it->second;
}

QWidget* CWindowWnd::GetWidget() const { return m_pHost; }

HWND CWindowWnd::Create(HWND hwndParent, const QString& name, uint32_t style, uint32_t exStyle, const QRect& rc)
{
    return Create(hwndParent, name, style, exStyle, rc.x(), rc.y(), rc.width(), rc.height());
}

HWND CWindowWnd::Create(HWND hwndParent, const QString& name, uint32_t style, uint32_t exStyle, int x, int y, int cx,
                        int cy)
{
    if (m_hWnd) return m_hWnd;
    m_style = style;
    m_exStyle = exStyle;
    m_hWndParent = hwndParent;
    m_bDestroyed = false;
    m_closeCode = 0;
    if (!m_pHost) m_pHost = new CUIHostWidget(this);
    Qt::WindowFlags flags = Qt::Window | Qt::FramelessWindowHint;
    if ((exStyle & WS_EX_TOOLWINDOW) && !(exStyle & WS_EX_APPWINDOW)) flags = Qt::Tool | Qt::FramelessWindowHint;
    if (exStyle & WS_EX_TOPMOST) flags |= Qt::WindowStaysOnTopHint;
    if (exStyle & WS_EX_NOACTIVATE) flags |= Qt::WindowDoesNotAcceptFocus;
    OnWindowFlags(flags);
    m_pHost->setWindowFlags(flags);
    if (exStyle & WS_EX_NOACTIVATE) m_pHost->setAttribute(Qt::WA_ShowWithoutActivating, true);
    if (exStyle & WS_EX_ACCEPTFILES) m_pHost->setAcceptDrops(true);
    // A pop-up made under its class name ("FaceSelInterface") shows the program's name instead.
    SetTitle(name == GetWindowClassName() ? QString() : name);
    m_pHost->setObjectName(GetWindowClassName());
    if (CWindowWnd* parent = FromHandle(hwndParent)) {
        if (QWidget* parentWidget = parent->GetWidget()) {
            m_pHost->winId();
            if (m_pHost->windowHandle() && parentWidget->window()->windowHandle())
                m_pHost->windowHandle()->setTransientParent(parentWidget->window()->windowHandle());
        }
    }
    m_hWnd = platform::RegisterWindow(this);
    Windows()[m_hWnd] = this;
    // WM_CREATE: the subclass builds its content (and may fail, which destroys the window again).
    const HWND created = m_hWnd;
    if (HandleMessage(WM_CREATE, 0, 0) == -1 || m_hWnd != created) {
        if (m_hWnd == created) DestroyWindow();
        return nullptr;
    }
    QSize size(cx, cy);
    if (cx == CW_USEDEFAULT || cy == CW_USEDEFAULT || cx <= 0 || cy <= 0) {
        QSize init = GetPaintManager() ? GetPaintManager()->GetInitSize() : QSize();
        size = init.isValid() && !init.isEmpty() ? init : QSize(400, 300);
    }
    if (CPaintManagerUI* pm = GetPaintManager()) {
        // A pop-up's shadow lies around its content.
        const QMargins frame = pm->GetFrameMargins();
        size += QSize(frame.left() + frame.right(), frame.top() + frame.bottom());
        if (pm->GetWindowAlpha() < 255) SetWindowAlpha(pm->GetWindowAlpha());
        if (pm->IsFullScreen()) {
            QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
            if (!screen) screen = QGuiApplication::primaryScreen();
            const QRect area = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
            m_pHost->setWindowFlag(Qt::WindowStaysOnTopHint, true);
            size = area.size();
            x = area.x();
            y = area.y();
        }
    }
    if (CPaintManagerUI* pm = GetPaintManager()) {
        const QSize minSize = pm->GetMinInfo();
        if (minSize.width() > 0 || minSize.height() > 0) m_pHost->setMinimumSize(minSize);
        const QSize maxSize = pm->GetMaxInfo();
        if (maxSize.width() > 0 && maxSize.height() > 0) m_pHost->setMaximumSize(maxSize);
    }
    m_pHost->resize(size);
    if (x != CW_USEDEFAULT && y != CW_USEDEFAULT) m_pHost->move(x, y);
    if (style & WS_MINIMIZE) ShowMinimized();
    else if (style & WS_VISIBLE) ShowWindow(true, !(exStyle & WS_EX_NOACTIVATE));
    return m_hWnd;
}

void CWindowWnd::ShowWindow(bool show, bool takeFocus)
{
    if (!m_pHost || m_bDestroyed) return;
    if (!show) {
        m_pHost->hide();
        return;
    }
    const bool unasked = !AnswersKeys();
    if (unasked) {
        if (WaitsForDialog()) return;
        takeFocus = false;
        NoteShownWithoutKeys();
    }
    const bool activate = takeFocus && toolkit::MayTakeFocus();
    CPaintManagerUI* pm = GetPaintManager();
    const bool fullScreen = pm && pm->IsFullScreen();
    if (fullScreen) ShowHost(&QWidget::showFullScreen, activate);
    else if (m_pHost->isMinimized()) ShowHost(&QWidget::showNormal, activate);
    else ShowHost(&QWidget::show, activate);
    if (activate) {
        if (!fullScreen) m_pHost->raise();
        m_pHost->activateWindow();
    } else if (takeFocus || (unasked && !m_pHost->isActiveWindow())) {
        FlashWindow(true);
    }
    if (pm) pm->UpdateLayout();
}

void CWindowWnd::ShowHost(void (QWidget::*show)(), bool activate)
{
    // A window made not to take the focus keeps its attribute for every show.
    const bool once = !activate && !(m_exStyle & WS_EX_NOACTIVATE);
    if (once) m_pHost->setAttribute(Qt::WA_ShowWithoutActivating, true);
    (m_pHost->*show)();
    if (!once) return;
    m_pHost->setAttribute(Qt::WA_ShowWithoutActivating, false);
    // The widget hands the attribute to its native window as this property when shown, and never takes it
    // back: left set, every later show of the window would come up without the focus.
    if (QWindow* window = m_pHost->windowHandle()) window->setProperty("_q_showWithoutActivating", false);
}

void CWindowWnd::ShowMinimized()
{
    if (m_pHost && !m_bDestroyed) m_pHost->showMinimized();
}

namespace {

void ClosePopups()
{
    // A pop-up (a combo's list) closes when another window takes the activation from it; a Qt pop-up stays
    // open above a window shown after it, and above a modal box it covers the box's options and buttons
    // while the box holds the input. Each closes as the desktop's close does (its window is destroyed).
    for (int i = 0; i < 8; ++i) {   // nested pop-ups close from the innermost; a bound against one that stays
        QWidget* popup = QApplication::activePopupWidget();
        if (popup == nullptr) return;
        popup->close();
        if (QApplication::activePopupWidget() == popup) popup->hide();
    }
}

}  // namespace

int CWindowWnd::ShowModal(bool takeFocus)
{
    if (!m_pHost || m_bDestroyed) return 0;
    takeFocus = takeFocus && AnswersKeys();
    ClosePopups();
    // A window that leaves the keys where they are leaves the owner usable: the user may be at work there.
    // The owner waits disabled, and the keys go back, as the window goes, to the window the user types in now.
    CWindowWnd* owner = takeFocus ? FromHandle(m_hWndParent) : nullptr;
    if (takeFocus) toolkit::ReturnKeysOnClose(m_pHost, owner ? owner->GetWidget() : nullptr);
    const QWidget* host = m_pHost;   // compared only: the window may be gone once the loop ends
    auto state = std::make_shared<ModalState>();
    m_modal = state;
    ShowWindow(true, takeFocus);
    if (!takeFocus && AnswersKeys()) FlashWindow(true);   // one that leaves the keys asked for attention as it showed
    QEventLoop loop;
    state->loop = &loop;
    // The window may already be gone (closed while being shown).
    if (!state->done) loop.exec(QEventLoop::DialogExec);
    state->loop = nullptr;
    // Done as the window went (DestroyWindow); here for a window that went without it.
    toolkit::HandKeysOn(host);
    return state->result;
}

void CWindowWnd::Close(int ret)
{
    if (!m_hWnd) return;
    PostMessage(WM_CLOSE, static_cast<WPARAM>(ret), 0);
}

void CWindowWnd::DestroyWindow()
{
    if (m_bDestroyed || !m_hWnd) return;
    m_bDestroyed = true;
    for (auto& [id, timer] : m_timers) timer->stop();
    // Closed by the user, who has it active or had turned to it (his click on a button may answer it before its
    // activation comes): the keys go back to where he was typing, unless he has gone to another window since.
    QWidget* active = QApplication::activeWindow();
    const bool returnKeys = m_unasked.leaves && m_pHost && (m_unasked.turnedTo || active == m_pHost) &&
                            (active == nullptr || active == m_pHost || active == m_unasked.keeper);
    // The keys are handed on while the window still has them: hidden first, it would leave them to the desktop,
    // which may give them to another window before the one asked for takes them.
    toolkit::HandKeysOn(m_pHost);
    if (returnKeys) ReturnKeys();
    if (m_pHost) m_pHost->hide();
    HandleMessage(WM_DESTROY, 0, 0);
    const HWND hwnd = m_hWnd;
    Windows().erase(hwnd);
    platform::UnregisterWindow(hwnd);
    m_hWnd = nullptr;
    if (m_modal) {
        m_modal->result = m_closeCode;
        m_modal->done = true;
        if (m_modal->loop) m_modal->loop->exit(0);
        m_modal.reset();
    }
    OnFinalMessage(hwnd);
}

QRect CWindowWnd::FitIntoArea(const QRect& rect, const QRect& area)
{
    if (area.isEmpty()) return rect;
    QRect rc(rect.topLeft(), rect.size().boundedTo(area.size()));
    if (rc.right() > area.right()) rc.moveRight(area.right());
    if (rc.bottom() > area.bottom()) rc.moveBottom(area.bottom());
    if (rc.left() < area.left()) rc.moveLeft(area.left());
    if (rc.top() < area.top()) rc.moveTop(area.top());
    return rc;
}

QRect CWindowWnd::WorkAreaAt(const QRect& rect)
{
    QScreen* screen = QGuiApplication::screenAt(rect.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void CWindowWnd::CenterWindow()
{
    if (!m_pHost) return;
    QRect area;
    CWindowWnd* owner = FromHandle(m_hWndParent);
    if (owner && owner->GetWidget() && owner->GetWidget()->isVisible()) {
        area = owner->GetWidget()->window()->frameGeometry();
    } else {
        QScreen* screen = m_pHost->screen() ? m_pHost->screen() : QGuiApplication::primaryScreen();
        area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    }
    QRect rc = m_pHost->frameGeometry();
    rc.moveCenter(area.center());
    // Kept inside the work area.
    rc = FitIntoArea(rc, WorkAreaAt(QRect(area.center(), QSize(1, 1))));
    m_pHost->move(rc.topLeft());
}

void CWindowWnd::SetTopmost(bool on)
{
    if (!m_pHost) return;
    Qt::WindowFlags flags = m_pHost->windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, on);
    ChangeWindowFlags(flags);
}

void CWindowWnd::SetTakesKeys(bool on)
{
    if (!m_pHost) return;
    Qt::WindowFlags flags = m_pHost->windowFlags();
    flags.setFlag(Qt::WindowDoesNotAcceptFocus, !on);
    ChangeWindowFlags(flags);
}

bool CWindowWnd::TakesKeys() const { return m_pHost && !(m_pHost->windowFlags() & Qt::WindowDoesNotAcceptFocus); }

void CWindowWnd::ChangeWindowFlags(Qt::WindowFlags flags)
{
    if (m_pHost->windowFlags() == flags) return;
    QWindow* native = m_pHost->windowHandle();
    if (!native || !m_pHost->isVisible()) {
        m_pHost->setWindowFlags(flags);
        return;
    }
    // A shown window keeps its native window and stays shown: Qt's own way hides it and shows it again, and
    // an X window manager that handles that hide after the new show withdraws the window for good while the
    // program takes it as shown. The native window takes the new flags in place (on X11 the layer is a
    // request to the window manager, which it handles for a shown window).
    m_pHost->overrideWindowFlags(flags);
    native->setFlags(flags);
}

void CWindowWnd::SetTitle(const QString& title)
{
    if (m_pHost) m_pHost->setWindowTitle(title.isEmpty() ? kProgramTitle : title);
}

QString CWindowWnd::ProgramTitle() { return kProgramTitle; }

void CWindowWnd::SetIcon(const QImage& icon)
{
    if (m_pHost) m_pHost->setWindowIcon(icon.isNull() ? QIcon() : QIcon(QPixmap::fromImage(icon)));
}

void CWindowWnd::ResizeClient(int cx, int cy)
{
    if (!m_pHost) return;
    QSize size = m_pHost->size();
    if (cx >= 0) size.setWidth(cx);
    if (cy >= 0) size.setHeight(cy);
    m_pHost->resize(size);
}

QRect CWindowWnd::GetWindowRect() const { return m_pHost ? m_pHost->geometry() : QRect(); }

void CWindowWnd::MoveWindow(const QRect& rc)
{
    if (m_pHost) m_pHost->setGeometry(rc);
}

bool CWindowWnd::IsWindowVisible() const { return m_pHost && !m_bDestroyed && m_pHost->isVisible(); }
bool CWindowWnd::IsIconic() const { return m_pHost && m_pHost->isMinimized(); }
bool CWindowWnd::IsZoomed() const { return m_pHost && m_pHost->isMaximized(); }

void CWindowWnd::BringToFront()
{
    if (!m_pHost || m_bDestroyed) return;
    if (!AnswersKeys()) return ShowWithoutKeys();
    const bool activate = toolkit::MayTakeFocus();
    if (m_pHost->isMinimized()) ShowHost(&QWidget::showNormal, activate);
    else if (!m_pHost->isVisible()) ShowHost(&QWidget::show, activate);
    if (activate) {
        m_pHost->raise();
        m_pHost->activateWindow();
    } else {
        FlashWindow(true);
    }
}

void CWindowWnd::ShowWithoutKeys()
{
    if (!m_pHost || m_bDestroyed) return;
    if (!AnswersKeys()) {
        if (!m_pHost->isVisible() && WaitsForDialog()) return;
        NoteShownWithoutKeys();
    }
    if (m_pHost->isMinimized()) ShowHost(&QWidget::showNormal, false);
    else if (!m_pHost->isVisible()) ShowHost(&QWidget::show, false);
    m_pHost->raise();
    if (!m_pHost->isActiveWindow()) FlashWindow(true);
}

namespace {

// Calls `done` (on the next turn of the loop) once a dialog has hidden or gone; ends with its parent.
class DialogWatch : public QObject {
public:
    DialogWatch(QWidget* dialog, QObject* parent, std::function<void()> done) : QObject(parent), m_done(std::move(done))
    {
        dialog->installEventFilter(this);
        connect(dialog, &QObject::destroyed, this, &DialogWatch::Finish);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() == QEvent::Hide) Finish();
        return QObject::eventFilter(watched, e);
    }

private:
    void Finish()
    {
        if (m_finished) return;
        m_finished = true;
        QTimer::singleShot(0, parent(), m_done);
        deleteLater();
    }
    std::function<void()> m_done;
    bool m_finished = false;
};

}  // namespace

bool CWindowWnd::WaitsForDialog()
{
    // Qt's own modal dialogs (the file and colour choosers) hold all the program's input while they are open:
    // the window's buttons would do nothing until it closes. The window waits unseen, and comes up then.
    QWidget* dialog = QApplication::activeModalWidget();
    if (!dialog || dialog == m_pHost) return false;
    if (m_bWaitsForDialog) return true;
    m_bWaitsForDialog = true;
    const HWND self = m_hWnd;
    new DialogWatch(dialog, m_pHost, [self] {
        CWindowWnd* window = FromHandle(self);
        if (!window) return;
        window->m_bWaitsForDialog = false;
        window->ShowWindow(true, false);
    });
    return true;
}

void CWindowWnd::LeaveKeys(QWidget* keeper)
{
    m_unasked.leaves = true;
    m_unasked.turnedTo = false;
    m_unasked.keeper = keeper;
    SetTakesKeys(false);
}

void CWindowWnd::NoteShownWithoutKeys()
{
    if (m_unasked.shown.isValid()) return;
    m_unasked.shown.start();
    // Past the desktop's own activation, the window is one like the others: the desktop's window switcher
    // brings it forward with the keys.
    const HWND self = m_hWnd;
    QTimer::singleShot(kDesktopActivationMs, m_pHost, [self] {
        if (CWindowWnd* window = FromHandle(self)) window->SetTakesKeys(true);
    });
}

void CWindowWnd::OnUserPress()
{
    if (!m_unasked.leaves || m_unasked.turnedTo || m_bDestroyed) return;
    m_unasked.turnedTo = true;
    // A window that still tells the desktop it takes no keys did not get them from the press: it takes them.
    if (m_pHost && !TakesKeys()) {
        SetTakesKeys(true);
        m_pHost->activateWindow();
    }
}

void CWindowWnd::OnActivated()
{
    m_bFlashing = false;
    if (!m_unasked.leaves) return;
    const bool first = !m_unasked.activated;
    m_unasked.activated = true;
    if (m_unasked.turnedTo) return;
    // The keys of a window that has just gone: the desktop's choice, not the user's.
    if (toolkit::ActivatedByHandOver(m_pHost)) return;
    // Activated by the desktop as the window came up (some window managers give every new window the keys,
    // however it asks to be shown): they go back to the window the user was typing in. After the pending
    // events, so that the press of a click that brought the window up (the user's own turn to it) counts first.
    if (first && m_unasked.shown.isValid() && !m_unasked.shown.hasExpired(kDesktopActivationMs)) {
        m_unasked.givingBack = true;
        const HWND self = m_hWnd;
        QTimer::singleShot(0, m_pHost, [self] {
            if (CWindowWnd* window = FromHandle(self)) window->GiveKeysBack();
        });
        return;
    }
    m_unasked.turnedTo = true;   // brought forward by the user
}

void CWindowWnd::GiveKeysBack()
{
    if (!m_unasked.turnedTo && m_pHost && m_pHost->isActiveWindow()) ReturnKeys();
}

void CWindowWnd::ReturnKeys()
{
    QWidget* keeper = m_unasked.keeper;
    if (keeper && keeper->isVisible() && keeper->isEnabled() && !keeper->isMinimized() && toolkit::MayTakeFocus())
        keeper->activateWindow();
}

void CWindowWnd::DeleteTaskbarTab()
{
    if (!m_pHost) return;
    const bool shown = m_pHost->isVisible() && m_pHost->windowHandle();
    ChangeWindowFlags(m_pHost->windowFlags() | Qt::Tool);
    // A window manager reads a window's kind when the window is shown: a shown window is taken off the
    // taskbar by a request of its own.
    if (shown) toolkit::AskLeaveTaskbar(m_pHost->windowHandle());
}

void CWindowWnd::OnDesktopRestore()
{
    // The desktop may report one restore more than once (also as the echo of the window minimising itself
    // again): the window hears one restore per half second.
    if (m_bDestroyed || m_bRestorePending) return;
    if (m_lastRestore.isValid() && m_lastRestore.elapsed() < 500) return;
    m_lastRestore.start();
    HandleMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
    if (m_bStayMinimized && m_pHost && !m_bDestroyed) {
        m_bRestorePending = true;
        QPointer<QWidget> host = m_pHost;
        std::weak_ptr<bool> alive = m_alive;
        QTimer::singleShot(0, host, [this, host, alive] {
            if (alive.expired() || !host) return;
            host->showMinimized();
            m_bRestorePending = false;
        });
    }
}

void CWindowWnd::FlashWindow(bool on)
{
    if (!m_pHost || m_bDestroyed) return;
    if (!on) {
        m_bFlashing = false;
        return;
    }
    m_bFlashing = true;
    ++m_nFlashes;
    QApplication::alert(m_pHost, 0);
}

void CWindowWnd::SetWindowAlpha(int alpha)
{
    if (m_pHost) m_pHost->setWindowOpacity(std::clamp(alpha, 0, 255) / 255.0);
}

int CWindowWnd::GetWindowAlpha() const
{
    return m_pHost ? static_cast<int>(m_pHost->windowOpacity() * 255 + 0.5) : 255;
}

void CWindowWnd::DragAcceptFiles(bool accept)
{
    if (m_pHost) m_pHost->setAcceptDrops(accept);
}

LRESULT CWindowWnd::SendMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam)
{
    return HandleMessage(uMsg, wParam, lParam);
}

bool CWindowWnd::PostMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam, platform::DropFn onDrop)
{
    return m_hWnd && platform::PostMessage(m_hWnd, uMsg, wParam, lParam, std::move(onDrop));
}

bool CWindowWnd::SetTimer(uintptr_t id, int elapseMs)
{
    if (!m_hWnd) return false;
    QTimer*& timer = m_timers[id];
    if (!timer) {
        timer = new QTimer;
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, timer, [this, id] {
            if (!m_bDestroyed) HandleMessage(WM_TIMER, id, 0);
        });
    }
    timer->start(std::max(1, elapseMs));
    return true;
}

bool CWindowWnd::KillTimer(uintptr_t id)
{
    auto it = m_timers.find(id);
    if (it == m_timers.end()) return false;
    it->second->stop();
    it->second->deleteLater();
    m_timers.erase(it);
    return true;
}

bool CWindowWnd::IsTimerActive(uintptr_t id) const
{
    auto it = m_timers.find(id);
    return it != m_timers.end() && it->second->isActive();
}

LRESULT CWindowWnd::HandleMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProc(uMsg, wParam, lParam);
}

LRESULT CWindowWnd::DefWindowProc(uint32_t uMsg, WPARAM wParam, LPARAM)
{
    switch (uMsg) {
    case WM_CLOSE:
        m_closeCode = static_cast<int>(wParam);
        DestroyWindow();
        return 0;
    case WM_SYSCOMMAND:
        if (!m_pHost) return 0;
        switch (wParam & 0xFFF0) {
        case SC_MINIMIZE: m_pHost->showMinimized(); break;
        case SC_MAXIMIZE: m_pHost->showMaximized(); break;
        case SC_RESTORE: ShowHost(&QWidget::showNormal, toolkit::MayTakeFocus()); break;
        case SC_CLOSE: HandleMessage(WM_CLOSE, 0, 0); break;
        default: break;
        }
        return 0;
    default:
        return 0;
    }
}

void CWindowWnd::OnFinalMessage(HWND) {}

LRESULT CWindowWnd::OnRoutedMessage(uint32_t msg, WPARAM wParam, LPARAM lParam)
{
    if (m_bDestroyed) return 0;
    return HandleMessage(msg, wParam, lParam);
}

LRESULT CWindowWnd::DispatchHostMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool* eaten)
{
    if (eaten) *eaten = false;
    if (m_bDestroyed) return 0;
    if (uMsg == WM_KEYDOWN || uMsg == WM_SYSKEYDOWN || uMsg == WM_CHAR || uMsg == WM_KEYUP) {
        // Until the user has turned to a window that left the keys, none of them answers it (nor moves its focus).
        if (!AnswersKeys()) {
            if (eaten) *eaten = true;
            return 1;
        }
        if (CPaintManagerUI* pm = GetPaintManager()) {
            LRESULT result = 0;
            if (pm->PreMessageHandler(uMsg, wParam, lParam, result)) {
                if (eaten) *eaten = true;
                return result;
            }
        }
    }
    return HandleMessage(uMsg, wParam, lParam);
}
