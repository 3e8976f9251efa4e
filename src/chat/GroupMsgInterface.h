// GroupMsgInterface — the batch-message window ("群发消息", layout 317): the user ticks any number of his
// friends, grouped as in the main window's contact tree ("GroupTree": one recipient-group node per group key,
// with a select-all box), and sends all of them one and the same message ("[bs%03d]【群发消息】" and the
// text, one record with one time and stamp, never split). The contact list ("GroupUserList", rows of layout
// 343) shows a clicked group or the result of the account search; "CurNumberLabel" shows the ticked count and
// a send's progress. The input has the chat input's tools (CVLTInputTools); its pictures are filed in the
// picture cache.
//
// The main window keeps one such window (the registry's GroupMsgInterface kind); its "群发消息" commands open
// or raise it. Nothing is ticked at first; the ticks and the text live as long as the window.
//
// Sending: the recipients (the ticked contacts, by group key and account) and the record are taken on the GUI
// thread; a counted worker (GroupMsgSendThread) sends the record to each, writes each friend's history and
// posts its progress texts and the end box back to the window, touching no widget and holding no lock the
// window waits for. Sends of one window run one after the other (each to its own recipients). Closing the
// window stops a send before its next group (no end box). The worker reaches the chat link only through the
// data manager's link hold, one request at a time, and stops when the link is gone (shut-down, log-out).
//
// Ownership: the window base deletes the object after its final message; a running worker holds only the
// shared send state and its own copies. Threads: GUI thread, except GroupMsgSendThread.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "chat/CVLTInputTools.h"
#include "data/CVLTChatHistoryInfo.h"
#include "shell/Desktop.h"
#include "toolkit/CDialogBuilder.h"
#include "toolkit/WindowImplBase.h"

class CButtonUI;
class CFriendTreeUI;
class CLabelUI;
class CListUI;
class CRichEditUI;
class CVLTDataManager;
class CVLTWindowRegistry;
struct FRIEND_INFO;

class GroupMsgInterface : public WindowImplBase {
public:
    static constexpr std::size_t kMaxMessageBytes = 2028;   // the text after "[bs%03d]【群发消息】" (19 bytes)

    // ---- Pure rules --------------------------------------------------------------------------------
    // 1 "在线", 2 "忙碌", 3 "离开", any other "离线" (GBK).
    static std::string PresenceText(int state);
    // "[bs%03d]【群发消息】" and the message cut to 2,028 bytes at a whole character, never inside a token.
    static std::string BatchText(int stamp, const std::string& message);
    // "%d        发送中 --- %d/%d" and "%d        发送完成！ %d/%d" (GBK).
    static std::string ProgressText(int ticked, int sent, bool done);

    // ---- Seams -----------------------------------------------------------------------------------------
    struct Seams {
        // The program's message box, clock, and what the input asks of the desktop.
        Desktop desktop;
    };
    static Seams DefaultSeams();

    GroupMsgInterface(CVLTDataManager& data, CVLTWindowRegistry* registry, Seams seams);
    ~GroupMsgInterface() override;

    // Opens the one window, or shows the open one normally and raises it (ticks and text as they were).
    static GroupMsgInterface* Open(CVLTDataManager& data, CVLTWindowRegistry& registry, const Seams& seams);

    // ---- Window base ------------------------------------------------------------------------------------
    QString GetWindowClassName() const override { return "GroupMsgInterface"; }
    QString GetSkinType() const override { return "XML"; }
    QString GetSkinFile() const override { return "317"; }
    CControlUI* CreateControl(const QString& className) override;
    void InitWindow() override;
    void Notify(TNotifyUI& msg) override;
    LRESULT HandleMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam) override;
    LRESULT ResponseDefaultKeyEvent(WPARAM wParam) override;

    // ---- The window's operations --------------------------------------------------------------------
    void OnItemClick(TNotifyUI& msg);
    void OnCheckChanged(TNotifyUI& msg);
    void BeginSearch();
    void SearchFriends();
    void EndSearch();
    void OnBtn_Send();

    // ---- What tests read ----------------------------------------------------------------------------
    int GetTickedCount() const { return m_nTicked; }
    bool IsTicked(const std::string& groupKey, const std::string& account) const;
    std::vector<std::string> GroupKeys() const;
    CFriendTreeUI* GetGroupTree() const { return m_pGroupTree; }
    CListUI* GetUserList() const { return m_pUserList; }
    CLabelUI* GetNumberLabel() const { return m_pNumberLabel; }
    CRichEditUI* GetInputEdit() const { return m_tools.Input(); }
    CVLTInputTools& Tools() { return m_tools; }

private:
    struct Entry {
        std::shared_ptr<FRIEND_INFO> info;   // the friend map's record (shared: a refill keeps it alive)
        bool ticked = false;
    };
    using CheckMap = std::map<std::string, std::map<std::string, Entry>>;   // group key → account → entry
    struct SendState;
    struct SendJob;

    void InitData();
    void FillGroupTree();
    void ShowRows(const std::function<bool(const std::string& key, const std::string& account)>& shown);
    void AddFriendItem(const std::string& key, const Entry& entry);
    void SetTicked(Entry& entry, bool ticked);
    void ShowCount();
    void OnSendProgress(const std::string& text);
    void OnSendDone();
    static void GroupMsgSendThread(CVLTDataManager& data, const std::shared_ptr<SendState>& state, const SendJob& job);

    CVLTDataManager& m_data;
    CVLTWindowRegistry* m_pRegistry;
    Seams m_seams;
    CVLTInputTools m_tools;
    CDialogBuilder m_rowBuilder;
    CheckMap m_checkMap;
    int m_nTicked = 0;
    std::shared_ptr<SendState> m_sendState;
    CButtonUI* m_pSearchBtn = nullptr;
    CRichEditUI* m_pSearchEdit = nullptr;
    CFriendTreeUI* m_pGroupTree = nullptr;
    CListUI* m_pUserList = nullptr;
    CLabelUI* m_pNumberLabel = nullptr;
};
