// The settings window: its layouts by own user type, every configuration row shown and saved back into
// VLTClient.ini and config.ini, the change marks of loading and of later notifications, Apply's order and
// its effects (Alt+W, the chat display mode, autostart, the profile sent), the buttons and their dialogs,
// the reduced mode, and the profile pages (the record filled byte by byte, areas, decades, birthdays).
#include "app/VelintaProgram.h"
#include "client/RecordingDesktop.h"
#include "shell/MainSetupInterface.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLineEdit>
#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "data/FixedField.h"
#include "data/VLTAutostartEntry.h"
#include "foundation/CMD5.h"
#include "platform/Autostart.h"
#include "platform/FileSystem.h"
#include "platform/Profile.h"
#include "shell/CVLTChatRouter.h"
#include "shell/CVLTClientApp.h"
#include "shell/CVLTWindowRegistry.h"
#include "shell/IVLTChatWindow.h"
#include "shell/MainWindowTestSupport.h"
#include "shell/ShellText.h"
#include "support/TestSupport.h"
#include "support/FileDialogDriver.h"
#include "support/WithdrawingDesktop.h"
#include "toolkit/CComboUI.h"
#include "toolkit/CEditUI.h"
#include "toolkit/CLabelUI.h"
#include "toolkit/COptionUI.h"
#include "toolkit/CRichEditUI.h"
#include "toolkit/CTabLayoutUI.h"
#include "toolkit/CUIHostWidget.h"

using namespace main_test;

namespace {

// The text controls (labels, buttons, options) anywhere below a container, but not a combo's items (laid out
// only in its drop-down).
std::vector<CLabelUI*> TextsUnder(CContainerUI* container)
{
    std::vector<CLabelUI*> texts;
    for (int i = 0; container && i < container->GetCount(); ++i) {
        CControlUI* item = container->GetItemAt(i);
        if (dynamic_cast<CComboUI*>(item)) continue;
        if (auto* inner = dynamic_cast<CContainerUI*>(item)) {
            const std::vector<CLabelUI*> below = TextsUnder(inner);
            texts.insert(texts.end(), below.begin(), below.end());
        } else if (auto* text = dynamic_cast<CLabelUI*>(item)) {
            texts.push_back(text);
        }
    }
    return texts;
}

std::string G(const char* utf8) { return shell::Gbk(utf8); }
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// alice's profile with nothing but her account, a nickname, user type 3 and presence 1.
USER_DETAIL_INFO AliceProfile(const char* nickUtf8)
{
    USER_DETAIL_INFO me;
    vlt::CopyField(me.user.account, "alice");
    vlt::CopyField(me.user.nickName, G(nickUtf8));
    me.user.userType = 3;
    me.user.state = 1;
    return me;
}

class RecordingChatFactory : public IVLTChatWindowFactory {
public:
    IVLTChatWindow* CreateChatWindow(int, const std::string&, const std::string&, bool, bool) override { return nullptr; }
    void ChangeChatShowMode(int mode) override { modes.push_back(mode); }
    std::vector<int> modes;
};

class Settings : public testing::Test {
protected:
    testing_support::RecordingDesktop desktop;
    VelintaProgram program{desktop.Get()};   // the program's parts, wired as main() wires them
protected:
    void SetUp() override
    {
        App();
        platform::SetProgramDir(m_dir.Path());
        const char* xdg = std::getenv("XDG_CONFIG_HOME");
        m_oldXdg = xdg ? std::optional<std::string>(xdg) : std::nullopt;
        setenv("XDG_CONFIG_HOME", (m_dir.Path() + "/xdg").c_str(), 1);
        data().SetLoginName("alice");
        SetOwnUser(data(), "alice", "Alice", 3, 1);
        data().m_ClientOptions = CLIENT_OPTIONS();
        data().LoadClientConfig();
        data().m_UserOptions = USER_OPTIONS();
        data().CreateUserDir();
        data().LoadUserConfig();
        desktop.AnswerSounds([](const testing_support::PlayedSound&) {});
        desktop.AnswerHotKeys(true);
        desktop.AnswerOpens([this](const testing_support::AskedOpen& open, const std::function<void()>&) {
            m_opened.push_back(open.file ? "folder:" + open.target : open.target);
            return open.file ? m_openWorks : true;
        });
    }
    void TearDown() override
    {
        GetApp().GetWindowRegistry().CloseKind(VLTWindowKind::MainSetupInterface);
        Pump(150);
        if (m_main) CloseAndDelete(m_main);
        if (m_oldXdg) setenv("XDG_CONFIG_HOME", m_oldXdg->c_str(), 1);
        else unsetenv("XDG_CONFIG_HOME");
    }
    static CVLTDataManager& data() { return GetDataManager(); }
    MainSetupInterface* Open()
    {
        MainSetupInterface* w = MainSetupInterface::Open(data(), GetApp().GetWindowRegistry(), program.GetDesktop());
        if (w) w->GetPaintManager()->UpdateLayout();
        return w;
    }
    void CloseWindow()
    {
        GetApp().GetWindowRegistry().CloseKind(VLTWindowKind::MainSetupInterface);
        testing_support::WaitUntil([] {
            Pump(5);
            return !GetApp().GetWindowRegistry().Contains(VLTWindowKind::MainSetupInterface, std::string());
        });
        Pump(120);
    }
    template <class T>
    static T* Ctl(MainSetupInterface* w, const char* name)
    {
        auto* c = dynamic_cast<T*>(w->GetPaintManager()->FindControl(name));
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    static bool Ticked(MainSetupInterface* w, const char* name) { return Ctl<COptionUI>(w, name)->IsSelected(); }
    static void Click(MainSetupInterface* w, const char* name)
    {
        TNotifyUI click;
        click.sType = "click";
        click.pSender = w->GetPaintManager()->FindControl(name);
        ASSERT_NE(click.pSender, nullptr) << name;
        w->OnClick(click);
    }
    static void LeaveEdit(MainSetupInterface* w, const char* name, const QString& text)
    {
        CEditUI* edit = Ctl<CEditUI>(w, name);
        edit->SetText(text);
        TNotifyUI kill;
        kill.sType = "killfocus";
        kill.pSender = edit;
        w->OnKillFocus(kill);
    }
    static bool ApplyEnabled(MainSetupInterface* w) { return w->GetPaintManager()->FindControl("ApplyBtn")->IsEnabled(); }
    void Shot(MainSetupInterface* w, const std::string& name)
    {
        w->GetPaintManager()->UpdateLayout();
        EXPECT_TRUE(w->GetPaintManager()->Grab().save(QString::fromStdString(testing_support::OutputDir() + "/" + name)));
    }
    // Every one-line text of every page fits its control (a box's mark and padding included): nothing is cut
    // off unless it is drawn with an ellipsis. Leaves the first page shown.
    void ExpectEveryTextFits(MainSetupInterface* w)
    {
        auto* tab = static_cast<CTabLayoutUI*>(w->GetPaintManager()->FindControl("MainSetupSwitchType"));
        ASSERT_NE(tab, nullptr);
        for (int i = 0; i < tab->GetCount(); ++i) {
            tab->SelectItem(i);
            w->GetPaintManager()->UpdateLayout();
            for (CLabelUI* text : TextsUnder(static_cast<CContainerUI*>(tab->GetItemAt(i)))) {
                const uint32_t style = text->GetTextStyle();
                if (!text->IsVisible() || text->GetText().isEmpty() || !(style & DT_SINGLELINE) || (style & DT_END_ELLIPSIS))
                    continue;
                EXPECT_LE(text->GetTextWidth(), text->GetPos().width())
                    << w->GetSkinFile().toStdString() << " page " << i << ": " << text->GetText().toStdString();
            }
        }
        tab->SelectItem(0);
    }
    // Clicks a button that opens a file or folder chooser, and picks `names` (as typed into its name field) in
    // `folder`; the chooser's title and the folder it opened on, "title|folder".
    std::string Pick(MainSetupInterface* w, const char* button, const std::string& folder, const char* names)
    {
        std::string seen;
        QElapsedTimer since;
        since.start();
        testing_support::WithFileDialog(
            [&](QFileDialog* d) {
                if (seen.empty()) {
                    seen = (d->windowTitle() + "|" + d->directory().absolutePath()).toStdString();
                    m_dialogTitles.push_back(seen);
                    m_dialogFilters.push_back(d->nameFilters().join(";;").toStdString());
                    d->setDirectory(QString::fromStdString(folder));
                }
                // Typed again on each poll until the dialog has read the folder and takes the names; a name it
                // never takes cancels it after a while, and the test fails instead of waiting for ever.
                testing_support::TypeName(d, QString::fromUtf8(names));
                QPushButton* ok = testing_support::AcceptButton(d);
                if (!ok || !ok->isEnabled()) {
                    if (!since.hasExpired(5000)) return false;
                    ADD_FAILURE() << "the dialog did not take " << names;
                    testing_support::PressCancel(d);
                    return true;
                }
                ok->click();
                return true;
            },
            [&] {
                Click(w, button);
                return 0;
            });
        return seen;
    }
    // Records the text of each program message box that opens while it lives ("title|text") and closes it.
    class BoxWatcher {
    public:
        explicit BoxWatcher(std::vector<std::string>& boxes)
        {
            m_poll.setInterval(5);
            QObject::connect(&m_poll, &QTimer::timeout, [&boxes] {
                for (QWidget* widget : QApplication::topLevelWidgets()) {
                    auto* host = dynamic_cast<CUIHostWidget*>(widget);
                    auto* box = host && host->isVisible() ? dynamic_cast<WindowImplBase*>(host->GetOwner()) : nullptr;
                    if (!box || box->GetWindowClassName() != "MessageBoxInterface") continue;
                    CPaintManagerUI* pm = box->GetPaintManager();
                    auto* content = dynamic_cast<CRichEditUI*>(pm->FindControl("MsgBoxContentTextLabel"));
                    const QString text = content && content->GetDocument() ? content->GetDocument()->toPlainText()
                                                                           : pm->FindControl("MsgBoxContentTextLabel")->GetText();
                    boxes.push_back((pm->FindControl("MsgBoxTitleLabel")->GetText() + "|" + QString(text).remove('\r')).toStdString());
                    host->grab().save(QString::fromStdString(testing_support::OutputDir() + "/settings-refused-path-box.png"));
                    host->close();
                }
            });
            m_poll.start();
        }

    private:
        QTimer m_poll;
    };
    void OpenMain()
    {
        m_main = MainInterface::CreateMainWindow(data(), program.GetDesktop(), program.MainCommands());
        ASSERT_NE(m_main, nullptr);
    }
    std::string ClientIni() const { return data().GetClientConfigPath(); }
    std::string UserIni() const { return data().GetUserConfigPath(); }

    testing_support::TempDir m_dir;
    std::optional<std::string> m_oldXdg;
    std::vector<std::string> m_opened;
    std::vector<std::string> m_dialogTitles;
    std::vector<std::string> m_dialogFilters;
    bool m_openWorks = true;
    MainInterface* m_main = nullptr;
};

}  // namespace

// The settings are made hidden, put on top and shown once: never hidden while the desktop maps them.
TEST_F(Settings, OpensWithOneShowThatTheDesktopCannotUndo)
{
    testing_support::WithdrawingDesktop desktop;
    MainSetupInterface* w = Open();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->IsWindowVisible());
    EXPECT_TRUE(w->GetWidget()->windowFlags() & Qt::WindowStaysOnTopHint);
    Pump(20);
    EXPECT_TRUE(desktop.withdrawn.empty());
}

