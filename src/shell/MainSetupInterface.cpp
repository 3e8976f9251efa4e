/*
 * Shows the settings in a window and carries the user's changes back to the options, the ini files
 * and the chat link. Loading fills the controls from the data manager, and a reduced mode for user
 * type 6 leaves out the proxy, profile and bulletin parts. Notifications set one of four change
 * marks, which decide what Apply does: client and user options are stored and saved locally, while
 * profile and bulletin go out as link requests. Controls are found by name and may be absent from
 * a layout, so the helpers accept a missing one. Loading and saving must stop at the same points
 * in reduced mode.
 */
#include "shell/MainSetupInterface.h"

#include <algorithm>
#include <cstdlib>

#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "data/GbkField.h"
#include "foundation/CQDLogManager.h"
#include "link/CVLTLinkExchanges.h"
#include "link/CVLTUserLink.h"
#include "platform/FileSystem.h"
#include "platform/Profile.h"
#include "shell/CVLTChatRouter.h"
#include "shell/CVLTWindowRegistry.h"
#include "shell/MainInterface.h"
#include "shell/ShellText.h"
#include "shell/Desktop.h"
#include "toolkit/CComboUI.h"
#include "toolkit/CEditUI.h"
#include "toolkit/COptionUI.h"
#include "toolkit/UIApplication.h"

namespace {

// "<内置声音对象>": a sound edit's text while the built-in sound is used (an empty file name stored).
const QString& BuiltInSound()
{
    // Built once and compared by equality when saving and playing. A Windows file name cannot
    // contain "<" or ">", so no chosen path can be mistaken for this text.
    static const QString text = QString::fromUtf8("<内置声音对象>");
    return text;
}

// Ties a control's name to the option it shows, so one table drives both the loading and the
// saving loop and the two cannot drift apart.
struct ClientTick {
    const char* control;
    int32_t CLIENT_OPTIONS::*field;
};
// The basic page's ticks (VLTClient.ini "options").
constexpr ClientTick kBasicTicks[] = {
    {"AutoRunOpt", &CLIENT_OPTIONS::AutoRun},
    {"AutoMainWindowOpt", &CLIENT_OPTIONS::AutoMainWindow},
    {"MultiInstanceOpt", &CLIENT_OPTIONS::MultiInstance},
    {"IEOnlyOpt", &CLIENT_OPTIONS::IEOnly},
    {"UnShowNextTimeOpt", &CLIENT_OPTIONS::UnShowNextTime},
};

// The same pairing for USER_OPTIONS; a separate type is needed because a member pointer belongs to
// one struct.
struct UserTick {
    const char* control;
    int32_t USER_OPTIONS::*field;
};
// The chat and state pages' ticks (config.ini "options"); UseAltW and MergeDisplayChatWin have rules of
// their own.
constexpr UserTick kChatStateTicks[] = {
    {"ScreenHideChatWinOpt", &USER_OPTIONS::HideWindowBeforeCapture},
    {"MergeChatShowOpt", &USER_OPTIONS::MergeChatShow},
    {"ShowInputStateOpt", &USER_OPTIONS::ShowInputState},
    {"AutoLeaveOpt", &USER_OPTIONS::AutoLeave},
    {"AutoBusyOpt", &USER_OPTIONS::AutoBusy},
};

// One alert sound's row: its tick, file edit and two buttons, the fields they are stored in, and
// the resource played while no file is chosen.
struct Sound {
    const char* option;
    const char* edit;
    const char* change;
    const char* play;
    int32_t USER_OPTIONS::*enabled;
    char (USER_OPTIONS::*file)[260];
    const char* builtIn;
};
// The order matters, since rows are addressed by index: reduced mode switches off rows 0 and 1 and
// keeps row 2, the flock sound. A new row also needs the loops that count to 3 changed.
const Sound kSounds[] = {
    {"PlaySoundWhenOnlineOpt", "SoundFileOnlineEdit", "ChangeFileOnlineBtn", "PlaySoundOnlineBtn",
     &USER_OPTIONS::PlaySoundWhenOnline, &USER_OPTIONS::SoundFileOnline, "sounds/164.wav"},
    {"PlaySoundWhenUserMsgOpt", "SoundFileUserMsgEdit", "ChangeFileUserMsgBtn", "PlaySoundUserMsgBtn",
     &USER_OPTIONS::PlaySoundWhenUserMsg, &USER_OPTIONS::SoundFileUserMsg, "sounds/166.wav"},
    {"PlaySoundWhenFlockMsgOpt", "SoundFileFlockMsgEdit", "ChangeFileFlockMsgBtn", "PlaySoundFlockMsgBtn",
     &USER_OPTIONS::PlaySoundWhenFlockMsg, &USER_OPTIONS::SoundFileFlockMsg, "sounds/163.wav"},
};

// The user options whose "selectchanged" marks the user page.
const QStringList& UserOptionNames()
{
    // A tick added to kChatStateTicks or kSounds must be named here too, or changing it falls
    // through to the profile handler and does not mark the user options.
    static const QStringList names = {"MergeDisplayChatWinOpt", "ScreenHideChatWinOpt", "MergeChatShowOpt", "UseAltWOpt",
                                      "SendMessageStyleEnter", "SendMessageStyleCtrlEnter", "PopWinWhenOnlineOpt",
                                      "PlaySoundWhenOnlineOpt", "PlaySoundWhenUserMsgOpt", "PlaySoundWhenFlockMsgOpt",
                                      "DoNotUseCommonFlockMsgAlertOpt", "UseCommonFlockMsgAlertOpt", "ShowInputStateOpt",
                                      "AutoLeaveOpt", "AutoBusyOpt"};
    return names;
}

// Reads leading digits and never fails: "12ab" gives 12, an empty or non-numeric text gives 0.
// Callers that need a range must apply it themselves.
int DecimalOf(const QString& text) { return std::atoi(text.toUtf8().constData()); }

}  // namespace

