// CPlaceholderMainWnd — a plain window that stands for the main window after a successful log-in until the
// main window itself exists: it names the logged-in account and ends the program when closed.
//
// Ownership: deletes itself after its final message; its destructor clears the application's pointer.
// Threads: GUI thread only.
#pragma once

#include "toolkit/WindowImplBase.h"

class CPlaceholderMainWnd : public WindowImplBase {
public:
    CPlaceholderMainWnd() = default;
    ~CPlaceholderMainWnd() override;

    QString GetWindowClassName() const override { return "MainInterface"; }
    QString GetSkinType() const override { return QString(); }
    QString GetSkinFile() const override;
    void InitWindow() override;

protected:
    LRESULT OnClose(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
};
