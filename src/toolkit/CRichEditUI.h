// CRichEditUI — the toolkit's rich edit ("RichEdit" in layouts): the rich-edit model (CRichEditModel, a
// QTextEdit over a QTextDocument) hosted on the window's widget at the control's place. Display views
// are read-only; inputs are editable. Notifications: "link" (a link clicked; wParam the first and lParam the
// end character position of the link), "return" (Enter, or Ctrl+Enter, as "wantreturn" and
// "wantctrlreturn" say), "textchanged" (the user changed the text), "killfocus", "setfocus".
// Attributes: "readonly", "wantreturn", "wantctrlreturn", "maxchar", and the control's own.
// Picture rectangles are reported in window (client) coordinates, like the mouse points of the windows.
//
// Ownership: the control owns its editor. Threads: GUI thread only.
#pragma once

#include "toolkit/CControlUI.h"
#include "toolkit/CRichEditModel.h"

class CRichEditUI : public CControlUI, public CRichEditModel {
public:
    CRichEditUI();
    ~CRichEditUI() override;

    // Makes "RichEdit" known to the layout builder (also done at start-up by a static registrar).
    static void RegisterControl();

    QString GetClass() const override;
    void* GetInterface(const QString& name) override;
    uint32_t GetControlFlags() const override;

    void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true) override;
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
    void SetMaxChar(int max) { m_nMaxChar = max; }
    int GetMaxChar() const { return m_nMaxChar; }

    bool GetPicture(int index, RichPictureInfo& out) const override;
    std::string GetRichName() const override { return GetName().toStdString(); }

private:
    void SyncEditor();
    friend class RichEditUIFilter;
    bool OnEditorKey(int key, Qt::KeyboardModifiers modifiers);

    QObject* m_uiFilter = nullptr;
    bool m_bWantReturn = true;
    bool m_bWantCtrlReturn = false;
    int m_nMaxChar = 0;
};
