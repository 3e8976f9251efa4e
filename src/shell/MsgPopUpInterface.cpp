#include "shell/MsgPopUpInterface.h"

#include <QCursor>

#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "data/GbkField.h"
#include "data/VLTWindowMessages.h"
#include "foundation/CQDLogManager.h"
#include "shell/CVLTWindowRegistry.h"
#include "shell/Desktop.h"
#include "shell/MainInterface.h"
#include "shell/ShellText.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CLabelUI.h"

namespace {

bool IsGbkLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

}  // namespace

std::string MsgPopUpInterface::ConvertToastText(std::string_view message)
{
    static const std::string kFace = shell::Gbk("[表情]");
    static const std::string kPicture = shell::Gbk("[图片]");
    const std::string_view text = message.substr(0, vlt::GbkPrefixLength(message, 1023));
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text.compare(i, 2, "{#") == 0) {
            const std::size_t end = text.find("#}", i + 2);
            if (end != std::string_view::npos) {
                out += kFace;
                i = end + 2;
                continue;
            }
        } else if (text.compare(i, 2, "<#") == 0) {
            const std::size_t end = text.find('>', i + 2);
            if (end != std::string_view::npos) {
                out += kPicture;
                i = end + 1;
                continue;
            }
        }
        // A double-byte character is copied whole, so its second byte is never read as a code's opening.
        const std::size_t step = IsGbkLead(static_cast<unsigned char>(text[i])) && i + 1 < text.size() ? 2 : 1;
        out.append(text.substr(i, step));
        i += step;
    }
    out.resize(vlt::GbkPrefixLength(out, 255));
    return out;
}

MsgPopUpInterface::MsgPopUpInterface(CVLTDataManager& data, CVLTWindowRegistry& registry, const Desktop& desktop)
    : m_data(data), m_registry(registry), m_desktop(desktop)
{
}

MsgPopUpInterface::~MsgPopUpInterface()
{
    if (CMenuWnd* menu = GetHWND() ? CMenuWnd::GetOpenMenu(GetHWND()) : nullptr) menu->Close();
    if (m_bSlideUp) KillTimer(TM_POPUP_SHOW);
    if (m_registry.Forget(VLTWindowKind::MsgPopUpInterface, m_strRegistryKey, this) != 0)
        CQDLogManager::WriteLog(0, "MainInterface::DelFromMsgPopUpInterfaceMap [%s] is not existed in map!", m_strRegistryKey.c_str());
}

bool MsgPopUpInterface::SetMsgInfo(const Content& content)
{
    if (content.key.empty() || content.title.empty() || content.message.empty()) return false;
    m_nChatKind = content.chatKind;
    m_strKey = content.key.substr(0, vlt::GbkPrefixLength(content.key, 63));
    m_strTitle = content.title.substr(0, vlt::GbkPrefixLength(content.title, 63));
    m_strMsg = ConvertToastText(content.message);
    m_strName = content.sender.substr(0, vlt::GbkPrefixLength(content.sender, 255));
    return true;
}

void MsgPopUpInterface::InitWindow()
{
    m_pCloseButton = dynamic_cast<CButtonUI*>(m_pm.FindControl("CloseButton"));
    m_pUserLabel = dynamic_cast<CLabelUI*>(m_pm.FindControl("PopMsgUserLabel"));
    m_pMsgLabel = dynamic_cast<CLabelUI*>(m_pm.FindControl("PopMsgMsgLabel"));
    m_pNameLabel = dynamic_cast<CLabelUI*>(m_pm.FindControl("PopMsgNameLabel"));
    m_pSetBtn = dynamic_cast<CButtonUI*>(m_pm.FindControl("SetBtn"));
    FillLabels();
}

void MsgPopUpInterface::FillLabels()
{
    const bool withSender = !m_strName.empty();
    if (m_pNameLabel) {
        m_pNameLabel->SetVisible(withSender);
        m_pNameLabel->SetText(shell::FromGbk(m_strName));
    }
    if (m_pMsgLabel) {
        m_pMsgLabel->SetFixedHeight(withSender ? 40 : 70);
        m_pMsgLabel->SetText(shell::FromGbk(m_strMsg));
        m_pMsgLabel->SetToolTip(shell::FromGbk(m_strMsg));
    }
    if (m_pUserLabel) m_pUserLabel->SetText(shell::FromGbk(m_strTitle));
}

