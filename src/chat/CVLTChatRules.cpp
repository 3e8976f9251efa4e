/*
 * Turns chat data into the strings and yes/no decisions a chat window works with: recall records,
 * quotes, headers, message pieces, web addresses, picture cache paths and menu items. Most text is
 * GBK bytes, and the helpers at the top step by character so that a limit or a closing mark is not
 * found inside a two-byte character. For links, WebLinkRulesOf gathers hosts and keys, and
 * ResolveWebLink checks the text against them and builds the address to open. MakeRecallText and
 * ParseRecallText share one byte layout and must change together. The functions keep no state
 * between calls beyond constant strings and tables.
 */
#include "chat/CVLTChatRules.h"

#include <QUrl>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "data/VLTContactRecords.h"
#include "platform/Cp936.h"
#include "platform/Profile.h"
#include "data/CVLTPictureTransfer.h"
#include "foundation/strCoding.h"
#include "link/CVLTUserLink.h"
#include "shell/CVLTWebPages.h"

namespace {

// The second byte of a GBK character can equal an ASCII one, such as ']' (0x5D) or '}' (0x7D), so
// text has to be walked from lead byte to lead byte.
bool IsLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

// The end of the token that starts at i, or npos when none starts there.
std::size_t TokenEnd(std::string_view text, std::size_t i)
{
    auto closeAfter = [&](std::string_view open, std::string_view close) -> std::size_t {
        if (text.substr(i, open.size()) != open) return std::string_view::npos;
        // Walk by characters so a trail byte never closes the token.
        for (std::size_t j = i + open.size(); j < text.size();) {
            if (text.substr(j, close.size()) == close) return j + close.size();
            // A lead byte that is the last byte of the text counts as one byte, so the walk
            // doesn't step past the end.
            j += IsLeadByte(static_cast<unsigned char>(text[j])) && j + 1 < text.size() ? 2 : 1;
        }
        return std::string_view::npos;
    };
    // The three openers differ, so at most one can match at i. An opener without its closing mark
    // is no token and is treated as plain text.
    for (auto [open, close] : {std::pair<std::string_view, std::string_view>{"<#pic=", ">"}, {"{#", "#}"}, {"[@", "]"}}) {
        const std::size_t end = closeAfter(open, close);
        if (end != std::string_view::npos) return end;
    }
    return std::string_view::npos;
}

// Where the piece that starts at `from` ends.
std::size_t PieceEnd(std::string_view text, std::size_t from, std::size_t limit)
{
    // Walks from `from` and keeps in `cut` the last character or token end within the limit. In
    // "abc{#12#}de" with limit 5, the token at 3 ends at 9, past 5, so the piece is "abc". With
    // limit 6 the next piece, starting at 3, may reach 9 and is the whole token.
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
    // Nothing fits when the first character is longer than the limit, for example two bytes with
    // limit 1. Cutting at the limit then splits it, but the caller still moves forward.
    return cut > from ? cut : hardEnd;
}

// The longest prefix of at most `limit` bytes that ends on a whole GBK character.
std::string CutAtCharacter(std::string_view text, std::size_t limit)
{
    // With limit 3, two two-byte characters give 2 bytes: the second would end at 4, so the walk
    // stops before it.
    std::size_t cut = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t next = i + (IsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size() ? 2 : 1);
        if (next > limit) break;
        cut = i = next;
    }
    return std::string(text.substr(0, cut));
}

// Writes the lowest byte first whatever the machine's own order: 0x12345678 becomes 78 56 34 12.
// The string must already hold four bytes from `at`.
void PutInt32(std::string& out, std::size_t at, int32_t value)
{
    const auto v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

int32_t GetInt32(std::string_view in, std::size_t at)
{
    uint32_t v = 0;
    // The cast to unsigned char prevents sign extension; a byte of 0x80 or more would otherwise
    // set all the higher bits.
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
    return static_cast<int32_t>(v);
}

std::string FieldOf(std::string_view in, std::size_t at, std::size_t width)
{
    const std::string_view field = in.substr(at, width);
    // A field ends at its first NUL or, without one, at its full width.
    return std::string(field.substr(0, std::min(field.find('\0'), width)));
}

}  // namespace

