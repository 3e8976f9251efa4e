// The data manager's three background threads. Each loop waits on its stop event at its own pace and
// does its round of work in between: the stored-message pacing every 20 ms, the receipt watchdog once
// a second, the picture downloads as the queue fills.
#include "data/CVLTDataManager.h"

#include "foundation/CQDLogManager.h"

void CVLTDataManager::DealKeepMsgProc(void* arg)
{
    auto* self = static_cast<CVLTDataManager*>(arg);
    CQDLogManager::WriteLog(0, "CVLTDataManager::DealKeepMsgProc begin");
    // At most one stored message per round, so a burst reaches the main window one by one.
    while (self->m_KeepMsgThread.WaitForStop(20) == 0) self->DealOneKeepMsg();
    CQDLogManager::WriteLog(0, "CVLTDataManager::DealKeepMsgProc end");
}

void CVLTDataManager::MsgReceiptOverTimeProc(void* arg)
{
    auto* self = static_cast<CVLTDataManager*>(arg);
    CQDLogManager::WriteLog(0, "CVLTDataManager::MsgReceiptOverTimeProc begin");
    while (self->m_MsgReceiptThread.WaitForStop(1000) == 0)
        self->SweepMsgReceipts(CTimeValue::GetCurrentTime().GetTime());
    CQDLogManager::WriteLog(0, "CVLTDataManager::MsgReceiptOverTimeProc end");
}

void CVLTDataManager::DownLoadPicProc(void* arg)
{
    auto* self = static_cast<CVLTDataManager*>(arg);
    self->m_PictureTransfer.DownLoadPicThread(self->m_DownLoadPicThread);
}
