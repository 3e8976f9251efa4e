/*
 * Backs a rich-text edit with a Qt text editor: callers pass GBK bytes, twips and colours with red
 * in the low byte, and the code turns them into cursor edits on the editor's document. Between
 * BeginBatch and EndBatch edits work on one batch cursor, otherwise on the widget's; calls must
 * pair, as the scroll and animation start asked for in a batch wait for its end. A picture is one
 * object character whose format holds an id into m_pictures; a text-object handler draws it from
 * frames that a shared cache supplies, and a timer steps the animations. Edits that may move
 * pictures reset m_placedRevision so that Placement lists them again.
 */
#include "toolkit/CRichEditModel.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QImageWriter>
#include <QMimeData>
#include <QDateTime>
#include <QElapsedTimer>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextObjectInterface>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <list>
#include <mutex>
#include <unordered_map>

#include "platform/Cp936.h"
#include "platform/FileSystem.h"
#include "toolkit/CUIHostWidget.h"
#include "toolkit/UIApplication.h"

namespace {

// Qt leaves object types from UserObject upward to applications, so this one cannot meet Qt's own
// tables, images or frames.
constexpr int kPictureObject = QTextFormat::UserObject + 1;
constexpr int kPictureIdProperty = QTextFormat::UserProperty + 1;
constexpr double kTwipsPerPixel = 15.0;     // 1440 twips per inch at 96 pixels per inch

// Source of each model's m_instanceId, counting from 1.
std::atomic<uint64_t> g_nextInstance{1};

// Built on first use and handed out by reference, which is how SetPictureLoader replaces it in
// place.
CRichEditModel::PictureLoader& Loader()
{
    static CRichEditModel::PictureLoader loader = [](const std::string& path, std::vector<QImage>& frames,
                                                     std::vector<int>& delays) {
        QImageReader reader(QString::fromStdU16String(platform::GbkToUtf16(path)).replace('\\', '/'));
        // At most 500 frames are read, which bounds time and memory for a long animation. A null
        // image marks the end or a decoding error, so the frames read before an error are still
        // shown.
        for (int i = 0; i < 500; ++i) {
            QImage frame = reader.read();
            if (frame.isNull())
                break;
            // Premultiplied ARGB is the format QPainter blends without converting at each repaint.
            frames.push_back(frame.convertToFormat(QImage::Format_ARGB32_Premultiplied));
            // Delays are in milliseconds and have a floor: 20 becomes 100, and so does the 0 given
            // by formats without animation. The floor also limits how often the animation timer
            // has to repaint.
            delays.push_back(std::max(reader.nextImageDelay(), 100));
        }
        // One frame needs no timing; an empty delay list is how the animation code recognises a
        // still picture.
        if (frames.size() < 2)
            delays.clear();
        return !frames.empty();
    };
    return loader;
}

// Decoded frames by file, shared by every picture showing that file. An entry is used only while the
// file keeps its size and modification time (inside a batch, as it was looked at in the last kTrustMs);
// the least recently used entries go when the cache holds
// more than kMaxEntries files or kMaxBytes of pixels. Failed loads are not kept.
class FrameCache {
public:
    static constexpr std::size_t kMaxEntries = 512;
    static constexpr std::size_t kMaxBytes = 64u << 20;

    static FrameCache& Instance()
    {
        static FrameCache cache;
        return cache;
    }

    // Inside a batch of edits (a page of history, a message) a file looked at in the last kTrustMs is taken
    // as it was then: its emoticons and pictures repeat, and a look costs more than drawing them. Outside a
    // batch every picture looks at its file.
    static constexpr qint64 kTrustMs = 1000;
    // Fills frames and delays from the cache or from the loader. The lock is not held while the
    // file is looked at or decoded, so a slow picture does not hold up other callers; the price is
    // that two of them may decode the same file at once, which the insertion below allows for.
    bool Load(const std::string& path, std::vector<QImage>& frames, std::vector<int>& delays, bool inBatch)
    {
        // QElapsedTimer is monotonic, so a change of the system clock neither stretches nor cuts
        // the trust period.
        const qint64 now = m_clock.elapsed();
        if (inBatch) {
            std::lock_guard<std::mutex> guard(m_lock);
            auto it = m_index.find(path);
            // An entry looked at when the clock read 5000 is taken as it is up to 5999 and checked
            // against its file again from 6000. A hit here does not renew checkedAt, so a long
            // batch still looks at the file about once a second.
            if (it != m_index.end() && now - it->second->checkedAt < kTrustMs) {
                // Moves the node to the front without copying it, and the iterator kept in m_index
                // stays valid.
                m_order.splice(m_order.begin(), m_order, it->second);
                // Copies image handles only: QImage shares its pixels until one side writes to
                // them.
                frames = it->second->frames;
                delays = it->second->delays;
                return true;
            }
        }
        struct stat st {};
        if (::stat(platform::ToNativePath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return false;                                // only plain files (never a device or a pipe)
        // Whole nanoseconds rather than seconds, so a file rewritten within the same second can
        // still be told from the one cached, even at the same size.
        const int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        const int64_t size = static_cast<int64_t>(st.st_size);
        {
            std::lock_guard<std::mutex> guard(m_lock);
            auto it = m_index.find(path);
            if (it != m_index.end()) {
                if (it->second->mtime == mtime && it->second->size == size) {
                    it->second->checkedAt = now;
                    m_order.splice(m_order.begin(), m_order, it->second);
                    frames = it->second->frames;
                    delays = it->second->delays;
                    return true;
                }
                // The file has changed. The old entry goes before the reload, so a load that fails
                // leaves no stale frames behind.
                Drop(it);
            }
        }
        // A loader set from outside may report success and still give no frames; that counts as a
        // failure here, so callers can rely on at least one frame.
        if (!Loader()(path, frames, delays) || frames.empty())
            return false;
        std::size_t bytes = 0;
        for (const QImage& f : frames)
            bytes += static_cast<std::size_t>(f.sizeInBytes());
        // A quarter of the limit is 16 MiB: at 4 bytes a pixel, four frames of 1000 by 1000
        // (16,000,000 bytes) are kept and five are not. This stops a single file from pushing out
        // most of the others.
        if (bytes > kMaxBytes / 4)
            return true;                                 // too large to keep; shown, not cached
        std::lock_guard<std::mutex> guard(m_lock);
        // Another caller may have stored the same path while the lock was free. Without this Drop
        // its node would stay in m_order with nothing in m_index pointing to it, and its bytes
        // would be counted twice.
        if (auto it = m_index.find(path); it != m_index.end())
            Drop(it);
        m_order.push_front(Entry{path, mtime, size, bytes, frames, delays, now});
        m_index[path] = m_order.begin();
        m_bytes += bytes;
        // Goes from the least recently used end. The new entry sits at the front and is within
        // both limits by itself, so the loop stops before reaching it.
        while (!m_order.empty() && (m_order.size() > kMaxEntries || m_bytes > kMaxBytes))
            Drop(m_index.find(m_order.back().path));
        return true;
    }

    void Clear()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_index.clear();
        m_order.clear();
        m_bytes = 0;
    }

    std::size_t Entries()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_order.size();
    }

private:
    // One cached file; mtime and size are what the file had just before it was decoded.
    struct Entry {
        std::string path;
        int64_t mtime;
        int64_t size;
        std::size_t bytes;
        std::vector<QImage> frames;
        std::vector<int> delays;
        qint64 checkedAt;                                // when its file was last looked at (m_clock)
    };
    using Index = std::unordered_map<std::string, std::list<Entry>::iterator>;

