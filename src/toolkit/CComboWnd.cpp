/*
 * Shows a combo's own items in a pop-up window and turns keys and clicks there into a selection, a
 * forwarded click or a close. Open lends the items to a layout under the window's own paint
 * manager, while the combo's list still holds them. Messages reach HandleMessage first and then
 * the paint manager, whose notifications come back through Notify. On closing, OnFinalMessage
 * hands the items back if the combo still points at this window, and the window then deletes
 * itself.
 */
#include "toolkit/CComboWnd.h"

#include <QScreen>
#include <QTimer>

#include <cstring>

#include "toolkit/CComboUI.h"
#include "toolkit/CUIHostWidget.h"
#include "toolkit/CVerticalLayoutUI.h"

CComboWnd::CComboWnd(CComboUI* owner) : m_pOwner(owner) {}

CComboWnd::~CComboWnd() = default;

void CComboWnd::OnWindowFlags(Qt::WindowFlags& flags)
{
    flags = Qt::Popup | Qt::FramelessWindowHint;
}

// The order matters: the manager is set up with the handle that Create makes, and the items join a
// layout that is already attached to that manager. The 10 by 10 size only lasts until setGeometry
// below.
void CComboWnd::Open()
{
    CPaintManagerUI* ownerPm = m_pOwner->GetManager();
    Create(ownerPm ? ownerPm->GetHWND() : nullptr, QString(), WS_POPUP, WS_EX_TOOLWINDOW, 0, 0, 10, 10);
    m_pm.Init(GetWidget(), m_hWnd);
    if (ownerPm) {
        m_pm.SetDefaultFont(ownerPm->GetDefaultFont().family(), ownerPm->GetDefaultFont().pixelSize(), false, false,
                            false);
        // Keeps the font ids of the combo's manager, so an item that names a font by id finds the
        // same one while it is lent out.
        for (int id = 0; id < ownerPm->GetFontCount() + 8; ++id) {
            const QFont f = ownerPm->GetFont(id);
            m_pm.AddFont(id, f.family(), f.pixelSize(), f.bold(), f.underline(), f.italic());
        }
    }
    m_pLayout = new CVerticalLayoutUI;
    m_pLayout->SetAutoDestroy(false);   // the items stay the combo's
    m_pLayout->EnableScrollBar(true);
    m_pLayout->SetBkColor(0xFFFFFFFF);
    m_pLayout->SetBorderColor(0xFF8FA6C0);
    m_pLayout->SetBorderSize(1);
    m_pLayout->SetInset(QMargins(1, 1, 1, 1));
    m_pm.AttachDialog(m_pLayout);
    m_pm.AddNotifier(this);
    // The 2 is the top and bottom inset of 1 each. A visible item counts for at least 22: three
    // items of 18 give 2 + 3 * 22 = 68, which a drop box height above 0 then caps.
    int height = 2;
    for (int i = 0; i < m_pOwner->GetCount(); ++i) {
        CControlUI* item = m_pOwner->GetItemAt(i);
        m_pLayout->Add(item);
        if (item->IsVisible()) height += std::max(item->EstimateSize(QSize()).height(), 22);
    }
    // Place under the combo (or its anchor control), as wide as it (or, without an anchor, the drop box
    // size), inside the screen's work area: above the combo when there is no room below.
    QWidget* ownerWidget = ownerPm ? ownerPm->GetPaintWindow() : nullptr;
    CControlUI* anchor = nullptr;
    if (ownerPm && !m_pOwner->GetDropAnchor().isEmpty()) anchor = ownerPm->FindControl(m_pOwner->GetDropAnchor());
    const QRect rc = anchor ? anchor->GetPos() : m_pOwner->GetPos();
    const QSize box = m_pOwner->GetDropBoxSize();
    const int width = !anchor && box.width() > 0 ? box.width() : rc.width();
    if (box.height() > 0) height = std::min(height, box.height());
    QPoint topLeft = ownerWidget ? ownerWidget->mapToGlobal(rc.bottomLeft() + QPoint(0, 1)) : QPoint(0, 0);
    if (ownerWidget && ownerWidget->screen()) {
        const QRect work = ownerWidget->screen()->availableGeometry();
        if (topLeft.y() + height > work.bottom()) topLeft.setY(ownerWidget->mapToGlobal(rc.topLeft()).y() - height - 1);
        // The left and top checks come last, so a pop-up larger than the work area keeps its top
        // left corner on the screen.
        if (topLeft.x() + width > work.right() + 1) topLeft.setX(work.right() + 1 - width);
        if (topLeft.x() < work.left()) topLeft.setX(work.left());
        if (topLeft.y() < work.top()) topLeft.setY(work.top());
    }
    GetWidget()->setGeometry(QRect(topLeft, QSize(width, height)));
    ShowWindow(true, true);
}

