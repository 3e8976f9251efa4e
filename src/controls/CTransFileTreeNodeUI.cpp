/*
 * Draws one transfer entry from its shared task: icon, title, progress, sizes and the buttons that
 * fit the task's state. The task and the owner tree have to be set before UpdateShowOut, which
 * does nothing without a task and skips the icon without a tree. A redraw registers a fresh icon
 * under the task key and remembers name, cache key and manager, by which the destructor tells its
 * own image from a newer entry's. The resend button is not part of the redraw and has its own
 * method.
 */
#include "controls/CTransFileTreeNodeUI.h"

#include <QPainter>

#include <algorithm>

#include "controls/CFriendTreeOrder.h"
#include "controls/CFriendTreeText.h"
#include "controls/CFriendTreeUI.h"
#include "data/CVLTDataManager.h"
#include "foundation/CQDLogManager.h"
#include "toolkit/CPaintManagerUI.h"
#include "toolkit/CProgressUI.h"

namespace {

// The size is capped before it becomes signed: 3,000,000,000 bytes would turn negative as int32_t
// and is formatted as 2,147,483,647 instead.
QString SizeText(uint32_t bytes)
{
    const int32_t size = static_cast<int32_t>(std::min<uint32_t>(bytes, INT32_MAX));
    return CFriendTreeText::FromGbk(CVLTDataManager::GetFileSizeText(size));
}

QString Utf8(const char* text) { return QString::fromUtf8(text); }

}  // namespace

CTransFileTreeNodeUI::~CTransFileTreeNodeUI()
{
    // A rebuilt list registers the same task key for its new entry before this one is deleted: the image
    // goes only while it is still the one this entry registered.
    if (m_sIconName.isEmpty() || !m_pIconManager) return;
    const QImage* held = m_pIconManager->GetImage(m_sIconName);
    if (held && held->cacheKey() == m_iconKey) m_pIconManager->RemoveImage(m_sIconName);
}

int CTransFileTreeNodeUI::ProgressPercent(uint32_t done, uint32_t total)
{
    if (total == 0) return 0;
    // The cast to int below drops the fraction, so 999 of 1,000 bytes gives 99. The clamp holds a
    // count beyond the total at 100.
    const float percent = static_cast<float>(done) / static_cast<float>(total) * 100.0f;
    return std::clamp(static_cast<int>(percent), 0, 100);
}

QImage CTransFileTreeNodeUI::FileIcon(const QString& fileName)
{
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, which would show around the page without this fill.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(QColor(0x8A, 0x94, 0xA6), 1));
    p.setBrush(QColor(0xF7, 0xF9, 0xFC));
    p.drawPolygon(QPolygonF{QPointF(6.5, 2.5), QPointF(20.5, 2.5), QPointF(26.5, 8.5), QPointF(26.5, 29.5),
                            QPointF(6.5, 29.5)});
    p.drawLine(QPointF(20.5, 2.5), QPointF(20.5, 8.5));
    p.drawLine(QPointF(20.5, 8.5), QPointF(26.5, 8.5));
    // The part after the last dot, at most four characters: "a.tar.gz" gives GZ, "x.torrent" gives
    // TORR. A name without a dot comes back whole, so the test below looks for one, or "README"
    // would get a badge READ.
    const QString suffix = fileName.section('.', -1).left(4).toUpper();
    if (fileName.contains('.') && !suffix.isEmpty()) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x3A, 0x90, 0xFF));
        p.drawRoundedRect(QRectF(2, 15, 24, 11), 2, 2);
        QFont font = p.font();
        font.setPixelSize(8);
        font.setBold(true);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QRectF(2, 15, 24, 11), Qt::AlignCenter, suffix);
    }
    return image;
}

