#include "toolkit/CRichTextEditor.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QUrl>

namespace {

bool HasLocalFiles(const QMimeData* data)
{
    if (data == nullptr || !data->hasUrls())
        return false;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            return true;
    return false;
}

}  // namespace

CRichTextEditor::CRichTextEditor()
{
    setContextMenuPolicy(Qt::DefaultContextMenu);
}

RichPaste CRichTextEditor::ReadMime(const QMimeData* data)
{
    RichPaste paste;
    if (data == nullptr)
        return paste;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            paste.files << url.toLocalFile();
    if (data->hasImage())
        paste.image = qvariant_cast<QImage>(data->imageData());
    if (paste.files.isEmpty())
        paste.text = data->text();   // a file list's text is its URLs: never offered as text
    return paste;
}

void CRichTextEditor::contextMenuEvent(QContextMenuEvent* e)
{
    // The window answers the right button with its own menu ("menu" notification), or with none.
    e->accept();
}

void CRichTextEditor::Report(QEvent::Type type, QMouseEvent* e)
{
    // Taken here: the press does not travel on to the parent widgets (which would report it again).
    e->accept();
    if (m_mouse)
        m_mouse(type, e->button(), e->position().toPoint());
}

void CRichTextEditor::mousePressEvent(QMouseEvent* e)
{
    QPointer<CRichTextEditor> alive(this);
    QTextEdit::mousePressEvent(e);
    if (alive)
        Report(QEvent::MouseButtonPress, e);
}

void CRichTextEditor::mouseReleaseEvent(QMouseEvent* e)
{
    QPointer<CRichTextEditor> alive(this);
    QTextEdit::mouseReleaseEvent(e);
    if (alive)
        Report(QEvent::MouseButtonRelease, e);
}

void CRichTextEditor::mouseDoubleClickEvent(QMouseEvent* e)
{
    QPointer<CRichTextEditor> alive(this);
    QTextEdit::mouseDoubleClickEvent(e);
    if (alive)
        Report(QEvent::MouseButtonDblClick, e);
}

bool CRichTextEditor::canInsertFromMimeData(const QMimeData* source) const
{
    if (isReadOnly() || source == nullptr)
        return false;
    return source->hasImage() || HasLocalFiles(source) || source->hasText();
}

bool CRichTextEditor::Offer(const QMimeData* source, bool drop, const QPoint& pos)
{
    RichPaste paste = ReadMime(source);
    paste.drop = drop;
    paste.pos = pos;
    if (m_insert && m_insert(paste))
        return true;
    if (!paste.files.isEmpty() || paste.text.isEmpty())
        return true;   // files and pictures nobody took are dropped, never inserted as URLs or HTML
    return false;
}

void CRichTextEditor::insertFromMimeData(const QMimeData* source)
{
    if (isReadOnly() || Offer(source, false, QPoint()))
        return;
    insertPlainText(source->text());
}

void CRichTextEditor::dragEnterEvent(QDragEnterEvent* e)
{
    if (HasLocalFiles(e->mimeData())) {
        e->acceptProposedAction();
        return;
    }
    QTextEdit::dragEnterEvent(e);
}

void CRichTextEditor::dragMoveEvent(QDragMoveEvent* e)
{
    if (HasLocalFiles(e->mimeData())) {
        e->acceptProposedAction();
        return;
    }
    QTextEdit::dragMoveEvent(e);
}

void CRichTextEditor::dropEvent(QDropEvent* e)
{
    // Files go to the owner (the window's dropped-files handling), also in a read-only view.
    if (HasLocalFiles(e->mimeData())) {
        RichPaste paste = ReadMime(e->mimeData());
        paste.drop = true;
        paste.pos = e->position().toPoint();
        if (m_insert)
            m_insert(paste);
        e->acceptProposedAction();
        return;
    }
    QTextEdit::dropEvent(e);
}
