// ShowInfoInterface — a contact's card ("用户资料", layout 321; 1005 for own user type 1, which also shows
// the contact's chat bulletin and product information): his profile, read-only, filled in steps as the
// server's answers arrive (the head from the friend record at opening, then the profile with its area
// text, the bulletin and the product information, each followed by Refresh). "发送消息" opens the chat
// with him and closes the card; "关闭" and the close button close it.
//
// One card exists per account: the main window raises an open one (OpenShowInfoInterface). The card is
// registered in the application's window registry (kind ShowInfoInterface, keyed by the account) and
// forgets itself there when deleted, so a late answer finds no card and is only logged.
//
// Ownership: the window base deletes it after its final message. Threads: GUI thread only.
#pragma once

#include <string>

#include "data/VLTContactRecords.h"
#include "toolkit/WindowImplBase.h"

class CVLTDataManager;
class CVLTWindowRegistry;

class ShowInfoInterface : public WindowImplBase {
public:
    // The layout for the own user type: 1005 for type 1, else 321.
    static QString LayoutFor(int ownUserType) { return ownUserType == 1 ? "1005" : "321"; }
    // The texts Refresh shows (UTF-16): the presence word, the title, the sex and the birthday.
    static QString PresenceText(int presence);
    static QString TitleText(const USER_INFO& user);
    static QString SexText(const std::string& sex);
    static QString BirthText(const std::string& birthday);

    // Raises the open card of the account, or makes, registers, centres and shows a new one with the head
    // of the record and asks the server for the profile. Null when it could not be made.
    static ShowInfoInterface* Open(CVLTDataManager& data, CVLTWindowRegistry& registry, const USER_INFO& user);

    ShowInfoInterface(CVLTDataManager& data, CVLTWindowRegistry& registry);
    ~ShowInfoInterface() override;

    QString GetWindowClassName() const override { return "ShowInfoInterface"; }
    QString GetSkinFile() const override { return m_layout; }
    void InitWindow() override;
    void OnClick(TNotifyUI& msg) override;

    void SetUserInfo(const USER_INFO& user);
    void SetUserDetailInfo(const USER_DETAIL_INFO& detail, const std::string& areaText);
    void SetChatBulletin(const USER_CHAT_BULLETIN& bulletin);
    void SetProductInfo(const std::string& text);
    void Refresh();

    std::string Account() const;
    const USER_DETAIL_INFO& Detail() const { return m_detail; }

private:
    void SetEdit(const char* name, const std::string& gbk);

    CVLTDataManager& m_data;
    CVLTWindowRegistry& m_registry;
    QString m_layout;
    USER_DETAIL_INFO m_detail;
    std::string m_area;
    USER_CHAT_BULLETIN m_bulletin;
    std::string m_product;
    std::string m_registryKey;
};
