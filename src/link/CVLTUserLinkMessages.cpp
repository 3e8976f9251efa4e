// Chat-message exchanges of the chat link: building friend and flock messages, and the handlers of received
// messages (117, 168) and stored ones (116, 188).
#include <atomic>
#include <cstring>
#include <memory>

#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "data/VLTPictureRecords.h"
#include "data/VLTWindowMessages.h"
#include "foundation/CQDLogManager.h"
#include "link/CVLTLinkExchanges.h"
#include "link/CVLTUserLink.h"
#include "link/VLTChatMessageFrames.h"
#include "link/VLTExchangeFrames.h"

int CVLTUserLink::SendUserMessage(const std::string& receiver, const CVLTChatHistoryInfo& info)
{
    if (receiver.empty()) return -1;
    SendFrame(vlt::BuildChatMessage(MSG_USER_MESSAGE, "", receiver, info));
    return 0;
}

int CVLTUserLink::SendUploadErrorMsg(int serverIndex)
{
    CVLTLinkExchanges* exchanges = Exchanges();
    if (exchanges == nullptr) return -1;
    exchanges->SendUploadErrorMsg(serverIndex);
    return 0;
}

int CVLTUserLink::SendUploadPictureRequest(const UPLOAD_PICTURE_REQ& request)
{
    CVLTLinkExchanges* exchanges = Exchanges();
    if (exchanges == nullptr) return -1;
    exchanges->ProcessUploadPictureRequest(vlt::FieldText(request.szSenderID), request.nSequence,
                                           vlt::Md5FieldText(request.szPicName));
    return 0;
}

int CVLTUserLink::SendTransFileAnswer(uint16_t type, const std::vector<uint8_t>& body)
{
    if (type != MSG_TRANS_FILE_RSP && type != MSG_OLD_TRANS_FILE_RSP && type != MSG_OLD_TRANS_FILE_CANCEL) return -1;
    if (!GetSocket()) return -1;
    SendFrame(vlt::BuildFrame(type, body));
    return 0;
}

int CVLTUserLink::SendFlockMessage(const std::string& flockId, const CVLTChatHistoryInfo& info)
{
    if (flockId.empty()) return -1;
    SendFrame(vlt::BuildChatMessage(MSG_FLOCK_MESSAGE, flockId, "", info));
    return 0;
}

void CVLTUserLink::RecvUserMassage(const vlt::FrameView& f) { HandleChatMessage(f, false, false); }
void CVLTUserLink::RecvFlockMessage(const vlt::FrameView& f) { HandleChatMessage(f, true, false); }
void CVLTUserLink::ProcessKeepMsgResponse(const vlt::FrameView& f) { HandleChatMessage(f, false, true); }
void CVLTUserLink::ProcessFlockKeepMsgResponse(const vlt::FrameView& f) { HandleChatMessage(f, true, true); }

void CVLTUserLink::HandleChatMessage(const vlt::FrameView& f, bool flock, bool stored)
{
    auto record = std::make_unique<CVLTChatHistoryInfo>();
    vlt::ChatMessageHead head;
    if (!vlt::FillChatHistoryInfo(f.body, record.get(), &head)) {
        CQDLogManager::WriteLog(1, "CVLTUserLink::HandleChatMessage short body [%d] type [%d]",
                                static_cast<int>(f.body.size()), f.type);
        return;
    }
    // The receiver is matched against the account the server confirmed at log-in, not the text typed
    // (which may differ in letter case), as every other exchange does.
    const std::string own = vlt::FieldText(m_model.GetOwnUserInfo().user.account);
    if (!flock && head.receiver != own) {
        CQDLogManager::WriteLog(0, stored ? "ProcessKeepMsgResponse [%s] return" : "RecvUserMassage [%s] return",
                                head.receiver.c_str());
        return;
    }
    // Nor is a flock message the user's before that (a sound server sends none): it has no history to go to.
    if (flock && own.empty()) {
        CQDLogManager::WriteLog(1, "CVLTUserLink::HandleChatMessage flock message of [%s] before the log-in's answer dropped",
                                head.flockId.c_str());
        return;
    }
    // The conversation names a folder and a table later on: it must be one usable name.
    const std::string& conversation = flock ? head.flockId : head.sender;
    if (!CVLTDataManager::IsValidFolderId(conversation)) {
        CQDLogManager::WriteLog(1, "CVLTUserLink::HandleChatMessage refused conversation [%s]", conversation.c_str());
        return;
    }
    auto flag = std::make_unique<CHAT_FLAG_INFO>();
    flag->ChatType = flock ? 1 : 0;
    vlt::CopyField(flag->ChatFlag, conversation);
    record->nMsgType = stored ? 0 : 1;

    if (stored) {
        auto item = std::make_unique<KEEP_MSG_ITEM>();
        item->chatFlag = std::move(flag);
        item->message = std::move(record);
        if (m_model.PushKeepMsg(std::move(item)) != 0)
            CQDLogManager::WriteLog(1, "CVLTUserLink::HandleChatMessage stored message of [%s] not queued",
                                    conversation.c_str());
        return;
    }
    const platform::HWND main = m_services.GetMainWindow();
    CHAT_FLAG_INFO* key = flag.release();
    CVLTChatHistoryInfo* message = record.release();
    // The server handed it out once: one the main window does not take (none yet, or it went before the post
    // reached it, as at the end of the program) waits with the stored ones instead.
    auto untaken = [key, message] {
        auto item = std::make_unique<KEEP_MSG_ITEM>();
        item->chatFlag.reset(key);
        item->message.reset(message);
        return item;
    };
    if (main == nullptr ||
        !platform::PostMessage(main, WM_VLT_RECV_MESSAGE, reinterpret_cast<platform::WPARAM>(key),
                               reinterpret_cast<platform::LPARAM>(message),
                               [alive = m_alive, untaken] { KeepUntaken(alive, untaken()); })) {
        KeepUntaken(m_alive, untaken());
        return;
    }
    // Counted until the GUI thread has handled it: a task queued behind the message runs after it (posts and
    // tasks run in order), or goes with it when the queue is dropped; either way the count comes down.
    struct Ticket {
        explicit Ticket(std::shared_ptr<std::atomic<int>> c) : count(std::move(c)) { ++*count; }
        ~Ticket() { --*count; }
        std::shared_ptr<std::atomic<int>> count;
    };
    auto ticket = std::make_shared<Ticket>(m_unstored);
    platform::PostTask([ticket] {});
}

void CVLTUserLink::KeepUntaken(const std::shared_ptr<Alive>& alive, std::unique_ptr<KEEP_MSG_ITEM> item)
{
    const std::string conversation = vlt::FieldText(item->chatFlag->ChatFlag);
    // The model outlives the link; a post dropped after the link went (nothing of the program's own ends
    // that way: its end stops the reading and hands on what was posted before the link goes) has no queue.
    std::lock_guard<std::mutex> guard(alive->lock);
    if (alive->link == nullptr) {
        CQDLogManager::WriteLog(1, "CVLTUserLink::HandleChatMessage message of [%s] not taken by the main window after the link went: dropped",
                                conversation.c_str());
        return;
    }
    CQDLogManager::WriteLog(0, "CVLTUserLink::HandleChatMessage message of [%s] not taken by the main window: kept with the stored ones",
                            conversation.c_str());
    if (alive->link->m_model.PushKeepMsg(std::move(item)) != 0)
        CQDLogManager::WriteLog(1, "CVLTUserLink::HandleChatMessage message of [%s] not queued", conversation.c_str());
}
