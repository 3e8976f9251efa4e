/*
 * Turns image texts into cached pictures and paints them, and draws plain or marked-up text,
 * colours and borders. An image text is parsed into a TImageInfo, resolved to a picture by
 * LoadImage and painted whole or in nine pieces. Markup is cut into runs of uniform style by one
 * parser that drawing, measuring and stripping share, so the three agree on what is visible text.
 * The only state kept between calls is the picture cache; the painter's settings are put back
 * after each drawing call.
 */
#include "toolkit/CRenderEngine.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <functional>
#include <QFontMetrics>

#include <cstring>
#include <map>

#include "platform/Resource.h"
#include "toolkit/CPaintManagerUI.h"
#include "toolkit/UIDefine.h"

namespace {

// The map is created on first use and lives until the process ends. It has no lock and nothing
// here removes an entry, so a picture stays in memory once it has been cached.
std::map<QString, QImage>& ImageCache()
{
    static std::map<QString, QImage> cache;
    return cache;
}

QImage DecodeResource(const QString& name)
{
    auto bytes = platform::GetResource(name.toStdString());
    if (bytes.empty()) return QImage();
    return CRenderEngine::DecodeBytes(bytes.data(), bytes.size());
}

// Runs load only when the key is absent. A null result is returned but not stored, so a missing
// picture is looked up again on the next call and is found if it has appeared meanwhile. The
// returned QImage shares its pixels with the cached one until either is modified.
QImage FindCached(const QString& key, const std::function<QImage()>& load)
{
    auto& cache = ImageCache();
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    QImage image = load();
    if (!image.isNull()) cache[key] = image;
    return image;
}

}  // namespace

QByteArray CRenderEngine::FormatOfBytes(const uchar* data, std::size_t size)
{
    static const struct { const char* start; std::size_t length; const char* format; } kSignatures[] = {
        {"\x89PNG\r\n\x1a\n", 8, "png"}, {"GIF87a", 6, "gif"}, {"GIF89a", 6, "gif"}, {"\xff\xd8\xff", 3, "jpeg"},
    };
    // The length is tested before memcmp so that short input is not read past its end: four bytes
    // can match only the three-byte jpeg entry.
    for (const auto& s : kSignatures)
        if (size >= s.length && std::memcmp(data, s.start, s.length) == 0) return QByteArray(s.format);
    return QByteArray();
}

QImage CRenderEngine::DecodeBytes(const uchar* data, std::size_t size)
{
    // fromRawData wraps the caller's memory without copying it, so data has to stay valid until
    // this function returns.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QByteArray format = FormatOfBytes(data, size);
    if (!format.isEmpty()) {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, format);
        reader.setAutoDetectImageFormat(false);
        QImage image = reader.read();
        if (!image.isNull()) return image;
    }
    // Reached for formats outside the signature table and for bytes whose signature matched but
    // whose decoder failed; here Qt works out the format itself.
    return QImage::fromData(bytes);
}

