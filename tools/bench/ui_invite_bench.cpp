// Opening the flock invitation window with 5,000 friends in 50 groups (the log-in benchmark's world): the
// window made, its contact tree filled with the groups and the friends placed and sorted, shown and painted
// once; beside the main window's own contact-tree build of the same records (groups, system groups, friends
// placed group by group and sorted, first paint), with the main window itself made outside the timing.
#include <benchmark/benchmark.h>

#include <QImage>

#include <string>

#include "BenchGui.h"
#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "dialogs/InviteFlockUserInterface.h"
#include "peer/ContactListFixture.h"
#include "platform/Cp936.h"
#include "shell/MainInterface.h"
#include "toolkit/CPaintManagerUI.h"
#include "toolkit/UIApplication.h"

namespace {

constexpr int kGroups = 50;
constexpr int kFriends = 5000;

// The own account and the records a log-in leaves in the data manager: 50 groups, 5,000 friends.
void FillContacts(CVLTDataManager& data)
{
    USER_DETAIL_INFO me;
    vlt::CopyField(me.user.account, "bench");
    vlt::CopyField(me.user.nickName, "Bench");
    me.user.state = 1;
    data.SetOwnUserInfo(me);
    for (int g = 1; g <= kGroups; ++g) {
        auto* group = new GROUP_INFO;
        group->groupId = g;
        vlt::CopyField(group->name, platform::Utf8StdToGbk("分组 " + std::to_string(g)));
        group->expanded = g == 1 ? 1 : 0;
        data.AddToGroupMap(group);
    }
    for (int i = 0; i < kFriends; ++i) {
        auto* info = new FRIEND_INFO;
        vlt::CopyField(info->user.account, peer::FriendId(i));
        vlt::CopyField(info->user.nickName, platform::Utf8StdToGbk("好友 " + std::to_string(i)));
        vlt::CopyField(info->user.signature, "signature");
        info->user.state = i % 3 == 0 ? 1 : 0;
        info->groupId = 1 + i % kGroups;
        data.AddToFriendMap(info);
    }
}

// Filled once for both benchmarks.
CVLTDataManager& Contacts()
{
    static CVLTDataManager data;
    static const bool filled = (FillContacts(data), true);
    (void)filled;
    return data;
}

void BM_InviteWindowOpen5000(benchmark::State& state)
{
    bench::GuiApp();
    CVLTDataManager& data = Contacts();
    for (auto _ : state) {
        auto* invite = new InviteFlockUserInterface(data);
        if (!invite->Create(nullptr, QString::fromUtf8("邀请群成员"), UI_WNDSTYLE_DIALOG, 0)) {
            state.SkipWithError("the invitation window was not made");
            return;
        }
        invite->CenterWindow();
        invite->ShowWindow(true);
        const QImage shot = invite->GetPaintManager()->Grab();
        benchmark::DoNotOptimize(shot.constBits());
        state.PauseTiming();
        invite->Close(0);
        toolkit::ProcessEventsFor(std::chrono::milliseconds(5));
        state.ResumeTiming();
    }
}

void BM_MainWindowTreeBuild5000(benchmark::State& state)
{
    bench::GuiApp();
    CVLTDataManager& data = Contacts();
    const MainInterfaceCommands commands = bench::MainCommands();
    for (auto _ : state) {
        state.PauseTiming();
        MainInterface* main = MainInterface::CreateMainWindow(data, bench::Program().GetDesktop(), commands);
        if (!main) {
            state.SkipWithError("the main window was not made");
            return;
        }
        toolkit::ProcessEventsFor(std::chrono::milliseconds(5));
        state.ResumeTiming();
        main->UpdateGroup();
        main->UpdateSysGroup();
        main->UpdateFriend();
        const QImage shot = main->GetPaintManager()->Grab();
        benchmark::DoNotOptimize(shot.constBits());
        state.PauseTiming();
        auto closed = main->GetClosedEvent();
        main->Close(0);
        toolkit::WaitPumpingEvents(*closed, std::chrono::seconds(5));
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(BM_InviteWindowOpen5000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MainWindowTreeBuild5000)->Unit(benchmark::kMillisecond)->Iterations(3);
VELINTA_GUI_BENCHMARK_MAIN()
