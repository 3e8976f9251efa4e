// The server's notices, flock file and album notices, bulletins and product information, the file-server
// list, picture and error-log requests, and the signalling of both file-transfer protocols.
#include <chrono>
#include <cstdio>
#include <thread>

#include "data/CVLTDataManager.h"
#include "data/CVLTPictureCache.h"
#include "data/FixedField.h"
#include "data/VLTWindowMessages.h"
#include "foundation/CQDLogManager.h"
#include "link/CVLTLinkExchanges.h"
#include "link/VLTExchangeFrames.h"
#include "link/VLTExchangeTexts.h"

namespace {

// Upper limit handed to BodyTail for the server text that goes into a message box.
constexpr std::size_t kBoxText = 1024;
constexpr std::size_t kPageBuffer = 2048;        // a page message as handed on: head, text and a NUL

// A copy of the first `size` bytes of the body as a zeroed char array; nullptr when the body is shorter.
std::unique_ptr<char[]> CopyBody(std::span<const uint8_t> body, std::size_t size, std::size_t bufferSize = 0)
{
    // A short body gives nullptr instead of a partly filled record, so callers test the pointer
    // before they post it.
    if (body.size() < size)
        return nullptr;
    // The buffer is the larger of the two sizes, and the trailing () zeroes it. A call with size
    // 24 and no bufferSize allocates 24 bytes; a page message of 300 bytes with kPageBuffer
    // allocates 2,048, and the 1,748 bytes after the copy are zeros that end its text.
    std::unique_ptr<char[]> out(new char[std::max(size, bufferSize)]());
    std::memcpy(out.get(), body.data(), size);
    return out;
}

}  // namespace

// Returns void so that handlers can log and leave in one statement, return LogShort(...). The size
// is cast because the %d in the format takes an int, while size_t may be wider.
void CVLTLinkExchanges::LogShort(const char* where, std::size_t size)
{
    CQDLogManager::WriteLog(1, "CVLTUserLink::%s short body (%d bytes)", where, static_cast<int>(size));
}

// For a well-formed message whose account checks failed. The caller passes the account to be
// logged; the record itself is freed when the handler returns.
void CVLTLinkExchanges::LogDropped(const char* where, const std::string& account)
{
    CQDLogManager::WriteLog(1, "CVLTUserLink::%s dropped: not for this user [%s]", where, account.c_str());
}

// Called before a decoded record is posted. On false the caller skips the post, and its unique_ptr
// frees the record. Both outcomes are logged with the account, so the log tells an answer that
// arrived without a main window from one that was shown.
bool CVLTLinkExchanges::ReadyToShow(const char* where, const std::string& account) const
{
    CQDLogManager::WriteLog(0, "CVLTUserLink::%s pFriendInfo [%s]", where, account.c_str());
    if (m_services.GetMainWindow() == nullptr) {
        CQDLogManager::WriteLog(0, "CVLTUserLink::%s m_MainInterface is null", where);
        return false;
    }
    CQDLogManager::WriteLog(0, "CVLTUserLink::%s show pFriendInfo [%s]", where, account.c_str());
    return true;
}

// ---- Notices --------------------------------------------------------------------------------------

