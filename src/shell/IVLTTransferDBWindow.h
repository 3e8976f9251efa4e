// IVLTTransferDBWindow — what the main window needs of the log conversion's progress window ("文件转换"),
// which it opens on its timer 1060 and keeps in a slot of its own until the conversion closes it or the user
// does (the window then calls MainInterface::ForgetTransferDBWindow).
//
// Threads: GUI thread only. Ownership: the window owns itself (it goes when closed).
#pragma once

class IVLTTransferDBWindow {
public:
    virtual ~IVLTTransferDBWindow() = default;
    // The progress bar and its "%d%%" label, 0 to 100.
    virtual void SetTransferProgress(int percent) = 0;
    // Closes the window with the result.
    virtual void CloseTransferWindow(int result) = 0;
};
