// IVLTFileTransferServices — what the data layer asks of the newer file-transfer manager: start the
// transfer of a task. The manager lives in the link layer above and is handed to the data manager
// (CVLTDataManager::SetFileTransferServices); the data manager starts its own transfers through it (the
// chat-history download and the error-log upload, kind 6, not listed in any chat window). Tests hand in a
// recording stand-in.
//
// Threads: StartTransAFile may be called on any thread; the manager does its work on its own threads.
#pragma once

#include <memory>

#include "data/VLTContactRecords.h"

class IVLTFileTransferServices {
public:
    virtual ~IVLTFileTransferServices() = default;

    // Starts the transfer of the task, which the manager takes over. 0 when it runs; -1 for no task, for a
    // key that already runs, or when it cannot be set up or connected; -2 when a part cannot open its file.
    virtual int StartTransAFile(std::unique_ptr<TRANS_FILE_TASK> task) = 0;
};
