// CHAT_DATA — the state of one conversation of a chat window: whom it is with (a friend's account or a
// flock id, and the peer's or flock's records as the window knows them), what the window shows of it (the
// message copies, the history pane's day, page and scroll position, the zoom), the unsent input kept while
// the merged window shows another conversation or after its window closed, the typing notices and the
// presence refresh flag.
//
// Ownership: made and owned by the chat window that shows it, or by the merged window's map; others (the
// merged window's list entries) share it through std::shared_ptr. The member map is the data manager's.
// Threads: GUI thread, except the message vector, which every reader and writer touches under messageLock,
// and presenceRefresh, which the main window's timer tests and clears.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "data/CVLTChatHistoryInfo.h"
#include "data/VLTContactRecords.h"
#include "foundation/CTimeValue.h"

// The input of a conversation as the user left it: its text as typed (paragraphs as '\r', U+FFFC where a
// picture stands, every character kept, also one that GBK lacks) and those pictures in order.
struct UNSENT_INPUT {
    struct Picture {
        int number = -1;            // an emoticon's number, -1 for a picture
        std::string path;           // the shown file, GBK
        std::string file;           // the file a pasted file's icon stands for, GBK; empty for others
    };
    std::u16string text;
    std::vector<Picture> pictures;
    bool empty() const { return text.empty(); }
};

struct CHAT_DATA {
    ACCOUNT_ID ChatFlag{};          // the friend's account or the flock id; the conversation's key everywhere
    int32_t    ChatType = 0;        // 0 friend chat, 1 flock chat
    int32_t    historyYear = -1;    // the history pane's picked day; -1 none
    int32_t    historyMonth = -1;
    int32_t    historyDay = -1;
    std::string zoomItem;           // the receive-edit menu item of the chosen zoom, empty at first
    CTimeValue lastHeaderTime = CTimeValue::GetCurrentTime();
    ACCOUNT_ID lastHeaderSender{};
    UNSENT_INPUT unsentInput;
    uint8_t    peerTyping = 0;
    uint8_t    ownTyping = 0;
    USER_DETAIL_INFO   peer;        // friend chats: the friend's USER_INFO at first, the profile once it arrives
    USER_CHAT_BULLETIN peerBulletin;
    USER_PRODUCT_INFO  peerProduct;
    char       ascription[50]{};
    FLOCK_DETAIL_INFO flock;        // flock chats: the FLOCK_INFO at first, the whole record once it arrives
    std::shared_ptr<const std::map<std::string, std::shared_ptr<USER_INFO>, std::less<>>> members;   // not owned
    std::vector<std::unique_ptr<CVLTChatHistoryInfo>> messages;   // oldest first, under messageLock
    std::recursive_mutex messageLock;
    std::atomic<int32_t> presenceRefresh{1};
    int32_t    historyPage = -1;
    uint8_t    historyShowMore = 1;
    int32_t    historyScrollX = 0;
    int32_t    historyScrollY = 0;
    int32_t    restoreScroll = 0;
};
