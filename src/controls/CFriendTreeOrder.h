// CFriendTreeOrder — the orders of the contact tree's lists: groups by their fixed rank and name, friends
// online first and by name, search hits by where the highlight stands, merged chats newest first.
//
// Every order works on a Key taken from a node once per sort (the label texts as GBK bytes, the presence,
// the highlight position, the last-message time). Texts compare as GBK byte strings, unsigned byte by byte,
// a prefix before the longer text: that is the order of the program's code page, where 好友 goes before
// 同事 (the reverse of their Unicode order). Each order is a strict weak order: a node that is null or lacks
// the label the order reads goes after every well-formed node, and such nodes are equal among themselves.
//
// Ownership: keys own their texts; nodes are only read. Threads: the Key builders and SortFlat read and
// move controls and so run on the GUI thread; the comparisons themselves touch nothing shared.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <QString>

class CControlUI;
class CListUI;

class CFriendTreeOrder {
public:
    // One node's sort facts.
    struct Key {
        bool valid = false;     // node present and carrying every label the order reads
        int rank = 0;           // group rank (groups only)
        bool online = false;    // presence byte other than 0 (friends only)
        int markPos = -1;       // byte position of the highlight mark in the remark, -1 when absent
        int64_t time = 0;       // last-message time (merged chats only)
        std::string text;       // GBK bytes of the compared label
    };
    using Less = bool (*)(const Key&, const Key&);

    // The highlight a search list puts around the found text.
    static constexpr std::string_view kSearchMark = "<c #3A90FF>";

    // The fixed rank of a group by its display text: 0 for ordinary and system groups, then "未分组用户",
    // "程序化咨询", "陌生人", "已删除联系人" (1 to 4).
    static int GroupRank(const QString& displayText);
    // The text as the program's own GBK bytes.
    static std::string GbkBytes(const QString& text);
    // True when GBK bytes read as text give the same bytes again (ASCII, and pairs that map to a character
    // whose GBK form is that pair): such bytes are their text's sort bytes without a conversion.
    static bool GbkRoundTrips(std::string_view gbk);
    // Unsigned byte order; a prefix goes first.
    static bool GbkLess(std::string_view first, std::string_view second);

    // Orders (does the first go before the second).
    static bool LessGroup(const Key& first, const Key& second);      // rank, then text
    static bool LessFriend(const Key& first, const Key& second);     // online first, then text
    static bool LessName(const Key& first, const Key& second);       // text only
    static bool LessSearch(const Key& first, const Key& second);     // mark position, then text (the name)
    static bool LessMergeChat(const Key& first, const Key& second);  // later time first

    // Keys from nodes; the label is looked up by name below the node.
    static Key GroupKey(CControlUI* node, const QString& label);                // rank and text of the label
    static Key FriendKey(CControlUI* node, const QString& label, bool online);  // text of the label
    static Key SearchKey(CControlUI* node, const QString& nameLabel, const QString& remarkLabel);
    static Key MergeChatKey(CControlUI* node, int64_t lastMessageTime);

    // Sorts every row of a flat list: rows move to positions 0, 1, 2, ... in key order (stable), and a
    // selected row is selected again at its new position without taking the focus.
    static void SortFlat(CListUI* list, const std::function<Key(CControlUI*)>& keyOf, Less less);

    // Puts the rows of order at positions 0, 1, 2, ... (rows not in order follow, in their present order; a
    // row named twice goes at its first place); the selected row stays selected at its new position, without
    // taking the focus. O(n).
    static void ApplyOrder(CListUI* list, const std::vector<CControlUI*>& order);

    // The label's text below a node, or false when the node or the label is missing.
    static bool LabelText(CControlUI* node, const QString& label, QString& text);
};
