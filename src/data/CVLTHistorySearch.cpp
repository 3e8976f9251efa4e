/*
 * Finds stored chat messages that hold a text and are later than a time bound, for the message
 * manager's search. TimeBound and ChooseConversations turn the window's choices into the bound and
 * conversation keys that a Request carries; Run then takes one of two paths. The database path
 * lets SQL filter the rows and sorts what comes back, while the day-file path loads one day at a
 * time and filters each record itself. Nothing is kept between calls: hits and outcome flags
 * travel in the Result.
 */
#include "data/CVLTHistorySearch.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "data/CVLTChatHistoryList.h"
#include "data/CVLTDataManager.h"
#include "data/CVLTHistoryDatabase.h"
#include "data/FixedField.h"
#include "foundation/CQDLogManager.h"

CTimeValue CVLTHistorySearch::TimeBound(int choice, int year, int month)
{
    // Months are counted back first and then carried into earlier years. With choice 1 in February
    // 2024, m is 2 - 3 = -1, which becomes 11 with y = 2023, so the bound is 1 November 2023.
    int back = 0;
    switch (choice) {
    case 0: back = 1; break;
    case 1: back = 3; break;
    case 2: back = 12; break;
    default: return CTimeValue(int64_t{0});
    }
    int m = month - back;
    int y = year;
    while (m < 1) {
        m += 12;
        --y;
    }
    CTimeValue bound(int64_t{0});
    bound.SetDateTime(y, m, 1, 0, 0, 0);
    return bound;
}

std::string CVLTHistorySearch::BoundText(const CTimeValue& bound)
{
    char text[48];
    // TIMEC is compared as text in the search statement, so the zero-padded, fixed-width fields
    // must stay: they make text order agree with time order.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d:%03d", bound.GetYear(), bound.GetMonth(),
                  bound.GetDay(), bound.GetHour(), bound.GetMinute(), bound.GetSecond(), 0);
    return text;
}

CVLTHistorySearch::Conversations CVLTHistorySearch::ChooseConversations(const Range& range,
                                                                        const std::map<std::string, CONTACT_HEADER>& headers)
{
    Conversations out;
    switch (range.choice) {
    case 0:
    case 1:
    case 2:
        for (const auto& [key, header] : headers)
            if (range.choice == 0 || (range.choice == 1) == (header.kind == 0)) out.keys.push_back(key);
        break;
    case 3:
        // The flock tree is tested first, so a single flock selected there also gives the group
        // notice. A group without children gives no keys and no notice, and Run then returns an
        // empty result.
        if (range.selectionTree == 1) out.notice = kFlockGroup;
        else if (range.selectionKind == 1) out.notice = kNoGroup;
        else out.keys = range.groupChildren;
        break;
    case 4:
        if (range.shownContact.empty()) out.notice = kNoUser;
        else out.keys.push_back(range.shownContact);
        break;
    default: break;
    }
    return out;
}

const char* CVLTHistorySearch::NoticeText(Notice notice)
{
    switch (notice) {
    case kFlockGroup: return "群历史消息不支持分组查询";
    case kNoGroup: return "未选中分组";
    case kNoUser: return "未选中用户";
    default: return "";
    }
}

bool CVLTHistorySearch::ContainsText(const char* text, size_t length, const std::string& piece)
{
    if (piece.empty()) return true;
    if (piece.size() > length) return false;
    for (size_t i = 0; i + piece.size() <= length;) {
        if (std::memcmp(text + i, piece.data(), piece.size()) == 0) return true;
        const auto c = static_cast<unsigned char>(text[i]);
        // A GBK trail byte may equal an ASCII letter. In the bytes B0 41 a search for "A" fails at
        // 0, steps over both bytes and ends without a false hit. A lead byte at the very end
        // counts as one, keeping i within the text.
        i += c >= 0x81 && c <= 0xFE && i + 1 < length ? 2 : 1;   // the next character, never a trail byte
    }
    return false;
}

