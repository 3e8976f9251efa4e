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
    QTextDocument* GetDocument() const;
    void SetRichName(const std::string& name) { m_name = name; }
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
    static void ClearPictureCache();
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

private:
    struct Placed {
        long cp;
        int id;
    };
    const std::vector<Placed>& Placement() const;
    QRect PictureRect(long cp, const Picture& pic) const;
    void ScheduleAnimation();
    QTextCursor Cursor() const;                  // the selection: the batch's or the edit's
    void PutCursor(const QTextCursor& c);

    QPointer<QTextEdit> m_edit;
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
};