namespace {

// One run of markup text.
struct Run {
    QString text;
    QColor color;
    bool bold = false, italic = false, underline = false;
    int font = -2;            // -2: the caller's font
    QString link;             // non-empty inside <a>
    bool isLink = false;
    // A newline run carries no text or style, so code that walks the runs tests this flag first.
    bool newline = false;
};

// Scans the text once, collecting characters in current and closing a run whenever the style is
// about to change. Bold, italic and underline are depth counters, colours and fonts are stacks
// whose first entry is the caller's, and a link is a single flag, so links do not nest. Tags left
// open simply last to the end of the text.
std::vector<Run> ParseHtml(const QString& text, const QColor& baseColor)
{
    std::vector<Run> runs;
    std::vector<QColor> colors{baseColor};
    std::vector<int> fonts{-2};
    int bold = 0, italic = 0, underline = 0;
    bool inLink = false;
    QString link;
    QString current;
    // Has to run before a tag changes the state, because the collected text belongs to the style
    // that was in force until then. Empty text adds no run, so adjacent tags leave no blank runs
    // behind.
    auto flush = [&] {
        if (current.isEmpty()) return;
        Run r;
        r.text = current;
        r.color = colors.back();
        r.bold = bold > 0;
        r.italic = italic > 0;
        r.underline = underline > 0;
        r.font = fonts.back();
        r.isLink = inLink;
        r.link = link;
        runs.push_back(r);
        current.clear();
    };
    int i = 0;
    const int n = text.size();
    while (i < n) {
        if (text[i] == '<') {
            int close = text.indexOf('>', i + 1);
            // A '<' with no '>' after it is no tag and falls through to be kept as an ordinary
            // character.
            if (close > i) {
                const QString tag = text.mid(i + 1, close - i - 1).trimmed();
                const QString lower = tag.toLower();
                bool known = true;
                // Counting lets nested tags close in pairs: in <b><b>x</b>y</b> the y is still
                // bold. A stray closing tag stops at zero instead of cancelling a later opening
                // one.
                if (lower == "b") { flush(); ++bold; }
                else if (lower == "/b") { flush(); bold = std::max(0, bold - 1); }
                else if (lower == "i") { flush(); ++italic; }
                else if (lower == "/i") { flush(); italic = std::max(0, italic - 1); }
                else if (lower == "u") { flush(); ++underline; }
                else if (lower == "/u") { flush(); underline = std::max(0, underline - 1); }
                else if (lower == "n") { flush(); Run r; r.newline = true; runs.push_back(r); }
                else if (lower.startsWith("c ") || lower == "c") {
                    flush();
                    // Starts from the current colour and is pushed whatever the parse returns, so
                    // that each <c> has an entry for its </c> to pop. The bottom entry is never
                    // popped, which keeps colors.back() valid.
                    QColor c = colors.back();
                    toolkit::ParseColor(tag.mid(1).trimmed(), c);
                    colors.push_back(c);
                } else if (lower == "/c") { flush(); if (colors.size() > 1) colors.pop_back(); }
                else if (lower.startsWith("f ") || lower == "f") {
                    flush();
                    // toInt gives 0 for a missing or non-numeric argument, so a bare <f> selects
                    // font 0.
                    fonts.push_back(tag.mid(1).trimmed().toInt());
                } else if (lower == "/f") { flush(); if (fonts.size() > 1) fonts.pop_back(); }
                else if (lower == "a" || lower.startsWith("a ")) {
                    flush();
                    inLink = true;
                    link = tag.mid(1).trimmed();
                } else if (lower == "/a") { flush(); inLink = false; link.clear(); }
                else known = false;
                // An unknown tag is not skipped: its '<' is added as text and scanning goes on
                // with the next character, so "<x>" shows as typed.
                if (known) {
                    i = close + 1;
                    continue;
                }
            }
        }
        if (text[i] == '\n') {
            flush();
            Run r;
            r.newline = true;
            runs.push_back(r);
            ++i;
            continue;
        }
        // The three escapes by which a text taken from a peer keeps its markup characters as text.
        if (text[i] == '&') {
            static const struct { const char* entity; char ch; } kEntities[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}};
            bool decoded = false;
            for (const auto& e : kEntities) {
                const QLatin1String entity(e.entity);
                // Decoded characters go straight to the output and are not scanned again, so
                // "&lt;b&gt;" shows as "<b>" without turning bold, and "&amp;lt;" shows as "&lt;".
                if (QStringView(text).mid(i).startsWith(entity)) {
                    current += QLatin1Char(e.ch);
                    i += entity.size();
                    decoded = true;
                    break;
                }
            }
            if (decoded) continue;
        }
        current += text[i];
        ++i;
    }
    flush();
    return runs;
}

QFont RunFont(CPaintManagerUI* manager, const Run& run, const QFont& base)
{
    // Indexes from -1 upwards are passed to the manager; -2, or having no manager, selects the
    // base font. The run's styles are only added, so a base font that is already bold stays bold.
    QFont f = (run.font >= -1 && manager) ? manager->GetFont(run.font) : base;
    if (run.bold) f.setBold(true);
    if (run.italic) f.setItalic(true);
    if (run.underline || run.isLink) f.setUnderline(true);
    return f;
}

}  // namespace

