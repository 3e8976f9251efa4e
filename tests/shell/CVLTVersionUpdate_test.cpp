// The version check and the self-update: the version answer's layout as start-up reads it, the names and
// version texts an update may use, the update step confined to the program folder, the update window against
// the test web server (download, checks, failures, stop) with its screenshot, and the update blocks a file
// server sends while start-up's update window is open, over a real version link to the peer's file server.
#include "app/VelintaProgram.h"
#include "shell/UpdateInterface.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "data/VLTWindowMessages.h"
#include "data/ZipFixture.h"
#include "foundation/CMD5.h"
#include "foundation/CQDWorkerThreads.h"
#include "peer/FileServer.h"
#include "peer/WebServer.h"
#include "platform/FileSystem.h"
#include "support/WithdrawingDesktop.h"
#include "platform/Profile.h"
#include "shell/CVLTClientApp.h"
#include "shell/CVLTUpdateStep.h"
#include "shell/CVLTVersionUpdate.h"
#include "shell/ShellTestSupport.h"
#include "shell/ShellText.h"
#include "support/TestSupport.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CTabLayoutUI.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Block = std::array<char, CVLTClientApp::kPendingUpdateSize>;

// A 902 frame of the peer's script, copied into a pending-answer block as the answer handler copies it.
std::unique_ptr<Block> AnswerBlock(const peer::FileServer::VersionScript& script)
{
    const std::vector<uint8_t> body = peer::FileServer::BuildVersionAnswer(script);
    auto block = std::make_unique<Block>();
    const std::size_t n = std::min<std::size_t>(body.size(), block->size() - 9);
    std::memcpy(block->data(), "VLT \x86\x03", 6);
    (*block)[6] = static_cast<char>(body.size() & 0xFF);
    (*block)[7] = static_cast<char>(body.size() >> 8);
    std::memcpy(block->data() + 8, body.data(), n);
    return block;
}

TEST(VersionAnswer, TheLayoutStartUpReadsIsTheOneTheServerSends)
{
    peer::FileServer::VersionScript script;
    script.updateFlag = 1;
    script.version = "3.7.0";
    EXPECT_EQ(peer::FileServer::BuildVersionAnswer(script).size(), 421u);
    // No lines: the file list still begins at 415 (its count at 419, the entries at 421).
    script.files = {{"VLTClient.dat", 1, 0}, {"users/System/Old", 2, 1}};
    std::vector<uint8_t> body = peer::FileServer::BuildVersionAnswer(script);
    EXPECT_EQ(body.size(), 421u + 2 * 168);
    EXPECT_EQ(body[419], 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(body.data()) + 421), "VLTClient.dat");
    PENDING_UPDATE update = CVLTClientApp::ReadPendingUpdate(*AnswerBlock(script));
    EXPECT_EQ(update.version, "3.7.0");
    EXPECT_TRUE(update.notes.empty());
    ASSERT_EQ(update.files.size(), 2u);
    UPDATE_ENTRY second = CVLTUpdateStep::ReadEntry(update.files[1]);
    EXPECT_EQ(second.name, "users/System/Old");
    EXPECT_EQ(second.action, 2);
    EXPECT_EQ(second.kind, 1);
    // Three lines and two entries: 1,269 bytes; the kept texts come along.
    script.notes = {"a", "b", "c"};
    script.keptText1 = "0123456789abcdef0123456789abcdef";
    script.keptText2 = "second";
    EXPECT_EQ(peer::FileServer::BuildVersionAnswer(script).size(), 1269u);
    update = CVLTClientApp::ReadPendingUpdate(*AnswerBlock(script));
    EXPECT_EQ(update.notes, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(update.keptTexts[0], script.keptText1);
    EXPECT_EQ(update.keptTexts[1], "second");
    EXPECT_EQ(CVLTUpdateStep::ReadEntry(update.files[0]).name, "VLTClient.dat");
}

