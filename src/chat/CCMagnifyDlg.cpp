/*
 * Shows a two-fold picture of the area around the cursor, cut from a screen image handed over once
 * in Open. Each Place stores the cursor, moves the window and invalidates the canvas, whose paint
 * handler then has Render build the picture at the canvas's size. Esc does not close this window
 * directly but asks the tool window to close.
 */
#include "chat/CCMagnifyDlg.h"

#include <QPainter>

#include "platform/MessageRouter.h"
#include "toolkit/CCanvasUI.h"

CCMagnifyDlg::CCMagnifyDlg() { SetAutoDelete(false); }

CCMagnifyDlg::~CCMagnifyDlg()
{
    // Auto-delete is off, so a window still open has to be taken down together with its object.
    if (GetHWND()) DestroyWindow();
}

bool CCMagnifyDlg::Open(HWND tool, const QImage& screen, const QPoint& screenOrigin)
{
    m_hTool = tool;
    m_screen = screen;
    m_ptOrigin = screenOrigin;
    return Create(tool, "CCMagnifyDlg", WS_POPUP, WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE,
                  QRect(screenOrigin, QSize(kSize, kSize))) != nullptr;
}

void CCMagnifyDlg::InitWindow()
{
    m_pCanvas = dynamic_cast<CCanvasUI*>(m_pm.FindControl("Canvas"));
    if (m_pCanvas)
        m_pCanvas->SetPaintHandler([this](QPainter& painter, const QRect& rc, const QRect&) {
            painter.drawImage(rc.topLeft(), Render(rc.size()));
        });
}

QRect CCMagnifyDlg::SourceRect(const QPoint& cursor, const QSize& client)
{
    // For a 100 × 100 client and the cursor at (200, 150) this gives (175, 125, 50, 50), which
    // Render stretches to twice its size. Near the screen's edge it may start at a negative
    // position; it is not clamped, so the cursor stays in the centre.
    return QRect(cursor.x() - client.width() / 4, cursor.y() - client.height() / 4, client.width() / 2, client.height() / 2);
}

QImage CCMagnifyDlg::Render(const QSize& client) const
{
    QImage out(client, QImage::Format_RGB32);
    out.fill(Qt::black);
    QPainter painter(&out);
    // Outside the screen stays black; the two-fold view is kept sharp (pixels, not a blur).
    const QRect source = SourceRect(m_ptCursor, client);
    painter.drawImage(QRect(QPoint(0, 0), client), m_screen.copy(source));
    const int w = client.width(), h = client.height();
    painter.setPen(QPen(Qt::black, 1));
    // A one-pixel outline reaches one pixel past the given size, hence the − 1.
    painter.drawRect(0, 0, w - 1, h - 1);
    // The cross hairs: bands a third of the window frame's width (4 px) wide, ending at the centre.
    constexpr int kBand = 4 / 3;
    const QColor blue(0, 174, 255);
    painter.fillRect(QRect(w / 2 - kBand, 0, kBand, h), blue);
    painter.fillRect(QRect(0, h / 2 - kBand, w, kBand), blue);
    return out;
}

void CCMagnifyDlg::Place(const QRect& rect, const QPoint& cursor)
{
    // Stored before the repaint is asked for, since Render reads it.
    m_ptCursor = cursor;
    MoveWindow(rect.translated(m_ptOrigin));
    if (!IsWindowVisible()) ShowWindow(true, false);
    if (m_pCanvas) m_pCanvas->Invalidate();
}

LRESULT CCMagnifyDlg::HandleMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam)
{
    if (uMsg == WM_KEYDOWN && wParam == VK_ESCAPE) return ResponseDefaultKeyEvent(wParam);
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

LRESULT CCMagnifyDlg::ResponseDefaultKeyEvent(WPARAM wParam)
{
    if (wParam != VK_ESCAPE) return 0;
    // Posted, not sent, so this handler returns before the tool acts on the close.
    if (m_hTool) platform::PostMessage(m_hTool, WM_CLOSE, 2, 0);
    return 1;
}
