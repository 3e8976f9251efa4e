// VLTChatRecords — the in-process records that carry chat messages between the link, the data manager and
// the main window.
//
// Ownership: a KEEP_MSG_ITEM owns its two records until the pacer hands them to the main window, which then
// frees them. Threads: a record belongs to one thread at a time.
#pragma once

#include <memory>

#include "data/CVLTChatHistoryInfo.h"
#include "data/VLTContactRecords.h"

// One stored message waiting to be paced to the main window: its conversation and the message, both handed
// on with WM_VLT_RECV_MESSAGE.
struct KEEP_MSG_ITEM {
    std::unique_ptr<CHAT_FLAG_INFO> chatFlag;
    std::unique_ptr<CVLTChatHistoryInfo> message;
};
