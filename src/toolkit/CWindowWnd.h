// CWindowWnd — a native top-level window of the toolkit: one CUIHostWidget (frameless; the layout draws
// the caption) registered with the message router, so that PostMessage/SendMessage from any thread reach
// HandleMessage on the GUI thread with the program's message numbers. It also gives the window its Win32-
// like life: Create, ShowWindow, ShowModal (a nested loop in which posted messages are still handled),
// Close(code) (posts WM_CLOSE), destruction (WM_DESTROY, then OnFinalMessage), and window timers (WM_TIMER).
//
// Ownership: the window object owns its host widget; who owns the object is the subclass's business
// (WindowImplBase deletes itself after the final message). Threads: GUI thread only, except that the
// handle (GetHWND) may be handed to other threads for posting.
#pragma once

#include <QPointer>
#include <QElapsedTimer>
#include <QImage>
#include <QString>

#include <map>
#include <memory>

#include "toolkit/UIDefine.h"

class CPaintManagerUI;
class CUIHostWidget;
class QEventLoop;
class QTimer;
class QWidget;

class CWindowWnd : public platform::MessageTarget {
public:
    CWindowWnd();
    ~CWindowWnd() override;
    CWindowWnd(const CWindowWnd&) = delete;
    CWindowWnd& operator=(const CWindowWnd&) = delete;

    HWND GetHWND() const { return m_hWnd; }
    operator HWND() const { return m_hWnd; }
    // The window registered under a handle (GUI thread), or null.
    static CWindowWnd* FromHandle(HWND hwnd);
    // The rectangle moved (and, when larger, cut) into the area, so that the whole window, its title bar
    // first, lies on the screen: a place restored from a file or computed for another screen or scale.
    static QRect FitIntoArea(const QRect& rect, const QRect& area);
    // The work area of the screen under the rectangle's centre (the primary screen's when none is).
    static QRect WorkAreaAt(const QRect& rect);
    QWidget* GetWidget() const;

    virtual QString GetWindowClassName() const { return "VelintaWindow"; }
    virtual CPaintManagerUI* GetPaintManager() { return nullptr; }

    // Makes the native window, titled with the name (as SetTitle); x/y/cx/cy of CW_USEDEFAULT take the layout's
    // size and a default place.
    HWND Create(HWND hwndParent, const QString& name, uint32_t style, uint32_t exStyle, int x = CW_USEDEFAULT,
                int y = CW_USEDEFAULT, int cx = CW_USEDEFAULT, int cy = CW_USEDEFAULT);
    HWND Create(HWND hwndParent, const QString& name, uint32_t style, uint32_t exStyle, const QRect& rc);
    // Shows (or hides) the window. takeFocus raises and activates it when the program may take the focus
    // (ForegroundLock); when it may not, or without takeFocus, the window appears without the focus, and a
    // window that asked for it asks for the user's attention instead (FlashWindow).
    void ShowWindow(bool show = true, bool takeFocus = true);
    void ShowMinimized();
    // Disables the owner, runs a nested loop until the window is destroyed, returns the close code. The window
    // and, afterwards, its owner are activated under ShowWindow's rule; without takeFocus the window shows
    // without the focus, asking for attention, and leaves its owner enabled and where the keys are.
    int ShowModal(bool takeFocus = true);
    // Posts WM_CLOSE with the code; the default handling destroys the window.
    void Close(int ret = 0);
    void DestroyWindow();
    void CenterWindow();
    // Above the other windows or not; a shown window stays shown.
    void SetTopmost(bool on);
    // Whether the desktop may give the window the keys. A window that takes none says so to the desktop (on
    // X11 its input hint), so that a window manager that gives every new window the keys leaves them where
    // they are; it still gets clicks, and no one can activate it until it takes keys again. A shown window
    // stays shown.
    void SetTakesKeys(bool on);
    bool TakesKeys() const;
    // A window the program raises by itself while the user may be typing in any of its windows (a peer's
    // request, a box a peer or the server brings up): LeaveKeys before its first show, with the window that
    // has the keys then (the keeper; none when another program has them). ShowWindow, ShowModal and
    // BringToFront then show it without the keys, asking for attention, until the user has turned to it; it
    // tells the desktop that it takes no keys, so that a window manager that gives every new window the keys
    // leaves them where the user is typing (while a modal dialog of Qt's, a file chooser, holds the program's
    // input, which the window could not take, it waits unseen until that closes); and no key answers it until
    // the user has turned to it: a press of
    // the mouse in it (its editors too), which gives it the keys, or its activation by the user (the desktop's
    // window switcher: past the moment of its coming up it takes keys like any window). The keys the desktop
    // gives it by itself stay unanswered: as it comes up they go straight back to the keeper, whose field goes
    // on as if it had kept them (GivesKeysBack), and when the window that had them goes they wait for the
    // user's turn. Closed once the user had turned to it, it gives the keys back to the keeper.
    void LeaveKeys(QWidget* keeper);
    bool LeavesKeys() const { return m_unasked.leaves; }
    // Whether the keys answer the window: not those of a window that leaves them until the user turned to it.
    bool AnswersKeys() const { return !m_unasked.leaves || m_unasked.turnedTo; }
    // Shows the window (restoring it when minimised) and raises it without taking the keys, asking for
    // attention unless it has them: a window the program raises again by itself (a peer's second request).
    void ShowWithoutKeys();
    // The user pressed a mouse button in the window; a hosted editor reports the presses it takes itself.
    void OnUserPress();
    // Whether the window has the keys only for a moment: it gives them straight back to the window that had
    // them, so that a field there goes on as if it had kept them.
    bool GivesKeysBack() const { return m_unasked.givingBack && !m_unasked.turnedTo; }
    // The native window's title, which the desktop's window list and task bar show; an empty title (and a
    // window made without a name, or under its own class name as the pop-ups are) shows the program's name.
    void SetTitle(const QString& title);
    // "Velinta": the title of the windows that stand for the program (the log-in and main windows).
    static QString ProgramTitle();
    void SetIcon(const QImage& icon);
    void ResizeClient(int cx = -1, int cy = -1);
    QRect GetWindowRect() const;
    void MoveWindow(const QRect& rc);
    bool IsWindowVisible() const;
    bool IsIconic() const;
    bool IsZoomed() const;
    // Shows, restores, raises and activates the window as ShowWindow(true, true) does, under the same rule.
    void BringToFront();
    // The taskbar button (Qt::Tool windows have none). A window made with WS_EX_APPWINDOW has one, also as a
    // tool window; DeleteTaskbarTab takes it away (a shown window stays shown).
    void DeleteTaskbarTab();
    // A window made with WS_MINIMIZE shows minimised: only its taskbar button. With StayMinimized, the
    // desktop's restore (a click on the button) reaches the window as WM_SYSCOMMAND SC_RESTORE and the window
    // stays minimised; the window decides what the click does.
    void SetStayMinimized(bool on) { m_bStayMinimized = on; }
    bool IsStayMinimized() const { return m_bStayMinimized; }
    // Asks for the user's attention (the taskbar button flashes or is marked) until the window is activated
    // or FlashWindow(false) is called; each true call is one flash step.
    void FlashWindow(bool on);
    bool IsFlashing() const { return m_bFlashing; }
    int GetFlashCount() const { return m_nFlashes; }
    // The whole window's opacity, 0 (invisible) to 255 (opaque): toasts fade with it.
    void SetWindowAlpha(int alpha);
    int GetWindowAlpha() const;
    // Files dropped on the window arrive as WM_DROPFILES (wParam a QStringList* of local paths).
    void DragAcceptFiles(bool accept);

