// QuitInterface — the close choice ("关闭提示", layout 320) that the main window runs modally when its close
// button is used while the user has not chosen "下次不再提示": hide in the tray ("CloseToTrayOpt") or quit
// ("CloseToOutOpt"). OK stores the choice in the client options CloseToTray and UnShowNextTime (which a
// tick can only set, never clear), saves VLTClient.ini when a value changed and ends the run with 1; cancel
// and the close button end it with 2 and store nothing.
//
// Ownership: the window base deletes it after its final message. Threads: GUI thread only.
#pragma once

#include "toolkit/WindowImplBase.h"

class COptionUI;
class CVLTDataManager;

class QuitInterface : public WindowImplBase {
public:
    explicit QuitInterface(CVLTDataManager& data) : m_data(data) {}

    QString GetWindowClassName() const override { return "QuitInterface"; }
    QString GetSkinFile() const override { return "320"; }
    void InitWindow() override;
    void OnClick(TNotifyUI& msg) override;

    // OK: the choice stored as above; true when VLTClient.ini was saved.
    bool OnBtn_OK();

private:
    CVLTDataManager& m_data;
    COptionUI* m_pTrayOpt = nullptr;
    COptionUI* m_pOutOpt = nullptr;
    COptionUI* m_pUnShowOpt = nullptr;
};