// Text without '=' is taken whole as a file name; otherwise it is read as attributes, and unknown
// names are ignored. out is reset first, so nothing from an earlier parse survives. The result is
// true only if a file or res was named, since the other attributes alone give nothing to load.
bool CRenderEngine::ParseImageString(const QString& text, TImageInfo& out)
{
    out = TImageInfo();
    const QString t = text.trimmed();
    if (t.isEmpty()) return false;
    if (!t.contains('=')) {
        out.file = t;
        return true;
    }
    for (const auto& [name, value] : toolkit::ParseAttributeList(t)) {
        const QString key = name.toLower();
        if (key == "file") out.file = value;
        else if (key == "res") out.res = value;
        else if (key == "restype") out.restype = value;
        else if (key == "source") toolkit::ParseRect(value, out.source);
        else if (key == "dest") toolkit::ParseRect(value, out.dest);
        else if (key == "corner") toolkit::ParseMargins(value, out.corner);
        else if (key == "fade") out.fade = value.toInt();
        else if (key == "xtiled") out.xtiled = toolkit::ParseBool(value);
        else if (key == "ytiled") out.ytiled = toolkit::ParseBool(value);
    }
    return !out.file.isEmpty() || !out.res.isEmpty();
}

// A res takes precedence, and file is then not consulted. With res 210 and no restype the key is
// "images/210.png". The manager is asked before the cache, so a picture registered under the same
// name wins even after the resource has been cached.
QImage CRenderEngine::LoadImage(CPaintManagerUI* manager, const TImageInfo& info)
{
    if (!info.res.isEmpty()) {
        const QString type = info.restype.isEmpty() ? QString("png") : info.restype.toLower();
        const QString key = "images/" + info.res + "." + type;
        if (manager)
            if (const QImage* named = manager->GetImage(info.res)) return *named;
        return FindCached(key, [&] { return DecodeResource(key); });
    }
    if (manager)
        if (const QImage* named = manager->GetImage(info.file)) return *named;
    const QString key = "images/" + info.file;
    // A picture read from disk is cached under the same "images/" key as a resource, so later
    // changes to the file are not picked up.
    return FindCached(key, [&] {
        QImage image = DecodeResource(key);
        if (image.isNull() && QFile::exists(info.file)) image.load(info.file);
        return image;
    });
}

void CRenderEngine::DrawImage(QPainter& painter, const QImage& image, const QRect& dest, const QRect& source,
                              const QMargins& corner, int fade)
{
    if (image.isNull() || dest.isEmpty()) return;
    QRect src = source.isEmpty() ? image.rect() : source.intersected(image.rect());
    if (src.isEmpty()) return;
    const qreal oldOpacity = painter.opacity();
    // Fade multiplies the opacity already set: 0.5 with fade 128 gives about 0.25. The old value
    // is put back at the end because this function does not save the painter.
    if (fade < 255) painter.setOpacity(oldOpacity * fade / 255.0);
    if (corner.isNull()) {
        painter.drawImage(dest, image, src);
    } else {
        // Nine pieces: corners keep their size, edges stretch along one axis, the middle along both.
        const int l = corner.left(), t = corner.top(), r = corner.right(), b = corner.bottom();
        auto piece = [&](int dx, int dy, int dw, int dh, int sx, int sy, int sw, int sh) {
            // Skips pieces without area, such as the sides of a picture whose left corner width is
            // 0, or the middle when the corners use up the whole rectangle.
            if (dw > 0 && dh > 0 && sw > 0 && sh > 0)
                painter.drawImage(QRect(dx, dy, dw, dh), image, QRect(sx, sy, sw, sh));
        };
        // Sizes left for the stretched parts. With corners of 10, a target 100 wide and a source
        // 30 wide, dw is 80 and sw is 10, so the middle is stretched eightfold while the corners
        // keep their scale.
        const int dw = dest.width() - l - r, dh = dest.height() - t - b;
        const int sw = src.width() - l - r, sh = src.height() - t - b;
        const int dx = dest.x(), dy = dest.y(), sx = src.x(), sy = src.y();
        piece(dx, dy, l, t, sx, sy, l, t);
        piece(dx + l, dy, dw, t, sx + l, sy, sw, t);
        piece(dx + l + dw, dy, r, t, sx + l + sw, sy, r, t);
        piece(dx, dy + t, l, dh, sx, sy + t, l, sh);
        piece(dx + l, dy + t, dw, dh, sx + l, sy + t, sw, sh);
        piece(dx + l + dw, dy + t, r, dh, sx + l + sw, sy + t, r, sh);
        piece(dx, dy + t + dh, l, b, sx, sy + t + sh, l, b);
        piece(dx + l, dy + t + dh, dw, b, sx + l, sy + t + sh, sw, b);
        piece(dx + l + dw, dy + t + dh, r, b, sx + l + sw, sy + t + sh, r, b);
    }
    painter.setOpacity(oldOpacity);
}