// Binds four notification types to one handler each; the handlers then tell the controls apart by
// name.
VLT_BEGIN_NOTIFY_MAP(MainSetupInterface, WindowImplBase)
VLT_ON_NOTIFY("click", &MainSetupInterface::OnClick)
VLT_ON_NOTIFY("selectchanged", &MainSetupInterface::OnSelectChanged)
VLT_ON_NOTIFY("killfocus", &MainSetupInterface::OnKillFocus)
VLT_ON_NOTIFY("itemselect", &MainSetupInterface::OnItemSelect)
VLT_END_NOTIFY_MAP()

QString MainSetupInterface::LayoutFor(int ownUserType)
{
    // Type 6 is also what the constructor tests for m_bReduced, so this layout and the reduced
    // mode must change together.
    if (ownUserType == 6) return "410";
    if (ownUserType == 1) return "1006";
    return "307";
}

// Layout and reduced mode are both taken from the user type at construction, before any control
// exists.
MainSetupInterface::MainSetupInterface(CVLTDataManager& data, CVLTWindowRegistry& registry, const Desktop& desktop)
    : m_data(data), m_registry(registry), m_desktop(desktop), m_layout(LayoutFor(data.GetUserType())), m_bReduced(data.GetUserType() == 6)
{
}

// Kind and key must stay the same as those Open registers the window under, or the registry would
// keep an entry for a destroyed window.
MainSetupInterface::~MainSetupInterface() { m_registry.Forget(VLTWindowKind::MainSetupInterface, std::string(), this); }

// The lambda builds the window for the registry and hands back either a finished, shown window or
// null.
MainSetupInterface* MainSetupInterface::Open(CVLTDataManager& data, CVLTWindowRegistry& registry, const Desktop& desktop)
{
    CWindowWnd* window = registry.Open(VLTWindowKind::MainSetupInterface, std::string(), [&]() -> CWindowWnd* {
        auto* setup = new MainSetupInterface(data, registry, desktop);
        // Made hidden: its kind and layer are set before its one show (the main window's reason).
        if (!setup->Create(nullptr, QString::fromUtf8("系统设置"), UI_WNDSTYLE_FRAME & ~(WS_VISIBLE | WS_MAXIMIZEBOX | WS_THICKFRAME), 0)) {
            delete setup;
            return nullptr;
        }
        setup->SetTopmost(true);
        // Centred while still hidden, so the window is not seen jumping to its place.
        setup->CenterWindow();
        setup->ShowWindow(true, true);
        return setup;
    });
    // Casting null yields null, so a caller must expect no window when creation failed.
    return dynamic_cast<MainSetupInterface*>(window);
}

