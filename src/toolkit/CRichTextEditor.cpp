/*
 * Converts between clipboard or drag content and the editor's text. Incoming content is read into
 * a RichPaste and offered to the insert hook, and only text that the hook declines is inserted, as
 * plain text. In the other direction a selection is walked block by block and written as plain
 * text, plus a versioned binary stream when it holds pictures. Mouse events go through QTextEdit
 * first and are then reported. The hooks may be unset, so each is tested before it is called.
 */
#include "toolkit/CRichTextEditor.h"

#include <QContextMenuEvent>
#include <QDataStream>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include <algorithm>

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

// Written first in the stream; DecodeRich refuses any other value, so a changed layout needs a new
// number.
constexpr qint32 kRichMimeVersion = 1;
constexpr QChar kObject = QChar::ObjectReplacementCharacter;

// DecodeRich reads these fields in the same order and with the same integer widths, so the two
// functions must change together.
QByteArray EncodeRich(const QString& richText, const std::vector<RichPastePicture>& pictures)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << kRichMimeVersion << richText << static_cast<quint32>(pictures.size());
    for (const RichPastePicture& pic : pictures)
        out << QByteArray::fromStdString(pic.path) << static_cast<qint32>(pic.number);
    return bytes;
}

// False, and nothing filled, unless the bytes hold one picture for each U+FFFC of the text.
bool DecodeRich(const QByteArray& bytes, QString& richText, std::vector<RichPastePicture>& pictures)
{
    QDataStream in(bytes);
    qint32 version = 0;
    QString text;
    quint32 count = 0;
    in >> version >> text >> count;
    // Comparing the count with the U+FFFC characters actually read bounds the loop below: a text
    // with one such character allows one picture, whatever number the stream claims.
    if (in.status() != QDataStream::Ok || version != kRichMimeVersion || count != static_cast<quint32>(text.count(kObject)))
        return false;
    std::vector<RichPastePicture> read;
    for (quint32 k = 0; k < count; ++k) {
        QByteArray path;
        qint32 number = -1;
        in >> path >> number;
        // One truncated or pathless entry rejects the whole stream, because the remaining pictures
        // would no longer match their places in the text.
        if (in.status() != QDataStream::Ok || path.isEmpty())
            return false;
        read.push_back({path.toStdString(), number});
    }
    richText = text;
    pictures = std::move(read);
    return true;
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
    if (paste.files.isEmpty()) {
        // A file list's text is its URLs: never offered as text. U+FFFC stands for a picture that another
        // program's copy left behind: as text it shows nothing and would travel as "?".
        paste.text = data->text().remove(kObject);
        // The result needs no check: after a failure richText and pictures stay empty, and the
        // plain text set above is still offered.
        if (data->hasFormat(kRichMime))
            DecodeRich(data->data(kRichMime), paste.richText, paste.pictures);
    }
    return paste;
}

QMimeData* CRichTextEditor::MimeOf(const QTextCursor& selection) const
{
    const int start = selection.selectionStart();
    const int end = selection.selectionEnd();
    QString rich;
    std::vector<RichPastePicture> pictures;
    const QTextDocument* doc = selection.document();
    // A block that starts exactly at the end is still visited for the paragraph mark before it.
    // With "ab" at 0 and "cd" at 3, the selection 0 to 3 gives "ab" and a line break.
    for (QTextBlock block = doc->findBlock(start); start < end && block.isValid() && block.position() <= end; block = block.next()) {
        if (block.position() > start)
            rich += QLatin1Char('\n');     // the paragraph mark before this block lies in the range
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment frag = it.fragment();
            // Clips the fragment to the selection: for a selection 3 to 8 and a fragment at 5 of
            // length 6, from is 5 and to is 8, so its first three characters are taken.
            const int from = std::max(start, frag.position());
            const int to = std::min(end, frag.position() + frag.length());
            if (from >= to)
                continue;
            RichPastePicture pic;
            // A fragment has a single format, so one answer serves each U+FFFC in it.
            const bool picture = m_picture && m_picture(frag.charFormat(), pic);
            for (QChar c : frag.text().mid(from - frag.position(), to - from)) {
                if (c == QChar::LineSeparator)
                    rich += QLatin1Char('\n');
                else if (c != kObject)
                    rich += c;
                else if (picture) {
                    // Character and entry are added together, which keeps the count that
                    // DecodeRich checks. An object the hook does not describe is left out of both.
                    rich += c;
                    pictures.push_back(pic);
                }
            }
        }
    }
    auto* mime = new QMimeData();
    mime->setText(QString(rich).remove(kObject));
    if (!pictures.empty())
        mime->setData(kRichMime, EncodeRich(rich, pictures));
    return mime;
}

QMimeData* CRichTextEditor::createMimeDataFromSelection() const
{
    return MimeOf(textCursor());
}

void CRichTextEditor::contextMenuEvent(QContextMenuEvent* e)
{
    // The window answers the right button with its own menu ("menu" notification), or with none.
    e->accept();
}

// Apart from the keypad flag, Ctrl must be the only modifier; other combinations, and read-only
// views, go to QTextEdit.
void CRichTextEditor::keyPressEvent(QKeyEvent* e)
{
    // Qt redoes on Ctrl+Y only under some desktops' key schemes (on X11 Ctrl+Shift+Z alone).
    if (e->key() == Qt::Key_Y && (e->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier && !isReadOnly()) {
        redo();
        e->accept();
        return;
    }
    QTextEdit::keyPressEvent(e);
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
    // QTextEdit's handler emits signals whose slots may destroy this editor. The guard is null
    // then, and the report, which uses members, is skipped.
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

// True means that nothing is left for the caller to insert, either because the hook took the
// content or because it has no insertable text.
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
    if (isReadOnly())
        return;
    // The lambda holds the bare source pointer, so a step hook has to run it before returning.
    const auto insert = [this, source] {
        if (!Offer(source, false, QPoint()))
            insertPlainText(ReadMime(source).text);
    };
    if (m_step)
        m_step(insert);
    else
        insert();
}

void CRichTextEditor::dragEnterEvent(QDragEnterEvent* e)
{
    // Accepted before QTextEdit is asked, since it would refuse the drag over a read-only view.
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
        // Accepted even if the hook declines or is unset; the base class must not get to insert
        // the URLs.
        e->acceptProposedAction();
        return;
    }
    // Other drops come back through insertFromMimeData, and so get the same offer and undo step as
    // a paste.
    QTextEdit::dropEvent(e);
}
