// The capture tool's geometry and drawing: the screen image, the darkened bands, the frames, the
// drawings and their previews, the tool bar's pictures and the pen cursor.
#include "chat/CScreenShotToolDlg.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygon>
#include <QRegion>

#include <algorithm>
#include <cmath>

#include "chat/CCMagnifyDlg.h"
#include "toolkit/UIApplication.h"

namespace {

// Alpha 180 of 255 leaves 75/255 of the picture, so a white pixel (255) under the overlay becomes
// about 75.
const QColor kOverlay(0, 0, 0, 180);
const QColor kSelectionFrame(0, 186, 255);
const QColor kHoverFrame(0, 174, 255);
const QColor kRectColour(255, 127, 39);
const QColor kEllipseColour(0, 255, 255);
const QColor kArrowColour(0, 0, 255);
const QColor kBrushColour(255, 174, 201);

// The miter join keeps the corners of rectangles and arrow heads sharp; Qt's default join would
// bevel them.
QPen SolidPen(const QColor& colour, int width = 2)
{
    QPen pen(colour, width, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
    return pen;
}

}  // namespace

// Integer division truncates: 1366 wide at 125 percent gives 1707, not 1707.5. A zero or negative
// percentage counts as 100.
QSize CScreenShotToolDlg::SourceSize(const QSize& logical, int dpiPercent)
{
    if (dpiPercent <= 0) dpiPercent = 100;
    return QSize(logical.width() * dpiPercent / 100, logical.height() * dpiPercent / 100);
}

// Splits everything outside the selection into up to four bands that never overlap, because a
// translucent fill laid twice would show as a darker strip. A 2 px margin round the selection
// stays bright. For a 100x100 image and a selection at (20,30) of 40x20, the bands are
// (0,0,100,28), (0,52,100,48), (0,28,18,24) and (62,28,38,24). An empty selection gives one band
// over the whole image.
std::vector<QRect> CScreenShotToolDlg::OverlayBands(const QRect& selection, const QSize& image)
{
    const QRect whole(QPoint(0, 0), image);
    if (selection.width() <= 0 || selection.height() <= 0) return {whole};
    const int W = image.width(), H = image.height();
    const int l = selection.x(), t = selection.y(), r = selection.x() + selection.width(), b = selection.y() + selection.height();
    std::vector<QRect> bands;
    auto add = [&](int x, int y, int w, int h) {
        // A selection within 2 px of an edge gives a band of negative size: none.
        const QRect band = QRect(x, y, std::max(0, w), std::max(0, h)) & whole;
        if (!band.isEmpty()) bands.push_back(band);
    };
    if (t > 0) add(0, 0, W, t - 2);
    if (b < H) add(0, b + 2, W, H - b - 2);
    if (l > 0) add(0, t - 2, l - 2, b - t + 4);
    // W - r is 2 px more than the room left beside the margin; the intersection with the whole
    // image in add cuts it off.
    if (r < W) add(r + 2, t - 2, W - r, b - t + 4);
    return bands;
}

// The head grows with the arrow up to a limit: half its width is d/3 * 0.4, at most 8, and its
// length is that divided by 0.4. From (0,0) to (60,0), w is 8 and the head is 20 long, so the base
// is centred at (40,0) and the corners are (40,8) and (40,-8). Longer arrows keep this size.
CScreenShotToolDlg::ArrowHead CScreenShotToolDlg::ArrowHeadOf(const QPoint& s, const QPoint& p)
{
    const double dx = p.x() - s.x(), dy = p.y() - s.y();
    const double d = std::sqrt(dx * dx + dy * dy);
    // Start and end coincide, so there is no direction to divide by; the head shrinks to one
    // point.
    if (d == 0) return {p, p, p};
    const double w = std::min(d / 3 * 0.4, 8.0);
    const double head = w / 0.4;
    const double bx = p.x() - head * dx / d, by = p.y() - head * dy / d;
    // (-dy, dx) is the arrow's direction turned by 90 degrees, scaled to w, so adding and
    // subtracting it gives the two base corners.
    const double wx = w * -dy / d, wy = w * dx / d;
    auto whole = [](double x, double y) { return QPoint(static_cast<int>(x), static_cast<int>(y)); };
    return {p, whole(bx + wx, by + wy), whole(bx - wx, by - wy)};
}

// Each axis picks its side on its own: 20 px past the cursor, or 120 px before it when a
// magnifier's length from the cursor would cross the far edge. With the cursor at x 500 the left
// side is therefore 520 or 380.
QRect CScreenShotToolDlg::MagnifierRect(const QPoint& cursor, const QSize& image)
{
    const int k = CCMagnifyDlg::kSize;
    const int x = cursor.x() + k <= image.width() ? cursor.x() + 20 : cursor.x() - 120;
    const int y = cursor.y() + k <= image.height() ? cursor.y() + 20 : cursor.y() - 120;
    return QRect(x, y, k, k);
}

QRect CScreenShotToolDlg::ToolBarRect(const QRect& selection, const QSize& bar, const QSize& image)
{
    const int l = selection.x(), t = selection.y(), r = selection.x() + selection.width(), b = selection.y() + selection.height();
    const int wt = bar.width() + kToolBarLeftBorder, ht = bar.height();
    // Right-aligned with the selection; left-aligned where that would leave the screen on the left.
    int x = r < wt - kToolBarLeftBorder ? l : r - bar.width();
    // The bar goes 5 px below the selection if it fits, otherwise 5 px above. With an image 1080
    // high and a bar 40 high, a selection ending at 1000 puts it at 1005; one from 700 to 1050
    // puts it at 655.
    int y = b + ht + 5 < image.height() ? b + 5 : t - 5 - ht;
    // A selection of the whole screen leaves no room outside it: the bar stays on the screen.
    x = std::clamp(x, 0, std::max(0, image.width() - bar.width()));
    // The inner max keeps the upper bound from dropping below 0 when the bar is larger than the
    // image, as std::clamp needs low <= high.
    y = std::clamp(y, 0, std::max(0, image.height() - ht));
    return QRect(QPoint(x, y), bar);
}

// Builds the darkened copy on first use and keeps it, so hovering costs only image copies. Size is
// the only thing compared: code that puts in a new screen image of the same size must also reset
// m_darkScreen.
const QImage& CScreenShotToolDlg::DarkenedScreen() const
{
    if (m_darkScreen.size() != m_screen.size()) {
        m_darkScreen = m_screen;
        // The assignment above shares pixels with m_screen; opening a painter on the copy detaches
        // it, so the original stays bright.
        QPainter painter(&m_darkScreen);
        painter.fillRect(m_darkScreen.rect(), kOverlay);
    }
    return m_darkScreen;
}

// Has two modes. Without a selection it composes the bright and darkened images and frames the
// hovered window; with one it draws the screen, tracker, bands, items and previews in that order.
// Screen image coordinates are used as painter coordinates throughout.
void CScreenShotToolDlg::Paint(QPainter& painter) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    const QRect selection = m_bSelectionExists ? m_tracker.GetNormalRect() : QRect();
    // Before a selection, the window under the cursor stands out of the darkened screen in its frame.
    const bool hover = !m_bSelectionExists && !m_rcHover.isEmpty();
    // With neither a selection nor a hovered window the rectangle passed is empty, so one band
    // darkens the whole screen.
    const std::vector<QRect> bands = OverlayBands(hover ? m_rcHover : selection, m_screen.size());
    if (!m_bSelectionExists) {
        // Nothing is drawn between the screen and its darkening: each pixel is copied once, from the
        // screen or from its darkened copy (made once, the same pixels as the darkening drawn over it).
        QRegion bright(m_screen.rect());
        for (const QRect& band : bands) {
            painter.drawImage(band.topLeft(), DarkenedScreen(), band);
            bright -= band;
        }
        for (const QRect& part : bright) painter.drawImage(part.topLeft(), m_screen, part);
    } else {
        painter.drawImage(QPoint(0, 0), m_screen);
        // The tracker is drawn before the bands, so any part of it that reaches into a band is
        // darkened with the screen.
        if (!m_tracker.IsEmpty()) m_tracker.Draw(painter, QPen(kSelectionFrame, 1));
        for (const QRect& band : bands) painter.fillRect(band, kOverlay);
    }
    if (hover) {
        painter.setPen(SolidPen(kHoverFrame, 3));
        painter.setBrush(Qt::NoBrush);
        // The half pixel inset centres the 3 px pen on the window's border pixels, so the frame
        // covers one pixel outside them and one inside.
        painter.drawRect(QRectF(m_rcHover).adjusted(0.5, 0.5, -0.5, -0.5));
    }
    if (m_bSelectionExists) {
        DrawItems(painter, selection);
        DrawPreview(painter);
    }
    painter.restore();
}