namespace {

// A sender name labelled with its conversation: "(id)-name"; unchanged without a label.
std::string LabelledName(const std::string& name, const std::string& label)
{
    return label.empty() ? name : "(" + label + ")-" + name;
}

// A database row as a result record; `label` (a conversation id) goes in front of the name.
std::unique_ptr<CVLTChatHistoryInfo> RecordOfRow(CVLTHistoryDatabase::Row&& row, const std::string& label)
{
    auto record = std::make_unique<CVLTChatHistoryInfo>();
    record->SetSender(row.ename.c_str(), LabelledName(row.cname, label).c_str());
    // The time must be parsed here because Run sorts the database hits by it.
    record->tmSendTime.ParseDateTime(row.timec.c_str());
    CVLTDataManager::MsgFontTextToFontInfo(row.font.c_str(), &record->fontInfo);
    const std::string text = CVLTHistoryDatabase::UnEscapeSqlLike(row.msg);
    record->SetText(text.data(), static_cast<int>(text.size()));
    return record;
}

}  // namespace

CVLTHistorySearch::Result CVLTHistorySearch::Run(const Request& request, CVLTChatHistoryList& store,
                                                 CVLTHistoryDatabase& database, const std::function<bool()>& stop)
{
    Result result;
    // Both paths share this check, which also records the stop in the result; hits found before it
    // are still returned.
    auto stopped = [&] {
        if (stop && stop()) result.stopped = true;
        return result.stopped;
    };
    if (request.text.empty() || request.conversations.empty()) return result;
    if (request.database) {
        std::string pattern = "%";
        // Messages are stored escaped, so the keyword needs the same form to match: "a/b" becomes
        // "%a//b%".
        pattern += CVLTHistoryDatabase::EscapeForStorage(request.text);
        pattern += '%';
        const bool several = request.conversations.size() > 1;
        ChatHistoryRecords& records = *result.records;
        // The rows of the messages written so far are all in before the search reads the tables.
        store.FlushDatabase();
        const bool opened = database.SearchTables(
            request.conversations, pattern, BoundText(request.bound),
            [&](const std::string& table, CVLTHistoryDatabase::Row&& row) {
                records.push_back(RecordOfRow(std::move(row), several ? table : std::string()));
            },
            stopped, kTag);
        if (!opened) {
            result.databaseFailed = true;
            CQDLogManager::WriteLog(1, "%s \xC1\xAC\xBD\xD3\xCA\xFD\xBE\xDD\xBF\xE2\xCA\xA7\xB0\xDC", kTag);   // 连接数据库失败
            return result;
        }
        // Rows arrive table by table, so they need merging by time. The stable sort leaves
        // messages of equal time in the order of the conversations and, within one, of insertion.
        std::stable_sort(records.begin(), records.end(),
                         [](const auto& a, const auto& b) { return a->tmSendTime < b->tmSendTime; });
        return result;
    }
    // Over several conversations a hit says whose record it is, as the database form's do.
    const bool several = request.conversations.size() > 1;
    for (const std::string& key : request.conversations) {
        const int days = store.GetDayFileCount(key);
        for (int day = 0; day < days; ++day) {
            if (stopped()) return result;
            std::unique_ptr<ChatHistoryRecords> read = store.GetHistory(key, day, day);
            // A day that yields no records object ends this conversation only; the next one is
            // still searched.
            if (!read) break;
            for (auto& record : *read) {
                // An exact match with the bound is excluded, as by "TIMEC > ?" in the database
                // form.
                if (record->tmSendTime <= request.bound ||
                    !ContainsText(record->Text(), static_cast<size_t>(record->TextLength()), request.text))
                    continue;
                if (several) {
                    // The id is copied out first, since SetSender rewrites the record's sender
                    // while reading its arguments.
                    const std::string id = vlt::FieldText(record->szSendID);
                    record->SetSender(id.c_str(), LabelledName(vlt::FieldText(record->szSendName), key).c_str());
                }
                result.records->push_back(std::move(record));
            }
        }
    }
    return result;
}
