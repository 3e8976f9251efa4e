// System integration: autostart, single instance, host names, processes, automatic busy and away, sounds,
// path texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "FakeShellServices.h"
#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "data/VLTAutostartEntry.h"
#include "foundation/CQDLogManager.h"
#include "platform/Autostart.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/SoundPlayer.h"
#include "platform/TcpSocket.h"
#include "platform/UserActivity.h"
#include "support/TestSupport.h"

using testing_support::TempDir;

namespace {

struct FakeActivity : platform::IUserActivity {
    uint64_t idle = 0;
    bool fullscreen = false;
    uint64_t IdleMilliseconds() override { return idle; }
    bool IsFullscreenWindowActive() override { return fullscreen; }
};

struct FakePlayer : platform::ISoundPlayer {
    std::vector<std::string> played;
    void PlayFile(const std::string& path) override { played.push_back("file:" + path); }
    void PlayResource(const std::string& name) override { played.push_back("res:" + name); }
};

// The main window as the presence code sees it: it sets the presence and shows a text.
struct PresenceShell : testing_support::FakeShellServices {
    CVLTDataManager* dm = nullptr;
    std::vector<int> states;
    std::vector<std::string> shown;
    bool HasMainWindow() override { return true; }
    void SetUserState(int state, int send) override
    {
        states.push_back(state);
        (void)send;
        dm->SetOnlineState(state, 0);   // no link in these tests
    }
    void ShowSignature(const std::string& text) override { shown.push_back(text); }
};

class SystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::SetProgramDir(m_dir.Path());
        CQDLogManager::InitLog(m_dir.Path());
        m_shell.dm = &m_dm;
        m_dm.SetShellServices(&m_shell);
        m_dm.SetUserActivity(&m_activity);
        m_dm.SetSoundPlayer(&m_player);
    }
    void TearDown() override
    {
        m_dm.SetShellServices(nullptr);
        CQDLogManager::UninitLog();
    }
    TempDir m_dir;
    FakeActivity m_activity;
    FakePlayer m_player;
    PresenceShell m_shell;
    CVLTDataManager m_dm;
};

TEST_F(SystemTest, IdleMeansAutoLeaveMinutesWithoutInput)
{
    m_dm.m_UserOptions.AutoLeaveMins = 5;
    const struct { uint64_t idle; bool want; } cases[] = {{0, false}, {299999, false}, {300000, true}, {900000, true}};
    for (const auto& c : cases) {
        m_activity.idle = c.idle;
        EXPECT_EQ(m_dm.IsIdleTimeout(), c.want) << c.idle;
    }
}

TEST_F(SystemTest, AutomaticBusyAndAwayFollowTheDesktop)
{
    USER_OPTIONS& o = m_dm.m_UserOptions;
    o.AutoBusy = o.AutoLeave = 1;
    o.AutoLeaveMins = 5;
    vlt::CopyField(o.AutoReplyMsg, "back soon");
    USER_DETAIL_INFO me;
    vlt::CopyField(me.user.signature, "my sign");
    m_dm.SetOwnUserInfo(me);
    const auto tick = [&] {
        m_dm.CheckAutoBusy();
        m_dm.CheckAutoLeave();
        return static_cast<int>(m_dm.GetOnlineState());
    };
    struct Step { int startState; bool manualAway; bool fullscreen; uint64_t idle; int want; };
    const Step steps[] = {
        {1, false, true, 0, 2},        // a full-screen program: busy
        {-1, false, true, 0, 2},       // stays busy while it runs
        {-1, false, false, 0, 1},      // it ended: online again
        {2, false, false, 0, 2},       // busy chosen by the user is not undone
        {1, false, false, 300000, 3},  // idle: away, with the automatic reply shown
        {-1, false, false, 0, 1},      // input again: online, with the signature shown
        {3, true, false, 0, 3},        // away chosen from the menu is not undone by input
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const Step& s = steps[i];
        if (s.startState >= 0) m_dm.SetOnlineState(s.startState, 0);
        m_dm.SetManualAway(s.manualAway);
        m_activity.fullscreen = s.fullscreen;
        m_activity.idle = s.idle;
        EXPECT_EQ(tick(), s.want) << "step " << i;
    }
    EXPECT_EQ(m_shell.shown, (std::vector<std::string>{"back soon", "my sign"}));

    o.AutoBusy = o.AutoLeave = 0;   // switched off: nothing changes
    m_dm.SetManualAway(false);
    m_dm.SetOnlineState(1, 0);
    m_activity.fullscreen = true;
    m_activity.idle = 999999;
    EXPECT_EQ(tick(), 1);
}