    // The caller holds m_lock. The index entry is erased last because the two lines before it
    // still reach the list node through it.
    void Drop(Index::iterator it)
    {
        m_bytes -= it->second->bytes;
        m_order.erase(it->second);
        m_index.erase(it);
    }

    FrameCache() { m_clock.start(); }

    // Guards m_order, m_index and m_bytes, which change together; m_clock is started once and then
    // only read.
    std::mutex m_lock;
    QElapsedTimer m_clock;
    std::list<Entry> m_order;                            // most recently used first
    Index m_index;
    // Sum of bytes over the entries in m_order, kept by Load, Drop and Clear.
    std::size_t m_bytes = 0;
};

// Red is the lowest byte: 0x00FF8000 gives red 0, green 128, blue 255. The top byte is ignored.
QColor FromColorRef(uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }
uint32_t ToColorRef(const QColor& c)
{
    return static_cast<uint32_t>(c.red()) | (static_cast<uint32_t>(c.green()) << 8) | (static_cast<uint32_t>(c.blue()) << 16);
}

QString FromGbk(std::string_view gbk)
{
    // Plain ASCII is the same in GBK (most runs of a message: spaces, line breaks, Latin text).
    if (std::all_of(gbk.begin(), gbk.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return QString::fromLatin1(gbk.data(), static_cast<qsizetype>(gbk.size()));
    return QString::fromStdU16String(platform::GbkToUtf16(gbk));
}

}  // namespace

// Draws the pictures of one edit inside its text, at their own size.
class RichPictureHandler : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    explicit RichPictureHandler(CRichEditModel* model) : m_model(model) {}

    // Tells the layout how much room to leave. A picture of 100 by 40 at zoom 1.5 takes 150 by 60;
    // an id without an entry in m_pictures takes a single pixel.
    QSizeF intrinsicSize(QTextDocument*, int, const QTextFormat& format) override
    {
        const auto* pic = m_model->PictureById(format.intProperty(kPictureIdProperty));
        return pic ? QSizeF(pic->size) * m_model->GetZoom() : QSizeF(1, 1);
    }

    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int, const QTextFormat& format) override
    {
        const auto* pic = m_model->PictureById(format.intProperty(kPictureIdProperty));
        if (pic == nullptr || pic->frames.empty())
            return;
        // Scales the frame into the rectangle the layout reserved, since frames keep their full
        // size while pic->size may be reduced. The index is in range because AdvanceAnimations
        // wraps it and ClosePicture sets it to 0 when it cuts the list to one frame.
        painter->drawImage(rect, pic->frames[static_cast<std::size_t>(pic->frame)]);
    }

private:
    // Not owned: the model owns this handler and deletes it only after the editor is gone.
    CRichEditModel* m_model;
};

// Reports a left-button release on a link with the link's character range.
class RichLinkFilter : public QObject {
public:
    // Takes the address of the model's handler rather than a copy, so a handler set or replaced
    // later is the one called.
    RichLinkFilter(CRichEditModel* model, std::function<void(long, long)>* handler)
        : m_model(model), m_handler(handler)
    {
    }

