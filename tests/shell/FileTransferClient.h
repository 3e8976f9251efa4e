// A client for file transfers without windows, on a data manager of its own: chat link with its exchanges,
// both transfer managers and the main window's transfer handlers, behind a recording main window that hands
// the transfer messages to the handlers (as CVLTMainWindowParts does) and keeps the chat lines. The chat
// window's part of an offer and of an acceptance is done the way the chat window does it. Header only, for
// the transfer tests and for the chat windows' tests that need a peer at the other end of a transfer.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "data/VLTWindowMessages.h"
#include "foundation/CQDWorkerThreads.h"
#include "link/CVLTLinkExchanges.h"
#include "link/CVLTLinkModel.h"
#include "link/CVLTOldTransFileManager.h"
#include "link/CVLTTransFileManager.h"
#include "link/CVLTUserLink.h"
#include "link/ExchangeFixture.h"
#include "link/VLTFileFrames.h"
#include "link/VLTSystemMessage.h"
#include "peer/ChatServer.h"
#include "platform/FileSystem.h"
#include "shell/CVLTFileTransferHandlers.h"
#include "shell/IVLTChatWindow.h"
#include "shell/ShellTestSupport.h"
#include "client/WindowLinkServices.h"

namespace transfer_test {

using namespace std::chrono_literals;

// The chat window of a contact as the transfer code sees it: it counts the redraws of each entry.
class StandInChatWindow : public IVLTChatWindow {
public:
    CWindowWnd* GetWindow() override { return nullptr; }
    int GetChatType() const override { return 0; }
    std::string GetChatId() const override { return id; }
    std::vector<std::pair<int, std::string>> GetConversations() const override { return {{0, id}}; }
    bool IsMinimisedOnly() const override { return false; }
    bool IsActiveWindow() const override { return true; }
    void StartFlash() override {}
    bool ShowRealWindow(const std::string&, int, int) override { return true; }
    void ShowConversation(int, const std::string&) override {}
    void FocusReceiveView() override {}
    void UpdateBanUserState(int, int32_t) override {}
    void ShowReceivedMessage(std::unique_ptr<CVLTChatHistoryInfo>, int) override {}
    void ShowUnshownMessage(std::unique_ptr<CVLTChatHistoryInfo>, int) override {}
    void AddUnShowChatMsg(const std::string&, std::unique_ptr<CVLTChatHistoryInfo>) override {}
    bool SaveAndShowFriendMsg(int, const std::string&, const CVLTChatHistoryInfo&, bool) override { return false; }
    void MarkReceipt(const std::string&, int32_t, int) override {}
    void UpdateTransFileNode(const std::string& key) override { redraws[key]++; }
    void UpdateTransFileList() override { ++rebuilds; }

