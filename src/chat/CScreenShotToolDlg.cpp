/*
 * Turns mouse and key messages over a frozen picture of the screen into a selection and a list of
 * drawings, then copies, saves or hands on the result. Open grabs the pixels before it creates the
 * window, and HandleMessage sends presses, moves and releases to OnPress, OnMove and OnRelease.
 * These share the three trackers, the current tool and m_items: a press starts a gesture, moves
 * extend it, and the release turns it into an item. Tool bar clicks arrive through Notify and
 * OnCommand. The picture has to be copied before ClearDrawItems, which drops drawings and
 * selection alike, and the WM_CLOSE branch settles m_nResult for DoModal.
 */
#include "chat/CScreenShotToolDlg.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTextEdit>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "chat/CCMagnifyDlg.h"
#include "chat/ChatInterface.h"
#include "data/CVLTDataManager.h"
#include "data/CVLTImageWriter.h"
#include "data/CVLTPictureCache.h"
#include "foundation/CQDLogManager.h"
#include "foundation/CTimeValue.h"
#include "platform/Cp936.h"
#include "platform/FileSystem.h"
#include "platform/MessageRouter.h"
#include "toolkit/CCanvasUI.h"
#include "toolkit/CClipboard.h"
#include "toolkit/CRichEditUI.h"
#include "shell/Desktop.h"
#include "toolkit/FileDialogs.h"
#include "toolkit/UIApplication.h"

namespace {

// Not an owner: set by Open once the window exists, cleared by WM_CLOSE and again by the
// destructor. An Open that fails or only fills the clipboard does not touch it.
CScreenShotToolDlg* g_current = nullptr;

QString HelpText()
{
    return QStringLiteral("不存在截图区域时：\n1. 左键拖动选择截图区域\n2. 右键单击选中蓝色边框区域 \n\n存在截图区域时：\n"
                          "1. 左键双击截图区域完成截图\n1. 右键单击撤销上次操作\n2. Esc键退出截图");
}

// The halves are read as signed because a point left of or above the client area has negative
// coordinates.
QPoint PointOf(LPARAM lParam) { return QPoint(platform::LoWordSigned(lParam), platform::HiWordSigned(lParam)); }

// Writes a picture in the format of the name's extension (".jpg" JPEG, ".bmp" BMP, else PNG).
bool WritePicture(const std::string& path, const QImage& image)
{
    // RGB888 drops any alpha and fixes the pixel at three bytes, which the size of the buffer
    // below relies on.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    const int w = rgb.width(), h = rgb.height();
    std::vector<uint8_t> tight(static_cast<std::size_t>(w) * h * 3);
    // Rows are copied one by one because QImage pads each scan line to a multiple of four bytes: a
    // width of 5 takes 16 bytes there but 15 in the packed buffer.
    for (int y = 0; y < h; ++y) std::memcpy(&tight[static_cast<std::size_t>(y) * w * 3], rgb.constScanLine(y), static_cast<std::size_t>(w) * 3);
    return CVLTImageWriter::SaveRgb(path, w, h, tight.data());
}

}  // namespace

CScreenShotToolDlg::CScreenShotToolDlg(CVLTDataManager& data, const Desktop& desktop) : m_data(data), m_desktop(desktop)
{
    // DoModal reads m_nResult after the modal run, so the object has to outlive its window.
    SetAutoDelete(false);
    m_tracker.m_nStyle = CRectTrackerEx::dottedLine | CRectTrackerEx::resizeOutside;
    m_rectTracker.m_nStyle = CRectTrackerEx::solidLine;
    m_textTracker.m_nStyle = CRectTrackerEx::solidLine;
}

CScreenShotToolDlg::~CScreenShotToolDlg()
{
    // Only this tool's own registration is cleared. The magnifier goes next, before the window
    // whose handle it was opened with.
    if (g_current == this) g_current = nullptr;
    m_pMagnifier.reset();
    if (GetHWND()) DestroyWindow();
}

CScreenShotToolDlg* CScreenShotToolDlg::Current() { return g_current; }

void CScreenShotToolDlg::SetReceiver(ChatInterface* chat) { m_hReceiver = chat ? chat->GetHWND() : nullptr; }