bool CRenderEngine::DrawImageString(QPainter& painter, CPaintManagerUI* manager, const QRect& rcItem,
                                    const QString& image, const QString& modify)
{
    TImageInfo info;
    if (!ParseImageString(image, info)) return false;
    // Attributes in modify replace those of the image text for this call only; just dest, source
    // and fade can be changed this way.
    if (!modify.isEmpty()) {
        TImageInfo extra;
        for (const auto& [name, value] : toolkit::ParseAttributeList(modify)) {
            const QString key = name.toLower();
            if (key == "dest") toolkit::ParseRect(value, info.dest);
            else if (key == "source") toolkit::ParseRect(value, info.source);
            else if (key == "fade") info.fade = value.toInt();
        }
    }
    QImage picture = LoadImage(manager, info);
    if (picture.isNull()) return false;
    QRect dest = rcItem;
    // dest is relative to the control, so 5,5 in a control at 100,50 lands on 105,55. The
    // intersection keeps the picture inside the control.
    if (!info.dest.isNull()) dest = info.dest.translated(rcItem.topLeft()).intersected(rcItem);
    DrawImage(painter, picture, dest, info.source, info.corner, info.fade);
    return true;
}

void CRenderEngine::DrawColor(QPainter& painter, const QRect& rc, uint32_t argb)
{
    // The top byte is alpha; zero means fully transparent, so there is nothing to paint.
    if ((argb >> 24) == 0 || rc.isEmpty()) return;
    painter.fillRect(rc, toolkit::ArgbToColor(argb));
}

void CRenderEngine::DrawBorder(QPainter& painter, const QRect& rc, int size, uint32_t argb)
{
    if (size <= 0 || (argb >> 24) == 0) return;
    QPen pen(toolkit::ArgbToColor(argb));
    pen.setWidth(size);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.save();
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The pen is centred on the outline, so the rectangle is moved inwards to keep the border
    // within rc. For size 3 half is 1: the left edge moves in by 1 and the right by 2, and a 100
    // pixel wide rc is covered exactly from edge to edge.
    const int half = size / 2;
    painter.drawRect(rc.adjusted(half, half, -(size - half), -(size - half)));
    painter.restore();
}

namespace {

// Left and top are what remains when no other alignment bit is set, and centre wins if right or
// bottom is set too. Without DT_WORDBREAK the text is kept on one line, where Qt treats line
// breaks as spaces.
int QtFlags(uint32_t style)
{
    int flags = 0;
    if (style & DT_CENTER) flags |= Qt::AlignHCenter;
    else if (style & DT_RIGHT) flags |= Qt::AlignRight;
    else flags |= Qt::AlignLeft;
    if (style & DT_VCENTER) flags |= Qt::AlignVCenter;
    else if (style & DT_BOTTOM) flags |= Qt::AlignBottom;
    else flags |= Qt::AlignTop;
    if (style & DT_WORDBREAK) flags |= Qt::TextWordWrap;
    else flags |= Qt::TextSingleLine;
    return flags;
}

}  // namespace

void CRenderEngine::DrawText(QPainter& painter, const QRect& rc, const QString& text, const QColor& color,
                             const QFont& font, uint32_t style)
{
    if (text.isEmpty() || rc.isEmpty()) return;
    painter.save();
    painter.setFont(font);
    painter.setPen(color);
    QString shown = text;
    // A text as wide as the measured one (a label sized to its text) keeps every character: the eliding
    // compares fractional widths, the measure rounds them.
    if ((style & DT_END_ELLIPSIS) && !(style & DT_WORDBREAK) && QFontMetrics(font).horizontalAdvance(text) > rc.width())
        shown = QFontMetrics(font).elidedText(text, Qt::ElideRight, rc.width());
    painter.drawText(rc, QtFlags(style), shown);
    painter.restore();
}