TEST(UpdateNames, OnlyPlainVersionsAndRelativeNamesInsideTheFolderAreUsed)
{
    const struct {
        const char* version;
        bool ok;
    } versions[] = {{"3.7.0", true}, {"3.7.0-beta_2", true}, {"", false}, {".", false}, {"..", false},
                    {"../3.7", false}, {"3 7", false}, {"3.7\"", false}, {"a/b", false}, {"12345678901234567890", false}};
    for (const auto& v : versions) EXPECT_EQ(CVLTUpdateStep::IsSafeVersionText(v.version), v.ok) << v.version;
    const struct {
        std::string name;
        std::string native;   // "" refused
    } names[] = {
        {"VLTClient.dat", "VLTClient.dat"},
        {"users\\System\\skin.zip", "users/System/skin.zip"},
        {"users/System", "users/System"},
        {"..", ""},
        {"..\\..\\etc\\passwd", ""},
        {"a/../../b", ""},
        {"./a", ""},
        {"/etc/passwd", ""},
        {"\\etc", ""},
        {"C:\\Windows", ""},
        {"a\"b", ""},
        {"a'b", ""},
        {"a\rb", ""},
        {"a//b", ""},
        {"", ""},
        {std::string(160, 'a'), ""},
        {shell::Gbk("说明.txt"), "说明.txt"},
    };
    for (const auto& n : names) EXPECT_EQ(CVLTUpdateStep::SafeRelativeName(n.name), n.native) << n.name;
}

// A program folder and an unpacked update beside it.
struct StepFolders {
    testing_support::TempDir root;
    std::string program = root / "program";
    std::string update = root / "program/users/System/Update/3.7.0";
    StepFolders()
    {
        fs::create_directories(update + "/skins/blue");
        fs::create_directories(program + "/old");
        testing_support::WriteFile(update + "/VLTClient.dat", "new data");
        testing_support::WriteFile(update + "/skins/blue/a.png", "png");
        testing_support::WriteFile(program + "/VLTClient.dat", "old data");
        testing_support::WriteFile(program + "/old/x", "x");
        testing_support::WriteFile(root / "outside", "keep");
    }
};

TEST(UpdateStep, CopiesAndDeletesOnlyInsideTheProgramFolder)
{
    StepFolders f;
    // A copy of a file, a copy of a folder, a deletion of a folder; a missing source does nothing.
    EXPECT_TRUE(CVLTUpdateStep::ApplyEntry(f.program, f.update, {1, 0, "VLTClient.dat"}));
    EXPECT_TRUE(CVLTUpdateStep::ApplyEntry(f.program, f.update, {0, 1, "skins"}));
    EXPECT_TRUE(CVLTUpdateStep::ApplyEntry(f.program, f.update, {2, 1, "old"}));
    EXPECT_TRUE(CVLTUpdateStep::ApplyEntry(f.program, f.update, {1, 0, "missing.dat"}));
    EXPECT_EQ(testing_support::ReadFile(f.program + "/VLTClient.dat"), "new data");
    EXPECT_EQ(testing_support::ReadFile(f.program + "/skins/blue/a.png"), "png");
    EXPECT_FALSE(fs::exists(f.program + "/old"));
    EXPECT_FALSE(fs::exists(f.program + "/missing.dat"));
    EXPECT_FALSE(fs::exists(f.program + "/VLTClient.dat.update-part"));
    // Names that leave the folder, also through a link inside it, are refused and touch nothing.
    fs::create_directory_symlink(f.root.Path(), f.program + "/link");
    for (const UPDATE_ENTRY& bad : std::vector<UPDATE_ENTRY>{{2, 0, "../outside"}, {2, 0, "link/outside"},
                                                             {2, 1, "/"}, {1, 0, "link/outside"}, {2, 1, "."}})
        EXPECT_FALSE(CVLTUpdateStep::ApplyEntry(f.program, f.update, bad)) << bad.name;
    EXPECT_EQ(testing_support::ReadFile(f.root / "outside"), "keep");
    EXPECT_TRUE(fs::exists(f.program));
}