// ---- Controls ------------------------------------------------------------------------------------------

bool MainSetupInterface::Ticked(const char* name) const
{
    // A control missing from the layout counts as not ticked. Saving such an option would store 0,
    // which is why the savers return early in reduced mode instead of reading pages that are not
    // loaded.
    const auto* option = Find<COptionUI>(name);
    return option && option->IsSelected();
}

void MainSetupInterface::Tick(const char* name, bool on)
{
    // Does nothing when the layout has no such option, so loaders need no check of their own.
    if (auto* option = Find<COptionUI>(name)) option->Selected(on);
}

int MainSetupInterface::ComboSel(const char* name) const
{
    // A missing combo gives -1, which the savers treat like "no item selected" and leave the
    // stored value alone.
    const auto* combo = Find<CComboUI>(name);
    return combo ? combo->GetCurSel() : -1;
}

void MainSetupInterface::SelectCombo(const char* name, int index)
{
    // The stored number is used directly as the item index, so reordering a combo's items in the
    // layout would change the meaning of saved settings.
    if (auto* combo = Find<CComboUI>(name)) combo->SelectItem(index, false, true);
}

QString MainSetupInterface::Text(const char* name) const
{
    // Looked up as the base control, so edits and other controls work alike. A missing control
    // reads as empty text.
    const auto* control = Find<CControlUI>(name);
    return control ? control->GetText() : QString();
}

void MainSetupInterface::SetText(const char* name, const QString& text)
{
    if (auto* control = Find<CControlUI>(name)) control->SetText(text);
}

void MainSetupInterface::Enable(const char* name, bool on)
{
    if (auto* control = Find<CControlUI>(name)) control->SetEnabled(on);
}

void MainSetupInterface::EnableApply(bool on) { Enable("ApplyBtn", on); }

// Marks the options of the whole machine-side client page: Apply then rewrites every client field
// it covers, not just the one that changed.
void MainSetupInterface::MarkClient()
{
    m_bClientChanged = true;
    EnableApply(true);
}

// Marks the user options, which Apply reads back from the controls and saves through
// SaveUserConfig.
void MainSetupInterface::MarkUser()
{
    m_bUserChanged = true;
    EnableApply(true);
}

// Unlike the two marks above, this one leads to a request over the chat link and not to a local
// save.
void MainSetupInterface::MarkProfile()
{
    m_bProfileChanged = true;
    EnableApply(true);
}

void MainSetupInterface::MarkBulletin()
{
    // Kept apart from the profile mark because the bulletin travels in a request of its own.
    m_bBulletinChanged = true;
    EnableApply(true);
}

// ---- Loading --------------------------------------------------------------------------------------------

void MainSetupInterface::InitWindow()
{
    InitAreaMap();
    LoadSettings();
    // Comes last, so the window starts with Apply disabled whatever the filling of the controls
    // did to the button.
    EnableApply(false);
}

