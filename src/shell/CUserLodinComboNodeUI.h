// CUserLodinComboNodeUI — one remembered account in the log-in window's drop-down (layout 329): an icon
// (LodinComboIcon), the account (LodinComboName) and a delete button (LodinComboClose) that shows only
// while the pointer is over the item. The item keeps a copy of its account's record; the data manager's
// map of remembered accounts stays the owner of the real one. (The name keeps the layouts' spelling.)
//
// Threads: GUI thread only.
#pragma once

#include "data/VLTContactRecords.h"
#include "toolkit/CListContainerElementUI.h"

class CUserLodinComboNodeUI : public CListContainerElementUI {
public:
    QString GetClass() const override { return "UserLodinComboNode"; }
    void* GetInterface(const QString& name) override;
    void DoEvent(TEventUI& event) override;

    void SetLoginUser(const LOGIN_USER_INFO& user) { m_user = user; }
    const LOGIN_USER_INFO& GetLoginUser() const { return m_user; }

private:
    CControlUI* CloseButton();

    LOGIN_USER_INFO m_user;
    CControlUI* m_pClose = nullptr;
};
