/*
 * Turns the value texts of layout attributes into Qt values and converts colours between packed
 * integers and QColor. The functions share no changing state. Those that return bool build the
 * result in locals and assign the output last, so a false return leaves the caller's value as it
 * was. The rest answer bad text with a fallback: 0, false, -1, a null character, or the pairs read
 * so far.
 */
#include "toolkit/UIDefine.h"

#include <QStringList>

#include <chrono>

namespace toolkit {

uint64_t TickCount()
{
    using namespace std::chrono;
    // A steady clock does not follow changes of the system time, so differences between two stamps
    // stay meaningful; the value is no time of day.
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool ParseColor(const QString& text, QColor& out)
{
    QString t = text.trimmed();
    if (t.startsWith('#')) t = t.mid(1);
    else if (t.startsWith("0x", Qt::CaseInsensitive)) t = t.mid(2);
    else return false;
    bool ok = false;
    uint32_t v = t.toUInt(&ok, 16);
    if (!ok) return false;
    // Six digits carry no alpha and become opaque: "#FF8000" reads as 0x00FF8000 and turns into
    // 0xFFFF8000. The digits are counted after the prefix is cut, and lengths other than 6 and 8
    // fail.
    if (t.size() == 6) v |= 0xFF000000u;
    else if (t.size() != 8) return false;
    out = ArgbToColor(v);
    return true;
}

QColor ArgbToColor(uint32_t argb)
{
    return QColor((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF, (argb >> 24) & 0xFF);
}

uint32_t ParseArgb(const QString& text)
{
    QColor c;
    // A fully transparent black, "#00000000", gives 0 as well, so a caller that must tell it from
    // bad text needs ParseColor.
    if (!ParseColor(text, c)) return 0;
    return (static_cast<uint32_t>(c.alpha()) << 24) | (static_cast<uint32_t>(c.red()) << 16) |
           (static_cast<uint32_t>(c.green()) << 8) | static_cast<uint32_t>(c.blue());
}

QColor FromColorRef(uint32_t colorRef)
{
    if (colorRef == 0x80000008u) return QColor(0, 0, 0);   // the system window-text colour
    // Red sits in the lowest byte here, the reverse of ArgbToColor: 0x000000FF is pure red. The
    // top byte is ignored and the colour comes out opaque.
    return QColor(colorRef & 0xFF, (colorRef >> 8) & 0xFF, (colorRef >> 16) & 0xFF);
}

uint32_t ToColorRef(const QColor& color)
{
    return static_cast<uint32_t>(color.red()) | (static_cast<uint32_t>(color.green()) << 8) |
           (static_cast<uint32_t>(color.blue()) << 16);
}

namespace {

bool ParseInts(const QString& text, int count, int* out)
{
    // Empty parts are kept so that a gap counts: "1,,3,4" has four parts and fails at the empty
    // one instead of shifting the numbers. On failure the array may be partly filled, which is why
    // the callers pass a local one.
    const QStringList parts = text.split(',', Qt::KeepEmptyParts);
    if (parts.size() != count) return false;
    for (int i = 0; i < count; ++i) {
        bool ok = false;
        out[i] = parts[i].trimmed().toInt(&ok);
        if (!ok) return false;
    }
    return true;
}

}  // namespace

// QRect takes a width and a height, so 10,20,110,50 becomes 100 by 30 at (10,20). The right and
// bottom values lie just outside the rectangle: QRect::right() gives 109.
QRect RectFromLTRB(int l, int t, int r, int b) { return QRect(l, t, r - l, b - t); }

bool ParseRect(const QString& text, QRect& out)
{
    int v[4];
    if (!ParseInts(text, 4, v)) return false;
    out = RectFromLTRB(v[0], v[1], v[2], v[3]);
    return true;
}

bool ParseMargins(const QString& text, QMargins& out)
{
    int v[4];
    if (!ParseInts(text, 4, v)) return false;
    out = QMargins(v[0], v[1], v[2], v[3]);
    return true;
}

bool ParseSize(const QString& text, QSize& out)
{
    int v[2];
    if (!ParseInts(text, 2, v)) return false;
    out = QSize(v[0], v[1]);
    return true;
}

bool ParseBool(const QString& text)
{
    const QString t = text.trimmed().toLower();
    return t == "true" || t == "1" || t == "yes";
}

// Scans the list once with a single index. Malformed text ends the scan and the pairs found before
// it are still returned: a="1" b=2 yields only a.
std::vector<std::pair<QString, QString>> ParseAttributeList(const QString& list)
{
    std::vector<std::pair<QString, QString>> out;
    int i = 0;
    const int n = list.size();
    while (i < n) {
        while (i < n && list[i].isSpace()) ++i;
        int nameStart = i;
        while (i < n && list[i] != '=' && !list[i].isSpace()) ++i;
        QString name = list.mid(nameStart, i - nameStart);
        while (i < n && list[i].isSpace()) ++i;
        if (i >= n || list[i] != '=') break;
        ++i;
        while (i < n && list[i].isSpace()) ++i;
        if (i >= n) break;
        QChar quote = list[i];
        // Either quote may open a value and only the same one closes it, so the other kind can
        // stand inside. Without a closing quote the value runs to the end of the text.
        if (quote != '"' && quote != '\'') break;
        ++i;
        int valueStart = i;
        while (i < n && list[i] != quote) ++i;
        QString value = list.mid(valueStart, i - valueStart);
        if (i < n) ++i;
        if (!name.isEmpty()) out.emplace_back(name, value);
    }
    return out;
}

QChar AccessKeyOf(const QString& text)
{
    // A doubled && is a literal ampersand and is skipped as a pair: "A&&B(&S)" gives S, not B.
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != u'&') continue;
        if (text[i + 1] == u'&') {
            ++i;
            continue;
        }
        if (text[i + 1].isLetterOrNumber()) return text[i + 1].toUpper();
    }
    const qsizetype u = text.indexOf(QLatin1String("<u>"));
    // Matching "</u>" at u + 4 first proves that text[u + 3] exists, and limits the markup to one
    // character.
    if (u >= 0 && text.mid(u + 4, 4) == QLatin1String("</u>") && text[u + 3].isLetterOrNumber())
        return text[u + 3].toUpper();
    return QChar();
}

int ParseCursor(const QString& name)
{
    static const std::pair<const char*, Qt::CursorShape> kNames[] = {
        {"arrow", Qt::ArrowCursor},       {"hand", Qt::PointingHandCursor}, {"ibeam", Qt::IBeamCursor},
        {"cross", Qt::CrossCursor},       {"wait", Qt::WaitCursor},         {"no", Qt::ForbiddenCursor},
        {"sizeall", Qt::SizeAllCursor},   {"sizewe", Qt::SizeHorCursor},    {"sizens", Qt::SizeVerCursor},
        {"sizenwse", Qt::SizeFDiagCursor}, {"sizenesw", Qt::SizeBDiagCursor},
    };
    for (const auto& [text, shape] : kNames)
        if (name.compare(QLatin1String(text), Qt::CaseInsensitive) == 0) return shape;
    // Zero cannot mean unknown, since Qt::ArrowCursor is 0.
    return -1;
}

}  // namespace toolkit
