// ChatInterface: the "@" pop-up of flock chats — opening it above the caret, refiltering it while the user
// types after the "@", closing it.
#include <QTextEdit>
#include <QWidget>

#include "chat/CFloatWnd.h"
#include "chat/CVLTChatRules.h"
#include "chat/ChatInterface.h"
#include "platform/Cp936.h"
#include "toolkit/CRichEditUI.h"

namespace {

// The top of the input's caret in screen coordinates.
QPoint CaretTopOnScreen(CRichEditUI* input)
{
    QTextEdit* edit = input ? input->GetTextEdit() : nullptr;
    if (!edit) return QPoint();
    return edit->viewport()->mapToGlobal(edit->cursorRect().topLeft());
}

}  // namespace

bool ChatInterface::IsAtWndShowing() const { return m_pAtWnd && m_pAtWnd->IsShowing(); }

void ChatInterface::OnAtTyped()
{
    if (m_pChatData && m_pChatData->ChatType == 1 && m_pInputEdit) SetTimer(TM_SHOWATWND, 100);
}

void ChatInterface::ShowAtWnd()
{
    if (!m_pChatData || m_pChatData->ChatType != 1 || !m_pInputEdit) return;
    if (!IsAtWndShowing()) {
        // A pop-up whose window went (a pick, Esc) is replaced by a new one.
        m_pAtWnd.reset();
        auto popup = std::make_unique<CFloatWnd>(*this, m_data);
        if (!popup->Open()) return;
        m_pAtWnd = std::move(popup);
    }
    m_pAtWnd->ShowAt(CaretTopOnScreen(m_pInputEdit));
    SetTimer(TM_SETFOCUS, 10);
}

void ChatInterface::CheckAtInput()
{
    if (!m_pAtWnd || !m_pAtWnd->GetHWND() || !m_pInputEdit) return;
    long start = 0, end = 0;
    m_pInputEdit->GetSel(start, end);
    const std::u16string text = m_pInputEdit->GetRichText();
    const std::size_t caret = static_cast<std::size_t>(std::clamp<long>(end, 0, static_cast<long>(text.size())));
    const std::size_t at = CVLTChatRules::MentionStart(text, caret, true);
    if (at == std::u16string::npos) {
        CloseAtWnd();
        return;
    }
    const std::string filter = platform::Utf16ToGbk(std::u16string_view(text).substr(at + 1, caret - at - 1));
    if (filter == m_pAtWnd->GetLastFilter()) return;
    m_pAtWnd->SetLastFilter(filter);
    m_pAtWnd->SetRowLimit(CFloatWnd::kRowBudget);
    m_pAtWnd->SetSearchText(filter);
    m_pAtWnd->ShowAt(CaretTopOnScreen(m_pInputEdit));
    SetTimer(TM_SETFOCUS, 10);
}

void ChatInterface::CloseAtWnd()
{
    if (m_pAtWnd && m_pAtWnd->GetHWND()) m_pAtWnd->DestroyWindow();
}