ChatInterface* CScreenShotToolDlg::Receiver() const
{
    // The handle is resolved anew on each call instead of keeping a pointer. A handle that no
    // longer leads to a window, leads to a window of another class, or leads to a destroyed chat
    // gives null, and callers must expect that.
    if (!m_hReceiver) return nullptr;
    auto* chat = dynamic_cast<ChatInterface*>(CWindowWnd::FromHandle(m_hReceiver));
    return chat && !chat->IsDestroyed() ? chat : nullptr;
}
QString CScreenShotToolDlg::RefusalText()
{
    return QStringLiteral("当前桌面（Wayland）不允许程序读取屏幕画面，无法截图。请使用桌面自带的截图工具。");
}

bool CScreenShotToolDlg::GrabScreen()
{
    const Desktop::Screen screen = m_desktop.screen();
    if (!screen.readable) return false;
    // An invalid geometry falls back to 1024 × 768 at the origin, so the image and the window
    // still get a usable size.
    m_rcScreen = screen.geometry.isValid() ? screen.geometry : QRect(0, 0, 1024, 768);
    m_sizeSource = SourceSize(m_rcScreen.size(), m_data.m_ClientOptions.DPI);
    m_screen = QImage(m_rcScreen.size(), QImage::Format_RGB32);
    // A new QImage has undefined pixels; the black fill covers whatever the grab does not reach.
    m_screen.fill(Qt::black);
    // The cached darkened copy belongs to the previous grab, so it is emptied here and made again
    // from the new image when first needed.
    m_darkScreen = QImage();
    {
        // The block ends this painter before m_screen is copied or passed on. Drawing scales the
        // m_sizeSource part of the grab onto the logical size, so later coordinates are pixels of
        // m_screen and not of the raw grab.
        QPainter painter(&m_screen);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(QRect(QPoint(0, 0), m_rcScreen.size()), screen.grab, QRect(QPoint(0, 0), m_sizeSource));
    }
    // The windows were read before the tool's own show: none of ours is on the list.
    m_tree.Fill(screen.windows, m_rcScreen.topLeft());
    return true;
}

// False does not always mean failure; m_nResult tells the cases apart. It is 2 when the screen
// cannot be read or the window cannot be made, and 1 when clipboard mode has already delivered the
// picture.
bool CScreenShotToolDlg::Open(HWND owner)
{
    m_hOwner = owner;
    m_nResult = 0;
    if (!GrabScreen()) {
        CQDLogManager::WriteLog(1, "CScreenShotToolDlg::Open the desktop gives no screen pixels (Wayland)");
        m_desktop.MessageBox(owner, RefusalText(), QString::fromUtf8("截图提醒"), 1, 0);
        m_nResult = 2;
        return false;
    }
    if (m_bClipboardMode) {
        CClipboard::SetImage(m_screen);
        m_nResult = 1;
        return false;
    }
    if (!Create(nullptr, "CScreenShotToolDlg", WS_POPUP, WS_EX_TOPMOST, m_rcScreen)) {
        CQDLogManager::WriteLog(1, "CScreenShotToolDlg::Open the window could not be made");
        m_nResult = 2;
        return false;
    }
    MoveWindow(m_rcScreen);
    // Full-screen state is requested only if the grabbed area is exactly the primary screen. With
    // any other rectangle the window keeps the place given by MoveWindow.
    if (QScreen* primary = QGuiApplication::primaryScreen(); primary && primary->geometry() == m_rcScreen)
        GetWidget()->setWindowState(Qt::WindowFullScreen);
    m_pMagnifier = std::make_unique<CCMagnifyDlg>();
    // The magnifier is optional: if it cannot open, the pointer becomes null and the tool runs
    // without it, so each use of it has to test for null.
    if (!m_pMagnifier->Open(GetHWND(), m_screen, m_rcScreen.topLeft())) m_pMagnifier.reset();
    g_current = this;
    ShowWindow(true, true);
    return true;
}

int CScreenShotToolDlg::DoModal(HWND owner)
{
    if (!Open(owner)) return m_nResult;
    const int code = ShowModal();
    // Normally the WM_CLOSE branch has already set the result. If it is still 0, a modal code of 1
    // counts as done and every other code as cancelled.
    if (m_nResult == 0) m_nResult = code == 1 ? 1 : 2;
    return m_nResult;
}