    // Installed on the viewport, so mouse positions are already in the coordinates anchorAt and
    // cursorForPosition expect. The event is passed on in any case, and the editor still handles
    // the release itself.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonRelease && *m_handler) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            QTextEdit* edit = m_model->GetTextEdit();
            if (mouse->button() == Qt::LeftButton && edit && !edit->anchorAt(mouse->position().toPoint()).isEmpty()) {
                // The position is the gap between characters nearest the click. On the right half
                // of a link's last character it lies past the link: for a link over 10 to 13 it is
                // 14, so LinkRangeAt(14) finds nothing and the second try, with 13, does.
                long cp = edit->cursorForPosition(mouse->position().toPoint()).position();
                long a = 0, b = 0;
                if (m_model->LinkRangeAt(cp, a, b) || m_model->LinkRangeAt(cp - 1, a, b)) {
                    (*m_handler)(a, b);
                }
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    CRichEditModel* m_model;
    std::function<void(long, long)>* m_handler;
};

// Returns the loader in use before, so a caller can put it back later. An empty loader changes
// nothing and only reads the current one.
CRichEditModel::PictureLoader CRichEditModel::SetPictureLoader(PictureLoader loader)
{
    PictureLoader previous = Loader();
    if (loader) {
        Loader() = std::move(loader);
        // Frames made by the old loader must not be served as the new one's.
        FrameCache::Instance().Clear();
    }
    return previous;
}


std::size_t CRichEditModel::PictureCacheEntries() { return FrameCache::Instance().Entries(); }

QTextCharFormat CRichEditModel::TextFormat(const QTextCursor& c)
{
    // Text takes the format of what is before it, a picture's too, but not what makes that a picture: its
    // object type and number. (A format shared with the document's is left shared: it compares at once.)
    QTextCharFormat format = c.charFormat();
    if (format.hasProperty(QTextFormat::ObjectType))
        format.clearProperty(QTextFormat::ObjectType);
    if (format.hasProperty(kPictureIdProperty))
        format.clearProperty(kPictureIdProperty);
    return format;
}

// Returns a copy. Text edits through it reach the document at once, but a moved selection or a
// pending character format is lost unless the caller stores the copy back.
QTextCursor CRichEditModel::Cursor() const { return m_batchDepth > 0 ? m_batchCursor : m_edit->textCursor(); }

void CRichEditModel::PutCursor(const QTextCursor& c)
{
    if (m_batchDepth > 0)
        m_batchCursor = c;
    else
        m_edit->setTextCursor(c);
}

// Batches nest by counting: only the outermost one takes the widget's cursor and opens the edit
// block. Until it ends, the widget's own cursor is not set after each edit, which is what makes a
// long run of insertions cheap.
void CRichEditModel::BeginBatch()
{
    if (m_batchDepth++ > 0)
        return;
    m_batchCursor = m_edit->textCursor();
    // One edit block only where no undo step is kept: an input's undoable edits stay separate steps.
    m_batchEditBlock = !m_edit->document()->isUndoRedoEnabled();
    if (m_batchEditBlock)
        m_batchCursor.beginEditBlock();
    m_batchScroll = false;
    m_batchAnimation = false;
}

// The order matters: ending the edit block lets the layout catch up, the cursor then goes to the
// widget, and only then does EndDown read the scroll bar's maximum. The depth is already 0 here,
// so EndDown scrolls instead of putting it off again. A call without an open batch does nothing.
void CRichEditModel::EndBatch()
{
    if (m_batchDepth == 0 || --m_batchDepth > 0)
        return;
    if (m_batchEditBlock)
        m_batchCursor.endEditBlock();
    m_batchEditBlock = false;
    m_edit->setTextCursor(m_batchCursor);
    // An empty cursor lets go of the document, which otherwise would keep adjusting it at every
    // later edit.
    m_batchCursor = QTextCursor();
    if (m_batchAnimation)
        ScheduleAnimation();
    if (m_batchScroll)
        EndDown();
}

// The editor, handler, filter and timer are created without parents, so the destructor has to
// delete them itself.
CRichEditModel::CRichEditModel(bool readOnly) : m_instanceId(g_nextInstance.fetch_add(1))
{
    m_edit = new CRichTextEditor();
    m_edit->setAcceptRichText(false);
    m_edit->SetInsertHook([this](const RichPaste& paste) { return OnPaste(paste); });
    m_edit->SetStepHook([this](const std::function<void()>& insert) { InsertAsOneStep(insert); });
    m_edit->SetPictureHook([this](const QTextCharFormat& format, RichPastePicture& out) {
        // The object type is checked before the id is used, since only this kind of object carries
        // one. False tells the editor that the character is not a picture of this model.
        const Picture* pic = format.objectType() == kPictureObject ? PictureById(format.intProperty(kPictureIdProperty)) : nullptr;
        if (pic == nullptr)
            return false;
        out.path = pic->path;
        out.number = pic->number;
        return true;
    });
    m_edit->setFrameShape(QFrame::NoFrame);
    SetReadOnly(readOnly);
    auto* handler = new RichPictureHandler(this);
    m_handler = handler;
    // Handlers belong to the document's layout: without this registration the object characters
    // would have neither size nor drawing.
    m_edit->document()->documentLayout()->registerHandler(kPictureObject, handler);
    m_filter = new RichLinkFilter(this, &m_linkHandler);
    m_edit->viewport()->installEventFilter(m_filter);
    m_timer = new QTimer();
    // Single shot because frame delays differ: each timeout advances what is due and then arms the
    // timer for the next frame, or leaves it stopped when nothing moves.
    m_timer->setSingleShot(true);
    QObject::connect(m_timer, &QTimer::timeout, m_timer, [this] {
        AdvanceAnimations();
        ScheduleAnimation();
    });
}

// The callback runs first, while the model is still whole. The timer goes before the pictures it
// would advance. The editor may already be gone, deleted by a parent widget, and then there is
// nothing to unhook; the handler and filter are deleted last because a living editor can still
// call them.
CRichEditModel::~CRichEditModel()
{
    if (m_cleared)
        m_cleared();
    delete m_timer;
    if (m_edit) {
        m_edit->viewport()->removeEventFilter(m_filter);
        m_edit->document()->documentLayout()->unregisterHandler(kPictureObject, m_handler);
    }
    delete m_edit.data();
    delete m_filter;
    delete m_handler;
}

QTextDocument* CRichEditModel::GetDocument() const { return m_edit ? m_edit->document() : nullptr; }

// Undo is switched only when its state differs from what readOnly asks, because switching it off
// throws the history away, and not while a batch holds an edit block open.
void CRichEditModel::SetReadOnly(bool readOnly)
{
    // A read-only view keeps no undo steps (nobody can undo there, and the steps of a long history
    // cost memory and time); an edit made editable starts with an empty undo history.
    if (m_edit->document()->isUndoRedoEnabled() == readOnly && (m_batchDepth == 0 || !m_batchEditBlock))
        m_edit->document()->setUndoRedoEnabled(!readOnly);
    m_edit->setReadOnly(readOnly);
    m_edit->setFocusPolicy(CUIHostWidget::EditorFocusPolicy(readOnly));
    // Comes after setReadOnly, which sets interaction flags of its own and would overwrite these.
    // Links stay reachable by mouse in an editable view too.
    m_edit->setTextInteractionFlags(readOnly ? Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse
                                             : Qt::TextEditorInteraction | Qt::LinksAccessibleByMouse);
}

bool CRichEditModel::IsReadOnly() const { return m_edit->isReadOnly(); }

// Edit blocks that are open are closed, then opened again on new cursors at the start of the empty
// document, so that EndBatch and InsertAsOneStep still find a block to end. The batch and step
// depths stay as they are.
void CRichEditModel::ClearText()
{
    m_timer->stop();
    // The document is cleared between edit blocks, as everywhere else: an open one ends first and opens again.
    if (m_batchDepth > 0 && m_batchEditBlock)
        m_batchCursor.endEditBlock();
    if (m_stepDepth > 0)
        m_stepCursor.endEditBlock();
    m_edit->document()->clear();
    if (m_stepDepth > 0) {
        m_stepCursor = QTextCursor(m_edit->document());
        m_stepCursor.beginEditBlock();
    }
    if (m_batchDepth > 0) {
        m_batchCursor = QTextCursor(m_edit->document());
        if (m_batchEditBlock)
            m_batchCursor.beginEditBlock();
    }
    // Dropped once no character in the document names them. The id counter is not reset, so a
    // number from before the clearing does not come to mean a new picture.
    m_pictures.clear();
    // No document revision is negative, so -1 makes the next Placement call build its list again.
    m_placedRevision = -1;
    if (m_cleared)
        m_cleared();
}

// Qt counts the closing paragraph separator as a character: an empty document has a count of 1 and
// a length of 0 here.
long CRichEditModel::GetTextLength() const { return std::max(0, m_edit->document()->characterCount() - 1); }

// Each separator becomes exactly one '\r' and a picture stays one object character, so an index
// into the result is also a document position, as GetSel and SetSel use it.
std::u16string CRichEditModel::GetRichText() const
{
    QString raw = m_edit->document()->toRawText();
    for (QChar& c : raw)
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator)
            c = u'\r';
    return raw.toStdU16String();
}

// The smaller position comes first even when the selection was made backwards.
void CRichEditModel::GetSel(long& start, long& end) const
{
    QTextCursor c = Cursor();
    start = c.selectionStart();
    end = c.selectionEnd();
}

// A negative start means the end of the text, and so does an end that is negative or too large.
// With 10 characters, (0, -1) selects everything and (-1, -1) puts the caret at 10.
void CRichEditModel::SetSel(long start, long end)
{
    long len = GetTextLength();
    if (start < 0)
        start = len;
    if (end < 0 || end > len)
        end = len;
    start = std::min(start, len);
    QTextCursor c = Cursor();
    c.setPosition(static_cast<int>(start));
    c.setPosition(static_cast<int>(end), QTextCursor::KeepAnchor);
    PutCursor(c);
}

// Replaces the selection, or inserts at the caret. An edit that is not undoable switches the
// history off around itself, and Qt forgets the earlier steps when that happens.
void CRichEditModel::ReplaceSel(std::string_view gbk, bool undoable)
{
    QString text = FromGbk(gbk);
    // The pair is replaced before the single '\r'; the other way round each line end would become
    // two. "a\r\nb\rc" turns into "a\nb\nc", which is three paragraphs.
    if (text.contains(u'\r'))
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    QTextDocument* doc = m_edit->document();
    bool undo = doc->isUndoRedoEnabled();
    if (!undoable && undo)
        doc->setUndoRedoEnabled(false);
    if (m_batchDepth > 0) {
        m_batchCursor.insertText(text, TextFormat(m_batchCursor));   // the batch's own cursor, not a copy of it
    } else {
        QTextCursor c = m_edit->textCursor();
        // TextFormat rather than the cursor's own format: right after a picture the text would
        // otherwise be inserted as more of that picture's object.
        c.insertText(text, TextFormat(c));
        m_edit->setTextCursor(c);
    }
    m_placedRevision = -1;
    if (!undoable && undo)
        doc->setUndoRedoEnabled(true);
}