// Builds a seven-byte prefix and a fixed-size record: two 12-byte text fields at 0 and 12, then
// three 32-bit numbers at 24, 28 and 32. The result contains NUL bytes, so it has to be passed
// with its length, not as a C string.
std::string CVLTChatRules::MakeRecallText(const MSG_RECALL_INFO& info)
{
    std::string text("[ch000]");
    std::string record(kRecallRecordSize, '\0');
    // Cutting to 11 bytes leaves at least one NUL in each 12-byte field, which FieldOf uses to
    // find the end.
    const std::string sender = CutAtCharacter(info.senderId, 11), flag = CutAtCharacter(info.chatFlag, 11);
    // The replaced range is as long as the new text, so the record keeps its size and the later
    // offsets stay valid.
    record.replace(0, sender.size(), sender);
    record.replace(12, flag.size(), flag);
    PutInt32(record, 24, info.chatType);
    PutInt32(record, 28, info.sendTime);
    PutInt32(record, 32, info.stamp);
    return text + record;
}

bool CVLTChatRules::ParseRecallText(std::string_view text, MSG_RECALL_INFO& out)
{
    // Only the exact length and prefix are accepted, so the fixed offsets below lie within the
    // record. On false, `out` is left untouched.
    if (text.size() != kRecallTextSize || text.substr(0, 7) != "[ch000]") return false;
    const std::string_view record = text.substr(7);
    out.senderId = FieldOf(record, 0, 12);
    out.chatFlag = FieldOf(record, 12, 12);
    out.chatType = GetInt32(record, 24);
    out.sendTime = GetInt32(record, 28);
    out.stamp = GetInt32(record, 32);
    return true;
}

std::string CVLTChatRules::QuoteText(const std::string& senderName, const std::string& senderId, std::string_view text,
                                     bool stamped)
{
    // The first seven bytes, the length of a "[ch000]" prefix, are dropped without looking at
    // them, so `stamped` must be right. Shorter text is kept whole.
    if (stamped && text.size() >= 7) text.remove_prefix(7);
    const std::string quote = "[[@" + (senderName.empty() ? senderId : senderName) + "]: " + std::string(text) + "]\n" +
                              std::string(30, '-') + "\n";
    // The cut falls at the end, so a very long message loses the closing bracket and the dashed
    // line first.
    return CutAtCharacter(quote, 7999);
}

std::string CVLTChatRules::RecallName(const std::string& senderName, const std::string& senderId)
{
    return CutAtCharacter(senderName.empty() ? senderId : senderName, 31);
}

int CVLTChatRules::LayoutId(int ownUserType)
{
    if (ownUserType == 1 || ownUserType == 8) return 407;
    if (ownUserType == 3) return 1004;
    return 308;
}

// Kind 1 shows only the time, as in ") 09:05:07"; other kinds put the date before it. The text
// starts with ')', so whatever the caller writes before it has to open the bracket.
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
    // The time runs from the last header, not the last message: at 59 seconds the header is
    // skipped, at 60 it is shown again. A negative difference, as after the clock is set back,
    // also counts as under 60.
    return messageKind == 1 && editHasText && mergeChatShow && sender == lastHeaderSender && secondsSinceLastHeader < 60;
}

// Without a nickname the account stands in both places, as in "1001(1001)". The typing note is
// converted to GBK to match the other parts.
std::string CVLTChatRules::FriendTitle(const USER_INFO& peer, bool typing)
{
    const std::string account = vlt::FieldText(peer.account);
    const std::string nick = vlt::FieldText(peer.nickName);
    std::string title = (nick.empty() ? account : nick) + "(" + account + ")";
    if (typing) title += platform::Utf8StdToGbk("(正在输入...)");
    return title.substr(0, 255);
}

// Joined in order, the pieces give the original text again; empty text gives none.
std::vector<std::string> CVLTChatRules::CutPieces(std::string_view text, std::size_t limit)
{
    std::vector<std::string> pieces;
    // With a limit of 0, PieceEnd would return its own start and the loop below would never end.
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
    // Only the user's own messages in chats of type 0 can register a receipt.
    if (!ownMessage || chatType != 0) return false;
    if (!peerVersion.empty() && std::strcmp(peerVersion.c_str(), "3.4.9") >= 0) return true;
    // Reached when the peer's version is empty or fails the test above; then the friend must be
    // known and have presence 0.
    return friendKnown && friendPresence == 0;
}