void MainSetupInterface::LoadSettings()
{
    // The client page is loaded in both modes and decides for itself where to stop; the other
    // pages are loaded only in full mode.
    LoadClientConfigPage(m_data.m_ClientOptions);
    if (!m_bReduced) {
        LoadUserConfigPage(m_data.m_UserOptions);
        LoadUserDetailPage(m_data.GetOwnUserInfo());
        LoadChatBulletin(m_data.GetOwnBulletin());
        return;
    }
    // The reduced mode: the message page without the online and friend-message alerts.
    const USER_OPTIONS& o = m_data.m_UserOptions;
    Tick("UseAltWOpt", o.UseAltW == 1);
    // The ticks are cleared as well as disabled: SaveUserConfigPage reads them in reduced mode
    // too, so saving there stores these three alerts as off.
    for (const char* name : {"PopWinWhenOnlineOpt", "PlaySoundWhenOnlineOpt", "PlaySoundWhenUserMsgOpt"}) {
        Tick(name, false);
        Enable(name, false);
    }
    for (int i = 0; i < 2; ++i) {
        Enable(kSounds[i].change, false);
        Enable(kSounds[i].play, false);
    }
    // The files of all three rows are filled in, even for the disabled ones, because saving copies
    // every edit back. An edit left blank here would wipe the stored file name.
    for (const Sound& s : kSounds) {
        const std::string file = vlt::FieldText(o.*(s.file));
        SetText(s.edit, file.empty() ? BuiltInSound() : shell::FromGbk(file));
    }
    Tick("PlaySoundWhenFlockMsgOpt", o.PlaySoundWhenFlockMsg == 1);
    // Must follow the tick above, since the rule reads the tick to decide whether the two buttons
    // are enabled.
    ApplySoundRule(2);
    // Only the value 1 selects the common alert; any other stored number selects the opposite
    // option.
    Tick(o.UseCommonFlockMsgAlert == 1 ? "UseCommonFlockMsgAlertOpt" : "DoNotUseCommonFlockMsgAlertOpt", true);
    SelectCombo("CommonFlockMsgAlertTypeCombo", o.CommonFlockMsgAlertType);
    // Reads the option just ticked, so it has to stay below that line.
    Enable("CommonFlockMsgAlertTypeCombo", Ticked("UseCommonFlockMsgAlertOpt"));
}

void MainSetupInterface::LoadClientConfigPage(const CLIENT_OPTIONS& o)
{
    // Only 1 counts as on. A stored 2, for example, shows as unticked and becomes 0 at the next
    // save of this page.
    for (const ClientTick& t : kBasicTicks) Tick(t.control, o.*(t.field) == 1);
    Tick(o.CloseToTray == 1 ? "CloseToTrayOpt" : "CloseToOutOpt", true);
    // SaveClientConfigPage returns at the same point, so the proxy settings survive a save in
    // reduced mode unchanged.
    if (m_bReduced) return;
    Tick("UseProxyOpt", o.UseProxy == 1);
    SelectCombo("ProxyTypeCombo", o.ProxyType);
    SetText("ProxyHostEdit", shell::FromGbk(vlt::FieldText(o.ProxyHost)));
    SetText("ProxyPortEdit", QString::number(o.ProxyPort));
    Tick("ProxyNeedAuthOpt", o.ProxyNeedAuth == 1);
    SetText("ProxyAuthUsernameEdit", shell::FromGbk(vlt::FieldText(o.ProxyAuthUsername)));
    SetText("ProxyAuthPasswordEdit", shell::FromGbk(vlt::FieldText(o.ProxyAuthPassword)));
    // Runs after both proxy ticks are set, because it derives the enabled state from them.
    ApplyProxyRule();
}

void MainSetupInterface::ApplyProxyRule()
{
    const bool proxy = Ticked("UseProxyOpt");
    for (const char* name : {"ProxyTypeCombo", "ProxyHostEdit", "ProxyPortEdit", "ProxyNeedAuthOpt"}) Enable(name, proxy);
    // Login fields need both ticks. With the proxy off and authentication still ticked, auth is
    // false: the two edits are disabled, but their texts stay and are still saved.
    const bool auth = proxy && Ticked("ProxyNeedAuthOpt");
    for (const char* name : {"ProxyAuthUsernameEdit", "ProxyAuthPasswordEdit"}) Enable(name, auth);
}

void MainSetupInterface::ApplySoundRule(int sound)
{
    // The index is not checked; callers pass 0 to 2, a row of kSounds.
    const Sound& s = kSounds[sound];
    const bool on = Ticked(s.option);
    Enable(s.change, on);
    Enable(s.play, on);
}

// Derives every dependent state afresh from the ticks, so it can be called after loading and after
// any change, in any order and as often as needed.
void MainSetupInterface::ApplyAlertRules()
{
    for (int i = 0; i < 3; ++i) ApplySoundRule(i);
    Enable("CommonFlockMsgAlertTypeCombo", Ticked("UseCommonFlockMsgAlertOpt"));
    Enable("AutoLeaveMinEdit", Ticked("AutoLeaveOpt"));
}