// Reports a document format in unzoomed units with the mask bits set for all the fields it fills,
// so that FromRich can rebuild it at the same zoom.
RichCharFormat CRichEditModel::ToRich(const QTextCharFormat& f) const
{
    RichCharFormat out;
    out.mask = RichCharFormat::kMaskBold | RichCharFormat::kMaskItalic | RichCharFormat::kMaskUnderline |
               RichCharFormat::kMaskLink | RichCharFormat::kMaskUnderlineType | RichCharFormat::kMaskFace |
               RichCharFormat::kMaskColor | RichCharFormat::kMaskSize;
    // Only the first family is reported; FromRich expands a single face into a list again through
    // ChatFontFamilies.
    QStringList families = f.fontFamilies().toStringList();
    out.face = platform::Utf16ToGbk(families.isEmpty() ? u"" : families.front().toStdU16String());
    // The document holds zoomed point sizes and callers see unzoomed twips, 20 to a point: 13.5
    // points at zoom 1.5 are 13.5 * 20 / 1.5 = 180 twips, or 9 points. FromRich does the reverse.
    out.heightTwips = static_cast<int32_t>(std::lround(f.fontPointSize() * 20 / m_zoom));
    if (f.hasProperty(QTextFormat::ForegroundBrush))
        out.color = ToColorRef(f.foreground().color());
    else
        out.effects |= RichCharFormat::kAutoColor;
    if (f.fontWeight() >= QFont::Bold)
        out.effects |= RichCharFormat::kBold;
    if (f.fontItalic())
        out.effects |= RichCharFormat::kItalic;
    if (f.fontUnderline())
        out.effects |= RichCharFormat::kUnderline;
    if (f.isAnchor())
        out.effects |= RichCharFormat::kLink;
    return out;
}

// Only masked fields become properties of the result, so merging it leaves the other properties of
// the text as they were.
QTextCharFormat CRichEditModel::FromRich(const RichCharFormat& in) const
{
    QTextCharFormat f;
    if (in.mask & RichCharFormat::kMaskFace)
        f.setFontFamilies(toolkit::ChatFontFamilies(FromGbk(in.face)));
    if ((in.mask & RichCharFormat::kMaskSize) && in.heightTwips > 0)
        f.setFontPointSize(in.heightTwips / 20.0 * m_zoom);
    if (in.mask & RichCharFormat::kMaskColor) {
        if (in.effects & RichCharFormat::kAutoColor)
            f.clearForeground();
        else
            f.setForeground(FromColorRef(in.color));
    }
    if (in.mask & RichCharFormat::kMaskBold)
        f.setFontWeight((in.effects & RichCharFormat::kBold) ? QFont::Bold : QFont::Normal);
    if (in.mask & RichCharFormat::kMaskItalic)
        f.setFontItalic((in.effects & RichCharFormat::kItalic) != 0);
    if (in.mask & RichCharFormat::kMaskUnderline)
        f.setFontUnderline((in.effects & RichCharFormat::kUnderline) != 0);
    if (in.mask & RichCharFormat::kMaskLink) {
        // Both link properties are set even when the link is taken off, because a merge changes
        // only what the new format contains. The target is one fixed word: anchorAt in the click
        // filter needs it not to be empty, and the range comes from LinkRangeAt.
        bool link = (in.effects & RichCharFormat::kLink) != 0;
        f.setAnchor(link);
        f.setAnchorHref(link ? QStringLiteral("link") : QString());
    }
    return f;
}

RichParaFormat CRichEditModel::ToRich(const QTextBlockFormat& b)
{
    RichParaFormat out;
    out.mask = RichParaFormat::kMaskStartIndent | RichParaFormat::kMaskSpaceAfter | RichParaFormat::kMaskLineSpacing;
    // Margins are in pixels: 20 pixels are 300 twips. Adding 0.5 before the cut rounds to the
    // nearest twip.
    out.startIndentTwips = static_cast<int32_t>(b.leftMargin() * kTwipsPerPixel + 0.5);
    out.spaceAfterTwips = static_cast<int32_t>(b.bottomMargin() * kTwipsPerPixel + 0.5);
    if (b.lineHeightType() == QTextBlockFormat::ProportionalHeight) {
        // Under rule 5 the spacing counts twentieths of a line, so 20 is single spacing and a
        // height of 150 percent is reported as 30. Other kinds of line height leave both fields at
        // their defaults.
        out.lineSpacingRule = 5;
        out.lineSpacing = static_cast<int32_t>(b.lineHeight() / 100.0 * 20 + 0.5);
    }
    return out;
}

QTextBlockFormat CRichEditModel::FromRich(const RichParaFormat& in)
{
    QTextBlockFormat b;
    if (in.mask & RichParaFormat::kMaskStartIndent)
        b.setLeftMargin(in.startIndentTwips / kTwipsPerPixel);
    if (in.mask & RichParaFormat::kMaskSpaceAfter)
        b.setBottomMargin(in.spaceAfterTwips / kTwipsPerPixel);
    // Only rule 5 is taken over; any other rule leaves the paragraph's line height alone. A
    // spacing of 30 becomes 30 * 100 / 20 = 150 percent.
    if ((in.mask & RichParaFormat::kMaskLineSpacing) && in.lineSpacingRule == 5 && in.lineSpacing > 0)
        b.setLineHeight(in.lineSpacing * 100.0 / 20.0, QTextBlockFormat::ProportionalHeight);
    return b;
}

RichCharFormat CRichEditModel::GetSelCharFormat() const { return ToRich(Cursor().charFormat()); }

void CRichEditModel::SetSelCharFormat(const RichCharFormat& in)
{
    QTextCharFormat f = FromRich(in);
    QTextCursor c = Cursor();
    // With a selection this changes the document itself and nothing more is needed. Without one it
    // changes only this copy of the cursor, so the format has to be handed to the batch cursor or
    // the widget below.
    c.mergeCharFormat(f);
    if (m_batchDepth > 0)
        m_batchCursor = c;                      // with no selection: the format of what is typed next
    else if (!c.hasSelection())
        m_edit->mergeCurrentCharFormat(f);
}

RichParaFormat CRichEditModel::GetSelParaFormat() const { return ToRich(Cursor().blockFormat()); }

void CRichEditModel::SetSelParaFormat(const RichParaFormat& in)
{
    const QTextBlockFormat b = FromRich(in);
    QTextCursor c = Cursor();
    if (!c.hasSelection()) {
        // One paragraph: left alone when the merge would not change it.
        QTextBlockFormat merged = c.blockFormat();
        merged.merge(b);
        if (merged == c.blockFormat())
            return;
    }
    c.mergeBlockFormat(b);
}

