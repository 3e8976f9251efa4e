// CRichEditModel — the rich-edit model (IRichEditText) on Qt's text engine: a QTextEdit over a
// QTextDocument whose positions are exactly the model's (a paragraph mark and an embedded picture are one
// character each), the edit's own cursor as the selection, character and paragraph formats translated
// from the rich edit's units (twips, COLORREF, rule-5 line spacing), picture objects drawn by a text-object
// handler with their GIF animation, and link clicks reported with the link's character range.
//
// CRichEditUI is the toolkit control built on it; the model works on its own too (tests, benchmarks).
// Pictures are decoded by the picture loader, which the program replaces with its bounded decoder; decoded
// frames are shared between the pictures of one file (a process-wide cache checked against the file's
// size and modification time), so an emoticon shown a thousand times is decoded once.
//
// Ownership: owns its QTextEdit until a host takes it (the widget is then deleted by Qt's parent). Threads:
// GUI thread only.
#pragma once

#include <QImage>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTextCursor>
#include <QTextEdit>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "toolkit/CRichTextEditor.h"
#include "toolkit/IRichEditText.h"

class QTextDocument;
class QTimer;

class CRichEditModel : public IRichEditText {
public:
    // Decodes a picture file (GBK path) into frames and their delays in ms (empty delays: a still).
    using PictureLoader = std::function<bool(const std::string& path, std::vector<QImage>& frames,
                                             std::vector<int>& delays)>;
    // Installs a loader (an empty one changes nothing) and returns the one it replaces; the frame cache
    // is emptied.
    static PictureLoader SetPictureLoader(PictureLoader loader);
    static constexpr int kMaxPictureSide = 360;       // larger pictures are shown scaled down

    explicit CRichEditModel(bool readOnly = true);
    ~CRichEditModel() override;
    CRichEditModel(const CRichEditModel&) = delete;
    CRichEditModel& operator=(const CRichEditModel&) = delete;

    QTextEdit* GetTextEdit() const { return m_edit.data(); }
    CRichTextEditor* GetEditor() const { return m_edit.data(); }
    QTextDocument* GetDocument() const;
    void SetReadOnly(bool readOnly);
    bool IsReadOnly() const;
    // Empties the text (pictures stop, link entries go through the cleared handler).
    void ClearText();
    // Link clicks: the range of the clicked link's characters [cpMin, cpMax).
    void SetLinkHandler(std::function<void(long cpMin, long cpMax)> handler) { m_linkHandler = std::move(handler); }
    // The link range at a position, false when no link is there.
    bool LinkRangeAt(long cp, long& cpMin, long& cpMax) const;
    // Advances every animated picture whose frame is due; returns how many changed (the timer calls it).
    int AdvanceAnimations();
    int GetPictureFrame(int index) const;

    // Lines are the text's paragraphs (a paragraph mark ends one), numbered from 0, so a line number stays
    // the same when the edit is resized and its paragraphs wrap differently.
    int GetLineCount() const;
    int LineFromChar(long cp) const;              // -1: the line of the selection's start
    long LineIndex(int line) const;               // first character of a line, -1 beyond the last
    int GetFirstVisibleLine() const;
    // Scrolling: the position of both scroll bars (to save and restore), and by lines of the edit's font.
    QPoint GetScrollPos() const;
    void SetScrollPos(const QPoint& pos);
    void LineScroll(int lines);
    // Zoom of the whole view (text and pictures) as numerator/denominator; 0/0 switches it off. Ratios from
    // 1/2 to 4 are taken, others refused (false). Formats read and written through the model stay in the
    // rich edit's units: a zoomed edit reports the sizes it was given. Zooming an editable edit empties its
    // undo history.
    bool SetZoom(int numerator, int denominator);
    double GetZoom() const { return m_zoom; }
    // The format of text that has none of its own: the document's font and colour, the format typed next,
    // and (in an edit) what is already there without a format of its own takes it too.
    void SetDefaultCharFormat(const RichCharFormat& format) override;
    // The font of the document before zoom (the control's font).
    void SetBaseFont(const QFont& font);
    // Whether SetDefaultCharFormat has chosen the font (the control's own font then no longer applies).
    bool HasDefaultCharFormat() const { return m_hasDefaultFormat; }
    // The selection's colours (also while the edit has no focus); an invalid colour keeps the current one.
    void SetSelectionColors(const QColor& background, const QColor& text = QColor());
    // A grey hint shown while the edit is empty.
    void SetHintText(const QString& hint);
    QString GetHintText() const;
    // The edit commands: whether the clipboard holds something this edit takes, undo, cut, copy, paste.
    bool CanPaste() const;
    bool CanUndo() const;
    void Cut();
    void Copy();
    // Copies [start, end) as Copy copies a selection, leaving the selection and the scroll position be.
    void CopyRange(long start, long end) const;
    // The clipboard's content as one undo step (InsertAsOneStep).
    void Paste();
    void Undo();
    void SelectAll();
    bool HasSelection() const;

    // Runs `insert` as one undo step of its own: Ctrl+Z takes back all it puts in at once, and neither the
    // typing before it nor the typing after it joins that step (Qt joins text that goes in at the caret to
    // the step of what went in just before). Every paste and drop into the edit is one; a window's own
    // insertions that stand for a paste take one too. Steps may nest: the outermost one is the step.
    void InsertAsOneStep(const std::function<void()>& insert);

