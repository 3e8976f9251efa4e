// CUIHostWidget — the one QWidget of a toolkit window. It paints the window's paint manager and hands every
// mouse, key, focus, size, move, close and drop event to its window as the window message the program's
// windows expect (WM_LBUTTONDOWN with the client point in lParam, WM_KEYDOWN with the virtual-key code,
// WM_SIZE, WM_MOVE, WM_CLOSE, WM_DROPFILES, ...).
//
// Ownership: owned by its CWindowWnd. Threads: GUI thread only.
#pragma once

#include <QEvent>
#include <QFocusEvent>
#include <QStringList>
#include <QWidget>

class CWindowWnd;
class CPaintManagerUI;

class CUIHostWidget : public QWidget {
public:
    explicit CUIHostWidget(CWindowWnd* owner);
    ~CUIHostWidget() override;

    void SetPaintManager(CPaintManagerUI* manager) { m_manager = manager; }
    CPaintManagerUI* GetPaintManager() const { return m_manager; }
    // The window is going: no further events reach it.
    void DetachOwner() { m_owner = nullptr; }
    CWindowWnd* GetOwner() const { return m_owner; }

    // Translates a Qt key to the virtual-key code of the program's key handling (0 when there is none).
    static uint32_t VirtualKey(int qtKey);
    // The virtual-key code that a key typed into a hosted editor gives its window, so that every key typed
    // reaches the window's key handling (a window that watches the typing, such as a name that enables a
    // button or a search that follows the text, sees them all): the key's own code; VK_PACKET for a key
    // that types a character without a code of its own here (punctuation, a character a tool puts in);
    // VK_PROCESSKEY for an input method's event that composes or puts in text (Chinese is typed that way,
    // with no key press reaching the editor at all); 0 for anything else.
    static uint32_t EditorKey(const QKeyEvent* e);
    static uint32_t EditorKey(const QInputMethodEvent* e);
    // Tab or Shift+Tab without Ctrl or Alt: a move of the focus.
    static bool IsTabKey(const QKeyEvent* e);
    // Alt (without Ctrl) and a printable key: a command to the window, never a character for an editor.
    static bool IsAltCharacter(const QKeyEvent* e);

    // Whether a hosted editor's loss of the keys ends its editing (its window hears "killfocus"): not when a
    // pop-up takes them (its menu, a list), nor when a window took them that gives them straight back (one the
    // program raised by itself, which the desktop gave them to as it came up), for which the field goes on as if
    // it had kept them.
    static bool EndsEditing(const QFocusEvent* e);

    // The Qt focus policy of a hosted editor. A read-only one takes the keyboard only from a click or from the
    // window's own Tab order, never when the desktop activates the window: left to itself, Qt hands the keys
    // on activation to the first editor that takes Tab, and in a window opening on a read-only text (a message,
    // a profile, a request) the keys would sit there, where typing, Return and Space do nothing.
    static Qt::FocusPolicy EditorFocusPolicy(bool readOnly) { return readOnly ? Qt::ClickFocus : Qt::StrongFocus; }
    // The window that a paint manager draws (null when it has none or is going).
    static CWindowWnd* WindowOf(const CPaintManagerUI* manager);
    // A mouse press, release or double click in a hosted editor, handed to the window as the window
    // message a click at that place of the window is (the point converted from the editor's widget).
    static void ForwardMouse(const CPaintManagerUI* manager, const QWidget* source, QEvent::Type type,
                             Qt::MouseButton button, const QPoint& localPos);
    // Files dropped (or pasted) on the window at a point of the host widget: WM_DROPFILES with wParam a
    // QStringList* of local paths, valid during the call. False when there is no window or no file.
    static bool DeliverFiles(const CPaintManagerUI* manager, const QStringList& paths, const QPoint& hostPos);

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    CWindowWnd* m_owner;
    CPaintManagerUI* m_manager = nullptr;
};
