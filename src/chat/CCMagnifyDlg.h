// CCMagnifyDlg — the capture tool's magnifier (layout 130, 100 × 100): a small window owned by the tool
// that follows the cursor until a selection exists and shows the area around the cursor two-fold with
// RGB(0,174,255) cross hairs and a black frame. It never takes the activation; Esc in it closes the tool.
//
// Ownership: the capture tool owns it (the window does not delete itself). Threads: GUI thread only.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>

#include "toolkit/WindowImplBase.h"

class CCanvasUI;

class CCMagnifyDlg : public WindowImplBase {
public:
    static constexpr int kSize = 100;

    CCMagnifyDlg();
    ~CCMagnifyDlg() override;

    // Made hidden over the tool with the tool's screen image (logical pixels, the tool's client origin at
    // screenOrigin on the desktop).
    bool Open(HWND tool, const QImage& screen, const QPoint& screenOrigin);
    // Moves to the rectangle (the tool's client coordinates), shows and repaints for the cursor there.
    void Place(const QRect& rect, const QPoint& cursor);
    void Hide() { ShowWindow(false); }
    // The part of the screen shown: (x − W ÷ 4, y − H ÷ 4, W ÷ 2, H ÷ 2) around the cursor.
    static QRect SourceRect(const QPoint& cursor, const QSize& client);
    // The window's picture for a cursor (what Paint draws).
    QImage Render(const QSize& client) const;

    QString GetWindowClassName() const override { return "CCMagnifyDlg"; }
    QString GetSkinFile() const override { return "130"; }
    void InitWindow() override;
    LRESULT HandleMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam) override;
    LRESULT ResponseDefaultKeyEvent(WPARAM wParam) override;

private:
    HWND m_hTool = nullptr;
    QImage m_screen;
    QPoint m_ptOrigin;
    QPoint m_ptCursor;
    CCanvasUI* m_pCanvas = nullptr;
};
