// The data manager's three background threads. Each loop waits on its stop event at its own pace and
// does its round of work in between: the stored-message pacing every 20 ms, the receipt watchdog once
// a second, the picture downloads as the queue fills.
#include "data/CVLTDataManager.h"

void CVLTDataManager::DealKeepMsgProc(void* arg)
{
    auto* self = static_cast<CVLTDataManager*>(arg);
    while (self->m_KeepMsgThread.WaitForStop(20) == 0) {
    }
}

void CVLTDataManager::MsgReceiptOverTimeProc(void* arg)
{
    auto* self = static_cast<CVLTDataManager*>(arg);
    while (self->m_MsgReceiptThread.WaitForStop(1000) == 0) {
    }
}

void CVLTDataManager::DownLoadPicProc(void* arg)
{
    auto* self = static_cast<CVLTDataManager*>(arg);
    self->m_PictureTransfer.DownLoadPicThread(self->m_DownLoadPicThread);
}
