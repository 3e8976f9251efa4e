#include "shell/MessageBoxInterface.h"

#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QTextDocument>
#include <QTextEdit>
#include <QWidget>

#include <algorithm>
#include <string_view>
#include <vector>

#include "foundation/CQDLogManager.h"
#include "shell/ShellText.h"
#include "shell/ShowMessageBox.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CRichEditUI.h"
#include "toolkit/CCheckBoxUI.h"
#include "toolkit/CLabelUI.h"
#include "toolkit/COptionUI.h"
#include "toolkit/CTabLayoutUI.h"
#include "toolkit/ForegroundLock.h"

namespace {

constexpr int kMinWidth = 240;
constexpr int kTitleExtra = 70;      // caption margins and the close button
constexpr int kScrollBarExtra = 20;   // a scroll bar beside text that does not fit the screen
constexpr int kLineExtra = 98;       // picture, gaps and margins beside the text
constexpr int kOptionExtra = 149;    // the options' indent, marks and margins
constexpr int kLineHeight = 20;
constexpr size_t kMeasureBytes = 1023;
constexpr size_t kNoticeMeasureBytes = 2047;
constexpr size_t kNoticeFullBytes = 2047;

const char* const kDueNotifyTitle = "账号到期提醒";
const char* const kDueNotifyTick = "我已知晓，不再提醒";

using shell::FromGbk;
using shell::ToGbk;

template <typename T>
T* Find(CPaintManagerUI& pm, const char* name)
{
    return dynamic_cast<T*>(pm.FindControl(QString::fromUtf8(name)));
}

}  // namespace

MessageBoxInterface::MessageBoxInterface() = default;

MessageBoxInterface::~MessageBoxInterface()
{
    // A box that goes without its final message (never created) still answers its waiter.
    if (m_onClosed) {
        auto onClosed = std::move(m_onClosed);
        onClosed(0);
    }
}

void MessageBoxInterface::InitWindow()
{
    m_pCloseBtn = Find<CButtonUI>(m_pm, "CloseButton");
    m_pOKBtn = Find<CButtonUI>(m_pm, "IDOKButton");
    m_pCancelBtn = Find<CButtonUI>(m_pm, "CancleButton");
    m_pTitleLabel = Find<CLabelUI>(m_pm, "MsgBoxTitleLabel");
    m_pIconLabel = Find<CLabelUI>(m_pm, "MsgBoxIconLabel");
    m_pContent = m_pm.FindControl("MsgBoxContentTextLabel");
    // The text sits in a read-only rich edit: selectable, copyable, scrolling when it does not fit.
    if (auto* content = dynamic_cast<CRichEditUI*>(m_pContent)) {
        content->GetDocument()->setDocumentMargin(0);
        QPalette palette = content->GetTextEdit()->palette();
        palette.setColor(QPalette::Text, QColor(0x20, 0x20, 0x20));
        palette.setColor(QPalette::Base, Qt::white);
        content->GetTextEdit()->setPalette(palette);
    }
    m_pModelTab = Find<CTabLayoutUI>(m_pm, "MsgBoxModelTab");
    m_pFirstOption = Find<COptionUI>(m_pm, "MsgBoxFristOption");
    m_pSecondOption = Find<COptionUI>(m_pm, "MsgBoxSecondOption");
    m_pDueNotifyOption = Find<CCheckBoxUI>(m_pm, "DueNotifyOption");
    m_pDueNotifyButton = Find<CButtonUI>(m_pm, "DueNotifyButton");
    m_pOKBtn2 = Find<CButtonUI>(m_pm, "IDOKButton2");
    m_pBtnTab = Find<CTabLayoutUI>(m_pm, "MsgBoxBtnTab");
}

void MessageBoxInterface::SetMsgBoxType(int type)
{
    m_nMsgBoxType = type;
    int picture = 0;
    switch (type) {
    case 0: picture = 235; break;
    case 1: picture = 302; break;
    case 2:
    case 3: picture = 276; break;
    default: return;   // stored; the layout's picture and strip stay
    }
    if (m_pIconLabel) m_pIconLabel->SetBkImage(QString("res='%1' restype='PNG' dest='3,3,33,33'").arg(picture));
    if (type == 3 && m_pModelTab) m_pModelTab->SelectItem(1, false);
}

void MessageBoxInterface::SetMsgBoxButtons(int buttons)
{
    if (buttons == 0) {
        if (m_pOKBtn) m_pOKBtn->SetVisible(true);
        if (m_pCancelBtn) m_pCancelBtn->SetVisible(false);
    } else if (buttons == 1) {
        if (m_pOKBtn) m_pOKBtn->SetVisible(true);
        if (m_pCancelBtn) m_pCancelBtn->SetVisible(true);
    }
}

