// CCheckBoxUI — an option without a group that is drawn as a check box: SetCheck/GetCheck are the same
// as Selected/IsSelected.
//
// Threads: GUI thread only.
#pragma once

#include "toolkit/COptionUI.h"

class CCheckBoxUI : public COptionUI {
public:
    CCheckBoxUI();
    QString GetClass() const override;
    void* GetInterface(const QString& name) override;
    void SetCheck(bool check, bool triggerEvent = true) { Selected(check, triggerEvent); }
    bool GetCheck() const { return IsSelected(); }
};