void MsgPopUpInterface::Place(int height)
{
    // Its right edge on the work area's right edge, its bottom on the work area's bottom.
    const QRect area = m_desktop.workArea();
    MoveWindow(QRect(area.left() + area.width() - kWidth, area.top() + area.height() - height, kWidth, height));
}

void MsgPopUpInterface::StartWait()
{
    m_nWaitCount = 100;
    SetTimer(TM_POPUP_WAIT, 30);
}

void MsgPopUpInterface::OnTimer(uintptr_t id)
{
    const QRect area = m_desktop.workArea();
    const int x = area.left() + area.width() - kWidth;
    const int bottom = area.top() + area.height();
    switch (id) {
    case TM_POPUP_SHOW:
        for (int step = 0; step < 5; ++step) {
            if (m_nSlideHeight > 139) {
                KillTimer(TM_POPUP_SHOW);
                m_bSlideUp = false;
                m_nSlideHeight = 10;
                StartWait();
                return;
            }
            m_nSlideHeight += 2;
            MoveWindow(QRect(x, bottom - m_nSlideHeight, kWidth, m_nSlideHeight));
        }
        break;
    case TM_POPUP_WAIT:
        if (m_nWaitCount < 1) {
            KillTimer(TM_POPUP_WAIT);
            SetTimer(TM_POPUP_HIDE, 30);
        } else {
            --m_nWaitCount;
        }
        break;
    case TM_POPUP_HIDE:
        for (int step = 0; step < 5; ++step) {
            if (m_nSlideHeight > 129) {
                KillTimer(TM_POPUP_HIDE);
                m_nSlideHeight = 10;
                Close(1);
                return;
            }
            m_nSlideHeight += 2;
            MoveWindow(QRect(x, bottom + m_nSlideHeight - kHeight, kWidth, kHeight - m_nSlideHeight));
        }
        break;
    case TM_POPUP_MOUSE: {
        const QPoint cursor = m_cursorForTest ? *m_cursorForTest : QCursor::pos();
        if (GetWindowRect().adjusted(-10, -10, 10, 10).contains(cursor)) break;
        KillTimer(TM_POPUP_MOUSE);
        m_bHover = false;
        StartWait();
        break;
    }
    default: break;
    }
}

void MsgPopUpInterface::OnHover()
{
    if (m_bHover) return;
    SetTimer(TM_POPUP_MOUSE, 200);
    m_bHover = true;
    if (m_bSlideUp) {
        KillTimer(TM_POPUP_SHOW);
        m_bSlideUp = false;
        m_nSlideHeight = kHeight;
        Place(kHeight);
    }
    KillTimer(TM_POPUP_HIDE);
    KillTimer(TM_POPUP_WAIT);
    m_nWaitCount = 100;
}

void MsgPopUpInterface::UpdateMsgInfo(const Content& content)
{
    if (!SetMsgInfo(content)) return;
    FillLabels();
    if (m_bSlideUp) {
        KillTimer(TM_POPUP_SHOW);
        m_bSlideUp = false;
    }
    m_nSlideHeight = 10;
    Place(kHeight);
    KillTimer(TM_POPUP_HIDE);
    // A held toast stays held: the wait starts when the pointer leaves it.
    if (m_bHover) m_nWaitCount = 100;
    else StartWait();
}

LRESULT MsgPopUpInterface::HandleCustomMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled)
{
    switch (uMsg) {
    case WM_TIMER:
        if (wParam >= TM_POPUP_WAIT && wParam <= TM_POPUP_MOUSE) {
            OnTimer(wParam);
            bHandled = true;
            return 0;
        }
        break;
    case WM_MOUSEMOVE:
        if (!m_bHover) OnHover();
        break;
    case WM_LBUTTONUP: {
        const QPoint pt(platform::LoWordSigned(lParam), platform::HiWordSigned(lParam));
        if (m_pMsgLabel && m_pMsgLabel->IsVisible() && m_pMsgLabel->GetPos().contains(pt)) {
            OnShowChatInterface();
            bHandled = true;
            return 0;
        }
        break;
    }
    case WM_MENUCLICK: {
        auto* cmd = reinterpret_cast<MenuCmd*>(lParam);
        const QString name = cmd ? QString::fromUtf8(cmd->szName) : QString();
        CMenuWnd::FreeMenuCmd(cmd);
        OnMenuClick(name);
        bHandled = true;
        return 0;
    }
    default: break;
    }
    return WindowImplBase::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
}

