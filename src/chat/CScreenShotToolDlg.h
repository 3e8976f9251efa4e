// CScreenShotToolDlg — the screen-capture tool (layout 131): a window over the whole screen that shows a
// frozen image of it, darkened outside the selection. The user drags a selection (or right-clicks the
// window framed under the cursor), moves and resizes it, draws rectangles, ellipses, arrows, brush strokes
// and text on it, undoes drawings, and ends:
//   - "完成": with a receiving chat window, a JPEG in the picture cache's month folder named by the MD5 of
//     its content, whose marker '/c["path"]' goes into that chat's input (and a worker files and, in a
//     flock, uploads it); without one, the selection goes to the clipboard. Result 1.
//   - a double-click inside the selection: the selection to the clipboard. Result 1.
//   - "保存" (and Ctrl+S): the save dialog (PNG, BMP or JPG). Result 2 (a cancelled dialog keeps the tool).
//   - "关闭", Esc, the desktop's close: result 2.
// In the clipboard mode the tool does not show: the whole screen goes to the clipboard, result 1.
//
// The screen: the desktop's (Desktop::screen: the primary screen, on X11 the root window of the display),
// the part of "DPI" percent of the logical screen size shrunk onto the logical size; the window finder is
// filled from the desktop's list of windows taken before the tool shows. On Wayland the desktop gives a
// program neither, and a box (RefusalText) shows instead of the tool.
//
// Ownership: the opener owns the object (the window does not delete itself). Threads: GUI thread only.
#pragma once

#include <QCursor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chat/CRectTrackerEx.h"
#include "chat/CWndRectTree.h"
#include "toolkit/WindowImplBase.h"

class CCanvasUI;
class CCMagnifyDlg;
class CRichEditUI;
class CVLTDataManager;
class ChatInterface;
struct Desktop;

// One drawing on the selection.
struct CAPTURE_DRAW_ITEM {
    enum Kind { kNone = -1, kArrow = 0, kRect = 1, kEllipse = 2, kBrush = 3, kText = 4 };
    int kind = kNone;
    QPoint start;                 // arrow and ellipse
    QPoint end;
    CRectTrackerEx frame;         // rectangle and text
    QString text;
    std::vector<QPoint> points;   // brush stroke
};

class CScreenShotToolDlg : public WindowImplBase {
public:
    // Toolbar command ids (the button names of layout 131).
    enum Command { kArrowCmd = 140, kEllipseCmd = 141, kCloseCmd = 142, kDoneCmd = 143, kRectCmd = 144,
                   kSaveCmd = 145, kUndoCmd = 146, kTextCmd = 147, kBrushCmd = 158, kSaveKeyCmd = 1000 };
    enum Tool { kSelect, kArrow, kRect, kEllipse, kBrush, kText };
    static constexpr int kToolBarLeftBorder = 153;

    // The desktop (the program's, which outlives the tool) gives the screen and asks where a capture is saved.
    CScreenShotToolDlg(CVLTDataManager& data, const Desktop& desktop);
    ~CScreenShotToolDlg() override;

    // The chat window whose input receives "完成" (found again by its handle: it may close meanwhile).
    void SetReceiver(ChatInterface* chat);
    void SetClipboardMode(bool on) { m_bClipboardMode = on; }
    // The text of the box shown instead of the tool where the desktop gives programs no screen pixels.
    static QString RefusalText();

    // Grabs the screen and opens the tool (clipboard mode: the screen goes to the clipboard and nothing
    // opens; false). Where the desktop gives no screen pixels the refusal box shows instead (result 2,
    // false). True when the window shows.
    bool Open(HWND owner);
    // Open, then the modal run: 1 or 2.
    int DoModal(HWND owner);
    // The one tool that is open, or null.
    static CScreenShotToolDlg* Current();

    // ---- geometry (the window's client coordinates; sizes of the screen image) -------------------------
    // The part of a grab that becomes the screen image: the logical size × "DPI" ÷ 100.
    static QSize SourceSize(const QSize& logical, int dpiPercent);
    // The darkened bands around a selection (l, t, r, b) on a W × H image, each (x, y, w, h), cut to the
    // image; the whole image when the selection is empty.
    static std::vector<QRect> OverlayBands(const QRect& selection, const QSize& image);
    // The arrow's head: tip P, base corners; whole numbers toward zero.
    struct ArrowHead {
        QPoint tip, left, right;
    };
    static ArrowHead ArrowHeadOf(const QPoint& s, const QPoint& p);
    // The magnifier's rectangle for the cursor on a W × H image.
    static QRect MagnifierRect(const QPoint& cursor, const QSize& image);
    // The tool bar's place (its size without the left border) for a selection.
    static QRect ToolBarRect(const QRect& selection, const QSize& bar, const QSize& image);