TEST_F(Settings, LayoutsByOwnUserTypeAndOneWindow)
{
    EXPECT_EQ(MainSetupInterface::LayoutFor(6), "410");
    EXPECT_EQ(MainSetupInterface::LayoutFor(1), "1006");
    for (int type : {0, 2, 3, 4, 5, 7}) EXPECT_EQ(MainSetupInterface::LayoutFor(type), "307") << type;

    MainSetupInterface* w = Open();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->GetWidget()->windowTitle(), U("系统设置"));
    EXPECT_EQ(w->GetPaintManager()->FindControl("InterfaceNameLabel")->GetText(), U("Quendal Finance - Velinta - 系统设置"));
    EXPECT_TRUE(w->GetWidget()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(w->GetWindowRect().size(), QSize(630, 450));
    EXPECT_FALSE(ApplyEnabled(w));
    EXPECT_EQ(Open(), w);
    EXPECT_EQ(GetApp().GetWindowRegistry().Size(VLTWindowKind::MainSetupInterface), 1u);
    // One screenshot per page, switched through the left column.
    const char* pages[] = {"BasicSetupOpt", "PersonalInfoOpt", "MoreInfoOpt", "ChatSetupOpt",
                           "MessageSetupOpt", "NetworkSetupOpt", "StateRemindOpt", "FileTransferOpt"};
    auto* tab = Ctl<CTabLayoutUI>(w, "MainSetupSwitchType");
    for (int i = 0; i < 8; ++i) {
        Ctl<COptionUI>(w, pages[i])->Selected(true);
        EXPECT_EQ(tab->GetCurSel(), i) << pages[i];
        Shot(w, "settings-307-page" + std::to_string(i) + ".png");
    }
    ExpectEveryTextFits(w);
    // The file page's row fits inside its page's margins (a control beyond them is cut off): the folder's
    // field gives way to its two buttons.
    auto* filePage = static_cast<CContainerUI*>(tab->GetItemAt(7));
    const QRect inner = filePage->GetPos().marginsRemoved(filePage->GetInset());
    for (const char* name : {"TransFilePathEdit", "ChangeTransFilePathBtn", "ShowFileHistoryBtn"})
        EXPECT_TRUE(inner.contains(Ctl<CControlUI>(w, name)->GetPos())) << name;
    // "取消" closes without saving; the minimise button minimises.
    Click(w, "MinButton");
    Pump(20);
    EXPECT_TRUE(w->IsIconic() || w->GetWidget()->windowState().testFlag(Qt::WindowMinimized));
    Ctl<COptionUI>(w, "AutoRunOpt")->Selected(true);
    Click(w, "CancleBtn");
    EXPECT_TRUE(testing_support::WaitUntil([] { Pump(5); return !GetApp().GetWindowRegistry().Contains(VLTWindowKind::MainSetupInterface, ""); }));
    EXPECT_EQ(data().m_ClientOptions.AutoRun, 0);
    EXPECT_FALSE(platform::FileExists(ClientIni()));
}

