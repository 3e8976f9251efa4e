// CVLTChatRules — the chat windows' rules that need no window: the layout of a user type, the header line
// of a message, the cutting of a text into stamped pieces, which sent piece waits for a receipt, and what a
// clicked link in a message opens. The windows call these; the tests read them as tables.
//
// Texts are the program's GBK bytes; lengths and cuts count bytes.
//
// Threads: pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/CTimeValue.h"

class CVLTDataManager;

// The record that follows "[ch000]" in a recall or a manager's delete: it names the message taken back.
// On the wire (36 bytes, little-endian, text fields zero-padded):
//   0  char[12] sender id of the message     24 int32 chat type (0 friend, 1 flock)
//   12 char[12] chat flag (peer or flock)     28 int32 send time of the message, 32 int32 its stamp
struct MSG_RECALL_INFO {
    std::string senderId;
    std::string chatFlag;
    int32_t chatType = 0;
    int32_t sendTime = 0;
    int32_t stamp = 0;
};

class CVLTChatRules {
public:
    static constexpr std::size_t kRecallRecordSize = 36;
    static constexpr std::size_t kRecallTextSize = 7 + kRecallRecordSize;   // "[ch000]" and the record
    static constexpr const char* kDefaultChangeOfferPage = "https://offer.quendal.example/";

    // "[ch000]" and the record, 43 bytes (texts cut to 11 bytes).
    static std::string MakeRecallText(const MSG_RECALL_INFO& info);
    // The record of a recall text; false unless the text is "[ch000]" and 36 bytes.
    static bool ParseRecallText(std::string_view text, MSG_RECALL_INFO& out);
    // The quote put into the input: "[[@name]: text]\n" and 30 hyphens and "\n"; the name is the sender
    // id when the sender name is empty, a stamped text loses its 7-byte stamp, the whole is cut to 7,999
    // bytes at a character boundary.
    static std::string QuoteText(const std::string& senderName, const std::string& senderId, std::string_view text,
                                 bool stamped);
    // A thumbnail of the picture cache: its picture name and month folder ("" for the root's "Tmp"). False
    // when the path lies in no "Tmp" folder (the picture is shown as it is).
    static bool ThumbnailOf(const std::string& path, std::string& name, std::string& month);
    // The picture a save-as copies: only the current month's and the root's thumbnails map to their full
    // pictures; any other path is itself.
    static std::string SaveAsSource(const std::string& path, const std::string& currentMonth);
    // The save-as filters (description, pattern) for a picture format ("gif", "jpeg", "png", ...) and the
    // default extension (".gif" for a GIF, else ".jpg").
    static std::vector<std::pair<std::string, std::string>> SaveAsFilters(const std::string& format, std::string& extension);
    // The receive view's zoom of a menu item: numerator and denominator, 0/0 for off; false for another item.
    static bool ZoomRatio(std::string_view item, int& numerator, int& denominator);
    // A dropped file that goes into the input as a picture (".jpg", ".png", ".bmp" in any case).
    static bool IsDroppedPicture(const std::string& path);

    // The name of a recall's grey line: the control message's sender name, else its id, at most 31 bytes.
    static std::string RecallName(const std::string& senderName, const std::string& senderId);

    // 1 and 8 → 407, 3 → 1004, any other → 308.
    static int LayoutId(int ownUserType);

    // ") %02d:%02d:%02d" for a live message (kind 1), ") %04d-%02d-%02d %02d:%02d:%02d" for any other kind.
    static std::string HeaderTimeText(const CTimeValue& time, int messageKind);
    // The name of a header: the member's nickname (flock, member known), else the sender name, else the id.
    static std::string HeaderName(const std::string& memberNick, const std::string& senderName, const std::string& senderId);
    // Same-sender grouping: no header when grouping is on, the edit holds text, the message is live, the
    // sender is the last header's and fewer than 60 s passed since that header was written.
    static bool SkipsHeader(bool mergeChatShow, bool editHasText, int messageKind, const std::string& sender,
                            const std::string& lastHeaderSender, int64_t secondsSinceLastHeader);

    // The title of a friend chat: "%s(%s)" of nickname (or account) and account, "(正在输入...)" added while
    // the friend types.
    static std::string FriendTitle(const struct USER_INFO& peer, bool typing);

    // The pieces of a text: each at most `limit` bytes, cut at the last whole GBK character at or below the
    // limit and never inside an emoticon "{#n#}", a picture "<#pic=…>" or a mention "[@…]" that straddles
    // it (a token longer than a whole piece is cut at a character boundary). An empty text has no piece.
    static std::vector<std::string> CutPieces(std::string_view text, std::size_t limit);
    // Whether an own piece waits for a receipt: never in a flock; to a friend whose client version is at or
    // above "3.4.9" compared byte by byte, or, otherwise, to a known friend who is offline.
    static bool RegistersReceipt(int chatType, bool ownMessage, const std::string& peerVersion, bool friendKnown,
                                 int friendPresence);

