// IRichEditText — the rich-edit model that the program's message code counts in, as the toolkit's rich
// edit (CRichEditUI) offers it: character positions in which every paragraph mark and every embedded
// picture is one character; a selection; replacing the selection with text (undoable or not); the
// selection's character format (face, size in twips, COLORREF colour, bold/italic/underline, link) and
// paragraph format (start indent in twips, line spacing rule 5 in twentieths of a line, space after);
// embedded picture objects (number, path, rectangle for hit tests, animation, close).
//
// Texts crossing this interface are the program's GBK; "\r\n", "\r" and "\n" each insert one paragraph
// mark. The message code (CQDRichEdit) works only through this interface, so it can be driven by a
// recording double in tests.
//
// Threads: GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Character format, in the rich edit's units. mask says which fields a Set applies.
struct RichCharFormat {
    enum : uint32_t {
        kMaskBold = 0x00000001, kMaskItalic = 0x00000002, kMaskUnderline = 0x00000004, kMaskLink = 0x00000020,
        kMaskUnderlineType = 0x00800000, kMaskFace = 0x20000000, kMaskColor = 0x40000000, kMaskSize = 0x80000000,
    };
    enum : uint32_t {
        kBold = 0x00000001, kItalic = 0x00000002, kUnderline = 0x00000004, kLink = 0x00000020,
        kAutoColor = 0x40000000,
    };
    uint32_t mask = 0;
    uint32_t effects = 0;
    int32_t heightTwips = 0;        // point size × 20
    uint32_t color = 0;             // COLORREF 0x00BBGGRR
    std::string face;               // GBK, at most 31 bytes
    uint8_t underlineType = 0;
};

// Paragraph format. Line spacing rule 5: lineSpacing is in twentieths of a line (20 = single).
struct RichParaFormat {
    enum : uint32_t { kMaskStartIndent = 0x00000001, kMaskSpaceAfter = 0x00000080, kMaskLineSpacing = 0x00000100 };
    uint32_t mask = 0;
    int32_t startIndentTwips = 0;
    int32_t spaceAfterTwips = 0;
    int32_t lineSpacing = 0;
    uint8_t lineSpacingRule = 0;
};

// A run of a chat text as the message code shows it: the font its characters get over the format they
// take from the text before them (an empty face or a size of 0 keeps that face or size), whether it is a
// link, and the start indent of its paragraphs, which also get line spacing 22/20 (space after kept).
struct RichTextRun {
    std::string face;               // GBK, at most 31 bytes
    int32_t heightTwips = 0;        // point size × 20
    uint32_t color = 0;             // COLORREF; black is kept as 1, never "automatic"
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool link = false;              // shown underlined
    int32_t startIndentTwips = 0;
    bool undoable = false;          // the insertion is an undo step of its own

    // The character format of the run's characters from the format they had (a selection's).
    RichCharFormat Over(RichCharFormat own) const;
    // The paragraph format merged into the run's paragraphs after its start indent, from theirs.
    static RichParaFormat Spacing(RichParaFormat own);
    bool operator==(const RichTextRun&) const = default;
};

// One embedded picture as the edit reports it.
struct RichPictureInfo {
    long cp = -1;                   // its character position
    int number = -1;                // emoticon number, -1 for a picture
    std::string path;               // GBK path (or URL) of the shown file
    bool hasRect = false;           // false until it has been laid out
    int left = 0, top = 0, right = 0, bottom = 0;   // edit client coordinates
};

class IRichEditText {
public:
    virtual ~IRichEditText() = default;

    virtual std::string GetRichName() const = 0;          // the control's layout name
    virtual uint64_t GetInstanceId() const = 0;           // unique per control for the program's life

    virtual long GetTextLength() const = 0;               // in characters of the model
    // The whole text: '\r' for each paragraph mark, U+FFFC for each picture, so index i is position i.
    virtual std::u16string GetRichText() const = 0;
    virtual void GetSel(long& start, long& end) const = 0;
    virtual void SetSel(long start, long end) = 0;
    virtual void ReplaceSel(std::string_view gbk, bool undoable) = 0;

    virtual RichCharFormat GetSelCharFormat() const = 0;
    virtual void SetSelCharFormat(const RichCharFormat& format) = 0;
    virtual RichParaFormat GetSelParaFormat() const = 0;
    virtual void SetSelParaFormat(const RichParaFormat& format) = 0;
    virtual void EndDown() = 0;                           // scroll to the bottom
    // The format of text without a format of its own (and of what is typed next); the mask says which
    // fields apply.
    virtual void SetDefaultCharFormat(const RichCharFormat& format) = 0;
    // Replaces the selection with a run of text and formats it; the caret ends after it. By default the
    // steps one after the other: ReplaceSel, the run selected, its start indent and spacing
    // (SetSelParaFormat), its character format (SetSelCharFormat over GetSelCharFormat). A model may
    // build the same result in one step.
    virtual void InsertRun(std::string_view gbk, const RichTextRun& run);

    // Inserts a picture object at the selection (replacing it) from a local file. False when the path is
    // not a plain file (missing, a folder, a device) or the file cannot be shown.
    virtual bool InsertPicture(const std::string& path, int number, uint32_t bkColor) = 0;
    virtual int GetPictureCount() const = 0;
    virtual bool GetPicture(int index, RichPictureInfo& out) const = 0;
    virtual bool GetPictureAt(long cp, RichPictureInfo& out) const = 0;
    virtual void ClosePicture(int index) = 0;             // stops it; it stays in the text

    // Called when the text is emptied and when the control goes (the message code forgets the
    // control's link entries then). One handler; a later one replaces it.
    virtual void SetClearedHandler(std::function<void()> handler) = 0;

    // Bracket a run of edits made in one go (a message, a batch of history records): the model may
    // group them into one change of its document, laid out once at the end. Calls nest; each
    // BeginBatch needs its EndBatch (RichEditBatch does both).
    virtual void BeginBatch() {}
    virtual void EndBatch() {}
};

// Holds a batch of edits open for its scope.
class RichEditBatch {
public:
    explicit RichEditBatch(IRichEditText* edit) : m_edit(edit)
    {
        if (m_edit != nullptr)
            m_edit->BeginBatch();
    }
    ~RichEditBatch()
    {
        if (m_edit != nullptr)
            m_edit->EndBatch();
    }
    RichEditBatch(const RichEditBatch&) = delete;
    RichEditBatch& operator=(const RichEditBatch&) = delete;

private:
    IRichEditText* m_edit;
};