TEST_F(Settings, EveryConfigurationRowIsShownAndSavedBack)
{
    struct Values {
        // client
        int autoRun, autoMain, multi, ieOnly, closeToTray, unShow, useProxy, proxyType, port, needAuth;
        std::string host, user, password;
        // user
        int merged, hide, mergeShow, altW, sendStyle, popOnline, sndOnline, sndUser, sndFlock, common, commonType,
            showInput, autoLeave, leaveMins, autoBusy;
        std::string fileOnline, fileUser, fileFlock, path;
    };
    const Values cases[] = {
        {1, 0, 0, 1, 0, 1, 1, 4, 1080, 1, "proxy.example", G("张三"), "pa ss!", 0, 1, 1, 0, 1, 1, 1, 0, 1, 0, 3, 0, 0, 42, 0,
         "/snd/on.wav", "", G("/声音/群.wav"), G("/home/alice/下载")},
        {0, 1, 1, 0, 1, 0, 0, 0, 0, 0, "", "", "", 1, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 1, 1, 5, 1, "", "/u.wav", "", "/tmp/f"},
    };
    for (const Values& v : cases) {
        SCOPED_TRACE(v.autoRun);
        std::remove(ClientIni().c_str());
        std::remove(UserIni().c_str());
        CLIENT_OPTIONS& c = data().m_ClientOptions;
        c.AutoRun = v.autoRun, c.AutoMainWindow = v.autoMain, c.MultiInstance = v.multi, c.IEOnly = v.ieOnly;
        c.CloseToTray = v.closeToTray, c.UnShowNextTime = v.unShow, c.UseProxy = v.useProxy, c.ProxyType = v.proxyType;
        c.ProxyPort = v.port, c.ProxyNeedAuth = v.needAuth;
        vlt::CopyField(c.ProxyHost, v.host), vlt::CopyField(c.ProxyAuthUsername, v.user), vlt::CopyField(c.ProxyAuthPassword, v.password);
        USER_OPTIONS& u = data().m_UserOptions;
        u.MergeDisplayChatWin = v.merged, u.HideWindowBeforeCapture = v.hide, u.MergeChatShow = v.mergeShow, u.UseAltW = v.altW;
        u.SendMessageStyle = v.sendStyle, u.PopwinWhenOnline = v.popOnline, u.PlaySoundWhenOnline = v.sndOnline;
        u.PlaySoundWhenUserMsg = v.sndUser, u.PlaySoundWhenFlockMsg = v.sndFlock, u.UseCommonFlockMsgAlert = v.common;
        u.CommonFlockMsgAlertType = v.commonType, u.ShowInputState = v.showInput, u.AutoLeave = v.autoLeave;
        u.AutoLeaveMins = v.leaveMins, u.AutoBusy = v.autoBusy, u.PopwinWhenUserMsg = 1, u.ChatWinTopMost = 1;
        vlt::CopyField(u.SoundFileOnline, v.fileOnline), vlt::CopyField(u.SoundFileUserMsg, v.fileUser);
        vlt::CopyField(u.SoundFileFlockMsg, v.fileFlock), vlt::CopyField(u.TransFilePath, v.path);

        MainSetupInterface* w = Open();
        ASSERT_NE(w, nullptr);
        // Shown as stored.
        const struct {
            const char* control;
            int value;
        } ticks[] = {{"AutoRunOpt", v.autoRun}, {"AutoMainWindowOpt", v.autoMain}, {"MultiInstanceOpt", v.multi},
                     {"IEOnlyOpt", v.ieOnly}, {"CloseToTrayOpt", v.closeToTray}, {"CloseToOutOpt", !v.closeToTray},
                     {"UnShowNextTimeOpt", v.unShow}, {"UseProxyOpt", v.useProxy}, {"ProxyNeedAuthOpt", v.needAuth},
                     {"MergeDisplayChatWinOpt", v.merged}, {"ScreenHideChatWinOpt", v.hide}, {"MergeChatShowOpt", v.mergeShow},
                     {"UseAltWOpt", v.altW}, {"SendMessageStyleEnter", !v.sendStyle}, {"SendMessageStyleCtrlEnter", v.sendStyle},
                     {"PopWinWhenOnlineOpt", v.popOnline}, {"PlaySoundWhenOnlineOpt", v.sndOnline},
                     {"PlaySoundWhenUserMsgOpt", v.sndUser}, {"PlaySoundWhenFlockMsgOpt", v.sndFlock},
                     {"DoNotUseCommonFlockMsgAlertOpt", !v.common}, {"UseCommonFlockMsgAlertOpt", v.common},
                     {"ShowInputStateOpt", v.showInput}, {"AutoLeaveOpt", v.autoLeave}, {"AutoBusyOpt", v.autoBusy}};
        for (const auto& t : ticks) EXPECT_EQ(Ticked(w, t.control), t.value != 0) << t.control;
        EXPECT_EQ(Ctl<CComboUI>(w, "ProxyTypeCombo")->GetCurSel(), v.proxyType);
        EXPECT_EQ(Ctl<CComboUI>(w, "CommonFlockMsgAlertTypeCombo")->GetCurSel(), v.commonType);
        const QString builtIn = U("<内置声音对象>");
        const struct {
            const char* control;
            QString text;
        } texts[] = {{"ProxyHostEdit", shell::FromGbk(v.host)}, {"ProxyPortEdit", QString::number(v.port)},
                     {"ProxyAuthUsernameEdit", shell::FromGbk(v.user)}, {"ProxyAuthPasswordEdit", shell::FromGbk(v.password)},
                     {"SoundFileOnlineEdit", v.fileOnline.empty() ? builtIn : shell::FromGbk(v.fileOnline)},
                     {"SoundFileUserMsgEdit", v.fileUser.empty() ? builtIn : shell::FromGbk(v.fileUser)},
                     {"SoundFileFlockMsgEdit", v.fileFlock.empty() ? builtIn : shell::FromGbk(v.fileFlock)},
                     {"AutoLeaveMinEdit", QString::number(v.leaveMins)}, {"TransFilePathEdit", shell::FromGbk(v.path)}};
        for (const auto& t : texts) EXPECT_EQ(w->GetPaintManager()->FindControl(t.control)->GetText(), t.text) << t.control;
        // Enabling rules.
        const struct {
            const char* control;
            bool enabled;
        } enabling[] = {{"ProxyHostEdit", v.useProxy == 1}, {"ProxyAuthPasswordEdit", v.useProxy == 1 && v.needAuth == 1},
                        {"PlaySoundOnlineBtn", v.sndOnline == 1}, {"ChangeFileFlockMsgBtn", v.sndFlock == 1},
                        {"CommonFlockMsgAlertTypeCombo", v.common == 1}, {"AutoLeaveMinEdit", v.autoLeave == 1}};
        for (const auto& e : enabling) EXPECT_EQ(w->GetPaintManager()->FindControl(e.control)->IsEnabled(), e.enabled) << e.control;
        // The proxy password is masked (its hosted editor echoes no characters) and takes any character.
        bool masked = false;
        for (QLineEdit* line : w->GetWidget()->findChildren<QLineEdit*>())
            if (line->text() == shell::FromGbk(v.password) && line->echoMode() == QLineEdit::Password) masked = true;
        EXPECT_TRUE(masked || v.password.empty());
        // Both pages marked (the first case by its stored values; the second is marked by hand), then OK.
        Ctl<COptionUI>(w, "IEOnlyOpt")->Selected(!Ticked(w, "IEOnlyOpt"));
        Ctl<COptionUI>(w, "IEOnlyOpt")->Selected(!Ticked(w, "IEOnlyOpt"));
        Ctl<COptionUI>(w, "ShowInputStateOpt")->Selected(!Ticked(w, "ShowInputStateOpt"));
        Ctl<COptionUI>(w, "ShowInputStateOpt")->Selected(!Ticked(w, "ShowInputStateOpt"));
        Click(w, "IDOKBtn");
        CloseWindow();
        // VLTClient.ini and config.ini hold exactly the stored values.
        const std::string ci = ClientIni(), ui = UserIni();
        const struct {
            const std::string& file;
            const char* section;
            const char* key;
            int value;
        } ints[] = {{ci, "options", "AutoRun", v.autoRun}, {ci, "options", "AutoMainWindow", v.autoMain},
                    {ci, "options", "MultiInstance", v.multi}, {ci, "options", "IEOnly", v.ieOnly},
                    {ci, "options", "CloseToTray", v.closeToTray}, {ci, "options", "UnShowNextTime", v.unShow},
                    {ci, "Proxy", "UseProxy", v.useProxy}, {ci, "Proxy", "ProxyType", v.proxyType},
                    {ci, "Proxy", "ProxyPort", v.port}, {ci, "Proxy", "ProxyNeedAuth", v.needAuth},
                    {ui, "options", "MergeDisplayChatWin", v.merged}, {ui, "options", "HideWindowBeforeCapture", v.hide},
                    {ui, "options", "MergeChatShow", v.mergeShow}, {ui, "options", "UseAltW", v.altW},
                    {ui, "options", "SendMessageStyle", v.sendStyle}, {ui, "options", "ShowInputState", v.showInput},
                    {ui, "options", "AutoLeave", v.autoLeave}, {ui, "options", "AutoLeaveMins", v.leaveMins},
                    {ui, "options", "AutoBusy", v.autoBusy}, {ui, "options", "ChatWinTopMost", 0},
                    {ui, "alert", "PopwinWhenOnline", v.popOnline}, {ui, "alert", "PopwinWhenUserMsg", 0},
                    {ui, "alert", "PlaySoundWhenOnline", v.sndOnline}, {ui, "alert", "PlaySoundWhenUserMsg", v.sndUser},
                    {ui, "alert", "PlaySoundWhenFlockMsg", v.sndFlock}, {ui, "alert", "UseCommonFlockMsgAlert", v.common},
                    {ui, "alert", "CommonFlockMsgAlertType", v.commonType}};
        for (const auto& i : ints)
            EXPECT_EQ(platform::GetPrivateProfileInt(i.section, i.key, -7, i.file), i.value) << i.section << "/" << i.key;
        const struct {
            const std::string& file;
            const char* section;
            const char* key;
            std::string value;
        } strings[] = {{ci, "Proxy", "ProxyHost", v.host}, {ci, "Proxy", "ProxyAuthUsername", v.user},
                       {ci, "Proxy", "ProxyAuthPassword", v.password}, {ui, "alert", "SoundFileOnline", v.fileOnline},
                       {ui, "alert", "SoundFileUserMsg", v.fileUser}, {ui, "alert", "SoundFileFlockMsg", v.fileFlock},
                       {ui, "path", "TransFilePath", v.path}};
        for (const auto& s : strings)
            EXPECT_EQ(platform::GetPrivateProfileText(s.section, s.key, "?", 300, s.file), s.value) << s.section << "/" << s.key;
        // AutoRun writes or removes the autostart entry.
        EXPECT_EQ(platform::FileExists(platform::AutostartEntryPath(vlt::AutostartName(m_dir.Path()))), v.autoRun == 1);
    }
}

