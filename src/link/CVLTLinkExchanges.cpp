// The exchanges' life, dispatch and shared helpers; presence, typing, profiles and the user search.
#include "link/CVLTLinkExchanges.h"

#include <mutex>

#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "data/VLTWindowMessages.h"
#include "foundation/CQDLogManager.h"
#include "foundation/CQDWorkerThreads.h"
#include "link/VLTExchangeFrames.h"
#include "link/VLTExchangeTexts.h"

namespace {

// Frees a record handed over as a void pointer. The cast back to T is needed because deleting
// through void* is undefined, so the template argument must name the very type that was made with
// new, as USER_STATE_CHANGE is in both presence handlers.
template <class T>
void ReleaseRecord(void* p)
{
    delete static_cast<T*>(p);
}

}  // namespace

// The three references are stored, not owned, so the objects behind them must outlive this one.
// The Alive block sits on the heap behind a shared_ptr because a worker thread may still hold it
// after this object is gone.
CVLTLinkExchanges::CVLTLinkExchanges(CVLTDataManager& data, IVLTExchangeLink& link, IVLTExchangeServices& services)
    : m_data(data), m_link(link), m_services(services), m_alive(std::make_shared<Alive>())
{
    // Set before the constructor returns, so a worker started later finds a self that is not null
    // until the destructor clears it.
    m_alive->self = this;
}

// Taking the lock also waits for a worker that is using this object at that moment, since such a
// worker holds the same lock for the length of its call. The guard is released when the body ends,
// before the members are destroyed, so the mutex is not held when this object drops its share of
// the block.
CVLTLinkExchanges::~CVLTLinkExchanges()
{
    // A worker still waiting for a box, or for the delay of a link notice, finds nothing to act on.
    std::lock_guard<std::mutex> guard(m_alive->lock);
    m_alive->self = nullptr;
}