// Shared by Paint and CopySelection, so the copied picture shows the same items as the screen.
// Items are painted in list order, later ones on top, and nothing is drawn outside clip.
void CScreenShotToolDlg::DrawItems(QPainter& painter, const QRect& clip) const
{
    painter.save();
    painter.setClipRect(clip);
    painter.setBrush(Qt::NoBrush);
    for (const auto& item : m_items) {
        switch (item->kind) {
        case CAPTURE_DRAW_ITEM::kRect:
            painter.setPen(SolidPen(kRectColour));
            // Intersecting moves the border to the edge of the selection, so a rectangle that
            // reaches beyond it still shows closed. An ellipse is just cut off by the clip.
            painter.drawRect(item->frame.GetNormalRect() & clip);
            break;
        case CAPTURE_DRAW_ITEM::kEllipse:
            painter.setPen(SolidPen(kEllipseColour));
            painter.drawEllipse(QRect(item->start, item->end).normalized());
            break;
        case CAPTURE_DRAW_ITEM::kArrow: {
            painter.setPen(SolidPen(kArrowColour));
            painter.drawLine(item->start, item->end);
            const ArrowHead head = ArrowHeadOf(item->start, item->end);
            painter.setBrush(kArrowColour);
            painter.drawPolygon(QPolygon({head.tip, head.left, head.right}));
            // The next item in the loop may be a rectangle or an ellipse, which would be filled if
            // the arrow's brush stayed set.
            painter.setBrush(Qt::NoBrush);
            break;
        }
        case CAPTURE_DRAW_ITEM::kBrush:
            painter.setPen(SolidPen(kBrushColour));
            // A polyline of one point draws nothing, so a single click with the brush needs
            // drawPoint.
            if (item->points.size() == 1) painter.drawPoint(item->points.front());
            else painter.drawPolyline(item->points.data(), static_cast<int>(item->points.size()));
            break;
        case CAPTURE_DRAW_ITEM::kText:
            painter.setPen(Qt::black);
            painter.setFont(toolkit::MakeFont(QStringLiteral("黑体"), 12, false, false, false));
            painter.drawText(item->frame.GetNormalRect() & clip, Qt::AlignLeft | Qt::AlignTop | Qt::TextExpandTabs, item->text);
            break;
        default: break;
        }
    }
    painter.restore();
}