// 开机时自动运行 ticked in two program folders gives each an entry that starts that folder; unticking it in
// one removes only that folder's entry.
TEST_F(Settings, AutostartOfOneProgramFolderLeavesAnothersEntry)
{
    auto choose = [&](bool on) {
        data().m_ClientOptions = CLIENT_OPTIONS();
        data().LoadClientConfig();
        MainSetupInterface* w = Open();
        ASSERT_NE(w, nullptr);
        Ctl<COptionUI>(w, "AutoRunOpt")->Selected(on);
        Click(w, "IDOKBtn");
        ASSERT_TRUE(testing_support::WaitUntil([] {
            Pump(5);
            return !GetApp().GetWindowRegistry().Contains(VLTWindowKind::MainSetupInterface, std::string());
        }));
        Pump(120);
    };
    auto entry = [](const std::string& name) { return testing_support::ReadFile(platform::AutostartEntryPath(name)); };
    choose(true);
    const std::string first = vlt::AutostartName(m_dir.Path());
    testing_support::TempDir other;
    platform::SetProgramDir(other.Path());
    choose(true);
    const std::string second = vlt::AutostartName(other.Path());
    ASSERT_NE(first, second);
    EXPECT_NE(entry(second).find("\"--home\" \"" + other.Path() + "\"\n"), std::string::npos) << entry(second);
    choose(false);
    EXPECT_FALSE(platform::FileExists(platform::AutostartEntryPath(second)));
    EXPECT_NE(entry(first).find("\"--home\" \"" + m_dir.Path() + "\"\n"), std::string::npos) << entry(first);
    platform::SetProgramDir(m_dir.Path());
}

TEST_F(Settings, TextsAreCutToTheirBytesAndUnknownProxyTypesAreKept)
{
    // A stored proxy type the list lacks is kept (no item selected); "HTTP" is item 4.
    data().m_ClientOptions.ProxyType = 9;
    MainSetupInterface* w = Open();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(Ctl<CComboUI>(w, "ProxyTypeCombo")->GetCurSel(), -1);
    EXPECT_EQ(Ctl<CComboUI>(w, "ProxyTypeCombo")->GetItemAt(4)->GetText(), "HTTP");
    // 16 Chinese characters are 32 bytes: 30 of them fit into 31 bytes without cutting a character.
    QString sixteen;
    for (int i = 0; i < 16; ++i) sixteen += U("张");
    LeaveEdit(w, "ProxyAuthUsernameEdit", sixteen);
    LeaveEdit(w, "ProxyHostEdit", QString(70, 'h'));
    Click(w, "ApplyBtn");
    EXPECT_EQ(data().m_ClientOptions.ProxyType, 9);
    EXPECT_EQ(vlt::FieldText(data().m_ClientOptions.ProxyAuthUsername), shell::ToGbk(sixteen.left(15)));
    EXPECT_EQ(vlt::FieldText(data().m_ClientOptions.ProxyHost).size(), 63u);
}

TEST_F(Settings, ChangeMarksOfLoadingAndOfLaterNotifications)
{
    // Stored values equal to the layout's: nothing is marked; OK saves nothing and sends nothing.
    MainSetupInterface* w = Open();
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(w->ClientChanged());
    EXPECT_FALSE(w->UserChanged());
    EXPECT_FALSE(w->ProfileChanged());
    CloseWindow();

    // Loading marks each page whose stored values differ from the layout, while "ApplyBtn" stays disabled.
    const struct {
        const char* what;
        std::function<void()> store;
        bool client, user, profile;
    } loads[] = {
        {"AutoRun 1", [] { data().m_ClientOptions.AutoRun = 1; }, true, false, false},
        {"ProxyType 1", [] { data().m_ClientOptions.ProxyType = 1; }, true, false, false},
        {"SendMessageStyle 1", [] { data().m_UserOptions.SendMessageStyle = 1; }, false, true, false},
        {"a research field", [] {
             USER_DETAIL_INFO me = data().GetOwnUserInfo();
             std::memcpy(me.interests, "00100000000000000000000", 23);
             data().SetOwnUserInfo(me);
         }, false, false, true},
        {"sex 1", [] {
             USER_DETAIL_INFO me = data().GetOwnUserInfo();
             vlt::CopyField(me.sex, "1");
             data().SetOwnUserInfo(me);
         }, false, false, true},
    };
    for (const auto& l : loads) {
        SCOPED_TRACE(l.what);
        data().m_ClientOptions = CLIENT_OPTIONS();
        data().LoadClientConfig();
        data().m_UserOptions = USER_OPTIONS();
        data().LoadUserConfig();
        SetOwnUser(data(), "alice", "Alice", 3, 1);
        USER_DETAIL_INFO me = data().GetOwnUserInfo();
        std::memcpy(me.interests, "00000000000000000000000", 23);
        vlt::CopyField(me.sex, "0");
        me.ageBand = 90;
        vlt::CopyField(me.area, G("北京"));
        vlt::CopyField(me.birthday, "0-0");
        data().SetOwnUserInfo(me);
        l.store();
        w = Open();
        EXPECT_EQ(w->ClientChanged(), l.client);
        EXPECT_EQ(w->UserChanged(), l.user);
        EXPECT_EQ(w->ProfileChanged(), l.profile);
        EXPECT_FALSE(ApplyEnabled(w));
        CloseWindow();
    }
}