// Without a source of the user's activity (before the program gives its own, after it took it back) the user
// counts as present at no full-screen program, and the log says so once.
TEST_F(SystemTest, WithoutAnActivitySourceTheUserCountsAsPresent)
{
    USER_OPTIONS& o = m_dm.m_UserOptions;
    o.AutoBusy = o.AutoLeave = 1;
    o.AutoLeaveMins = 1;
    m_dm.SetUserActivity(nullptr);
    m_dm.SetOnlineState(1, 0);
    for (int tick = 0; tick < 3; ++tick) {
        m_dm.CheckAutoBusy();
        m_dm.CheckAutoLeave();
        EXPECT_FALSE(m_dm.IsIdleTimeout());
        EXPECT_FALSE(m_dm.IsHaveFullscreen());
    }
    EXPECT_EQ(m_dm.GetOnlineState(), 1);
    EXPECT_TRUE(m_shell.states.empty());
    std::string log;
    for (const auto& e : std::filesystem::recursive_directory_iterator(m_dir / "Log/Error"))
        log += testing_support::ReadFile(e.path().string());
    const std::string line = "no activity source";
    ASSERT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos) << "logged once";

    m_activity.idle = 60000;   // the program's source again: a minute without input is away
    m_dm.SetUserActivity(&m_activity);
    m_dm.CheckAutoLeave();
    EXPECT_EQ(m_dm.GetOnlineState(), 3);
}

TEST_F(SystemTest, PlaysTheChosenOrTheBuiltInSound)
{
    USER_OPTIONS& o = m_dm.m_UserOptions;
    o.PlaySoundWhenOnline = 1;
    o.PlaySoundWhenUserMsg = 1;
    o.PlaySoundWhenFlockMsg = 0;
    vlt::CopyField(o.SoundFileUserMsg, "/snd/\xC4\xE3.wav");
    for (int event : {0, 1, 2, 3, -1}) m_dm.MessagePrompt(event);
    EXPECT_EQ(m_player.played, (std::vector<std::string>{"res:sounds/164.wav", "file:/snd/\xE4\xBD\xA0.wav"}));
}

TEST_F(SystemTest, AutostartAndTheSingleInstanceLock)
{
    TempDir home;
    setenv("XDG_CONFIG_HOME", home.Path().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home.Path().c_str(), 1);
    chmod(home.Path().c_str(), 0700);
    m_dm.SetAutoRun();
    m_dm.SetAutoRun();
    const std::vector<std::string> command = {platform::ExecutablePath(), "--home", m_dir.Path()};
    EXPECT_EQ(vlt::AutostartCommand(m_dir.Path()), command);
    EXPECT_TRUE(platform::IsAutostartSet(vlt::AutostartName(m_dir.Path()), command));
    EXPECT_EQ(m_shell.BoxCount(), 0);
    m_dm.DeleteAutoRun();
    EXPECT_FALSE(std::filesystem::exists(platform::AutostartEntryPath(vlt::AutostartName(m_dir.Path()))));

    setenv("XDG_CONFIG_HOME", (home / "nofolder/x").c_str(), 1);
    testing_support::WriteFile(home / "nofolder", "a file, not a folder");
    m_dm.SetAutoRun();
    ASSERT_EQ(m_shell.BoxCount(), 1);
    EXPECT_EQ(m_shell.Box(0).title, "\xBE\xAF\xB8\xE6");

    EXPECT_FALSE(m_dm.CheckSingleInstance());   // the first copy
    EXPECT_FALSE(m_dm.CheckSingleInstance());   // still this process
}

