// GroupFlockMsgInterface — the batch flock window (layout 413): the user ticks any number of his flocks
// (one row per flock in id order, rows of layout 343) and, in one action, sends them all the same flock
// message (mode 0, "批量发送群消息": "[bs%03d]" and the text, each flock's history written) or sets the same
// bulletin in all of them (mode 1, "批量设置群公告"). Tick buttons: all, invert, clear, and the same for the
// company flocks (ids not beginning with "7") and the others. The search selects the first row whose id or
// name holds the text's first 11 bytes (whole characters). The input has the chat input's tools
// (CVLTInputTools); mode 1 hides the font and emoticon buttons.
//
// The main window keeps one such window (the registry's GroupFlockMsgInterface kind); menu 414's two items
// open it in their mode, or switch the open one (ticks and text kept).
//
// Sending: the ticked ids, the record or bulletin and the pictures of the input are taken on the GUI thread;
// "操作成功" shows once a counted worker is started, and the worker begins when the box is closed. The worker
// of a message uploads its pictures for the ticked flocks first (the members fetch them from the web store),
// then sends and writes the history flock by flock, and a flock whose picture could not be uploaded gets the
// flock chat's failure line in its conversation; the worker of a bulletin sends one request per flock.
// Each worker has its own list and record, reaches the chat link only through the data manager's link hold
// (one request at a time) and stops when the link is gone; it never touches the window.
//
// Ownership: the window base deletes the object after its final message. Threads: GUI thread, except the
// two workers.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "chat/CVLTInputTools.h"
#include "shell/Desktop.h"
#include "toolkit/CDialogBuilder.h"
#include "toolkit/WindowImplBase.h"

class CCheckBoxEXUI;
class CEditUI;
class CLabelUI;
class CListUI;
class CRichEditUI;
class CVLTChatHistoryInfo;
class CVLTDataManager;
class CVLTWindowRegistry;
struct FLOCK_INFO;

class GroupFlockMsgInterface : public WindowImplBase {
public:
    static constexpr std::size_t kMaxMessageBytes = 2040;    // after the 7-byte "[bs%03d]"
    static constexpr std::size_t kMaxBulletinBytes = 199;
    static constexpr std::size_t kMaxSearchBytes = 40;       // a longer search text empties the box
    static constexpr std::size_t kSearchBytes = 11;

    // ---- Pure rules --------------------------------------------------------------------------------
    // The text cut to a byte limit at the last whole character, never inside a token.
    static std::string CutText(const std::string& text, std::size_t limit);
    // Whether a label (read as at most 39 bytes) holds the search text's first 11 bytes, compared by characters.
    static bool SearchMatches(const std::string& label, const std::string& search);
    // Company flocks: ids that do not begin with "7".
    static bool IsCompanyFlock(const std::string& flockId) { return flockId.empty() || flockId[0] != '7'; }

    struct Seams {
        // The program's message box, clock, and what the input asks of the desktop.
        Desktop desktop;
    };
    static Seams DefaultSeams();

    GroupFlockMsgInterface(CVLTDataManager& data, CVLTWindowRegistry* registry, int mode, Seams seams);
    ~GroupFlockMsgInterface() override;

    // Opens the one window in the mode, or switches the open one to it and raises it.
    static GroupFlockMsgInterface* Open(CVLTDataManager& data, CVLTWindowRegistry& registry, int mode, const Seams& seams);

    // ---- Window base ------------------------------------------------------------------------------------
    QString GetWindowClassName() const override { return "GroupFlockMsgInterface"; }
    QString GetSkinType() const override { return "XML"; }
    QString GetSkinFile() const override { return "413"; }
    void InitWindow() override;
    void Notify(TNotifyUI& msg) override;
    LRESULT HandleMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam) override;
    LRESULT ResponseDefaultKeyEvent(WPARAM wParam) override;

    // ---- The window's operations --------------------------------------------------------------------
    void SetMode(int mode) { m_nMode = mode; }
    int GetMode() const { return m_nMode; }
    void UpdateModeShow();
    // 0 all, 1 invert, 2 clear; company: -1 every flock, 1 company flocks only, 0 the others only.
    void TickFlocks(int how, int company);
    void Search();
    void OnBtn_Send();

    int GetTickedCount() const { return m_nTicked; }
    bool IsTicked(const std::string& flockId) const;
    CListUI* GetFlockList() const { return m_pFlockList; }
    CRichEditUI* GetInputEdit() const { return m_tools.Input(); }
    CVLTInputTools& Tools() { return m_tools; }

private:
    struct Entry {
        std::shared_ptr<FLOCK_INFO> info;
        bool ticked = false;
    };
    struct SendJob;

    void InitData();
    void AddFlockItem(int index, const std::string& flockId, const Entry& entry);
    void OnCheckChanged(CCheckBoxEXUI* box);
    static void GroupFlockMsgSendThread(CVLTDataManager& data, const SendJob& job);
    static void GroupFlockBulletinThread(CVLTDataManager& data, const SendJob& job);

    CVLTDataManager& m_data;
    CVLTWindowRegistry* m_pRegistry;
    Seams m_seams;
    int m_nMode;
    CVLTInputTools m_tools;
    CDialogBuilder m_rowBuilder;
    std::map<std::string, Entry> m_checkMap;   // flock id → entry, in id order
    std::vector<CCheckBoxEXUI*> m_boxes;       // the box of the n-th row (rows and entries share one order)
    int m_nTicked = 0;
    CEditUI* m_pSearchEdit = nullptr;
    CListUI* m_pFlockList = nullptr;
    CLabelUI* m_pNumberLabel = nullptr;
};