// One row per frame type. A handler is reached from Dispatch through its row alone, so a new
// exchange needs both the method and a row here. Two types may share a handler: the answers to a
// flock settings change and to a settings query both go to ProcessModifyFlockInfoResponse, and
// both account-extra types go to ProcessAccountExtraResponse.
const std::vector<CVLTLinkExchanges::Entry>& CVLTLinkExchanges::HandlerTable()
{
    // A function-local static is built once, on first use, and the language makes that safe when
    // threads race for it. Afterwards the table is read without a lock.
    static const std::vector<Entry> table = {
        {MSG_FRIEND_STATE, &CVLTLinkExchanges::ChangeFriendState},
        {MSG_FLOCK_USER_STATE, &CVLTLinkExchanges::ChangeFlockuserState},
        {MSG_INPUT_STATE, &CVLTLinkExchanges::RecvInputState},
        {MSG_MODIFY_USER_INFO_RSP, &CVLTLinkExchanges::ProcessModifyUserInfoResponse},
        {MSG_USER_DETAIL_INFO_RSP_NEW, &CVLTLinkExchanges::ProcessUserDetailInfoResponseNew},
        {MSG_USER_DETAIL_INFO_RSP, &CVLTLinkExchanges::ProcessUserDetailInfoResponse},
        {MSG_SEARCH_USER_RSP, &CVLTLinkExchanges::ProcessSearchUserResponse},
        {MSG_ADD_FRIEND_REQ, &CVLTLinkExchanges::RecvAddFriendRequest},
        {MSG_ADD_FRIEND_RSP, &CVLTLinkExchanges::RecvAddFriendResponse},
        {MSG_DEL_FRIEND_NOTICE, &CVLTLinkExchanges::ProcessDelFriendNotice},
        {MSG_CREATE_FLOCK_RSP, &CVLTLinkExchanges::ProcessCreateFlockResponse},
        {MSG_DISMISS_FLOCK_RSP, &CVLTLinkExchanges::ProcessDismissFlockResponse},
        {MSG_QUIT_FLOCK_RSP, &CVLTLinkExchanges::ProcessQuitFlockResponse},
        {MSG_FLOCK_DISMISSED, &CVLTLinkExchanges::ProcessFlockDismissed},
        {MSG_INVITE_FLOCK_USER_REQ, &CVLTLinkExchanges::RecvInviteFlockUserRequest},
        {MSG_INVITE_FLOCK_USER_RSP, &CVLTLinkExchanges::RecvInviteFlockUserResponse},
        {MSG_JOIN_FLOCK_REQ, &CVLTLinkExchanges::RecvJoinFlockRequest},
        {MSG_JOIN_FLOCK_RSP, &CVLTLinkExchanges::RecvJoinFlockResponse},
        {MSG_SET_FLOCK_ADMIN_RSP, &CVLTLinkExchanges::ProcessSetFlockAdminResponse},
        {MSG_CANCEL_FLOCK_ADMIN_RSP, &CVLTLinkExchanges::ProcessCancelFlockAdminResponse},
        {MSG_DEL_FLOCK_USER_RSP, &CVLTLinkExchanges::ProcessDelFlockUserResponse},
        {MSG_MODIFY_FLOCK_INFO_RSP, &CVLTLinkExchanges::ProcessModifyFlockInfoResponse},
        {MSG_FLOCK_INFO_RSP, &CVLTLinkExchanges::ProcessModifyFlockInfoResponse},
        {MSG_FLOCK_INFO_CHANGED, &CVLTLinkExchanges::ProcessFlockInfoChanged},
        {MSG_FLOCK_USER_JOINED, &CVLTLinkExchanges::ProcessFlockUserJoined},
        {MSG_FLOCK_USER_REMOVED, &CVLTLinkExchanges::ProcessFlockUserRemoved},
        {MSG_FLOCK_USER_QUIT, &CVLTLinkExchanges::ProcessFlockUserQuit},
        {MSG_FLOCK_ADMIN_SET, &CVLTLinkExchanges::ProcessFlockAdminSet},
        {MSG_FLOCK_ADMIN_CANCELLED, &CVLTLinkExchanges::ProcessFlockAdminCancelled},
        {MSG_FLOCK_USER_INFO_CHANGED, &CVLTLinkExchanges::ProcessFlockUserInfoChanged},
        {MSG_MODIFY_FLOCK_NICKNAME_RSP, &CVLTLinkExchanges::ProcessModifyFlockNickNameResponse},
        {MSG_BAN_FLOCK_USER_RSP, &CVLTLinkExchanges::ProcessBanFlockUserResponse},
        {MSG_FLOCK_BAN_USER_LIST_RSP, &CVLTLinkExchanges::ProcessFlockBanUserResponse},
        {MSG_LOGIN_ELSEWHERE, &CVLTLinkExchanges::ProcessKickOff},
        {MSG_SERVER_RESTART, &CVLTLinkExchanges::ProcessServerRestart},
        {MSG_UNHANDLED_NOTICE, &CVLTLinkExchanges::RecvUnhandledNotice},
        {MSG_ACCOUNT_EXTRA_RSP, &CVLTLinkExchanges::ProcessAccountExtraResponse},
        {MSG_ACCOUNT_EXTRA_RSP2, &CVLTLinkExchanges::ProcessAccountExtraResponse},
        {MSG_ECHO_REQ, &CVLTLinkExchanges::ProcessEchoRequest},
        {MSG_FLOCK_FILE_SHARED, &CVLTLinkExchanges::ProcessFlockFileShared},
        {MSG_FLOCK_ALBUM_UPLOADED, &CVLTLinkExchanges::ProcessFlockAlbumUploaded},
        {MSG_USER_CHAT_BULLETIN_RSP, &CVLTLinkExchanges::ProcessUserChatBulletinResponse},
        {MSG_MODIFY_CHAT_BULLETIN_RSP, &CVLTLinkExchanges::ProcessModifyChatBulletinResponse},
        {MSG_USER_PRODUCT_INFO_RSP, &CVLTLinkExchanges::ProcessUserProductInfoResponse},
        {MSG_FILE_SERVER_LIST_RSP, &CVLTLinkExchanges::ProcessFileServerListResponse},
        {MSG_UPLOAD_PICTURE_REQ, &CVLTLinkExchanges::RecvUploadPictureRequest},
        {MSG_UPLOAD_ERROR_MSG, &CVLTLinkExchanges::RecvUploadErrorMsg},
        {MSG_TRANS_FILE_REQ, &CVLTLinkExchanges::RecvTransFileRequest},
        {MSG_TRANS_FILE_RSP, &CVLTLinkExchanges::RecvTransFileResponse},
        {MSG_TRANS_FILE_CONNECT_RSP, &CVLTLinkExchanges::RecvTransFileConnectResponse},
        {MSG_TRANS_FILE_CONNECT_REQ, &CVLTLinkExchanges::RecvTransFileConnectRequest},
        {MSG_OLD_TRANS_FILE_REQ, &CVLTLinkExchanges::RecvOldTransFileRequest},
        {MSG_OLD_TRANS_FILE_RSP, &CVLTLinkExchanges::RecvOldTransFileResponse},
        {MSG_OLD_TRANS_FILE_BLOCK, &CVLTLinkExchanges::RecvOldTransFilePageMsg},
        {MSG_OLD_TRANS_FILE_CANCEL, &CVLTLinkExchanges::RecvOldTransFileCancel},
        {MSG_OLD_TRANS_FILE_LINK, &CVLTLinkExchanges::RecvOldTransFileLink},
        {MSG_OLD_TRANS_FILE_LINK_RSP, &CVLTLinkExchanges::RecvOldTransFileLinkResponse},
    };
    return table;
}

