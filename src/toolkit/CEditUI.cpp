#include "toolkit/CEditUI.h"

#include <QDropEvent>
#include <QFocusEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QClipboard>
#include <QGuiApplication>
#include <QRegularExpressionValidator>

#include "toolkit/CEditMenu.h"
#include "toolkit/CPaintManagerUI.h"
#include "toolkit/CRichTextEditor.h"
#include "toolkit/CRenderEngine.h"
#include "toolkit/CUIHostWidget.h"
#include "toolkit/CWindowWnd.h"

namespace {

constexpr uint32_t kDisabledBkColor = 0xFFF4F4F4;   // a disabled edit's background

// Hands the editor's keys to the window's key filter first, and reports focus changes.
class EditFilter : public QObject {
public:
    EditFilter(CEditUI* owner, QObject* parent) : QObject(parent), m_owner(owner) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        CPaintManagerUI* manager = m_owner->GetManager();
        if (!manager) return QObject::eventFilter(watched, event);
        switch (event->type()) {
        case QEvent::ContextMenu:
            return true;   // Qt's own menu never shows: the right button's release asks the window
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::RightButton)
                CUIHostWidget::ForwardMouse(manager, static_cast<QWidget*>(watched), event->type(), mouse->button(),
                                            mouse->position().toPoint());
            break;
        }
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop: {
            // Dropped files go to the window's dropped-files handling, never into the text as URLs.
            auto* drop = static_cast<QDropEvent*>(event);
            if (!drop->mimeData()->hasUrls())
                break;
            drop->acceptProposedAction();
            if (event->type() == QEvent::Drop) {
                const RichPaste paste = CRichTextEditor::ReadMime(drop->mimeData());
                auto* widget = static_cast<QWidget*>(watched);
                CUIHostWidget::DeliverFiles(manager, paste.files,
                                            widget->mapTo(manager->GetPaintWindow(), drop->position().toPoint()));
            }
            return true;
        }
        default:
            break;
        }
        if (event->type() == QEvent::InputMethod) {
            // The window hears of it; the text always goes into the edit.
            CWindowWnd* window = CUIHostWidget::WindowOf(manager);
            if (const uint32_t vk = CUIHostWidget::EditorKey(static_cast<QInputMethodEvent*>(event)); window && vk)
                window->DispatchHostMessage(WM_KEYDOWN, vk, 0);
        } else if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            CWindowWnd* window = CUIHostWidget::WindowOf(manager);
            const uint32_t vk = CUIHostWidget::EditorKey(key);
            if (window && vk != 0) {
                bool eaten = false;
                const bool alt = key->modifiers() & Qt::AltModifier;
                window->DispatchHostMessage(alt ? WM_SYSKEYDOWN : WM_KEYDOWN, vk, 0, &eaten);
                if (eaten) return true;
            }
            if (CUIHostWidget::IsAltCharacter(key)) return true;
            if (CUIHostWidget::IsTabKey(key)) {   // the window's own tab order, not Qt's
                manager->SetNextTabControl(key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier));
                return true;
            }
        } else if (event->type() == QEvent::FocusIn) {
            if (manager->GetFocus() != m_owner) manager->SetFocus(m_owner);
        } else if (event->type() == QEvent::FocusOut) {
            if (CUIHostWidget::EndsEditing(static_cast<QFocusEvent*>(event))) manager->SendNotify(m_owner, "killfocus");
        }
        return QObject::eventFilter(watched, event);
    }

private:
    CEditUI* m_owner;
};

// The editor of the control. A key it does not use (Return, Escape, an arrow at the end of the text) ends with it,
// never coming up to the window's widget: the window had it already through the filter, and a handler of it may
// have given the keys to a control of the window, which would then get the same key as its own (the Return that
// ends an editing would press the button or open the row that got the keys). Ctrl+Y redoes as Ctrl+Shift+Z
// does, as in the rich edits: Qt redoes on it only under some desktops' key schemes (on X11 Ctrl+Shift+Z alone).
class HostedLineEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Y && (event->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier) {
            if (!isReadOnly()) redo();
        } else {
            QLineEdit::keyPressEvent(event);
        }
        event->accept();
    }
};

}  // namespace

CEditUI::CEditUI()
{
    m_rcTextPadding = QMargins(3, 0, 3, 0);
    m_uTextStyle = DT_SINGLELINE | DT_VCENTER | DT_LEFT;
    SetBorderSize(1);
    SetBorderColor(0xFFA8B4C2);
}

CEditUI::~CEditUI()
{
    delete m_edit.data();
}