TEST_F(Settings, LaterChangesMarkTheirPagesAndEnableApply)
{
    const struct {
        const char* control;
        const char* action;   // "tick", "untick", "combo:N", "edit:TEXT"
        const char* page;     // "client", "user", "profile", "none"
        bool applyEnabled;
    } cases[] = {
        {"AutoRunOpt", "tick", "client", true},           {"CloseToOutOpt", "tick", "client", true},
        {"UseProxyOpt", "tick", "client", true},          {"ProxyTypeCombo", "combo:4", "client", true},
        {"ProxyHostEdit", "edit:", "none", false},        {"ProxyHostEdit", "edit:h", "client", true},
        {"ProxyPortEdit", "edit:0", "none", false},       {"ProxyPortEdit", "edit:8080", "client", true},
        {"ProxyAuthPasswordEdit", "edit:x", "client", true},
        {"MergeChatShowOpt", "tick", "user", true},       {"PlaySoundWhenFlockMsgOpt", "tick", "user", true},
        {"CommonFlockMsgAlertTypeCombo", "combo:3", "user", true},
        {"AutoLeaveMinEdit", "edit:5", "none", false},    {"AutoLeaveMinEdit", "edit:7", "user", true},
        {"FieldGoldOpt", "tick", "profile", true},        {"Exper3to5YearOpt", "tick", "profile", true},
        {"TradHedgingOpt", "tick", "profile", true},      {"UserAreaCombo", "combo:3", "profile", true},
        {"CNameEdit", "edit:Alice", "none", false},       {"CNameEdit", "edit:Al", "profile", true},
        {"AutoReplyEdit", "same", "none", false},         {"AutoReplyEdit", "edit:away", "profile", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.control) + " " + c.action);
        MainSetupInterface* w = Open();
        ASSERT_NE(w, nullptr);
        const std::string action = c.action;
        if (action == "tick") Ctl<COptionUI>(w, c.control)->Selected(true);
        else if (action == "untick") Ctl<COptionUI>(w, c.control)->Selected(false);
        else if (action.rfind("combo:", 0) == 0) Ctl<CComboUI>(w, c.control)->SelectItem(std::atoi(action.c_str() + 6));
        else if (action == "same") LeaveEdit(w, c.control, w->GetPaintManager()->FindControl(c.control)->GetText());
        else LeaveEdit(w, c.control, QString::fromStdString(action.substr(5)));
        const std::string page = c.page;
        EXPECT_EQ(w->ClientChanged(), page == "client");
        EXPECT_EQ(w->UserChanged(), page == "user");
        EXPECT_EQ(w->ProfileChanged(), page == "profile");
        EXPECT_EQ(ApplyEnabled(w), c.applyEnabled);
        CloseWindow();
    }
    // The options apply the enabling rules again, one after the other.
    MainSetupInterface* w = Open();
    const struct {
        const char* option;
        bool ticked;
        const char* control;
        bool enabled;
    } steps[] = {
        {"UseProxyOpt", true, "ProxyHostEdit", true},
        {nullptr, false, "ProxyAuthUsernameEdit", false},
        {"ProxyNeedAuthOpt", true, "ProxyAuthUsernameEdit", true},
        {"PlaySoundWhenOnlineOpt", true, "ChangeFileOnlineBtn", true},
        {"DoNotUseCommonFlockMsgAlertOpt", true, "CommonFlockMsgAlertTypeCombo", false},
        {"AutoLeaveOpt", false, "AutoLeaveMinEdit", false},
    };
    for (const auto& s : steps) {
        if (s.option) Ctl<COptionUI>(w, s.option)->Selected(s.ticked);
        EXPECT_EQ(w->GetPaintManager()->FindControl(s.control)->IsEnabled(), s.enabled) << s.control;
    }
}

TEST_F(Settings, AwayMinutesAreClampedOnLeavingTheEdit)
{
    MainSetupInterface* w = Open();
    ASSERT_NE(w, nullptr);
    const struct {
        const char* typed;
        const char* shown;
    } cases[] = {{"", "1"}, {"0", "1"}, {"1", "1"}, {"2", "2"}, {"98", "98"}, {"99", "99"}, {"05", "5"}};
    for (const auto& c : cases) {
        LeaveEdit(w, "AutoLeaveMinEdit", c.typed);
        EXPECT_EQ(w->GetPaintManager()->FindControl("AutoLeaveMinEdit")->GetText(), c.shown) << c.typed;
    }
}

TEST_F(Settings, ApplyRunsHotKeyAndDisplayModeAtOnceAndSendsAgainAfterAnotherChange)
{
    OpenMain();
    CVLTChatRouter router(data(), GetApp().GetWindowRegistry(), GetApp().GetMainWindowParts().Tray(), GetApp().GetMainWindowParts());
    RecordingChatFactory factory;
    router.SetChatWindowFactory(&factory);
    m_main->Commands().chatRouter = &router;
    ASSERT_EQ(data().m_UserOptions.UseAltW, 1);
    MainSetupInterface* w = Open();
    ASSERT_NE(w, nullptr);
    // Unticking Alt+W removes the hot key at once; ticking it registers it again.
    Ctl<COptionUI>(w, "UseAltWOpt")->Selected(false);
    Click(w, "ApplyBtn");
    ASSERT_FALSE(desktop.HotKeys().empty());
    EXPECT_FALSE(desktop.HotKeys().back().on);
    EXPECT_EQ(desktop.HotKeys().back().id, m_main->AltWId());
    EXPECT_FALSE(m_main->IsAltWRegistered());
    Ctl<COptionUI>(w, "UseAltWOpt")->Selected(true);
    Click(w, "ApplyBtn");
    EXPECT_TRUE(desktop.HotKeys().back().on);
    EXPECT_EQ(desktop.HotKeys().back().vk, static_cast<uint32_t>('W'));
    EXPECT_TRUE(m_main->IsAltWRegistered());
    // A changed display mode moves the conversations once; an Apply without a change of it does not.
    Ctl<COptionUI>(w, "MergeDisplayChatWinOpt")->Selected(false);
    Click(w, "ApplyBtn");
    Click(w, "ApplyBtn");
    EXPECT_EQ(factory.modes, std::vector<int>{0});
    EXPECT_EQ(data().m_UserOptions.MergeDisplayChatWin, 0);
    EXPECT_FALSE(ApplyEnabled(w));
    CloseWindow();
    m_main->Commands().chatRouter = nullptr;
}

