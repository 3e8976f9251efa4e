// VLTSystemMessage — a line of the client's own in a conversation ("系统消息", grey 宋体 9): the link's
// handlers, the file transfers and the windows report failures and questions with it.
//
// Ownership: the two records go to the main window with WM_VLT_RECV_MESSAGE (wParam the CHAT_FLAG_INFO,
// lParam the CVLTChatHistoryInfo), which frees both; without a main window, or when the post is dropped,
// both are freed here and nothing is shown.
//
// Threads: any.
#pragma once

#include <string>

#include "platform/MessageRouter.h"

// chatType 0 friend, 1 flock; noticeKind 0 information, 1 a question waiting for the user, 3 a failure.
// The text (GBK, at most 8,191 bytes kept) is shown as written. True when the line was posted.
bool InsertSystemMessage(platform::HWND mainWindow, int chatType, const std::string& key, int noticeKind,
                         const std::string& text);