void CVLTLinkExchanges::ProcessKickOff(std::span<const uint8_t>)
{
    // No reconnection while the user decides; the question waits on a thread of its own. One question at a
    // time: a notice that comes while it is open is taken as told already.
    m_link.SetStopFlag(true);
    {
        // The lock covers just the test and set of the flag. It has to be released before
        // StartWorker and the failure path below, because that path takes the same mutex again on
        // this thread and a std::mutex must not be locked twice by one thread.
        std::lock_guard<std::mutex> guard(m_alive->lock);
        if (m_alive->askingKickOff) {
            CQDLogManager::WriteLog(1, "CVLTUserLink::ProcessKickOff the question is open already");
            return;
        }
        m_alive->askingKickOff = true;
    }
    // The worker gets the shared Alive block and no this pointer, so the block outlives this
    // object if the question is still open. The worker reaches the object through alive->self, and
    // only under the lock.
    const bool started = StartWorker("logged-in-elsewhere", [](std::shared_ptr<Alive> alive) {
        IVLTExchangeServices* services = nullptr;
        {
            std::lock_guard<std::mutex> guard(alive->lock);
            if (alive->self == nullptr)
                return;
            services = &alive->self->m_services;
        }
        // Asked with the lock released: the wait can last as long as the user likes, and meanwhile
        // another notice must be able to take the lock and see askingKickOff.
        const int answer = services->AskOkCancel(vlt::texts::kKickText, vlt::texts::kKickTitle);
        std::lock_guard<std::mutex> guard(alive->lock);
        // Cleared whatever the answer, and before self is looked at, so that a later notice can
        // ask again.
        alive->askingKickOff = false;
        // Read afresh after the wait, as the object may have gone while the question was open; the
        // earlier null test no longer counts.
        CVLTLinkExchanges* self = alive->self;
        if (self == nullptr)
            return;
        // 1 is the OK button. The stop flag is lifted first and the reconnection started after it.
        // With any other answer the flag stays set and the main window is told that the user is
        // offline.
        if (answer == 1) {
            self->m_link.SetStopFlag(false);
            self->m_link.ReConnect();
        } else {
            self->PostToMain(WM_VLT_KICKED_OFFLINE);
        }
    });
    // Without a thread nobody can be asked, so this counts as a refusal: the stop flag stays set
    // and the main window is told. The asking flag is reset here because no worker will do it, and
    // otherwise every later notice would be taken as told already.
    if (!started) {
        {
            std::lock_guard<std::mutex> guard(m_alive->lock);
            m_alive->askingKickOff = false;
        }
        PostToMain(WM_VLT_KICKED_OFFLINE);
    }
}

void CVLTLinkExchanges::ProcessServerRestart(std::span<const uint8_t> body)
{
    // The number shown in the text is the first four bytes of the body, so anything shorter is
    // refused.
    if (body.size() < 4)
        return LogShort("ProcessServerRestart", body.size());
    m_services.PostMessageBox(vlt::FormatText(VLT_TEXT_RESTART_TEXT, static_cast<int>(vlt::BodyU32(body, 0))),
                              vlt::texts::kRestartTitle);
}

void CVLTLinkExchanges::RecvUnhandledNotice(std::span<const uint8_t> body)
{
    // User types from 6 upwards ignore this notice silently, before its length is even checked.
    if (OwnUserType() >= 6)
        return;
    // Exactly 24 bytes are handed on; whatever follows them in a longer body is left out.
    if (auto copy = CopyBody(body, 24))
        PostToMain(WM_VLT_UNHANDLED_NOTICE, std::move(copy));
    else
        LogShort("RecvUnhandledNotice", body.size());
}

void CVLTLinkExchanges::ProcessAccountExtraResponse(std::span<const uint8_t> body)
{
    // The number fills bytes 12 to 15 and the text starts at 16. A body of exactly 16 bytes is
    // accepted and simply brings no text.
    if (body.size() < 16)
        return LogShort("ProcessAccountExtraResponse", body.size());
    // Number and text are replaced under one lock, so neither getter can read a value that is half
    // written.
    std::lock_guard<std::mutex> guard(m_extraLock);
    m_extraNumber = static_cast<int32_t>(vlt::BodyU32(body, 12));
    m_extraText = vlt::BodyTail(body, 16, body.size(), 200);
}

int32_t CVLTLinkExchanges::GetAccountExtraNumber() const
{
    std::lock_guard<std::mutex> guard(m_extraLock);
    return m_extraNumber;
}

// Returns a copy made under the lock. A reference would let the caller read the string while the
// next response overwrites it.
std::string CVLTLinkExchanges::GetAccountExtraText() const
{
    std::lock_guard<std::mutex> guard(m_extraLock);
    return m_extraText;
}

void CVLTLinkExchanges::ProcessEchoRequest(std::span<const uint8_t> body)
{
    if (body.empty())
        return LogShort("ProcessEchoRequest", body.size());
    // The first byte of the request is passed back in the answer; the rest of the body is not
    // looked at.
    m_link.SendFrame(vlt::BuildEchoResponse(body[0]));
}

void CVLTLinkExchanges::ProcessFlockFileShared(std::span<const uint8_t> body)
{
    PostRecordToMain<FLOCK_FILE_SHARE_NOTICE>("ProcessFlockFileShared", body, WM_VLT_FLOCK_FILE_SHARED);
}

