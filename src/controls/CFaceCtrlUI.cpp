/*
 * Draws one page of face pictures in a grid and shows the hovered one in a preview box. The face
 * list and grid size must be set before SetPage, which counts the pages and fills m_pictures; hit
 * testing, painting and the events then work from those slots. A mouse move sets m_nHoverIndex,
 * which the preview, animation timer, tooltip and click all share. That index counts within the
 * page, so GetSelFace adds the page's offset to reach the list.
 */
#include "controls/CFaceCtrlUI.h"

#include <QToolTip>
#include <QWidget>

#include "data/CVLTFaceList.h"
#include "platform/Cp936.h"
#include "toolkit/CControlFactory.h"
#include "toolkit/CPaintManagerUI.h"

namespace {

const bool kRegistered = (CControlFactory::Register("FaceCtrl", [] { return new CFaceCtrlUI(); }), true);

QPen Pen(uint32_t colorRef)
{
    QPen pen(toolkit::FromColorRef(colorRef));
    pen.setWidth(1);
    // A cosmetic pen stays one pixel wide whatever scale the painter has.
    pen.setCosmetic(true);
    return pen;
}

}  // namespace

CFaceCtrlUI::CFaceCtrlUI()
{
    (void)kRegistered;
    m_dwBackColor = 0x00FFFFFF;     // white with the alpha byte 0, as the grid is made
}

CFaceCtrlUI::~CFaceCtrlUI()
{
    KillTimer(kAnimationTimer);
    HideToolTip();
    FreeItems();
    m_nHoverIndex = -1;
    m_nFrame = 0;
}

QString CFaceCtrlUI::GetClass() const { return "FaceCtrl"; }

void* CFaceCtrlUI::GetInterface(const QString& name)
{
    if (name == "FaceCtrl")
        return this;
    return CControlUI::GetInterface(name);
}

// Only repaints. The page count and loaded pictures still follow the old grid until SetPage is
// called again.
void CFaceCtrlUI::SetRowCol(int rows, int cols)
{
    m_nRows = rows;
    m_nCols = cols;
    Invalidate();
}

void CFaceCtrlUI::SetItemSize(int width, int height)
{
    m_nItemWidth = width;
    m_nItemHeight = height;
    Invalidate();
}

void CFaceCtrlUI::SetZoomSize(int width, int height)
{
    m_nZoomWidth = width;
    m_nZoomHeight = height;
}

void CFaceCtrlUI::SetPage(int page)
{
    if (m_pFaceList == nullptr)
        return;
    const int cells = m_nRows * m_nCols;
    const int faces = static_cast<int>(m_pFaceList->m_arrFaceInfo.size());
    // Rounds up: 211 faces in 7 × 15 = 105 cells give (211 + 104) / 105 = 3 pages. No cells or no
    // faces give 0, which also avoids dividing by zero.
    m_nPageCount = (cells <= 0 || faces == 0) ? 0 : (faces + cells - 1) / cells;
    // An invalid page keeps the current one on show, though the page count has already been
    // refreshed.
    if (page < 0 || page >= m_nPageCount)
        return;
    m_nCurPage = page;
    LoadPageItems(page);
    Invalidate();
}

CVLTFaceInfo* CFaceCtrlUI::GetSelFace() const
{
    if (m_pFaceList == nullptr || m_nHoverIndex < 0)
        return nullptr;
    // On page index 2 with 105 cells, hovered cell 4 is face 210 + 4 = 214.
    const int index = m_nRows * m_nCols * m_nCurPage + m_nHoverIndex;
    // The hover index survives a page change, so on a short last page it can point past the end of
    // the list.
    if (index < 0 || index >= static_cast<int>(m_pFaceList->m_arrFaceInfo.size()))
        return nullptr;
    return m_pFaceList->m_arrFaceInfo[static_cast<std::size_t>(index)].get();
}

void CFaceCtrlUI::LoadPageItems(int page)
{
    if (m_pFaceList == nullptr)
        return;
    FreeItems();
    const int cells = m_nRows * m_nCols;
    const int faces = static_cast<int>(m_pFaceList->m_arrFaceInfo.size());
    // The last page ends at the face count: with 211 faces, page index 2 loads face 210 alone.
    const int end = std::min((page + 1) * cells, faces);
    for (int i = page * cells; i < end; ++i) {
        auto picture = std::make_unique<CQDGifImage>();
        if (!picture->Load(m_pFaceList->m_arrFaceInfo[static_cast<std::size_t>(i)]->m_strFileName))
            picture.reset();                 // the cell stays, empty
        m_pictures.push_back(std::move(picture));
    }
}