// Searches the table from the top and runs the first row whose type matches, on the caller's
// thread. Handlers return nothing, so true means the type belongs here, even when the handler
// dropped the body as too short or meant for someone else.
bool CVLTLinkExchanges::Dispatch(const vlt::FrameView& frame)
{
    for (const Entry& e : HandlerTable()) {
        if (e.type == frame.type) {
            (this->*e.handler)(frame.body);
            return true;
        }
    }
    // No row matched and the body was not touched, so the caller is free to treat the frame as it
    // likes.
    return false;
}

// ---- Helpers --------------------------------------------------------------------------------------

std::string CVLTLinkExchanges::OwnAccount() const { return m_data.GetOwnAccount(); }

uint8_t CVLTLinkExchanges::OwnUserType() const { return m_data.GetUserType(); }

// Exact, case-sensitive comparison. While no own account is set the answer is no; without that
// check a frame with an empty receiver field would count as addressed to this user.
bool CVLTLinkExchanges::IsOwn(std::string_view account) const
{
    const std::string own = OwnAccount();
    return !own.empty() && account == own;
}

// Both sides are lower-cased here, so callers may pass the account as it came in the frame. An
// empty own account matches nothing, as in IsOwn.
bool CVLTLinkExchanges::IsOwnLower(std::string_view account) const
{
    const std::string own = vlt::LowerAccount(OwnAccount());
    return !own.empty() && vlt::LowerAccount(account) == own;
}

// The form without payload: when there is no main window the message is dropped silently, and
// nothing has to be freed.
void CVLTLinkExchanges::PostToMain(uint32_t msg)
{
    if (const platform::HWND main = m_services.GetMainWindow())
        platform::PostMessage(main, msg, 0, 0);
}

// Sends a text as a char array of exactly `width` bytes, terminator included, so the caller picks
// a width the receiving window expects. For example a flock id of at most 15 characters goes with
// width 16.
void CVLTLinkExchanges::PostTextToMain(uint32_t msg, const std::string& text, std::size_t width)
{
    // The trailing parentheses zero the whole array, so the bytes behind a short text are defined.
    // The char[] form of unique_ptr matters too: it makes PostToMain free an undelivered payload
    // with delete[] and not with delete.
    std::unique_ptr<char[]> payload(new char[width]());
    vlt::CopyField(payload.get(), width, text);
    PostToMain(msg, std::move(payload));
}

