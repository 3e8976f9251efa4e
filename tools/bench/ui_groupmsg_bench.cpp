// The batch-message window's send to 2,000 friends: from the send (the ticked friends taken, the worker
// started) to "发送完成！" in the window and its end box — 2,000 friend messages queued on the real chat link
// to the test chat server on 127.0.0.1, 2,000 history writes, 2,001 progress texts posted to the window —
// beside the same 2,000 history writes alone (the floor). Offscreen; the history store of a logged-in user
// in a temporary program folder.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>

#include "BenchGui.h"
#include "chat/GroupMsgInterface.h"
#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "data/VLTWindowMessages.h"
#include "peer/ChatServer.h"
#include "peer/ContactListFixture.h"
#include "platform/FileSystem.h"
#include "platform/MessageRouter.h"
#include "toolkit/CCheckBoxEXUI.h"
#include "toolkit/CLabelUI.h"
#include "toolkit/CRichEditUI.h"
#include "toolkit/UIApplication.h"

namespace {

constexpr int kFriends = 2000;
constexpr int kGroups = 20;

using peer::FriendId;

peer::ChatFixture Fixture()
{
    peer::ChatFixture f;
    f.accounts.push_back({"bench", "pw", "Bench", 0, 1, "", ""});
    for (int i = 0; i < kFriends; ++i) f.accounts.push_back({FriendId(i), "pw", "Friend " + std::to_string(i), 0, 0, "", ""});
    return f;
}

// One logged-in user: the test client logged in to the test server, the friend map with 2,000 friends in 20
// groups, the history store of the user's folder.
struct LoggedIn {
    LoggedIn()
    {
        bench::GuiApp();
        platform::RestartRouter();
        platform::SetGuiThread();
        char pattern[] = "/tmp/velinta-groupmsg-XXXXXX";
        home = ::mkdtemp(pattern) ? pattern : "";
        platform::SetProgramDir(home);
        ok = !home.empty() && server.Start();
        if (!ok) return;
        // The friends are filled here once the main window has taken the (empty) friend list of the log-in.
        bool listed = false;
        client.Program().MainCommands().dispatchTrace = [&listed](uint32_t msg, const char*) {
            if (msg == WM_VLT_FRIEND_LIST) listed = true;
        };
        ok = client.LogIn(server, "bench", "pw");
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (ok && !listed && std::chrono::steady_clock::now() < until) toolkit::ProcessEventsFor(std::chrono::milliseconds(2));
        client.Program().MainCommands().dispatchTrace = {};
        ok = ok && listed;
        data.ClearFriendMap();
        for (int i = 0; i < kFriends; ++i) {
            auto* info = new FRIEND_INFO;
            vlt::CopyField(info->user.account, FriendId(i));
            vlt::CopyField(info->user.nickName, "Friend " + std::to_string(i));
            info->user.state = 1;
            info->groupId = 1 + i % kGroups;
            data.AddToFriendMap(info);
        }
    }
    ~LoggedIn()
    {
        client.Close();
        data.ClearFriendMap();
        server.Stop();
        if (!home.empty()) platform::RemoveTree(home, "/tmp");
    }

    std::string home;
    peer::ChatServer server{Fixture()};
    testing_support::TestClient& client = bench::Client();
    CVLTDataManager& data = client.Data();
    bool ok = false;
};

void BM_GroupMsgSend2000(benchmark::State& state)
{
    LoggedIn user;
    if (!user.ok) return state.SkipWithError("no log-in to the test chat server");
    bool done = false;
    GroupMsgInterface::Seams seams = GroupMsgInterface::DefaultSeams();
    seams.desktop.messageBox = [&done](platform::HWND, const QString&, const QString&, int, int, const QString&,
                                       const QString&, const MessageBoxManner&) {
        done = true;
        return 1;
    };
    GroupMsgInterface* window = GroupMsgInterface::Open(user.data, user.client.Program().Registry(), seams);
    if (!window) return state.SkipWithError("no batch-message window");
    for (int g = 1; g <= kGroups; ++g)
        if (auto* box = dynamic_cast<CCheckBoxEXUI*>(window->GetPaintManager()->FindControl(QString("%1-0Check").arg(g))))
            box->Selected(true);
    if (window->GetTickedCount() != kFriends) return state.SkipWithError("not every friend ticked");
    const QString end = QString::fromUtf8("发送完成！");
    for (auto _ : state) {
        window->GetInputEdit()->SetText(QString::fromUtf8("今晚八点直播：本周行情回顾"));
        done = false;
        const auto start = std::chrono::steady_clock::now();
        window->OnBtn_Send();
        const auto deadline = start + std::chrono::seconds(120);
        while (!done && std::chrono::steady_clock::now() < deadline) toolkit::ProcessEventsFor(std::chrono::milliseconds(1));
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (!done || !window->GetNumberLabel()->GetText().contains(end)) return state.SkipWithError("the send did not end");
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
    state.SetItemsProcessed(state.iterations() * kFriends);
}
BENCHMARK(BM_GroupMsgSend2000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The floor: the same record written to the 2,000 friends' histories on one thread.
void BM_GroupMsgHistoryWrites2000(benchmark::State& state)
{
    LoggedIn user;
    if (!user.ok) return state.SkipWithError("no log-in to the test chat server");
    CVLTChatHistoryInfo record;
    record.nMsgType = CVLTChatHistoryInfo::kChat;
    record.SetSender("bench", "Bench");
    record.tmSendTime.SetTime(1704067200);
    record.nMsec = 7;
    const std::string text = "[bs007]" + GroupMsgInterface::BatchText(7, "x").substr(7) + "\xBD\xF1\xCD\xED";
    record.SetText(text.data(), static_cast<int>(text.size()));
    for (auto _ : state)
        for (int i = 0; i < kFriends; ++i) user.data.GetChatHistoryList().WriteHistory(FriendId(i), record, 0);
    state.SetItemsProcessed(state.iterations() * kFriends);
}
BENCHMARK(BM_GroupMsgHistoryWrites2000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

VELINTA_GUI_BENCHMARK_MAIN()
