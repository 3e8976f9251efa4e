// CreateFlockInterface — making a new flock ("创建Velinta群", layout 316): the name (at most 20 characters)
// and a short description on page 0, an animated waiting picture on page 1 while the server makes the
// flock, and its new number on page 2. "NextButton" becomes usable 100 ms after a key leaves a non-empty
// name (timer 1021) and sends MSG_CREATE_FLOCK_REQ (name and description cut between GBK characters, the
// next request serial), unless they hold characters the service cannot carry: a box names them and the window
// stays on page 0 (shell/TextWithoutGbk.h). The server's success reaches the main window (WM_VLT_FLOCK_CREATED), which asks
// ShowCreateResult for the record of the new flock; a refusal closes this window from the chat link (a
// posted close) and the server's text is shown as "警告信息". The waiting page has no time limit.
//
// Ownership: at most one, opened or raised by MainInterface::OpenCreateFlockInterface and registered in the
// window registry (kind CreateFlockInterface); the window base deletes it after its final message and the
// destructor takes it out. Threads: GUI thread only (other threads close it by posting WM_CLOSE).
#pragma once

#include <QString>

#include <memory>
#include <string>

#include "shell/IVLTFlockWindows.h"
#include "toolkit/WindowImplBase.h"

class CButtonUI;
class CEditUI;
class CLabelUI;
class CRichEditUI;
class CTabLayoutUI;
class CVLTDataManager;
class CVLTWindowRegistry;
struct Desktop;

class CreateFlockInterface : public WindowImplBase, public IVLTCreateFlockWindow {
public:
    static constexpr uintptr_t kNameTimer = 1021;
    static constexpr int kNameDelayMs = 100;

    CreateFlockInterface(CVLTDataManager& data, CVLTWindowRegistry& registry, const Desktop& desktop);
    ~CreateFlockInterface() override;

    QString GetWindowClassName() const override { return "CreateFlockInterface"; }
    QString GetSkinType() const override { return "XML"; }
    QString GetSkinFile() const override { return QString::number(316); }
    void InitWindow() override;
    void OnClick(TNotifyUI& msg) override;
    LRESULT HandleMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam) override;
    LRESULT HandleCustomMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

    void OnBtn_Next();
    std::unique_ptr<FLOCK_INFO> ShowCreateResult(const std::string& flockId) override;

private:
    CVLTDataManager& m_data;
    CVLTWindowRegistry& m_registry;
    const Desktop& m_desktop;
    CButtonUI* m_pCloseButton = nullptr;
    CTabLayoutUI* m_pCreateFlockTab = nullptr;
    CEditUI* m_pNameEdit = nullptr;
    CRichEditUI* m_pDescriptionEdit = nullptr;
    CButtonUI* m_pNextButton = nullptr;
    CButtonUI* m_pCancelButton = nullptr;
    CLabelUI* m_pFlagLabel = nullptr;
    CButtonUI* m_pQuitButton = nullptr;
};