QString CEditUI::GetClass() const { return "EditUI"; }

QWidget* CEditUI::GetHostedWidget() const { return m_edit.data(); }

void* CEditUI::GetInterface(const QString& name)
{
    if (name.compare(QLatin1String("Edit"), Qt::CaseInsensitive) == 0) return this;
    return CLabelUI::GetInterface(name);
}

uint32_t CEditUI::GetControlFlags() const { return IsEnabled() ? UIFLAG_SETCURSOR | UIFLAG_TABSTOP : 0; }

void CEditUI::EnsureEditor()
{
    if (m_edit || !m_pManager || !m_pManager->GetPaintWindow()) return;
    auto* edit = new HostedLineEdit(m_pManager->GetPaintWindow());
    m_edit = edit;
    edit->setFrame(false);
    edit->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_filter = new EditFilter(this, edit);
    edit->installEventFilter(m_filter);
    QObject::connect(edit, &QLineEdit::returnPressed, edit, [this] {
        if (m_pManager) m_pManager->SendNotify(this, "return");
    });
    QObject::connect(edit, &QLineEdit::textEdited, edit, [this](const QString& text) {
        m_sText = text;
        if (m_pManager) m_pManager->SendNotify(this, "textchanged");
    });
    QObject::connect(edit, &QLineEdit::textChanged, edit, [this](const QString& text) { m_sText = text; });
    SyncEditor();
}

void CEditUI::SyncEditor()
{
    if (!m_edit) return;
    const QSignalBlocker block(m_edit.data());
    m_edit->setFont(ResolveFont());
    m_edit->setMaxLength(m_iMaxChar > 0 ? m_iMaxChar : 32767);
    m_edit->setReadOnly(m_bReadOnly);
    m_edit->setFocusPolicy(CUIHostWidget::EditorFocusPolicy(m_bReadOnly));
    m_edit->setEchoMode(m_bPassword ? QLineEdit::Password : QLineEdit::Normal);
    m_edit->setPlaceholderText(m_sTipValue);
    m_edit->setEnabled(IsEnabled());
    if (m_bNumberOnly) {
        if (!m_edit->validator())
            m_edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), m_edit.data()));
    } else if (m_edit->validator()) {
        delete m_edit->validator();
        m_edit->setValidator(nullptr);
    }
    if (m_edit->text() != m_sText) m_edit->setText(m_sText);
    QPalette palette = m_edit->palette();
    // A disabled edit's text is greyed as a disabled label's is.
    palette.setColor(QPalette::Text, CurrentTextColor());
    // The control draws the background and border; the editor shows only its text over them.
    palette.setColor(QPalette::Base, Qt::transparent);
    m_edit->setPalette(palette);
    m_edit->setVisible(IsVisible() && !m_rcItem.isEmpty());
}

void CEditUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init)
{
    if (m_pManager != manager && m_edit) {
        m_sText = m_edit->text();
        delete m_edit.data();
    }
    CLabelUI::SetManager(manager, parent, init);
    if (init) EnsureEditor();
}

QString CEditUI::GetText() const { return m_edit ? m_edit->text() : m_sText; }

void CEditUI::SetText(const QString& text)
{
    m_sText = text;
    if (m_edit && m_edit->text() != text) {
        const QSignalBlocker block(m_edit.data());
        m_edit->setText(text);
        m_sText = m_edit->text();   // the editor applies the length limit
    }
    Invalidate();
}

void CEditUI::SetEnabled(bool enabled)
{
    CLabelUI::SetEnabled(enabled);
    SyncEditor();
}

void CEditUI::SetVisible(bool visible)
{
    CLabelUI::SetVisible(visible);
    if (m_edit) m_edit->setVisible(IsVisible() && !m_rcItem.isEmpty());
}

void CEditUI::SetInternVisible(bool visible)
{
    CLabelUI::SetInternVisible(visible);
    if (m_edit) m_edit->setVisible(IsVisible() && !m_rcItem.isEmpty());
}

void CEditUI::SetPos(const QRect& rc)
{
    CLabelUI::SetPos(rc);
    EnsureEditor();
    if (!m_edit) return;
    const int inset = GetBorderSize();
    QRect inner = m_rcItem.adjusted(inset, inset, -inset, -inset).marginsRemoved(m_rcTextPadding);
    m_edit->setGeometry(inner);
    m_edit->setVisible(IsVisible() && !inner.isEmpty());
}

void CEditUI::SetFocus()
{
    CLabelUI::SetFocus();
    EnsureEditor();
    if (m_edit) m_edit->setFocus(Qt::OtherFocusReason);
}