void MainSetupInterface::LoadUserConfigPage(const USER_OPTIONS& o)
{
    Tick("MergeDisplayChatWinOpt", o.MergeDisplayChatWin == 1);
    Tick("UseAltWOpt", o.UseAltW == 1);
    for (const UserTick& t : kChatStateTicks) Tick(t.control, o.*(t.field) == 1);
    Tick(o.SendMessageStyle == 1 ? "SendMessageStyleCtrlEnter" : "SendMessageStyleEnter", true);
    Tick("PopWinWhenOnlineOpt", o.PopwinWhenOnline == 1);
    for (const Sound& s : kSounds) {
        Tick(s.option, o.*(s.enabled) == 1);
        const std::string file = vlt::FieldText(o.*(s.file));
        // An empty stored name is shown as the built-in text; SaveUserConfigPage turns that text
        // back into an empty name.
        SetText(s.edit, file.empty() ? BuiltInSound() : shell::FromGbk(file));
    }
    Tick(o.UseCommonFlockMsgAlert == 1 ? "UseCommonFlockMsgAlertOpt" : "DoNotUseCommonFlockMsgAlertOpt", true);
    SelectCombo("CommonFlockMsgAlertTypeCombo", o.CommonFlockMsgAlertType);
    SetText("AutoLeaveMinEdit", QString::number(o.AutoLeaveMins));
    SetText("TransFilePathEdit", shell::FromGbk(vlt::FieldText(o.TransFilePath)));
    // Last, because it reads the ticks set above.
    ApplyAlertRules();
}

// ---- Saving ---------------------------------------------------------------------------------------------

void MainSetupInterface::SaveClientConfigPage(CLIENT_OPTIONS& o) const
{
    for (const ClientTick& t : kBasicTicks) o.*(t.field) = Ticked(t.control) ? 1 : 0;
    // The pair CloseToTrayOpt and CloseToOutOpt is one setting, so reading one of them is enough.
    o.CloseToTray = Ticked("CloseToTrayOpt") ? 1 : 0;
    if (m_bReduced) return;
    o.UseProxy = Ticked("UseProxyOpt") ? 1 : 0;
    // A stored type the list does not hold (no item selected) is kept, not overwritten with -1.
    if (const int type = ComboSel("ProxyTypeCombo"); type >= 0) o.ProxyType = type;
    // The options hold GBK and the controls Unicode, so each text is converted here and back again
    // in the loader.
    vlt::CopyFieldGbk(o.ProxyHost, shell::ToGbk(Text("ProxyHostEdit")));
    o.ProxyPort = DecimalOf(Text("ProxyPortEdit"));
    o.ProxyNeedAuth = Ticked("ProxyNeedAuthOpt") ? 1 : 0;
    vlt::CopyFieldGbk(o.ProxyAuthUsername, shell::ToGbk(Text("ProxyAuthUsernameEdit")));
    vlt::CopyFieldGbk(o.ProxyAuthPassword, shell::ToGbk(Text("ProxyAuthPasswordEdit")));
}

// Not only copies values: a changed hot key or chat mode takes effect during the call. The message
// page part runs in both modes, the rest only in full mode.
void MainSetupInterface::SaveUserConfigPage(USER_OPTIONS& o)
{
    // The message page.
    o.PopwinWhenOnline = Ticked("PopWinWhenOnlineOpt") ? 1 : 0;
    for (const Sound& s : kSounds) {
        o.*(s.enabled) = Ticked(s.option) ? 1 : 0;
        const QString file = Text(s.edit);
        // The displayed placeholder must not reach the file as a path; it is stored as an empty
        // name.
        vlt::CopyFieldGbk(o.*(s.file), file == BuiltInSound() ? std::string() : shell::ToGbk(file));
    }
    o.UseCommonFlockMsgAlert = Ticked("UseCommonFlockMsgAlertOpt") ? 1 : 0;
    if (const int type = ComboSel("CommonFlockMsgAlertTypeCombo"); type >= 0) o.CommonFlockMsgAlertType = type;
    o.PopwinWhenUserMsg = 0;
    // The Alt+W hot key follows the option at once.
    const int altW = Ticked("UseAltWOpt") ? 1 : 0;
    // Compared before storing, so the main window is told only of a real change. Without a main
    // window the option is still stored.
    if (altW != o.UseAltW) {
        o.UseAltW = altW;
        if (MainInterface* main = MainInterface::Current()) main->VLTChangeHotKey_AltW(altW);
    }
    if (m_bReduced) return;
    o.ChatWinTopMost = 0;
    const int merged = Ticked("MergeDisplayChatWinOpt") ? 1 : 0;
    if (merged != o.MergeDisplayChatWin) {
        // The router stores the new mode and moves the open conversations at once.
        MainInterface* main = MainInterface::Current();
        // Called before the field is set: o is the live options record, so setting it first would
        // show the router the new mode before it had moved anything. The line below also covers
        // the case without a router.
        if (CVLTChatRouter* router = main ? main->ChatRouter() : nullptr) router->ChangeChatShowMode(merged);
        o.MergeDisplayChatWin = merged;
    }
    for (const UserTick& t : kChatStateTicks) o.*(t.field) = Ticked(t.control) ? 1 : 0;
    o.SendMessageStyle = Ticked("SendMessageStyleCtrlEnter") ? 1 : 0;
    o.AutoLeaveMins = DecimalOf(Text("AutoLeaveMinEdit"));
    vlt::CopyFieldGbk(o.TransFilePath, shell::ToGbk(Text("TransFilePathEdit")));
}