void CVLTLinkExchanges::ProcessFlockAlbumUploaded(std::span<const uint8_t> body)
{
    PostRecordToMain<FLOCK_ALBUM_NOTICE>("ProcessFlockAlbumUploaded", body, WM_VLT_FLOCK_ALBUM_UPLOADED);
}

// ---- Bulletins and product information ------------------------------------------------------------

void CVLTLinkExchanges::ProcessSetFlockBulletinRequest(const std::string& bulletin, const std::string& flockId)
{
    m_link.SendFrame(vlt::BuildSetFlockBulletin(OwnAccount(), bulletin, flockId));
}

// Sends only. The local copy of the bulletin is not touched until
// ProcessModifyChatBulletinResponse learns that the server accepted the change.
void CVLTLinkExchanges::ProcessModifyChatBulletinRequest(const USER_CHAT_BULLETIN& bulletin)
{
    m_link.SendFrame(vlt::BuildModifyChatBulletin(bulletin));
}

void CVLTLinkExchanges::ProcessUserProductInfoRequest(const std::string& account)
{
    m_link.SendFrame(vlt::BuildIdRequest(MSG_USER_PRODUCT_INFO_REQ, account));
}

void CVLTLinkExchanges::ProcessUserChatBulletinResponse(std::span<const uint8_t> body)
{
    auto bulletin = std::make_unique<USER_CHAT_BULLETIN>();
    if (!DecodeRecord(body, *bulletin))
        return LogShort("ProcessUserChatBulletinResponse", body.size());
    // Copied out of the record now, because the record is moved away when it is posted.
    const std::string account = vlt::FieldText(bulletin->account);
    // For user type 1 our own bulletin is data to keep, not something to show, so it is stored and
    // no window message follows. Our own account under another user type takes the same path as
    // anybody else's.
    if (OwnUserType() == 1 && IsOwn(account)) {
        CQDLogManager::WriteLog(0, "CVLTUserLink::ProcessUserChatBulletinResponse %s", vlt::texts::kOwnBulletinLog);
        m_data.SetOwnBulletin(*bulletin);
        return;
    }
    if (ReadyToShow("ProcessUserChatBulletinResponse", account))
        PostToMain(WM_VLT_USER_CHAT_BULLETIN, std::move(bulletin));
}

void CVLTLinkExchanges::ProcessModifyChatBulletinResponse(std::span<const uint8_t> body)
{
    USER_CHAT_BULLETIN bulletin;
    // The result is a 16-bit value at offset 524, so bytes 524 and 525 must be there: 526 in all.
    // DecodeRecord makes its own check on the record.
    if (body.size() < 526 || !DecodeRecord(body, bulletin))
        return LogShort("ProcessModifyChatBulletinResponse", body.size());
    // Non-zero means accepted, and the bulletin in the answer becomes the stored one. Zero means
    // refused: the stored bulletin stays and the server's text from offset 528 is shown.
    if (vlt::BodyU16(body, 524) != 0)
        m_data.SetOwnBulletin(bulletin);
    else
        m_services.PostMessageBox(vlt::BodyTail(body, 528, body.size(), kBoxText), vlt::texts::kBulletinTitle);
    // Runs after both outcomes, so the display is refreshed from the stored data after a refusal
    // as well.
    if (m_services.GetMainWindow() != nullptr)
        m_services.UpdateMyInfo();
}

void CVLTLinkExchanges::ProcessUserProductInfoResponse(std::span<const uint8_t> body)
{
    auto info = std::make_unique<USER_PRODUCT_INFO>();
    if (!DecodeRecord(body, *info))
        return LogShort("ProcessUserProductInfoResponse", body.size());
    // "||" marks a line break on the wire.
    std::string text = vlt::FieldText(info->text);
    // Both marks are two characters long, so the text keeps its length and the search resumes just
    // after the replacement. In "a||b" the mark is at 1, the text becomes a, CR, LF, b, and the
    // search goes on at 3. Of three bars in a row the first two become the break and the third
    // stays.
    for (std::size_t at = text.find("||"); at != std::string::npos; at = text.find("||", at + 2))
        text.replace(at, 2, "\r\n");
    // At most 511 characters are written back.
    vlt::CopyField(info->text, text.substr(0, 511));
    const std::string account = vlt::FieldText(info->account);
    if (ReadyToShow("ProcessUserProductInfoResponse", account))
        PostToMain(WM_VLT_USER_PRODUCT_INFO, std::move(info));
}

