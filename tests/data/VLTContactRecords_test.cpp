/*
 * Checks the fixed-size contact records at byte level, together with the helpers that fill and
 * read their text fields. Two tables, one of expected numbers and one measured from the structs,
 * are matched by "RECORD.field" name to prove the layout. The other tests take records through
 * EncodeRecord and DecodeRecord, the cutting of text to a field's width, the choice of a friend's
 * tree key, and the defaults of new records. The tests share no records, but the time zone
 * override in the defaults test is global and has to be cleared again.
 */
#include "data/VLTContactRecords.h"

#include "data/FixedField.h"
#include "data/GbkField.h"
#include "foundation/CTimeValue.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <set>

namespace {

// One expected field, written as plain numbers rather than sizeof, so that a changed struct cannot
// move the expectation along with it. The record size is repeated on every row to catch padding at
// the end: GROUP_INFO has fields of 4, 40 and 1 bytes, which is 45 packed but would be 48 if
// aligned to 4.
struct FieldCase {
    const char* record;
    std::size_t recordSize;
    const char* field;
    std::size_t offset;
    std::size_t width;
};

// Offsets and widths of every wire record, as the server and the files lay them out.
const FieldCase kLayout[] = {
    {"USER_INFO", 118, "account", 0, 12}, {"USER_INFO", 118, "nickName", 12, 40}, {"USER_INFO", 118, "userType", 52, 1},
    {"USER_INFO", 118, "state", 53, 1}, {"USER_INFO", 118, "signature", 54, 64},
    {"FRIEND_INFO", 122, "user", 0, 118}, {"FRIEND_INFO", 122, "groupId", 118, 4},
    {"USER_DETAIL_INFO", 401, "user", 0, 118}, {"USER_DETAIL_INFO", 401, "phone", 118, 32},
    {"USER_DETAIL_INFO", 401, "mobile", 150, 32}, {"USER_DETAIL_INFO", 401, "email", 182, 60},
    {"USER_DETAIL_INFO", 401, "ipAddress", 242, 20}, {"USER_DETAIL_INFO", 401, "sex", 262, 10},
    {"USER_DETAIL_INFO", 401, "interests", 272, 40}, {"USER_DETAIL_INFO", 401, "experience", 312, 1},
    {"USER_DETAIL_INFO", 401, "tradingStyles", 313, 4}, {"USER_DETAIL_INFO", 401, "ageBand", 317, 4},
    {"USER_DETAIL_INFO", 401, "birthday", 321, 10}, {"USER_DETAIL_INFO", 401, "area", 331, 40},
    {"USER_DETAIL_INFO", 401, "seatNo", 371, 10}, {"USER_DETAIL_INFO", 401, "clientVersion", 381, 20},
    {"USER_DETAIL_INFO_NEW", 451, "detail", 0, 401}, {"USER_DETAIL_INFO_NEW", 451, "areaText", 401, 50},
    {"USER_CHAT_BULLETIN", 524, "account", 0, 12}, {"USER_CHAT_BULLETIN", 524, "bulletin", 12, 512},
    {"USER_PRODUCT_INFO", 544, "account", 0, 32}, {"USER_PRODUCT_INFO", 544, "text", 32, 512},
    {"SEARCH_RESULT_INFO", 117, "account", 0, 12}, {"SEARCH_RESULT_INFO", 117, "nickName", 12, 40},
    {"SEARCH_RESULT_INFO", 117, "sex", 52, 10}, {"SEARCH_RESULT_INFO", 117, "ageBand", 62, 4},
    {"SEARCH_RESULT_INFO", 117, "experience", 66, 1}, {"SEARCH_RESULT_INFO", 117, "area", 67, 50},
    {"GROUP_INFO", 45, "groupId", 0, 4}, {"GROUP_INFO", 45, "name", 4, 40}, {"GROUP_INFO", 45, "expanded", 44, 1},
    {"SYS_GROUP_INFO", 36, "groupId", 0, 4}, {"SYS_GROUP_INFO", 36, "name", 4, 32},
    {"FLOCK_INFO", 53, "flockId", 0, 12}, {"FLOCK_INFO", 53, "name", 12, 40}, {"FLOCK_INFO", 53, "authType", 52, 1},
    {"FLOCK_DETAIL_INFO", 349, "flock", 0, 53}, {"FLOCK_DETAIL_INFO", 349, "creator", 53, 12},
    {"FLOCK_DETAIL_INFO", 349, "createTime", 65, 4}, {"FLOCK_DETAIL_INFO", 349, "intro", 69, 80},
    {"FLOCK_DETAIL_INFO", 349, "bulletin", 149, 200},
    {"BAN_USER_INFO", 17, "account", 0, 12}, {"BAN_USER_INFO", 17, "state", 12, 1}, {"BAN_USER_INFO", 17, "until", 13, 4},
    {"GATEWAY_INFO", 24, "address", 0, 20}, {"GATEWAY_INFO", 24, "port", 20, 4},
    {"FILE_SERVER_INFO", 28, "index", 0, 4}, {"FILE_SERVER_INFO", 28, "address", 4, 20}, {"FILE_SERVER_INFO", 28, "port", 24, 4},
    {"MSG_FONT_INFO", 86, "colour", 0, 4}, {"MSG_FONT_INFO", 86, "height", 4, 4}, {"MSG_FONT_INFO", 86, "size", 8, 4},
    {"MSG_FONT_INFO", 86, "resolution", 12, 4}, {"MSG_FONT_INFO", 86, "flag", 16, 1}, {"MSG_FONT_INFO", 86, "charset", 17, 1},
    {"MSG_FONT_INFO", 86, "reserved", 18, 3}, {"MSG_FONT_INFO", 86, "style", 21, 1}, {"MSG_FONT_INFO", 86, "face", 22, 64},
    {"CHAT_FLAG_INFO", 36, "ChatType", 0, 4}, {"CHAT_FLAG_INFO", 36, "ChatFlag", 4, 32},
};

// Builds the lookup name from the macro's own arguments, so ACTUAL(USER_INFO, state) is filed as
// "USER_INFO.state", the same form the layout test joins from a kLayout row. The spelling in both
// tables therefore has to match the struct's member names exactly.
#define ACTUAL(T, f) {#T "." #f, {sizeof(T), offsetof(T, f), sizeof(T::f)}}

// The member order matters: ACTUAL fills it by position with the struct's size, the field's offset
// and the field's width.
struct Actual { std::size_t recordSize, offset, width; };

// What the compiler really laid out, one entry per field. A field added to a record needs a line
// here and a row in kLayout.
const std::pair<std::string, Actual> kActual[] = {
    ACTUAL(USER_INFO, account), ACTUAL(USER_INFO, nickName), ACTUAL(USER_INFO, userType), ACTUAL(USER_INFO, state),
    ACTUAL(USER_INFO, signature), ACTUAL(FRIEND_INFO, user), ACTUAL(FRIEND_INFO, groupId),
    ACTUAL(USER_DETAIL_INFO, user), ACTUAL(USER_DETAIL_INFO, phone), ACTUAL(USER_DETAIL_INFO, mobile),
    ACTUAL(USER_DETAIL_INFO, email), ACTUAL(USER_DETAIL_INFO, ipAddress), ACTUAL(USER_DETAIL_INFO, sex),
    ACTUAL(USER_DETAIL_INFO, interests), ACTUAL(USER_DETAIL_INFO, experience), ACTUAL(USER_DETAIL_INFO, tradingStyles),
    ACTUAL(USER_DETAIL_INFO, ageBand), ACTUAL(USER_DETAIL_INFO, birthday), ACTUAL(USER_DETAIL_INFO, area),
    ACTUAL(USER_DETAIL_INFO, seatNo), ACTUAL(USER_DETAIL_INFO, clientVersion),
    ACTUAL(USER_DETAIL_INFO_NEW, detail), ACTUAL(USER_DETAIL_INFO_NEW, areaText),
    ACTUAL(USER_CHAT_BULLETIN, account), ACTUAL(USER_CHAT_BULLETIN, bulletin),
    ACTUAL(USER_PRODUCT_INFO, account), ACTUAL(USER_PRODUCT_INFO, text),
    ACTUAL(SEARCH_RESULT_INFO, account), ACTUAL(SEARCH_RESULT_INFO, nickName), ACTUAL(SEARCH_RESULT_INFO, sex),
    ACTUAL(SEARCH_RESULT_INFO, ageBand), ACTUAL(SEARCH_RESULT_INFO, experience), ACTUAL(SEARCH_RESULT_INFO, area),
    ACTUAL(GROUP_INFO, groupId), ACTUAL(GROUP_INFO, name), ACTUAL(GROUP_INFO, expanded),
    ACTUAL(SYS_GROUP_INFO, groupId), ACTUAL(SYS_GROUP_INFO, name),
    ACTUAL(FLOCK_INFO, flockId), ACTUAL(FLOCK_INFO, name), ACTUAL(FLOCK_INFO, authType),
    ACTUAL(FLOCK_DETAIL_INFO, flock), ACTUAL(FLOCK_DETAIL_INFO, creator), ACTUAL(FLOCK_DETAIL_INFO, createTime),
    ACTUAL(FLOCK_DETAIL_INFO, intro), ACTUAL(FLOCK_DETAIL_INFO, bulletin),
    ACTUAL(BAN_USER_INFO, account), ACTUAL(BAN_USER_INFO, state), ACTUAL(BAN_USER_INFO, until),
    ACTUAL(GATEWAY_INFO, address), ACTUAL(GATEWAY_INFO, port),
    ACTUAL(FILE_SERVER_INFO, index), ACTUAL(FILE_SERVER_INFO, address), ACTUAL(FILE_SERVER_INFO, port),
    ACTUAL(MSG_FONT_INFO, colour), ACTUAL(MSG_FONT_INFO, height), ACTUAL(MSG_FONT_INFO, size),
    ACTUAL(MSG_FONT_INFO, resolution), ACTUAL(MSG_FONT_INFO, flag), ACTUAL(MSG_FONT_INFO, charset),
    ACTUAL(MSG_FONT_INFO, reserved), ACTUAL(MSG_FONT_INFO, style), ACTUAL(MSG_FONT_INFO, face),
    ACTUAL(CHAT_FLAG_INFO, ChatType), ACTUAL(CHAT_FLAG_INFO, ChatFlag),
};
#undef ACTUAL

}  // namespace

