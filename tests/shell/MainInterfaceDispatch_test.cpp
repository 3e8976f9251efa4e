// The main window's dispatcher: every window message of the link reaches its one handler, and every
// payload is freed exactly once, also when the message arrives while the window closes or after it went
// (LeakSanitizer and AddressSanitizer prove the freeing).
#include "app/VelintaProgram.h"
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <thread>

#include "data/CVLTChatHistoryInfo.h"
#include "data/VLTPictureRecords.h"
#include "data/VLTWindowMessages.h"
#include "link/VLTExchangeRecords.h"
#include "link/VLTLinkFrames.h"
#include "platform/FileSystem.h"
#include "shell/MainWindowTestSupport.h"
#include "shell/ShellText.h"
#include "controls/CFriendTreeUI.h"
#include "client/RecordingDesktop.h"
#include "support/TestSupport.h"

using namespace main_test;

namespace {

// One message as its poster sends it: the heap payloads and how the poster frees them when undelivered.
struct Posting {
    uint32_t msg;
    const char* handler;
    std::function<void(WPARAM&, LPARAM&, platform::DropFn&)> make;
};

template <class T>
std::function<void(WPARAM&, LPARAM&, platform::DropFn&)> Record()
{
    return [](WPARAM&, LPARAM& l, platform::DropFn& drop) {
        auto* p = new T();
        l = reinterpret_cast<LPARAM>(p);
        drop = [p] { delete p; };
    };
}

std::function<void(WPARAM&, LPARAM&, platform::DropFn&)> Text(std::size_t width, const char* content = "1001")
{
    return [width, content](WPARAM&, LPARAM& l, platform::DropFn& drop) {
        auto* p = new char[width]();
        vlt::CopyField(p, width, content);
        l = reinterpret_cast<LPARAM>(p);
        drop = [p] { delete[] p; };
    };
}

std::function<void(WPARAM&, LPARAM&, platform::DropFn&)> None()
{
    return [](WPARAM&, LPARAM&, platform::DropFn&) {};
}

std::vector<Posting> AllMessages()
{
    return {
        {WM_VLT_FRIEND_GROUP_LIST, "UpdateGroup", None()},
        {WM_VLT_SYS_GROUP_LIST, "UpdateSysGroup", None()},
        {WM_VLT_FRIEND_LIST, "UpdateFriend", None()},
        {WM_VLT_FLOCK_LIST, "UpdateFlock", None()},
        {WM_VLT_USER_DETAIL_INFO, "UpdateUserDetailInfo", Record<USER_DETAIL_INFO_NEW>()},
        {WM_VLT_FLOCK_INFO, "UpdateFlockInfo", Record<FLOCK_DETAIL_INFO>()},
        {WM_VLT_FLOCK_USER_LIST, "UpdateFlockUserList", Text(128)},
        {WM_VLT_FLOCK_REMOVED, "DealFlockRemoved", Text(16)},
        {WM_VLT_FLOCK_CREATED, "DealFlockCreated", Text(16)},
        {WM_VLT_TRANS_FILE_REQ, "DealTransFileReq", Record<TRANS_FILE_REQ>()},
        {WM_VLT_TRANS_FILE_RSP, "DealTransFileRsp", Record<TRANS_FILE_RSP>()},
        {WM_VLT_TRANS_FILE_CONNECT_RSP, "DealTransFileConnectRsp", Record<TRANS_FILE_CONNECT>()},
        {WM_VLT_RECV_MESSAGE, "DealRecvMsg",
         [](WPARAM& w, LPARAM& l, platform::DropFn& drop) {
             auto* flag = new CHAT_FLAG_INFO();
             auto* record = new CVLTChatHistoryInfo();
             w = reinterpret_cast<WPARAM>(flag);
             l = reinterpret_cast<LPARAM>(record);
             drop = [flag, record] {
                 delete flag;
                 delete record;
             };
         }},
        {WM_VLT_MAIN_TRAY, "DealMainTrayMsg", None()},
        {WM_VLT_UPDATE_VERSION, "DealUpdateVersion", Text(32768)},
        {WM_VLT_UPDATE_QUIT, "DealUpdateQuit", None()},
        {WM_VLT_INPUT_STATE, "DealInputState", Record<INPUT_STATE_INFO>()},
        {WM_VLT_ADD_FRIEND_REQ, "DealAddFriendRequest", Record<ADD_FRIEND_REQ>()},
        {WM_VLT_ADD_FRIEND_RSP, "DealAddFriendRspuest", Record<ADD_FRIEND_RSP>()},
        {WM_VLT_DEL_FRIEND_NOTICE, "DealDelFriendNotice", Record<DEL_FRIEND_NOTICE>()},
        {WM_VLT_JOIN_FLOCK_REQ, "DealJoinFlockRequest", Record<JOIN_FLOCK_REQ>()},
        {WM_VLT_JOIN_FLOCK_RSP, "DealJoinFlockResult", Record<JOIN_FLOCK_RSP>()},
        {WM_VLT_TRANS_FILE_CONNECT_REQ, "DealTransFileConnectReq", Record<TRANS_FILE_CONNECT>()},
        {WM_VLT_OLD_TRANS_FILE_REQ, "DealOldTransFileReq", Record<OLD_TRANS_FILE_REQ>()},
        {WM_VLT_OLD_TRANS_FILE_RSP, "DealOldTransFileRsp", Record<OLD_TRANS_FILE_RSP>()},
        {WM_VLT_OLD_TRANS_FILE_PAGE, "PageStateMsg", Text(2048 + 64)},
        {WM_VLT_OLD_TRANS_FILE_CANCEL, "DealOldTransFileCancel", Record<OLD_TRANS_FILE_CANCEL_INFO>()},
        {WM_VLT_OLD_TRANS_FILE_LINK, "InitTransLink", Record<OLD_TRANS_FILE_LINK_INFO>()},
        {WM_VLT_OLD_TRANS_FILE_LINK_RSP, "DealOldTransFileLinkRsp", Text(29)},
        {WM_VLT_PICTURE_RECEIVED, "DealPictureReceived", Text(33)},
        {WM_VLT_UPLOAD_PICTURE_REQ, "DealUploadPictureReq", Record<UPLOAD_PICTURE_REQ>()},
        {WM_VLT_FRIEND_TREE_REFRESH, "DealFriendTreeRefresh", None()},
        {WM_VLT_UPLOAD_ERROR_MSG, "DealUploadErrorMsg", Record<UPLOAD_ERROR_INFO>()},
        {WM_VLT_FILE_TASK_UPDATE, "DealFileTaskUpdate",
         [](WPARAM& w, LPARAM& l, platform::DropFn& drop) {
             auto* id = new char[128]();
             auto* key = new char[128]();
             w = reinterpret_cast<WPARAM>(id);
             l = reinterpret_cast<LPARAM>(key);
             drop = [id, key] {
                 delete[] id;
                 delete[] key;
             };
         }},
        {WM_VLT_USER_STATE_CHANGE, "DealUserStateChange", Record<USER_STATE_CHANGE>()},
        {WM_VLT_UNHANDLED_NOTICE, "DealUnhandledNotice", Text(24)},
        {WM_VLT_FLOCK_FILE_SHARED, "DealFlockFileShared", Record<FLOCK_FILE_SHARE_NOTICE>()},
        {WM_VLT_FLOCK_ALBUM_UPLOADED, "DealFlockAlbumUploaded", Record<FLOCK_ALBUM_NOTICE>()},
        {WM_VLT_FLOCK_BAN_USER, "UpdateFlockBanUser",
         [](WPARAM& w, LPARAM& l, platform::DropFn& drop) {
             auto* id = new char[12]();
             auto* ban = new BAN_USER_INFO();
             w = reinterpret_cast<WPARAM>(id);
             l = reinterpret_cast<LPARAM>(ban);
             drop = [id, ban] {
                 delete[] id;
                 delete ban;
             };
         }},
        {WM_VLT_USER_CHAT_BULLETIN, "UpdateUserChatBulletin", Record<USER_CHAT_BULLETIN>()},
        {WM_VLT_USER_PRODUCT_INFO, "UpdateUserProductInfo", Record<USER_PRODUCT_INFO>()},
        {WM_VLT_WARNING, "DealWarningMsg", Text(256)},
    };
}

class MainInterfaceDispatch : public ::testing::Test {
protected:
    testing_support::RecordingDesktop desktop;   // no tray
    VelintaProgram program{desktop.Get()};       // the program's parts, wired as main() wires them
protected:
    void SetUp() override
    {
        App();
        platform::RestartRouter();
        platform::SetGuiThread();
        platform::SetProgramDir(home.Path());
        desktop.SetTrayAvailable(false);
        SetOwnUser(data, "10001", "Alice", 0, 1);
        desktop.AnswerHotKeys(true);
        MainInterfaceCommands commands = program.MainCommands();
        commands.dispatchTrace = [this](uint32_t msg, const char* handler) { traced.emplace_back(msg, handler); };
        commands.logout = [this] { ++logouts; };
        // The dispatcher alone: neither the parts beside the main window nor the dialogs' request windows take
        // their messages here.
        commands.messageHook = {};
        commands.requestWindows.clear();
        main = MainInterface::CreateMainWindow(data, program.GetDesktop(), commands);
        ASSERT_NE(main, nullptr);
    }
    void TearDown() override
    {
        CloseAndDelete(main);
    }
    bool Post(HWND hwnd, const Posting& p)
    {
        WPARAM w = 0;
        LPARAM l = 0;
        platform::DropFn drop;
        p.make(w, l, drop);
        if (platform::PostMessage(hwnd, p.msg, w, l, drop)) return true;
        if (drop) drop();   // refused: the poster still owns it
        return false;
    }

