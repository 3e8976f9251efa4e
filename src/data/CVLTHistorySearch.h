// CVLTHistorySearch — the search of the message manager over the stored history: which conversations a
// range choice names, the time bound of a period choice, and the search itself over the database (DBFlag 2)
// or over the day files.
//
// The window takes every value it needs (text, choices, its selection, the contact shown, a group's
// children, the clock's year and month) on the GUI thread and hands them over in a Request; Run reads no
// window and returns only the results, so it may run on a worker.
//
// Database form: one bound statement per conversation table inside one transaction
// (CVLTHistoryDatabase::SearchTables); the pattern is "%" + the text in its stored form + "%" (LIKE: "%" and
// "_" stay wildcards, ASCII case is ignored); results ordered by time; over several conversations each
// sender name reads "(id)-name". Day-file form: every day file of each conversation, one day at a time; a
// message counts when its text holds the search text (compared character by character, case sensitive) and
// its time is later than the bound; results in reading order, labelled "(id)-name" over several
// conversations as in the database form.
//
// Threads: the pure functions anywhere; Run on any thread (the store and the database take their locks).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "data/CVLTChatHistoryInfo.h"
#include "foundation/CTimeValue.h"

class CVLTChatHistoryList;
class CVLTHistoryDatabase;
struct CONTACT_HEADER;

class CVLTHistorySearch {
public:
    static constexpr const char* kTag = "HistoryBoxInterface::SearchThread";

    // The period of "ComboTime": 0 last month, 1 last three months, 2 last year, 3 (or any other) everything.
    // The bound is day 1 of the month so many months back at 00:00:00 local time, or the time value 0.
    static CTimeValue TimeBound(int choice, int year, int month);
    // "%04d-%02d-%02d %02d:%02d:%02d:000" of the bound's local time: the stored TIMEC form.
    static std::string BoundText(const CTimeValue& bound);

    // The range of "ComboRange": 0 every conversation, 1 friends, 2 flocks, 3 the selected group's
    // children, 4 the contact shown; -1 none. What the window selected goes with it.
    struct Range {
        int choice = -1;
        int selectionTree = -1;          // -1 none, 0 friend tree, 1 flock tree
        int selectionKind = -1;          // -1 none, 0 a group, 1 a conversation
        std::vector<std::string> groupChildren;   // names of the child nodes of the group node selected
        std::string shownContact;        // the contact shown
    };
    enum Notice { kNoNotice, kFlockGroup, kNoGroup, kNoUser };   // texts: NoticeText
    struct Conversations {
        std::vector<std::string> keys;
        Notice notice = kNoNotice;
    };
    // headers: the store's conversations with their kind (0 friend, otherwise flock), in key order.
    static Conversations ChooseConversations(const Range& range, const std::map<std::string, CONTACT_HEADER>& headers);
    // "群历史消息不支持分组查询", "未选中分组", "未选中用户" (UTF-8); empty for kNoNotice.
    static const char* NoticeText(Notice notice);

    struct Request {
        std::string text;                 // GBK, not empty
        CTimeValue bound;
        std::vector<std::string> conversations;
        bool database = false;            // DBFlag 2
    };
    struct Result {
        std::unique_ptr<ChatHistoryRecords> records = std::make_unique<ChatHistoryRecords>();
        bool databaseFailed = false;      // the database could not be opened
        bool stopped = false;             // stopped between conversations
    };
    // stop is asked between conversations (and between day files).
    static Result Run(const Request& request, CVLTChatHistoryList& store, CVLTHistoryDatabase& database,
                      const std::function<bool()>& stop = {});

    // Whether the GBK text holds the GBK piece starting at a character of the text.
    static bool ContainsText(const char* text, size_t length, const std::string& piece);
};