// Returns false only when the profile texts are refused, and that check comes first so that
// nothing is stored or sent by halves. A missing chat link is logged and still counts as applied.
bool MainSetupInterface::OnBtn_Apply()
{
    if (RefusesProfileTexts()) return false;
    if (m_bClientChanged) {
        SaveClientConfigPage(m_data.m_ClientOptions);
        m_data.SaveClientConfig();
        // Needs the new values already in m_ClientOptions, so it follows the page's save.
        m_data.ApplyAutoRunAndOpenDB();
    }
    if (m_bUserChanged) {
        SaveUserConfigPage(m_data.m_UserOptions);
        m_data.SaveUserConfig();
    }
    auto* link = dynamic_cast<CVLTUserLink*>(m_data.GetUserLink());
    // Null when there is no link or it is of another type; both requests below test it.
    CVLTLinkExchanges* exchanges = link ? link->Exchanges() : nullptr;
    if (m_bProfileChanged) {
        USER_DETAIL_INFO info;
        FillUserDetailInfo(info, m_data.GetOwnUserInfo());
        if (exchanges) exchanges->ProcessModifyUserInfoRequest(info);
        else CQDLogManager::WriteLog(1, "MainSetupInterface::OnBtn_Apply no chat link: the profile is not sent");
    }
    if (m_bBulletinChanged) {
        USER_CHAT_BULLETIN bulletin;
        FillChatBulletin(bulletin);
        if (exchanges) exchanges->ProcessModifyChatBulletinRequest(bulletin);
        else CQDLogManager::WriteLog(1, "MainSetupInterface::OnBtn_Apply no chat link: the bulletin is not sent");
    }
    if (!m_bReduced) {
        // The auto-reply text: kept and written at once, alone, into the user's own config.ini.
        vlt::CopyFieldGbk(m_data.m_UserOptions.AutoReplyMsg, shell::ToGbk(Text("AutoReplyEdit")));
        // No mark guards this text, so each Apply in full mode writes it. The value is read back
        // from the field, so file and memory agree; with an empty path it is kept in memory only.
        const std::string path = m_data.GetUserConfigPath();
        if (!path.empty())
            platform::WritePrivateProfileString("options", "AutoReplyMsg", vlt::FieldText(m_data.m_UserOptions.AutoReplyMsg).c_str(), path);
    }
    EnableApply(false);
    return true;
}

void MainSetupInterface::OnBtn_OK()
{
    // A refused Apply leaves the window open with the user's input intact.
    if (OnBtn_Apply()) Close(1);
}

// Drops only what is still in the controls; anything stored by an earlier Apply stays.
void MainSetupInterface::OnBtn_Cancel() { Close(0); }

// ---- Notifications --------------------------------------------------------------------------------------

