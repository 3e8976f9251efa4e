// CListContainerElementUI — a row of a list (or combo, or tree) that holds controls laid out from left to
// right, typically built from a row layout. It answers GetInterface("ListItem"). A click selects it and
// sends "itemclick", a double click sends "itemactivate"; it draws the list's hot and selected colours
// behind its controls.
//
// Threads: GUI thread only.
#pragma once

#include "toolkit/CHorizontalLayoutUI.h"
#include "toolkit/CListUI.h"

class CListContainerElementUI : public CHorizontalLayoutUI, public IListItemUI {
public:
    CListContainerElementUI();
    QString GetClass() const override;
    void* GetInterface(const QString& name) override;
    IListItemUI* GetListItemInterface() override { return this; }
    uint32_t GetControlFlags() const override { return UIFLAG_WANTRETURN; }

    int GetIndex() const override
    {
        if (m_pOwner) m_pOwner->UpdateRowIndexes(this, m_iIndex);
        return m_iIndex;
    }
    void SetIndex(int index) override { m_iIndex = index; }
    IListOwnerUI* GetOwner() override { return m_pOwner; }
    void SetOwner(CControlUI* owner) override;
    bool IsSelected() const override { return m_bSelected; }
    bool Select(bool select = true, bool triggerEvent = true) override;
    bool IsExpanded() const override { return false; }
    bool Expand(bool) override { return false; }

    bool Activate() override;
    void SetVisible(bool visible = true) override;
    void Invalidate() override;
    void DoEvent(TEventUI& event) override;
    void PaintBkColor(QPainter& painter) override;
    void SetAttribute(const QString& name, const QString& value) override;

protected:
    int m_iIndex = -1;
    bool m_bSelected = false;
    IListOwnerUI* m_pOwner = nullptr;
};
