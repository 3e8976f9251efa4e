/*
 * Turns the rows of a list into sort keys, compares the keys and hands the resulting order back to
 * the list. A key builder reads labels through LabelText or the row's own readers, and leaves
 * valid false when a label cannot be read. The Less functions settle validity first through
 * ValidityDecides, then compare their own field, then the GBK text where they use one. SortFlat
 * runs the whole chain for a flat list; CFriendTreeUI builds its grouped orders from the same keys
 * and comparisons and ends in ApplyOrder as well.
 */
#include "controls/CFriendTreeOrder.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "controls/CFriendTreeBaseNodeUI.h"
#include "controls/CFriendTreeNodeUI.h"
#include "platform/Cp936.h"
#include "toolkit/CContainerUI.h"
#include "toolkit/CListUI.h"

namespace {

// Missing nodes go last and are equal among themselves; answers whether validity alone decides, and how.
bool ValidityDecides(const CFriendTreeOrder::Key& first, const CFriendTreeOrder::Key& second, bool& less)
{
    if (first.valid == second.valid) return false;
    less = first.valid;
    return true;
}

}  // namespace

// The whole displayed text must match, not the group's key. A group shown as 陌生人 gets 3 and so
// goes after 同事, which gets 0, whatever their bytes say.
int CFriendTreeOrder::GroupRank(const QString& displayText)
{
    static const std::pair<const char16_t*, int> kRanks[] = {
        {u"未分组用户", 1}, {u"程序化咨询", 2}, {u"陌生人", 3}, {u"已删除联系人", 4}};
    for (const auto& [text, rank] : kRanks)
        if (displayText == QString::fromUtf16(text)) return rank;
    return 0;
}

std::string CFriendTreeOrder::GbkBytes(const QString& text)
{
    return platform::Utf16ToGbk(
        std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size())));
}

