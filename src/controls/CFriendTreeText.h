// CFriendTreeText — the texts and icons the contact tree's nodes show: texts cut to the byte limits of the
// program's GBK buffers (always at a character boundary, and around markup so that it stays well-formed),
// the presence and role icons, and the date text of a recent conversation.
//
// Threads: any (pure functions).
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "data/FixedField.h"
#include "data/VLTContactRecords.h"
#include "foundation/CTimeValue.h"

class CFriendTreeText {
public:
    // Icon PNG resources.
    enum Icon {
        kFlockIcon = 257,
        kOnline = 268, kBusy = 266, kAway = 267, kOffline = 269,
        kServiceOnline = 272, kServiceBusy = 270, kServiceAway = 271,
        kCreatorOnline = 262, kCreatorBusy = 260, kCreatorAway = 261,
        kManagerOnline = 265, kManagerBusy = 263, kManagerAway = 264,
        kFirstIcon = kFlockIcon, kLastIcon = kServiceOnline,
    };

    // GBK bytes (a fixed-width record field) as text.
    static QString FromGbk(std::string_view gbk);
    template <std::size_t N>
    static QString Field(const char (&field)[N])
    {
        return FromGbk(vlt::FieldText(field));
    }

    // The longest prefix that fits in maxBytes GBK bytes, never ending inside a character.
    static QString CutGbk(const QString& text, int maxBytes);
    // Cuts a text with the labels' markup ("<c #3A90FF>…</c>", "<u>…</u>", ...) to maxBytes of shown text:
    // tags are kept whole and not counted, and tags left open by the cut are closed.
    static QString CutMarkup(const QString& marked, int maxBytes);

    // Background image text of an icon: dest 5,5,23,23 (large rows) or 4,4,22,22 (small rows).
    static QString IconImage(int res, bool small = false);
    // Friend tree and member lists: only presence 1 is online; any other non-zero presence (such as 4)
    // shows offline. userType 1 is a service user (friend tree); role 2 creator, 1 manager (member lists).
    static int FriendIcon(uint8_t presence, uint8_t userType);
    // A friend's icon as the contact tree shows it (FriendIcon of his record), as a background image text.
    // Every list that shows a friend's presence (the tree, the invitation list, user search hits of friends)
    // draws it with this, from the friend map's current record.
    static QString FriendIconImage(const USER_INFO& user, bool small = false);
    static int MemberIcon(uint8_t presence, uint8_t role);
    // Recent, search and merged-chat rows: 0 offline, 2 busy, 3 away, anything else online.
    static int RecentIcon(uint8_t presence);

    // The date of a recent conversation from its "YYYY-MM-DD hh:mm:ss": the time today, "昨天" yesterday,
    // "MM-DD" this year, else "YYYY-MM-DD". A text shorter than 16 characters is shown whole.
    static QString DateText(const QString& lastDate, const CTimeValue& now);
};