// The work runs on another thread and may start after this object is destroyed. It therefore
// receives the shared Alive block and has to lock it and check `self` before touching anything
// here. False means that no thread was started and the work will not run.
bool CVLTLinkExchanges::StartWorker(const char* what, std::function<void(std::shared_ptr<Alive>)> work)
{
    // A local copy, so that the lambda captures the shared block by value and not `this`, which
    // could dangle by the time the thread runs.
    std::shared_ptr<Alive> alive = m_alive;
    if (CQDWorkerThreads::Start([alive, work = std::move(work)] { work(alive); }))
        return true;
    CQDLogManager::WriteLog(1, "CVLTLinkExchanges::StartWorker cannot start the %s thread", what);
    return false;
}

// ---- Presence ----------------------------------------------------------------------------------

void CVLTLinkExchanges::ChangeFriendState(std::span<const uint8_t> body)
{
    // User types 6 and up take no friend presence; the frame is dropped without a log line.
    // RecvInputState draws the same border, written there as >= 6.
    if (OwnUserType() > 5)
        return;
    // Twelve bytes of account and one state byte at offset 12 make 13. Anything shorter would put
    // the state read past the end.
    if (body.size() < 13) {
        CQDLogManager::WriteLog(1, "CVLTUserLink::ChangeFriendState short body (%d bytes)", static_cast<int>(body.size()));
        return;
    }
    CQDLogManager::WriteLog(0, "CVLTUserLink::ChangeFriendState in");
    auto change = std::make_unique<USER_STATE_CHANGE>();
    vlt::CopyField(change->account, vlt::BodyField(body, 0, 12));
    change->state = body[12];
    // Friends and flock members share one record and one window message; kind tells them apart, 0
    // for a friend and 1 for a flock member, whose flockId is then filled as well.
    change->kind = 0;
    const platform::HWND main = m_services.GetMainWindow();
    // Checked while the unique_ptr still owns the record, so leaving here frees it.
    if (main == nullptr) {
        CQDLogManager::WriteLog(0, "CVLTUserLink::ChangeFriendState out theApp.m_MainInterface is null");
        return;
    }
    // From release() on, the unique_ptr no longer frees the record. ReleaseRecord travels with it,
    // so the link has the means to delete it as its real type.
    m_link.SendToWindowAndWait(main, WM_VLT_USER_STATE_CHANGE, change.release(), ReleaseRecord<USER_STATE_CHANGE>);
}

void CVLTLinkExchanges::ChangeFlockuserState(std::span<const uint8_t> body)
{
    // Flock id in bytes 0 to 11, account in 12 to 23, state at offset 24: 25 bytes at least.
    if (body.size() < 25) {
        CQDLogManager::WriteLog(1, "CVLTUserLink::ChangeFlockuserState short body (%d bytes)", static_cast<int>(body.size()));
        return;
    }
    auto change = std::make_unique<USER_STATE_CHANGE>();
    vlt::CopyField(change->flockId, vlt::BodyField(body, 0, 12));
    vlt::CopyField(change->account, vlt::BodyField(body, 12, 12));
    change->state = body[24];
    change->kind = 1;
    const platform::HWND main = m_services.GetMainWindow();
    if (main == nullptr) {
        CQDLogManager::WriteLog(0, "CVLTUserLink::ChangeFlockuserState m_MainInterface is null");
        return;
    }
    m_link.SendToWindowAndWait(main, WM_VLT_USER_STATE_CHANGE, change.release(), ReleaseRecord<USER_STATE_CHANGE>);
    CQDLogManager::WriteLog(0, "CVLTUserLink::ChangeFlockuserState ");
}

// ---- Typing ---------------------------------------------------------------------------------------

void CVLTLinkExchanges::SendInputState(const std::string& ownAccount, const std::string& peerAccount, uint8_t state)
{
    // A hidden user sends no typing notices, since each one would show the peer that he is there.
    if (m_data.GetOnlineState() == VLT_STATE_HIDE)
        return;
    m_link.SendFrame(vlt::BuildInputState(ownAccount, peerAccount, state));
}