// A shortcut for appending long histories. Its result has to equal the step-by-step insertion of
// the base class, which takes over whenever a condition is not met.
void CRichEditModel::InsertRun(std::string_view gbk, const RichTextRun& run)
{
    QTextDocument* doc = m_edit->document();
    QTextCursor outside;
    // Refers either to the batch cursor itself or to a local copy of the widget's; the copy has to
    // be set back at the end, the batch cursor does not.
    QTextCursor& c = m_batchDepth > 0 ? m_batchCursor : (outside = m_edit->textCursor());
    const QTextBlock block = c.block();
    // In one step where the steps could not differ from it: no undo steps and no selection, the text
    // appended at the end of a paragraph (so the run's own format is that of the text before it).
    if (gbk.empty() || run.undoable || doc->isUndoRedoEnabled() || c.hasSelection() ||
        c.position() != block.position() + block.length() - 1) {
        // The position test compares with the end of the paragraph's text: a paragraph at 10 with
        // five letters has length 6, its separator included, so only position 15 takes the
        // shortcut.
        IRichEditText::InsertRun(gbk, run);
        return;
    }
    // The paragraphs: the one the run starts in gets the indent and spacing first, the run's new ones
    // are made with its format.
    const QTextBlockFormat before = block.blockFormat();
    const QTextBlockFormat para = RunParagraph(before, run.startIndentTwips);
    if (para != before)
        c.setBlockFormat(para);
    // The characters: their own format (the text's before them, never a picture's object) with the run's
    // font over it.
    const QTextCharFormat own = TextFormat(c);
    QString text = FromGbk(gbk);
    if (text.contains(u'\r'))
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    c.insertText(text, RunCharacters(own, run));
    c.setPosition(c.position());            // no format of its own for what follows
    if (m_batchDepth == 0)
        m_edit->setTextCursor(c);
    m_placedRevision = -1;
}

// Gives the paragraph format of a run: the indent first, then the spacing worked out from the
// indented format. Comparing and merging formats for each run of a long history is slow, so recent
// results are kept.
QTextBlockFormat CRichEditModel::RunParagraph(const QTextBlockFormat& before, int32_t indentTwips)
{
    // A paragraph formatted by a recent run keeps its format: the steps repeat to the same result.
    auto hit = std::find_if(m_runParagraphs.begin(), m_runParagraphs.end(), [&](const RecentParagraph& recent) {
        return recent.indent == indentTwips && (before == recent.from || before == recent.to);
    });
    if (hit != m_runParagraphs.end())
        return hit->to;
    QTextBlockFormat para = before;
    RichParaFormat indent;
    indent.mask = RichParaFormat::kMaskStartIndent;
    indent.startIndentTwips = indentTwips;
    para.merge(FromRich(indent));
    // Needs the merge before it, since the spacing is derived from the paragraph as it stands with
    // its new indent.
    para.merge(FromRich(RichTextRun::Spacing(ToRich(para))));
    // Entries stand in the order they were added, so the first is the oldest; a hit does not move
    // an entry.
    if (m_runParagraphs.size() >= kRecentRuns)
        m_runParagraphs.erase(m_runParagraphs.begin());
    m_runParagraphs.push_back({before, indentTwips, para});
    return para;
}

QTextCharFormat CRichEditModel::RunCharacters(const QTextCharFormat& own, const RichTextRun& run)
{
    // Runs mostly repeat a recent one, and a run's characters over their own result give that result.
    auto hit = std::find_if(m_runFormats.begin(), m_runFormats.end(), [&](const RecentRun& recent) {
        // The zoom belongs to the key because the results hold zoomed point sizes; after SetZoom
        // the older entries no longer match and fall out in turn.
        return recent.run == run && recent.zoom == m_zoom && (own == recent.own || own == recent.result);
    });
    if (hit == m_runFormats.end()) {
        QTextCharFormat made = own;
        // Merged over the existing format, so properties that RichCharFormat has no field for are
        // kept.
        made.merge(FromRich(run.Over(ToRich(own))));
        if (m_runFormats.size() >= kRecentRuns)
            m_runFormats.erase(m_runFormats.begin());
        m_runFormats.push_back({own, run, m_zoom, made});
        // Taken anew because erasing and adding invalidate iterators into the list.
        hit = m_runFormats.end() - 1;
    }
    return hit->result;
}

void CRichEditModel::EndDown()
{
    if (m_batchDepth > 0) {
        m_batchScroll = true;                   // the layout is brought up to date when the batch ends
        return;
    }
    QScrollBar* bar = m_edit->verticalScrollBar();
    bar->setValue(bar->maximum());
}

// Returns false before anything has changed when the path is empty or no frame can be loaded.
// Inside a batch the cache may answer without looking at the file.
bool CRichEditModel::InsertPicture(const std::string& path, int number, uint32_t)
{
    Picture pic;
    pic.path = path;
    pic.number = number;
    if (path.empty() || !FrameCache::Instance().Load(path, pic.frames, pic.delays, m_batchDepth > 0) || pic.frames.empty())
        return false;
    // The first frame decides the size for the whole animation, so later frames never move the
    // text. A side over the limit shrinks both in proportion.
    QSize size = pic.frames.front().size();
    if (size.width() > kMaxPictureSide || size.height() > kMaxPictureSide)
        size.scale(kMaxPictureSide, kMaxPictureSide, Qt::KeepAspectRatio);
    // A very long, thin picture can scale down to a height of 0; one pixel keeps it present in the
    // layout.
    pic.size = size.expandedTo(QSize(1, 1));
    // A picture is animated only with exactly one delay for each frame; otherwise it stays on its
    // first frame.
    if (pic.frames.size() > 1 && pic.delays.size() == pic.frames.size())
        pic.dueMs = QDateTime::currentMSecsSinceEpoch() + pic.delays.front();
    int id = m_nextPictureId++;
    // Stored before the character is inserted, because laying out that character asks the handler
    // for the size of this id.
    m_pictures.emplace(id, std::move(pic));
    QTextCharFormat f;
    f.setObjectType(kPictureObject);
    f.setProperty(kPictureIdProperty, id);
    // Puts the picture's lower edge on the bottom of its line, which PictureRect relies on when it
    // measures upward from there.
    f.setVerticalAlignment(QTextCharFormat::AlignBottom);
    if (m_batchDepth > 0) {
        m_batchCursor.insertText(QString(QChar::ObjectReplacementCharacter), f);
    } else {
        QTextCursor c = m_edit->textCursor();
        c.insertText(QString(QChar::ObjectReplacementCharacter), f);
        m_edit->setTextCursor(c);
    }
    m_placedRevision = -1;
    if (m_batchDepth > 0)
        m_batchAnimation = true;
    else
        ScheduleAnimation();
    return true;
}

const CRichEditModel::Picture* CRichEditModel::PictureById(int id) const
{
    auto it = m_pictures.find(id);
    return it == m_pictures.end() ? nullptr : &it->second;
}