    // ---- state, for the window and its tests ----------------------------------------------------------
    const QImage& GetScreenImage() const { return m_screen; }
    bool HasSelection() const { return m_bSelectionExists && !m_tracker.IsEmpty(); }
    QRect GetSelection() const { return m_tracker.GetNormalRect(); }
    int GetTool() const { return m_nTool; }
    const std::vector<std::unique_ptr<CAPTURE_DRAW_ITEM>>& GetItems() const { return m_items; }
    QRect GetHoverRect() const { return m_rcHover; }
    CWndRectTree& GetWndRectTree() { return m_tree; }
    CCMagnifyDlg* GetMagnifier() const { return m_pMagnifier.get(); }
    CRichEditUI* GetTextEdit() const { return m_pTextEdit; }
    CControlUI* GetToolBar() const { return m_pToolBar; }
    int GetResult() const { return m_nResult; }
    // The selection as shown (screen image and drawings), text committed first.
    QImage CopySelection();
    // The whole window as drawn (the screenshot of the tests), the magnifier drawn in when shown.
    QImage Grab();

    void OnCommand(int id);
    void Undo();

    QString GetWindowClassName() const override { return "CScreenShotToolDlg"; }
    QString GetSkinFile() const override { return "131"; }
    void InitWindow() override;
    void Notify(TNotifyUI& msg) override;
    LRESULT HandleMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam) override;
    LRESULT ResponseDefaultKeyEvent(WPARAM wParam) override;

    // Draws the window's picture (the canvas' paint, and the benchmark's full repaint).
    void Paint(QPainter& painter) const;
    // The 35 × 35 picture of a tool-bar command (transparent around the drawing), and the pen cursor.
    static QImage ToolBarIcon(int command);
    static QCursor PenCursor();

private:
    // False when the desktop gives no screen pixels.
    bool GrabScreen();
    void InitToolBar();
    void OnPress(const QPoint& pt);
    void OnMove(const QPoint& pt, bool leftHeld);
    void OnRelease(const QPoint& pt);
    void OnRightPress();
    void OnDoubleClick(const QPoint& pt);
    void CommitText();
    void HighlightWindowRect(const QPoint& pt);
    void PlaceMagnifier(const QPoint& pt);
    void PlaceToolBar();
    void SetTool(int tool);
    void ResetCapture();
    void ClearDrawItems();
    void SaveToFile();
    void Done();
    bool SaveCaptureToCache(const QImage& picture);
    void EndWith(int result);
    void UpdateCursor(const QPoint& pt);
    bool InSelection(const QPoint& pt) const;
    bool OverControl(const QPoint& pt) const;
    void DrawItems(QPainter& painter, const QRect& clip) const;
    void DrawPreview(QPainter& painter) const;
    // The screen with the darkening over all of it, made at its first use after a grab.
    const QImage& DarkenedScreen() const;
    void Repaint();

    CVLTDataManager& m_data;
    const Desktop& m_desktop;
    HWND m_hReceiver = nullptr;
    ChatInterface* Receiver() const;
    bool m_bClipboardMode = false;
    HWND m_hOwner = nullptr;

    QImage m_screen;             // logical screen size
    mutable QImage m_darkScreen; // m_screen darkened (DarkenedScreen); empty until first needed
    QRect m_rcScreen;            // the screen's place on the desktop
    QSize m_sizeSource;
    bool m_bSelectionExists = false;
    bool m_bChoosing = true;
    int m_nTool = kSelect;
    QPoint m_ptArrowStart{-1, -1}, m_ptArrowEnd;
    QPoint m_ptEllipseStart, m_ptEllipseEnd;
    bool m_bEllipseStarted = false;
    QPoint m_ptBrushLast;
    QPoint m_ptLastInside;
    QRect m_rcHover;
    CRectTrackerEx m_tracker;        // the selection
    CRectTrackerEx m_rectTracker;    // the rectangle tool's rubber band
    CRectTrackerEx m_textTracker;    // the text tool's rubber band
    std::vector<std::unique_ptr<CAPTURE_DRAW_ITEM>> m_items;
    std::vector<QPoint> m_brush;
    bool m_bBrushing = false;
    CWndRectTree m_tree;
    std::unique_ptr<CCMagnifyDlg> m_pMagnifier;
    CCanvasUI* m_pCanvas = nullptr;
    CControlUI* m_pToolBar = nullptr;
    CRichEditUI* m_pTextEdit = nullptr;
    QCursor m_penCursor;
    int m_nResult = 0;
    std::string m_lastMarker;
};
