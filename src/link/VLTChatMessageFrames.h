// VLTChatMessageFrames — the one body of every chat text on the chat link: a friend message (117), a flock
// message (168) and their stored forms handed out after log-in (116, 188).
//
//   offset 0   12  flock id (168, 188; zero otherwise)      offset 76  4   send time, seconds since 1970
//   offset 12  12  sender's account                         offset 80  86  MSG_FONT_INFO
//   offset 24  40  sender's nickname                        offset 166 2   text length in bytes
//   offset 64  12  receiver's account (117, 116)            offset 168 ... the text, GBK, no NUL
//
// The text passes the link unchanged in both directions ("[bs%03d]", "[hz%03d]", "[ch000]" and a record).
// Threads: pure functions, any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "data/CVLTChatHistoryInfo.h"
#include "link/VLTLinkFrames.h"

namespace vlt {

constexpr std::size_t kChatMessageHead = 168;
// What an 8,192-byte frame buffer leaves for the text after the 8-byte frame head and the fixed part.
constexpr int kMaxSentText = 8192 - 8 - static_cast<int>(kChatMessageHead);

// The frame of a chat message. 117 sends the sender's account as nickname when the record has none;
// 168 sends the name as it is. A text longer than the buffer allows is cut to kMaxSentText bytes.
Frame BuildChatMessage(uint16_t type, std::string_view flockId, std::string_view receiver,
                       const CVLTChatHistoryInfo& info);

// The fields of a received body.
struct ChatMessageHead {
    std::string flockId;
    std::string sender;
    std::string receiver;
};

// Fills the record from a body: text (at most what the body holds and 8,191 bytes), sender account,
// sender name (the account when the nickname is empty), time and font (an empty face reads "宋体").
// False for a body shorter than the fixed part.
bool FillChatHistoryInfo(std::span<const uint8_t> body, CVLTChatHistoryInfo* info, ChatMessageHead* head);

}  // namespace vlt
