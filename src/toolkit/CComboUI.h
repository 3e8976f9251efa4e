// CComboUI — a drop-down list: it shows the selected item and, when clicked, opens its items in a pop-up
// window of its own (CComboWnd) under it. Selecting an item sends "itemselect" (wParam the new index, lParam
// the old one) to the combo's window. A "click" of a control inside an item of the open pop-up (a delete
// button in a remembered account) is posted to the combo's window as WM_VLT_COMBO_ITEM_CLICK: wParam a
// new 128-byte buffer with the control's name (at most 127 bytes, zero-filled; the receiver frees it with
// delete[]), lParam the enclosing list item. The receiver checks HasItem(item) before using the item: the
// items may have been rebuilt meanwhile.
//
// Ownership: the combo owns its items (the pop-up only borrows them). Threads: GUI thread only.
#pragma once

#include "toolkit/CContainerUI.h"
#include "toolkit/CListUI.h"

class CComboWnd;

constexpr uint32_t WM_VLT_COMBO_ITEM_CLICK = WM_USER + 122;

class CComboUI : public CContainerUI, public IListOwnerUI {
public:
    CComboUI();
    ~CComboUI() override;
    QString GetClass() const override;
    void* GetInterface(const QString& name) override;
    // A Tab stop of its own, unless its list opens under another control (GetDropAnchor): then it is only that
    // control's arrow, reached by the mouse, and Tab goes from the control straight on to the next one (the
    // log-in window's account, Tab, password).
    uint32_t GetControlFlags() const override { return m_sDropAnchor.isEmpty() ? UIFLAG_TABSTOP : 0; }

    // The text of the selected item (empty when none).
    QString GetText() const override;
    void SetEnabled(bool enabled = true) override;

    TListInfoUI* GetListInfo() override { return &m_ListInfo; }
    int GetCurSel() const override { return m_iCurSel; }
    bool SelectItem(int index, bool takeFocus = false, bool triggerEvent = true) override;

    bool Add(CControlUI* control) override;
    bool AddAt(CControlUI* control, int index) override;
    bool Remove(CControlUI* control, bool doNotDestroy = false) override;
    bool RemoveAt(int index, bool doNotDestroy = false) override;
    void RemoveAll() override;
    bool SetItemIndex(CControlUI* control, int index) override;
    // True while the control is one of the combo's items (the check for a posted item pointer).
    bool HasItem(const CControlUI* control) const;
    // Appends a row built from the "itemlayout" row layout (parsed once); null when there is none.
    CControlUI* AddItemFromLayout();

    // The drop-down.
    bool Activate() override;
    bool IsDropped() const { return m_pWindow != nullptr; }
    CComboWnd* GetDropWindow() const { return m_pWindow; }
    void CloseDropDown();
    QSize GetDropBoxSize() const { return m_szDropBox; }
    // The control the drop-down opens under, at its left edge and its width (attribute "dropanchor", the
    // control's name; a small arrow-only combo beside an edit opens its list under the edit). Empty: the
    // combo itself.
    QString GetDropAnchor() const { return m_sDropAnchor; }

    void SetPos(const QRect& rc) override;
    CControlUI* FindControlAt(const QPoint& pt) override;
    void DoEvent(TEventUI& event) override;
    void DoPaint(QPainter& painter, const QRect& dirty) override;
    void SetAttribute(const QString& name, const QString& value) override;
    void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true) override;

private:
    friend class CComboWnd;
    void Renumber();
    void OnDropWindowGone();

    CComboWnd* m_pWindow = nullptr;
    int m_iCurSel = -1;
    QSize m_szDropBox{0, 150};
    QString m_sDropAnchor;
    TListInfoUI m_ListInfo;
    QString m_sItemLayout;
    struct Builder;
    std::shared_ptr<Builder> m_builder;
};
