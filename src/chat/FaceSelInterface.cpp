/*
 * Shows a grid of emoticons in a pop-up, keeps the one clicked and tells the parent window when it
 * closes. Open creates the window where Place puts it, and InitWindow fills the grid from the face
 * list set beforehand. Notify stores the choice before it posts WM_CLOSE, and a lost activation or
 * a released mouse button posts the same message. The WM_CLOSE branch of HandleMessage answers the
 * parent once, guarded by m_bClosing, and destroys the window; the choice stays readable until the
 * object is deleted.
 */
#include "chat/FaceSelInterface.h"

#include "controls/CFaceCtrlUI.h"
#include "data/CVLTFaceList.h"
#include "data/VLTWindowMessages.h"
#include "foundation/CQDLogManager.h"
#include "platform/MessageRouter.h"

FaceSelInterface::FaceSelInterface()
{
    // The opener deletes the picker; its window may close long before.
    SetAutoDelete(false);
}

FaceSelInterface::~FaceSelInterface()
{
    if (GetHWND()) {
        m_bClosing = true;   // no answer to an opener that is deleting us
        DestroyWindow();
    }
}

QRect FaceSelInterface::Place(const QRect& anchor, const QRect& workArea)
{
    // An anchor at (500, 600) gives left 460 and top 392; the 208 rows end at 599, directly above
    // the anchor.
    return FitIntoArea(QRect(anchor.left() - 40, anchor.top() - kHeight, kWidth, kHeight), workArea);
}

bool FaceSelInterface::Open(HWND parent, const QRect& anchor)
{
    m_hParent = parent;
    const QRect rc = Place(anchor, WorkAreaAt(anchor));
    if (!Create(parent, "FaceSelInterface", WS_POPUP | WS_CHILD, WS_EX_TOOLWINDOW, rc)) {
        CQDLogManager::WriteLog(1, "FaceSelInterface::Open the picker window could not be made");
        return false;
    }
    MoveWindow(rc);
    ShowWindow(true, true);
    return true;
}

CControlUI* FaceSelInterface::CreateControl(const QString& className)
{
    if (className == "FaceCtrl") return new CFaceCtrlUI();
    return nullptr;
}

void FaceSelInterface::InitWindow()
{
    m_pFaceCtrl = dynamic_cast<CFaceCtrlUI*>(m_pm.FindControl("FaceCtrl"));
    if (m_pFaceCtrl) {
        m_pFaceCtrl->SetLineColor(0xF6E6DF);
        m_pFaceCtrl->SetHotColor(0xFF0000);
        m_pFaceCtrl->SetSelectColor(0xFF8A00);
        m_pFaceCtrl->SetRowCol(7, 15);
        m_pFaceCtrl->SetItemSize(28, 28);
        m_pFaceCtrl->SetZoomSize(84, 84);
        m_pFaceCtrl->SetFaceList(m_pFaceList);
        m_pFaceCtrl->SetPage(0);
    }
    // Cleared so that closing without a click leaves an empty file name, which OnFaceSel reads as
    // no choice.
    m_nFaceIndex = -1;
    m_strFaceFile.clear();
}

void FaceSelInterface::Notify(TNotifyUI& msg)
{
    if (msg.sType != "click" || msg.pSender != m_pFaceCtrl || !m_pFaceCtrl || !m_pFaceList) return;
    // lParam is the cell within the page, and a page holds 7 × 15 = 105 cells: cell 3 on page 1 is
    // entry 108.
    const int index = 7 * 15 * m_pFaceCtrl->GetPage() + static_cast<int>(msg.lParam);
    // A click on a cell past the end of the list stores nothing but still closes the picker.
    if (msg.lParam >= 0 && index >= 0 && index < static_cast<int>(m_pFaceList->m_arrFaceInfo.size())) {
        const CVLTFaceInfo& face = *m_pFaceList->m_arrFaceInfo[static_cast<std::size_t>(index)];
        m_nFaceIndex = face.m_nID;
        m_strFaceFile = face.m_strFileName;
    }
    PostMessage(WM_CLOSE);
}

LRESULT FaceSelInterface::HandleMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam)
{
    switch (uMsg) {
    case WM_ACTIVATE:
        // The low word holds the activation state; the high word tells whether the window is
        // minimised and is masked off.
        if ((wParam & 0xFFFF) == WA_INACTIVE) PostMessage(WM_CLOSE);
        break;
    case WM_LBUTTONUP: {
        // A click beside the emoticons closes the picker too (one on an emoticon has picked it by now).
        const LRESULT result = WindowImplBase::HandleMessage(uMsg, wParam, lParam);
        PostMessage(WM_CLOSE);
        return result;
    }
    case WM_CLOSE:
        // One click can queue several WM_CLOSE messages. The first sets the flag and answers the
        // parent; later ones stop here, so the parent gets one answer.
        if (m_bClosing) return 0;
        m_bClosing = true;
        platform::PostMessage(m_hParent, WM_VLT_FACE_SELECTED, 0, 0);
        DestroyWindow();
        return 0;
    default: break;
    }
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}