void CFaceCtrlUI::FreeItems() { m_pictures.clear(); }

QRect CFaceCtrlUI::GetCellRect(int index) const
{
    if (m_nCols <= 0)
        return QRect();
    // Cells run row by row: index 17 in 15 columns is row 1, column 2, so at 28 × 28 it starts 56
    // right and 28 down.
    const int row = index / m_nCols;
    const int col = index % m_nCols;
    return QRect(m_rcItem.left() + col * m_nItemWidth, m_rcItem.top() + row * m_nItemHeight, m_nItemWidth, m_nItemHeight);
}

int CFaceCtrlUI::HitTest(const QPoint& pt) const
{
    // Empty slots are skipped, so -1 means either outside the cells or over a face without a
    // picture.
    for (std::size_t j = 0; j < m_pictures.size(); ++j)
        if (m_pictures[j] && GetCellRect(static_cast<int>(j)).contains(pt))
            return static_cast<int>(j);
    return -1;
}

void CFaceCtrlUI::CenterPicture(QPainter& painter, CQDGifImage& picture, const QRect& rc, int frame)
{
    int w = picture.GetWidth();
    int h = picture.GetHeight();
    // Each side is reduced on its own, so proportions can change: a 40 × 20 picture in a 28 × 28
    // cell becomes 26 × 20, placed 1 right and 4 down. Smaller pictures keep their size.
    if (rc.width() < w)
        w = rc.width() - 2;
    if (rc.height() < h)
        h = rc.height() - 2;
    QRect target(rc.left() + (rc.width() - w + 1) / 2, rc.top() + (rc.height() - h + 1) / 2, w, h);
    picture.Draw(painter, target, frame);
}

void CFaceCtrlUI::PaintBkColor(QPainter& painter)
{
    CControlUI::PaintBkColor(painter);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Pen(m_clrLine));
    const QRect& rc = m_rcItem;
    // Each line marks the top of a row or, below, the left of a column, so none closes the grid at
    // the right or bottom.
    for (int r = 0; r < m_nRows; ++r) {
        const int y = rc.top() + r * m_nItemHeight;
        painter.drawLine(rc.left(), y, rc.right(), y);
    }
    for (int c = 0; c < m_nCols; ++c) {
        const int x = rc.left() + c * m_nItemWidth;
        painter.drawLine(x, rc.top(), x, rc.bottom());
    }
    painter.restore();
}

void CFaceCtrlUI::PaintBkImage(QPainter& painter) { CControlUI::PaintBkImage(painter); }

void CFaceCtrlUI::PaintStatusImage(QPainter& painter)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (std::size_t j = 0; j < m_pictures.size(); ++j) {
        if (!m_pictures[j])
            continue;
        QRect cell = GetCellRect(static_cast<int>(j));
        // Cells stay on frame 0; only the preview follows m_nFrame.
        CenterPicture(painter, *m_pictures[j], cell, 0);
        if (static_cast<int>(j) == m_nHoverIndex) {
            painter.setPen(Pen(m_clrHot));
            painter.setBrush(Qt::NoBrush);
            // A frame from left + 1, top + 1 to the cell's right and bottom edges (exclusive).
            painter.drawRect(cell.left() + 1, cell.top() + 1, cell.width() - 2, cell.height() - 2);
        }
    }
    // Painted after the loop so that the box covers the cells beneath it. The range check is
    // needed because the hover index may date from a fuller page.
    if (m_nHoverIndex >= 0 && m_nHoverIndex < static_cast<int>(m_pictures.size()) && m_pictures[static_cast<std::size_t>(m_nHoverIndex)]) {
        // The preview is filled with the control's background colour (read as the ARGB it is).
        QColor fill = toolkit::ArgbToColor(m_dwBackColor | 0xFF000000u);
        painter.setPen(Pen(m_clrSelect));
        painter.setBrush(fill);
        // Qt's outline reaches one pixel beyond the given width and height, hence the minus 1: an
        // 84 wide box covers pixels 0 to 83.
        painter.drawRect(m_rcPreview.left(), m_rcPreview.top(), m_rcPreview.width() - 1, m_rcPreview.height() - 1);
        painter.setBrush(Qt::NoBrush);
        CenterPicture(painter, *m_pictures[static_cast<std::size_t>(m_nHoverIndex)], m_rcPreview, m_nFrame);
    }
    painter.restore();
}