    std::string id;
    std::map<std::string, int> redraws;
    int rebuilds = 0;
};

// The services of a client without windows: the link's and the exchanges' in one.
struct HeadlessServices : IVLTLinkServices, IVLTExchangeServices {
    std::atomic<platform::HWND> main{nullptr}, login{nullptr};
    platform::HWND GetMainWindow() override { return main; }
    platform::HWND GetLoginWindow() override { return login; }
    platform::HWND GetSearchWindow() override { return nullptr; }
    void PostMessageBox(const std::string&, const std::string&, int) override {}
    void PostMessageBox(const std::string&, const std::string&) override {}
    int AskOkCancel(const std::string&, const std::string&) override { return 0; }
    int ShowDueNotifyMessageBox(const std::string&, const std::string&) override { return 0; }
    void ShowUserOffline() override {}
    void UpdateChatFriendInfo() override {}
    void MarkSendFailedMessages(const std::vector<SEND_FAILED_INFO>&) override {}
    void UpdateMyInfo() override {}
    void CloseCreateFlockDialog() override {}
    void InsertSystemMessage(int chatType, const std::string& key, int kind, const std::string& text) override
    {
        ::InsertSystemMessage(main.load(), chatType, key, kind, text);
    }
};

// Boxes are counted, never shown.
struct CountingShell : CVLTShellServices {
    int ShowMessageBox(platform::HWND, const std::string& text, const std::string& title, int, int, const std::string&,
                       const std::string&) override
    {
        std::lock_guard<std::mutex> guard(lock);
        boxes.push_back(title + "|" + text);
        return 1;
    }
    int GetScreenDpi() override { return 0; }
    std::vector<std::string> Boxes()
    {
        std::lock_guard<std::mutex> guard(lock);
        return boxes;
    }
    std::mutex lock;
    std::vector<std::string> boxes;
};

inline TransFileTimings FastTimings()
{
    TransFileTimings t;
    t.recvTickMs = 1;
    t.sendTickMs = 1;
    t.linkTickMs = 5;
    t.blockPaceMs = 0;
    t.checkTickMs = 5;
    t.reaperTickMs = 5;
    t.connectTimeoutSec = 1;
    t.sweepPauseMs = 1;
    t.pageRequeryMs = 100;
    return t;
}

class Client;

// The main window of a headless client: transfer messages to the handlers, chat lines kept, every other
// payload freed the way the real window frees it.
class HeadlessMain : public platform::MessageTarget {
public:
    explicit HeadlessMain(Client& client) : m_client(client) { handle = platform::RegisterWindow(this); }
    ~HeadlessMain() override { platform::UnregisterWindow(handle); }
    platform::LRESULT OnRoutedMessage(uint32_t msg, platform::WPARAM w, platform::LPARAM l) override;
    std::vector<std::string> Lines() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lines;
    }
    std::vector<std::string> Pictures() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return pictures;
    }
    // Set: an older-protocol acceptance is kept back until ReleaseOldAcceptance, as a loaded machine can
    // start the transfer only after the receiver's link notices came. The notices handed on are counted.
    void HoldOldAcceptance() { m_holdOldAcceptance = true; }
    void ReleaseOldAcceptance();
    // The older protocol's link notices that came, as they came.
    std::vector<OLD_TRANS_FILE_LINK_INFO> OldNotices() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_oldNotices;
    }
    platform::HWND handle = nullptr;
    std::atomic<int> taskUpdates{0};
    std::atomic<int> oldLinkNotices{0};
    // A receiver's refusal of a file this client offered (newer protocol) or its cancel (older), as the main
    // window gets them.
    std::atomic<int> refusals{0};
    std::vector<std::string> pictures;

private:
    bool m_holdOldAcceptance = false;
    std::vector<std::pair<platform::WPARAM, platform::LPARAM>> m_heldAcceptances;
    Client& m_client;
    exchange_test::RecordingWindow m_others;
    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
    std::vector<OLD_TRANS_FILE_LINK_INFO> m_oldNotices;
};

class Client {
public:
    Client(const peer::ChatServer& server, TransFileTimings timings = FastTimings())
        : Client(server.Files().Port(), server.OldFiles().Port(), timings)
    {
    }
    // The file servers by their ports alone: a client in a child process of the test, which has no server.
    Client(uint16_t filePort, uint16_t oldFilePort, TransFileTimings timings = FastTimings())
        : transfers(data, timings),
          oldTransfers(data, timings),
          handlers(data, transfers, oldTransfers, [this](const std::string& contact) {
              return contact == window.id ? &window : nullptr;
          })
    {
        oldTransfers.SetServer("127.0.0.1", oldFilePort);
        vlt::CopyField(data.m_ClientOptions.VLTVersion, "3.6.5");
        link = new CVLTUserLink(model, services, testing_support::FastLinkTimings());
        link->SetExchanges(std::make_unique<CVLTLinkExchanges>(data, *link, services));
        data.SetUserLink(link);
        data.SetShellServices(&shell);
        data.SetFileTransferServices(&transfers);
        services.main = mainWindow.handle;
        data.SetMainWindow(mainWindow.handle);
        auto* server0 = new FILE_SERVER_INFO();
        server0->index = 1;
        vlt::CopyField(server0->address, "127.0.0.1");
        server0->port = filePort;
        data.AddToFileServerMap(server0);
        data.SetCurFileServerIndex(1);
    }
    ~Client()
    {
        link->StopSocket();
        CQDWorkerThreads::WaitAllDone(5s);
        transfers.Shutdown();
        oldTransfers.Shutdown();
        data.SetFileTransferServices(nullptr);
        data.SetShellServices(nullptr);
        data.SetMainWindow(nullptr);
    }