TEST_F(Settings, FolderSoundAndHistoryButtons)
{
    // Real folders and sounds (UTF-8 names, as the desktop makes them), picked in the program's own choosers as a
    // user picks them.
    const std::string stored = m_dir.Path() + "/文件", chosen = m_dir.Path() + "/传输", sounds = m_dir.Path() + "/snd";
    for (const std::string& folder : {stored, chosen, sounds}) std::filesystem::create_directories(folder);
    for (const char* name : {"/a.wav", "/b.wav"}) ASSERT_TRUE(testing_support::WriteFile(sounds + name, "RIFF"));
    vlt::CopyField(data().m_UserOptions.TransFilePath, G(stored.c_str()));
    MainSetupInterface* w = Open();
    ASSERT_NE(w, nullptr);
    // The folder chooser starts at the stored folder; a chosen one marks the user page, Apply stays disabled.
    EXPECT_EQ(Pick(w, "ChangeTransFilePathBtn", m_dir.Path(), "传输"), "请选择传输文件默认保存的文件夹|" + stored);
    EXPECT_EQ(w->GetPaintManager()->FindControl("TransFilePathEdit")->GetText(), U(chosen.c_str()));
    EXPECT_TRUE(w->UserChanged());
    EXPECT_FALSE(ApplyEnabled(w));
    // A sound file: the first chosen one that differs becomes the edit's text and tooltip.
    Ctl<COptionUI>(w, "PlaySoundWhenFlockMsgOpt")->Selected(true);
    Click(w, "ApplyBtn");
    EXPECT_EQ(Pick(w, "ChangeFileFlockMsgBtn", sounds, "\"a.wav\" \"b.wav\"").rfind("声音文件|", 0), 0u);
    EXPECT_EQ(m_dialogFilters.back(), "声音文件(*.wav) (*.wav)");
    EXPECT_EQ(w->GetPaintManager()->FindControl("SoundFileFlockMsgEdit")->GetText(), U((sounds + "/a.wav").c_str()));
    EXPECT_EQ(w->GetPaintManager()->FindControl("SoundFileFlockMsgEdit")->GetToolTip(), U((sounds + "/a.wav").c_str()));
    EXPECT_FALSE(ApplyEnabled(w));
    // Play: the built-in sounds 164, 166, 163 or the chosen file.
    Ctl<COptionUI>(w, "PlaySoundWhenOnlineOpt")->Selected(true);
    Click(w, "PlaySoundOnlineBtn");
    Click(w, "PlaySoundUserMsgBtn");
    Click(w, "PlaySoundFlockMsgBtn");
    EXPECT_EQ(desktop.Sounds(), (std::vector<testing_support::PlayedSound>{
                                    {true, "sounds/164.wav"}, {true, "sounds/166.wav"}, {false, sounds + "/a.wav"}}));
    Click(w, "ApplyBtn");
    EXPECT_EQ(vlt::FieldText(data().m_UserOptions.SoundFileFlockMsg), sounds + "/a.wav");
    EXPECT_EQ(vlt::FieldText(data().m_UserOptions.SoundFileOnline), "");
    EXPECT_EQ(vlt::FieldText(data().m_UserOptions.TransFilePath), G(chosen.c_str()));
    // The history button opens the stored folder; a failure is logged.
    Click(w, "ShowFileHistoryBtn");
    m_openWorks = false;
    Click(w, "ShowFileHistoryBtn");
    EXPECT_EQ(m_opened, (std::vector<std::string>{"folder:" + chosen, "folder:" + chosen}));
    // "更改手机" does nothing.
    Click(w, "ChangeMobilBtn");
    EXPECT_EQ(m_opened.size(), 2u);
    EXPECT_EQ(m_dialogTitles.size(), 2u);
}

// A folder or sound whose path the configuration files cannot hold (a character outside GBK, which they
// would keep as "?", or more than the 259 bytes they keep) gets a box that says so, and nothing is taken:
// the edit keeps its text, and OK saves the page as it was.
TEST_F(Settings, ChosenPathsTheConfigurationCannotHoldGetABoxAndAreNotSaved)
{
    const std::string kept = m_dir.Path() + "/收到的文件";
    const std::string deep = m_dir.Path() + "/" + std::string(120, 'd') + "/" + std::string(120, 'e');
    for (const std::string& folder : {kept, m_dir.Path() + "/传输\xF0\x9F\x98\x80", deep}) std::filesystem::create_directories(folder);
    ASSERT_TRUE(testing_support::WriteFile(m_dir.Path() + "/铃声\xF0\x9F\x98\x80.wav", "RIFF"));
    ASSERT_TRUE(testing_support::WriteFile(deep + "/ring.wav", "RIFF"));
    vlt::CopyField(data().m_UserOptions.TransFilePath, G(kept.c_str()));
    MainSetupInterface* w = Open();
    ASSERT_NE(w, nullptr);
    // A change of the page, so that OK saves it from what the window shows.
    Ctl<COptionUI>(w, "PlaySoundWhenUserMsgOpt")->Selected(true);
    Ctl<COptionUI>(w, "AutoBusyOpt")->Selected(!Ticked(w, "AutoBusyOpt"));
    ASSERT_TRUE(w->UserChanged());
    const std::string notGbk = "”的名称含有无法保存在设置中的字符。\n请选择其他", tooLong = "”的路径太长，无法保存在设置中。\n请选择其他";
    const struct {
        const char* button;
        std::string folder;
        std::string name;
        const char* edit;
        std::string path;
        std::string why;
        const char* what;
    } cases[] = {
        {"ChangeTransFilePathBtn", m_dir.Path(), "传输\xF0\x9F\x98\x80", "TransFilePathEdit", m_dir.Path() + "/传输\xF0\x9F\x98\x80", notGbk, "文件夹"},
        {"ChangeTransFilePathBtn", deep.substr(0, deep.rfind('/')), std::string(120, 'e'), "TransFilePathEdit", deep, tooLong, "文件夹"},
        {"ChangeFileUserMsgBtn", m_dir.Path(), "铃声\xF0\x9F\x98\x80.wav", "SoundFileUserMsgEdit", m_dir.Path() + "/铃声\xF0\x9F\x98\x80.wav", notGbk, "文件"},
        {"ChangeFileUserMsgBtn", deep, "ring.wav", "SoundFileUserMsgEdit", deep + "/ring.wav", tooLong, "文件"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const QString before = w->GetPaintManager()->FindControl(c.edit)->GetText();
        std::vector<std::string> boxes;
        BoxWatcher watcher(boxes);
        Pick(w, c.button, c.folder, c.name.c_str());
        ASSERT_TRUE(testing_support::WaitUntil([&] {
            Pump(5);
            return !boxes.empty();
        }));
        EXPECT_EQ(boxes, (std::vector<std::string>{"提示信息|“" + c.path + c.why + c.what + "。"}));
        EXPECT_EQ(w->GetPaintManager()->FindControl(c.edit)->GetText(), before);
    }
    Click(w, "IDOKBtn");
    Pump(50);
    EXPECT_EQ(vlt::FieldText(data().m_UserOptions.TransFilePath), G(kept.c_str()));
    EXPECT_EQ(vlt::FieldText(data().m_UserOptions.SoundFileUserMsg), "");
}

TEST_F(Settings, ReducedModeHasTwoPagesAndSavesNeitherProxyNorChatNorAutoReply)
{
    SetOwnUser(data(), "alice", "Alice", 6, 1);
    data().m_UserOptions.PopwinWhenOnline = 1;
    data().m_UserOptions.PlaySoundWhenOnline = 1;
    data().m_UserOptions.PlaySoundWhenFlockMsg = 1;
    data().m_UserOptions.UseCommonFlockMsgAlert = 0;
    data().m_UserOptions.ChatWinTopMost = 1;
    data().m_UserOptions.MergeDisplayChatWin = 0;
    data().m_ClientOptions.UseProxy = 1;
    vlt::CopyField(data().m_UserOptions.AutoReplyMsg, "kept");
    MainSetupInterface* w = Open();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->IsReduced());
    EXPECT_EQ(w->GetSkinFile(), "410");
    ExpectEveryTextFits(w);
    EXPECT_EQ(w->GetPaintManager()->FindControl("NetworkSetupOpt"), nullptr);
    EXPECT_EQ(w->GetPaintManager()->FindControl("AutoReplyEdit"), nullptr);
    for (const char* name : {"PopWinWhenOnlineOpt", "PlaySoundWhenOnlineOpt", "PlaySoundWhenUserMsgOpt"}) {
        EXPECT_FALSE(Ticked(w, name)) << name;
        EXPECT_FALSE(w->GetPaintManager()->FindControl(name)->IsEnabled()) << name;
    }
    for (const char* name : {"ChangeFileOnlineBtn", "PlaySoundOnlineBtn", "ChangeFileUserMsgBtn", "PlaySoundUserMsgBtn"})
        EXPECT_FALSE(w->GetPaintManager()->FindControl(name)->IsEnabled()) << name;
    EXPECT_TRUE(Ticked(w, "PlaySoundWhenFlockMsgOpt"));
    EXPECT_TRUE(w->GetPaintManager()->FindControl("PlaySoundFlockMsgBtn")->IsEnabled());
    EXPECT_TRUE(Ticked(w, "DoNotUseCommonFlockMsgAlertOpt"));
    EXPECT_FALSE(w->GetPaintManager()->FindControl("CommonFlockMsgAlertTypeCombo")->IsEnabled());
    Ctl<COptionUI>(w, "MessageSetupOpt")->Selected(true);
    Shot(w, "settings-410-messages.png");
    Ctl<COptionUI>(w, "BasicSetupOpt")->Selected(true);
    Shot(w, "settings-410-basic.png");
    Ctl<COptionUI>(w, "AutoRunOpt")->Selected(true);
    Ctl<COptionUI>(w, "UseCommonFlockMsgAlertOpt")->Selected(true);
    Click(w, "IDOKBtn");
    CloseWindow();
    EXPECT_EQ(data().m_ClientOptions.UseProxy, 1);
    EXPECT_EQ(platform::GetPrivateProfileInt("Proxy", "UseProxy", -7, ClientIni()), 1);   // not taken from a page
    EXPECT_EQ(data().m_UserOptions.PopwinWhenOnline, 0);   // the message page as shown
    EXPECT_EQ(data().m_UserOptions.UseCommonFlockMsgAlert, 1);
    EXPECT_EQ(data().m_UserOptions.ChatWinTopMost, 1);     // the chat page's step is not reached
    EXPECT_EQ(data().m_UserOptions.MergeDisplayChatWin, 0);
    EXPECT_EQ(platform::GetPrivateProfileText("options", "AutoReplyMsg", "?", 300, UserIni()), "kept");
}