// ---- File servers ---------------------------------------------------------------------------------

void CVLTLinkExchanges::ProcessFileServerListResponse(std::span<const uint8_t> body)
{
    vlt::PageView page;
    // One answer may be a single page of a longer list; the records on it are added one by one to
    // the map that earlier pages have filled.
    if (!vlt::ReadPage(body, 0, sizeof(FILE_SERVER_INFO), page))
        return LogShort("ProcessFileServerListResponse", body.size());
    for (std::size_t i = 0; i < page.count; ++i) {
        auto server = std::make_unique<FILE_SERVER_INFO>(vlt::PageEntry<FILE_SERVER_INFO>(page, i));
        const std::string host = vlt::FieldText(server->address);
        // An entry without an address is skipped, and its record is freed at the end of this
        // round.
        if (host.empty())
            continue;
        // A name that does not resolve stays as it is.
        vlt::CopyField(server->address, m_data.ResolveHostAddress(host.c_str()));
        // release() gives up ownership, so from here on this function neither frees the record nor
        // may use it.
        m_data.AddToFileServerMap(server.release());     // an index already there keeps its record
    }
    // The file is written once, when the last page has been added, and not after every page.
    if (page.last)
        m_data.SaveFileServerToFile();
}

// ---- Picture and error-log requests ---------------------------------------------------------------

void CVLTLinkExchanges::ProcessUploadPictureRequest(const std::string& sender, int32_t sequence,
                                                    const std::string& pictureName)
{
    m_link.SendFrame(vlt::BuildUploadPictureRequest(OwnAccount(), sender, sequence, pictureName));
}

void CVLTLinkExchanges::SendUploadErrorMsg(int serverIndex)
{
    m_link.SendFrame(vlt::BuildUploadErrorMsg(OwnAccount(), serverIndex, CTimeValue::GetCurrentTime()));
}

void CVLTLinkExchanges::RecvUploadPictureRequest(std::span<const uint8_t> body)
{
    auto request = std::make_unique<UPLOAD_PICTURE_REQ>();
    if (!DecodeRecord(body, *request))
        return LogShort("RecvUploadPictureRequest", body.size());
    const std::string sender = vlt::FieldText(request->szSenderID);
    // The account in the request is the one that sent the picture and is now asked to upload it,
    // so it must be our own.
    if (!IsOwnLower(sender))
        return LogDropped("RecvUploadPictureRequest", sender);
    // Only a picture name of the cache's own form: 32 lower-case hex digits, looked up exactly.
    const std::string name = vlt::Md5FieldText(request->szPicName);
    // The name comes from the network, so it is checked before the main window gets to see the
    // request.
    if (!CVLTPictureCache::IsPictureName(name)) {
        CQDLogManager::WriteLog(1, "CVLTUserLink::RecvUploadPictureRequest dropped: not a picture name [%s]", name.c_str());
        return;
    }
    PostToMain(WM_VLT_UPLOAD_PICTURE_REQ, std::move(request));
}

void CVLTLinkExchanges::RecvUploadErrorMsg(std::span<const uint8_t> body)
{
    PostRecordToMain<UPLOAD_ERROR_INFO>("RecvUploadErrorMsg", body, WM_VLT_UPLOAD_ERROR_MSG);
}

// ---- Newer file-transfer signalling ---------------------------------------------------------------

void CVLTLinkExchanges::SendTransFileRequest(const TRANS_FILE_REQ& request)
{
    m_link.SendFrame(vlt::BuildTransFileRequest(request));
}

void CVLTLinkExchanges::SendTransFileResponse(const TRANS_FILE_RSP& response)
{
    m_link.SendFrame(vlt::BuildTransFileResponse(response));
}

void CVLTLinkExchanges::SendTransFileConnectRequest(const TRANS_FILE_CONNECT& connect)
{
    // Connect request and connect response share one record and one builder; only the message
    // number tells them apart.
    m_link.SendFrame(vlt::BuildTransFileConnect(MSG_TRANS_FILE_CONNECT_REQ, connect));
}

void CVLTLinkExchanges::SendTransFileConnectResponse(const TRANS_FILE_CONNECT& connect)
{
    m_link.SendFrame(vlt::BuildTransFileConnect(MSG_TRANS_FILE_CONNECT_RSP, connect));
}