void CScreenShotToolDlg::DrawPreview(QPainter& painter) const
{
    // Previews are drawn with a dotted pen that inverts what is under it, as rubber bands are.
    painter.save();
    painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    // XOR with (0,255,255) flips green and blue and leaves red: white under the line turns red,
    // black turns cyan.
    painter.setPen(QPen(kEllipseColour, 1, Qt::DotLine));
    painter.setBrush(Qt::NoBrush);
    // A start of (-1,-1) means that no arrow is being drawn. The preview is the shaft alone; the
    // head appears once the arrow is an item.
    if (m_nTool == kArrow && m_ptArrowStart != QPoint(-1, -1)) painter.drawLine(m_ptArrowStart, m_ptArrowEnd);
    if (m_nTool == kEllipse && m_bEllipseStarted) painter.drawEllipse(QRect(m_ptEllipseStart, m_ptEllipseEnd).normalized());
    if (m_nTool == kBrush && m_bBrushing && m_brush.size() > 1)
        painter.drawPolyline(m_brush.data(), static_cast<int>(m_brush.size()));
    if (m_rectTracker.IsTracking()) painter.drawRect(m_rectTracker.GetNormalRect());
    if (m_textTracker.IsTracking()) painter.drawRect(m_textTracker.GetNormalRect());
    painter.restore();
}

// Renders the result from the screen image and the items, without bands, frames or previews.
// Returns a null image when the selection has no part on the screen.
QImage CScreenShotToolDlg::CopySelection()
{
    // This must come before DrawItems, so that whatever it changes in m_items is in the copy.
    CommitText();
    const QRect selection = m_tracker.GetNormalRect() & QRect(QPoint(0, 0), m_screen.size());
    if (selection.isEmpty()) return QImage();
    QImage out(selection.size(), QImage::Format_RGB32);
    out.fill(Qt::black);
    QPainter painter(&out);
    // Items keep screen coordinates. With the selection at (100,50), this shift makes a point at
    // (110,60) land at (10,10) of the output.
    painter.translate(-selection.topLeft());
    painter.drawImage(QPoint(0, 0), m_screen);
    DrawItems(painter, selection);
    return out;
}