// Lists the pictures in document order with their positions; the index that callers pass to
// GetPicture and its relatives is an index into this list. The result refers to a member that a
// later call may refill, so it must not be kept across an edit.
const std::vector<CRichEditModel::Placed>& CRichEditModel::Placement() const
{
    QTextDocument* doc = m_edit->document();
    // While a step is open the list is built at each call, since the edits within one edit block
    // need not each change the revision.
    if (m_placedRevision == doc->revision() && m_stepDepth == 0)
        return m_placed;
    m_placed.clear();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            QTextFragment frag = it.fragment();
            if (!frag.isValid() || frag.charFormat().objectType() != kPictureObject)
                continue;
            int id = frag.charFormat().intProperty(kPictureIdProperty);
            // Neighbouring characters with the same format form one fragment, so one picture id
            // can stand at several positions; each gets its own entry.
            for (int k = 0; k < frag.length(); ++k)
                m_placed.push_back({static_cast<long>(frag.position() + k), id});
        }
    }
    m_placedRevision = m_stepDepth == 0 ? doc->revision() : -1;
    return m_placed;
}

// Gives the rectangle in the editor's own coordinates: document position, less the scroll offset,
// plus the viewport's origin. With the line's bottom at 300, a height of 40, a scroll of 200 and
// the viewport at 0, the top is 300 - 40 - 200 = 60. An empty rectangle means the position has no
// laid-out line.
QRect CRichEditModel::PictureRect(long cp, const Picture& pic) const
{
    QTextDocument* doc = m_edit->document();
    QTextBlock block = doc->findBlock(static_cast<int>(cp));
    if (!block.isValid())
        return QRect();
    // Asked for before the lines are read, as this call has the layout brought up to date as far
    // as the block.
    QRectF box = doc->documentLayout()->blockBoundingRect(block);
    QTextLayout* layout = block.layout();
    int rel = static_cast<int>(cp) - block.position();
    QTextLine line = layout ? layout->lineForTextPosition(rel) : QTextLine();
    if (!line.isValid())
        return QRect();
    qreal x = box.left() + line.cursorToX(rel);
    qreal bottom = box.top() + line.y() + line.height();
    QPoint scroll(m_edit->horizontalScrollBar()->value(), m_edit->verticalScrollBar()->value());
    QPoint origin = m_edit->viewport()->geometry().topLeft();
    const QSize size = (QSizeF(pic.size) * m_zoom).toSize();
    QRect rect(QPoint(static_cast<int>(x), static_cast<int>(bottom) - size.height()), size);
    return rect.translated(origin - scroll);
}

int CRichEditModel::GetPictureCount() const { return static_cast<int>(Placement().size()); }

bool CRichEditModel::GetPicture(int index, RichPictureInfo& out) const
{
    const auto& placed = Placement();
    if (index < 0 || index >= static_cast<int>(placed.size()))
        return false;
    const Picture* pic = PictureById(placed[static_cast<std::size_t>(index)].id);
    if (pic == nullptr)
        return false;
    out = RichPictureInfo();
    out.cp = placed[static_cast<std::size_t>(index)].cp;
    out.number = pic->number;
    out.path = pic->path;
    QRect r = PictureRect(out.cp, *pic);
    out.hasRect = r.isValid();
    out.left = r.left();
    out.top = r.top();
    // Right and bottom are exclusive edges: left 10 and width 40 give 50, where QRect::right()
    // would give 49.
    out.right = r.left() + r.width();
    out.bottom = r.top() + r.height();
    return true;
}

bool CRichEditModel::GetPictureAt(long cp, RichPictureInfo& out) const
{
    const auto& placed = Placement();
    for (std::size_t k = 0; k < placed.size(); ++k)
        if (placed[k].cp == cp)
            return GetPicture(static_cast<int>(k), out);
    return false;
}

// Stops a picture's animation for good, on the frame it shows now. Since the entry is found by id,
// every position with the same id stops with it.
void CRichEditModel::ClosePicture(int index)
{
    const auto& placed = Placement();
    if (index < 0 || index >= static_cast<int>(placed.size()))
        return;
    auto it = m_pictures.find(placed[static_cast<std::size_t>(index)].id);
    if (it == m_pictures.end())
        return;
    Picture& pic = it->second;
    pic.closed = true;
    if (pic.frames.size() > 1) {            // keep the frame on show, drop the others
        QImage shown = pic.frames[static_cast<std::size_t>(pic.frame)];
        pic.frames.assign(1, shown);
        pic.frame = 0;
    }
    pic.delays.clear();
}

int CRichEditModel::GetPictureFrame(int index) const
{
    const auto& placed = Placement();
    if (index < 0 || index >= static_cast<int>(placed.size()))
        return -1;
    const Picture* pic = PictureById(placed[static_cast<std::size_t>(index)].id);
    return pic ? pic->frame : -1;
}

// Moves each picture that is due by one frame and returns how many moved.
int CRichEditModel::AdvanceAnimations()
{
    qint64 now = QDateTime::currentMSecsSinceEpoch();
    int changed = 0;
    for (auto& [id, pic] : m_pictures) {
        if (pic.closed || pic.frames.size() < 2 || pic.delays.size() != pic.frames.size() || pic.dueMs > now)
            continue;
        // Wraps round: with three frames, frame 2 is followed by (2 + 1) % 3 = 0.
        pic.frame = (pic.frame + 1) % static_cast<int>(pic.frames.size());
        // Counted from now and not from the old due time, so after a delay the animation goes on
        // from where it was instead of racing through the missed frames.
        pic.dueMs = now + pic.delays[static_cast<std::size_t>(pic.frame)];
        ++changed;
    }
    // A repaint is enough: the frames share one size, so the layout does not change.
    if (changed && m_edit)
        m_edit->viewport()->update();
    return changed;
}

void CRichEditModel::ScheduleAnimation()
{
    // Finds the earliest due time; 0 stands for no animated picture at all.
    qint64 next = 0;
    for (const auto& [id, pic] : m_pictures)
        if (!pic.closed && pic.frames.size() > 1 && pic.delays.size() == pic.frames.size())
            next = next == 0 ? pic.dueMs : std::min(next, pic.dueMs);
    if (next == 0) {
        m_timer->stop();
        return;
    }
    // Between 10 and 1000 ms: an overdue frame waits 10, so the event loop is not flooded, and one
    // due in 3000 waits 1000, finds nothing to advance and is scheduled again.
    qint64 wait = std::max<qint64>(10, next - QDateTime::currentMSecsSinceEpoch());
    m_timer->start(static_cast<int>(std::min<qint64>(wait, 1000)));
}

// Gives the range as start and one past the end. It is the fragment around cp, a stretch of equal
// formatting, so a link with two colours yields only the part that holds cp.
bool CRichEditModel::LinkRangeAt(long cp, long& cpMin, long& cpMax) const
{
    if (cp < 0)
        return false;
    QTextBlock block = m_edit->document()->findBlock(static_cast<int>(cp));
    for (auto it = block.begin(); block.isValid() && !it.atEnd(); ++it) {
        QTextFragment frag = it.fragment();
        if (!frag.isValid() || cp < frag.position() || cp >= frag.position() + frag.length())
            continue;
        if (!frag.charFormat().isAnchor())
            return false;
        cpMin = frag.position();
        cpMax = frag.position() + frag.length();
        return true;
    }
    return false;
}