TEST_F(Settings, AutoReplyTextIsStoredByApplyIntoTheUsersOwnConfig)
{
    data().SetLoginName("alice-pc");   // the local user id differs from the account
    data().CreateUserDir();
    MainSetupInterface* w = Open();
    ASSERT_NE(w, nullptr);
    LeaveEdit(w, "AutoReplyEdit", U("我在开会"));
    EXPECT_TRUE(w->ProfileChanged());
    Click(w, "ApplyBtn");
    EXPECT_EQ(vlt::FieldText(data().m_UserOptions.AutoReplyMsg), G("我在开会"));
    EXPECT_NE(UserIni().find("alice-pc"), std::string::npos);
    EXPECT_EQ(platform::GetPrivateProfileText("options", "AutoReplyMsg", "?", 300, UserIni()), G("我在开会"));
    // Nothing else of the user configuration was written.
    EXPECT_EQ(platform::GetPrivateProfileInt("options", "UseAltW", -7, UserIni()), -7);
}

TEST(SettingsProfile, MonthDaysAndAreas)
{
    const int days[] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31, 0};
    for (int m = 0; m <= 13; ++m) EXPECT_EQ(MainSetupInterface::MonthDays(m), days[m]) << m;
    ASSERT_EQ(MainSetupInterface::Areas().size(), 36);
    EXPECT_EQ(MainSetupInterface::Areas().front(), U("北京"));
    EXPECT_EQ(MainSetupInterface::Areas()[14], U("黑龙江"));
    EXPECT_EQ(MainSetupInterface::Areas().back(), U("其他"));
}

TEST_F(Settings, ProfileRecordIsFilledByteByByte)
{
    USER_DETAIL_INFO me = AliceProfile("爱丽丝");
    vlt::CopyField(me.user.signature, "sig");
    vlt::CopyField(me.phone, "010-1234");
    vlt::CopyField(me.mobile, "13800000000");
    vlt::CopyField(me.email, "a@b.cn");
    vlt::CopyField(me.ipAddress, "10.1.2.3");
    vlt::CopyField(me.sex, "1");
    std::memcpy(me.interests, "10100000000000000000001", 23);
    me.experience = 'C';
    me.tradingStyles = 0x25;
    me.ageBand = 70;
    vlt::CopyField(me.birthday, "2-29");
    vlt::CopyField(me.area, G("浙江"));
    vlt::CopyField(me.seatNo, "123456789");
    vlt::CopyField(me.clientVersion, "3.5.1-build");
    data().SetOwnUserInfo(me);
    data().SetOnlineState(2, 0);
    MainSetupInterface* w = Open();
    ASSERT_NE(w, nullptr);
    Ctl<COptionUI>(w, "PersonalInfoOpt")->Selected(true);
    Shot(w, "settings-307-personal-filled.png");
    USER_DETAIL_INFO sent;
    w->FillUserDetailInfo(sent, data().GetOwnUserInfo());

    unsigned char expected[401] = {};
    auto put = [&](std::size_t offset, const std::string& text) { std::memcpy(expected + offset, text.data(), text.size()); };
    put(0, "alice");
    put(12, G("爱丽丝"));
    expected[52] = 3;
    expected[53] = 2;   // the own presence now
    put(54, "sig");
    put(118, "010-1234");
    put(150, "13800000000");
    put(182, "a@b.cn");
    put(242, "10.1.2.3");
    put(262, "1");
    put(272, "10100000000000000000001");
    expected[312] = 'C';
    expected[313] = 0x25;
    expected[317] = 70;
    put(321, "2-29");
    put(331, G("浙江"));
    put(371, "123456789");
    put(381, "3.5.1-build");
    EXPECT_EQ(std::memcmp(&sent, expected, sizeof expected), 0);
    for (std::size_t i = 0; i < 401; ++i)
        if (reinterpret_cast<const unsigned char*>(&sent)[i] != expected[i]) ADD_FAILURE() << "byte " << i;
    data().SetOnlineState(1, 0);
}

TEST_F(Settings, ProfilePagesTables)
{
    struct Case {
        std::string area;
        int age;
        std::string birthday;
        uint8_t experience;
        // shown
        int areaItem, ageItem, month, day;
        int ticked;   // experience option, -1 none
        // sent
        std::string sentArea;
        int sentAge;
        std::string sentBirthday;
        uint8_t sentExperience;
    } cases[] = {
        // Values the lists do not hold show no item and, untouched, go back as they are stored.
        {"", 60, "12-31", 'E', -1, 1, 12, 31, 4, "", 60, "12-31", 'E'},
        {G("火星"), 55, "x", 'F', -1, -1, 0, 0, -1, G("火星"), 55, "x", 'F'},
        {G("其他"), 50, "3-15", 'A', 35, 0, 3, 15, 0, G("其他"), 50, "3-15", 'A'},
        {G("香港"), 90, "13-40", 'B', 31, 4, 0, 0, 1, G("香港"), 90, "13-40", 'B'},
        {"", 0, "", 0, -1, -1, 0, 0, -1, "", 0, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.birthday);
        USER_DETAIL_INFO me = data().GetOwnUserInfo();
        vlt::CopyField(me.area, c.area);
        me.ageBand = c.age;
        vlt::CopyField(me.birthday, c.birthday);
        me.experience = c.experience;
        data().SetOwnUserInfo(me);
        MainSetupInterface* w = Open();
        ASSERT_NE(w, nullptr);
        Ctl<COptionUI>(w, "PersonalInfoOpt")->Selected(true);   // the page shown, so its items count as shown
        EXPECT_EQ(Ctl<CComboUI>(w, "UserAreaCombo")->GetCurSel(), c.areaItem);
        EXPECT_EQ(Ctl<CComboUI>(w, "AgeCombo")->GetCurSel(), c.ageItem);
        EXPECT_EQ(Ctl<CComboUI>(w, "BirthMonthCombo")->GetCurSel(), c.month);
        EXPECT_EQ(Ctl<CComboUI>(w, "BirthdayCombo")->GetCurSel(), c.day);
        const char* exper[] = {"ExperWithinOneYearOpt", "Exper1to2YearOpt", "Exper3to5YearOpt", "Exper6to10YearOpt", "ExperMorethanTenYearOpt"};
        for (int i = 0; i < 5; ++i) EXPECT_EQ(Ticked(w, exper[i]), i == c.ticked) << exper[i];
        if (c.month == 0) {
            EXPECT_EQ(Ctl<CComboUI>(w, "BirthMonthCombo")->GetText(), U("未填写"));
            EXPECT_EQ(Ctl<CComboUI>(w, "BirthdayCombo")->GetText(), U("未填写"));
            auto* days = Ctl<CComboUI>(w, "BirthdayCombo");
            for (int i = 0; i <= 31; ++i) EXPECT_EQ(days->GetItemAt(i)->IsVisible(), i == 0) << i;
        }
        USER_DETAIL_INFO sent;
        w->FillUserDetailInfo(sent, data().GetOwnUserInfo());
        EXPECT_EQ(vlt::FieldText(sent.area), c.sentArea);
        const int sentAge = sent.ageBand;   // a field of the packed record
        EXPECT_EQ(sentAge, c.sentAge);
        EXPECT_EQ(vlt::FieldText(sent.birthday), c.sentBirthday);
        EXPECT_EQ(sent.experience, c.sentExperience);
        CloseWindow();
    }
}