// ---- the tool bar's pictures and the pen cursor -------------------------------------------------------

namespace {

constexpr int kIcon = 35;

QImage NewIcon()
{
    QImage icon(kIcon, kIcon, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it must be cleared before anything is painted on it.
    icon.fill(Qt::transparent);
    return icon;
}

}  // namespace

// The shapes use fixed coordinates on the 35x35 grid and don't scale with kIcon. A case may change
// pen and brush without restoring them, since each call has its own painter. An unknown command
// gives a transparent picture.
QImage CScreenShotToolDlg::ToolBarIcon(int command)
{
    QImage icon = NewIcon();
    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QColor ink(0x33, 0x4A, 0x66);
    p.setPen(QPen(ink, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    switch (command) {
    case kRectCmd: p.drawRect(QRectF(8, 10, 19, 15)); break;
    case kEllipseCmd: p.drawEllipse(QRectF(7, 10, 21, 15)); break;
    case kArrowCmd: {
        p.drawLine(QPointF(9, 26), QPointF(24, 11));
        p.setBrush(ink);
        p.drawPolygon(QPolygonF({QPointF(27, 8), QPointF(18, 10), QPointF(25, 17)}));
        break;
    }
    case kBrushCmd: {
        QPainterPath stroke;
        stroke.moveTo(7, 24);
        stroke.cubicTo(12, 12, 16, 30, 21, 17);
        p.setPen(QPen(QColor(0xE0, 0x5A, 0x8A), 2.6, Qt::SolidLine, Qt::RoundCap));
        p.drawPath(stroke);
        p.setPen(QPen(ink, 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(21, 17), QPointF(28, 8));
        break;
    }
    case kTextCmd: {
        QFont font = toolkit::MakeFont(QStringLiteral("黑体"), 22, true, false, false);
        p.setFont(font);
        p.setPen(ink);
        p.drawText(QRect(0, 0, kIcon, kIcon), Qt::AlignCenter, QStringLiteral("A"));
        break;
    }
    case kUndoCmd: {
        QPainterPath back;
        back.moveTo(10, 15);
        back.lineTo(21, 15);
        back.cubicTo(30, 15, 30, 27, 21, 27);
        back.lineTo(13, 27);
        p.drawPath(back);
        p.setBrush(ink);
        p.drawPolygon(QPolygonF({QPointF(6, 15), QPointF(12, 10), QPointF(12, 20)}));
        break;
    }
    case kSaveCmd: {
        p.drawRoundedRect(QRectF(8, 8, 19, 19), 2, 2);
        p.setBrush(ink);
        p.drawRect(QRectF(12, 8, 11, 6));
        // The upper block is filled and the lower one only outlined, so the brush has to be
        // cleared between them.
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(12, 19, 11, 8));
        break;
    }
    case kCloseCmd:
        p.setPen(QPen(QColor(0xD0, 0x3B, 0x3B), 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(10, 10), QPointF(25, 25));
        p.drawLine(QPointF(25, 10), QPointF(10, 25));
        break;
    case kDoneCmd:
        p.setPen(QPen(QColor(0x1E, 0x9E, 0x3C), 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(8, 18), QPointF(15, 25), QPointF(27, 10)}));
        break;
    default: break;
    }
    return icon;
}

QCursor CScreenShotToolDlg::PenCursor()
{
    QImage pen(32, 32, QImage::Format_ARGB32_Premultiplied);
    pen.fill(Qt::transparent);
    QPainter p(&pen);
    p.setRenderHint(QPainter::Antialiasing, true);
    // A pencil leaning to the lower left, its tip at the hot spot (1, 30).
    QPolygonF body({QPointF(1, 30), QPointF(4, 21), QPointF(22, 3), QPointF(28, 9), QPointF(10, 27)});
    p.setPen(QPen(Qt::black, 1.2));
    p.setBrush(QColor(0xFF, 0xD8, 0x4A));
    p.drawPolygon(body);
    p.setBrush(Qt::black);
    p.drawPolygon(QPolygonF({QPointF(1, 30), QPointF(3, 24), QPointF(7, 28)}));
    p.setBrush(QColor(0xF2, 0x8C, 0xA0));
    p.drawPolygon(QPolygonF({QPointF(22, 3), QPointF(25, 0), QPointF(31, 6), QPointF(28, 9)}));
    // The hot spot repeats the pencil tip of the first polygon; if the drawing moves, both must
    // change together.
    return QCursor(QPixmap::fromImage(pen), 1, 30);
}