    bool LogIn(const peer::ChatServer& server, const std::string& account, const std::string& password)
    {
        return LogIn(server.Port(0), account, password);
    }
    bool LogIn(uint16_t chatPort, const std::string& account, const std::string& password)
    {
        own = account;
        data.SetLoginName(account);
        if (link->ConnectServer("127.0.0.1", chatPort) != 0 || link->InitSocket() != 0) return false;
        link->ProcessLoginRequest(account, password);
        return shell_test::WaitGui([&] { return data.GetOwnAccount() == account; }, 10s);
    }

    // The chat window's offer: the task registered under the friend, the offer sent. Not `keep`: only the
    // offer goes out, for a sender the test plays itself.
    std::string Offer(const std::string& peer, const std::string& path, int kind = 0, bool keep = true)
    {
        auto task = std::make_shared<TRANS_FILE_TASK>();
        const std::string md5 = CVLTDataManager::GetFileMD5(path);
        const uint32_t size = static_cast<uint32_t>(platform::FileSize(path));
        vlt::CopyField(task->sender, own);
        vlt::CopyField(task->receiver, peer);
        task->localPath = path;
        vlt::CopyField(task->fileName, path.substr(path.rfind('/') + 1));
        vlt::CopyField(task->md5, md5);
        const std::string key = own + "-" + peer + "-" + md5;
        vlt::CopyField(task->key, key);
        task->fileSize = size;
        task->state = 0;
        task->direction = 0;
        task->kind = kind;
        task->listed = 1;
        if (keep) transfers.AddToTransFileNodeList(peer, task);
        TRANS_FILE_REQ offer;
        vlt::CopyField(offer.sender, own);
        vlt::CopyField(offer.receiver, peer);
        offer.fileSize = size;
        vlt::CopyField(offer.fileName, vlt::FieldText(task->fileName));
        vlt::CopyMd5Field(offer.md5, md5);
        offer.partCount = vlt::GetTransLinkCount(size);
        offer.kind = kind;
        link->Exchanges()->SendTransFileRequest(offer);
        return key;
    }

    // The chat window's offer with the older protocol (a peer before version 3); `keep` as for Offer.
    std::string OfferOld(const std::string& peer, const std::string& path, bool keep = true)
    {
        auto task = std::make_shared<TRANS_FILE_TASK>();
        const uint32_t size = static_cast<uint32_t>(platform::FileSize(path));
        vlt::CopyField(task->sender, own);
        vlt::CopyField(task->receiver, peer);
        task->protocol = 1;
        task->transferNo = data.GetNextSequence() + 1000 * static_cast<int>(own[0]);
        task->localPath = path;
        vlt::CopyField(task->fileName, path.substr(path.rfind('/') + 1));
        vlt::CopyField(task->md5, CVLTDataManager::GetFileMD5(path));
        const std::string key = own + "-" + peer + "-" + std::to_string(task->transferNo);
        vlt::CopyField(task->key, key);
        task->fileSize = size;
        task->state = 0;
        task->direction = 0;
        task->listed = 1;
        if (keep) oldTransfers.AddToTransFileNodeList(peer, task);
        OLD_TRANS_FILE_REQ offer;
        vlt::CopyField(offer.sender, own);
        vlt::CopyField(offer.receiver, peer);
        offer.transferId = task->transferNo;
        offer.offerByte = ' ';
        offer.six = 6;
        offer.blockSize = 2048;
        offer.fileSize = size;
        vlt::CopyField(offer.fileName, vlt::FieldText(task->fileName));
        vlt::CopyMd5Field(offer.md5, vlt::FieldText(task->md5));
        link->Exchanges()->SendOldTransFileRequest(offer);
        return key;
    }

    // The chat window's "receive" of an older-protocol offer: path, state 3, the start, then the answer.
    // `held`: the path's first part was made to hold its name (as "接收" does); else the path is taken as
    // "另存为" takes a chosen one whose first part it could not make.
    bool AcceptOld(const std::string& key, const std::string& path, bool held = false)
    {
        if (!shell_test::WaitGui([&] { return oldTransfers.GetFromTransNodeMap(key) != nullptr; }, 10s)) return false;
        auto task = oldTransfers.GetFromTransNodeMap(key);
        task->localPath = path;
        task->madeTarget = held ? 1 : 0;
        task->state = 3;
        const int started = oldTransfers.StartTransAFile(task);
        data.SendOldTransFileResponse(*task, started == 0);
        return started == 0;
    }