void CComboWnd::EnsureVisible(int index)
{
    if (!m_pLayout) return;
    // Scrolling is worked out from item positions, so a pending layout has to run first. With no
    // selection the index is -1, the item is null and nothing scrolls.
    m_pm.UpdateLayout();
    m_pLayout->EnsureVisibleControl(m_pLayout->GetItemAt(index));
}

bool CComboWnd::ForwardItemClick(CControlUI* sender, HWND target)
{
    if (!sender) return false;
    CControlUI* item = sender;
    while (item && !item->GetInterface("ListItem")) item = item->GetParent();
    if (!item) return false;
    // The name as UTF-8 text, cut to whole characters within 127 bytes.
    QString name = sender->GetName();
    QByteArray bytes = name.toUtf8();
    // For example, 50 characters of three bytes each make 150 bytes; eight are dropped, leaving 42
    // characters in 126 bytes. The buffer's last byte thus stays zero and ends the text.
    while (bytes.size() > 127) {
        name.chop(1);
        bytes = name.toUtf8();
    }
    char* buffer = new char[128];
    std::memset(buffer, 0, 128);
    std::memcpy(buffer, bytes.constData(), static_cast<size_t>(bytes.size()));
    if (!platform::PostMessage(target, WM_VLT_COMBO_ITEM_CLICK, reinterpret_cast<WPARAM>(buffer),
                               reinterpret_cast<LPARAM>(item), [buffer] { delete[] buffer; })) {
        delete[] buffer;
        return false;
    }
    return true;
}

void CComboWnd::Notify(TNotifyUI& msg)
{
    if (msg.sType == "windowinit") {
        EnsureVisible(m_pOwner->GetCurSel());
    } else if (msg.sType == "click") {
        CPaintManagerUI* ownerPm = m_pOwner->GetManager();
        if (ownerPm) ForwardItemClick(msg.pSender, ownerPm->GetHWND());
    }
}

LRESULT CComboWnd::HandleMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    if (uMsg == WM_KEYDOWN && (wParam == VK_ESCAPE || wParam == VK_RETURN)) {
        Close(0);
        return 0;
    }
    if (uMsg == WM_KEYDOWN && (wParam == VK_UP || wParam == VK_DOWN)) {
        // With nothing selected the index is -1: Down picks item 0, and Up gives -2, which the
        // range check drops. The selection does not wrap round at either end.
        const int target = m_pOwner->GetCurSel() + (wParam == VK_UP ? -1 : 1);
        if (target >= 0 && target < m_pOwner->GetCount()) m_pOwner->SelectItem(target);
        return 0;
    }
    if (uMsg == WM_LBUTTONUP) {
        const QPoint pt(platform::LoWordSigned(lParam), platform::HiWordSigned(lParam));
        CControlUI* control = m_pm.FindControl(pt);
        m_pm.MessageHandler(uMsg, wParam, lParam, result);
        // A click on a row (not on a button inside it) ends the choice.
        if (control && control != m_pLayout && !control->GetInterface("Button")) Close(0);
        return 0;
    }
    if (uMsg == WM_ACTIVATE && wParam == WA_INACTIVE) {
        Close(0);
        return 0;
    }
    if (m_pm.MessageHandler(uMsg, wParam, lParam, result)) return result;
    return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

// Emptying the layout leaves the items' parent and manager pointers on the pop-up, so each item is
// then set back to the combo and its manager.
void CComboWnd::GiveItemsBack()
{
    if (!m_pLayout) return;
    m_pLayout->RemoveAll();   // does not delete: the layout does not own them
    CPaintManagerUI* ownerPm = m_pOwner->GetManager();
    for (int i = 0; i < m_pOwner->GetCount(); ++i)
        m_pOwner->GetItemAt(i)->SetManager(ownerPm, m_pOwner, ownerPm != nullptr);
}

void CComboWnd::OnFinalMessage(HWND hWnd)
{
    CWindowWnd::OnFinalMessage(hWnd);
    m_pm.RemoveNotifier(this);
    if (m_pOwner && m_pOwner->m_pWindow == this) {
        GiveItemsBack();
        m_pOwner->OnDropWindowGone();
    }
    // Freed once the event that closed it has finished.
    QTimer::singleShot(0, [this] { delete this; });
}
