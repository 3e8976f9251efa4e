// CRichEditUI — the toolkit's rich edit ("RichEdit" in layouts): the rich-edit model (CRichEditModel, a
// QTextEdit over a QTextDocument) hosted on the window's widget at the control's place. Display views
// are read-only; inputs are editable. Notifications: "link" (a link clicked; wParam the first and lParam the
// end character position of the link), "return" (Enter, or Ctrl+Enter, as "wantreturn" and
// "wantctrlreturn" say), "textchanged" (the user changed the text), "killfocus", "setfocus".
// Attributes: "readonly", "wantreturn", "wantctrlreturn", "wanttab", "maxchar", "tipvalue" (a grey hint while empty),
// "selbkcolor" and "seltextcolor" (the selection's colours), "editmenu" (the Chinese edit menu on a right
// click), and the control's own.
// Picture rectangles are reported in window (client) coordinates, like the mouse points of the windows.
//
// As a control of its window: mouse presses, releases and double clicks reach the window as its
// WM_LBUTTONDOWN/WM_LBUTTONUP/WM_LBUTTONDBLCLK/WM_RBUTTONDOWN/WM_RBUTTONUP (after the edit has moved its
// caret), and the right button's release asks for the "menu" notification (menu="true") or the edit menu;
// Qt's own menu never shows. Files dropped or pasted on the edit reach the window's WM_DROPFILES. A picture
// pasted into an edit with a paste folder is saved there as PNG and announced to the window with
// WM_NOTIFY (RichPasteNotify, code kPastePictureCode) carrying '/c["path"]'; without a folder a pasted
// picture is left out. Text is always pasted as plain text.
//
// Ownership: the control owns its editor. Threads: GUI thread only.
#pragma once

#include "toolkit/CControlUI.h"
#include "toolkit/CRichEditModel.h"

#include <string>

// The picture paste notification: WM_NOTIFY's lParam, valid during the call.
struct RichPasteNotify {
    HWND hwndFrom = nullptr;        // the window
    uintptr_t idFrom = 0;           // the edit: its CRichEditUI*
    uint32_t code = 0;              // kPastePictureCode
    std::u16string text;            // '/c["path"]' with the saved picture's path
};

class CRichEditUI : public CControlUI, public CRichEditModel {
public:
    CRichEditUI();
    ~CRichEditUI() override;

    static constexpr uint32_t kPastePictureCode = 0x800;

    QString GetClass() const override;
    void* GetInterface(const QString& name) override;
    uint32_t GetControlFlags() const override;

    void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true) override;
    QWidget* GetHostedWidget() const override;
    QString GetText() const override;            // plain text (UTF-16), pictures as U+FFFC
    void SetText(const QString& text) override;  // "" empties the edit
    void SetEnabled(bool enabled = true) override;
    void SetVisible(bool visible = true) override;
    void SetInternVisible(bool visible = true) override;
    void SetPos(const QRect& rc) override;
    void SetFocus() override;
    bool IsFocused() const override;
    void DoEvent(TEventUI& event) override;
    void SetAttribute(const QString& name, const QString& value) override;

    void SetWantReturn(bool on) { m_bWantReturn = on; }
    void SetWantCtrlReturn(bool on) { m_bWantCtrlReturn = on; }
    // Tab types a tab (the default in an editable edit) or moves the focus (always in a read-only view).
    void SetMaxChar(int max) { m_nMaxChar = max; }

    // Where pasted pictures are saved (a GBK folder, made when missing); empty: pictures are not pasted.
    void SetPasteFolder(const std::string& gbkFolder) { m_pasteFolder = gbkFolder; }
    // A picture pasted as the user's paste would (saved into the paste folder and announced); the quick
    // capture pastes the clipboard's picture this way.
    bool PastePicture(const QImage& image);

    bool GetPicture(int index, RichPictureInfo& out) const override;
    std::string GetRichName() const override { return GetName().toStdString(); }

private:
    void SyncEditor();
    friend class RichEditUIFilter;
    bool OnEditorKey(int key, Qt::KeyboardModifiers modifiers);
    bool OnPaste(const RichPaste& paste) override;
    void ShowEditMenu(const QPoint& windowPt);

    QObject* m_uiFilter = nullptr;
    bool m_bWantReturn = true;
    bool m_bWantCtrlReturn = false;
    bool m_bWantTab = true;
    int m_nMaxChar = 0;
    bool m_bEditMenu = false;
    std::string m_pasteFolder;
};