void MainSetupInterface::OnClick(TNotifyUI& msg)
{
    if (!msg.pSender) return;
    const QString name = msg.pSender->GetName();
    if (name == "IDOKBtn") OnBtn_OK();
    else if (name == "CancleBtn" || name == "CloseButton") OnBtn_Cancel();
    else if (name == "ApplyBtn") OnBtn_Apply();
    else if (name == "MinButton") SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
    else if (name == "ChangeTransFilePathBtn") OnChangeTransFilePath();
    else if (name == "ShowFileHistoryBtn") OnShowFileHistory();
    else if (name == "ChangePwdBtn") OnBtn_ChangePwd();
    else if (name == "ChangeMobilBtn") return;
    else {
        // The sound buttons are matched through kSounds, and the row's index tells the handler
        // which sound is meant.
        for (int i = 0; i < 3; ++i) {
            if (name == kSounds[i].change) OnChangeSoundFile(i);
            else if (name == kSounds[i].play) OnPlaySound(i);
        }
    }
}

void MainSetupInterface::OnSelectChanged(TNotifyUI& msg)
{
    if (!msg.pSender) return;
    const QString name = msg.pSender->GetName();
    // Holds the controls of kBasicTicks plus the two closing options. A tick added to that table
    // must be added here as well, or changing it would not mark the client options.
    static const QStringList kBasic = {"AutoRunOpt", "AutoMainWindowOpt", "MultiInstanceOpt", "IEOnlyOpt",
                                       "CloseToTrayOpt", "CloseToOutOpt", "UnShowNextTimeOpt"};
    if (kBasic.contains(name)) {
        MarkClient();
    } else if (name == "UseProxyOpt" || name == "ProxyNeedAuthOpt") {
        MarkClient();
        // These two options also decide which proxy fields are enabled, so they are handled apart
        // from the basic ones.
        ApplyProxyRule();
    } else if (UserOptionNames().contains(name)) {
        MarkUser();
        ApplyAlertRules();
    } else {
        OnProfileSelectChanged(name);
    }
}

void MainSetupInterface::OnItemSelect(TNotifyUI& msg)
{
    if (!msg.pSender) return;
    const QString name = msg.pSender->GetName();
    if (name == "ProxyTypeCombo") MarkClient();
    else if (name == "CommonFlockMsgAlertTypeCombo") MarkUser();
    else OnProfileItemSelect(name, static_cast<int>(msg.wParam));
}

void MainSetupInterface::OnKillFocus(TNotifyUI& msg)
{
    if (!msg.pSender) return;
    const QString name = msg.pSender->GetName();
    // Edits are compared with the stored options, so merely passing through one marks nothing.
    // Changing a text back does not remove a mark already set.
    const CLIENT_OPTIONS& c = m_data.m_ClientOptions;
    if (name == "AutoLeaveMinEdit") {
        // An empty or non-numeric text reads as 0 and becomes 1; 45 stays 45. The result is
        // written back because saving reads the edit again.
        const int minutes = std::clamp(DecimalOf(Text("AutoLeaveMinEdit")), 1, 99);
        // The edit holds two digits: 99 is the most it can hold.
        SetText("AutoLeaveMinEdit", QString::number(minutes));
        if (minutes != m_data.m_UserOptions.AutoLeaveMins) MarkUser();
    } else if (name == "ProxyHostEdit") {
        // Compared in GBK, the form the field holds.
        if (shell::ToGbk(Text("ProxyHostEdit")) != vlt::FieldText(c.ProxyHost)) MarkClient();
    } else if (name == "ProxyAuthUsernameEdit") {
        if (shell::ToGbk(Text("ProxyAuthUsernameEdit")) != vlt::FieldText(c.ProxyAuthUsername)) MarkClient();
    } else if (name == "ProxyAuthPasswordEdit") {
        if (shell::ToGbk(Text("ProxyAuthPasswordEdit")) != vlt::FieldText(c.ProxyAuthPassword)) MarkClient();
    } else if (name == "ProxyPortEdit") {
        // Compared as numbers, so "08080" equals a stored 8080 and marks nothing.
        if (DecimalOf(Text("ProxyPortEdit")) != c.ProxyPort) MarkClient();
    } else {
        OnProfileKillFocus(name);
    }
}

// ---- Buttons --------------------------------------------------------------------------------------------

