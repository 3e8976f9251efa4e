// FaceSelInterface — the emoticon picker (layout 328): one page of the emoticon grid in a small pop-up above
// the emoticon button of a chat window (or of another window with an input). A click on an emoticon picks
// its number and picture file and closes the picker; a click beside the emoticons, or anywhere outside (the
// picker loses the activation), closes it without a choice. Every close posts WM_VLT_FACE_SELECTED to the
// parent window, which then reads the choice (GetFaceFile empty: nothing was picked).
//
// Ownership: the opener owns the object (the window does not delete itself after its final message); it
// deletes it at the next opening or when it ends. The face list is the data manager's. Threads: GUI only.
#pragma once

#include <QRect>

#include <string>

#include "toolkit/WindowImplBase.h"

class CFaceCtrlUI;
class CVLTFaceList;

class FaceSelInterface : public WindowImplBase {
public:
    static constexpr int kWidth = 432;
    static constexpr int kHeight = 208;

    FaceSelInterface();
    ~FaceSelInterface() override;

    // Before Open.
    void SetFaceList(CVLTFaceList* list) { m_pFaceList = list; }
    // Creates the pop-up of the parent and shows it with its lower edge on the anchor's top edge and its
    // left edge 40 px left of the anchor's (screen coordinates), moved onto the anchor's screen when it
    // would leave it.
    bool Open(HWND parent, const QRect& anchor);
    // Where the picker goes for an anchor on a screen's work area.
    static QRect Place(const QRect& anchor, const QRect& workArea);

    int GetFaceIndex() const { return m_nFaceIndex; }
    std::string GetFaceFile() const { return m_strFaceFile; }
    CFaceCtrlUI* GetFaceCtrl() const { return m_pFaceCtrl; }

    QString GetWindowClassName() const override { return "FaceSelInterface"; }
    QString GetSkinType() const override { return "XML"; }
    QString GetSkinFile() const override { return "328"; }
    CControlUI* CreateControl(const QString& className) override;
    void InitWindow() override;
    void Notify(TNotifyUI& msg) override;
    LRESULT HandleMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam) override;

private:
    HWND m_hParent = nullptr;
    CFaceCtrlUI* m_pFaceCtrl = nullptr;
    CVLTFaceList* m_pFaceList = nullptr;
    int m_nFaceIndex = -1;
    std::string m_strFaceFile;
    bool m_bClosing = false;
};
