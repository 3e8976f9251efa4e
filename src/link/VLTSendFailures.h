// VLTSendFailures — what the user is told of his messages that never went out: which frames of the chat link
// carry one, and the text of the one box that names them ("网络异常，消息发送失败！"); and which frames are
// receipts, which the link sends again after its next log-in instead.
//
// A message of the user is a chat message to a friend (117) or to a flock (168) whose text is a stamped piece
// ("[bs%03d]" and the text, as the chat windows and the batch windows send it). Receipts ("[hz%03d]"), recalls
// ("[ch000]" and a record) and every other frame are the program's own and are not reported.
//
// The box: each message as "To: %s\nTime: %02d:%02d:%02d\nMsg: " (the friend's account, or the flock's id) and
// its text without the stamp, one under the other; the copies of one batch message (the same sender, time and
// text to many friends or flocks) are one entry
// whose "To:" names the first kNamedReceivers of them and then the count ("To: a, b, ... (3000)"). The whole
// stays within kMaxBoxText bytes, cut between characters. For one message the text is the single failure's.
//
// Threads: pure functions, any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "link/IVLTLinkServices.h"

namespace vlt {

constexpr std::size_t kMaxBoxText = 7999;
constexpr std::size_t kNamedReceivers = 10;

// A message of the user whose frame never went out whole.
struct FailedUserMessage {
    SEND_FAILED_INFO info;
    std::string text;           // as sent, stamp included
};

// The user's message a whole frame (head included) carries; false for every other frame.
bool ReadFailedUserMessage(std::span<const char> frame, FailedUserMessage& out);

// Whether a whole frame is a receipt: a chat message to a friend (117) whose text is "[hz%03d]".
bool IsReceiptFrame(std::span<const char> frame);

// The box text naming the messages (in the order given); empty for none.
std::string SendFailedBoxText(const std::vector<FailedUserMessage>& messages);

}  // namespace vlt