void CScreenShotToolDlg::InitWindow()
{
    // A layout without one of these controls leaves a null pointer, which the other methods test
    // before use.
    m_pCanvas = dynamic_cast<CCanvasUI*>(m_pm.FindControl("Canvas"));
    m_pToolBar = m_pm.FindControl("ToolBar");
    m_pTextEdit = dynamic_cast<CRichEditUI*>(m_pm.FindControl("1001"));
    if (m_pCanvas) {
        m_pCanvas->SetPaintHandler([this](QPainter& painter, const QRect&, const QRect&) { Paint(painter); });
        m_pCanvas->SetToolTip(HelpText());
        m_pCanvas->SetToolTipWidth(200);
    }
    if (QTextEdit* edit = m_pTextEdit ? m_pTextEdit->GetTextEdit() : nullptr) {
        // The typed text stands where its drawing will: no margin, no scroll bar, the drawing's face.
        edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        edit->document()->setDocumentMargin(0);
        edit->setFont(toolkit::MakeFont(QStringLiteral("黑体"), 12, false, false, false));
    }
    m_pm.SetHoverTime(10);
    InitToolBar();
    // Built once and kept, because UpdateCursor may need it on every mouse move.
    m_penCursor = PenCursor();
    m_pm.SetWindowCursor(Qt::ArrowCursor);
}

void CScreenShotToolDlg::InitToolBar()
{
    static const int kCommands[] = {kRectCmd, kEllipseCmd, kArrowCmd, kBrushCmd, kTextCmd, kUndoCmd, kSaveCmd, kCloseCmd, kDoneCmd};
    for (int command : kCommands) {
        // The command id ties three things together: for kRectCmd, 144, the icon is registered as
        // "cap144" and the button named "144" is pointed at it. The image is added before the
        // attribute names it. The dest box 4,4,39,39 is 35 × 35, the icon's own size.
        const QString name = QString::number(command);
        m_pm.AddImage("cap" + name, ToolBarIcon(command));
        if (CControlUI* button = m_pm.FindControl(name)) button->SetAttribute("normalimage", "file='cap" + name + "' dest='4,4,39,39'");
    }
    QImage separator(8, 43, QImage::Format_ARGB32_Premultiplied);
    separator.fill(Qt::transparent);
    // The temporary painter ends with this statement, so the image is free again when it is
    // registered. The line is 1 pixel wide and 31 high, centred in the 43-pixel height with 6
    // pixels left above and below.
    QPainter(&separator).fillRect(QRect(3, 6, 1, 31), QColor(0xB8, 0xC6, 0xD8));
    m_pm.AddImage("capsep", separator);
}

void CScreenShotToolDlg::Notify(TNotifyUI& msg)
{
    if (msg.sType == "click" && msg.pSender) {
        bool ok = false;
        // Command buttons are named by their numeric id, so a click on "144" becomes
        // OnCommand(144). A name that is not a number falls through to the base class; a number
        // without a case in OnCommand is swallowed.
        const int id = msg.pSender->GetName().toInt(&ok);
        if (ok) {
            OnCommand(id);
            return;
        }
    }
    WindowImplBase::Notify(msg);
}

LRESULT CScreenShotToolDlg::ResponseDefaultKeyEvent(WPARAM wParam)
{
    if (wParam != VK_ESCAPE) return 0;
    // m_nResult stays 0 here; the WM_CLOSE branch then records the cancel.
    ClearDrawItems();
    Close(2);
    return 1;
}

bool CScreenShotToolDlg::OverControl(const QPoint& pt) const
{
    if (m_pToolBar && m_pToolBar->IsVisible() && m_pToolBar->GetPos().contains(pt)) return true;
    return m_pTextEdit && m_pTextEdit->IsVisible() && m_pTextEdit->GetPos().contains(pt);
}

