// AbortInterface — the program's About box ("关于Velinta", layout 314, fixed size): the product line with the
// client's version, the maker, the home page as a link and the service line. The link opens the home page
// in the desktop's browser; "CloseButton" and "IDOKButton" close the box with 1 (CloseDialog).
//
// Only one box exists: Open raises a box that is open and otherwise makes one and registers it in the
// window registry (kind AbortInterface); the destructor takes it out again, so the next Open makes a new box.
//
// The IEOnly option asked for a particular browser on the original desktop; there is none here, so both
// settings open the address with the desktop's browser (the program's desktop: one argument, never through
// a shell).
//
// Ownership: the window base deletes the object after its final message. Threads: GUI thread only.
#pragma once

#include <string>

#include "toolkit/WindowImplBase.h"

class CButtonUI;
class CControlUI;
class CLabelUI;
class CVLTWindowRegistry;
struct Desktop;

class AbortInterface : public WindowImplBase {
public:
    // homePage: the whole address (cut at 127 characters when opened). The desktop (the program's) outlives
    // the box.
    AbortInterface(CVLTWindowRegistry& registry, const Desktop& desktop, std::string homePage, int ieOnly);
    ~AbortInterface() override;

    QString GetWindowClassName() const override { return "AbortInterface"; }
    QString GetSkinType() const override { return "XML"; }
    QString GetSkinFile() const override { return "314"; }
    void InitWindow() override;
    void OnClick(TNotifyUI& msg) override;

    void OnBtn_Homepage();
    const std::string& HomePage() const { return m_homePage; }

    // Raises the open box or makes, registers, centres and shows a new one; null when it could not be made.
    static AbortInterface* Open(CVLTWindowRegistry& registry, const Desktop& desktop, const std::string& homePage, int ieOnly);

private:
    CVLTWindowRegistry& m_registry;
    const Desktop& m_desktop;
    std::string m_homePage;
    int m_ieOnly = 0;
    CButtonUI* m_pCloseButton = nullptr;
    CButtonUI* m_pOkButton = nullptr;
    CButtonUI* m_pHomepageButton = nullptr;
    CLabelUI* m_pVersionLabel = nullptr;
    CLabelUI* m_pHomepageLabel = nullptr;
    CLabelUI* m_pExeNameLabel = nullptr;
};