void MainSetupInterface::OnChangeTransFilePath()
{
    // Passed in with the stored folder and read afterwards as the chosen one.
    std::string folder = vlt::FieldText(m_data.m_UserOptions.TransFilePath);
    QString refused;
    const int chosen = m_desktop.chooseFolder(GetHWND(), QString::fromUtf8("请选择传输文件默认保存的文件夹"), folder, refused);
    // Tested before the result code, so a folder whose name cannot be stored is explained to the
    // user and not taken for a cancelled dialog.
    if (!refused.isEmpty()) return RefuseChosenPath(refused, false, true);
    if (chosen != 1) return;
    if (folder.size() >= sizeof(m_data.m_UserOptions.TransFilePath)) return RefuseChosenPath(shell::FromGbk(folder), true, true);
    SetText("TransFilePathEdit", shell::FromGbk(folder));
    m_bUserChanged = true;
}

void MainSetupInterface::RefuseChosenPath(const QString& path, bool tooLong, bool folder)
{
    CQDLogManager::WriteLog(0, "MainSetupInterface::RefuseChosenPath %s %s", tooLong ? "too long" : "not GBK",
                            path.toUtf8().constData());
    const QString what = folder ? QString::fromUtf8("文件夹") : QString::fromUtf8("文件");
    // Both values go into one arg call, which fills the places in a single pass. With chained
    // calls, a "%2" inside the path itself would be replaced too.
    const QString text = tooLong ? QString::fromUtf8("“%1”的路径太长，无法保存在设置中。\r\n请选择其他%2。").arg(path, what)
                                 : QString::fromUtf8("“%1”的名称含有无法保存在设置中的字符。\r\n请选择其他%2。").arg(path, what);
    m_desktop.MessageBox(GetHWND(), text, QString::fromUtf8("提示信息"), 1, 0);
}

void MainSetupInterface::OnShowFileHistory()
{
    // Opens the stored folder, not the edit's text, so a newly chosen folder counts only after
    // Apply.
    const std::string folder = platform::ToNativePath(vlt::FieldText(m_data.m_UserOptions.TransFilePath));
    if (folder.empty() || !m_desktop.openFile(folder, {})) CQDLogManager::WriteLog(0, "%s", shell::Gbk("打开文件失败").c_str());
}

void MainSetupInterface::OnChangeSoundFile(int sound)
{
    std::vector<std::string> files;
    QStringList refused;
    m_desktop.openFiles(GetHWND(), QString::fromUtf8("声音文件"), {{QString::fromUtf8("声音文件(*.wav)"), "*.wav"}}, true, files, &refused);
    // Refused names are reported only when no usable file came back, and then just the first of
    // them.
    if (files.empty()) {
        if (!refused.isEmpty()) RefuseChosenPath(refused.front(), false, false);
        return;
    }
    const Sound& s = kSounds[sound];
    // The field is 260 bytes including the terminating zero, so 259 bytes fit and 260 are refused.
    // The count is in GBK bytes: 130 Chinese characters already make 260.
    if (files.front().size() >= sizeof(m_data.m_UserOptions.*s.file)) return RefuseChosenPath(shell::FromGbk(files.front()), true, false);
    const QString file = shell::FromGbk(files.front());
    // Choosing the file already shown is no change and sets no mark.
    if (file == Text(s.edit)) return;
    SetText(s.edit, file);
    if (auto* edit = Find<CControlUI>(s.edit)) edit->SetToolTip(file);
    m_bUserChanged = true;
}

void MainSetupInterface::OnPlaySound(int sound)
{
    const Sound& s = kSounds[sound];
    // Taken from the edit and not the options, so a new sound can be tried before it is applied.
    const QString text = Text(s.edit);
    // As the alerts play: the built-in sound, or the file (GBK in the options, converted at the call).
    if (text == BuiltInSound()) m_desktop.soundPlayer->PlayResource(s.builtIn);
    else m_desktop.soundPlayer->PlayFile(platform::ToNativePath(shell::ToGbk(text)));
}

void MainSetupInterface::OpenPage(const std::string& address)
{
    // A failed start is only logged; the caller gets no result.
    if (!m_desktop.openAddress(address, {})) CQDLogManager::WriteLog(0, "MainSetupInterface::OpenPage the browser did not start");
}