// Works in two passes: the first groups runs into lines and measures them, the second places and
// draws them. Vertical alignment needs the total height before the first line can be drawn. Lines
// break only at newline runs; long ones are not wrapped but clipped to rc. Link areas are
// appended, so the caller clears the list between paints.
void CRenderEngine::DrawHtmlText(QPainter& painter, CPaintManagerUI* manager, const QRect& rc, const QString& text,
                                 const QColor& color, const QFont& font, uint32_t style,
                                 std::vector<THtmlLink>* links)
{
    if (text.isEmpty() || rc.isEmpty()) return;
    const std::vector<Run> runs = ParseHtml(text, color);
    // Lines of runs, measured first so the block can be aligned as a whole.
    struct Line {
        // Points into the runs vector above, which must not change while the lines are in use.
        std::vector<const Run*> runs;
        int width = 0, height = 0, ascent = 0;
    };
    // One line exists from the start, so lines.back() is valid for the first run.
    std::vector<Line> lines(1);
    for (const Run& run : runs) {
        if (run.newline) {
            lines.emplace_back();
            continue;
        }
        QFontMetrics fm(RunFont(manager, run, font));
        lines.back().runs.push_back(&run);
        lines.back().width += fm.horizontalAdvance(run.text);
        lines.back().height = std::max(lines.back().height, fm.height());
        lines.back().ascent = std::max(lines.back().ascent, fm.ascent());
    }
    const QFontMetrics baseFm(font);
    int total = 0;
    for (Line& line : lines) {
        // A line without runs takes the base font's height, so "a", an empty line and "b" occupy
        // three lines.
        if (line.height == 0) {
            line.height = baseFm.height();
            line.ascent = baseFm.ascent();
        }
        total += line.height;
    }
    int y = rc.top();
    if (style & DT_VCENTER) y = rc.top() + (rc.height() - total) / 2;
    else if (style & DT_BOTTOM) y = rc.bottom() + 1 - total;
    painter.save();
    painter.setClipRect(rc, Qt::IntersectClip);
    for (const Line& line : lines) {
        int x = rc.left();
        if (style & DT_CENTER) x = rc.left() + (rc.width() - line.width) / 2;
        else if (style & DT_RIGHT) x = rc.right() + 1 - line.width;
        for (const Run* run : line.runs) {
            const QFont f = RunFont(manager, *run, font);
            QFontMetrics fm(f);
            QColor c = run->color;
            // The link colour applies only while the run still has the caller's colour, so a
            // different one set with <c> is kept.
            if (run->isLink && run->color == color && manager)
                c = toolkit::ArgbToColor(manager->GetDefaultLinkFontColor());
            painter.setFont(f);
            painter.setPen(c);
            // drawText with a point takes the baseline. Using the line's largest ascent puts runs
            // of different font sizes on a common baseline.
            painter.drawText(QPoint(x, y + line.ascent), run->text);
            const int w = fm.horizontalAdvance(run->text);
            // A link whose style changes midway consists of several runs and yields one area for
            // each, with the same target.
            if (run->isLink && links) links->push_back({QRect(x, y, w, line.height), run->link});
            x += w;
        }
        y += line.height;
    }
    painter.restore();
}

// The markup branch follows the line rules of DrawHtmlText, with the same run fonts and the base
// height for empty lines; a change to one has to be made in the other or labels sized to their
// text no longer fit. The colour passed to the parser has no effect on the size.
QSize CRenderEngine::MeasureText(CPaintManagerUI* manager, const QString& text, const QFont& font, bool html)
{
    if (!html) {
        QFontMetrics fm(font);
        const QStringList lines = text.split('\n');
        int w = 0;
        for (const QString& l : lines) w = std::max(w, fm.horizontalAdvance(l));
        return QSize(w, fm.height() * static_cast<int>(lines.size()));
    }
    int w = 0, lineW = 0, h = 0, lineH = 0;
    for (const Run& run : ParseHtml(text, QColor())) {
        if (run.newline) {
            w = std::max(w, lineW);
            h += lineH ? lineH : QFontMetrics(font).height();
            lineW = lineH = 0;
            continue;
        }
        QFontMetrics fm(RunFont(manager, run, font));
        lineW += fm.horizontalAdvance(run.text);
        lineH = std::max(lineH, fm.height());
    }
    w = std::max(w, lineW);
    // The last line has no newline run to close it, so it is added here. Empty text therefore
    // measures one line high and 0 wide.
    h += lineH ? lineH : QFontMetrics(font).height();
    return QSize(w, h);
}

// Escapes come out decoded and unknown tags stay in, so the result is plain text and must not be
// parsed as markup again: "&lt;b&gt;" becomes "<b>".
QString CRenderEngine::StripHtml(const QString& text)
{
    QString out;
    for (const Run& run : ParseHtml(text, QColor())) out += run.newline ? QString("\n") : run.text;
    return out;
}

