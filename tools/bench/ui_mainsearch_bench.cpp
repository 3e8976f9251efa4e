// The main window's friend search per keystroke over the 5,000-friend contact list of the test fixture:
// MainInterface::SearchFriend, which runs the data manager's search and fills and labels the result page,
// painted; beside the anchor, the same search plus a QTreeWidget showing the same result rows (name and
// marked key as text, painted at the same size), and the data manager's search alone. An iteration is the
// whole sequence of keystrokes (12 keys), the same searches in each. After each key the events it left are
// handled, as the program's event loop does before the next key comes (the rows a search replaced are freed
// there).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QTreeWidget>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchGui.h"
#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "peer/ChatFixture.h"
#include "peer/ContactListFixture.h"
#include "platform/Cp936.h"
#include "platform/FileSystem.h"
#include "platform/MessageRouter.h"
#include "shell/MainInterface.h"
#include "toolkit/CEditUI.h"
#include "toolkit/CPaintManagerUI.h"
#include "toolkit/CTabLayoutUI.h"
#include "toolkit/WindowImplBase.h"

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
        main = MainInterface::CreateMainWindow(data, bench::Program().GetDesktop(), bench::MainCommands());
        edit = main ? static_cast<CEditUI*>(main->FindControl("SearchUserEdit")) : nullptr;
        if (main) {
            // Shown and laid out as the user sees it, so that the result page has its place and its rows are painted.
            main->ShowWindow(true, false);
            if (auto* pages = static_cast<CTabLayoutUI*>(main->FindControl("MainSearchOrShowTab"))) pages->SelectItem(1);
            main->GetPaintManager()->UpdateLayout();
            place = main->GetSearchTree()->GetPos();
        }
    }
    ~Fixture()
    {
        if (main) main->DestroyWindow();
        // The closed window is freed now, while the data it shows still exists (not by the program at exit).
        WindowImplBase::DeleteClosedWindows();
        std::error_code ignored;
        if (!home.empty()) std::filesystem::remove_all(home, ignored);
    }
    // The result page as the screen gets it: the main window painted over the search tree's place.
    void PaintResults()
    {
        main->GetPaintManager()->UpdateLayout();   // as painting the window does first
        const QRect place = main->GetSearchTree()->GetPos();
        if (target.size() != place.size()) target = QImage(place.size(), QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&target);
        main->GetWidget()->render(&painter, QPoint(), QRegion(place));
    }
    std::string home;
    QImage target;
    CVLTDataManager data;
    MainInterface* main = nullptr;
    CEditUI* edit = nullptr;
    QRect place;   // the result page's place in the window
};

Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

// Each iteration types the whole sequence of keystrokes, so every benchmark does the same searches.
void BM_DataManagerSearchAlone(benchmark::State& state)
{
    Fixture& f = Shared();
    std::size_t hits = 0;
    for (auto _ : state) {
        for (const std::string& key : kKeystrokes) {
            auto found = f.data.GetSearchFromFriendMap(key.c_str());
            hits += found ? found->size() : 0;
            benchmark::DoNotOptimize(found);
        }
    }
    state.counters["hits_per_key"] = static_cast<double>(hits) / static_cast<double>(state.iterations() * kKeystrokes.size());
}
BENCHMARK(BM_DataManagerSearchAlone)->Unit(benchmark::kMicrosecond);

void BM_MainWindowSearchFriend(benchmark::State& state)
{
    Fixture& f = Shared();
    if (!f.main || !f.edit) {
        state.SkipWithError("no main window");
        return;
    }
    std::size_t rows = 0;
    for (auto _ : state) {
        for (const std::string& key : kKeystrokes) {
            f.edit->SetText(QString::fromStdString(key));
            f.main->SearchFriend();
            rows += static_cast<std::size_t>(f.main->GetSearchTree()->GetCount());
            f.PaintResults();
            QCoreApplication::processEvents();
        }
    }
    state.counters["rows_per_key"] = static_cast<double>(rows) / static_cast<double>(state.iterations() * kKeystrokes.size());
}
BENCHMARK(BM_MainWindowSearchFriend)->Unit(benchmark::kMicrosecond);

void BM_SearchPlusQTreeWidget(benchmark::State& state)
{
    Fixture& f = Shared();
    if (!f.main) {
        state.SkipWithError("no main window");
        return;
    }
    const QSize size = f.place.size();
    QTreeWidget tree;
    tree.setHeaderHidden(true);
    tree.resize(size);
    QImage target(size, QImage::Format_ARGB32_Premultiplied);
    std::size_t rows = 0;
    for (auto _ : state) {
        for (const std::string& key : kKeystrokes) {
            auto found = f.data.GetSearchFromFriendMap(key.c_str());
            tree.clear();
            QList<QTreeWidgetItem*> items;
            if (found) {
                for (const auto& [marked, info] : *found) {
                    const std::string name = vlt::FieldText(info->user.nickName);
                    items.push_back(new QTreeWidgetItem(QStringList(QString::fromStdString(
                        platform::GbkToUtf8Std(name.empty() ? vlt::FieldText(info->user.account) : name) + "(" +
                        platform::GbkToUtf8Std(marked) + ")"))));
                }
            }
            tree.addTopLevelItems(items);
            rows += static_cast<std::size_t>(tree.topLevelItemCount());
            QPainter painter(&target);
            tree.render(&painter);
            QCoreApplication::processEvents();
        }
    }
    state.counters["rows_per_key"] = static_cast<double>(rows) / static_cast<double>(state.iterations() * kKeystrokes.size());
}
BENCHMARK(BM_SearchPlusQTreeWidget)->Unit(benchmark::kMicrosecond);

}  // namespace

VELINTA_GUI_BENCHMARK_MAIN()
