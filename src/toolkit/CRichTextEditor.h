// CRichTextEditor — the QTextEdit a rich edit hosts, behaving as one control of a window rather than as a
// Qt widget of its own:
//   - Qt's own context menu (English "Undo/Redo/Cut/Copy/Paste") never shows; the right button is reported
//     like the other buttons, so the window's "menu" notification and its own menu take its place;
//   - mouse presses, releases and double clicks are reported after the editor has handled them (the caret
//     has moved to the click), with the point in the editor's viewport;
//   - whatever is pasted or dropped is offered to the owner first (pictures, file lists, text); what the
//     owner does not take is inserted as plain text only: never HTML, never a picture Qt makes up, never
//     the URL text of dropped files, never the object replacement character that stands for a picture;
//   - a copy (or a drag) carries the plain text without the pictures and, when pictures are in it, the
//     program's own format (kRichMime) with the text and the pictures' files, which a paste into one of
//     the program's edits offers to the owner as RichPaste::richText and RichPaste::pictures;
//   - whatever one paste or drop puts in is one undo step, run by the owner's step hook (the model's
//     InsertAsOneStep); Ctrl+Y redoes as Ctrl+Shift+Z does, whatever the desktop's key scheme says.
//
// Ownership: owned by its model (CRichEditModel) or, once hosted, by the host widget. Threads: GUI thread only.
#pragma once

#include <QEvent>
#include <QImage>
#include <QPoint>
#include <QStringList>
#include <QTextEdit>

#include <functional>
#include <string>
#include <vector>

class QMimeData;
class QTextCharFormat;
class QTextCursor;

// A picture of a copy out of one of the program's rich edits.
struct RichPastePicture {
    std::string path;      // GBK path of the shown file
    int number = -1;       // emoticon number, -1 for a picture
};

// What arrives by a paste or a drop, as the owner sees it.
struct RichPaste {
    QImage image;          // a picture on the clipboard (null when none)
    QStringList files;     // local files (paths), from a file manager's copy or drag
    QString text;          // the plain text, without U+FFFC
    bool drop = false;     // dropped with the mouse rather than pasted
    QPoint pos;            // where it was dropped, in viewport coordinates
    // From a copy out of one of the program's rich edits that held pictures (both empty otherwise): the
    // text with one U+FFFC where each picture stands, and the pictures in their order. The clipboard's
    // content comes from any program: a path here is only a claim.
    QString richText;
    std::vector<RichPastePicture> pictures;
};

class CRichTextEditor : public QTextEdit {
public:
    using MouseHook = std::function<void(QEvent::Type type, Qt::MouseButton button, const QPoint& viewportPos)>;
    // True when the owner took the content; nothing is inserted then.
    using InsertHook = std::function<bool(const RichPaste& paste)>;

    CRichTextEditor();

    void SetMouseHook(MouseHook hook) { m_mouse = std::move(hook); }
    void SetInsertHook(InsertHook hook) { m_insert = std::move(hook); }
    // Describes the picture that a character format shows (false: none); the model installs it.
    using PictureHook = std::function<bool(const QTextCharFormat& format, RichPastePicture& out)>;
    void SetPictureHook(PictureHook hook) { m_picture = std::move(hook); }
    // Runs the insertion of a paste or a drop (its argument) as one undo step; without a hook it just runs.
    using StepHook = std::function<void(const std::function<void()>& insert)>;
    void SetStepHook(StepHook hook) { m_step = std::move(hook); }

    // The program's own clipboard format: the text with U+FFFC for the pictures, and the pictures.
    static constexpr const char* kRichMime = "application/x-velinta-richedit";
    // The parts of a clipboard or drag content that the owner is offered.
    static RichPaste ReadMime(const QMimeData* data);
    // What a copy of the cursor's selection carries (a new object, the caller's).
    QMimeData* MimeOf(const QTextCursor& selection) const;

protected:
    void contextMenuEvent(QContextMenuEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    QMimeData* createMimeDataFromSelection() const override;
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
    PictureHook m_picture;
    StepHook m_step;
};
