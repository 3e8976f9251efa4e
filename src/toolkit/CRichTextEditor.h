// CRichTextEditor — the QTextEdit a rich edit hosts, behaving as one control of a window rather than as a
// Qt widget of its own:
//   - Qt's own context menu (English "Undo/Redo/Cut/Copy/Paste") never shows; the right button is reported
//     like the other buttons, so the window's "menu" notification and its own menu take its place;
//   - mouse presses, releases and double clicks are reported after the editor has handled them (the caret
//     has moved to the click), with the point in the editor's viewport;
//   - whatever is pasted or dropped is offered to the owner first (pictures, file lists, text); what the
//     owner does not take is inserted as plain text only: never HTML, never a picture Qt makes up, never
//     the URL text of dropped files.
//
// Ownership: owned by its model (CRichEditModel) or, once hosted, by the host widget. Threads: GUI thread only.
#pragma once

#include <QEvent>
#include <QImage>
#include <QPoint>
#include <QStringList>
#include <QTextEdit>

#include <functional>

class QMimeData;

// What arrives by a paste or a drop, as the owner sees it.
struct RichPaste {
    QImage image;          // a picture on the clipboard (null when none)
    QStringList files;     // local files (paths), from a file manager's copy or drag
    QString text;          // the plain text
    bool drop = false;     // dropped with the mouse rather than pasted
    QPoint pos;            // where it was dropped, in viewport coordinates
};

class CRichTextEditor : public QTextEdit {
public:
    using MouseHook = std::function<void(QEvent::Type type, Qt::MouseButton button, const QPoint& viewportPos)>;
    // True when the owner took the content; nothing is inserted then.
    using InsertHook = std::function<bool(const RichPaste& paste)>;

    CRichTextEditor();

    void SetMouseHook(MouseHook hook) { m_mouse = std::move(hook); }
    void SetInsertHook(InsertHook hook) { m_insert = std::move(hook); }

    // The parts of a clipboard or drag content that the owner is offered.
    static RichPaste ReadMime(const QMimeData* data);

protected:
    void contextMenuEvent(QContextMenuEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    void Report(QEvent::Type type, QMouseEvent* e);
    bool Offer(const QMimeData* source, bool drop, const QPoint& pos);

    MouseHook m_mouse;
    InsertHook m_insert;
};
