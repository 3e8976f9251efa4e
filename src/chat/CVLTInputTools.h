// CVLTInputTools — the message input of the windows that send beside the chat window (the batch-message
// windows), with the chat input's tools: the font bar ("SetFontButton" shows "fontbar" with "font_type",
// "font_size", "boldbtn", "italicbtn", "underlinebtn", "colorbtn"), which changes the user's chat font in the
// data manager (the chat windows use the same font) and saves it after every use; the emoticon picker above
// "AddExpressionButton"; Ctrl+V pasting the clipboard's text only; pictures pasted (the input's picture paste,
// WM_NOTIFY 0x800) or dropped (".jpg", ".png", ".bmp") appended as their '/c["path"]' markers; a left press on
// a picture opening its full picture; and the input's context menu (layout 359) with the chat input's enable
// rules and commands.
//
// The window forwards its notifications (OnNotify) and messages (OnMessage) and says what becomes of a
// picture's marker (the picture hook: the batch-message window files it in the picture cache).
//
// Ownership: a member of its window, which it never outlives; the picker is owned here. Threads: GUI only.
#pragma once

#include <QPoint>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "data/CQDFontInfo.h"
#include "toolkit/UIDefine.h"

class CComboUI;
class COptionUI;
class CRichEditUI;
class CVLTDataManager;
struct Desktop;
class FaceSelInterface;
class WindowImplBase;

class CVLTInputTools {
public:
    CVLTInputTools(WindowImplBase& window, CVLTDataManager& data);
    ~CVLTInputTools();
    CVLTInputTools(const CVLTInputTools&) = delete;
    CVLTInputTools& operator=(const CVLTInputTools&) = delete;

    // From the window's InitWindow: finds "InputEdit" and the font bar, fills the bar's lists and applies the
    // chat font. The picture hook gets the marker of every pasted or dropped picture before it is shown. The
    // window's desktop (which outlives the tools) opens pictures and gives the colour and save dialogs.
    void Attach(const Desktop& desktop, std::function<void(const std::string& marker)> pictureHook);
    CRichEditUI* Input() const { return m_pInput; }

    // A notification of the window: true when it was one of the input's tools.
    bool OnNotify(TNotifyUI& msg);
    // A message of the window (before the window base): WM_NOTIFY picture paste, WM_VLT_FACE_SELECTED,
    // WM_DROPFILES, WM_LBUTTONDOWN on a picture of the input, WM_MENUCLICK. True when it was taken.
    bool OnMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam);

    // The tools themselves (the window's notifications and tests reach them).
    void OpenFacePicker();
    FaceSelInterface* GetFacePicker() const { return m_pFaceSel.get(); }
    void PasteText();
    // Appends a picture marker (every "//" made "/") to the input, where it shows as the picture.
    void AddPictureMarker(const std::string& marker);
    void OnPictureClick(const QPoint& windowPt);
    void ShowMenu(const QPoint& screenPt);
    void OnMenuCommand(const QString& name);
    // Applies the data manager's chat font to the input and the bar.
    void ApplyChatFont();

private:
    void OnFontChanged(const std::function<bool(CQDFontInfo&)>& change);
    void OnFaceSelected();
    std::string PictureAt(const QPoint& windowPt) const;

    WindowImplBase& m_window;
    CVLTDataManager& m_data;
    const Desktop* m_pDesktop = nullptr;
    std::function<void(const std::string&)> m_pictureHook;
    CRichEditUI* m_pInput = nullptr;
    CComboUI* m_pFontType = nullptr;
    CComboUI* m_pFontSize = nullptr;
    COptionUI* m_pBold = nullptr;
    COptionUI* m_pItalic = nullptr;
    COptionUI* m_pUnderline = nullptr;
    std::unique_ptr<FaceSelInterface> m_pFaceSel;
    QPoint m_menuPoint;   // window coordinates of the last context menu
    bool m_bApplying = false;
};
