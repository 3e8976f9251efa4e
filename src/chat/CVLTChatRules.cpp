#include "chat/CVLTChatRules.h"

#include <QUrl>

#include <cstdio>
#include <cstring>

#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "data/VLTContactRecords.h"
#include "platform/Cp936.h"

namespace {

bool IsLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

// The end of the token that starts at i, or npos when none starts there.
std::size_t TokenEnd(std::string_view text, std::size_t i)
{
    auto closeAfter = [&](std::string_view open, std::string_view close) -> std::size_t {
        if (text.substr(i, open.size()) != open) return std::string_view::npos;
        // Walk by characters so a trail byte never closes the token.
        for (std::size_t j = i + open.size(); j < text.size();) {
            if (text.substr(j, close.size()) == close) return j + close.size();
            j += IsLeadByte(static_cast<unsigned char>(text[j])) && j + 1 < text.size() ? 2 : 1;
        }
        return std::string_view::npos;
    };
    for (auto [open, close] : {std::pair<std::string_view, std::string_view>{"<#pic=", ">"}, {"{#", "#}"}, {"[@", "]"}}) {
        const std::size_t end = closeAfter(open, close);
        if (end != std::string_view::npos) return end;
    }
    return std::string_view::npos;
}

// Where the piece that starts at `from` ends.
std::size_t PieceEnd(std::string_view text, std::size_t from, std::size_t limit)
{
    const std::size_t hardEnd = from + limit;
    if (hardEnd >= text.size()) return text.size();
    std::size_t cut = from;
    for (std::size_t i = from; i < text.size();) {
        const std::size_t token = TokenEnd(text, i);
        if (token != std::string_view::npos) {
            if (token > hardEnd) {
                // A token across the limit goes whole into the next piece, unless it alone fills a piece.
                if (i > from) return i;
            } else {
                cut = i = token;
                continue;
            }
        }
        const std::size_t next = i + (IsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size() ? 2 : 1);
        if (next > hardEnd) break;
        cut = i = next;
    }
    return cut > from ? cut : hardEnd;
}

}  // namespace

int CVLTChatRules::LayoutId(int ownUserType)
{
    if (ownUserType == 1 || ownUserType == 8) return 407;
    if (ownUserType == 3) return 1004;
    return 308;
}

std::string CVLTChatRules::HeaderTimeText(const CTimeValue& time, int messageKind)
{
    char text[64];
    if (messageKind == 1)
        std::snprintf(text, sizeof text, ") %02d:%02d:%02d", time.GetHour(), time.GetMinute(), time.GetSecond());
    else
        std::snprintf(text, sizeof text, ") %04d-%02d-%02d %02d:%02d:%02d", time.GetYear(), time.GetMonth(), time.GetDay(),
                      time.GetHour(), time.GetMinute(), time.GetSecond());
    return text;
}

std::string CVLTChatRules::HeaderName(const std::string& memberNick, const std::string& senderName, const std::string& senderId)
{
    if (!memberNick.empty()) return memberNick;
    if (!senderName.empty()) return senderName;
    return senderId;
}

bool CVLTChatRules::SkipsHeader(bool mergeChatShow, bool editHasText, int messageKind, const std::string& sender,
                                const std::string& lastHeaderSender, int64_t secondsSinceLastHeader)
{
    return messageKind == 1 && editHasText && mergeChatShow && sender == lastHeaderSender && secondsSinceLastHeader < 60;
}

std::string CVLTChatRules::FriendTitle(const USER_INFO& peer, bool typing)
{
    const std::string account = vlt::FieldText(peer.account);
    const std::string nick = vlt::FieldText(peer.nickName);
    std::string title = (nick.empty() ? account : nick) + "(" + account + ")";
    if (typing) title += platform::Utf8StdToGbk("(正在输入...)");
    return title.substr(0, 255);
}

std::vector<std::string> CVLTChatRules::CutPieces(std::string_view text, std::size_t limit)
{
    std::vector<std::string> pieces;
    if (limit == 0) return pieces;
    for (std::size_t from = 0; from < text.size();) {
        const std::size_t end = PieceEnd(text, from, limit);
        pieces.emplace_back(text.substr(from, end - from));
        from = end;
    }
    return pieces;
}

bool CVLTChatRules::RegistersReceipt(int chatType, bool ownMessage, const std::string& peerVersion, bool friendKnown,
                                     int friendPresence)
{
    if (!ownMessage || chatType != 0) return false;
    if (!peerVersion.empty() && std::strcmp(peerVersion.c_str(), "3.4.9") >= 0) return true;
    return friendKnown && friendPresence == 0;
}

std::string CVLTChatRules::ResolveWebLink(const std::string& text, const std::vector<std::string>& helpHosts,
                                          const std::string& webKey)
{
    std::string address = text;
    if (address.rfind("www.", 0) == 0) address = "http://" + address;
    const QUrl url(QString::fromStdU16String(platform::GbkToUtf16(address)), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::string();
    const QString scheme = url.scheme().toLower();
    if (scheme != "http" && scheme != "https") return std::string();
    const std::string host = url.host().toLower().toStdString();
    bool help = false;
    for (const std::string& h : helpHosts) {
        if (h.empty()) continue;
        if (host == h || (host.size() > h.size() && host.compare(host.size() - h.size(), h.size(), h) == 0 &&
                          host[host.size() - h.size() - 1] == '.'))
            help = true;
    }
    if (!help || webKey.empty()) return address;
    const std::size_t keyAt = address.find("key=");
    if (keyAt != std::string::npos) return address.substr(0, keyAt) + "key=" + webKey;
    return address + (address.find('?') != std::string::npos ? "&key=" : "?key=") + webKey;
}

std::string CVLTChatRules::FileLinkPath(const std::string& noticeText)
{
    static const std::string comma = platform::Utf8StdToGbk("，");
    const std::size_t at = noticeText.find(comma);
    if (at == std::string::npos) return std::string();
    const std::string rest = noticeText.substr(at + comma.size());
    return CVLTDataManager::GetMidString(rest.c_str(), platform::Utf8StdToGbk("“").c_str(), platform::Utf8StdToGbk("”").c_str());
}
