#include "link/VLTSendFailures.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string_view>
#include <tuple>

#include "data/FixedField.h"
#include "data/GbkField.h"
#include "foundation/CTimeValue.h"
#include "link/VLTChatMessageFrames.h"
#include "link/VLTMessageTypes.h"

namespace vlt {

namespace {

// "[xx%03d]" at the start of the text, xx the mark ("bs" a stamped piece, "hz" a receipt).
bool StartsWithMark(std::string_view text, std::string_view mark)
{
    return text.size() >= 7 && text[0] == '[' && text.substr(1, 2) == mark &&
           std::isdigit(static_cast<unsigned char>(text[3])) && std::isdigit(static_cast<unsigned char>(text[4])) &&
           std::isdigit(static_cast<unsigned char>(text[5])) && text[6] == ']';
}

bool IsStampedPiece(const std::string& text) { return StartsWithMark(text, "bs"); }

// The text of a chat message frame (117 or 168), as long as its length field says and the frame holds;
// false for every other frame.
bool ChatMessageText(std::span<const char> frame, FrameView& view, std::string_view& text)
{
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(frame.data()), frame.size());
    if (!ReadFrame(bytes, view) || (view.type != MSG_USER_MESSAGE && view.type != MSG_FLOCK_MESSAGE) ||
        view.body.size() < kChatMessageHead)
        return false;
    const char* body = reinterpret_cast<const char*>(view.body.data());
    uint16_t length = 0;
    std::memcpy(&length, body + 166, 2);
    text = std::string_view(body + kChatMessageHead, std::min<std::size_t>(length, view.body.size() - kChatMessageHead));
    return true;
}

// One entry of the box: a message and everyone it went to.
struct Entry {
    const FailedUserMessage* message = nullptr;
    std::vector<std::string> receivers;     // in the order of the frames
    std::set<std::string> named;
};

std::string EntryText(const Entry& entry)
{
    std::string to;
    const std::size_t named = std::min(entry.receivers.size(), kNamedReceivers);
    for (std::size_t i = 0; i < named; ++i) {
        if (i > 0) to += ", ";
        to += entry.receivers[i];
    }
    if (entry.receivers.size() > named) to += ", ... (" + std::to_string(entry.receivers.size()) + ")";
    const SEND_FAILED_INFO& info = entry.message->info;
    const CTimeValue sent(static_cast<int64_t>(info.time));
    char time[32];
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", sent.GetHour(), sent.GetMinute(), sent.GetSecond());
    // The message text is joined as text, never used as a format.
    return "To: " + to + "\nTime: " + time + "\nMsg: " + entry.message->text.substr(7);
}

}  // namespace

bool ReadFailedUserMessage(std::span<const char> frame, FailedUserMessage& out)
{
    FrameView view;
    std::string_view wire;
    if (!ChatMessageText(frame, view, wire)) return false;
    std::string text(wire);
    if (!IsStampedPiece(text)) return false;
    const char* body = reinterpret_cast<const char*>(view.body.data());
    const bool flock = view.type == MSG_FLOCK_MESSAGE;
    out.info.chatType = flock ? 1 : 0;
    out.info.sender = FieldText(body + 12, 12);
    out.info.receiver = FieldText(body + (flock ? 0 : 64), 12);
    std::memcpy(&out.info.time, body + 76, 4);
    out.info.stamp = std::stoi(text.substr(3, 3));
    out.text = std::move(text);
    return true;
}

bool IsReceiptFrame(std::span<const char> frame)
{
    FrameView view;
    std::string_view text;
    return ChatMessageText(frame, view, text) && view.type == MSG_USER_MESSAGE && StartsWithMark(text, "hz");
}

std::string SendFailedBoxText(const std::vector<FailedUserMessage>& messages)
{
    std::vector<Entry> entries;
    std::map<std::tuple<int, std::string, int32_t, std::string>, std::size_t> byMessage;
    for (const FailedUserMessage& m : messages) {
        const auto key = std::make_tuple(m.info.chatType, m.info.sender, m.info.time, m.text);
        auto [it, added] = byMessage.emplace(key, entries.size());
        if (added) entries.push_back(Entry{&m, {}, {}});
        // The same piece twice to one friend (two pieces of one second with one stamp) names him once.
        Entry& entry = entries[it->second];
        if (entry.named.insert(m.info.receiver).second) entry.receivers.push_back(m.info.receiver);
    }
    std::string text;
    for (const Entry& entry : entries) {
        if (!text.empty()) text += "\n";
        text += EntryText(entry);
        if (text.size() > kMaxBoxText) break;
    }
    text.resize(GbkPrefixLength(text, kMaxBoxText));
    return text;
}

}  // namespace vlt

void IVLTLinkServices::PostSendFailedBox(const std::vector<vlt::FailedUserMessage>& messages, const std::string& title)
{
    PostMessageBox(vlt::SendFailedBoxText(messages), title, 1);
}
