/*
 * Keeps a contact's record, area, bulletin and product texts in members and paints them into the
 * layout's controls. Each setter replaces its own part and then calls Refresh, which repaints
 * everything, so later data never needs to know what is already on show. Open goes through the
 * window registry and asks the server for the profile only when it has just made the card.
 */
#include "shell/ShowInfoInterface.h"

#include <cstdio>
#include <cstdlib>

#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "data/GbkField.h"
#include "foundation/CQDLogManager.h"
#include "link/CVLTLinkExchanges.h"
#include "link/CVLTUserLink.h"
#include "shell/CVLTWindowRegistry.h"
#include "shell/MainInterface.h"
#include "shell/ShellText.h"

QString ShowInfoInterface::PresenceText(int presence)
{
    // 1 and every value not listed read as online.
    switch (presence) {
    case 0: return QString::fromUtf8("离线");
    case 2: return QString::fromUtf8("忙碌");
    case 3: return QString::fromUtf8("离开");
    default: return QString::fromUtf8("在线");
    }
}

QString ShowInfoInterface::TitleText(const USER_INFO& user)
{
    const std::string nick = vlt::FieldText(user.nickName);
    // An empty nickname gives way to the account. Both values go into one arg call, so a "%2"
    // inside a nickname is not taken for the second place.
    return QString::fromUtf8("%1 的资料 (%2)")
        .arg(shell::FromGbk(nick.empty() ? vlt::FieldText(user.account) : nick), PresenceText(user.state));
}

QString ShowInfoInterface::SexText(const std::string& sex)
{
    // atoi gives 0 for an empty or non-numeric text, which therefore shows the same word as "0";
    // "1" shows the other.
    return QString::fromUtf8(std::atoi(sex.c_str()) != 0 ? "女" : "男");
}

QString ShowInfoInterface::BirthText(const std::string& birthday)
{
    int month = 0;
    int day = 0;
    // Both numbers must be read: "5-20" gives 5月20日, while "5" alone resets both to 0 and shows
    // 未填写, as "0-0" does.
    if (std::sscanf(birthday.c_str(), "%d-%d", &month, &day) != 2) month = day = 0;
    if (month == 0 || day == 0) return QString::fromUtf8("未填写");
    return QString::fromUtf8("%1月%2日").arg(month).arg(day);
}

ShowInfoInterface::ShowInfoInterface(CVLTDataManager& data, CVLTWindowRegistry& registry)
    : m_data(data), m_registry(registry), m_layout(LayoutFor(data.GetUserType()))
{
}

ShowInfoInterface::~ShowInfoInterface()
{
    // The key is kept apart from the record because SetUserDetailInfo replaces the whole record,
    // account included; the card must be forgotten under the key Open gave it.
    if (m_registry.Forget(VLTWindowKind::ShowInfoInterface, m_registryKey, this) != 0)
        CQDLogManager::WriteLog(0, "MainInterface::DelFromShowInfoInterfaceMap [%s] is not existed in map!", m_registryKey.c_str());
}

std::string ShowInfoInterface::Account() const { return vlt::FieldText(m_detail.user.account); }

// Paints what was stored before the window existed, such as the head that Open sets ahead of
// Create.
void ShowInfoInterface::InitWindow() { Refresh(); }

void ShowInfoInterface::SetUserInfo(const USER_INFO& user)
{
    // Replaces the head only; the profile fields already received stay.
    m_detail.user = user;
    Refresh();
}

void ShowInfoInterface::SetUserDetailInfo(const USER_DETAIL_INFO& detail, const std::string& areaText)
{
    // Replaces the head too, so the detail must carry the account: the title, Account() and the
    // chat button read it from here.
    m_detail = detail;
    m_area = areaText.substr(0, vlt::GbkPrefixLength(areaText, 49));
    Refresh();
}

void ShowInfoInterface::SetChatBulletin(const USER_CHAT_BULLETIN& bulletin)
{
    m_bulletin = bulletin;
    Refresh();
}

