// The child-window registry with real toolkit windows offscreen: keys by kind and id, guarded entries that
// see a closing or deleted window as gone, removal only by the window an entry points at, a window closed and
// opened again within the deletion delay registered once, the main window's clean-up closing every child
// before it goes, and other threads reaching windows only through the registry's post.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "shell/ShellTestSupport.h"
#include "shell/CVLTWindowRegistry.h"
#include "support/TestSupport.h"
#include "toolkit/UIApplication.h"

namespace {

using namespace std::chrono_literals;
using controls_test::Pump;
using shell_test::WaitGui;

const char* const kLayout =
    "<Window size=\"200,120\"><VerticalLayout bkcolor=\"#FFFFFFFF\"><Label name=\"Title\" text=\"child\"/></VerticalLayout></Window>";

// A child window as the shell's windows are written: it forgets itself in the registry when it is deleted,
// and tells the main window (by handle, never by pointer) that it went.
class Child : public WindowImplBase {
public:
    Child(CVLTWindowRegistry& registry, VLTWindowKind kind, std::string id, std::atomic<int>* deleted,
          platform::HWND mainWindow = nullptr)
        : m_registry(registry), m_kind(kind), m_id(std::move(id)), m_deleted(deleted), m_main(mainWindow)
    {
    }
    ~Child() override
    {
        m_registry.Forget(m_kind, m_id, this);
        if (m_main) platform::PostMessage(m_main, WM_USER + 900, 0, 0);
        if (m_deleted) ++*m_deleted;
    }
    QString GetWindowClassName() const override { return "RegistryChild"; }
    QString GetSkinType() const override { return QString(); }
    QString GetSkinFile() const override { return QString::fromUtf8(kLayout); }