// Runs from the expected table to the measured one, then compares counts to cover the opposite
// direction.
TEST(VLTContactRecords, EveryWireRecordHasTheLayoutOfTheWire)
{
    std::set<std::string> checked;
    for (const auto& c : kLayout) {
        const std::string name = std::string(c.record) + "." + c.field;
        const Actual* actual = nullptr;
        for (const auto& [n, a] : kActual)
            if (n == name) actual = &a;
        // Has to be an ASSERT, because the lines below dereference the pointer. It fails when a
        // kLayout row has no ACTUAL entry of the same name.
        ASSERT_NE(actual, nullptr) << name;
        EXPECT_EQ(actual->recordSize, c.recordSize) << name;
        EXPECT_EQ(actual->offset, c.offset) << name;
        EXPECT_EQ(actual->width, c.width) << name;
        checked.insert(name);
    }
    // The set holds distinct names, so a repeated kLayout row cannot make up for a missing one. An
    // entry that stands only in kActual makes the counts differ.
    EXPECT_EQ(checked.size(), std::size(kActual));   // no field of the records is left out of the table
}

// The records are declared without braces, so the zeros must come from the types themselves.
// BAN_USER_INFO is an exception with a nonzero default time, tested further down.
TEST(VLTContactRecords, NewRecordsAreZeroFilled)
{
    FRIEND_INFO f;
    const auto bytes = EncodeRecord(f);
    for (uint8_t b : bytes) ASSERT_EQ(b, 0);
    USER_DETAIL_INFO_NEW d;
    for (uint8_t b : EncodeRecord(d)) ASSERT_EQ(b, 0);
}

