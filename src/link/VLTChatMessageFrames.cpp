/*
 * Turns a chat record into the body of a frame and a received body back into a record, with the
 * same fixed offsets in both directions. Sending cuts the text to what one frame may hold and
 * writes the cut length beside it. Receiving believes that length only as far as the bytes that
 * came. No state is kept between calls.
 */
#include "link/VLTChatMessageFrames.h"

#include <algorithm>
#include <cstring>

#include "data/CVLTDataManager.h"
#include "data/FixedField.h"

namespace vlt {

Frame BuildChatMessage(uint16_t type, std::string_view flockId, std::string_view receiver, const CVLTChatHistoryInfo& info)
{
    const int length = std::min(info.TextLength(), kMaxSentText);
    // Zero filling leaves whichever of flock id and receiver is not written below as zero bytes.
    std::vector<uint8_t> body(kChatMessageHead + static_cast<std::size_t>(length), 0);
    char* b = reinterpret_cast<char*>(body.data());
    if (type == MSG_FLOCK_MESSAGE || type == MSG_FLOCK_KEEP_MSG_RSP) vlt::CopyField(b, 12, flockId);
    else vlt::CopyField(b + 64, 12, receiver);
    const std::string sender = vlt::FieldText(info.szSendID);
    std::string nick = vlt::FieldText(info.szSendName);
    // Flock kinds keep an empty name empty; the others fall back to the account.
    if (nick.empty() && type != MSG_FLOCK_MESSAGE && type != MSG_FLOCK_KEEP_MSG_RSP) nick = sender;
    vlt::CopyField(b + 12, 12, sender);
    vlt::CopyField(b + 24, 40, nick);
    const int32_t time = info.tmSendTime.GetTime();
    std::memcpy(b + 76, &time, 4);
    MSG_FONT_INFO font;
    CVLTDataManager::FontInfoToMsgFont(&info.fontInfo, &font);
    std::memcpy(b + 80, &font, sizeof font);
    const uint16_t textLength = static_cast<uint16_t>(length);
    std::memcpy(b + 166, &textLength, 2);
    if (length > 0) std::memcpy(b + kChatMessageHead, info.Text(), static_cast<std::size_t>(length));
    return BuildFrame(type, body);
}

bool FillChatHistoryInfo(std::span<const uint8_t> body, CVLTChatHistoryInfo* info, ChatMessageHead* head)
{
    // This check also keeps the subtraction of the head size below from wrapping around.
    if (body.size() < kChatMessageHead || info == nullptr) return false;
    const char* b = reinterpret_cast<const char*>(body.data());
    uint16_t textLength = 0;
    std::memcpy(&textLength, b + 166, 2);
    // The length field is the sender's word: the text is bounded by the body and by the record's field.
    const std::size_t available = std::min<std::size_t>(textLength, body.size() - kChatMessageHead);
    // A stated length of 500 in a body of 268 bytes gives 268 - 168 = 100 bytes of text.
    info->SetText(b + kChatMessageHead, static_cast<int>(std::min<std::size_t>(available, CVLTChatHistoryInfo::kMaxTextLen)));
    const std::string sender = vlt::FieldText(b + 12, 12);
    const std::string nick = vlt::FieldText(b + 24, 40);
    info->SetSender(sender.c_str(), nick.empty() ? sender.c_str() : nick.c_str());
    int32_t time = 0;
    std::memcpy(&time, b + 76, 4);
    info->tmSendTime.SetTime(time);
    MSG_FONT_INFO font;
    std::memcpy(static_cast<void*>(&font), b + 80, sizeof font);
    // The received face may fill its whole field, so an end is forced before it is used as text.
    font.face[sizeof font.face - 1] = '\0';
    CVLTDataManager::MsgFontToFontInfo(&font, &info->fontInfo);
    if (head) {
        head->flockId = vlt::FieldText(b, 12);
        head->sender = sender;
        head->receiver = vlt::FieldText(b + 64, 12);
    }
    return true;
}

}  // namespace vlt
