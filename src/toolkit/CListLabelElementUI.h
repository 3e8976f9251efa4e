// CListLabelElementUI — a text row of a list or combo (the combo shows its text when selected). Same
// selection and notifications as CListContainerElementUI.
//
// Threads: GUI thread only.
#pragma once

#include "toolkit/CLabelUI.h"
#include "toolkit/CListUI.h"

class CListLabelElementUI : public CLabelUI, public IListItemUI {
public:
    CListLabelElementUI();
    QString GetClass() const override;
    void* GetInterface(const QString& name) override;
    IListItemUI* GetListItemInterface() override { return this; }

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
    QSize EstimateSize(const QSize& available) override;
    void DoEvent(TEventUI& event) override;
    void PaintBkColor(QPainter& painter) override;
    void PaintText(QPainter& painter) override;
    void SetAttribute(const QString& name, const QString& value) override;

private:
    int m_iIndex = -1;
    bool m_bSelected = false;
    IListOwnerUI* m_pOwner = nullptr;
};