void CVLTLinkExchanges::RecvTransFileRequest(std::span<const uint8_t> body)
{
    auto offer = std::make_unique<TRANS_FILE_REQ>();
    if (!DecodeRecord(body, *offer))
        return LogShort("RecvTransFileRequest", body.size());
    const std::string sender = vlt::FieldText(offer->sender);
    // Two conditions: the offer must be addressed to us, and the sender must pass as a folder id
    // before its name is handed on. The log line names the receiver in both cases.
    if (!IsOwnLower(vlt::FieldText(offer->receiver)) || !CVLTDataManager::IsValidFolderId(sender))
        return LogDropped("RecvTransFileRequest", vlt::FieldText(offer->receiver));
    // The offer is gone after this move, which is why the sender was copied out beforehand for the
    // system line.
    PostToMain(WM_VLT_TRANS_FILE_REQ, std::move(offer));
    m_services.InsertSystemMessage(0, sender, 1, vlt::texts::kOfferLine);
}

void CVLTLinkExchanges::RecvTransFileResponse(std::span<const uint8_t> body)
{
    // The member pointer settles two things for the shared helper: the record type to decode and
    // the account field to go by. A new relayed message needs a record with such a field.
    PostRelayedToMain("RecvTransFileResponse", body, &TRANS_FILE_RSP::other, WM_VLT_TRANS_FILE_RSP);
}

void CVLTLinkExchanges::RecvTransFileConnectResponse(std::span<const uint8_t> body)
{
    PostRelayedToMain("RecvTransFileConnectResponse", body, &TRANS_FILE_CONNECT::other, WM_VLT_TRANS_FILE_CONNECT_RSP);
}

void CVLTLinkExchanges::RecvTransFileConnectRequest(std::span<const uint8_t> body)
{
    PostRelayedToMain("RecvTransFileConnectRequest", body, &TRANS_FILE_CONNECT::other, WM_VLT_TRANS_FILE_CONNECT_REQ);
}

// ---- Older file-transfer signalling ---------------------------------------------------------------

void CVLTLinkExchanges::SendOldTransFileRequest(const OLD_TRANS_FILE_REQ& request)
{
    m_link.SendFrame(vlt::BuildOldTransFileRequest(request));
}

void CVLTLinkExchanges::SendOldTransFileResponse(const OLD_TRANS_FILE_RSP& response)
{
    m_link.SendFrame(vlt::BuildOldTransFileResponse(response));
}

void CVLTLinkExchanges::SendOldTransFilePageMsg(const OLD_TRANS_FILE_BLOCK_HEAD& head, const std::string& missing)
{
    m_link.SendFrame(vlt::BuildOldTransFilePage(head, missing));
}

void CVLTLinkExchanges::SendOldTransFileCancel(const OLD_TRANS_FILE_CANCEL_INFO& cancel)
{
    m_link.SendFrame(vlt::BuildOldTransFileCancel(cancel));
}

void CVLTLinkExchanges::SendOldTransFileLink(const OLD_TRANS_FILE_LINK_INFO& link)
{
    // The notice goes out half a second later, and only while this object (and so the link) still exists:
    // the thread holds no pointer of its own to either.
    auto frame = std::make_shared<vlt::Frame>(vlt::BuildOldTransFileLink(link));
    // Copied into a local so that the thread need not read a member of an object that may be gone
    // when it wakes.
    const int delayMs = m_linkNoticeDelayMs;
    StartWorker("link-notice", [frame, delayMs](std::shared_ptr<Alive> alive) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        // Taken after the sleep, so the delay blocks nobody, and held until the frame is sent, so
        // that self cannot be cleared under the lock between the test and the send.
        std::lock_guard<std::mutex> guard(alive->lock);
        if (alive->self == nullptr) {
            CQDLogManager::WriteLog(2, "CVLTUserLink::SendDelayedThread the link is gone, notice dropped");
            return;
        }
        CQDLogManager::WriteLog(2, "CVLTUserLink::SendDelayedThread send [%d]", static_cast<int>(frame->size()));
        alive->self->m_link.SendFrame(*frame);
    });
}