void CFaceCtrlUI::HideToolTip()
{
    // QToolTip is shared by the whole application, so it is hidden only when this control has
    // shown a tip.
    if (!m_bToolTipHidden)
        QToolTip::hideText();
    m_bToolTipHidden = true;
}

void CFaceCtrlUI::DoEvent(TEventUI& event)
{
    switch (event.Type) {
    case UIEVENT_MOUSEMOVE: {
        const int hit = HitTest(event.ptMouse);
        if (hit == -1 || hit == m_nHoverIndex)
            return;                             // the last hovered cell stays hovered
        HideToolTip();
        // The old timer and frame are dropped before the index changes, so the new picture starts
        // at frame 0 and not at a frame number it may lack.
        KillTimer(kAnimationTimer);
        m_nFrame = 0;
        m_nHoverIndex = hit;
        // For a grid 420 wide at x 0, a pointer at 100 puts the 84 wide box at 336: QRect's
        // right() is 419, so 1 is added before subtracting.
        const QRect& rc = m_rcItem;
        // The side is chosen by the pointer's place inside the grid (its offset from the left edge).
        if (event.ptMouse.x() - rc.left() < rc.width() / 2)
            m_rcPreview = QRect(QPoint(rc.right() + 1 - m_nZoomWidth, rc.top() + 1), QSize(m_nZoomWidth, m_nZoomHeight));
        else
            m_rcPreview = QRect(QPoint(rc.left() + 1, rc.top() + 1), QSize(m_nZoomWidth, m_nZoomHeight));
        CQDGifImage* picture = m_pictures[static_cast<std::size_t>(hit)].get();
        if (picture && picture->IsAnimated())
            SetTimer(kAnimationTimer, picture->GetFrameDelay(0));
        Invalidate();
        return;
    }
    case UIEVENT_TIMER: {
        if (static_cast<int>(event.wParam) != kAnimationTimer)
            return;
        // Stopped and set again for each frame, because every frame has its own delay. Three
        // frames run 0, 1, 2 and back to 0.
        KillTimer(kAnimationTimer);
        // A page change may have replaced the pictures while the timer ran; if the hovered slot is
        // gone, the animation ends here.
        if (m_nHoverIndex < 0 || m_nHoverIndex >= static_cast<int>(m_pictures.size()))
            return;
        CQDGifImage* picture = m_pictures[static_cast<std::size_t>(m_nHoverIndex)].get();
        if (picture && picture->GetFrameCount() > 0) {
            m_nFrame = (m_nFrame + 1) % static_cast<int>(picture->GetFrameCount());
            SetTimer(kAnimationTimer, picture->GetFrameDelay(m_nFrame));
        }
        Invalidate();
        return;
    }
    case UIEVENT_MOUSEHOVER: {
        CVLTFaceInfo* face = GetSelFace();
        if (face == nullptr || face->m_strTip.empty() || !m_pManager || !m_pManager->GetPaintWindow())
            return;
        // Repeated hover events leave a visible tip alone. Qt also closes it once the pointer
        // leaves the rectangle passed, here the whole grid.
        if (m_bToolTipHidden) {
            QWidget* host = m_pManager->GetPaintWindow();
            QString tip = QString::fromStdU16String(platform::GbkToUtf16(face->m_strTip));
            QToolTip::showText(host->mapToGlobal(event.ptMouse), tip, host, m_rcItem);
            m_bToolTipHidden = false;
        }
        return;
    }
    case UIEVENT_MOUSELEAVE:
        // The hover index, and with it the preview and its animation, stays after the pointer has
        // left.
        HideToolTip();
        return;
    case UIEVENT_BUTTONDOWN:
        // No new hit test is made: the click counts for the last hovered cell, and before any
        // hover it does nothing.
        if (m_nHoverIndex == -1)
            return;
        if (!m_bToolTipHidden) {
            HideToolTip();
            KillTimer(kAnimationTimer);
            m_nFrame = 0;
        }
        // Checked first so that a listener calling GetSelFace during the notification finds a
        // face.
        if (GetSelFace() != nullptr && m_pManager)
            m_pManager->SendNotify(this, "click", 0, static_cast<LPARAM>(m_nHoverIndex));
        Invalidate();
        return;
    case UIEVENT_SETFOCUS:
        m_bFocused = true;
        return;
    case UIEVENT_KILLFOCUS:
        m_bFocused = false;
        return;
    case UIEVENT_MOUSEENTER:
        return;
    default:
        CControlUI::DoEvent(event);
    }
}