void CVLTLinkExchanges::RecvInputState(std::span<const uint8_t> body)
{
    // The cheap checks come first: the user type and the user's own option decide before the body
    // is decoded, so a frame that is not wanted leaves no log line either.
    if (OwnUserType() >= 6 || m_data.m_UserOptions.ShowInputState == 0)
        return;
    INPUT_STATE_INFO info;
    if (!DecodeRecord(body, info)) {
        CQDLogManager::WriteLog(1, "CVLTUserLink::RecvInputState short body (%d bytes)", static_cast<int>(body.size()));
        return;
    }
    // The receiver must be exactly the own account (the sender lower-cased it).
    if (!IsOwn(vlt::FieldText(info.receiver)))
        return;
    // The record was decoded on the stack, so a heap copy is made for the window, which handles it
    // after this method has returned.
    PostToMain(WM_VLT_INPUT_STATE, std::make_unique<INPUT_STATE_INFO>(info));
}

// ---- Profiles -------------------------------------------------------------------------------------

void CVLTLinkExchanges::ProcessModifyUserInfoRequest(const USER_DETAIL_INFO& info)
{
    m_link.SendFrame(vlt::BuildModifyUserInfo(info));
}

// The body starts with the profile record; a 16-bit result stands at offset 401 and a failure text
// from offset 405. The minimum of 403 covers the result (401 + 2).
void CVLTLinkExchanges::ProcessModifyUserInfoResponse(std::span<const uint8_t> body)
{
    USER_DETAIL_INFO info;
    if (body.size() < 403 || !DecodeRecord(body, info)) {
        CQDLogManager::WriteLog(1, "CVLTUserLink::ProcessModifyUserInfoResponse short body (%d bytes)",
                                static_cast<int>(body.size()));
        return;
    }
    // Not zero means accepted: the profile in the answer replaces the stored own one. Zero leaves
    // the stored profile as it was and shows the server's text, cut at 1024.
    if (vlt::BodyU16(body, 401) != 0)
        m_data.SetOwnUserInfo(info);
    else
        m_services.PostMessageBox(vlt::BodyTail(body, 405, body.size(), 1024), vlt::texts::kProfileTitle);
    // Runs after a refusal too, so the shown profile is refreshed from the stored one in both
    // cases.
    if (m_services.GetMainWindow() != nullptr)
        m_services.UpdateMyInfo();
}

void CVLTLinkExchanges::ProcessUserDetailInfoRequestNew(const std::string& account)
{
    m_link.SendFrame(vlt::BuildIdRequest(MSG_USER_DETAIL_INFO_REQ_NEW, account));
}

// Three things can follow from one answer: for own types above 5 the other user is filed as a
// friend, the profile goes to the window, and for own types 1 and 3 a further request may be sent.
// The last does not depend on the window being there.
void CVLTLinkExchanges::ProcessUserDetailInfoResponseNew(std::span<const uint8_t> body)
{
    auto record = std::make_unique<USER_DETAIL_INFO_NEW>();
    if (body.size() < sizeof(USER_DETAIL_INFO_NEW) || !DecodeDetailAnswer(body, *record)) {
        CQDLogManager::WriteLog(1, "CVLTUserLink::ProcessUserDetailInfoResponseNew short body (%d bytes)",
                                static_cast<int>(body.size()));
        return;
    }
    // The account, and further down the other user's type, are copied out before the record is
    // moved to the window. After that move the record must not be read here.
    const std::string account = vlt::FieldText(record->detail.user.account);
    const uint8_t ownType = OwnUserType();
    if (ownType > 5) {
        // The account must be usable as a folder name before it is filed; one that is not is
        // logged, but the profile is still offered to the window.
        if (CVLTDataManager::IsValidFolderId(account)) {
            auto* info = new FRIEND_INFO();
            info->user = record->detail.user;
            info->groupId = 0;
            m_data.AddToFriendMap(info);          // an account already there keeps its record
        } else {
            CQDLogManager::WriteLog(1, "CVLTUserLink::ProcessUserDetailInfoResponseNew unusable account [%s]", account.c_str());
        }
    }
    const uint8_t theirType = record->detail.user.userType;
    if (ReadyToShow("ProcessUserDetailInfoResponseNew", account))
        PostToMain(WM_VLT_USER_DETAIL_INFO, std::move(record));
    // The other user's type picks the follow-up: type 1 has his chat bulletin asked for, type 3
    // his product information, and other types nothing. With an own type other than 1 or 3 no
    // follow-up is sent.
    if (ownType == 1 || ownType == 3) {
        if (theirType == 1)
            m_link.SendFrame(vlt::BuildIdRequest(MSG_USER_CHAT_BULLETIN_REQ, account));
        else if (theirType == 3)
            ProcessUserProductInfoRequest(account);
    }
}

