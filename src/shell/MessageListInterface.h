// MessageListInterface — the small list of conversations with unshown messages that the tray icon opens
// (layout 319; its "MsgListTree" is a contact tree with one MsgListTreeNode per conversation): the conversation's name and the number of its
// unshown messages. A click on a row opens that conversation through the main window and closes the list;
// a row's "忽略" drops its messages; "忽略全部" drops all and "查看全部" opens every listed conversation;
// both then drop every unshown message and stop the tray's flashing. The list closes itself (timer 1039,
// 500 ms) once the pointer, having come near it, is more than 50 pixels away again.
//
// Listed: every unshown conversation in key order; a flock whose alert mode is 3 only when its oldest
// unshown message mentions the user; a friend missing from the friend map under his account.
//
// Ownership: a top-level popup that deletes itself after its final message; registered in the application's
// window registry (the unread-list slot) and forgets itself there when it is deleted.
// Threads: GUI thread only.
#pragma once

#include <QPoint>

#include <optional>
#include <string>
#include <vector>

#include "toolkit/WindowImplBase.h"

class CVLTDataManager;
class CVLTMainTray;
class CVLTWindowRegistry;
class IVLTMainWindowHost;
class CControlUI;
class CFriendTreeUI;

class MessageListInterface : public WindowImplBase {
public:
    enum : uintptr_t { TM_HIDEMSGLIST = 1039 };

    struct Entry {
        int kind = 0;            // 0 friend, 1 flock
        std::string id;          // account or flock id
        std::string name;        // GBK, as shown
        int count = 0;
    };

    MessageListInterface(CVLTDataManager& data, CVLTWindowRegistry& registry, CVLTMainTray& tray, IVLTMainWindowHost& host);
    ~MessageListInterface() override;

    QString GetWindowClassName() const override { return "MessageListInterface"; }
    QString GetSkinFile() const override { return "319"; }
    void InitWindow() override;
    void Notify(TNotifyUI& msg) override;
    void OnClick(TNotifyUI& msg) override;
    LRESULT HandleCustomMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

    void InitTreeShow();
    void OnBtn_OpenAll();
    void OnBtn_IgnoreAll();
    // Drops one conversation's messages and closes the list.
    void IgnoreEntry(int kind, const std::string& id);
    // Opens the conversation of a row and closes the list.
    void OnItemOpen(int index);

    const std::vector<Entry>& Entries() const { return m_entries; }
    CFriendTreeUI* GetList() const { return m_pList; }
    // The pointer the hiding watches; tests set it (nullopt: the desktop's).
    void SetCursorForTest(std::optional<QPoint> cursor) { m_cursorForTest = cursor; }

private:
    void ResetRecentUnread(int kind, const std::string& id);
    // The entry of a row of the list (the row itself or a control inside it); -1 for none.
    int EntryIndexOf(CControlUI* control) const;
    void CheckHide();

    CVLTDataManager& m_data;
    CVLTWindowRegistry& m_registry;
    CVLTMainTray& m_tray;
    IVLTMainWindowHost& m_host;
    CFriendTreeUI* m_pList = nullptr;
    std::vector<Entry> m_entries;
    bool m_bPointerCame = false;
    std::optional<QPoint> m_cursorForTest;
};