    // The hosts whose addresses a clicked web link does not open as they are, and what it needs for them.
    struct WebLinkRules {
        std::vector<std::string> helpHosts;   // their addresses get the web key
        std::string helpKey;                  // the web key without the own id
        std::string businessHost;             // host[:port] of the business web server; empty: none
        std::string account;                  // the own account, for the business host's jump page
        std::string businessKey;              // the web key with the own id
    };
    // A web address of a message as it is opened: http and https only ("www." gains "http://"). On a help
    // host (the host or below it) the web key replaces everything from "key=" or joins the query; on the
    // business host it opens through that host's jump page (BusinessJumpPage), with the target the address,
    // or "http://<business host>/" and the URL-decoded rest of an address holding "index.asp?f=". Any other
    // address opens as it is. Empty: not opened.
    static std::string ResolveWebLink(const std::string& text, const WebLinkRules& rules);
    // The rules of the user logged in: the help hosts of the client configuration, the business web server
    // of the picture settings (options BusinessWebServer, else WebServer), the account and both web keys.
    static WebLinkRules WebLinkRulesOf(CVLTDataManager& data);
    // The help hosts whose addresses get the web key: the options HelpWebServer and HelpWebServer2 of the
    // client configuration at that path, lower-cased; unset ones are left out.
    static std::vector<std::string> HelpHosts(const std::string& iniPath);
    // The jump page of a business web host (the chat windows' addresses on it, the history viewer's forum
    // addresses): "http://<host>/api/index.asp?uid=<account>&jump=<target as UTF-8, URL-encoded>&Key=<key>".
    static std::string BusinessJumpPage(const std::string& host, const std::string& account, const std::string& target,
                                        const std::string& key);
    // Whether a web address ("www." counts as http) lies on the host: the parsed host is it or lies below it
    // (a dot-suffix); a port of the host is left out of the comparison. An empty host holds nothing.
    static bool IsOnHost(const std::string& address, const std::string& host);
    // The path of a file-received notice: between “ and ” after the first "，".
    static std::string FileLinkPath(const std::string& noticeText);

    // The mention token of a member: "[@name]" with the nickname, or the account when it is empty, cut at a
    // whole character so that the token holds at most 63 bytes.
    static std::string MentionToken(const std::string& nickName, const std::string& account);
    // The "@" a mention being typed starts at: walking back from the character before the caret, the first
    // "@" (its position), or npos at the start of the text; with stopAtBracket a "]" (a finished mention)
    // ends the walk with npos too.
    static std::size_t MentionStart(std::u16string_view text, std::size_t caret, bool stopAtBracket);
    // The text cut to at most limit bytes at a whole GBK character.
    static std::string CutText(std::string_view gbk, std::size_t limit);

    // A flock's web page (to: "space", "share", "album"): "http://<host>/loading.aspx?uid=..&to=..&key=..&gid=.."
    // with "&fid=" (share) or "&aid=" (album) and a non-empty item id; values percent-encoded, held whole.
    static std::string FlockPage(const std::string& host, const std::string& to, const std::string& account,
                                 const std::string& key, const std::string& flockId, const std::string& itemId);
    // The same for the logged-in user: the account server of VLTClient.ini's [web] (the business one for own
    // user types above 5) and the upload key of the account and the log-in's password.
    static std::string FlockPageFor(CVLTDataManager& data, const std::string& to, const std::string& flockId,
                                    const std::string& itemId);
    // The change-offer page: [web] ChangeOfferPage of the client configuration at that path, a default otherwise.
    static std::string ChangeOfferPage(const std::string& iniPath);
    // The trading-model note: the input's text with the header "//[type]formula[$&]version[$&]cycle//[type]\n"
    // in front and "\r<<<<<<以上模型仅供参考" behind (at most 7,999 bytes); a text that holds the header already
    // gets only its three values replaced.
    static std::string NoteText(const std::string& text, const std::string& formula, const std::string& version,
                                const std::string& cycle);
    // The flock member menu's items for the user's own role (0 member, 1 manager, 2 creator), whether the row
    // is the user himself, and the row member's role. asLayout: another own role leaves the layout's states.
    struct MemberMenu {
        bool asLayout = false;
        bool remove = false;
        bool setAdmin = false;
        bool unsetAdmin = false;
    };
    static MemberMenu MemberMenuItems(int ownRole, bool self, int memberRole);
};