// The account field is 12 bytes wide and its last byte is kept for the terminator, which leaves 11
// characters. "123456789012" therefore loses its final 2.
TEST(VLTContactRecords, AnAccountOfTwelveOrMoreCharactersIsStoredAsItsFirstEleven)
{
    const struct { const char* in; const char* stored; } cases[] = {
        {"", ""},
        {"12345678901", "12345678901"},
        {"123456789012", "12345678901"},
        {"1234567890123456789012345678901", "12345678901"},
    };
    for (const auto& c : cases) {
        FRIEND_INFO f;
        std::memset(f.user.account, 'x', sizeof f.user.account);   // a dirty field is cleaned too
        vlt::CopyField(f.user.account, c.in);
        EXPECT_EQ(vlt::FieldText(f.user.account), c.stored) << c.in;
        // The account lies at offset 0 of the user, which lies at offset 0 of the friend record,
        // so encoded byte 11 is the account's last byte.
        EXPECT_EQ(EncodeRecord(f)[11], 0) << c.in;
        // The whole rest of the field must be zero, not just one terminator, so that no old bytes
        // travel with the record. The 'x' fill above makes any byte left behind visible.
        for (std::size_t i = std::strlen(c.stored); i < sizeof f.user.account; ++i) EXPECT_EQ(f.user.account[i], 0);
    }
}