LRESULT CScreenShotToolDlg::HandleMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam)
{
    switch (uMsg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_MOUSEMOVE: {
        const QPoint pt = PointOf(lParam);
        // The tool bar's buttons and the text edit take their own presses.
        const bool tracking = m_tracker.IsTracking() || m_rectTracker.IsTracking() || m_textTracker.IsTracking();
        // While a tracker runs, its messages are kept even over the tool bar. Otherwise a release
        // there would go to a button and the drag would never end.
        if (!tracking && uMsg != WM_MOUSEMOVE && OverControl(pt)) break;
        if (uMsg == WM_LBUTTONDOWN) OnPress(pt);
        else if (uMsg == WM_LBUTTONUP) OnRelease(pt);
        else if (uMsg == WM_LBUTTONDBLCLK) OnDoubleClick(pt);
        else if (uMsg == WM_RBUTTONDOWN) OnRightPress();
        else OnMove(pt, (wParam & MK_LBUTTON) != 0);
        // Button messages end here, but a move also goes on to the base class, since the controls
        // need it too.
        if (uMsg != WM_MOUSEMOVE) return 0;
        break;
    }
    case WM_KEYDOWN:
        if (wParam == VK_ESCAPE) return ResponseDefaultKeyEvent(wParam);
        // Key messages carry the virtual key code, which for a letter is its upper-case character,
        // so 'S' matches with or without Shift.
        if (wParam == 'S' && (toolkit::KeyState() & MK_CONTROL)) {
            OnCommand(kSaveKeyCmd);
            return 0;
        }
        break;
    case WM_CLOSE:
        // Every other way of closing (the desktop's close) ends as a cancel.
        if (m_nResult == 0) m_nResult = wParam == 1 ? 1 : 2;
        // A result set earlier wins: after EndWith(1) it stays 1 whatever wParam says. The
        // clean-up runs before the base class closes the window because ClearDrawItems still hides
        // the tool bar and invalidates the canvas. The base class receives the settled result in
        // place of the incoming wParam.
        if (g_current == this) g_current = nullptr;
        if (m_pMagnifier) m_pMagnifier->DestroyWindow();
        ClearDrawItems();
        return WindowImplBase::HandleMessage(uMsg, static_cast<WPARAM>(m_nResult), lParam);
    default: break;
    }
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

bool CScreenShotToolDlg::InSelection(const QPoint& pt) const
{
    // The normalised rectangle is needed because a band dragged up or to the left has its edges
    // swapped until the drag ends.
    return m_bSelectionExists && m_tracker.GetNormalRect().contains(pt);
}

void CScreenShotToolDlg::Repaint()
{
    if (m_pCanvas) m_pCanvas->Invalidate();
}

void CScreenShotToolDlg::SetTool(int tool)
{
    m_nTool = tool;
    // The choice usually comes from a tool bar button, outside the selection, so the cursor is
    // judged at the last point seen inside it.
    UpdateCursor(m_ptLastInside);
}

void CScreenShotToolDlg::UpdateCursor(const QPoint& pt)
{
    // The arrow while selecting; the pen where a drawing tool draws.
    if (m_nTool != kSelect && m_nTool >= 0 && InSelection(pt)) m_pm.SetWindowCursor(m_penCursor);
    else if (m_pm.GetWindowCursor() != Qt::ArrowCursor) m_pm.SetWindowCursor(Qt::ArrowCursor);
}

void CScreenShotToolDlg::OnPress(const QPoint& pt)
{
    if (!m_bSelectionExists && m_pMagnifier) m_pMagnifier->Hide();
    // Text still in the edit becomes an item before the new gesture starts, which keeps m_items in
    // the order of drawing that Undo relies on.
    CommitText();
    const bool inside = InSelection(pt);
    switch (m_nTool) {
    case kSelect: {
        const bool existed = m_bSelectionExists;
        m_bSelectionExists = true;
        // Three cases: with no selection the press starts a rubber band; on a handle or inside an
        // existing one it starts a resize or a move; elsewhere beside an existing selection it
        // does nothing. The flag is already true during the first band, and OnRelease takes it
        // back if the band stays empty.
        const int hit = existed ? m_tracker.HitTest(pt) : CRectTrackerEx::hitNothing;
        if (existed && hit != CRectTrackerEx::hitNothing) {
            m_tracker.BeginTrack(pt, hit);
            m_bChoosing = false;
        } else if (!existed) {
            m_rcHover = QRect();
            m_tracker.BeginTrack(pt, CRectTrackerEx::hitNothing);
            m_bChoosing = true;
        }
        break;
    }
    case kRect:
        if (inside) m_rectTracker.BeginTrack(pt, CRectTrackerEx::hitNothing);
        break;
    case kEllipse:
        // A press outside the selection starts no ellipse (as it starts no arrow).
        m_bEllipseStarted = inside;
        if (inside) m_ptEllipseStart = m_ptEllipseEnd = pt;
        break;
    case kArrow:
        // (-1, -1) marks that no arrow is under way; OnMove and OnRelease test for it before they
        // touch the end point.
        if (inside) m_ptArrowStart = m_ptArrowEnd = pt;
        else m_ptArrowStart = QPoint(-1, -1);
        break;
    case kText:
        if (inside) m_textTracker.BeginTrack(pt, CRectTrackerEx::hitNothing);
        break;
    default: break;
    }
    // Every press, whatever the tool, drops an unfinished stroke. A new one starts only inside the
    // selection and holds the press point at once, so a stored stroke has at least one point.
    m_brush.clear();
    m_bBrushing = false;
    if (m_nTool == kBrush && inside) {
        m_ptBrushLast = pt;
        m_brush.push_back(pt);
        m_bBrushing = true;
    }
    UpdateCursor(pt);
    Repaint();
}

void CScreenShotToolDlg::OnMove(const QPoint& pt, bool leftHeld)
{
    const QRect bounds(QPoint(0, 0), m_screen.size());
    // A running drag takes the whole move. Magnifier, tool bar and cursor are left as they are
    // until it ends; OnRelease then places the tool bar.
    for (CRectTrackerEx* tracker : {&m_tracker, &m_rectTracker, &m_textTracker})
        if (tracker->IsTracking()) {
            tracker->TrackTo(pt, bounds);
            Repaint();
            return;
        }
    if (!m_bSelectionExists) HighlightWindowRect(pt);
    const int hit = m_tracker.HitTest(pt);
    if (InSelection(pt) && hit == CRectTrackerEx::hitMiddle) {
        m_bChoosing = false;
        // Remembered as the end point for an arrow or ellipse whose release falls outside the
        // selection. Points outside are not added to a brush stroke either.
        m_ptLastInside = pt;
        if (leftHeld) {
            bool moved = false;
            if (m_nTool == kArrow && m_ptArrowStart != QPoint(-1, -1)) m_ptArrowEnd = pt, moved = true;
            if (m_nTool == kEllipse && m_bEllipseStarted) m_ptEllipseEnd = pt, moved = true;
            if (m_nTool == kBrush && m_bBrushing) {
                m_ptBrushLast = pt;
                m_brush.push_back(pt);
                moved = true;
            }
            if (moved) Repaint();
        }
    }
    PlaceMagnifier(pt);
    PlaceToolBar();
    UpdateCursor(pt);
}

void CScreenShotToolDlg::OnRelease(const QPoint& pt)
{
    if (m_tracker.IsTracking()) {
        // Has to be read before EndTrack, because it is derived from the hit code of the drag that
        // EndTrack finishes.
        const bool rubberBand = m_tracker.IsRubberBand();
        m_tracker.EndTrack();
        // A click that dragged out nothing makes no selection.
        if (rubberBand && m_tracker.IsEmpty()) ResetCapture();
        PlaceToolBar();
        Repaint();
        return;
    }
    if (m_rectTracker.IsTracking()) {
        m_rectTracker.EndTrack();
        // A click without a drag leaves an empty rectangle and adds no item, so Undo has no
        // invisible step.
        if (!m_rectTracker.IsEmpty()) {
            auto item = std::make_unique<CAPTURE_DRAW_ITEM>();
            item->kind = CAPTURE_DRAW_ITEM::kRect;
            item->frame.m_nStyle = CRectTrackerEx::solidLine;
            item->frame.SetRect(m_rectTracker.GetNormalRect());
            m_items.push_back(std::move(item));
        }
        m_rectTracker.SetEmpty();
        Repaint();
        return;
    }
    if (m_textTracker.IsTracking()) {
        m_textTracker.EndTrack();
        // The size is raised to at least 80 × 22, each dimension by itself: a drag of 30 × 50
        // gives 80 × 50. No item is made yet; the edit is placed here, and CommitText makes the
        // item from its content later.
        QRect place = m_textTracker.GetNormalRect();
        // A click without a drag still gives room for a line of text.
        place.setSize(place.size().expandedTo(QSize(80, 22)));
        m_textTracker.SetEmpty();
        if (m_pTextEdit) {
            m_pTextEdit->SetFloatPos(place);
            m_pTextEdit->SetVisible(true);
            m_pTextEdit->SetFocus();
        }
        Repaint();
        return;
    }
    const bool inside = InSelection(pt);
    if (m_nTool == kEllipse && m_bEllipseStarted) {
        m_ptEllipseEnd = inside ? pt : m_ptLastInside;
        auto item = std::make_unique<CAPTURE_DRAW_ITEM>();
        item->kind = CAPTURE_DRAW_ITEM::kEllipse;
        item->start = m_ptEllipseStart;
        item->end = m_ptEllipseEnd;
        m_items.push_back(std::move(item));
        m_bEllipseStarted = false;
    }
    if (m_nTool == kArrow && m_ptArrowStart != QPoint(-1, -1)) {
        // With a selection from (50, 50) to (200, 200), an arrow last seen inside at (190, 100)
        // and released at (260, 100) ends at (190, 100). One whose end equals its start has no
        // direction and is dropped.
        m_ptArrowEnd = inside ? pt : m_ptLastInside;
        if (m_ptArrowEnd != m_ptArrowStart) {
            auto item = std::make_unique<CAPTURE_DRAW_ITEM>();
            item->kind = CAPTURE_DRAW_ITEM::kArrow;
            item->start = m_ptArrowStart;
            item->end = m_ptArrowEnd;
            m_items.push_back(std::move(item));
        }
        m_ptArrowStart = QPoint(-1, -1);
    }
    if (m_nTool == kBrush && m_bBrushing) {
        if (inside) m_brush.push_back(pt);
        auto item = std::make_unique<CAPTURE_DRAW_ITEM>();
        item->kind = CAPTURE_DRAW_ITEM::kBrush;
        item->points = m_brush;
        m_items.push_back(std::move(item));
        m_brush.clear();
        m_bBrushing = false;
    }
    Repaint();
}

void CScreenShotToolDlg::OnRightPress()
{
    // With a selection the right button is an undo step; without one it takes the framed window as
    // the selection.
    if (m_bSelectionExists) {
        Undo();
        return;
    }
    m_tracker.SetRect(m_rcHover);
    m_bSelectionExists = true;
    // -1 means no tool: a press then neither draws nor moves the selection until a command picks a
    // tool or a reset returns to kSelect.
    m_nTool = -1;
    if (m_pMagnifier) m_pMagnifier->Hide();
    PlaceToolBar();
    Repaint();
}

void CScreenShotToolDlg::OnDoubleClick(const QPoint& pt)
{
    if (!HasSelection() || !InSelection(pt)) return;
    // Copied first, because ClearDrawItems also resets the selection the picture is cut from.
    const QImage picture = CopySelection();
    CClipboard::SetImage(picture);
    ClearDrawItems();
    EndWith(1);
}

void CScreenShotToolDlg::CommitText()
{
    if (!m_pTextEdit) return;
    // An empty edit adds no item, so calling this on each press is harmless; the edit is emptied
    // and hidden either way.
    const QString text = m_pTextEdit->GetText();
    if (!text.isEmpty()) {
        auto item = std::make_unique<CAPTURE_DRAW_ITEM>();
        item->kind = CAPTURE_DRAW_ITEM::kText;
        item->frame.m_nStyle = CRectTrackerEx::solidLine;
        item->frame.SetRect(m_pTextEdit->GetFloatPos());
        item->text = text;
        m_items.push_back(std::move(item));
    }
    // The committed text leaves the edit, so a later press does not add it a second time.
    m_pTextEdit->SetText(QString());
    m_pTextEdit->SetVisible(false);
    if (m_nTool == kText) m_pTextEdit->SetFocus();
    Repaint();
}

void CScreenShotToolDlg::HighlightWindowRect(const QPoint& pt)
{
    QRect rect;
    if (!m_tree.HitTest(pt, rect)) rect = QRect();
    // This runs on each move while nothing is selected, so it repaints only when the framed window
    // changes. Over no window the frame becomes empty and disappears.
    if (rect == m_rcHover) return;
    m_rcHover = rect;
    Repaint();
}

void CScreenShotToolDlg::PlaceMagnifier(const QPoint& pt)
{
    if (!m_pMagnifier) return;
    // The selection flag is set at the press, so the magnifier is gone as soon as the rubber band
    // starts.
    if (!m_bChoosing || m_bSelectionExists) {
        if (m_pMagnifier->IsWindowVisible()) m_pMagnifier->Hide();
        return;
    }
    m_pMagnifier->Place(MagnifierRect(pt, m_screen.size()), pt);
}

void CScreenShotToolDlg::PlaceToolBar()
{
    if (!m_pToolBar) return;
    if (!m_bSelectionExists || m_tracker.IsEmpty()) {
        if (m_pToolBar->IsVisible()) m_pToolBar->SetVisible(false);
        return;
    }
    const QSize bar = QSize(m_pToolBar->GetFixedWidth(), m_pToolBar->GetFixedHeight());
    const QRect place = ToolBarRect(m_tracker.GetNormalRect(), bar, m_screen.size());
    // Set only when it differs, since this is called on nearly every move. The place is set before
    // the bar is shown, so it does not appear at its old position first.
    if (m_pToolBar->GetFloatPos() != place) m_pToolBar->SetFloatPos(place);
    if (!m_pToolBar->IsVisible()) m_pToolBar->SetVisible(true);
}

void CScreenShotToolDlg::ResetCapture()
{
    // Drops the selection but leaves m_items alone; ClearDrawItems empties the list before it
    // calls this.
    m_nTool = kSelect;
    m_bSelectionExists = false;
    m_bChoosing = true;
    m_tracker.SetEmpty();
    if (m_pToolBar) m_pToolBar->SetVisible(false);
    Repaint();
}

void CScreenShotToolDlg::ClearDrawItems()
{
    m_items.clear();
    ResetCapture();
}

void CScreenShotToolDlg::Undo()
{
    // Drawings go first, newest to oldest, then the selection. With a rectangle and an arrow
    // drawn, the first step removes the arrow and leaves no tool, the second removes the rectangle
    // and returns to kSelect, the third drops the selection.
    if (m_items.empty()) {
        ResetCapture();
        return;
    }
    m_nTool = -1;
    m_items.pop_back();
    if (m_items.empty()) m_nTool = kSelect;
    Repaint();
}

void CScreenShotToolDlg::OnCommand(int id)
{
    switch (id) {
    case kRectCmd: SetTool(kRect); break;
    case kEllipseCmd: SetTool(kEllipse); break;
    case kArrowCmd: SetTool(kArrow); break;
    case kBrushCmd: SetTool(kBrush); break;
    case kTextCmd: SetTool(kText); break;
    case kUndoCmd: Undo(); break;
    case kSaveCmd:
    case kSaveKeyCmd: SaveToFile(); break;
    case kCloseCmd:
        ClearDrawItems();
        EndWith(2);
        break;
    case kDoneCmd: Done(); break;
    default: break;
    }
}

void CScreenShotToolDlg::EndWith(int result)
{
    // Set before Close, because the WM_CLOSE branch keeps a result that is not 0.
    m_nResult = result;
    Close(result);
}

void CScreenShotToolDlg::SaveToFile()
{
    const QImage picture = CopySelection();
    if (picture.isNull()) return;
    const FileFilters filters = {{QStringLiteral("PNG 图片格式"), "*.png"},
                                 {QStringLiteral("BMP 图片格式"), "*.bmp"},
                                 {QStringLiteral("JPG 图片格式"), "*.jpg"}};
    // The path is GBK text, which is why the std::remove below needs ToNativePath.
    std::string path = platform::Utf8StdToGbk("未命名");
    if (m_desktop.saveFile(GetHWND(), QString(), filters, QStringLiteral("png"), path) != 1 || path.empty()) return;   // cancelled: the tool stays
    // "bmp" and "jpg" choose their encoders, any other name is written as PNG.
    const std::size_t dot = path.find_last_of('.');
    // A dot followed by a slash belongs to a folder: "/a.b/shot" has no extension. Searching bytes
    // works in GBK because the second byte of a character is 0x40 or higher and so cannot be '.'
    // or '/'.
    std::string ext = dot == std::string::npos || path.find('/', dot) != std::string::npos ? std::string() : path.substr(dot + 1);
    // The cast matters: tolower is undefined for negative values, and GBK bytes are negative where
    // char is signed.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string kind = ext == "bmp" ? "bmp" : ext == "jpg" ? "jpg" : "png";
    // The encoder is chosen from the file name, so the temporary name has to end in the chosen
    // kind: "shot.jpeg" is written as "shot.jpeg.part.png". Writing beside the target and renaming
    // afterwards keeps a half-written picture from appearing under the chosen name.
    const std::string temp = path + ".part." + kind;
    if (!WritePicture(temp, picture) || !CVLTDataManager::RenameFileByShell(temp, path)) {
        std::remove(platform::ToNativePath(temp).c_str());
        CQDLogManager::WriteLog(1, "CScreenShotToolDlg::SaveToFile [%s] not written", path.c_str());
    }
    // Posted, not called directly, so the close is handled after this command has returned. The
    // tool closes with result 2 whether or not the write succeeded.
    PostMessage(WM_CLOSE, 2, 0);
}

void CScreenShotToolDlg::Done()
{
    // Taken before ClearDrawItems, as in OnDoubleClick. An empty selection gives a null picture,
    // and then nothing is delivered.
    const QImage picture = CopySelection();
    if (Receiver()) {
        if (!picture.isNull()) SaveCaptureToCache(picture);
    } else if (!picture.isNull()) {
        // No chat receives it (the main window's capture, or the chat closed meanwhile): the selection goes
        // to the clipboard.
        CClipboard::SetImage(picture);
    }
    ClearDrawItems();
    EndWith(1);
}

bool CScreenShotToolDlg::SaveCaptureToCache(const QImage& picture)
{
    CVLTPictureCache& cache = m_data.GetPictureCache();
    cache.CreateMonthImageCacheDir();
    const std::string root = cache.GetRoot();
    if (root.empty()) {
        CQDLogManager::WriteLog(1, "CScreenShotToolDlg::SaveCaptureToCache no picture cache");
        return false;
    }
    const std::string folder = root + "/" + CVLTPictureCache::GetCurrentMonthText();
    // The final name is the hash of the written bytes, so the file first needs a provisional name,
    // taken from the current time. Its ".jpg" ending selects the JPEG encoder.
    const std::string temp = folder + "/" + std::to_string(CTimeValue::GetCurrentTime().GetTime()) + ".jpg";
    if (!WritePicture(temp, picture)) {
        CQDLogManager::WriteLog(1, "CScreenShotToolDlg::SaveCaptureToCache [%s] not written", temp.c_str());
        return false;
    }
    const std::string md5 = CVLTDataManager::GetFileMD5(temp);
    const std::string final = folder + "/" + md5 + ".jpg";
    // An empty hash means the file could not be read back; without this test it would be named
    // just ".jpg".
    if (md5.empty() || !CVLTDataManager::RenameFileByShell(temp, final)) {
        std::remove(platform::ToNativePath(temp).c_str());
        CQDLogManager::WriteLog(1, "CScreenShotToolDlg::SaveCaptureToCache [%s] not named by its content", temp.c_str());
        return false;
    }
    // The marker is limited to 259 bytes. Its fixed characters take 6, so a path of up to 253
    // bytes fits whole.
    m_lastMarker = ("/c[\"" + final + "\"]").substr(0, 259);
    // The receiver is looked up again because the chat may have closed since Done asked. The
    // picture then stays in the cache, no marker is inserted, and the result is still true.
    if (ChatInterface* chat = Receiver()) chat->InsertPictureMarker(m_lastMarker);
    return true;
}

QImage CScreenShotToolDlg::Grab()
{
    m_pm.UpdateLayout();
    QImage shot = m_pm.Grab();
    if (m_pMagnifier && m_pMagnifier->IsWindowVisible()) {
        QPainter painter(&shot);
        // The magnifier is a window of its own, so it is missing from the grab above. Its desktop
        // position is shifted to client coordinates: with the screen at (1920, 0), a magnifier at
        // (2020, 140) is drawn at (100, 140).
        const QRect place = m_pMagnifier->GetWindowRect().translated(-m_rcScreen.topLeft());
        painter.drawImage(place.topLeft(), m_pMagnifier->Render(place.size()));
    }
    return shot;
}
