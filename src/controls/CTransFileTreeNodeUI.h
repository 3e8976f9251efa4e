// CTransFileTreeNodeUI — a file transfer in a chat window's transfer list ("TransFileTreeNode", layout
// 337): file icon, title by state ("发送文件请求：", "收到文件请求：", "发送文件：", "接收文件："), file name,
// and while a transfer runs a progress bar with speed and sizes (the entry is then 88 px high, else 60 px);
// the buttons to accept, save as, go through the server, pause or start, cancel or reject, and resend.
// The file icon is registered in the paint manager under the task key (replaced when drawn again, removed
// when the node goes).
//
// Ownership: the tree owns the node; the task is shared with the transfer managers. Threads: GUI thread only.
#pragma once

#include <memory>

#include <QImage>

#include "controls/CFriendTreeBaseNodeUI.h"
#include "data/VLTContactRecords.h"

class CFriendTreeUI;
class CPaintManagerUI;

class CTransFileTreeNodeUI : public CFriendTreeBaseNodeUI {
public:
    const char16_t* XmlName() const override { return u"TransFileTreeNode"; }
    ~CTransFileTreeNodeUI() override;

    void SetTaskData(std::shared_ptr<TRANS_FILE_TASK> task) { m_pTask = std::move(task); }
    const std::shared_ptr<TRANS_FILE_TASK>& GetTaskData() const { return m_pTask; }
    void SetOwnerTree(CFriendTreeUI* tree) { m_pOwnerTree = tree; }
    CFriendTreeUI* GetOwnerTree() const { return m_pOwnerTree; }

    // Redraws the entry from its task; nothing without one.
    void UpdateShowOut();
    // Shows or hides "TransFileReSendButton" while the task is an offer this client sent (state 0).
    void ShowReSendButton(bool show);

    // Whole per cent of done / total in single precision, 0 for an empty file, within 0..100.
    static int ProgressPercent(uint32_t done, uint32_t total);
    // A file icon of 32 x 32 for a file name (a page with the name's suffix).
    static QImage FileIcon(const QString& fileName);

private:
    std::shared_ptr<TRANS_FILE_TASK> m_pTask;
    CFriendTreeUI* m_pOwnerTree = nullptr;
    QString m_sIconName;   // the image registered under the task key
    CPaintManagerUI* m_pIconManager = nullptr;   // where it is registered (outlives its controls)
    qint64 m_iconKey = 0;   // the cache key of the image this entry registered
};