bool CEditUI::IsFocused() const { return m_edit ? m_edit->hasFocus() : m_bFocused; }

void CEditUI::DoEvent(TEventUI& event)
{
    switch (event.Type) {
    case UIEVENT_KEYDOWN:
    case UIEVENT_KEYUP:
    case UIEVENT_CHAR:
        return;   // the hosted editor has them
    case UIEVENT_SETFOCUS:
        m_bFocused = true;
        if (m_edit && !m_edit->hasFocus()) m_edit->setFocus(Qt::OtherFocusReason);
        if (m_pManager) m_pManager->SendNotify(this, "setfocus");
        return;
    case UIEVENT_KILLFOCUS:
        m_bFocused = false;
        Invalidate();
        return;
    case UIEVENT_BUTTONDOWN:
        if (m_edit) m_edit->setFocus(Qt::MouseFocusReason);
        return;
    case UIEVENT_CONTEXTMENU:
        if (!IsContextMenuUsed() && m_bEditMenu) {
            ShowEditMenu(event.ptMouse);
            return;
        }
        break;
    default:
        break;
    }
    CLabelUI::DoEvent(event);
}

void CEditUI::SetMaxChar(int max)
{
    m_iMaxChar = max;
    SyncEditor();
}

void CEditUI::SetReadOnly(bool readOnly)
{
    m_bReadOnly = readOnly;
    if (readOnly) m_uState |= UISTATE_READONLY;
    else m_uState &= ~UISTATE_READONLY;
    SyncEditor();
    Invalidate();
}

void CEditUI::SetPasswordMode(bool on)
{
    m_bPassword = on;
    SyncEditor();
}

void CEditUI::SetNumberOnly(bool on)
{
    m_bNumberOnly = on;
    SyncEditor();
}

void CEditUI::SetTipValue(const QString& tip)
{
    m_sTipValue = tip;
    SyncEditor();
}

void CEditUI::SetSelAll()
{
    if (m_edit) m_edit->selectAll();
}

void CEditUI::SetAttribute(const QString& name, const QString& value)
{
    const QString n = name.toLower();
    if (n == QLatin1String("readonly")) SetReadOnly(toolkit::ParseBool(value));
    else if (n == QLatin1String("password")) SetPasswordMode(toolkit::ParseBool(value));
    else if (n == QLatin1String("maxchar")) SetMaxChar(value.toInt());
    else if (n == QLatin1String("numberonly")) SetNumberOnly(toolkit::ParseBool(value));
    else if (n == QLatin1String("tipvalue") || n == QLatin1String("prompttext")) SetTipValue(value);
    else if (n == QLatin1String("nativebkcolor")) m_dwEditBkColor = toolkit::ParseArgb(value);
    else if (n == QLatin1String("editmenu")) m_bEditMenu = toolkit::ParseBool(value);
    else CLabelUI::SetAttribute(name, value);
}

void CEditUI::PaintStatusImage(QPainter& painter)
{
    // Disabled, it is grey over whatever background the layout gave it, so that it looks disabled.
    if (!IsEnabled()) CRenderEngine::DrawColor(painter, m_rcItem, kDisabledBkColor);
    else if (m_dwBackColor == 0 && GetBkImage().isEmpty()) CRenderEngine::DrawColor(painter, m_rcItem, m_dwEditBkColor);
}

void CEditUI::PaintText(QPainter&)
{
    // The hosted editor draws the text.
}

void CEditUI::ShowEditMenu(const QPoint& windowPt)
{
    QPointer<QLineEdit> edit = m_edit;
    QWidget* host = m_pManager ? m_pManager->GetPaintWindow() : nullptr;
    if (!edit || host == nullptr)
        return;
    EditMenuActions actions;
    actions.editable = !m_bReadOnly;
    actions.canUndo = edit->isUndoAvailable();
    // A password is never copied or cut out of its field.
    actions.hasSelection = edit->hasSelectedText() && !m_bPassword;
    actions.canPaste = QGuiApplication::clipboard() && !QGuiApplication::clipboard()->text().isEmpty();
    actions.hasText = !edit->text().isEmpty();
    actions.undo = [edit] { if (edit) edit->undo(); };
    actions.cut = [edit] { if (edit) edit->cut(); };
    actions.copy = [edit] { if (edit) edit->copy(); };
    actions.paste = [edit] { if (edit) edit->paste(); };
    actions.remove = [edit] { if (edit) edit->del(); };
    actions.selectAll = [edit] { if (edit) edit->selectAll(); };
    CEditMenu::Show(actions, host->mapToGlobal(windowPt));
}