    // Made with its native window, as an opener makes it.
    static Child* Make(CVLTWindowRegistry& registry, VLTWindowKind kind, const std::string& id,
                       std::atomic<int>* deleted = nullptr, platform::HWND mainWindow = nullptr)
    {
        controls_test::App();
        auto* child = new Child(registry, kind, id, deleted, mainWindow);
        child->Create(nullptr, "child", UI_WNDSTYLE_FRAME, 0, 10, 10, 200, 120);
        return child;
    }
    int posted = 0;

private:
    CVLTWindowRegistry& m_registry;
    VLTWindowKind m_kind;
    std::string m_id;
    std::atomic<int>* m_deleted;
    platform::HWND m_main;
};

// Waits until every closed event is set, while the GUI loop runs the delayed deletions.
bool WaitClosed(const std::vector<std::shared_ptr<platform::ManualResetEvent>>& events)
{
    for (const auto& event : events)
        if (!toolkit::WaitPumpingEvents(*event, 5s)) return false;
    return true;
}

TEST(CVLTWindowRegistry, FindsAddsAndForgetsByKindAndId)
{
    controls_test::App();
    CVLTWindowRegistry registry;
    std::atomic<int> deleted{0};
    const std::string friendKey = CVLTWindowRegistry::ConversationKey(0, "10086");
    const std::string flockKey = CVLTWindowRegistry::ConversationKey(1, "10086");
    EXPECT_EQ(friendKey, "0-10086");
    EXPECT_EQ(CVLTWindowRegistry::RequestKey("888", "bob"), "888-bob");

    Child* friendChat = Child::Make(registry, VLTWindowKind::ChatInterface, friendKey, &deleted);
    Child* flockChat = Child::Make(registry, VLTWindowKind::ChatInterface, flockKey, &deleted);
    Child* second = Child::Make(registry, VLTWindowKind::ChatInterface, friendKey, &deleted);
    Child* card = Child::Make(registry, VLTWindowKind::ShowInfoInterface, "10086", &deleted);
    Child* about = Child::Make(registry, VLTWindowKind::AbortInterface, "", &deleted);

    const struct {
        const char* what;
        VLTWindowKind kind;
        std::string id;
        Child* window;
        int result;
    } adds[] = {
        {"friend chat", VLTWindowKind::ChatInterface, friendKey, friendChat, 0},
        {"flock chat with the same id text", VLTWindowKind::ChatInterface, flockKey, flockChat, 0},
        {"second window for the friend", VLTWindowKind::ChatInterface, friendKey, second, -1},
        {"the same window again", VLTWindowKind::ChatInterface, friendKey, friendChat, 0},
        {"card under the account", VLTWindowKind::ShowInfoInterface, "10086", card, 0},
        {"single slot ignores the id", VLTWindowKind::AbortInterface, "anything", about, 0},
        {"null window", VLTWindowKind::UserSearchInterface, "", nullptr, -1},
    };
    for (const auto& a : adds) EXPECT_EQ(registry.Add(a.kind, a.id, a.window), a.result) << a.what;

    EXPECT_EQ(registry.Find(VLTWindowKind::ChatInterface, friendKey), friendChat) << "the first window stays";
    EXPECT_EQ(registry.Find(VLTWindowKind::ChatInterface, flockKey), flockChat);
    EXPECT_EQ(registry.Find(VLTWindowKind::ShowInfoInterface, "10086"), card);
    EXPECT_EQ(registry.Find(VLTWindowKind::AbortInterface, ""), about);
    EXPECT_EQ(registry.FindAs<Child>(VLTWindowKind::AbortInterface, "other"), about);
    EXPECT_EQ(registry.Find(VLTWindowKind::ChatInterface, "0-nobody"), nullptr);
    EXPECT_EQ(registry.Find(VLTWindowKind::AddUserReqInterface, "10086"), nullptr) << "kinds do not share keys";
    EXPECT_EQ(registry.Size(), 4u);
    EXPECT_EQ(registry.Ids(VLTWindowKind::ChatInterface), (std::vector<std::string>{friendKey, flockKey}));

    // Only the window an entry points at removes it.
    EXPECT_EQ(registry.Forget(VLTWindowKind::ChatInterface, friendKey, second), -1);
    EXPECT_EQ(registry.Find(VLTWindowKind::ChatInterface, friendKey), friendChat);
    EXPECT_EQ(registry.Forget(VLTWindowKind::ChatInterface, friendKey, friendChat), 0);
    EXPECT_EQ(registry.Find(VLTWindowKind::ChatInterface, friendKey), nullptr);
    EXPECT_EQ(registry.Add(VLTWindowKind::ChatInterface, friendKey, second), 0) << "the key is free now";

    // A window deleted elsewhere is seen as gone at once.
    delete card;
    EXPECT_EQ(registry.Find(VLTWindowKind::ShowInfoInterface, "10086"), nullptr);
    EXPECT_FALSE(registry.Contains(VLTWindowKind::ShowInfoInterface, "10086"));

    for (Child* w : {friendChat, flockChat, second, about}) w->Close();
    ASSERT_TRUE(WaitGui([&] { return deleted == 5; }));
    EXPECT_EQ(registry.Size(), 0u);
}

TEST(CVLTWindowRegistry, WindowClosedAndReopenedWithinTheDelayIsRegisteredOnce)
{
    controls_test::App();
    CVLTWindowRegistry registry;
    std::atomic<int> deleted{0};
    const std::string key = CVLTWindowRegistry::ConversationKey(0, "bob");
    auto make = [&]() -> CWindowWnd* { return Child::Make(registry, VLTWindowKind::ChatInterface, key, &deleted); };

    CWindowWnd* first = registry.Open(VLTWindowKind::ChatInterface, key, make);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(registry.Open(VLTWindowKind::ChatInterface, key, make), first) << "an open window is raised, not made";
    EXPECT_EQ(deleted, 0);

    first->Close();
    Pump(5);                                          // destroyed; its deletion is 100 ms away
    ASSERT_TRUE(first->IsDestroyed());
    EXPECT_EQ(registry.Find(VLTWindowKind::ChatInterface, key), nullptr) << "a closing window is not found";
    CWindowWnd* reopened = registry.Open(VLTWindowKind::ChatInterface, key, make);
    ASSERT_NE(reopened, nullptr);
    EXPECT_NE(reopened, first);

    // The first window's late deletion forgets nothing of its successor.
    ASSERT_TRUE(WaitGui([&] { return deleted == 1; }));
    EXPECT_EQ(registry.Find(VLTWindowKind::ChatInterface, key), reopened);
    EXPECT_EQ(registry.Size(VLTWindowKind::ChatInterface), 1u);

    // A window that cannot be made registers nothing.
    EXPECT_EQ(registry.Open(VLTWindowKind::FlockSetupInterface, "888", [] { return nullptr; }), nullptr);
    EXPECT_EQ(registry.Size(VLTWindowKind::FlockSetupInterface), 0u);

    ASSERT_TRUE(WaitClosed(registry.CloseKind(VLTWindowKind::ChatInterface)));
    EXPECT_EQ(deleted, 2);
}

// The main window's stand-in: its clean-up closes every child through the registry before it goes.
class MainStandIn : public WindowImplBase {
public:
    MainStandIn(CVLTWindowRegistry& registry, std::atomic<int>* deleted) : m_registry(registry), m_deleted(deleted) {}
    ~MainStandIn() override { ++*m_deleted; }
    QString GetWindowClassName() const override { return "RegistryMain"; }
    QString GetSkinType() const override { return QString(); }
    QString GetSkinFile() const override { return QString::fromUtf8(kLayout); }
    LRESULT HandleCustomMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override
    {
        if (uMsg == WM_USER + 900) {
            ++childNotices;
            bHandled = true;
            return 0;
        }
        return WindowImplBase::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
    }
    void DeleteALL() override
    {
        childEvents = m_registry.CloseAll();
        WindowImplBase::DeleteALL();
    }
    int childNotices = 0;
    static inline std::vector<std::shared_ptr<platform::ManualResetEvent>> childEvents;

private:
    CVLTWindowRegistry& m_registry;
    std::atomic<int>* m_deleted;
};

TEST(CVLTWindowRegistry, MainWindowCleanUpClosesEveryChildBeforeItGoes)
{
    controls_test::App();
    CVLTWindowRegistry registry;
    std::atomic<int> mainDeleted{0}, childrenDeleted{0};
    auto* main = new MainStandIn(registry, &mainDeleted);
    main->Create(nullptr, "main", UI_WNDSTYLE_FRAME, 0, 10, 10, 200, 120);
    const platform::HWND mainHwnd = main->GetHWND();

    // One window of every kind, two for the keyed ones.
    int made = 0;
    for (int k = 0; k < static_cast<int>(VLTWindowKind::Count); ++k) {
        const auto kind = static_cast<VLTWindowKind>(k);
        const int copies = CVLTWindowRegistry::IsSingle(kind) ? 1 : 2;
        for (int i = 0; i < copies; ++i) {
            const std::string id = CVLTWindowRegistry::IsSingle(kind) ? "" : std::to_string(i);
            ASSERT_EQ(registry.Add(kind, id, Child::Make(registry, kind, id, &childrenDeleted, mainHwnd)), 0);
            ++made;
        }
    }
    EXPECT_EQ(registry.Size(), static_cast<std::size_t>(made));

    MainStandIn::childEvents.clear();
    main->Close();
    ASSERT_TRUE(WaitGui([&] { return mainDeleted == 1; }));
    EXPECT_EQ(MainStandIn::childEvents.size(), static_cast<std::size_t>(made)) << "every child was closed";
    EXPECT_EQ(registry.Size(), 0u);
    // The children go after the main window; each tells it by handle, which is gone: nothing is touched.
    ASSERT_TRUE(WaitClosed(MainStandIn::childEvents));
    ASSERT_TRUE(WaitGui([&] { return childrenDeleted == made; }));
    EXPECT_FALSE(platform::IsWindow(mainHwnd));
    Pump(20);
    EXPECT_EQ(childrenDeleted, made) << "no child deleted twice";
}

TEST(CVLTWindowRegistry, OtherThreadsReachWindowsOnlyThroughPosts)
{
    controls_test::App();
    CVLTWindowRegistry registry;
    std::atomic<int> deleted{0};
    const std::string key = CVLTWindowRegistry::ConversationKey(0, "bob");
    std::atomic<bool> stop{false};
    std::atomic<int> queued{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&] {
            while (!stop) {
                if (registry.Post(VLTWindowKind::ChatInterface, key, [](CWindowWnd& w) { static_cast<Child&>(w).posted++; }))
                    ++queued;
                (void)registry.FindHandle(VLTWindowKind::ChatInterface, key);
                std::this_thread::yield();
            }
        });
    }
    // The GUI thread opens and closes the conversation's window again and again meanwhile.
    int opened = 0;
    const auto until = std::chrono::steady_clock::now() + 400ms;
    while (std::chrono::steady_clock::now() < until) {
        CWindowWnd* w = registry.Open(VLTWindowKind::ChatInterface, key,
                                      [&] { return Child::Make(registry, VLTWindowKind::ChatInterface, key, &deleted); });
        ASSERT_NE(w, nullptr);
        ++opened;
        Pump(3);
        w->Close();
        Pump(3);
    }
    stop = true;
    for (auto& t : workers) t.join();
    ASSERT_TRUE(WaitGui([&] { return deleted == opened; }));
    EXPECT_GT(queued.load(), 0);
    EXPECT_EQ(registry.Size(), 0u);
}

}  // namespace