void ShowInfoInterface::SetProductInfo(const std::string& text)
{
    m_product = text;
    Refresh();
}

void ShowInfoInterface::SetEdit(const char* name, const std::string& gbk)
{
    // The layout of own user type 3 has no bulletin and product edits: a missing control is skipped.
    if (CControlUI* control = m_pm.FindControl(name)) control->SetText(shell::FromGbk(gbk));
}

void ShowInfoInterface::Refresh()
{
    // Without a window the setters only store their values.
    if (!GetHWND()) return;
    const USER_INFO& u = m_detail.user;
    if (CControlUI* title = m_pm.FindControl("TitleLabel")) title->SetText(TitleText(u));
    SetEdit("DetailUsernameEdit", vlt::FieldText(u.account));
    SetEdit("DetailCNameEdit", vlt::FieldText(u.nickName));
    SetEdit("DetailSignedEdit", vlt::FieldText(u.signature));
    SetEdit("DetailPhoneEdit", vlt::FieldText(m_detail.phone));
    SetEdit("DetailMobilEdit", vlt::FieldText(m_detail.mobile));
    SetEdit("DetailSeatNoEdit", vlt::FieldText(m_detail.seatNo));
    const int ownType = m_data.GetUserType();
    // For other own types the bulletin and product text are stored but not painted.
    if (ownType == 1 || ownType == 3) {
        SetEdit("DetailChatBulletinEdit", vlt::FieldText(m_bulletin.bulletin));
        SetEdit("DetailProductInfoEdit", m_product);
    }
    SetEdit("DetailEmailEdit", vlt::FieldText(m_detail.email));
    SetEdit("DetailIpAddrEdit", vlt::FieldText(m_detail.ipAddress));
    SetEdit("DetailAreaEdit", m_area);
    if (CControlUI* sex = m_pm.FindControl("DetailSexEdit")) sex->SetText(SexText(vlt::FieldText(m_detail.sex)));
    if (CControlUI* birth = m_pm.FindControl("DetailBirthEdit")) birth->SetText(BirthText(vlt::FieldText(m_detail.birthday)));
}

void ShowInfoInterface::OnClick(TNotifyUI& msg)
{
    if (!msg.pSender) return;
    const QString name = msg.pSender->GetName();
    if (name == "CloseButton" || name == "CloseBtn") {
        Close(1);
    } else if (name == "IDOKBtn") {
        // Without a main window no chat opens, but the card still closes.
        if (MainInterface* main = MainInterface::Current()) main->OnShowChatInterface(0, Account());
        Close(1);
    }
}

ShowInfoInterface* ShowInfoInterface::Open(CVLTDataManager& data, CVLTWindowRegistry& registry, const USER_INFO& user)
{
    const std::string account = vlt::FieldText(user.account);
    // The account is the registry key, so a record without one gets no card.
    if (account.empty()) return nullptr;
    // Set only inside the maker below, so it stays false when the registry returns a card that is
    // already open, and the profile is not requested again.
    bool made = false;
    CWindowWnd* window = registry.Open(VLTWindowKind::ShowInfoInterface, account, [&]() -> CWindowWnd* {
        auto* card = new ShowInfoInterface(data, registry);
        card->m_registryKey = account;
        card->m_detail.user = user;
        if (!card->Create(nullptr, QString::fromUtf8("用户资料"), UI_WNDSTYLE_FRAME & ~(WS_MAXIMIZEBOX | WS_THICKFRAME), 0)) {
            delete card;
            return nullptr;
        }
        card->SetUserInfo(user);
        card->CenterWindow();
        card->ShowWindow(true, true);
        made = true;
        return card;
    });
    auto* card = dynamic_cast<ShowInfoInterface*>(window);
    if (card && made) {
        // A missing link or exchange object only skips the request; the card stays open with the
        // head alone.
        auto* link = dynamic_cast<CVLTUserLink*>(data.GetUserLink());
        if (CVLTLinkExchanges* exchanges = link ? link->Exchanges() : nullptr) exchanges->ProcessUserDetailInfoRequestNew(account);
    }
    return card;
}