    testing_support::TempDir home;
    CVLTDataManager data;
    MainInterface* main = nullptr;
    std::vector<std::pair<uint32_t, std::string>> traced;
    int logouts = 0;
};

}  // namespace

TEST_F(MainInterfaceDispatch, EveryLinkMessageReachesItsHandlerOnceAndIsFreed)
{
    const std::vector<Posting> all = AllMessages();
    // With the log-in result and the kicked-off notice below: the dispatcher's 43 and the tree refresh.
    EXPECT_EQ(all.size() + 2, 44u);
    for (const Posting& p : all) ASSERT_TRUE(Post(main->GetHWND(), p)) << p.handler;
    // The two sent from the link's receive thread.
    std::atomic<bool> sent{false};
    std::thread sender([&] {
        auto* change = new USER_STATE_CHANGE();
        platform::SendMessage(main->GetHWND(), WM_VLT_USER_STATE_CHANGE, 0, reinterpret_cast<LPARAM>(change));
        sent = true;
    });
    ASSERT_TRUE(testing_support::WaitUntil([&] {
        Pump(5);
        return sent.load();
    }, std::chrono::seconds(5)));
    sender.join();
    Pump(50);
    std::map<uint32_t, int> counts;
    for (const auto& [msg, handler] : traced) ++counts[msg];
    for (const Posting& p : all) {
        // The state change is sent twice; the two flock notices each add a system line of their flock.
        const int expected = p.msg == WM_VLT_USER_STATE_CHANGE ? 2 : p.msg == WM_VLT_RECV_MESSAGE ? 3 : 1;
        EXPECT_EQ(counts[p.msg], expected) << p.handler;
        bool named = false;
        for (const auto& [msg, handler] : traced) named = named || (msg == p.msg && handler == p.handler);
        EXPECT_TRUE(named) << p.handler;
    }
    // The kicked-off notice logs out (the start-up's restart).
    platform::PostMessage(main->GetHWND(), WM_VLT_KICKED_OFFLINE, 0, 0);
    Pump(20);
    EXPECT_EQ(logouts, 1);
}