// Lines here and in the next methods are paragraphs; wrapping does not add to them.
int CRichEditModel::GetLineCount() const { return m_edit->document()->blockCount(); }

int CRichEditModel::LineFromChar(long cp) const
{
    // A negative position stands for the start of the selection.
    if (cp < 0) {
        long start = 0, end = 0;
        GetSel(start, end);
        cp = start;
    }
    cp = std::min(cp, GetTextLength());
    QTextBlock block = m_edit->document()->findBlock(static_cast<int>(cp));
    return block.isValid() ? block.blockNumber() : -1;
}

// A negative line means the one holding the start of the selection; a line past the last gives -1.
long CRichEditModel::LineIndex(int line) const
{
    if (line < 0)
        line = LineFromChar(-1);
    QTextBlock block = m_edit->document()->findBlockByNumber(line);
    return block.isValid() ? block.position() : -1;
}

int CRichEditModel::GetFirstVisibleLine() const
{
    return m_edit->cursorForPosition(QPoint(0, 0)).blockNumber();
}

QPoint CRichEditModel::GetScrollPos() const
{
    return QPoint(m_edit->horizontalScrollBar()->value(), m_edit->verticalScrollBar()->value());
}

void CRichEditModel::SetScrollPos(const QPoint& pos)
{
    m_edit->horizontalScrollBar()->setValue(pos.x());
    m_edit->verticalScrollBar()->setValue(pos.y());
}

void CRichEditModel::LineScroll(int lines)
{
    // The scroll bar counts pixels, so a line is taken as one line spacing of the zoomed default
    // font, whatever the real heights are. Out-of-range values are clamped by the scroll bar.
    const int step = QFontMetrics(m_edit->document()->defaultFont()).lineSpacing();
    QScrollBar* bar = m_edit->verticalScrollBar();
    bar->setValue(bar->value() + lines * std::max(1, step));
}

// 0 over 0 resets the zoom to 1. Otherwise 3 over 2 gives 1.5, while a ratio outside 0.5 to 4,
// such as 5 over 1, is refused and changes nothing.
bool CRichEditModel::SetZoom(int numerator, int denominator)
{
    double zoom = 1.0;
    if (numerator != 0 || denominator != 0) {
        if (numerator <= 0 || denominator <= 0)
            return false;
        zoom = static_cast<double>(numerator) / denominator;
        if (zoom < 0.5 || zoom > 4.0)
            return false;
    }
    if (zoom == m_zoom)
        return true;
    // The sizes in the document already contain the old zoom, so they are scaled by the ratio:
    // from 1.5 to 3 the factor is 2 and 13.5 points become 27. m_zoom is set first because
    // SetBaseFont multiplies by it.
    const double factor = zoom / m_zoom;
    m_zoom = zoom;
    ApplyZoomToDocument(factor);
    return true;
}

void CRichEditModel::ApplyZoomToDocument(double factor)
{
    QTextDocument* doc = m_edit->document();
    // The unzoomed font is remembered once. Reading the default font back at each change would
    // multiply one zoom onto another.
    if (!m_hasBaseFont) {
        m_baseFont = doc->defaultFont();
        m_hasBaseFont = true;
    }
    SetBaseFont(m_baseFont);
    // Zooming is no edit to be undone, so it runs with the history off; Qt drops the earlier steps
    // with it.
    const bool undo = doc->isUndoRedoEnabled();
    if (undo)
        doc->setUndoRedoEnabled(false);
    // Every run with a size of its own is scaled (runs without one follow the default font). The runs are
    // listed first: changing a format merges and splits the document's fragments.
    struct Run {
        int position, length;
        qreal points;
    };
    std::vector<Run> runs;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            QTextFragment frag = it.fragment();
            if (frag.isValid() && frag.charFormat().fontPointSize() > 0)
                runs.push_back({frag.position(), frag.length(), frag.charFormat().fontPointSize()});
        }
    }
    // The listed positions stay right through the loop because a change of format does not move
    // any text.
    QTextCursor c(doc);
    for (const Run& run : runs) {
        QTextCharFormat f;
        f.setFontPointSize(run.points * factor);
        c.setPosition(run.position);
        c.setPosition(run.position + run.length, QTextCursor::KeepAnchor);
        c.mergeCharFormat(f);
    }
    QTextCharFormat typed = m_edit->currentCharFormat();
    if (typed.fontPointSize() > 0 && !m_edit->textCursor().hasSelection()) {   // a selection was scaled above
        typed.setFontPointSize(typed.fontPointSize() * factor);
        m_edit->setCurrentCharFormat(typed);
    }
    if (undo)
        doc->setUndoRedoEnabled(true);
    // Picture sizes depend on the zoom without any change in their formats, so the whole document
    // is marked to be laid out again.
    doc->markContentsDirty(0, doc->characterCount());
    m_placedRevision = -1;
}

// Expects the unzoomed font, keeps it as it is and gives the document a zoomed copy: 12 pixels at
// zoom 1.5 become 18. A font sized in pixels stays so, never below 1.
void CRichEditModel::SetBaseFont(const QFont& font)
{
    m_baseFont = font;
    m_hasBaseFont = true;
    QFont zoomed = font;
    if (font.pixelSize() > 0)
        zoomed.setPixelSize(std::max(1, static_cast<int>(std::lround(font.pixelSize() * m_zoom))));
    else if (font.pointSizeF() > 0)
        zoomed.setPointSizeF(font.pointSizeF() * m_zoom);
    // Setting the default font lays out the whole document again, so an equal one is passed over.
    if (m_edit->document()->defaultFont() != zoomed)
        m_edit->document()->setDefaultFont(zoomed);
}

void CRichEditModel::SetDefaultCharFormat(const RichCharFormat& in)
{
    QFont font = m_hasBaseFont ? m_baseFont : m_edit->document()->defaultFont();
    if ((in.mask & RichCharFormat::kMaskFace) && !in.face.empty())
        font.setFamilies(toolkit::ChatFontFamilies(FromGbk(in.face)));
    // Left unzoomed, as SetBaseFont applies the zoom; the character format further down goes
    // straight into the document and so multiplies by it itself.
    if ((in.mask & RichCharFormat::kMaskSize) && in.heightTwips > 0)
        font.setPointSizeF(in.heightTwips / 20.0);
    if (in.mask & RichCharFormat::kMaskBold)
        font.setBold((in.effects & RichCharFormat::kBold) != 0);
    if (in.mask & RichCharFormat::kMaskItalic)
        font.setItalic((in.effects & RichCharFormat::kItalic) != 0);
    if (in.mask & RichCharFormat::kMaskUnderline)
        font.setUnderline((in.effects & RichCharFormat::kUnderline) != 0);
    SetBaseFont(font);
    m_hasDefaultFormat = true;
    if (in.mask & RichCharFormat::kMaskColor) {
        // The palette colours the text that has no foreground of its own.
        QPalette palette = m_edit->palette();
        const QColor color = (in.effects & RichCharFormat::kAutoColor) ? QColor(Qt::black) : FromColorRef(in.color);
        palette.setColor(QPalette::Text, color);
        m_edit->setPalette(palette);
    }
    // What is typed next, and in an edit the text already there, take the format as well.
    RichCharFormat typed = in;
    typed.mask &= ~RichCharFormat::kMaskLink;
    // Built here rather than by FromRich because an empty face is skipped, not turned into a font
    // list.
    QTextCharFormat f;
    if ((typed.mask & RichCharFormat::kMaskFace) && !typed.face.empty())
        f.setFontFamilies(toolkit::ChatFontFamilies(FromGbk(typed.face)));
    if ((typed.mask & RichCharFormat::kMaskSize) && typed.heightTwips > 0)
        f.setFontPointSize(typed.heightTwips / 20.0 * m_zoom);
    if (typed.mask & RichCharFormat::kMaskColor) {
        if (typed.effects & RichCharFormat::kAutoColor)
            f.clearForeground();
        else
            f.setForeground(FromColorRef(typed.color));
    }
    if (typed.mask & RichCharFormat::kMaskBold)
        f.setFontWeight((typed.effects & RichCharFormat::kBold) ? QFont::Bold : QFont::Normal);
    if (typed.mask & RichCharFormat::kMaskItalic)
        f.setFontItalic((typed.effects & RichCharFormat::kItalic) != 0);
    if (typed.mask & RichCharFormat::kMaskUnderline)
        f.setFontUnderline((typed.effects & RichCharFormat::kUnderline) != 0);
    if (!IsReadOnly()) {
        // A cursor of its own covers the whole text, so the user's selection is not disturbed.
        QTextCursor all(m_edit->document());
        all.select(QTextCursor::Document);
        all.mergeCharFormat(f);
    }
    m_edit->mergeCurrentCharFormat(f);
}

