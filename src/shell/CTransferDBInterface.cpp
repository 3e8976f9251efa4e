/*
 * Shows one row with the account, a bar and a percentage, and lets its owner move or close it
 * through SetTransferProgress and CloseTransferWindow. Open creates the window through the
 * registry, InitWindow fills the list with its single row, and later progress calls look up the
 * controls in that row by name. Closing and destruction both detach it from the main window, so no
 * pointer to it is left there.
 */
#include "shell/CTransferDBInterface.h"

#include <algorithm>

#include "data/CVLTDataManager.h"
#include "foundation/CQDLogManager.h"
#include "shell/CVLTWindowRegistry.h"
#include "shell/MainInterface.h"
#include "shell/ShellText.h"
#include "toolkit/CListUI.h"
#include "toolkit/CProgressUI.h"

CTransferDBInterface::CTransferDBInterface(CVLTDataManager& data, CVLTWindowRegistry& registry)
    : m_data(data), m_registry(registry)
{
}

CTransferDBInterface::~CTransferDBInterface()
{
    // The key must match the one used in Open: the same kind with an empty id.
    m_registry.Forget(VLTWindowKind::CTransferDBInterface, std::string(), this);
    if (MainInterface* main = MainInterface::Current()) main->ForgetTransferDBWindow(this);
}

void CTransferDBInterface::InitWindow()
{
    m_pList = dynamic_cast<CListUI*>(m_pm.FindControl("TransferDBList"));
    if (!m_pList) return;
    // The first successful Create names layout 405; later ones reuse what the builder has parsed.
    // After a failure the flag stays false, so the next call names the layout again.
    CControlUI* row = m_bRowParsed ? m_rowBuilder.Create(this, &m_pm) : m_rowBuilder.Create("405", "XML", this, &m_pm);
    m_bRowParsed = m_bRowParsed || row != nullptr;
    if (!row) return;
    if (CControlUI* name = m_pm.FindSubControlByName(row, "TransferUserName")) name->SetText(shell::FromGbk(m_data.GetOwnAccount()));
    if (auto* bar = dynamic_cast<CProgressUI*>(m_pm.FindSubControlByName(row, "TransferDBProgress"))) bar->SetValue(0);
    if (CControlUI* size = m_pm.FindSubControlByName(row, "HistoryFileSize")) size->SetText(QString());
    if (!m_pList->Add(row)) {
        CQDLogManager::WriteLog(1, "CTransferDBInterface::InitWindow the row could not be added");
        // A row the list did not take still belongs to this method.
        delete row;
    }
}

void CTransferDBInterface::SetTransferProgress(int percent)
{
    // Without the list or its row, progress is ignored.
    if (!m_pList || m_pList->GetCount() < 1) return;
    CControlUI* row = m_pList->GetItemAt(0);
    // Values outside the range are pulled in, so 130 shows as "100%". In the format below, the
    // second percent sign has no digit after it and stays as text.
    percent = std::clamp(percent, 0, 100);
    if (auto* bar = dynamic_cast<CProgressUI*>(m_pm.FindSubControlByName(row, "TransferDBProgress"))) bar->SetValue(percent);
    if (CControlUI* size = m_pm.FindSubControlByName(row, "HistoryFileSize")) size->SetText(QString("%1%").arg(percent));
}

void CTransferDBInterface::CloseTransferWindow(int result) { Close(result); }

void CTransferDBInterface::OnClick(TNotifyUI& msg)
{
    if (!msg.pSender) return;
    const QString name = msg.pSender->GetName();
    if (name == "MinButton") {
        SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
    } else if (name == "CloseButton") {
        // The conversion goes on; nothing of it reaches this window any more.
        if (MainInterface* main = MainInterface::Current()) main->ForgetTransferDBWindow(this);
        Close(1);
    }
}

CTransferDBInterface* CTransferDBInterface::Open(CVLTDataManager& data, CVLTWindowRegistry& registry)
{
    CWindowWnd* window = registry.Open(VLTWindowKind::CTransferDBInterface, std::string(), [&]() -> CWindowWnd* {
        auto* progress = new CTransferDBInterface(data, registry);
        // Made hidden: its kind and layer are set before its one show (the main window's reason).
        if (!progress->Create(nullptr, QString::fromUtf8("文件转换"), UI_WNDSTYLE_FRAME & ~(WS_VISIBLE | WS_MAXIMIZEBOX | WS_THICKFRAME), 0)) {
            // A window that was not created gets no final message to delete it, so it is deleted
            // here.
            delete progress;
            return nullptr;
        }
        progress->SetTopmost(true);
        progress->CenterWindow();
        progress->ShowWindow(true, true);
        return progress;
    });
    return dynamic_cast<CTransferDBInterface*>(window);
}