// A profile without sex, age, area, birthday and more-info answers shows them unset, and a change of the
// nickname alone sends every other byte as it is stored; what the user then chooses is sent as chosen.
TEST_F(Settings, AnUnsetProfileShowsUnsetAndSendsOnlyWhatTheUserChose)
{
    USER_DETAIL_INFO me = AliceProfile("王小丽");
    data().SetOwnUserInfo(me);
    MainSetupInterface* w = Open();
    ASSERT_NE(w, nullptr);
    Ctl<COptionUI>(w, "PersonalInfoOpt")->Selected(true);
    for (const char* combo : {"UserSexCombo", "AgeCombo", "UserAreaCombo"}) {
        EXPECT_EQ(Ctl<CComboUI>(w, combo)->GetCurSel(), -1) << combo;
        EXPECT_EQ(Ctl<CComboUI>(w, combo)->GetText(), QString()) << combo;
    }
    EXPECT_EQ(Ctl<CComboUI>(w, "BirthMonthCombo")->GetText(), U("未填写"));
    EXPECT_FALSE(w->ProfileChanged());
    Shot(w, "settings-307-personal-unset.png");

    LeaveEdit(w, "CNameEdit", U("小丽"));
    EXPECT_TRUE(w->ProfileChanged());
    USER_DETAIL_INFO sent;
    w->FillUserDetailInfo(sent, data().GetOwnUserInfo());
    USER_DETAIL_INFO expected = me;
    vlt::CopyField(expected.user.nickName, G("小丽"));
    for (std::size_t i = 0; i < sizeof sent; ++i)
        EXPECT_EQ(reinterpret_cast<const unsigned char*>(&sent)[i], reinterpret_cast<const unsigned char*>(&expected)[i])
            << "byte " << i;

    // Chosen: 女, 80后, 上海, March 8, one research field, 3-5 years, trading by trend.
    Ctl<CComboUI>(w, "UserSexCombo")->SelectItem(1);
    Ctl<CComboUI>(w, "AgeCombo")->SelectItem(3);
    Ctl<CComboUI>(w, "UserAreaCombo")->SelectItem(2);
    Ctl<CComboUI>(w, "BirthMonthCombo")->SelectItem(3);
    Ctl<CComboUI>(w, "BirthdayCombo")->SelectItem(8);
    Ctl<COptionUI>(w, "FieldCoalOpt")->Selected(true);
    Ctl<COptionUI>(w, "Exper3to5YearOpt")->Selected(true);
    Ctl<COptionUI>(w, "TradTrendAnalysisOpt")->Selected(true);
    w->FillUserDetailInfo(sent, data().GetOwnUserInfo());
    EXPECT_EQ(vlt::FieldText(sent.sex), "1");
    const int age = sent.ageBand;
    EXPECT_EQ(age, 80);
    EXPECT_EQ(vlt::FieldText(sent.area), G("上海"));
    EXPECT_EQ(vlt::FieldText(sent.birthday), "3-8");
    EXPECT_EQ(std::string(sent.interests, 23), "00000010000000000000000");
    EXPECT_EQ(sent.experience, 'C');
    const uint32_t trading = sent.tradingStyles;
    EXPECT_EQ(trading, 2u);
}

TEST_F(Settings, BirthdayDaysFollowTheMonth)
{
    USER_DETAIL_INFO me = data().GetOwnUserInfo();
    vlt::CopyField(me.birthday, "1-31");
    data().SetOwnUserInfo(me);
    MainSetupInterface* w = Open();
    ASSERT_NE(w, nullptr);
    Ctl<COptionUI>(w, "PersonalInfoOpt")->Selected(true);
    auto* months = Ctl<CComboUI>(w, "BirthMonthCombo");
    auto* days = Ctl<CComboUI>(w, "BirthdayCombo");
    const struct {
        int month, visibleDays;
    } cases[] = {{2, 29}, {4, 30}, {12, 31}};
    for (const auto& c : cases) {
        months->SelectItem(c.month);
        EXPECT_FALSE(days->GetItemAt(0)->IsVisible());
        for (int i = 1; i <= 31; ++i) EXPECT_EQ(days->GetItemAt(i)->IsVisible(), i <= c.visibleDays) << c.month << " " << i;
        // A day 31 chosen before stays selected and is sent.
        EXPECT_EQ(days->GetCurSel(), 31);
    }
    months->SelectItem(2);
    USER_DETAIL_INFO sent;
    w->FillUserDetailInfo(sent, data().GetOwnUserInfo());
    EXPECT_EQ(vlt::FieldText(sent.birthday), "2-31");
    EXPECT_TRUE(w->ProfileChanged());
    months->SelectItem(0);
    EXPECT_TRUE(days->GetItemAt(0)->IsVisible());
    EXPECT_FALSE(days->GetItemAt(1)->IsVisible());
}

TEST_F(Settings, BulletinForOwnUserTypeOne)
{
    SetOwnUser(data(), "alice", "Alice", 1, 1);
    USER_CHAT_BULLETIN own;
    vlt::CopyField(own.account, "alice");
    vlt::CopyField(own.bulletin, G("旧公告"));
    data().SetOwnBulletin(own);
    MainSetupInterface* w = Open();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->GetSkinFile(), "1006");
    ExpectEveryTextFits(w);
    EXPECT_EQ(w->GetPaintManager()->FindControl("ChatBulletinEdit")->GetText(), U("旧公告"));
    LeaveEdit(w, "ChatBulletinEdit", U("旧公告"));
    EXPECT_FALSE(w->BulletinChanged());
    LeaveEdit(w, "ChatBulletinEdit", U("新公告"));
    EXPECT_TRUE(w->BulletinChanged());
    USER_CHAT_BULLETIN sent;
    w->FillChatBulletin(sent);
    unsigned char expected[524] = {};
    std::memcpy(expected, "alice", 5);
    const std::string text = G("新公告");
    std::memcpy(expected + 12, text.data(), text.size());
    EXPECT_EQ(std::memcmp(&sent, expected, sizeof expected), 0);
    Ctl<COptionUI>(w, "PersonalInfoOpt")->Selected(true);
    Shot(w, "settings-1006-personal.png");
}

TEST_F(Settings, ChangePasswordOpensTheKeyedPage)
{
    platform::WritePrivateProfileString("web", "AccountHost", "acc.example", ClientIni());
    platform::WritePrivateProfileString("web", "BusinessAccountHost", "biz.example", ClientIni());
    for (int type : {3, 7}) {
        SetOwnUser(data(), "Alice", "Alice", type, 1);
        MainSetupInterface* w = Open();
        ASSERT_NE(w, nullptr);
        m_opened.clear();
        Click(w, "ChangePwdBtn");
        ASSERT_EQ(m_opened.size(), 1u);
        // No link here: the key is the digest of the account alone, lower-cased.
        const std::string key = CMD5("alice", 5).ToString();
        EXPECT_EQ(m_opened[0], std::string("http://") + (type == 7 ? "biz.example" : "acc.example") +
                                   "/loading.aspx?uid=Alice&to=pwd&key=" + key);
        CloseWindow();
    }
}
