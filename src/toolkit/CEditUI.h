// CEditUI — a single-line text input: a real QLineEdit hosted on the window's widget at the control's
// place, over the control's own background and border. Notifications: "return" (Enter), "textchanged"
// (the user changed the text; SetText does not send it), "killfocus" (the input lost the focus), "setfocus".
// Attributes: "readonly", "password", "maxchar", "numberonly", "tipvalue" (grey hint), "nativebkcolor",
// "editmenu" (the Chinese edit menu on a right click).
// Keys reach the window's key filter first (Escape goes to the default-key slot); Ctrl+Y redoes as Ctrl+Shift+Z
// does, whatever the desktop's key scheme says. The right button reaches
// the window as WM_RBUTTONDOWN/WM_RBUTTONUP and asks for the "menu" notification (menu="true") or the edit
// menu; Qt's own menu never shows. Files dropped on the edit reach the window's WM_DROPFILES.
//
// Ownership: the control owns its QLineEdit. Threads: GUI thread only.
#pragma once

#include <QPointer>

#include "toolkit/CLabelUI.h"

#include <QLineEdit>

class CEditUI : public CLabelUI {
public:
    CEditUI();
    ~CEditUI() override;
    QString GetClass() const override;
    void* GetInterface(const QString& name) override;
    uint32_t GetControlFlags() const override;

    void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true) override;
    QString GetText() const override;
    void SetText(const QString& text) override;
    void SetEnabled(bool enabled = true) override;
    void SetVisible(bool visible = true) override;
    void SetInternVisible(bool visible = true) override;
    void SetPos(const QRect& rc) override;
    void SetFocus() override;
    bool IsFocused() const override;
    void DoEvent(TEventUI& event) override;
    void SetAttribute(const QString& name, const QString& value) override;
    void PaintStatusImage(QPainter& painter) override;
    void PaintText(QPainter& painter) override;

    void SetMaxChar(int max);
    void SetReadOnly(bool readOnly);
    bool IsReadOnly() const { return m_bReadOnly; }
    void SetPasswordMode(bool on);
    void SetNumberOnly(bool on);
    void SetTipValue(const QString& tip);
    void SetSelAll();

    // The hosted editor (tests type into it).
    QLineEdit* GetEditWidget() const { return m_edit.data(); }
    QWidget* GetHostedWidget() const override;

private:
    void EnsureEditor();
    void ShowEditMenu(const QPoint& windowPt);
    void SyncEditor();

    QPointer<QLineEdit> m_edit;
    QObject* m_filter = nullptr;
    int m_iMaxChar = 255;
    bool m_bReadOnly = false;
    bool m_bPassword = false;
    bool m_bNumberOnly = false;
    QString m_sTipValue;
    uint32_t m_dwEditBkColor = 0xFFFFFFFF;
    bool m_bNotifying = false;
    bool m_bEditMenu = false;
};