void MessageBoxInterface::SetMsgBoxOptions(const QString& first, const QString& second)
{
    if (m_pFirstOption) m_pFirstOption->SetText(first);
    if (m_pSecondOption) m_pSecondOption->SetText(second);
}

void MessageBoxInterface::SetDueNotifyMode(const QString& shortText, const std::string& fullTextGbk)
{
    if (m_pModelTab) m_pModelTab->SelectItem(2, false);
    if (m_pDueNotifyOption) m_pDueNotifyOption->SetText(QString::fromUtf8(kDueNotifyTick));
    SetContentText(shortText);
    SetTitleText(QString::fromUtf8(kDueNotifyTitle));
    if (m_pBtnTab) m_pBtnTab->SelectItem(1, false);
    m_sDueNotifyFullText = fullTextGbk.substr(0, std::min(fullTextGbk.size(), kNoticeFullBytes));
    // A zero byte ends the text, as in the record it came from.
    const size_t nul = m_sDueNotifyFullText.find('\0');
    if (nul != std::string::npos) m_sDueNotifyFullText.resize(nul);
}

void MessageBoxInterface::FocusDefaultButton()
{
    CButtonUI* button = m_pBtnTab && m_pBtnTab->GetCurSel() == 1 ? m_pOKBtn2 : m_pOKBtn;
    if (!button || !button->IsVisible() || !button->IsEnabled()) return;
    m_pm.SetFocus(button);
    // The keys reach the button through the window's widget: it is the widget that takes the keyboard when
    // the box is activated (before its first show the paint manager leaves that to the desktop, which may
    // give it to no widget at all).
    if (QWidget* widget = GetWidget()) widget->setFocus(Qt::OtherFocusReason);
}

void MessageBoxInterface::SetContentText(const QString& text)
{
    m_sContent = text;
    if (!m_pContent) return;
    // Every line break form shows as one break.
    QString shown = text;
    shown.replace("\r\n", "\n");
    shown.replace('\r', '\n');
    m_pContent->SetText(shown);
}

void MessageBoxInterface::SetTitleText(const QString& title)
{
    if (m_pTitleLabel) m_pTitleLabel->SetText(title);
    SetTitle(title);   // the desktop's window list shows the box by its title too
}

void MessageBoxInterface::AdjustWindowSize()
{
    int base = 140;
    if (m_pModelTab && m_pModelTab->GetCurSel() == 1) {
        base = 180;
        m_pModelTab->SetFixedHeight(m_pModelTab->GetFixedHeight() + 40);
    }
    int optionWidth = 0;
    if (m_nMsgBoxType == 3 && m_pFirstOption && m_pSecondOption) {
        const QString first = m_pFirstOption->GetText(), second = m_pSecondOption->GetText();
        const QString& longer = ToGbk(first).size() > ToGbk(second).size() ? first : second;
        optionWidth = m_pm.GetTextSize(longer, 0).width() + kOptionExtra;
    }
    AdjustSize(base, kMeasureBytes, optionWidth);
}

void MessageBoxInterface::AdjustDueNotifyWindowSize()
{
    if (m_pModelTab) m_pModelTab->SetFixedHeight(50);
    AdjustSize(180, kNoticeMeasureBytes, 0);
}

void MessageBoxInterface::AdjustSize(int baseHeight, size_t maxBytes, int optionWidth)
{
    const int titleWidth = m_pm.GetTextSize(m_pTitleLabel ? m_pTitleLabel->GetText() : QString(), 1).width() + kTitleExtra;

    // Lines of the first bytes of the text, in the program's GBK: a run of CR and LF is one separator, so
    // empty lines are neither counted nor measured. The longest line by bytes (the first of equals) decides.
    // A lead byte cut off at the end of the copy is dropped by the conversion.
    const std::string all = ToGbk(m_sContent);
    const std::string_view copy(all.data(), std::min(all.size(), maxBytes));
    int lines = 0;
    std::string_view longest;
    size_t i = 0;
    while (i < copy.size()) {
        while (i < copy.size() && (copy[i] == '\r' || copy[i] == '\n')) ++i;
        const size_t start = i;
        while (i < copy.size() && copy[i] != '\r' && copy[i] != '\n') ++i;
        if (i > start) {
            ++lines;
            if (i - start > longest.size()) longest = copy.substr(start, i - start);
        }
    }
    const std::string_view measured = lines > 0 ? longest : copy;
    const int lineWidth = m_pm.GetTextSize(FromGbk(measured), 2).width() + kLineExtra;

    int width = std::max({kMinWidth, titleWidth, optionWidth});
    if (width < lineWidth) {
        width = lineWidth;
        if (m_pContent) m_pContent->SetAttribute("valign", "vcenter");
    }
    int height = baseHeight + kLineHeight * (lines - 1);
    // Never larger than the screen's work area: the text scrolls inside instead.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect work = screen->availableGeometry();
        const int maxHeight = std::max(baseHeight, work.height() - 40);
        if (height > maxHeight) {
            height = maxHeight;
            width += kScrollBarExtra;   // the text's scroll bar takes its place beside the lines
        }
        width = std::min(width, std::max(kMinWidth, work.width() - 40));
    }
    ResizeClient(width, height);
}