    // Pasted and dropped content is offered to the hook first (true: taken, nothing inserted); what no one
    // takes is inserted as plain text, and pictures and files no one takes are left out.
    using PasteHook = std::function<bool(const RichPaste& paste)>;
    void SetPasteHook(PasteHook hook) { m_pasteHook = std::move(hook); }

    // An embedded picture saved to a file in the format the file's extension names (png, jpg/jpeg, bmp,
    // gif); a GIF saved as GIF is copied with all its frames. False when the picture is unknown, the format
    // cannot be written or the file cannot be made.
    bool SavePicture(int index, const std::string& gbkPath) const;
    // The picture's file format as its content says ("gif", "png", "jpeg", "bmp"; empty when unknown).
    std::string GetPictureFormat(int index) const;

    // IRichEditText
    std::string GetRichName() const override { return m_name; }
    uint64_t GetInstanceId() const override { return m_instanceId; }
    long GetTextLength() const override;
    std::u16string GetRichText() const override;
    void GetSel(long& start, long& end) const override;
    void SetSel(long start, long end) override;
    void ReplaceSel(std::string_view gbk, bool undoable) override;
    RichCharFormat GetSelCharFormat() const override;
    void SetSelCharFormat(const RichCharFormat& format) override;
    RichParaFormat GetSelParaFormat() const override;
    void SetSelParaFormat(const RichParaFormat& format) override;
    // Text appended at the end of a paragraph of a view without undo steps goes in with its final formats
    // in one insertion; anything else takes the steps.
    void InsertRun(std::string_view gbk, const RichTextRun& run) override;
    void EndDown() override;
    bool InsertPicture(const std::string& path, int number, uint32_t bkColor) override;
    int GetPictureCount() const override;
    bool GetPicture(int index, RichPictureInfo& out) const override;
    bool GetPictureAt(long cp, RichPictureInfo& out) const override;
    void ClosePicture(int index) override;
    void SetClearedHandler(std::function<void()> handler) override { m_cleared = std::move(handler); }
    // Inside a batch the selection lives in the model and the document changes form one edit block
    // (read-only views; edits with undo keep their own steps); the edit's caret, the layout, the scroll
    // position and the animation timer are brought up to date once, at the end.
    void BeginBatch() override;
    void EndBatch() override;

    // The decoded-frame cache shared by all models: entries and the pixel bytes they hold.
    static std::size_t PictureCacheEntries();

    struct Picture {
        std::string path;
        int number = -1;
        std::vector<QImage> frames;
        std::vector<int> delays;
        int frame = 0;
        qint64 dueMs = 0;
        bool closed = false;
        QSize size;
    };
    const Picture* PictureById(int id) const;

protected:
    // Pasted or dropped content: true when taken. The model asks the paste hook; the rich-edit control
    // adds the window's handling (pictures, files).
    virtual bool OnPaste(const RichPaste& paste);

private:
    struct Placed {
        long cp;
        int id;
    };
    const std::vector<Placed>& Placement() const;
    QRect PictureRect(long cp, const Picture& pic) const;
    void ScheduleAnimation();
    void ApplyZoomToDocument(double factor);
    // Formats between the rich edit's units and Qt's (sizes scaled by the zoom).
    RichCharFormat ToRich(const QTextCharFormat& format) const;
    QTextCharFormat FromRich(const RichCharFormat& format) const;
    static RichParaFormat ToRich(const QTextBlockFormat& format);
    static QTextBlockFormat FromRich(const RichParaFormat& format);
    QTextCursor Cursor() const;                  // the selection: the batch's or the edit's
    static QTextCharFormat TextFormat(const QTextCursor& c);   // what text put at the cursor is formatted with
    void PutCursor(const QTextCursor& c);

    QPointer<CRichTextEditor> m_edit;
    PasteHook m_pasteHook;
    double m_zoom = 1.0;
    QFont m_baseFont;
    bool m_hasBaseFont = false;
    bool m_hasDefaultFormat = false;
    std::string m_name;
    uint64_t m_instanceId;
    std::map<int, Picture> m_pictures;
    int m_nextPictureId = 1;
    mutable std::vector<Placed> m_placed;
    mutable int m_placedRevision = -1;
    QTimer* m_timer = nullptr;
    QObject* m_handler = nullptr;
    QObject* m_filter = nullptr;
    std::function<void(long, long)> m_linkHandler;
    std::function<void()> m_cleared;
    int m_batchDepth = 0;
    QTextCursor m_batchCursor;
    bool m_batchEditBlock = false;
    bool m_batchScroll = false;
    bool m_batchAnimation = false;
    // InsertAsOneStep: its depth and the cursor that holds its edit block open. Qt leaves the document's
    // revision as it is inside an edit block: the picture places are not cached meanwhile.
    int m_stepDepth = 0;
    QTextCursor m_stepCursor;
    // Formats of recent runs: a paragraph's before and after, characters' own format and result.
    static constexpr std::size_t kRecentRuns = 32;
    struct RecentParagraph {
        QTextBlockFormat from;
        int32_t indent;
        QTextBlockFormat to;
    };
    struct RecentRun {
        QTextCharFormat own;
        RichTextRun run;
        double zoom;
        QTextCharFormat result;
    };
    QTextBlockFormat RunParagraph(const QTextBlockFormat& before, int32_t indentTwips);
    QTextCharFormat RunCharacters(const QTextCharFormat& own, const RichTextRun& run);
    std::vector<RecentParagraph> m_runParagraphs;
    std::vector<RecentRun> m_runFormats;
};