void CVLTLinkExchanges::ProcessUserDetailInfoResponse(std::span<const uint8_t> body)
{
    // Handed on as the newer record with an empty area text, so the window frees one kind of record.
    auto record = std::make_unique<USER_DETAIL_INFO_NEW>();
    // The body is cut to the older record's size, so extra bytes cannot end up in the fields that
    // only the newer record has. The min is also needed because first() with more than the span
    // holds is undefined.
    if (!DecodeDetailAnswer(body.first(std::min(body.size(), sizeof(USER_DETAIL_INFO))), *record)) {
        CQDLogManager::WriteLog(1, "CVLTUserLink::ProcessUserDetailInfoResponse short body (%d bytes)",
                                static_cast<int>(body.size()));
        return;
    }
    PostToMain(WM_VLT_USER_DETAIL_INFO, std::move(record));
}

// ---- Search ---------------------------------------------------------------------------------------

void CVLTLinkExchanges::ProcessSearchUserRequest(const SEARCH_USER_REQ& request)
{
    // Cleared before the request goes out. The other order could wipe results that arrived in
    // between, and without clearing, the old hits would mix with the new.
    m_data.ClearSearchResultMap();
    m_link.SendFrame(vlt::BuildSearchUser(request));
}

// One search is answered in several frames, one per page. Each page is stored as it comes, and the
// search window is told once, when the last page is in.
void CVLTLinkExchanges::ProcessSearchUserResponse(std::span<const uint8_t> body)
{
    // The fixed head is 32 bytes, with the total at offset 16, the page number at 20 and the
    // number of entries at 24. The entries follow it back to back.
    constexpr std::size_t kHead = 32;
    constexpr int64_t kPageSize = 25;
    if (body.size() < kHead) {
        CQDLogManager::WriteLog(1, "CVLTUserLink::ProcessSearchUserResponse short body (%d bytes)", static_cast<int>(body.size()));
        return;
    }
    const uint32_t total = vlt::BodyU32(body, 16);
    const int32_t page = static_cast<int32_t>(vlt::BodyU32(body, 20));
    const uint32_t announced = vlt::BodyU32(body, 24);
    // The entries really there: the announced number, bounded by the body.
    const std::size_t count = std::min<std::size_t>(announced, (body.size() - kHead) / sizeof(SEARCH_RESULT_INFO));
    if (count < announced)
        CQDLogManager::WriteLog(1, "CVLTUserLink::ProcessSearchUserResponse %u entries announced, %d in the body", announced,
                                static_cast<int>(count));
    for (std::size_t i = 0; i < count; ++i) {
        auto* result = new SEARCH_RESULT_INFO();
        // The decode result needs no check: count was bounded by whole records in the body, so a
        // full one is left at this offset.
        DecodeRecord(body.subspan(kHead + i * sizeof(SEARCH_RESULT_INFO)), *result);
        m_data.AddToSearchResultMap(page, result);
    }
    // Pages count from 1 and hold 25. With 60 hits, page 1 gives 0 + 25 and page 2 gives 25 + 25,
    // neither of them 60; page 3 gives 50 + 10 = 60 and is the last. Page 5 ends the search
    // whatever the total, and a total of 0 ends it at once. The announced number is used, not
    // count, so a body cut short still lets the search finish. The 64-bit sum keeps an odd page
    // number from overflowing.
    const bool last = total == 0 || page == 5 || static_cast<int64_t>(total) == (static_cast<int64_t>(page) - 1) * kPageSize + announced;
    if (!last)
        return;
    if (const platform::HWND window = m_services.GetSearchWindow())
        platform::PostMessage(window, WM_VLT_SEARCH_RESULT, 0, 0);
}
