#include "toolkit/CRichEditUI.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QTextDocument>
#include <QTextEdit>

#include <cmath>

#include "platform/Cp936.h"
#include "toolkit/CEditMenu.h"
#include "toolkit/CPaintManagerUI.h"
#include "toolkit/CUIHostWidget.h"
#include "toolkit/CWindowWnd.h"

// Keys reach the window's key filter first (Escape and friends); Enter ends the input as the control's
// "return" switches say; focus changes are reported.
class RichEditUIFilter : public QObject {
public:
    explicit RichEditUIFilter(CRichEditUI* owner) : m_owner(owner) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        CPaintManagerUI* manager = m_owner->GetManager();
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (m_owner->OnEditorKey(key->key(), key->modifiers()))
                return true;
            CWindowWnd* window = CUIHostWidget::WindowOf(manager);
            const uint32_t vk = CUIHostWidget::EditorKey(key);
            if (window && vk != 0 && key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) {
                bool eaten = false;
                window->DispatchHostMessage((key->modifiers() & Qt::AltModifier) ? WM_SYSKEYDOWN : WM_KEYDOWN, vk, 0, &eaten);
                if (eaten)
                    return true;
            }
            if (CUIHostWidget::IsAltCharacter(key))   // Alt+S sends: no "s" is left in the emptied input
                return true;
            if (manager && CUIHostWidget::IsTabKey(key) && (m_owner->IsReadOnly() || !m_owner->m_bWantTab)) {
                manager->SetNextTabControl(key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier));
                return true;
            }
        } else if (event->type() == QEvent::InputMethod) {
            // The window hears of it; the text always goes into the editor.
            CWindowWnd* window = CUIHostWidget::WindowOf(manager);
            if (const uint32_t vk = CUIHostWidget::EditorKey(static_cast<QInputMethodEvent*>(event)); window && vk)
                window->DispatchHostMessage(WM_KEYDOWN, vk, 0);
        } else if (event->type() == QEvent::FocusIn && manager) {
            if (manager->GetFocus() != m_owner)
                manager->SetFocus(m_owner);
        } else if (event->type() == QEvent::FocusOut && manager) {
            if (CUIHostWidget::EndsEditing(static_cast<QFocusEvent*>(event)))
                manager->SendNotify(m_owner, "killfocus");
        }
        return QObject::eventFilter(watched, event);
    }

private:
    CRichEditUI* m_owner;
};

CRichEditUI::CRichEditUI() : CRichEditModel(false)
{
    m_uTextStyle = DT_LEFT | DT_WORDBREAK;   // many lines from the top; valign="vcenter" centres a short text
    m_uiFilter = new RichEditUIFilter(this);
    GetTextEdit()->installEventFilter(m_uiFilter);
    GetTextEdit()->hide();
    SetLinkHandler([this](long cpMin, long cpMax) {
        if (m_pManager)
            m_pManager->SendNotify(this, "link", static_cast<WPARAM>(cpMin), static_cast<LPARAM>(cpMax));
    });
    QObject::connect(GetTextEdit(), &QTextEdit::textChanged, GetTextEdit(), [this] {
        QTextEdit* edit = GetTextEdit();
        if (m_nMaxChar > 0 && GetTextLength() > m_nMaxChar && !edit->isReadOnly() && edit->hasFocus()) {
            QTextCursor c = edit->textCursor();
            c.movePosition(QTextCursor::End);
            c.setPosition(m_nMaxChar, QTextCursor::KeepAnchor);
            c.removeSelectedText();
        }
        if (m_pManager && edit->hasFocus() && !edit->isReadOnly())
            m_pManager->SendNotify(this, "textchanged");
    });
}

CRichEditUI::~CRichEditUI()
{
    if (GetTextEdit())
        GetTextEdit()->removeEventFilter(m_uiFilter);
    delete m_uiFilter;
}

QString CRichEditUI::GetClass() const { return "RichEditUI"; }

QWidget* CRichEditUI::GetHostedWidget() const { return GetTextEdit(); }

void* CRichEditUI::GetInterface(const QString& name)
{
    if (name.compare(QLatin1String("RichEdit"), Qt::CaseInsensitive) == 0)
        return this;
    return CControlUI::GetInterface(name);
}

uint32_t CRichEditUI::GetControlFlags() const { return IsEnabled() ? UIFLAG_SETCURSOR | UIFLAG_TABSTOP : 0; }

void CRichEditUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init)
{
    CControlUI::SetManager(manager, parent, init);
    QTextEdit* edit = GetTextEdit();
    QWidget* host = manager ? manager->GetPaintWindow() : nullptr;
    if (edit && edit->parentWidget() != host) {
        edit->setParent(host);
        SyncEditor();
    }
    GetEditor()->SetMouseHook([this](QEvent::Type type, Qt::MouseButton button, const QPoint& pos) {
        if (GetTextEdit())
            CUIHostWidget::ForwardMouse(m_pManager, GetTextEdit()->viewport(), type, button, pos);
    });
}

void CRichEditUI::SyncEditor()
{
    QTextEdit* edit = GetTextEdit();
    if (!edit)
        return;
    if (!HasDefaultCharFormat())
        SetBaseFont(ResolveFont());
    edit->setEnabled(IsEnabled());
    edit->setVisible(IsVisible() && !m_rcItem.isEmpty() && edit->parentWidget() != nullptr);
}

QString CRichEditUI::GetText() const { return GetTextEdit() ? GetTextEdit()->toPlainText() : m_sText; }

void CRichEditUI::SetText(const QString& text)
{
    ClearText();
    if (!text.isEmpty()) {
        QTextCursor c(GetDocument());
        c.insertText(text);
    }
    m_sText = text;
}

void CRichEditUI::SetEnabled(bool enabled)
{
    CControlUI::SetEnabled(enabled);
    SyncEditor();
}

void CRichEditUI::SetVisible(bool visible)
{
    CControlUI::SetVisible(visible);
    SyncEditor();
}

void CRichEditUI::SetInternVisible(bool visible)
{
    CControlUI::SetInternVisible(visible);
    SyncEditor();
}

void CRichEditUI::SetPos(const QRect& rc)
{
    CControlUI::SetPos(rc);
    QTextEdit* edit = GetTextEdit();
    if (!edit)
        return;
    const int inset = GetBorderSize();
    QRect area = m_rcItem.adjusted(inset, inset, -inset, -inset).marginsRemoved(m_rcTextPadding);
    if ((m_uTextStyle & DT_VCENTER) && IsReadOnly() && area.width() > 0) {
        // A read-only text shorter than its place stands in the middle of it, in an edit of its own height
        // that never scrolls (the edit's own layout may count a pixel more than the document's, which would
        // show a scroll bar, narrow the text and wrap a line more).
        GetDocument()->setTextWidth(area.width());
        const int textHeight = static_cast<int>(std::ceil(GetDocument()->size().height()));
        if (textHeight < area.height()) {
            area = QRect(area.left(), area.top() + (area.height() - textHeight) / 2, area.width(), textHeight);
            edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        } else {
            edit->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        }
    }
    edit->setGeometry(area);
    SyncEditor();
}

void CRichEditUI::SetFocus()
{
    CControlUI::SetFocus();
    if (GetTextEdit())
        GetTextEdit()->setFocus(Qt::OtherFocusReason);
}

bool CRichEditUI::IsFocused() const { return GetTextEdit() ? GetTextEdit()->hasFocus() : m_bFocused; }

void CRichEditUI::DoEvent(TEventUI& event)
{
    switch (event.Type) {
    case UIEVENT_KEYDOWN:
    case UIEVENT_KEYUP:
    case UIEVENT_CHAR:
        return;
    case UIEVENT_SETFOCUS:
        m_bFocused = true;
        if (GetTextEdit() && !GetTextEdit()->hasFocus())
            GetTextEdit()->setFocus(Qt::OtherFocusReason);
        if (m_pManager)
            m_pManager->SendNotify(this, "setfocus");
        return;
    case UIEVENT_KILLFOCUS:
        m_bFocused = false;
        return;
    case UIEVENT_BUTTONDOWN:
        if (GetTextEdit())
            GetTextEdit()->setFocus(Qt::MouseFocusReason);
        return;
    case UIEVENT_CONTEXTMENU:
        if (!IsContextMenuUsed() && m_bEditMenu) {
            ShowEditMenu(event.ptMouse);
            return;
        }
        CControlUI::DoEvent(event);
        return;
    default:
        CControlUI::DoEvent(event);
    }
}