void MsgPopUpInterface::OnClick(TNotifyUI& msg)
{
    if (!msg.pSender) return;
    if (msg.pSender == m_pCloseButton) Close(1);
    else if (msg.pSender == m_pSetBtn) OpenSetMenu();
}

void MsgPopUpInterface::OpenSetMenu()
{
    if (CMenuWnd* open = CMenuWnd::GetOpenMenu(GetHWND())) open->Close();
    m_MenuChecks["PopSetButtonMenu_Online"] = m_data.m_UserOptions.PopwinWhenOnline == 1;
    QPoint at(0, 0);
    if (m_pSetBtn) at = QPoint(m_pSetBtn->GetPos().right() + 1 - 172, m_pSetBtn->GetPos().top() - 45);
    if (QWidget* widget = GetWidget()) at = widget->mapToGlobal(at);
    CMenuWnd::CreateMenu(GetHWND(), "364", "XML", at, &m_MenuChecks);
}

void MsgPopUpInterface::OnMenuClick(const QString& name)
{
    if (name != "PopSetButtonMenu_Online") return;
    m_MenuChecks.clear();
    m_data.m_UserOptions.PopwinWhenOnline = 1 - m_data.m_UserOptions.PopwinWhenOnline;
    m_data.SaveUserConfig();
}

void MsgPopUpInterface::OnShowChatInterface()
{
    CQDLogManager::WriteLog(0, "MsgPopUpInterface::OnShowChatInterface in");
    MainInterface* main = MainInterface::Current();
    if (m_nChatKind != 0) {
        CQDLogManager::WriteLog(0, "MsgPopUpInterface::OnShowChatInterface 4");
        if (m_data.GetFromFlockMap(m_strKey.c_str()) && main) main->OnShowChatInterface(1, m_strKey);
        CQDLogManager::WriteLog(0, "MsgPopUpInterface::OnShowChatInterface 5");
    } else {
        CQDLogManager::WriteLog(0, "MsgPopUpInterface::OnShowChatInterface 1");
        if (!m_data.GetFromFriendMap(m_strKey.c_str())) {
            auto* stranger = new FRIEND_INFO;
            vlt::CopyField(stranger->user.account, m_strKey.substr(0, 11));
            m_data.AddToFriendMap(stranger);
            if (main) main->PostMessage(WM_VLT_FRIEND_LIST, 0, 0);
        }
        CQDLogManager::WriteLog(0, "MsgPopUpInterface::OnShowChatInterface 2");
        if (main) main->OnShowChatInterface(0, m_strKey);
        CQDLogManager::WriteLog(0, "MsgPopUpInterface::OnShowChatInterface 3");
    }
    Close(1);
    CQDLogManager::WriteLog(0, "MsgPopUpInterface::OnShowChatInterface out");
}

MsgPopUpInterface* MsgPopUpInterface::Show(CVLTDataManager& data, CVLTWindowRegistry& registry, const Desktop& desktop,
                                           const Content& content, Kind kind)
{
    if (content.key.empty() || content.title.empty() || content.message.empty()) return nullptr;
    const std::string key = CVLTWindowRegistry::ConversationKey(content.chatKind == 0 ? 0 : 1, content.key);
    if (auto* open = registry.FindAs<MsgPopUpInterface>(VLTWindowKind::MsgPopUpInterface, key)) {
        open->UpdateMsgInfo(content);
        return open;
    }
    auto* toast = new MsgPopUpInterface(data, registry, desktop);
    toast->SetMsgInfo(content);
    toast->m_strRegistryKey = key;
    if (!toast->Create(nullptr, QString::fromUtf8("弹出窗口"), UI_WNDSTYLE_DIALOG,
                       WS_EX_NOACTIVATE | WS_EX_STATICEDGE | WS_EX_TOOLWINDOW | (kind == Kind::Notice ? WS_EX_TOPMOST : 0),
                       0, 0, 0, 0)) {
        delete toast;
        return nullptr;
    }
    if (kind == Kind::Message) toast->DeleteTaskbarTab();
    registry.Add(VLTWindowKind::MsgPopUpInterface, key, toast);
    toast->m_nSlideHeight = 10;
    toast->m_bSlideUp = true;
    toast->Place(toast->m_nSlideHeight);
    toast->ShowWindow(true, false);
    toast->SetTimer(TM_POPUP_SHOW, 20);
    return toast;
}