TEST(UpdateStep, LeavesTheAccountsFoldersAloneAndUpdatesUsersSystem)
{
    StepFolders f;
    const auto write = [](const std::string& path, const std::string& bytes) {
        fs::create_directories(fs::path(path).parent_path());
        ASSERT_TRUE(testing_support::WriteFile(path, bytes)) << path;
    };
    write(f.program + "/users/alice/config.ini", "mine");
    write(f.program + "/users/alice/usermessages/bob", "history");
    write(f.program + "/users/System/face/old.png", "old");
    write(f.update + "/users/alice/config.ini", "theirs");
    write(f.update + "/users/System/face/new.png", "new");
    write(f.update + "/users/carol/config.ini", "theirs");
    write(f.update + "/users/readme.txt", "theirs");
    fs::create_directory_symlink(f.program + "/users/alice", f.program + "/alias");
    const struct {
        UPDATE_ENTRY entry;
        bool applied;
    } cases[] = {
        {{2, 1, "users/alice"}, false},
        {{2, 1, "users"}, false},
        {{2, 0, "users"}, false},
        {{2, 0, "users\\alice\\config.ini"}, false},
        {{2, 1, "users/alice/usermessages"}, false},
        {{1, 0, "users/alice/config.ini"}, false},
        {{1, 1, "users/alice"}, false},
        {{1, 1, "users/carol"}, false},   // an account's folder that is not there yet
        {{1, 0, "users"}, false},
        {{2, 1, "alias"}, false},         // through a link to an account's folder
        {{1, 0, "users/readme.txt"}, false},
        // The whole users folder: only its users/System part is put in place.
        {{1, 1, "users"}, false},
        {{2, 0, "users/System/face/old.png"}, true},
        {{1, 0, "VLTClient.dat"}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(CVLTUpdateStep::ApplyEntry(f.program, f.update, c.entry), c.applied) << c.entry.name;
    EXPECT_EQ(testing_support::ReadFile(f.program + "/users/alice/config.ini"), "mine");
    EXPECT_EQ(testing_support::ReadFile(f.program + "/users/alice/usermessages/bob"), "history");
    EXPECT_FALSE(fs::exists(f.program + "/users/carol"));
    EXPECT_FALSE(fs::exists(f.program + "/users/readme.txt"));
    EXPECT_EQ(testing_support::ReadFile(f.program + "/users/System/face/new.png"), "new");
    EXPECT_FALSE(fs::exists(f.program + "/users/System/face/old.png"));
    EXPECT_EQ(testing_support::ReadFile(f.program + "/VLTClient.dat"), "new data");
}

TEST(UpdateStep, TheStepProcessWaitsForTheOldProcessThenApplies)
{
    StepFolders f;
    // The "old process": a child that ends 300 ms after it was made, so the step cannot return earlier.
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        usleep(300 * 1000);
        _exit(0);
    }
    std::thread reaper([child] { waitpid(child, nullptr, 0); });
    std::vector<std::string> args = CVLTUpdateStep::BuildArguments("velinta", child, f.program, f.update,
                                                                   {{1, 0, "VLTClient.dat"}, {2, 0, "../outside"}});
    EXPECT_EQ(args[1], "--apply-update");
    EXPECT_EQ(args[5], "1:0:VLTClient.dat");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    EXPECT_EQ(CVLTUpdateStep::Main(static_cast<int>(argv.size()), argv.data(), 5s, false), 1);   // one refused
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    reaper.join();
    EXPECT_EQ(testing_support::ReadFile(f.program + "/VLTClient.dat"), "new data");
    EXPECT_EQ(testing_support::ReadFile(f.root / "outside"), "keep");
    char bad0[] = "velinta", bad1[] = "--apply-update", bad2[] = "x";
    char* badArgv[] = {bad0, bad1, bad2, bad2, bad2};
    EXPECT_EQ(CVLTUpdateStep::Main(5, badArgv, 10ms, false), 2);
}

// ---- The update window against the test web server ------------------------------------------------------

class UpdateWindow : public testing::Test {
protected:
    VelintaProgram program;   // the program's parts, wired as main() wires them
protected:
    void SetUp() override
    {
        controls_test::App();
        platform::SetProgramDir(m_dir.Path());
        ASSERT_TRUE(m_web.Start());
        CVLTDataManager& dm = GetDataManager();
        dm.SetShellServices(&m_boxes);
        vlt::CopyField(dm.m_ClientOptions.VLTVersion, "3.6.5");
        SetBases("http://" + m_web.HostPort() + "/VLT_Version_Manager", "http://" + m_web.HostPort() + "/second");
        program.VersionUpdate().SetWindowTimings({3, 20ms, 2000ms});
        GetApp().m_bRunUpdateScript.store(false);
        GetApp().SetUpdatePlan({}, std::string());
        m_zip = testing_support::MakeZip(m_dir / "made.zip", {{"VLTClient.dat", "new data"}, {"skins/a.png", "png"}});
        ASSERT_FALSE(m_zip.empty());
    }
    void TearDown() override
    {
        for (CWindowWnd* w : {static_cast<CWindowWnd*>(GetApp().m_pUpdateInterface)})
            if (w) w->Close(1);
        shell_test::WaitGui([] { return GetApp().m_pUpdateInterface == nullptr; }, 2s);
        controls_test::Pump(150);
        CQDWorkerThreads::WaitAllDone(5s);
        GetDataManager().SetShellServices(nullptr);
        m_web.Stop();
    }
    // The test file server as the data manager's current file server.
    static void UseFileServer(const peer::FileServer& files)
    {
        FILE_SERVER_INFO* server = new FILE_SERVER_INFO;
        server->index = 1;
        vlt::CopyField(server->address, "127.0.0.1");
        server->port = files.Port();
        GetDataManager().AddToFileServerMap(server);
        GetDataManager().SetCurFileServerIndex(1);
    }
    void SetBases(const std::string& first, const std::string& second)
    {
        vlt::CopyField(GetDataManager().m_ClientOptions.VersionManagerUrl1, first);
        vlt::CopyField(GetDataManager().m_ClientOptions.VersionManagerUrl2, second);
    }
    PENDING_UPDATE Update(const std::string& digest) const
    {
        PENDING_UPDATE update;
        update.version = "3.7.0";
        update.keptTexts[0] = digest;
        update.notes = {shell::Gbk("修复了文件传输中断的问题"), shell::Gbk("新增系统更新窗口"), shell::Gbk("界面细节调整")};
        std::array<char, 168> file{}, folder{};
        std::memcpy(file.data(), "VLTClient.dat", 13);
        file[160] = 1;
        std::memcpy(folder.data(), "old", 3);
        folder[160] = 2;
        folder[164] = 1;
        update.files = {file, folder};
        return update;
    }
    std::string Md5(const std::string& bytes) const
    {
        CMD5 md5;
        md5.Update(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        return md5.ToString();
    }
    std::string Archive() const { return m_dir / "users/System/Update/3.7.0.zip"; }
    std::string Unpacked() const { return m_dir / "users/System/Update/3.7.0"; }

    // The program's box, recorded.
    struct Boxes : CVLTShellServices {
        int ShowMessageBox(platform::HWND, const std::string& text, const std::string& title, int, int, const std::string&,
                           const std::string&) override
        {
            {
                std::lock_guard<std::mutex> guard(lock);
                shown.push_back(title + "|" + text);
            }
            // A held box stays open (the worker waits in it) until the test lets it go.
            while (hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return answer;
        }
        int GetScreenDpi() override { return 96; }
        std::vector<std::string> Shown()
        {
            std::lock_guard<std::mutex> guard(lock);
            return shown;
        }
        std::mutex lock;
        std::vector<std::string> shown;
        int answer = 1;
        std::atomic<bool> hold{false};
    };
    // Opens start-up's window and waits for its closing box, which is held open: the window is checked while
    // the worker waits in the box, then the box is let go (the worker ends the window).
    UpdateInterface* RunUntilBox(const PENDING_UPDATE& update, std::chrono::milliseconds wait = 10s)
    {
        m_boxes.hold.store(true);
        testing_support::WithdrawingDesktop desktop;   // made hidden, put on top, shown once
        UpdateInterface* window = UpdateInterface::Open(GetDataManager(), nullptr, update, program.VersionUpdate().WindowTimings());
        EXPECT_NE(window, nullptr);
        EXPECT_TRUE(desktop.withdrawn.empty());
        EXPECT_TRUE(shell_test::WaitGui([&] { return !m_boxes.Shown().empty(); }, wait));
        controls_test::Pump(30);
        return window;
    }
    void LetTheBoxGo()
    {
        m_boxes.hold.store(false);
        EXPECT_TRUE(shell_test::WaitGui([] { return GetApp().m_pUpdateInterface == nullptr; }));
        controls_test::Pump(150);
    }

    testing_support::TempDir m_dir;
    peer::WebServer m_web;
    Boxes m_boxes;
    std::string m_zip;
    const std::string kFailed = shell::Gbk("提示信息") + "|" + shell::Gbk("Velinta升级失败！点击重启！");
    const std::string kReady = shell::Gbk("提示信息") + "|" + shell::Gbk("Velinta升级程序准备就绪\r\n程序关闭后请等待程序自动拽起");
};

TEST_F(UpdateWindow, AnnouncedArchiveIsDownloadedCheckedUnpackedAndTheProgramEnds)
{
    m_web.SetReply("/VLT_Version_Manager/3.7.0.zip", {200, "OK", {}, m_zip});
    UpdateInterface* window = RunUntilBox(Update(Md5(m_zip)));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->GetInstallSteps(), (std::vector<int>{0, 10, 40, 70, 100}));
    EXPECT_EQ(window->GetDownLoadProgress(), 100);
    EXPECT_EQ(window->GetFileSizeText(), CVLTDataManager::GetFileSizeText(static_cast<int32_t>(m_zip.size())));
    // The shown window, before the quit closes it.
    window->GetPaintManager()->UpdateLayout();
    const std::string png = testing_support::OutputDir() + "/update-window.png";
    EXPECT_TRUE(window->GetPaintManager()->Grab().save(QString::fromStdString(png)));
    EXPECT_EQ(testing_support::ReadFile(Unpacked() + "/VLTClient.dat"), "new data");
    EXPECT_EQ(testing_support::ReadFile(Unpacked() + "/skins/a.png"), "png");
    EXPECT_EQ(vlt::FieldText(GetDataManager().m_ClientOptions.VLTVersion), "3.7.0");
    EXPECT_EQ(platform::GetPrivateProfileText("options", "VLTVersion", "", 19, m_dir / "VLTClient.ini"), "3.7.0");
    EXPECT_EQ(m_boxes.Shown(), std::vector<std::string>{kReady});
    EXPECT_TRUE(GetApp().m_bRunUpdateScript.load());
    // The quit message closes start-up's window; the request carried the program's agent.
    LetTheBoxGo();
    ASSERT_EQ(m_web.RequestCount(), 1u);
    EXPECT_EQ(m_web.Requests()[0].Header("User-Agent"), "lpload");
}

TEST_F(UpdateWindow, FailuresShowTheFailureAndLeaveNothingUnpacked)
{
    const std::string zip = m_zip;
    const struct {
        const char* name;
        std::vector<peer::WebReply> first;    // the first address's replies in order (then 404)
        std::vector<peer::WebReply> second;   // the second's
        std::string digest;                   // "" = the archive's own
        bool ok;
        std::size_t requests;
    } cases[] = {
        {"404 twice, then the archive", {{404, "Not Found", {}, "no"}, {404, "Not Found", {}, "no"}, {200, "OK", {}, zip}}, {}, "", true, 3},
        {"first address closes, the second answers", {[] { peer::WebReply r; r.closeWithoutAnswer = true; return r; }()},
         {{200, "OK", {}, zip}}, "", true, 2},
        {"content length 0", {{200, "OK", {}, ""}}, {}, "", false, 1},
        {"a short body", {[&] { peer::WebReply r{200, "OK", {}, zip}; r.sendBytes = zip.size() / 2; return r; }()}, {}, "", false, 1},
        {"another digest", {{200, "OK", {}, zip}}, {}, std::string(32, 'a'), false, 1},
        {"no digest announced", {{200, "OK", {}, zip}}, {}, "none", true, 1},
        {"a text that is no digest", {{200, "OK", {}, zip}}, {}, "3.7.0 release", true, 1},
        {"31 hex digits are no digest", {{200, "OK", {}, zip}}, {}, std::string(31, 'a'), true, 1},
        {"an upper-case digest", {{200, "OK", {}, zip}}, {}, "upper", true, 1},
        {"404 on both, three times each", {}, {}, "", false, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_web.ClearRequests();
        m_boxes.shown.clear();
        fs::remove_all(m_dir / "users/System/Update");
        GetApp().m_bRunUpdateScript.store(false);
        m_web.SetReply("/VLT_Version_Manager/3.7.0.zip", {404, "Not Found", {}, "no"});
        m_web.SetReply("/second\\3.7.0.zip", {404, "Not Found", {}, "no"});
        for (const auto& r : c.first) m_web.QueueReply("/VLT_Version_Manager/3.7.0.zip", r);
        for (const auto& r : c.second) m_web.QueueReply("/second\\3.7.0.zip", r);
        std::string digest = c.digest.empty() || c.digest == "upper" ? Md5(zip) : c.digest == "none" ? std::string() : c.digest;
        if (c.digest == "upper")
            std::transform(digest.begin(), digest.end(), digest.begin(), [](unsigned char x) { return std::toupper(x); });
        UpdateInterface* window = RunUntilBox(Update(digest));
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(m_boxes.Shown(), std::vector<std::string>{c.ok ? kReady : kFailed});
        EXPECT_EQ(fs::exists(Unpacked() + "/VLTClient.dat"), c.ok);
        EXPECT_EQ(fs::exists(Archive()), c.ok);
        EXPECT_EQ(m_web.RequestCount(), c.requests);
        EXPECT_EQ(window->GetInstallProgress(), 100);
        EXPECT_TRUE(GetApp().m_bRunUpdateScript.load());   // the step then only starts the program again
        LetTheBoxGo();
    }
}

TEST_F(UpdateWindow, ATinyArchiveShowsProgressAndClosingStopsTheDownload)
{
    // 37 bytes that are no zip: downloaded (progress 100, no division by zero), then refused by the unpacking.
    const std::string tiny(37, 'z');
    m_web.SetReply("/VLT_Version_Manager/3.7.0.zip", {200, "OK", {}, tiny});
    UpdateInterface* window = RunUntilBox(Update(Md5(tiny)));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->GetDownLoadProgress(), 100);
    EXPECT_EQ(m_boxes.Shown(), std::vector<std::string>{kFailed});
    LetTheBoxGo();
    // A server that stalls: the close button stops the download; nothing is unpacked, stored or shown.
    m_boxes.shown.clear();
    GetApp().m_bRunUpdateScript.store(false);
    fs::remove_all(m_dir / "users/System/Update");
    // The download is held back for the whole test (one try that does not give up meanwhile): the blocks
    // alone write the archive.
    program.VersionUpdate().SetWindowTimings({1, 20ms, 60000ms});
    peer::WebReply slow{200, "OK", {}, m_zip};
    slow.delay = 30s;
    m_web.SetReply("/VLT_Version_Manager/3.7.0.zip", slow);
    window = UpdateInterface::Open(GetDataManager(), nullptr, Update(Md5(m_zip)), program.VersionUpdate().WindowTimings());
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(m_web.WaitForRequests(1, 5s));
    window->GetPaintManager()->UpdateLayout();
    CControlUI* close = window->GetPaintManager()->FindControl("CloseButton");
    ASSERT_NE(close, nullptr);
    TNotifyUI click;
    click.sType = "click";
    click.pSender = close;
    window->OnClick(click);
    ASSERT_TRUE(shell_test::WaitGui([] { return GetApp().m_pUpdateInterface == nullptr; }));
    controls_test::Pump(150);
    EXPECT_TRUE(CQDWorkerThreads::WaitAllDone(5s));
    EXPECT_TRUE(m_boxes.Shown().empty());
    EXPECT_FALSE(fs::exists(Unpacked()));
    EXPECT_FALSE(GetApp().m_bRunUpdateScript.load());
}

TEST_F(UpdateWindow, NotesButtonsAndSizeChanges)
{
    // The download is held back for the whole test (one try that does not give up meanwhile): the blocks
    // alone write the archive.
    program.VersionUpdate().SetWindowTimings({1, 20ms, 60000ms});
    peer::WebReply slow{200, "OK", {}, m_zip};
    slow.delay = 30s;
    m_web.SetReply("/VLT_Version_Manager/3.7.0.zip", slow);
    UpdateInterface* window = UpdateInterface::Open(GetDataManager(), nullptr, Update(Md5(m_zip)), program.VersionUpdate().WindowTimings());
    ASSERT_NE(window, nullptr);
    CPaintManagerUI* pm = window->GetPaintManager();
    pm->UpdateLayout();
    auto* detail = dynamic_cast<CButtonUI*>(pm->FindControl("ChangeToDetailBtn"));
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->GetText(), QString::fromUtf8("修复了文件传输中断的问题 ..."));
    EXPECT_EQ(pm->FindControl("NewVersionLabel")->GetText(), "3.7.0");
    EXPECT_EQ(pm->FindControl("OldVersionLabel")->GetText(), "3.6.5");
    const int height = window->GetWindowRect().height();
    TNotifyUI click;
    click.sType = "click";
    click.pSender = detail;
    window->OnClick(click);
    EXPECT_EQ(window->GetWindowRect().height(), height + 70);
    EXPECT_EQ(dynamic_cast<CTabLayoutUI*>(pm->FindControl("UpdateContentTab"))->GetCurSel(), 1);
    EXPECT_EQ(pm->FindControl("DetailEdit")->GetText(),
              QString::fromUtf8("修复了文件传输中断的问题\n新增系统更新窗口\n界面细节调整"));   // lines joined by CR LF
    pm->UpdateLayout();
    controls_test::Pump(20);
    const std::string png = testing_support::OutputDir() + "/update-window-notes.png";
    EXPECT_TRUE(pm->Grab().save(QString::fromStdString(png)));
    click.pSender = pm->FindControl("ChangeToBriefBtn");
    window->OnClick(click);
    EXPECT_EQ(window->GetWindowRect().height(), height);
    click.pSender = pm->FindControl("MinButton");
    window->OnClick(click);
    controls_test::Pump(20);
    EXPECT_TRUE(window->GetWidget()->isMinimized());
}

// ---- Update blocks over a real version link ---------------------------------------------------------

TEST_F(UpdateWindow, UpdateBlocksAreWrittenInOrderWhileStartUpsWindowIsOpen)
{
    peer::FileServer files;
    ASSERT_TRUE(files.Start());
    // The download is held back for the whole test (one try that does not give up meanwhile): the blocks
    // alone write the archive.
    program.VersionUpdate().SetWindowTimings({1, 20ms, 60000ms});
    peer::WebReply slow{200, "OK", {}, m_zip};
    slow.delay = 30s;
    m_web.SetReply("/VLT_Version_Manager/3.7.0.zip", slow);
    UpdateInterface* window = UpdateInterface::Open(GetDataManager(), nullptr, Update(Md5(m_zip)), program.VersionUpdate().WindowTimings());
    ASSERT_NE(window, nullptr);
    // The download has opened (emptied) the archive file before the first block arrives.
    ASSERT_TRUE(testing_support::WaitUntil([&] { return m_web.RequestCount() == 1; }));
    // Three blocks served: block 0 pushed after the answer, the rest asked for.
    std::string archive(4096 * 2 + 100, '\0');
    for (std::size_t i = 0; i < archive.size(); ++i) archive[i] = static_cast<char>(i * 7);
    files.SetUpdateArchive(std::vector<uint8_t>(archive.begin(), archive.end()), true);
    GetApp().m_bStartupDone.store(true);
    CVLTVersionUpdate& update = GetApp().GetVersionUpdate();
    update.Install();
    UseFileServer(files);
    ASSERT_EQ(GetDataManager().ConnectTransFileLink(), 0);
    EXPECT_TRUE(testing_support::WaitUntil([&] { return files.UpdateBlockRequests().size() == 2; }));
    EXPECT_EQ(files.UpdateBlockRequests(), (std::vector<uint32_t>{1, 2}));
    EXPECT_TRUE(testing_support::WaitUntil([&] { return testing_support::ReadFile(Archive()) == archive; }));
    // Out of order, a count of 0 and an index past the count change nothing.
    files.SendUpdateBlock(3, 1, std::vector<uint8_t>(10, 0xEE));
    files.SendUpdateBlock(0, 0, std::vector<uint8_t>(10, 0xEE));
    files.SendUpdateBlock(2, 5, std::vector<uint8_t>(10, 0xEE));
    controls_test::Pump(200);
    EXPECT_EQ(testing_support::ReadFile(Archive()), archive);
    EXPECT_EQ(files.VersionChecks().size(), 1u);
    EXPECT_EQ(files.VersionChecks()[0][16], 1);   // no main window: not asked by the user
    GetDataManager().RetireTransFileLink();
    update.Uninstall();
    files.Stop();
}


// A check's end retires only its own link: the notice of a check that finished after the user started the
// next one leaves the new check's link working.
TEST_F(UpdateWindow, AFinishedChecksNoticeLeavesTheLinkOfALaterCheck)
{
    peer::FileServer files;
    ASSERT_TRUE(files.Start());
    CVLTVersionUpdate& update = GetApp().GetVersionUpdate();
    update.Install();
    UseFileServer(files);
    ASSERT_EQ(GetDataManager().ConnectTransFileLink(), 0);
    IVLTTransFileLink* first = GetDataManager().GetTransFileLink();
    ASSERT_EQ(GetDataManager().ConnectTransFileLink(), 0);
    IVLTTransFileLink* second = GetDataManager().GetTransFileLink();
    ASSERT_NE(second, nullptr);
    ASSERT_NE(second, first);
    EXPECT_TRUE(update.HandleMessage(WM_VLT_UPDATE_VERSION, reinterpret_cast<platform::WPARAM>(first), 0));
    EXPECT_EQ(GetDataManager().GetTransFileLink(), second);
    EXPECT_TRUE(update.HandleMessage(WM_VLT_UPDATE_VERSION, reinterpret_cast<platform::WPARAM>(second), 0));
    EXPECT_EQ(GetDataManager().GetTransFileLink(), nullptr);
    CQDWorkerThreads::WaitAllDone(5s);
    update.Uninstall();
    files.Stop();
}

TEST_F(UpdateWindow, ARunningCopyOfTheSameFileIsWarnedOfOnce)
{
    CVLTVersionUpdate update(GetDataManager(), GetApp().GetWindowRegistry(), GetApp());
    update.SetRunningCopyFinder([] { return false; });
    update.WarnOfRunningCopy();
    EXPECT_TRUE(m_boxes.Shown().empty());
    update.SetRunningCopyFinder([] { return true; });
    update.WarnOfRunningCopy();
    EXPECT_EQ(m_boxes.Shown(), std::vector<std::string>{shell::Gbk("提示") + "|" +
                                                        shell::Gbk("发现正在运行中的Velinta进程，可能会导致升级失败反复升级\r\n"
                                                                   "如果升级失败请手动关闭Velinta进程后重试")});
}

}  // namespace