namespace {

// The address a web link names, "www." read as http; empty when it is no http or https address with a host.
std::string WebAddress(const std::string& text, std::string* host = nullptr)
{
    std::string address = text;
    if (address.rfind("www.", 0) == 0) address = "http://" + address;
    // QUrl needs Unicode, so the GBK bytes are converted first. Strict mode rejects malformed
    // addresses instead of repairing them. The URL object serves only for checking; the returned
    // address keeps its original bytes.
    const QUrl url(QString::fromStdU16String(platform::GbkToUtf16(address)), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::string();
    const QString scheme = url.scheme().toLower();
    if (scheme != "http" && scheme != "https") return std::string();
    // The host is written only on success and in lower case, which IsOnHost relies on when
    // comparing.
    if (host) *host = url.host().toLower().toStdString();
    return address;
}

}  // namespace

// True for the host itself and for its subdomains. The port in `host` is ignored, and so is letter
// case. An address that WebAddress refuses, or an empty host, gives false.
bool CVLTChatRules::IsOnHost(const std::string& address, const std::string& host)
{
    std::string on;
    if (host.empty() || WebAddress(address, &on).empty()) return false;
    std::string want = host.substr(0, host.find(':'));
    for (char& c : want) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (want.empty()) return false;
    return on == want || (on.size() > want.size() && on.compare(on.size() - want.size(), want.size(), want) == 0 &&
                          on[on.size() - want.size() - 1] == '.');
}

// The key is appended as given, so it must already be fit for a query string.
std::string CVLTChatRules::BusinessJumpPage(const std::string& host, const std::string& account, const std::string& target,
                                            const std::string& key)
{
    return "http://" + host + "/api/index.asp?uid=" + strCoding::UrlEncode(account) + "&jump=" + strCoding::UrlEncodeUtf8(target) +
           "&Key=" + key;
}

std::string CVLTChatRules::ResolveWebLink(const std::string& text, const WebLinkRules& rules)
{
    const std::string address = WebAddress(text);
    if (address.empty()) return std::string();
    const bool help = std::any_of(rules.helpHosts.begin(), rules.helpHosts.end(),
                                  [&](const std::string& h) { return IsOnHost(address, h); });
    if (help && !rules.helpKey.empty()) {
        const std::size_t keyAt = address.find("key=");
        // Everything from the first "key=" to the end is replaced, so "?a=1&key=old&b=2" becomes
        // "?a=1&key=" plus the new key, without b.
        if (keyAt != std::string::npos) return address.substr(0, keyAt) + "key=" + rules.helpKey;
        return address + (address.find('?') != std::string::npos ? "&key=" : "?key=") + rules.helpKey;
    }
    // A help host for which there is no key also gets here; `!help` keeps it from the jump page
    // even if it lies under the business host.
    if (!help && IsOnHost(address, rules.businessHost)) {
        // A page the business host names by its own index ("index.asp?f=<path, URL-encoded>") is jumped to by that path.
        static constexpr std::string_view kIndex = "index.asp?f=";
        // With "f=news%2F1" the decoded path is "news/1", which is put under the business host as
        // the jump target.
        const std::size_t at = address.find(kIndex);
        const std::string target =
            at == std::string::npos ? address : "http://" + rules.businessHost + "/" + strCoding::UrlDecode(std::string_view(address).substr(at + kIndex.size()));
        return BusinessJumpPage(rules.businessHost, rules.account, target, rules.businessKey);
    }
    return address;
}

// Reads the values afresh on each call, so a link is resolved with the keys and hosts of that
// moment. GetQDStockKey takes false for the help key and true for the business key.
CVLTChatRules::WebLinkRules CVLTChatRules::WebLinkRulesOf(CVLTDataManager& data)
{
    WebLinkRules rules;
    rules.helpHosts = HelpHosts(data.GetClientConfigPath());
    rules.helpKey = data.GetQDStockKey(false);
    rules.businessHost = data.GetPictureTransfer().GetSettings().businessHost;
    rules.account = data.GetOwnAccount();
    rules.businessKey = data.GetQDStockKey(true);
    return rules;
}

std::vector<std::string> CVLTChatRules::HelpHosts(const std::string& iniPath)
{
    std::vector<std::string> hosts;
    for (const char* key : {"HelpWebServer", "HelpWebServer2"}) {
        std::string host = platform::GetPrivateProfileText("options", key, "", 127, iniPath);
        for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // A missing or empty setting is left out, so the list holds zero to two hosts.
        if (!host.empty()) hosts.push_back(host);
    }
    return hosts;
}

// Only the part after the first full-width comma is searched, so quotation marks before it are
// ignored. Without a comma the result is empty.
std::string CVLTChatRules::FileLinkPath(const std::string& noticeText)
{
    static const std::string comma = platform::Utf8StdToGbk("，");
    const std::size_t at = noticeText.find(comma);
    if (at == std::string::npos) return std::string();
    const std::string rest = noticeText.substr(at + comma.size());
    return CVLTDataManager::GetMidString(rest.c_str(), platform::Utf8StdToGbk("“").c_str(), platform::Utf8StdToGbk("”").c_str());
}

// Knows two layouts: "x/ImageCache/Tmp/a.jpg" gives name "a" and no month, and
// "x/ImageCache/202401/Tmp/a.jpg" gives name "a" and month "202401".
bool CVLTChatRules::ThumbnailOf(const std::string& path, std::string& name, std::string& month)
{
    name.clear();
    month.clear();
    static const std::string kRootTmp = "/ImageCache/Tmp/";
    std::size_t at = path.find(kRootTmp);
    if (at != std::string::npos && at >= 1) {
        const std::size_t from = at + kRootTmp.size();
        // The name ends at the first dot after the folder. Without a dot the count is huge, and
        // substr stops at the end of the path.
        name = path.substr(from, path.find('.', from) - from);
        return !name.empty();
    }
    at = path.find("/Tmp/");
    const std::size_t cache = path.find("/ImageCache/");
    // 12 is the length of "/ImageCache/". The test makes sure that the Tmp folder comes after it,
    // so the length computed for the month can't wrap below zero.
    if (at == std::string::npos || cache == std::string::npos || cache + 12 > at) return false;
    const std::size_t from = at + 5;
    name = path.substr(from, path.find('.', from) - from);
    month = path.substr(cache + 12, at - cache - 12);
    return !name.empty();
}

// Takes the Tmp folder out of the path: "/ImageCache/202401/Tmp/a.jpg" becomes
// "/ImageCache/202401/a.jpg" when 202401 is the current month. Paths of other months come back
// unchanged.
std::string CVLTChatRules::SaveAsSource(const std::string& path, const std::string& currentMonth)
{
    std::string out = path;
    const std::string monthTmp = "/ImageCache/" + currentMonth + "/Tmp";
    std::size_t at = out.find(monthTmp);
    if (at != std::string::npos) return out.replace(at, monthTmp.size(), "/ImageCache/" + currentMonth);
    at = out.find("/ImageCache/Tmp");
    if (at != std::string::npos) out.replace(at, 15, "/ImageCache");
    return out;
}

std::vector<std::pair<std::string, std::string>> CVLTChatRules::SaveAsFilters(const std::string& format, std::string& extension)
{
    const std::string text = platform::Utf8StdToGbk("图像文件");
    std::vector<std::pair<std::string, std::string>> filters;
    const bool gif = format == "gif";
    for (const char* ext : {"gif", "jpg", "bmp", "png"}) {
        if (!gif && std::string(ext) == "gif") continue;
        filters.emplace_back(text + "(*." + ext + ")", std::string("*.") + ext);
    }
    // The default extension matches the first filter in the list, gif for a gif and jpg otherwise.
    extension = gif ? ".gif" : ".jpg";
    return filters;
}

// Gives the zoom as a fraction, such as 5/4 for 125. The 100 item gives 0 and 0, so callers must
// not divide by the denominator unchecked. An unknown item returns false and leaves both numbers
// alone.
bool CVLTChatRules::ZoomRatio(std::string_view item, int& numerator, int& denominator)
{
    static const struct {
        std::string_view item;
        int numerator, denominator;
    } kRatios[] = {
        {"RecvEditMenu_ZoomRatio_400", 16, 4}, {"RecvEditMenu_ZoomRatio_200", 8, 4}, {"RecvEditMenu_ZoomRatio_150", 6, 4},
        {"RecvEditMenu_ZoomRatio_125", 5, 4},  {"RecvEditMenu_ZoomRatio_100", 0, 0}, {"RecvEditMenu_ZoomRatio_75", 3, 4},
        {"RecvEditMenu_ZoomRatio_50", 1, 2},
    };
    for (const auto& r : kRatios)
        if (r.item == item) {
            numerator = r.numerator;
            denominator = r.denominator;
            return true;
        }
    return false;
}

bool CVLTChatRules::IsDroppedPicture(const std::string& path)
{
    const std::string ext = CVLTDataManager::GetFileExtension(path.c_str());
    // The comparison is exact, so ".gif" and ".jpeg" are not taken as pictures here.
    return ext == ".jpg" || ext == ".png" || ext == ".bmp";
}

std::string CVLTChatRules::MentionToken(const std::string& nickName, const std::string& account)
{
    // The three bracket characters are taken off the limit, so the token is at most 63 bytes. Its
    // form is one TokenEnd knows, so CutPieces keeps it whole if it fits the limit.
    return "[@" + CutAtCharacter(nickName.empty() ? account : nickName, 63 - 3) + "]";
}

// Searches back from the character before the caret: in "hi @bo" with the caret at 6 it returns 3.
// With stopAtBracket, a finished mention as in "[@bo] x" ends the search at ']' with npos; without
// it the result is 1. A caret past the end is moved to the end.
std::size_t CVLTChatRules::MentionStart(std::u16string_view text, std::size_t caret, bool stopAtBracket)
{
    for (std::size_t at = std::min(caret, text.size()); at-- > 0;) {
        if (text[at] == u'@') return at;
        if (stopAtBracket && text[at] == u']') return std::u16string_view::npos;
    }
    return std::u16string_view::npos;
}

std::string CVLTChatRules::CutText(std::string_view gbk, std::size_t limit) { return CutAtCharacter(gbk, limit); }

std::string CVLTChatRules::FlockPage(const std::string& host, const std::string& to, const std::string& account,
                                     const std::string& key, const std::string& flockId, const std::string& itemId)
{
    std::string address = "http://" + host + "/loading.aspx?uid=" + strCoding::UrlEncode(account) + "&to=" + to +
                          "&key=" + key + "&gid=" + strCoding::UrlEncode(flockId);
    // An item is passed on only for two pages, as "aid" for album and "fid" for share; for others
    // it is dropped.
    if (!itemId.empty() && (to == "share" || to == "album"))
        address += (to == "album" ? "&aid=" : "&fid=") + strCoding::UrlEncode(itemId);
    return address;
}

std::string CVLTChatRules::FlockPageFor(CVLTDataManager& data, const std::string& to, const std::string& flockId,
                                        const std::string& itemId)
{
    const CVLTWebPages::Hosts hosts = CVLTWebPages::ReadHosts(data.GetClientConfigPath());
    const std::string account = data.GetOwnAccount();
    // The cast gives null when the link is absent or of another type; the key is then made with an
    // empty password.
    auto* link = dynamic_cast<CVLTUserLink*>(data.GetUserLink());
    const std::string key = CVLTPictureTransfer::MakeUploadKey(account, link ? link->GetPassword() : std::string());
    return FlockPage(data.GetUserType() > 5 ? hosts.businessAccountHost : hosts.accountHost, to, account, key, flockId, itemId);
}

std::string CVLTChatRules::ChangeOfferPage(const std::string& iniPath)
{
    const std::string page = platform::GetPrivateProfileText("web", "ChangeOfferPage", "", 512, iniPath);
    return page.empty() ? std::string(kDefaultChangeOfferPage) : page;
}

// Text that already holds two marks gets only the values between them replaced, so editing again
// adds no second note: "//[type]old//[type]body" becomes "//[type]new//[type]body". With one mark
// or none, the text is wrapped with new marks and the closing note.
std::string CVLTChatRules::NoteText(const std::string& text, const std::string& formula, const std::string& version,
                                    const std::string& cycle)
{
    static const std::string kMark = "//[type]";
    const std::string values =
        CutAtCharacter(CutAtCharacter(formula, 127) + "[$&]" + CutAtCharacter(version, 31) + "[$&]" + CutAtCharacter(cycle, 31), 255);
    const std::size_t first = text.find(kMark);
    const std::size_t second = first == std::string::npos ? first : text.find(kMark, first + kMark.size());
    // The first mark is kept by the first part and the second mark by the last, so the result can
    // be edited the same way again.
    if (second != std::string::npos) return text.substr(0, first + kMark.size()) + values + text.substr(second);
    // "\r<<<<<<以上模型仅供参考"
    static const std::string kNote = "\r<<<<<<\xD2\xD4\xC9\xCF\xC4\xA3\xD0\xCD\xBD\xF6\xB9\xA9\xB2\xCE\xBF\xBC";
    return CutAtCharacter(kMark + values + kMark + "\n" + text + kNote, 7999);
}

// Role 1 may remove only members of role 0. Role 2 may remove anyone else and gets one of the two
// admin items, depending on whether the member has role 1. Role 0 and the user's own entry get the
// default items, and any other role sets asLayout.
CVLTChatRules::MemberMenu CVLTChatRules::MemberMenuItems(int ownRole, bool self, int memberRole)
{
    MemberMenu items;
    if (self) return items;
    switch (ownRole) {
    case 0: break;
    case 1: items.remove = memberRole == 0; break;
    case 2:
        items.remove = true;
        items.setAdmin = memberRole != 1;
        items.unsetAdmin = memberRole == 1;
        break;
    default: items.asLayout = true; break;
    }
    return items;
}