TEST_F(MainInterfaceDispatch, LogInResultAfterAReconnection)
{
    // A refusal shows its text and logs out.
    auto* refused = new vlt::LOGIN_RESULT_INFO();
    vlt::CopyField(refused->text, shell::Gbk("密码错误"));
    platform::SendMessage(main->GetHWND(), WM_VLT_LOGIN_RESULT, 0, reinterpret_cast<LPARAM>(refused));
    EXPECT_EQ(logouts, 1);
    // Success empties the maps and the trees.
    auto* group = new GROUP_INFO();
    group->groupId = 1;
    vlt::CopyField(group->name, "g1");
    data.AddToGroupMap(group);
    main->UpdateGroup();
    ASSERT_EQ(main->GetFriendTree()->GetCount(), 1);
    auto* ok = new vlt::LOGIN_RESULT_INFO();
    vlt::CopyField(ok->text, shell::Gbk("登录成功！"));
    platform::SendMessage(main->GetHWND(), WM_VLT_LOGIN_RESULT, 0, reinterpret_cast<LPARAM>(ok));
    EXPECT_EQ(logouts, 1);
    EXPECT_EQ(main->GetFriendTree()->GetCount(), 0);
    EXPECT_EQ(data.GetFromGroupMap("1-0"), nullptr);
}

TEST_F(MainInterfaceDispatch, PayloadsArrivingWhileTheWindowClosesAreFreedOnce)
{
    const std::vector<Posting> all = AllMessages();
    const HWND hwnd = main->GetHWND();
    // Workers keep posting while the window closes and after it has gone, until the test stops them (a slow
    // close on a busy machine must not outlast their posts); accepted posts are delivered or dropped (and
    // freed), refused ones are freed by their poster.
    std::atomic<bool> stop{false};
    std::atomic<int> refused{0};
    std::vector<std::thread> workers;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int t = 0; t < 3; ++t)
        workers.emplace_back([&, t] {
            for (int round = 0; !stop.load() && std::chrono::steady_clock::now() < giveUp; ++round) {
                const Posting& p = all[(round + t * 7) % all.size()];
                if (p.msg == WM_VLT_MAIN_TRAY || p.msg == WM_VLT_UPDATE_QUIT) continue;
                const HWND target = MainInterface::CurrentHandle() ? MainInterface::CurrentHandle() : hwnd;
                if (!Post(target, p)) ++refused;
                if (round % 32 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));   // a busy link, not a flood
            }
        });
    struct Joiner {
        std::atomic<bool>& stop;
        std::vector<std::thread>& workers;
        ~Joiner()
        {
            stop = true;
            for (auto& w : workers) w.join();
        }
    } joiner{stop, workers};
    // The window closes once the workers' posts reach its handlers: on a busy machine the workers may not have
    // posted at all within a fixed spell, and a close before any post is delivered tests no delivery.
    ASSERT_TRUE(testing_support::WaitUntil([&] {
        Pump(5);
        return !traced.empty();
    }, std::chrono::seconds(30)));
    auto closed = main->GetClosedEvent();
    main->Close(0);
    ASSERT_TRUE(toolkit::WaitPumpingEvents(*closed, std::chrono::seconds(30)));
    main = nullptr;
    ASSERT_TRUE(testing_support::WaitUntil([&] { return refused.load() > 20; }, std::chrono::seconds(10)));
    stop = true;
    Pump(20);
    EXPECT_GT(traced.size(), 0u);
}