    // The chat window's "receive": the path set, state 3, the acceptance sent; `held` as for AcceptOld.
    bool Accept(const std::string& key, const std::string& path, bool held = false)
    {
        if (!shell_test::WaitGui([&] { return transfers.GetFromTransNodeMap(key) != nullptr; }, 10s)) return false;
        auto task = transfers.GetFromTransNodeMap(key);
        task->localPath = path;
        task->madeTarget = held ? 1 : 0;
        task->state = 3;
        data.SendTransFileResponse(*task, true);
        return true;
    }

    // The chat window's "取消" of an own offer that is being sent, in either protocol.
    void Cancel(const std::string& key)
    {
        if (auto task = transfers.GetFromTransNodeMap(key)) {
            data.SendTransFileResponse(*task, false);
            transfers.DelFromTransFileNodeList(vlt::FieldText(task->receiver), key);
            transfers.StopTransAFile(key);
        } else if (auto oldTask = oldTransfers.GetFromTransNodeMap(key)) {
            data.SendOldTransFileCancel(*oldTask);
            oldTransfers.DelFromTransFileNodeList(vlt::FieldText(oldTask->receiver), key);
            oldTransfers.StopTransAFile(key);
        }
    }

    CVLTDataManager data;
    HeadlessServices services;
    CVLTLinkModel model{data};
    CVLTUserLink* link = nullptr;
    CountingShell shell;
    HeadlessMain mainWindow{*this};
    CVLTTransFileManager transfers;
    CVLTOldTransFileManager oldTransfers;
    StandInChatWindow window;
    CVLTFileTransferHandlers handlers;
    std::string own;
};

inline platform::LRESULT HeadlessMain::OnRoutedMessage(uint32_t msg, platform::WPARAM w, platform::LPARAM l)
{
    if (msg == WM_VLT_FILE_TASK_UPDATE) ++taskUpdates;
    if (msg == WM_VLT_OLD_TRANS_FILE_RSP && m_holdOldAcceptance) {
        m_heldAcceptances.emplace_back(w, l);
        return 1;
    }
    if (msg == WM_VLT_OLD_TRANS_FILE_LINK) {
        ++oldLinkNotices;
        std::lock_guard<std::mutex> guard(m_lock);
        m_oldNotices.push_back(*reinterpret_cast<const OLD_TRANS_FILE_LINK_INFO*>(l));
    }
    if ((msg == WM_VLT_TRANS_FILE_RSP && reinterpret_cast<const TRANS_FILE_RSP*>(l)->accepted == 0) ||
        msg == WM_VLT_OLD_TRANS_FILE_CANCEL)
        ++refusals;
    if (msg == WM_VLT_PICTURE_RECEIVED) {
        std::unique_ptr<char[]> sender(reinterpret_cast<char*>(l));
        std::lock_guard<std::mutex> guard(m_lock);
        pictures.push_back(sender.get());
        return 1;
    }
    if (m_client.handlers.HandleMessage(msg, w, l)) return 1;
    if (msg == WM_VLT_RECV_MESSAGE) {
        auto flag = std::unique_ptr<CHAT_FLAG_INFO>(reinterpret_cast<CHAT_FLAG_INFO*>(w));
        auto record = std::unique_ptr<CVLTChatHistoryInfo>(reinterpret_cast<CVLTChatHistoryInfo*>(l));
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.push_back(vlt::FieldText(flag->ChatFlag) + ":" + std::string(record->TextView()));
        return 1;
    }
    return m_others.OnRoutedMessage(msg, w, l);
}

inline void HeadlessMain::ReleaseOldAcceptance()
{
    m_holdOldAcceptance = false;
    for (const auto& [w, l] : std::exchange(m_heldAcceptances, {})) m_client.handlers.HandleMessage(WM_VLT_OLD_TRANS_FILE_RSP, w, l);
}

}  // namespace transfer_test
