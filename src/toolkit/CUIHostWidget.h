// CUIHostWidget — the one QWidget of a toolkit window. It paints the window's paint manager and hands every
// mouse, key, focus, size, move, close and drop event to its window as the window message the program's
// windows expect (WM_LBUTTONDOWN with the client point in lParam, WM_KEYDOWN with the virtual-key code,
// WM_SIZE, WM_MOVE, WM_CLOSE, WM_DROPFILES, ...).
//
// Ownership: owned by its CWindowWnd. Threads: GUI thread only.
#pragma once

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