    LRESULT SendMessage(uint32_t uMsg, WPARAM wParam = 0, LPARAM lParam = 0);
    bool PostMessage(uint32_t uMsg, WPARAM wParam = 0, LPARAM lParam = 0, platform::DropFn onDrop = {});

    // Window timers: WM_TIMER with wParam = id; setting an id again restarts it.
    bool SetTimer(uintptr_t id, int elapseMs);
    bool KillTimer(uintptr_t id);
    bool IsTimerActive(uintptr_t id) const;

    // The window procedure. The base answers WM_CLOSE by destroying the window and WM_SYSCOMMAND by
    // minimising, maximising or restoring; everything else is left alone (0).
    virtual LRESULT HandleMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam);
    virtual void OnFinalMessage(HWND hWnd);

    // Router entry: a posted or sent message.
    LRESULT OnRoutedMessage(uint32_t msg, WPARAM wParam, LPARAM lParam) override;
    bool TakesPosts() const override { return !m_bDestroyed; }

    // Called by the host widget when the desktop restored the minimised window (not the program itself).
    void OnDesktopRestore();
    // Called by the host widget when the window becomes active (the attention request ends) and inactive.
    void OnActivated();
    void OnDeactivated() { m_unasked.givingBack = false; }

    // Called by the host widget for every event it turns into a message (pre-filters first for keys).
    LRESULT DispatchHostMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool* eaten = nullptr);
    bool IsDestroyed() const { return m_bDestroyed; }

protected:
    LRESULT DefWindowProc(uint32_t uMsg, WPARAM wParam, LPARAM lParam);
    // Lets a subclass adjust the Qt window flags before the widget is shown.
    virtual void OnWindowFlags(Qt::WindowFlags& flags) { (void)flags; }
    // Shows the host widget with one of QWidget's show functions; without activate the desktop is asked not
    // to give it the focus for this show.
    void ShowHost(void (QWidget::*show)(), bool activate);

    HWND m_hWnd = nullptr;
    uint32_t m_style = 0;
    uint32_t m_exStyle = 0;
    CUIHostWidget* m_pHost = nullptr;

private:
    // The Qt window flags of the window, shown or not, without hiding a shown window.
    void ChangeWindowFlags(Qt::WindowFlags flags);

    struct ModalState {
        QEventLoop* loop = nullptr;
        int result = 0;
        bool done = false;
    };
    // LeaveKeys: the window is shown the first time (the moment of its coming up starts).
    void NoteShownWithoutKeys();
    // LeaveKeys: true while a modal dialog of Qt's holds the program's input; the window is shown once it closed.
    bool WaitsForDialog();
    // The desktop activated the window as it came up: the keys go back to the keeper.
    void GiveKeysBack();
    // Activates the keeper, when it is still there to type in.
    void ReturnKeys();

    struct Unasked {
        bool leaves = false;        // LeaveKeys
        bool turnedTo = false;      // the user turned to the window: keys answer it
        bool activated = false;     // the window has been the active window
        bool givingBack = false;    // activated by the desktop as it came up, the keys on their way back
        QPointer<QWidget> keeper;   // the window that had the keys
        QElapsedTimer shown;        // since the first show
    };
    Unasked m_unasked;
    bool m_bWaitsForDialog = false;
    std::shared_ptr<ModalState> m_modal;
    int m_closeCode = 0;
    bool m_bDestroyed = false;
    HWND m_hWndParent = nullptr;
    bool m_bStayMinimized = false;
    bool m_bRestorePending = false;
    QElapsedTimer m_lastRestore;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_bFlashing = false;
    int m_nFlashes = 0;
    std::map<uintptr_t, QTimer*> m_timers;
};
