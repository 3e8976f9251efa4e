// CTabLayoutUI — a container that shows one of its items (a page) at a time, each page filling it.
// SelectItem sends "tabselect" (wParam the new page, lParam the old one) unless told not to.
//
// Threads: GUI thread only.
#pragma once

#include "toolkit/CContainerUI.h"

class CTabLayoutUI : public CContainerUI {
public:
    QString GetClass() const override;
    void* GetInterface(const QString& name) override;

    bool Add(CControlUI* control) override;
    bool AddAt(CControlUI* control, int index) override;
    bool Remove(CControlUI* control, bool doNotDestroy = false) override;
    void RemoveAll() override;
    int GetCurSel() const { return m_iCurSel; }
    virtual bool SelectItem(int index, bool triggerEvent = true);

    void SetInternVisible(bool visible = true) override;
    void SetPos(const QRect& rc) override;
    void SetAttribute(const QString& name, const QString& value) override;

private:
    void ApplyVisibility();
    int m_iCurSel = -1;
};