bool CFriendTreeOrder::GbkRoundTrips(std::string_view gbk)
{
    for (size_t i = 0; i < gbk.size();) {
        const auto lead = static_cast<unsigned char>(gbk[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // A lead byte without a second byte fails here, as at the end of a text cut in the middle
        // of a character.
        if (lead == 0x80 || lead == 0xFF || i + 1 >= gbk.size()) return false;
        const auto trail = static_cast<unsigned char>(gbk[i + 1]);
        const uint16_t unit = platform::GbkPairToUnit(lead, trail);
        // Converting back rejects a pair whose character has another pair as its GBK form; such
        // bytes would sort differently from the text they show.
        if (unit == 0 || platform::UnitToGbk(unit) != gbk.substr(i, 2)) return false;
        i += 2;
    }
    return true;
}

bool CFriendTreeOrder::GbkLess(std::string_view first, std::string_view second)
{
    const size_t common = std::min(first.size(), second.size());
    // An empty view may have a null data pointer, so memcmp is skipped for it. "AB" against "ABC"
    // compares 2 bytes as equal, and the shorter length then puts "AB" first.
    const int order = common ? std::memcmp(first.data(), second.data(), common) : 0;  // memcmp is unsigned
    return order < 0 || (order == 0 && first.size() < second.size());
}

bool CFriendTreeOrder::LessGroup(const Key& first, const Key& second)
{
    bool less = false;
    if (ValidityDecides(first, second, less)) return less;
    // Validity is equal here, so this means both keys are invalid; false in both directions keeps
    // them equal.
    if (!first.valid) return false;
    if (first.rank != second.rank) return first.rank < second.rank;
    return GbkLess(first.text, second.text);
}

bool CFriendTreeOrder::LessFriend(const Key& first, const Key& second)
{
    bool less = false;
    if (ValidityDecides(first, second, less)) return less;
    if (!first.valid) return false;
    if (first.online != second.online) return first.online;
    return GbkLess(first.text, second.text);
}

bool CFriendTreeOrder::LessName(const Key& first, const Key& second)
{
    bool less = false;
    if (ValidityDecides(first, second, less)) return less;
    return first.valid && GbkLess(first.text, second.text);
}

bool CFriendTreeOrder::LessSearch(const Key& first, const Key& second)
{
    bool less = false;
    if (ValidityDecides(first, second, less)) return less;
    if (!first.valid) return false;
    // The position counts bytes, so a smaller one means an earlier match: "(<c #3A90FF>12</c>3)"
    // has the mark at 1 and "(1<c #3A90FF>23</c>)" at 2. A remark without the mark has -1 and goes
    // before both.
    if (first.markPos != second.markPos) return first.markPos < second.markPos;
    return GbkLess(first.text, second.text);
}

bool CFriendTreeOrder::LessMergeChat(const Key& first, const Key& second)
{
    bool less = false;
    if (ValidityDecides(first, second, less)) return less;
    return first.valid && first.time > second.time;
}

bool CFriendTreeOrder::LabelText(CControlUI* node, const QString& label, QString& text)
{
    // Tree rows are asked first because a row with deferred content has no label controls to find
    // yet.
    if (auto* row = dynamic_cast<CFriendTreeBaseNodeUI*>(node)) return row->ReadLabelText(label, text);
    auto* container = dynamic_cast<CContainerUI*>(node);
    CControlUI* found = container ? container->FindSubControl(label) : nullptr;
    if (!found) return false;
    text = found->GetText();
    return true;
}

CFriendTreeOrder::Key CFriendTreeOrder::GroupKey(CControlUI* node, const QString& label)
{
    Key key;
    QString text;
    if (!LabelText(node, label, text)) return key;
    key.valid = true;
    key.rank = GroupRank(text);
    key.text = GbkBytes(text);
    return key;
}

CFriendTreeOrder::Key CFriendTreeOrder::FriendKey(CControlUI* node, const QString& label, bool online)
{
    Key key;
    // This cast must come before the one to the base class, which would match friend rows too and
    // pass over their kept sort bytes.
    if (auto* friendRow = dynamic_cast<CFriendTreeNodeUI*>(node)) {
        if (!friendRow->ReadSortGbk(label, key.text)) return key;
        key.valid = true;
        key.online = online;
        return key;
    }
    if (auto* row = dynamic_cast<CFriendTreeBaseNodeUI*>(node)) {
        if (!row->ReadLabelGbk(label, key.text)) return key;
        key.valid = true;
        key.online = online;
        return key;
    }
    QString text;
    if (!LabelText(node, label, text)) return key;
    key.valid = true;
    key.online = online;
    key.text = GbkBytes(text);
    return key;
}

CFriendTreeOrder::Key CFriendTreeOrder::SearchKey(CControlUI* node, const QString& nameLabel,
                                                  const QString& remarkLabel)
{
    Key key;
    QString name, remark;
    if (!LabelText(node, nameLabel, name) || !LabelText(node, remarkLabel, remark)) return key;
    key.valid = true;
    const std::string remarkBytes = GbkBytes(remark);
    const size_t at = remarkBytes.find(kSearchMark);
    key.markPos = at == std::string::npos ? -1 : static_cast<int>(std::min<size_t>(at, INT32_MAX));
    key.text = GbkBytes(name);
    return key;
}

CFriendTreeOrder::Key CFriendTreeOrder::MergeChatKey(CControlUI* node, int64_t lastMessageTime)
{
    Key key;
    if (!node) return key;
    key.valid = true;
    key.time = lastMessageTime;
    return key;
}

void CFriendTreeOrder::SortFlat(CListUI* list, const std::function<Key(CControlUI*)>& keyOf, Less less)
{
    // Without keyOf the sort still runs, but with invalid keys that are all equal, so the rows
    // keep their order.
    if (!list || !less) return;
    std::vector<std::pair<CControlUI*, Key>> rows;
    rows.reserve(static_cast<size_t>(list->GetCount()));
    for (int i = 0; i < list->GetCount(); ++i) {
        CControlUI* row = list->GetItemAt(i);
        rows.emplace_back(row, keyOf ? keyOf(row) : Key{});
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [less](const auto& a, const auto& b) { return less(a.second, b.second); });
    std::vector<CControlUI*> order;
    order.reserve(rows.size());
    for (const auto& row : rows) order.push_back(row.first);
    ApplyOrder(list, order);
}

void CFriendTreeOrder::ApplyOrder(CListUI* list, const std::vector<CControlUI*>& order)
{
    if (list) list->SetRowOrder(order);
}
