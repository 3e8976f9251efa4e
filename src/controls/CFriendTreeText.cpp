#include "controls/CFriendTreeText.h"

#include <QVarLengthArray>

#include <algorithm>
#include <vector>

#include "platform/Cp936.h"

namespace {

int UnitBytes(QChar c) { return c.unicode() < 0x80 ? 1 : 2; }

// Length of the character starting at i (a surrogate pair is one character).
int CharLength(const QString& text, int i)
{
    return text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2 : 1;
}

QString LocalDate(const CTimeValue& t)
{
    return QString::asprintf("%04d-%02d-%02d", t.GetYear(), t.GetMonth(), t.GetDay());
}

int PresenceColumn(uint8_t presence, bool anyOnline, int online, int busy, int away, int offline)
{
    switch (presence) {
    case 0: return offline;
    case 1: return online;
    case 2: return busy;
    case 3: return away;
    default: return anyOnline ? online : offline;
    }
}

}  // namespace

QString CFriendTreeText::FromGbk(std::string_view gbk)
{
    // ASCII stands for itself in GBK (accounts, most keys): no conversion needed.
    if (std::all_of(gbk.begin(), gbk.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return QString::fromLatin1(gbk.data(), static_cast<qsizetype>(gbk.size()));
    const std::u16string text = platform::GbkToUtf16(gbk);
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

QString CFriendTreeText::CutGbk(const QString& text, int maxBytes)
{
    int bytes = 0;
    for (int i = 0; i < text.size();) {
        const int step = CharLength(text, i);
        bytes += UnitBytes(text[i]);
        if (bytes > maxBytes) return text.left(i);
        i += step;
    }
    return text;
}

QString CFriendTreeText::CutMarkup(const QString& marked, int maxBytes)
{
    // What is kept is always the text up to the cut, tags included, so the walk only finds the cut and the
    // tags still open there; a result page cuts one of these per row, most of them not cut at all.
    const QStringView text(marked);
    QVarLengthArray<QStringView, 8> open;   // names of the tags opened and not closed yet
    int bytes = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i] == u'<') {
            const qsizetype end = text.indexOf(u'>', i);
            if (end > i) {
                const QStringView tag = text.mid(i, end - i + 1);
                if (tag.startsWith(u"</")) {
                    if (!open.empty()) open.pop_back();
                } else if (tag != u"<n>") {
                    const QStringView inner = tag.mid(1, tag.size() - 2);
                    const qsizetype space = inner.indexOf(u' ');
                    open.push_back(space < 0 ? inner : inner.left(space));
                }
                i = end + 1;
                continue;
            }
        }
        bytes += UnitBytes(text[i]);
        if (bytes > maxBytes) break;
        i += CharLength(marked, static_cast<int>(i));
    }
    if (i >= text.size() && open.empty()) return marked;
    QString out = marked.left(i);
    for (auto it = open.rbegin(); it != open.rend(); ++it) {
        out += u"</";
        out += *it;
        out += u'>';
    }
    return out;
}

QString CFriendTreeText::IconImage(int res, bool small)
{
    auto make = [](int r, bool s) {
        return QString::asprintf(s ? "res='%d' restype='PNG' dest='4,4,22,22'" : "res='%d' restype='PNG' dest='5,5,23,23'", r);
    };
    // Every row asks for one of the few icons: their texts are made once and shared by the rows.
    static const std::vector<QString> kShared = [&make] {
        std::vector<QString> texts;
        for (int r = kFirstIcon; r <= kLastIcon; ++r) {
            texts.push_back(make(r, false));
            texts.push_back(make(r, true));
        }
        return texts;
    }();
    if (res < kFirstIcon || res > kLastIcon) return make(res, small);
    return kShared[static_cast<size_t>((res - kFirstIcon) * 2 + (small ? 1 : 0))];
}

int CFriendTreeText::FriendIcon(uint8_t presence, uint8_t userType)
{
    if (userType == 1) return PresenceColumn(presence, false, kServiceOnline, kServiceBusy, kServiceAway, kOffline);
    return PresenceColumn(presence, false, kOnline, kBusy, kAway, kOffline);
}

QString CFriendTreeText::FriendIconImage(const USER_INFO& user, bool small)
{
    return IconImage(FriendIcon(user.state, user.userType), small);
}

int CFriendTreeText::MemberIcon(uint8_t presence, uint8_t role)
{
    if (role == 2) return PresenceColumn(presence, false, kCreatorOnline, kCreatorBusy, kCreatorAway, kOffline);
    if (role == 1) return PresenceColumn(presence, false, kManagerOnline, kManagerBusy, kManagerAway, kOffline);
    return PresenceColumn(presence, false, kOnline, kBusy, kAway, kOffline);
}

int CFriendTreeText::RecentIcon(uint8_t presence)
{
    return PresenceColumn(presence, true, kOnline, kBusy, kAway, kOffline);
}

QString CFriendTreeText::DateText(const QString& lastDate, const CTimeValue& now)
{
    if (lastDate.size() < 16) return lastDate;
    const QString day = lastDate.left(10);
    if (day == LocalDate(now)) return lastDate.mid(11, 5);
    if (day == LocalDate(now - CTimeValue::MakeSpan(1, 0, 0, 0))) return QString::fromUtf8("昨天");
    if (lastDate.left(4).toInt() == now.GetYear()) return lastDate.mid(5, 5);
    return day;
}