void CTransFileTreeNodeUI::UpdateShowOut()
{
    if (!m_pTask) return;
    const TRANS_FILE_TASK& task = *m_pTask;
    const QString fileName = CFriendTreeText::Field(task.fileName);
    const QString key = CFriendTreeText::Field(task.key);
    CPaintManagerUI* manager = m_pOwnerTree ? m_pOwnerTree->GetManager() : nullptr;
    if (manager && !key.isEmpty()) {
        const QImage icon = FileIcon(fileName);
        // FileIcon makes a new image with a new cache key at each call, so the key is taken again
        // with each registration; an old one would keep the destructor from removing the image.
        m_iconKey = icon.cacheKey();
        manager->AddImage(key, icon);   // replaces the image of an earlier draw
        m_sIconName = key;
        m_pIconManager = manager;
        SetLabelImage("TransFileIconLabel", key);
    }
    if (task.listWidth >= 0)
        if (CControlUI* layout = Label("TransFileLayout")) layout->SetFixedWidth(task.listWidth);
    static const char* const kTitles[] = {"发送文件请求：", "收到文件请求：", "发送文件：", "接收文件："};
    const int32_t state = GetTaskState(task);
    // A state outside the four titles leaves the title as it was instead of reading past the
    // array.
    if (state >= 0 && state <= 3) SetLabelText("TransFileTitleLabel", Utf8(kTitles[state]));
    SetLabelText("TransFileNameLabel", fileName);
    CQDLogManager::WriteLog(2, "CTransFileTreeNodeUI::UpdateShowOut  \xBF\xAA\xCA\xBC\xB8\xFC\xD0\xC2\xBD\xF8\xB6\xC8\xCC\xF5");   // 开始更新进度条
    const bool running = state == 2 || state == 3;
    ShowLabel("TransFileProgressLayout", running);
    if (running) {
        SetFixedHeight(88);
        // Read once, so that the bar, the speed and the current size agree within one redraw.
        const uint32_t done = GetBytes(task.bytesDone);
        if (auto* bar = dynamic_cast<CProgressUI*>(Label("TransFileProgress"))) {
            CQDLogManager::WriteLog(2, "CTransFileTreeNodeUI::UpdateShowOut  \xBB\xF1\xC8\xA1\xBD\xF8\xB6\xC8\xCC\xF5\xBF\xD8\xBC\xFE");   // 获取进度条控件
            const int value = ProgressPercent(done, task.fileSize);
            bar->SetValue(value);
            CQDLogManager::WriteLog(2, "CTransFileTreeNodeUI::UpdateShowOut  \xD0\xDE\xB8\xC4\xBD\xF8\xB6\xC8\xCC\xF5 \xCE\xC4\xBC\xFE\xB4\xAB\xCA\xE4\xB5\xB1\xC7\xB0\xCE\xBB\xD6\xC3\xA3\xBA%u\xA3\xAC\xD7\xDC\xB4\xF3\xD0\xA1\xA3\xBA%u\xA3\xAC\xB4\xAB\xCA\xE4\xBD\xF8\xB6\xC8\xA3\xBA%d",   // 修改进度条 文件传输当前位置：%u，总大小：%u，传输进度：%d
                                    done, task.fileSize, value);
        }
        // The speed is an average since the start time, not the momentary rate: 1,000,000 bytes
        // after 4 seconds give 250,000. The test for elapsed > 0 avoids a division by zero right
        // after the start and a negative result when the clock was set back.
        const int64_t elapsed = CTimeValue::GetCurrentTime().GetTime() - GetStartTime(task);
        const uint32_t speed = elapsed > 0 ? static_cast<uint32_t>(done / elapsed) : 0;
        SetLabelText("TransFileSpeed", SizeText(speed));
        const QString doneText = SizeText(done);
        SetLabelText("TransFileCurNum", doneText);
        CQDLogManager::WriteLog(2, "CTransFileTreeNodeUI::UpdateShowOut  \xBB\xF1\xC8\xA1\xB5\xB1\xC7\xB0\xB4\xAB\xCA\xE4\xCE\xC4\xBC\xFE\xB4\xF3\xD0\xA1   %s", CFriendTreeOrder::GbkBytes(doneText).c_str());   // 获取当前传输文件大小 %s
        const QString totalText = SizeText(task.fileSize);
        SetLabelText("TransFileTotalNum", totalText);
        CQDLogManager::WriteLog(2, "CTransFileTreeNodeUI::UpdateShowOut  \xBB\xF1\xC8\xA1\xB4\xAB\xCA\xE4\xCE\xC4\xBC\xFE\xD7\xDC\xB4\xF3\xD0\xA1   %s", CFriendTreeOrder::GbkBytes(totalText).c_str());   // 获取传输文件总大小 %s
    } else {
        SetFixedHeight(60);
    }
    CQDLogManager::WriteLog(2, "CTransFileTreeNodeUI::UpdateShowOut  \xBD\xE1\xCA\xF8\xB8\xFC\xD0\xC2\xBD\xF8\xB6\xC8\xCC\xF5");   // 结束更新进度条
    ShowLabel("TransFileRecvButton", state == 1);
    ShowLabel("TransFileSaveAsButton", state == 1);
    ShowLabel("TransFileServerTransferButton", !IsConnectAnswered(task) && (state == 0 || state == 1));
    ShowLabel("TransFilePauseOrStartButton", state == 3);
    SetLabelText("TransFilePauseOrStartButton", Utf8(IsPaused(task) ? "<u>启动</u>" : "<u>暂停</u>"));
    SetLabelText("TransFileCancelOrRejectButton", Utf8(state == 1 ? "<u>拒绝</u>" : "<u>取消</u>"));
    Invalidate();
}

void CTransFileTreeNodeUI::ShowReSendButton(bool show)
{
    // In any other state the button keeps its visibility, whatever show says.
    if (m_pTask && GetTaskState(*m_pTask) == 0) ShowLabel("TransFileReSendButton", show);
}
