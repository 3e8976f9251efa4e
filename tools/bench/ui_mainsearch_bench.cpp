// The main window's friend search per keystroke over the 5,000-friend contact list of the test fixture: the
// data manager's search alone (the anchor), and MainInterface::SearchFriend, which runs it and fills and
// labels the search results.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchGui.h"
#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "peer/ChatFixture.h"
#include "peer/ContactListFixture.h"
#include "platform/FileSystem.h"
#include "platform/MessageRouter.h"
#include "shell/MainInterface.h"
#include "toolkit/CEditUI.h"

namespace {

// The texts a user types, one per keystroke: growing and shrinking account and nickname prefixes.
const std::vector<std::string> kKeystrokes = {"1", "10", "100", "1000", "100", "10", "N", "N1", "N12", "N123", "s4", "s45"};

struct Fixture {
    Fixture()
    {
        bench::GuiApp();
        char folder[] = "/tmp/velinta-bench-XXXXXX";
        if (mkdtemp(folder)) home = folder;
        platform::SetProgramDir(home);
        platform::SetGuiThread();
        MainInterface::SetTrayAvailableForTest(0);
        MainInterface::SetHotKeyRegistrar([](HWND, int, uint32_t, uint32_t, bool) { return true; });
        peer::ChatFixture fixture;
        std::string error;
        peer::ChatFixture::Parse(peer::ContactListFixtureText(), fixture, error);
        for (const peer::FixtureFriend& f : fixture.friends) {
            if (f.owner != "me") continue;
            auto* info = new FRIEND_INFO();
            vlt::CopyField(info->user.account, f.account);
            if (const peer::FixtureAccount* a = fixture.FindAccount(f.account)) {
                vlt::CopyField(info->user.nickName, a->nick);
                vlt::CopyField(info->user.signature, a->sign);
                info->user.userType = a->type;
            }
            info->groupId = f.group;
            data.AddToFriendMap(info);
        }
        USER_DETAIL_INFO me;
        vlt::CopyField(me.user.account, "me");
        me.user.state = 1;
        data.SetOwnUserInfo(me);
        data.m_UserOptions.SearchEngine = 1;
        main = MainInterface::CreateMainWindow(data);
        edit = main ? static_cast<CEditUI*>(main->FindControl("SearchUserEdit")) : nullptr;
    }
    ~Fixture()
    {
        if (main) main->DestroyWindow();
        std::error_code ignored;
        if (!home.empty()) std::filesystem::remove_all(home, ignored);
    }
    std::string home;
    CVLTDataManager data;
    MainInterface* main = nullptr;
    CEditUI* edit = nullptr;
};

Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

void BM_DataManagerSearchAlone(benchmark::State& state)
{
    Fixture& f = Shared();
    std::size_t i = 0, hits = 0;
    for (auto _ : state) {
        auto found = f.data.GetSearchFromFriendMap(kKeystrokes[i++ % kKeystrokes.size()].c_str());
        hits += found ? found->size() : 0;
        benchmark::DoNotOptimize(found);
    }
    state.counters["hits_per_key"] = benchmark::Counter(static_cast<double>(hits), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DataManagerSearchAlone)->Unit(benchmark::kMicrosecond);

void BM_MainWindowSearchFriend(benchmark::State& state)
{
    Fixture& f = Shared();
    if (!f.main || !f.edit) {
        state.SkipWithError("no main window");
        return;
    }
    std::size_t i = 0, rows = 0;
    for (auto _ : state) {
        f.edit->SetText(QString::fromStdString(kKeystrokes[i++ % kKeystrokes.size()]));
        f.main->SearchFriend();
        rows += static_cast<std::size_t>(f.main->GetSearchTree()->GetCount());
    }
    state.counters["rows_per_key"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_MainWindowSearchFriend)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