void CRichEditModel::SetSelectionColors(const QColor& background, const QColor& text)
{
    QPalette palette = m_edit->palette();
    // Both groups are set, so that a selection looks the same when the edit loses the focus. An
    // invalid colour leaves the current one in place.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        if (background.isValid())
            palette.setColor(group, QPalette::Highlight, background);
        if (text.isValid())
            palette.setColor(group, QPalette::HighlightedText, text);
    }
    m_edit->setPalette(palette);
}

void CRichEditModel::SetHintText(const QString& hint) { m_edit->setPlaceholderText(hint); }
QString CRichEditModel::GetHintText() const { return m_edit->placeholderText(); }

bool CRichEditModel::CanPaste() const
{
    const QClipboard* clipboard = QApplication::clipboard();
    return !IsReadOnly() && clipboard != nullptr && m_edit->canPaste();
}

bool CRichEditModel::CanUndo() const { return !IsReadOnly() && m_edit->document()->isUndoAvailable(); }
void CRichEditModel::Cut() { m_edit->cut(); }
void CRichEditModel::Copy() { m_edit->copy(); }

// Works with a separate cursor, so the selection on show stays as it is; positions outside the
// text are moved to its nearest end.
void CRichEditModel::CopyRange(long start, long end) const
{
    QTextCursor range(m_edit->document());
    range.setPosition(static_cast<int>(std::clamp(start, 0L, GetTextLength())));
    range.setPosition(static_cast<int>(std::clamp(end, 0L, GetTextLength())), QTextCursor::KeepAnchor);
    // The clipboard takes ownership of the data object.
    if (QClipboard* clipboard = QApplication::clipboard())
        clipboard->setMimeData(m_edit->MimeOf(range));
}
void CRichEditModel::Paste() { m_edit->paste(); }   // through the editor's insertion, one step

// Runs the insertion inside one edit block, which Qt undoes as a whole. Calls may nest; only the
// outermost opens and ends the block.
void CRichEditModel::InsertAsOneStep(const std::function<void()>& insert)
{
    if (m_stepDepth++ == 0) {
        m_stepCursor = QTextCursor(m_edit->document());
        m_stepCursor.beginEditBlock();
    }
    // A local guard, because the insertion may end with the editor destroyed; after that, members
    // of this object must not be touched, and this variable can still be asked.
    QPointer<CRichTextEditor> edit = m_edit;
    insert();
    if (!edit)
        return;   // the edit went with its window while the insertion ran (a box's loop): nothing is left to end
    if (--m_stepDepth > 0)
        return;
    // Ends the block on the member cursor, which ClearText may have replaced during the insertion.
    m_stepCursor.endEditBlock();
    m_stepCursor = QTextCursor();
    m_placedRevision = -1;
    // Qt joins an insertion to the undo step before it only while the document counts as changed since it
    // was last marked unchanged: marked here, the typing that follows starts a step of its own.
    m_edit->document()->setModified(false);
}
void CRichEditModel::Undo() { m_edit->undo(); }
void CRichEditModel::SelectAll() { m_edit->selectAll(); }
bool CRichEditModel::HasSelection() const { return m_edit->textCursor().hasSelection(); }

bool CRichEditModel::OnPaste(const RichPaste& paste) { return m_pasteHook && m_pasteHook(paste); }

// Asks the file itself, since the decoded frames do not keep their format; the result is empty
// when the file can no longer be read. Both spellings of JPEG are given as "jpeg", so callers
// compare with one name.
std::string CRichEditModel::GetPictureFormat(int index) const
{
    RichPictureInfo info;
    if (!GetPicture(index, info))
        return std::string();
    QImageReader reader(QString::fromStdU16String(platform::GbkToUtf16(info.path)).replace('\\', '/'));
    QByteArray format = reader.format().toLower();
    if (format == "jpg")
        format = "jpeg";
    return format.toStdString();
}

// The extension of the target picks the format, whatever its case: "a.b.JPG" is written as jpeg.
// Anything but gif, png, jpeg and bmp is refused.
bool CRichEditModel::SavePicture(int index, const std::string& gbkPath) const
{
    RichPictureInfo info;
    const auto& placed = Placement();
    if (!GetPicture(index, info) || gbkPath.empty())
        return false;
    const Picture* pic = PictureById(placed[static_cast<std::size_t>(index)].id);
    const QString target = QString::fromStdU16String(platform::GbkToUtf16(gbkPath));
    QString ext = target.section('.', -1).toLower();
    if (ext == "jpg")
        ext = "jpeg";
    if (ext == "gif") {
        // Only a GIF is saved as a GIF, copied whole so that it keeps all its frames.
        if (GetPictureFormat(index) != "gif")
            return false;
        const QString source = QString::fromStdU16String(platform::GbkToUtf16(info.path)).replace('\\', '/');
        QFile::remove(target);
        return QFile::copy(source, target);
    }
    if (ext != "png" && ext != "jpeg" && ext != "bmp")
        return false;
    // The whole first frame at its own size (the shown one may be scaled down).
    QImage image(QString::fromStdU16String(platform::GbkToUtf16(info.path)).replace('\\', '/'));
    // When the file can no longer be read, the frame still in memory is saved instead.
    if (image.isNull() && pic != nullptr && !pic->frames.empty())
        image = pic->frames.front();
    if (image.isNull())
        return false;
    // Drops the alpha channel, which JPEG cannot hold; PNG keeps it.
    if (ext != "png")
        image = image.convertToFormat(QImage::Format_RGB32);
    QImageWriter writer(target, ext.toLatin1());
    return writer.write(image);
}

#include "CRichEditModel.moc"