void MessageBoxInterface::CloseWith(int code)
{
    Close(code);
}

void MessageBoxInterface::OnClick(TNotifyUI& msg)
{
    CControlUI* sender = msg.pSender;
    if (sender == nullptr) return;
    if (sender == m_pCloseBtn || sender == m_pCancelBtn) {
        CloseWith(0);
    } else if (sender == m_pOKBtn) {
        if (m_nMsgBoxType == 3) CloseWith(m_pFirstOption && m_pFirstOption->IsSelected() ? 1 : 2);
        else CloseWith(1);
    } else if (sender == m_pDueNotifyButton) {
        // The details box opens beside the notice, which stays open and usable behind it.
        auto* details = new MessageBoxInterface;
        // Made hidden: its kind and layer are set before its one show (the main window's reason).
        if (!details->Create(nullptr, QString(), UI_WNDSTYLE_DIALOG & ~WS_VISIBLE, WS_EX_TOOLWINDOW | WS_EX_APPWINDOW | WS_EX_STATICEDGE)) {
            CQDLogManager::WriteLog(0, "MessageBoxInterface::OnClick details box not created");
            return;
        }
        details->DeleteTaskbarTab();
        details->SetTopmost(true);
        details->SetContentText(FromGbk(m_sDueNotifyFullText));
        details->SetTitleText(QString::fromUtf8(kDueNotifyTitle));
        details->SetMsgBoxType(0);
        details->SetMsgBoxButtons(0);
        details->AdjustWindowSize();
        details->FocusDefaultButton();
        details->CenterWindow();
        details->RunModeless(nullptr, {});
    } else if (sender == m_pOKBtn2) {
        CloseWith(m_pDueNotifyOption && m_pDueNotifyOption->GetCheck() ? 1 : 0);
    }
}

LRESULT MessageBoxInterface::HandleCustomMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled)
{
    // The buttons' shortcuts: Alt+S for OK, Alt+C for Cancel.
    if (uMsg == WM_SYSKEYDOWN && (wParam == 'S' || wParam == 'C')) {
        CButtonUI* target = nullptr;
        if (wParam == 'C') target = m_pCancelBtn;
        else if (m_pBtnTab && m_pBtnTab->GetCurSel() == 1) target = m_pOKBtn2;
        else target = m_pOKBtn;
        if (target && target->IsVisible() && target->IsEnabled()) {
            bHandled = true;
            m_pm.SendNotify(target, "click");
            return 0;
        }
    }
    return WindowImplBase::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
}

LRESULT MessageBoxInterface::HandleMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam)
{
    if (uMsg == WM_CLOSE) m_nResult = static_cast<int>(wParam);
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

LRESULT MessageBoxInterface::ResponseDefaultKeyEvent(WPARAM wParam)
{
    if (wParam == VK_ESCAPE && m_bEscapeCancels) {
        CloseWith(0);
        return 1;
    }
    return WindowImplBase::ResponseDefaultKeyEvent(wParam);
}

int MessageBoxInterface::Run() { return ShowModal(!LeavesKeys()); }

void MessageBoxInterface::RunModeless(HWND owner, std::function<void(int)> onClosed)
{
    m_onClosed = std::move(onClosed);
    if (!LeavesKeys()) {
        // The owner waits disabled (unless another box disabled it), and the keys go back as the box goes.
        CWindowWnd* ownerWnd = owner ? CWindowWnd::FromHandle(owner) : nullptr;
        QWidget* ownerWidget = ownerWnd ? ownerWnd->GetWidget() : nullptr;
        toolkit::ReturnKeysOnClose(GetWidget(), ownerWidget && ownerWidget->isEnabled() ? ownerWidget : nullptr);
    }
    ShowWindow(true, !LeavesKeys());
}

void MessageBoxInterface::OnFinalMessage(HWND hWnd)
{
    if (m_onClosed) {
        auto onClosed = std::move(m_onClosed);
        m_onClosed = nullptr;
        onClosed(m_nResult);
    }
    WindowImplBase::OnFinalMessage(hWnd);
}