// A full field has no zero to stop at, so reading has to be bounded by the field's width. The
// array form takes the width from the type, while the pointer form is given it and also accepts
// null.
TEST(VLTContactRecords, FieldTextStopsAtTheFieldEndWithoutATerminator)
{
    USER_PRODUCT_INFO p;
    std::memset(p.account, 'a', sizeof p.account);   // as a peer may send it
    EXPECT_EQ(vlt::FieldText(p.account).size(), 32u);
    EXPECT_EQ(vlt::FieldText(nullptr, 5), "");
}

TEST(VLTContactRecords, RecordsRoundTripThroughTheirBytes)
{
    FLOCK_DETAIL_INFO in;
    vlt::CopyField(in.flock.flockId, "10086");
    vlt::CopyField(in.flock.name, "\xB2\xE2\xCA\xD4");   // GBK bytes pass unchanged
    in.flock.authType = 1;
    // Four different byte values, so that a swapped order shows. The field starts at offset 65, so
    // bytes 65 to 68 read 04 03 02 01.
    in.createTime = 0x01020304;
    const auto bytes = EncodeRecord(in);
    ASSERT_EQ(bytes.size(), 349u);
    EXPECT_EQ(bytes[65], 0x04);   // little-endian
    EXPECT_EQ(bytes[68], 0x01);
    FLOCK_DETAIL_INFO out;
    ASSERT_TRUE(DecodeRecord(bytes, out));
    EXPECT_EQ(vlt::FieldText(out.flock.name), "\xB2\xE2\xCA\xD4");
    EXPECT_EQ(int32_t{out.createTime}, 0x01020304);   // a packed field: copy before binding a reference
    // One byte short of the record's 349 is refused instead of being decoded in part.
    EXPECT_FALSE(DecodeRecord(std::span<const uint8_t>(bytes.data(), 348), out));
}

// The detail answer comes in two lengths: 401 bytes for the detail alone, or 451 with the 50-byte
// area text behind it. DecodeDetailAnswer accepts both into the same record type.
TEST(VLTContactRecords, AnOlderDetailAnswerShowsAnEmptyArea)
{
    USER_DETAIL_INFO_NEW fresh;
    vlt::CopyField(fresh.detail.user.account, "8201");
    vlt::CopyField(fresh.areaText, "Shanghai");
    const auto newer = EncodeRecord(fresh);
    // Cuts exactly where areaText begins, so the shorter answer is a complete detail with nothing
    // of the area.
    const auto older = std::vector<uint8_t>(newer.begin(), newer.begin() + 401);

    USER_DETAIL_INFO_NEW rec;
    ASSERT_TRUE(DecodeDetailAnswer(newer, rec));
    EXPECT_EQ(vlt::FieldText(rec.areaText), "Shanghai");
    // Decoding into the used record is deliberate: with a fresh one, a decoder that left areaText
    // untouched would pass as well.
    ASSERT_TRUE(DecodeDetailAnswer(older, rec));   // the record held "Shanghai" before
    EXPECT_EQ(vlt::FieldText(rec.detail.user.account), "8201");
    EXPECT_EQ(vlt::FieldText(rec.areaText), "");
    // 400 bytes is one less than the shorter form, so not even the detail is whole.
    EXPECT_FALSE(DecodeDetailAnswer(std::span<const uint8_t>(newer.data(), 400), rec));
}

// The expected keys read "group-type" for types 1 and 2 and "group-0" for types 3 and 4. Type 1
// ignores the record's group, and a key that names no node falls back to "0-0".
TEST(VLTContactRecords, FriendTreeKeys)
{
    const std::set<std::string> nodes = {"0-0", "0-1", "0-2", "5-0", "7-0"};
    // The function asks about nodes through this callback, so its choice can be tested without a
    // tree. Type 3 in group 9 would be "9-0", which is not in the set, and so ends at "0-0".
    auto exists = [&](const std::string& k) { return nodes.count(k) > 0; };
    const struct { int type; int group; const char* key; } cases[] = {
        {1, 5, "0-1"},   // service accounts
        {3, 5, "5-0"}, {4, 7, "7-0"},
        {2, 0, "0-2"},   // strangers
        {2, 5, "0-0"},   // "5-2" names no node
        {0, 0, "0-0"},   // a record made for an unknown sender
        {3, 9, "0-0"},
    };
    for (const auto& c : cases) {
        FRIEND_INFO f;
        f.user.userType = static_cast<uint8_t>(c.type);
        f.groupId = c.group;
        EXPECT_EQ(GetFriendTreeKey(f, exists), c.key) << c.type << "/" << c.group;
    }
}