void CVLTLinkExchanges::RecvOldTransFileRequest(std::span<const uint8_t> body)
{
    auto offer = std::make_unique<OLD_TRANS_FILE_REQ>();
    if (!DecodeRecord(body, *offer))
        return LogShort("RecvOldTransFileRequest", body.size());
    const std::string sender = vlt::FieldText(offer->sender);
    if (!IsOwnLower(vlt::FieldText(offer->receiver)) || !CVLTDataManager::IsValidFolderId(sender))
        return LogDropped("RecvOldTransFileRequest", vlt::FieldText(offer->receiver));
    // Read before the move, since offer is null afterwards. An offer of kind 6 is posted like the
    // others but adds no line to the conversation.
    const bool picture = offer->kind == 6;
    PostToMain(WM_VLT_OLD_TRANS_FILE_REQ, std::move(offer));
    if (!picture)
        m_services.InsertSystemMessage(0, sender, 1, vlt::texts::kOfferLine);
}

void CVLTLinkExchanges::RecvOldTransFileResponse(std::span<const uint8_t> body)
{
    PostRelayedToMain("RecvOldTransFileResponse", body, &OLD_TRANS_FILE_RSP::other, WM_VLT_OLD_TRANS_FILE_RSP);
}

void CVLTLinkExchanges::RecvOldTransFilePageMsg(std::span<const uint8_t> body)
{
    OLD_TRANS_FILE_BLOCK_HEAD head;
    if (!DecodeRecord(body, head))
        return LogShort("RecvOldTransFilePageMsg", body.size());
    // A page state names the transfer's sender (the client it goes to) second.
    if (!IsOwnLower(vlt::FieldText(head.receiver)))
        return LogDropped("RecvOldTransFilePageMsg", vlt::FieldText(head.receiver));
    // Head, text and a NUL must fit the 2,048-byte record; a longer text is no page message.
    if (head.textLength > kPageBuffer - sizeof head - 1) {
        CQDLogManager::WriteLog(1, "CVLTUserLink::RecvOldTransFilePageMsg dropped: text of %d bytes", head.textLength);
        return;
    }
    // The text length is the peer's claim, so the copy is limited to what really arrived. If the
    // head announces 500 bytes and 300 came, 300 are copied and zeros follow, while textLength in
    // the copy still says 500. Because size never exceeds the body, CopyBody cannot return nullptr
    // here.
    const std::size_t size = std::min(sizeof head + head.textLength, body.size());
    PostToMain(WM_VLT_OLD_TRANS_FILE_PAGE, CopyBody(body, size, kPageBuffer));
}

void CVLTLinkExchanges::RecvOldTransFileCancel(std::span<const uint8_t> body)
{
    auto cancel = std::make_unique<OLD_TRANS_FILE_CANCEL_INFO>();
    if (!DecodeRecord(body, *cancel))
        return LogShort("RecvOldTransFileCancel", body.size());
    // This test comes first so that our own notice ends silently; the next one would log it as
    // dropped.
    if (IsOwnLower(vlt::FieldText(cancel->account)))
        return;                                         // our own notice, echoed back
    if (!IsOwnLower(vlt::FieldText(cancel->other)))
        return LogDropped("RecvOldTransFileCancel", vlt::FieldText(cancel->other));
    PostToMain(WM_VLT_OLD_TRANS_FILE_CANCEL, std::move(cancel));
}

void CVLTLinkExchanges::RecvOldTransFileLink(std::span<const uint8_t> body)
{
    // The file's receiver tells the file's sender (offset 12) which link it opened.
    PostRelayedToMain("RecvOldTransFileLink", body, &OLD_TRANS_FILE_LINK_INFO::sender, WM_VLT_OLD_TRANS_FILE_LINK);
}

void CVLTLinkExchanges::RecvOldTransFileLinkResponse(std::span<const uint8_t> body)
{
    // The 29 bytes hold two account fields of 12 bytes each, at 0 and 12, and 5 more bytes that
    // are handed on unread.
    auto copy = CopyBody(body, 29);
    if (!copy)
        return LogShort("RecvOldTransFileLinkResponse", body.size());
    const std::string first = vlt::BodyField(body, 0, 12), second = vlt::BodyField(body, 12, 12);
    // Either account may be ours, so both ends of a transfer accept this answer. It is dropped
    // only when neither matches, and the log then names the first.
    if (!IsOwnLower(first) && !IsOwnLower(second))
        return LogDropped("RecvOldTransFileLinkResponse", first);
    PostToMain(WM_VLT_OLD_TRANS_FILE_LINK_RSP, std::move(copy));
}
