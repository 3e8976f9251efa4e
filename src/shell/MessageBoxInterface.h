// MessageBoxInterface — the window of the program's message box (layout 318), made, filled, sized and run
// by ShowMessageBox / ShowDueNotifyMessageBox (shell/ShowMessageBox.h), which is what callers use.
//
// A control missing from the layout stays null and the operations that need it do nothing. The window
// swallows Escape (it does not close the box) unless told that Escape answers it as Cancel; Return is left
// to the focused button, which is the box's OK button when it opens (FocusDefaultButton), so Return answers
// it however the box was opened.
//
// A box the program raised by itself (LeaveKeys, CWindowWnd.h, before it runs) shows without the keys and
// without disabling its owner, and answers no key until the user has turned to it.
//
// Ownership: the window base deletes the object after its final message. Threads: GUI thread only.
#pragma once

#include <QPointer>

#include <functional>
#include <string>

#include "toolkit/WindowImplBase.h"

class CButtonUI;
class CCheckBoxUI;
class CLabelUI;
class COptionUI;
class CTabLayoutUI;
class CControlUI;

class MessageBoxInterface : public WindowImplBase {
public:
    MessageBoxInterface();
    ~MessageBoxInterface() override;

    QString GetWindowClassName() const override { return "MessageBoxInterface"; }
    QString GetSkinType() const override { return "XML"; }
    QString GetSkinFile() const override { return "318"; }
    void InitWindow() override;
    void OnClick(TNotifyUI& msg) override;
    LRESULT HandleCustomMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    LRESULT HandleMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam) override;
    LRESULT ResponseDefaultKeyEvent(WPARAM wParam) override;
    void OnFinalMessage(HWND hWnd) override;

    // Sets the picture (and, for 3, the two options' strip); any type is stored.
    void SetMsgBoxType(int type);
    // 0: OK alone; 1: OK and Cancel; other values leave the layout's buttons.
    void SetMsgBoxButtons(int buttons);
    void SetMsgBoxOptions(const QString& first, const QString& second);
    // The notice: the link and the tick, the short text, its title, the notice OK alone; the full text
    // (GBK) is kept for the link, at most 2,047 bytes.
    void SetDueNotifyMode(const QString& shortText, const std::string& fullTextGbk);
    void SetContentText(const QString& text);
    void SetTitleText(const QString& title);
    // Width and height from the texts (fonts 0, 1 and 2 of the layout); resizes the window.
    void AdjustWindowSize();
    void AdjustDueNotifyWindowSize();
    // Gives the keyboard focus to the OK button the box shows (the notice's own OK in the notice mode), for
    // the keys the box gets once shown. Called after the box is filled.
    void FocusDefaultButton();

    // Escape answers the box as Cancel (0) instead of being swallowed.
    void SetEscapeCancels(bool on) { m_bEscapeCancels = on; }
    // Runs the box in a nested loop (a box asked for on the GUI thread), returns the answer.
    int Run();
    // Runs the box without a nested loop (a box asked for by another thread): the owner is disabled until
    // the box closes, then onClosed gets the answer once.
    void RunModeless(HWND owner, std::function<void(int)> onClosed);

private:
    // Height and width from the content's lines; baseHeight as the mode gives it.
    void AdjustSize(int baseHeight, size_t maxBytes, int optionWidth);
    void CloseWith(int code);

    CButtonUI* m_pCloseBtn = nullptr;
    CButtonUI* m_pOKBtn = nullptr;
    CButtonUI* m_pCancelBtn = nullptr;
    CLabelUI* m_pTitleLabel = nullptr;
    CLabelUI* m_pIconLabel = nullptr;
    CControlUI* m_pContent = nullptr;
    CTabLayoutUI* m_pModelTab = nullptr;
    COptionUI* m_pFirstOption = nullptr;
    COptionUI* m_pSecondOption = nullptr;
    CCheckBoxUI* m_pDueNotifyOption = nullptr;
    CButtonUI* m_pDueNotifyButton = nullptr;
    CButtonUI* m_pOKBtn2 = nullptr;
    CTabLayoutUI* m_pBtnTab = nullptr;
    int m_nMsgBoxType = 0;
    std::string m_sDueNotifyFullText;   // GBK
    QString m_sContent;                 // as given (line breaks \r\n, \r or \n)

    int m_nResult = 0;
    std::function<void(int)> m_onClosed;
    bool m_bEscapeCancels = false;
};
