// MainSetupInterface — the settings window ("系统设置"): the client options (VLTClient.ini: basic and
// network pages), the user options (the user's config.ini: chat, message, state and file pages) and the
// own profile (personal and more-info pages, sent to the server), chosen in a left column. Layout 307; 1006
// for own user type 1 (the personal page also edits the chat bulletin); 410 for own user type 6, the reduced
// mode with only the basic and message pages.
//
// Loading ticks options and selects combo items with notifications, so each control whose stored state
// differs from the layout's marks its page changed while the window opens; "ApplyBtn" is disabled after
// loading and enabled by every later change (a chosen folder or sound marks the user page without enabling
// it). Apply saves the client page (and the autostart entry), the user page, sends the profile and the
// bulletin, each when marked, and in the normal mode stores the auto-reply text; the marks stay set, so a
// later Apply saves and sends every page changed since the window opened. OK applies and closes; "取消" and
// the close button close without saving.
//
// Unlike the stored record, an unknown proxy type (no item of the list) is kept when the client page is
// saved; the proxy password edit is masked and takes any character.
//
// One window exists (registry kind MainSetupInterface); it forgets itself there when deleted.
// Ownership: the window base deletes it after its final message. Threads: GUI thread only.
#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <map>
#include <string>

#include "data/VLTContactRecords.h"
#include "data/VLTOptions.h"
#include "toolkit/WindowImplBase.h"

class CComboUI;
class CEditUI;
class COptionUI;
class CVLTDataManager;
class CVLTWindowRegistry;
struct Desktop;

class MainSetupInterface : public WindowImplBase {
public:
    // The layout for the own user type.
    static QString LayoutFor(int ownUserType);
    // The 36 areas of "UserAreaCombo", in item order.
    static const QStringList& Areas();
    // The month's days in the year 2000 (February 29); 0 for a month outside 1..12.
    static int MonthDays(int month);

    // Raises the open window or makes, registers, centres and shows a new one (topmost). Null when it could
    // not be made. The desktop (the program's, which outlives the window) opens the file folder and the
    // pages, asks for the folder and sound files, plays the sounds and shows the window's boxes.
    static MainSetupInterface* Open(CVLTDataManager& data, CVLTWindowRegistry& registry, const Desktop& desktop);

    MainSetupInterface(CVLTDataManager& data, CVLTWindowRegistry& registry, const Desktop& desktop);
    ~MainSetupInterface() override;

    QString GetWindowClassName() const override { return "MainSetupInterface"; }
    QString GetSkinFile() const override { return m_layout; }
    void InitWindow() override;
    void OnClick(TNotifyUI& msg) override;
    void OnSelectChanged(TNotifyUI& msg);
    void OnKillFocus(TNotifyUI& msg);
    void OnItemSelect(TNotifyUI& msg);

    // Saves and sends what changed; false (nothing saved or sent, the pages as they are) when a text typed on
    // the profile pages holds characters the service cannot carry, which a box names. OK closes only after it.
    bool OnBtn_Apply();
    void OnBtn_OK();
    void OnBtn_Cancel();

    void LoadSettings();
    void LoadClientConfigPage(const CLIENT_OPTIONS& o);
    void LoadUserConfigPage(const USER_OPTIONS& o);
    void SaveClientConfigPage(CLIENT_OPTIONS& o) const;
    void SaveUserConfigPage(USER_OPTIONS& o);

    // The profile pages (MainSetupInterfaceProfile.cpp).
    void InitAreaMap();
    void LoadUserDetailPage(const USER_DETAIL_INFO& info);
    void LoadChatBulletin(const USER_CHAT_BULLETIN& bulletin);
    // Fills a zero-filled record from the pages (the own type, presence and the two kept texts from own).
    // A field whose controls still show what the pages loaded goes out as own holds it: an unset sex, age or
    // area (shown with no item chosen) stays unset, and no value the user never chose is sent.
    void FillUserDetailInfo(USER_DETAIL_INFO& info, const USER_DETAIL_INFO& own) const;
    void FillChatBulletin(USER_CHAT_BULLETIN& bulletin) const;
    // Whether the texts typed on the profile pages (the profile's, the auto-reply and the chat bulletin) were
    // refused (shell/TextWithoutGbk.h): the box has told it, the first edit refused gets the keys back.
    bool RefusesProfileTexts();
    void UpdateBirthdayDays(int month);
    void OnBtn_ChangePwd();

    bool IsReduced() const { return m_bReduced; }
    bool ClientChanged() const { return m_bClientChanged; }
    bool UserChanged() const { return m_bUserChanged; }
    bool ProfileChanged() const { return m_bProfileChanged; }
    bool BulletinChanged() const { return m_bBulletinChanged; }

    VLT_DECLARE_NOTIFY_MAP()

private:
    // Defined here: both source files of the window use it, and an optimised build keeps no copy of a
    // template defined in one of them for the other.
    template <class T>
    T* Find(const char* name) const
    {
        return dynamic_cast<T*>(const_cast<CPaintManagerUI&>(m_pm).FindControl(QString::fromLatin1(name)));
    }
    bool Ticked(const char* name) const;
    void Tick(const char* name, bool on);
    int ComboSel(const char* name) const;
    void SelectCombo(const char* name, int index);
    QString Text(const char* name) const;
    void SetText(const char* name, const QString& text);
    void Enable(const char* name, bool on);
    void MarkClient();
    void MarkUser();
    void MarkProfile();
    void MarkBulletin();
    void EnableApply(bool on);
    void ApplyProxyRule();
    void ApplySoundRule(int sound);
    void ApplyAlertRules();
    void OnChangeSoundFile(int sound);
    void OnPlaySound(int sound);
    void OnChangeTransFilePath();
    // A chosen folder or sound file whose path the user configuration cannot hold (a character outside GBK,
    // which it would keep as "?", or more bytes than its field): a box says so, and nothing is taken.
    void RefuseChosenPath(const QString& path, bool tooLong, bool folder);
    void OnShowFileHistory();
    void OpenPage(const std::string& address);
    bool OnProfileSelectChanged(const QString& name);
    bool OnProfileItemSelect(const QString& name, int index);
    bool OnProfileKillFocus(const QString& name);

    // What the profile pages show: their texts, combo items (-1 none) and ticks. Taken once the pages are
    // loaded, it tells which fields the user changed: any other goes back to the server as it is stored.
    struct ProfileShown {
        std::array<QString, 6> texts;   // nickname, signature, phone, mobile, seat number, e-mail
        int sex = -1, age = -1, area = -1, month = -1, day = -1;
        std::array<bool, 23> fields{};
        std::array<bool, 5> experience{};
        std::array<bool, 6> trading{};
    };
    ProfileShown ShownProfile() const;

    CVLTDataManager& m_data;
    CVLTWindowRegistry& m_registry;
    const Desktop& m_desktop;
    QString m_layout;
    std::map<std::string, int> m_AreaMap;
    ProfileShown m_loadedProfile;
    bool m_bClientChanged = false;
    bool m_bUserChanged = false;
    bool m_bProfileChanged = false;
    bool m_bBulletinChanged = false;
    bool m_bReduced = false;
};
