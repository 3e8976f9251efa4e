// CComboWnd — the pop-up of a CComboUI: a window with a paint manager of its own that shows the combo's
// items in a scrolling column under the combo. Its notification handler brings the selected item into view
// on "windowinit" and forwards a "click" of a control inside an item to the combo's window (see CComboUI).
// It closes on Escape, Return, a click on an item, or a click outside.
//
// Ownership: made and owned by its combo; deletes itself after it closed. Threads: GUI thread only.
#pragma once

#include "toolkit/CPaintManagerUI.h"
#include "toolkit/CWindowWnd.h"

class CComboUI;
class CVerticalLayoutUI;

class CComboWnd : public CWindowWnd, public INotifyUI {
public:
    explicit CComboWnd(CComboUI* owner);
    ~CComboWnd() override;
    QString GetWindowClassName() const override { return "ComboWnd"; }
    CPaintManagerUI* GetPaintManager() override { return &m_pm; }

    void Open();
    void Notify(TNotifyUI& msg) override;
    LRESULT HandleMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam) override;
    void OnFinalMessage(HWND hWnd) override;
    void EnsureVisible(int index);
    CVerticalLayoutUI* GetLayout() const { return m_pLayout; }

    // Posts the item-internal click to the combo's window (WM_VLT_COMBO_ITEM_CLICK); false when nothing was
    // posted (no enclosing list item, or the window is gone — then the buffer is freed).
    static bool ForwardItemClick(CControlUI* sender, HWND target);

    // Hands the borrowed items back to the combo's manager (the combo calls it when it goes first).
    void GiveItemsBack();

protected:
    void OnWindowFlags(Qt::WindowFlags& flags) override;

private:

    CPaintManagerUI m_pm;
    CComboUI* m_pOwner;
    CVerticalLayoutUI* m_pLayout = nullptr;
};