// The ban's default end is 08:00 local time on 1 January 2023, so its stored number depends on the
// time zone. The first half reads it back as local time, which holds in whatever zone the test
// runs; the second half fixes the zone to check the number itself.
TEST(VLTContactRecords, DefaultsOfBanAndTransferRecords)
{
    BAN_USER_INFO ban;
    EXPECT_EQ(uint8_t{ban.state}, 0);
    CTimeValue until;
    until.SetTime(ban.until);
    EXPECT_EQ(until.GetYear(), 2023);
    EXPECT_EQ(until.GetMonth(), 1);
    EXPECT_EQ(until.GetDay(), 1);
    EXPECT_EQ(until.GetHour(), 8);
    EXPECT_EQ(until.GetMinute(), 0);
    CTimeValue::SetTimeZoneBiasForTest(-480);   // UTC+8: 08:00 local is midnight UTC
    // A new record is made here because the default has to be worked out under the override. In
    // UTC the same local time would be 28800 seconds later, 1672560000.
    EXPECT_EQ(int32_t{BAN_USER_INFO().until}, 1672531200);
    // The override is static and would otherwise carry over into later tests in the same process.
    // The check before it is an EXPECT, so a failure there still reaches this line.
    CTimeValue::ClearTimeZoneBiasForTest();

    TRANS_FILE_TASK task;
    EXPECT_EQ(task.fileServerIndex, 1);
    EXPECT_EQ(task.listWidth, -1);
    EXPECT_EQ(task.state, 1);
    // Only the range is promised for a new task, so the test does not compare with a fixed value.
    EXPECT_LT(task.lastReportMs, 1000u);
    EXPECT_EQ(task.protocol, 0);
    EXPECT_EQ(task.md5[0], 0);
    EXPECT_EQ(task.startTime, 0);
}

// The width includes the terminator, so width 4 leaves 3 bytes of text. Of two double-byte
// characters the first takes 2, and the second is dropped whole rather than leaving half of itself
// in the last byte.
TEST(VLTContactRecords, GbkFieldsAreCutAtACharacterBoundary)
{
    // 你 C4E3, 好 BAC3; a lone lead byte at the very end counts as one byte.
    const struct {
        // A std::string rather than a char pointer, so that the case with a zero in the middle
        // keeps its full length of 3 on the way into CopyFieldGbk. The copy is expected to stop at
        // that zero.
        std::string text;
        std::size_t width;
        std::string stored;
    } cases[] = {
        {"\xC4\xE3\xBA\xC3", 5, "\xC4\xE3\xBA\xC3"},
        {"\xC4\xE3\xBA\xC3", 4, "\xC4\xE3"},          // 3 bytes of room: the second character does not fit
        {"a\xC4\xE3", 3, "a"},
        {"ab\xC4\xE3", 5, "ab\xC4\xE3"},
        {"abc", 3, "ab"},
        {"a\xC4", 3, "a\xC4"},
        {std::string("a\0b", 3), 4, "a"},
        {"", 4, ""},
    };
    for (const auto& c : cases) {
        // Larger than the widest case, 5, so that field[c.width] below is still inside the array.
        char field[8];
        // A nonzero fill lets the checks below tell bytes that were cleared from bytes that were
        // never written.
        std::memset(field, 0x7F, sizeof field);
        vlt::CopyFieldGbk(field, c.width, c.text);
        EXPECT_EQ(vlt::FieldText(field, c.width), c.stored) << c.text << " " << c.width;
        for (std::size_t i = c.stored.size(); i < c.width; ++i) EXPECT_EQ(field[i], '\0') << i;
        // The first byte after the field must keep its fill: the zero padding ends exactly at the
        // width, since in a packed record the next field starts there.
        EXPECT_EQ(field[c.width], 0x7F);
    }
}