// Each program folder has an entry of its own that starts that folder: switching it off in one folder
// leaves another's, and the entry older versions shared between folders goes when the folder it started
// (the one a start without --home uses) switches its own on or off.
TEST_F(SystemTest, EachProgramFolderHasAnAutostartEntryOfItsOwn)
{
    TempDir config, other;
    setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
    const std::string first = vlt::AutostartName(m_dir.Path());
    m_dm.SetAutoRun();
    platform::SetProgramDir(other.Path());
    const std::string second = vlt::AutostartName(other.Path());
    EXPECT_NE(first, second);
    m_dm.SetAutoRun();
    EXPECT_TRUE(platform::IsAutostartSet(second, {platform::ExecutablePath(), "--home", other.Path()}));
    m_dm.DeleteAutoRun();
    EXPECT_FALSE(std::filesystem::exists(platform::AutostartEntryPath(second)));
    EXPECT_TRUE(platform::IsAutostartSet(first, {platform::ExecutablePath(), "--home", m_dir.Path()}));

    // A relative folder names the same entry as its absolute form.
    const std::string cwd = std::filesystem::current_path().string();
    std::filesystem::current_path(other.Path());
    EXPECT_EQ(vlt::AutostartName("."), second);
    EXPECT_EQ(vlt::AutostartName("./"), second);
    std::filesystem::current_path(cwd);

    // The shared entry: kept by another folder, removed by the default folder.
    TempDir byDefault;
    const char* oldHome = std::getenv("VELINTA_HOME");
    const std::optional<std::string> savedHome = oldHome ? std::optional<std::string>(oldHome) : std::nullopt;
    setenv("VELINTA_HOME", byDefault.Path().c_str(), 1);
    ASSERT_EQ(platform::SetAutostart("VLTClient", platform::ExecutablePath()), platform::AutostartResult::Written);
    platform::SetProgramDir(other.Path());
    m_dm.DeleteAutoRun();
    EXPECT_TRUE(platform::IsAutostartSet("VLTClient", platform::ExecutablePath()));
    platform::SetProgramDir(byDefault.Path());
    m_dm.DeleteAutoRun();
    EXPECT_FALSE(std::filesystem::exists(platform::AutostartEntryPath("VLTClient")));
    if (savedHome) setenv("VELINTA_HOME", savedHome->c_str(), 1);
    else unsetenv("VELINTA_HOME");
    platform::SetProgramDir(m_dir.Path());
    EXPECT_EQ(m_shell.BoxCount(), 0);
}

TEST_F(SystemTest, ResolvesHostsAndFindsProcesses)
{
    platform::SetIPv4Resolver([](const std::string& host) -> std::optional<std::string> {
        if (host == "localhost") return "127.0.0.1";
        return std::nullopt;
    });
    EXPECT_EQ(m_dm.ResolveHostAddress("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(m_dm.ResolveHostAddress("localhost"), "127.0.0.1");
    EXPECT_EQ(m_dm.ResolveHostAddress("gw.invalid"), "gw.invalid");   // unchanged when it cannot be resolved
    platform::SetIPv4Resolver({});

    const std::string self = platform::ExecutablePath();
    EXPECT_NE(m_dm.FindProcessByName(self.substr(self.find_last_of('/') + 1).c_str()), 0);
    EXPECT_EQ(m_dm.FindProcessByName("no-such-velinta-program"), 0);
}

TEST(CVLTDataManagerText, FileNamesAndReplacements)
{
    const struct { const char* path; const char* name; } names[] = {
        {"/home/a/b.txt", "b.txt"}, {"C:\\x\\y.doc", "y.doc"}, {"mixed/dir\\f", "f"}, {"plain", "plain"},
        {"", ""}, {"dir/", ""}, {"/d/\x95\x5C.txt", "\x95\x5C.txt"},   // a GBK character ending in 0x5C
    };
    for (const auto& n : names) EXPECT_EQ(CVLTDataManager::GetFileNameFromPath(n.path), n.name) << n.path;

    const struct { std::string text, from, to, want; } replacements[] = {
        {"a-b-c", "-", "+", "a+b+c"}, {"aaa", "a", "aa", "aaaaaa"},   // a replacement holding the text ends
        {"abc", "", "x", "abc"}, {"xyx", "x", "", "y"},
    };
    for (auto r : replacements) {
        CVLTDataManager::ReplaceAll(r.text, r.from, r.to);
        EXPECT_EQ(r.text, r.want);
    }
}

}  // namespace