void CRichEditUI::SetAttribute(const QString& name, const QString& value)
{
    const bool on = value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    if (name == "readonly")
        SetReadOnly(on);
    else if (name == "wantreturn")
        m_bWantReturn = on;
    else if (name == "wantctrlreturn")
        m_bWantCtrlReturn = on;
    else if (name == "wanttab")
        m_bWantTab = on;
    else if (name == "maxchar")
        m_nMaxChar = value.toInt();
    else if (name == "tipvalue" || name == "prompttext")
        SetHintText(value);
    else if (name == "selbkcolor")
        SetSelectionColors(toolkit::ArgbToColor(toolkit::ParseArgb(value)));
    else if (name == "seltextcolor")
        SetSelectionColors(QColor(), toolkit::ArgbToColor(toolkit::ParseArgb(value)));
    else if (name == "editmenu")
        m_bEditMenu = on;
    else if (name == "multiline" || name == "vscrollbar" || name == "autovscroll" || name == "rich")
        return;   // always a multi-line rich editor that scrolls
    else
        CControlUI::SetAttribute(name, value);
}

bool CRichEditUI::OnEditorKey(int key, Qt::KeyboardModifiers modifiers)
{
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return false;
    const bool ctrl = modifiers & Qt::ControlModifier;
    const bool wanted = ctrl ? m_bWantCtrlReturn : m_bWantReturn;
    if (wanted) {
        if (ctrl) {                     // Ctrl+Enter as a line break when the input wants it
            QTextEdit* edit = GetTextEdit();
            QTextCursor c = edit->textCursor();
            c.insertText("\n");
            edit->setTextCursor(c);
            return true;
        }
        return false;
    }
    if (m_pManager)
        m_pManager->SendNotify(this, "return");
    return true;
}

bool CRichEditUI::GetPicture(int index, RichPictureInfo& out) const
{
    if (!CRichEditModel::GetPicture(index, out))
        return false;
    if (out.hasRect && GetTextEdit() && GetTextEdit()->parentWidget()) {
        QPoint at = GetTextEdit()->pos();
        out.left += at.x();
        out.right += at.x();
        out.top += at.y();
        out.bottom += at.y();
    }
    return true;
}

bool CRichEditUI::OnPaste(const RichPaste& paste)
{
    if (CRichEditModel::OnPaste(paste))
        return true;
    QTextEdit* edit = GetTextEdit();
    if (!paste.files.isEmpty() && edit) {
        const QPoint at = paste.drop ? paste.pos : edit->cursorRect().center();
        CUIHostWidget::DeliverFiles(m_pManager, paste.files, edit->viewport()->mapTo(edit->parentWidget(), at));
        return true;
    }
    if (!paste.image.isNull() && paste.text.isEmpty())
        return PastePicture(paste.image);
    return false;
}

bool CRichEditUI::PastePicture(const QImage& image)
{
    CWindowWnd* window = CUIHostWidget::WindowOf(m_pManager);
    if (m_pasteFolder.empty() || window == nullptr || IsReadOnly())
        return true;                                   // pictures are not pasted here
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return true;
    const QString folder = QString::fromStdU16String(platform::GbkToUtf16(m_pasteFolder));
    QDir().mkpath(folder);
    // Named by its content: the same picture pasted twice is one file.
    const QString name = QString::fromLatin1(QCryptographicHash::hash(png, QCryptographicHash::Md5).toHex()) + ".png";
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    if (!file.exists() && (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size())) {
        file.remove();
        return true;
    }
    file.close();
    RichPasteNotify note;
    note.hwndFrom = window->GetHWND();
    note.idFrom = reinterpret_cast<uintptr_t>(this);
    note.code = kPastePictureCode;
    note.text = u"/c[\"" + path.toStdU16String() + u"\"]";
    window->SendMessage(WM_NOTIFY, static_cast<WPARAM>(note.idFrom), reinterpret_cast<LPARAM>(&note));
    return true;
}

void CRichEditUI::ShowEditMenu(const QPoint& windowPt)
{
    QPointer<QTextEdit> edit = GetTextEdit();
    QWidget* host = m_pManager ? m_pManager->GetPaintWindow() : nullptr;
    if (!edit || host == nullptr)
        return;
    EditMenuActions actions;
    actions.editable = !IsReadOnly();
    actions.canUndo = CanUndo();
    actions.hasSelection = HasSelection();
    actions.canPaste = CanPaste();
    actions.hasText = GetTextLength() > 0;
    actions.undo = [edit] { if (edit) edit->undo(); };
    actions.cut = [edit] { if (edit) edit->cut(); };
    actions.copy = [edit] { if (edit) edit->copy(); };
    actions.paste = [edit] { if (edit) edit->paste(); };
    actions.remove = [edit] { if (edit) edit->textCursor().removeSelectedText(); };
    actions.selectAll = [edit] { if (edit) edit->selectAll(); };
    CEditMenu::Show(actions, host->mapToGlobal(windowPt));
}
