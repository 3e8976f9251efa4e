#include "controls/CQDRichEdit.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <climits>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "controls/CQDGifImage.h"
#include "data/CVLTDataManager.h"
#include "data/CVLTFaceList.h"
#include "data/CVLTPictureCache.h"
#include "foundation/CQDLogManager.h"
#include "foundation/strCoding.h"
#include "platform/Cp936.h"
#include "platform/FileSystem.h"
#include "toolkit/CRichEditModel.h"
#include "toolkit/CRichEditUI.h"

namespace {

// Pictures inside rich edits are decoded with the program's bounded decoder (caps, 100 ms delays).
bool LoadPictureFrames(const std::string& path, std::vector<QImage>& frames, std::vector<int>& delays)
{
    CQDGifImage image;
    if (!image.Load(path))
        return false;
    for (unsigned i = 0; i < image.GetFrameCount(); ++i) {
        frames.push_back(image.GetFrameImage(static_cast<int>(i)));
        if (image.IsAnimated())
            delays.push_back(image.GetFrameDelay(static_cast<int>(i)));
    }
    return true;
}
const bool kPictureLoaderInstalled = (CRichEditModel::SetPictureLoader(&LoadPictureFrames), true);

bool IsLeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

// Finds s in text from `from`, only where a character starts (never inside a double-byte character).
std::size_t FindAt(const std::string& text, std::size_t from, std::string_view s)
{
    std::size_t i = from;
    while (i < text.size()) {
        if (text.compare(i, s.size(), s) == 0)
            return i;
        i += (IsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size()) ? 2 : 1;
    }
    return std::string::npos;
}

// Cuts a GBK text to at most max bytes without splitting a character.
std::string CutGbk(const std::string& text, std::size_t max)
{
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t step = (IsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size()) ? 2 : 1;
        if (i + step > max)
            break;
        i += step;
    }
    return text.substr(0, i);
}

const std::string& Gbk(const char* utf8)
{
    static std::map<const char*, std::string> cache;
    auto it = cache.find(utf8);
    if (it == cache.end())
        it = cache.emplace(utf8, platform::Utf8StdToGbk(utf8)).first;
    return it->second;
}

std::string ResolvedNative(const std::string& gbkPath)
{
    std::error_code ec;
    auto p = std::filesystem::weakly_canonical(std::filesystem::path(platform::ToNativePath(gbkPath)), ec);
    return ec ? std::string() : p.string();
}

// A folder resolved, remembered once it exists: the program's folders and the user's picture cache stay
// where they are while the program runs, and resolving walks every part of the path.
std::string ResolvedFolder(const std::string& gbkFolder)
{
    if (gbkFolder.empty())
        return std::string();
    static std::mutex lock;
    static std::unordered_map<std::string, std::string> folders;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (auto it = folders.find(gbkFolder); it != folders.end())
            return it->second;
    }
    std::string resolved = ResolvedNative(gbkFolder);
    std::error_code ec;
    if (!resolved.empty() && std::filesystem::is_directory(resolved, ec)) {
        std::lock_guard<std::mutex> guard(lock);
        if (folders.size() >= 256)
            folders.clear();
        folders[gbkFolder] = resolved;
    }
    return resolved;
}

// Whether a resolved path lies strictly inside a resolved folder.
bool InsideResolved(const std::string& p, const std::string& f)
{
    if (p.empty() || f.empty())
        return false;
    return p.size() > f.size() + 1 && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/';
}

}  // namespace

bool CQDRichEdit::IsInsideFolder(const std::string& gbkPath, const std::string& gbkFolder)
{
    if (gbkFolder.empty())
        return false;
    return InsideResolved(ResolvedNative(gbkPath), ResolvedFolder(gbkFolder));
}

namespace {

// One run of text in the font given, a link only when said (the text itself is not looked at).
void InsertRunAs(IRichEditText* edit, const std::string& text, const CQDFontInfo* font, bool link, int indent,
                 bool undoable)
{
    RichTextRun run = CQDRichEdit::RunOf(font, link);
    run.startIndentTwips = indent;
    run.undoable = undoable;
    edit->InsertRun(text, run);
}

// The thumbnails found for cached pictures, by cache folder, month and name: a page of history shows the
// same pictures again and again, and finding one looks at several files. One that is gone when it is
// shown is looked for again.
class ThumbnailPaths {
public:
    static ThumbnailPaths& Instance()
    {
        static ThumbnailPaths paths;
        return paths;
    }
    std::string Find(const std::string& key)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_paths.find(key);
        return it == m_paths.end() ? std::string() : it->second;
    }
    void Keep(const std::string& key, const std::string& path)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_paths.size() >= 4096)
            m_paths.clear();
        m_paths[key] = path;
    }
    void Forget(const std::string& key)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_paths.erase(key);
    }

private:
    std::mutex m_lock;
    std::unordered_map<std::string, std::string> m_paths;
};

std::string SystemPicture(const char* file)
{
    return GetDataManager().GetProgramDir() + "/users/System/Picture/" + file;
}

std::string FontText(const CQDFontInfo* font)
{
    if (font == nullptr)
        return "none";
    return CVLTDataManager::FontInfoToMsgFontText(*font);
}

// The walk over one text: the pending run, the handlers, and where the current line began.
class MessageWalk {
public:
    MessageWalk(IRichEditText* edit, bool inputMode, const std::string& text, const CQDFontInfo* font, int picType,
                int indent, const std::string& month, bool trusted)
        : m_edit(edit), m_input(inputMode), m_text(text), m_font(font ? *font : CQDFontInfo()),
          m_fontGiven(font != nullptr), m_picType(picType), m_indent(indent), m_month(month), m_trusted(trusted)
    {
    }

    void Run()
    {
        const bool balanced = CQDRichEdit::IsBracketBalanced(m_text.c_str()) != 0;
        std::size_t i = 0;
        const std::size_t n = m_text.size();
        while (i < n) {
            unsigned char c = static_cast<unsigned char>(m_text[i]);
            if (IsLeadByte(c) && i + 1 < n) {
                m_run.append(m_text, i, 2);
                i += 2;
                continue;
            }
            if (c == '\r' || c == '\n') {
                Flush();
                CQDRichEdit::AddText(m_edit, m_input, "\r\n", Font(), m_indent);
                m_edit->EndDown();
                m_lineStart = i + 1;
                ++i;
                continue;
            }
            if ((c == ' ' && (m_indent != 0 || m_input)) || c == '\t') {
                Piece(m_run);
                m_run.clear();
                Piece(std::string(1, static_cast<char>(c)));
                ++i;
                continue;
            }
            if (c == '/' || c == '{' || c == '<' || (c == '[' && balanced)) {
                long end = TryToken(i);
                if (end > static_cast<long>(i)) {
                    i = static_cast<std::size_t>(end) + 1;
                    continue;
                }
                if (end >= 0) {       // taken without an end after its start: show it as text instead
                    char line[1024];
                    std::snprintf(line, sizeof line, "CQDRichEdit::AddMsg error lpText:[%s] pFont:[%s] nEditPicType:[%d]",
                                  m_text.c_str(), FontText(m_fontGiven ? &m_font : nullptr).c_str(), m_picType);
                    CQDLogManager::WriteLog(1, "%s", line);
                }
            }
            m_run.push_back(static_cast<char>(c));
            ++i;
        }
        Flush();
    }

private:
    const CQDFontInfo* Font() const { return m_fontGiven || !m_input ? &m_font : nullptr; }

    // Puts the pending word and the plain text gathered before it into the edit.
    void Flush()
    {
        Piece(m_run);
        m_run.clear();
        InsertPlain();
    }

    void InsertPlain()
    {
        if (m_plain.empty())
            return;
        InsertRunAs(m_edit, m_plain, &m_font, false, m_indent, false);
        m_plain.clear();
    }

    // A word, a space or a tab in the message's font. A view gathers the pieces that are no web address
    // and inserts them as one run when something else comes (each piece is still looked at on its own, so
    // that an address between spaces is a link); an input takes each piece as it comes.
    void Piece(const std::string& piece)
    {
        if (piece.empty())
            return;
        if (m_input) {
            CQDRichEdit::AddText(m_edit, true, piece, Font(), m_indent);
        } else if (strCoding::IsUrl(piece)) {
            InsertPlain();
            CQDRichEdit::InsertText(m_edit, piece, &m_font, true, m_indent, false);
        } else {
            m_plain += piece;
        }
    }

    char At(std::size_t i) const { return i < m_text.size() ? m_text[i] : '\0'; }

    // -1: declined; else the position of the token's last byte.
    long TryToken(std::size_t i)
    {
        char a = At(i + 1);
        switch (m_text[i]) {
        case '/':
            if (a == 'f' || a == 's')
                return SlashFace(i);
            if (a == 'c')
                return PicturePath(i);
            return -1;
        case '{':
            return a == '#' ? BracedFace(i) : -1;
        case '<':
            return a == '#' ? CachedPicture(i) : -1;
        case '[':
            if (a == '#')
                return Link(i);
            if (a == '@')
                return Mention(i);
            if (a == '[' && At(i + 2) == '@')
                return Quote(i);
            return -1;
        default:
            return -1;
        }
    }

    long InsertFace(int number)
    {
        CVLTFaceInfo* face = GetDataManager().GetFaceList().GetFace(number);
        if (face == nullptr)
            return -1;
        Flush();
        CQDRichEdit::InsertFaceImage(m_edit, m_input, face->m_strFileName, number, m_indent);
        return 0;
    }

    // The text of the `["..."]` argument behind the two-byte token head at i, and where its `"]` stands;
    // false when either bracket is missing.
    bool QuotedArgument(std::size_t i, std::string& text, std::size_t& close) const
    {
        const std::size_t open = FindAt(m_text, i + 2, "[\"");
        if (open == std::string::npos)
            return false;
        close = FindAt(m_text, open + 2, "\"]");
        if (close == std::string::npos)
            return false;
        text = m_text.substr(open + 2, close - open - 2);
        return true;
    }

    // The face whose number stands between the markers (from `from` on) inserted: `last` (the token's last
    // byte), else -1.
    long FaceByNumber(std::size_t from, const char* begin, const char* end, std::size_t last)
    {
        const int number = CVLTDataManager::GetMidStringInt(m_text.substr(from, last + 1 - from).c_str(), begin, end, -1);
        if (number < 0 || InsertFace(number) < 0)
            return -1;
        return static_cast<long>(last);
    }

    long SlashFace(std::size_t i)
    {
        std::string number;
        std::size_t close = 0;
        if (!QuotedArgument(i, number, close))
            return -1;
        return FaceByNumber(i + 2, "[\"", "\"]", close + 1);
    }

    long BracedFace(std::size_t i)
    {
        const std::size_t close = FindAt(m_text, i + 2, "#}");
        if (close == std::string::npos)
            return -1;
        return FaceByNumber(i, "{#", "#}", close + 1);
    }

    long PicturePath(std::size_t i)
    {
        std::string quoted;
        std::size_t close = 0;
        if (!QuotedArgument(i, quoted, close))
            return -1;
        std::string path = CutGbk(quoted, 259);
        CVLTPictureCache& cache = GetDataManager().GetPictureCache();
        std::string month = CVLTDataManager::GetMidString(path.c_str(), "/ImageCache/", "/Tmp/");
        std::string name;
        if (!month.empty())
            name = CVLTDataManager::GetMidString(path.c_str(), ("ImageCache/" + month + "/Tmp/").c_str(), ".");
        else
            name = CVLTDataManager::GetMidString(path.c_str(), "ImageCache/Tmp/", ".");
        if (name.empty())
            name = CVLTDataManager::GetMidString(path.c_str(), "/Tmp/", ".");
        std::string picture;
        if (name.empty())
            picture = path;
        else
            picture = cache.GetImageCacheFilePath(name, month, true);
        if (picture.empty())
            return -1;
        // Only the program's own marker of a picture the user chose may name a file outside the program's
        // pictures and the picture cache; in any other text (a peer's, or text the user typed or pasted) the
        // marker stays text, so that no message makes the program read a file from anywhere on the disk.
        if ((!m_input || !m_trusted) && !CQDRichEdit::IsShownPicturePath(picture))
            return -1;
        if (!platform::FileExists(picture))
            return -1;
        Flush();
        CQDRichEdit::InsertFaceImage(m_edit, m_input, picture, -1, m_indent);
        return static_cast<long>(close + 1);
    }

    long CachedPicture(std::size_t i)
    {
        static const std::string kOpen = "<#pic=";
        if (m_text.compare(i, kOpen.size(), kOpen) != 0)
            return -1;
        std::size_t close = FindAt(m_text, i + 2, ">");
        if (close == std::string::npos || close < i + kOpen.size())
            return -1;
        std::string name = m_text.substr(i + kOpen.size(), close - i - kOpen.size());
        if (name.empty())
            return -1;
        CVLTPictureCache& cache = GetDataManager().GetPictureCache();
        std::string picture;
        std::string thumbnailKey;           // a display's thumbnail, found before
        const char* standBy = m_picType == CQDRichEdit::kChatView ? "waitpic.gif" : "pic_break.png";
        auto lookUp = [&] {
            std::string found = m_input ? cache.GetImageCacheFilePath(name, m_month, true)
                                        : cache.GetPictureThumbPath(name, m_month, true);
            if (!m_input && !found.empty())
                ThumbnailPaths::Instance().Keep(thumbnailKey, found);
            return found.empty() ? SystemPicture(standBy) : found;
        };
        if (CVLTPictureCache::IsPictureName(name)) {
            int state = cache.GetPictureState(name);
            if (state == 0) {
                picture = SystemPicture(standBy);
            } else if (state > 1) {
                picture = SystemPicture("pic_break.png");
            } else {
                thumbnailKey = cache.GetRoot() + '\n' + m_month + '\n' + name;
                picture = m_input ? std::string() : ThumbnailPaths::Instance().Find(thumbnailKey);
                if (picture.empty()) {
                    picture = lookUp();
                    thumbnailKey.clear();
                }
            }
        } else if (CQDRichEdit::IsInsideFolder(name, cache.GetRoot() + "/Icon") && platform::FileExists(name)) {
            picture = name;                 // a pasted file's icon, shown from the user's own folder only
        } else {
            return -1;
        }
        Flush();
        CQDRichEdit::SetLineSpacing(m_edit, 1.0f);
        if (CQDRichEdit::InsertFaceImage(m_edit, m_input, picture, -1, m_indent) == 0 && !thumbnailKey.empty()) {
            ThumbnailPaths::Instance().Forget(thumbnailKey);
            CQDRichEdit::InsertFaceImage(m_edit, m_input, lookUp(), -1, m_indent);
        }
        return static_cast<long>(close);
    }

    long Mention(std::size_t i)
    {
        std::size_t close = FindAt(m_text, i + 2, "]");
        if (close == std::string::npos)
            return -1;
        std::string name = m_text.substr(i + 2, close - i - 2);
        if (name.empty())
            return -1;
        Flush();
        if (m_input) {
            m_edit->ReplaceSel(CutGbk("[@" + name + "]", 62), false);
        } else {
            CQDFontInfo red = m_font;
            red.colour = CQDRichEdit::kRed;
            CQDRichEdit::InsertText(m_edit, "@", &red, false, m_indent, false);
            CQDRichEdit::InsertText(m_edit, name, &red, true, m_indent, false);
            CQDRichEdit::InsertText(m_edit, " ", &red, false, m_indent, false);
        }
        return static_cast<long>(close);
    }

    // "[[@name]: quoted]" then LF, 30 '-', LF as the chat window writes a quote. The quote ends at the
    // ']' that the separator follows; without a separator at the first ']' followed by a line break; else
    // it is no quote. The rest of the message is never swallowed.
    long Quote(std::size_t i)
    {
        std::size_t nameEnd = FindAt(m_text, i + 3, "]");
        if (nameEnd == std::string::npos)
            return -1;
        std::string name = m_text.substr(i + 3, nameEnd - i - 3);
        std::size_t colon = FindAt(m_text, i, "]: ");
        if (colon == std::string::npos)
            return -1;
        std::size_t start = colon + 3;
        static const std::string kSeparator = "]\n" + std::string(30, '-') + "\n";
        std::size_t end = FindAt(m_text, start, kSeparator);
        if (end == std::string::npos) {
            std::size_t a = FindAt(m_text, start, "]\n");
            std::size_t b = FindAt(m_text, start, "]\r");
            end = std::min(a, b);
        }
        if (end == std::string::npos || end <= start || name.empty())
            return -1;
        Flush();
        if (m_input)
            return -1;
        std::string quoted = m_text.substr(start, end - start);
        CQDFontInfo grey = m_font;
        grey.colour = CQDRichEdit::kGrey;
        CQDFontInfo red = m_font;
        red.colour = CQDRichEdit::kRed;
        CQDRichEdit::InsertText(m_edit, "[", &grey, false, m_indent, false);
        CQDRichEdit::InsertText(m_edit, "@", &red, false, m_indent, false);
        CQDRichEdit::InsertText(m_edit, name, &grey, true, m_indent, false);
        CQDRichEdit::InsertText(m_edit, CutGbk(": " + quoted + "]", 7998), &grey, false, m_indent, false);
        return static_cast<long>(end);
    }

    void InsertLink(const std::string& text, const std::string& value)
    {
        CQDRichEdit::InsertText(m_edit, text, &m_font, true, m_indent, false);
        long start = 0, end = 0;
        m_edit->GetSel(start, end);
        CVLTDataManager& dm = GetDataManager();
        dm.AddToLinkFileMap(CQDRichEdit::MakeLinkId(m_edit, end), value);
        std::string prefix = CQDRichEdit::MakeLinkId(m_edit, 0);
        prefix.resize(prefix.size() - 1);               // "<name>:<instance>-"
        m_edit->SetClearedHandler([prefix] { GetDataManager().DelFromLinkFileMapByPrefix(prefix); });
    }

    long Link(std::size_t i)
    {
        std::size_t close = FindAt(m_text, i + 2, "]");
        if (close == std::string::npos)
            return -1;
        std::string word = m_text.substr(i + 2, close - i - 2);
        if (word == "file" && m_trusted) {
            std::string line = m_text.substr(m_lineStart, i - m_lineStart);
            Flush();
            InsertLink(Gbk("打开文件"), line);
            CQDRichEdit::InsertText(m_edit, " ", &m_font, false, m_indent, false);
            InsertLink(Gbk("打开文件夹"), line);
        } else if (word.compare(0, 5, "share") == 0) {
            Flush();
            InsertLink(Gbk("下载"), word);
            CQDRichEdit::InsertText(m_edit, " ", &m_font, false, m_indent, false);
            InsertLink(Gbk("查看全部"), word);
        } else if (word.compare(0, 5, "album") == 0) {
            Flush();
            InsertLink(Gbk("浏览图片"), word);
        } else {
            return -1;
        }
        return static_cast<long>(close);
    }

    IRichEditText* m_edit;
    bool m_input;
    const std::string& m_text;
    CQDFontInfo m_font;
    bool m_fontGiven;
    int m_picType;
    int m_indent;
    std::string m_month;
    bool m_trusted;
    std::string m_run;
    std::string m_plain;            // pieces that are no link, not yet inserted
    std::size_t m_lineStart = 0;
};

}  // namespace

void CQDRichEdit::AddMsg(IRichEditText* edit, bool inputMode, const char* lpText, const CQDFontInfo* pFont,
                         int nEditPicType, int indent, const char* month, bool trustedText)
{
    if (edit == nullptr || lpText == nullptr || *lpText == '\0')
        return;
    std::string text = lpText;
    std::string monthText = month ? month : "";
    RichEditBatch batch(edit);                  // the message's runs and pictures in one change
    MessageWalk(edit, inputMode, text, pFont, nEditPicType, indent, monthText, trustedText).Run();
}

void CQDRichEdit::AddText(IRichEditText* edit, bool inputMode, const std::string& text, const CQDFontInfo* font,
                          int indent)
{
    if (edit == nullptr || text.empty())
        return;
    if (inputMode)
        edit->ReplaceSel(text, false);
    else
        InsertText(edit, text, font, false, indent, false);
}

void CQDRichEdit::InsertText(IRichEditText* edit, const std::string& text, const CQDFontInfo* font, bool link,
                             int indent, bool undoable)
{
    if (edit == nullptr)
        return;
    InsertRunAs(edit, text, font, link || strCoding::IsUrl(text), indent, undoable);
}

void CQDRichEdit::SetDefaultFont(IRichEditText* edit, const CQDFontInfo* font)
{
    if (edit == nullptr || font == nullptr)
        return;
    RichCharFormat cf;
    cf.mask = RichCharFormat::kMaskColor | RichCharFormat::kMaskBold | RichCharFormat::kMaskItalic |
              RichCharFormat::kMaskUnderline;
    if (!font->faceName.empty()) {
        cf.face = CutGbk(font->faceName, 31);
        cf.mask |= RichCharFormat::kMaskFace;
    }
    if (font->size > 0) {
        cf.heightTwips = font->size * 20;
        cf.mask |= RichCharFormat::kMaskSize;
    }
    cf.color = font->colour;
    if (font->bold != 0)
        cf.effects |= RichCharFormat::kBold;
    if (font->italic != 0)
        cf.effects |= RichCharFormat::kItalic;
    if (font->underline != 0)
        cf.effects |= RichCharFormat::kUnderline;
    edit->SetDefaultCharFormat(cf);
}

RichTextRun CQDRichEdit::RunOf(const CQDFontInfo* font, bool link)
{
    CQDFontInfo fallback;
    if (font == nullptr)
        font = &fallback;
    RichTextRun run;
    if (!font->faceName.empty())
        run.face = CutGbk(font->faceName, 31);
    run.heightTwips = font->size > 0 ? font->size * 20 : 0;
    run.color = font->colour;
    run.bold = font->bold != 0;
    run.italic = font->italic != 0;
    run.underline = font->underline != 0;
    run.link = link;
    return run;
}

void CQDRichEdit::SetSelFont(IRichEditText* edit, const CQDFontInfo* font, bool link)
{
    if (edit == nullptr)
        return;
    edit->SetSelParaFormat(RichTextRun::Spacing(edit->GetSelParaFormat()));
    edit->SetSelCharFormat(RunOf(font, link).Over(edit->GetSelCharFormat()));
}

void CQDRichEdit::SetLineSpacing(IRichEditText* edit, float lines)
{
    if (edit == nullptr)
        return;
    RichParaFormat para;
    para.mask = RichParaFormat::kMaskLineSpacing;
    para.lineSpacingRule = 5;
    para.lineSpacing = static_cast<int32_t>(lines * 20);
    edit->SetSelParaFormat(para);
}

void CQDRichEdit::ColourLines(CRichEditUI* view, int firstLine, int lastLine, uint32_t colour, bool background)
{
    QTextDocument* doc = view ? view->GetDocument() : nullptr;
    if (!doc) return;
    const QTextBlock first = doc->findBlockByNumber(firstLine);
    const QTextBlock last = doc->findBlockByNumber(lastLine);
    if (!first.isValid() || !last.isValid()) return;
    QTextCursor cursor(doc);
    cursor.setPosition(first.position());
    cursor.setPosition(last.position() + last.length() - 1, QTextCursor::KeepAnchor);
    const QColor rgb(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
    QTextCharFormat format;
    if (background) format.setBackground(rgb);
    else format.setForeground(rgb);
    cursor.mergeCharFormat(format);
}

void CQDRichEdit::SetStartIndent(IRichEditText* edit, int indentTwips)
{
    if (edit == nullptr)
        return;
    RichParaFormat para;
    para.mask = RichParaFormat::kMaskStartIndent;
    para.startIndentTwips = indentTwips;
    edit->SetSelParaFormat(para);
}

int CQDRichEdit::InsertFaceImage(IRichEditText* edit, bool inputMode, const std::string& path, int number, int indent)
{
    if (edit == nullptr || path.empty())
        return 0;
    if (!inputMode)
        SetStartIndent(edit, indent);
    return InsertFace(edit, path, number, 0xFFFFFF, 1, 40);
}

int CQDRichEdit::InsertFace(IRichEditText* edit, const std::string& path, int number, uint32_t bkColor, int, int)
{
    // Only local files are shown: a picture named by a web address is never fetched from a chat text (the
    // edit takes plain files only). A missing file is no failure to report.
    if (edit == nullptr || path.empty() || path.compare(0, 7, "http://") == 0)
        return 0;
    if (!edit->InsertPicture(path, number, bkColor)) {
        if (platform::FileExists(path))
            CQDLogManager::WriteLog(1, "CQDRichEdit::InsertFace fail!");
        return 0;
    }
    return 1;
}

void CQDRichEdit::GetEditMsgText(IRichEditText* edit, std::string& out)
{
    if (edit == nullptr)
        return;
    std::u16string text = edit->GetRichText();
    std::string result;
    std::size_t taken = 0;
    int count = edit->GetPictureCount();
    std::vector<RichPictureInfo> pictures;
    for (int k = 0; k < count; ++k) {
        RichPictureInfo info;
        if (edit->GetPicture(k, info) && info.cp >= 0 && static_cast<std::size_t>(info.cp) < text.size())
            pictures.push_back(info);
    }
    std::sort(pictures.begin(), pictures.end(), [](const auto& a, const auto& b) { return a.cp < b.cp; });
    // A U+FFFC that is no picture of the edit (pasted text from elsewhere) shows nothing and has no GBK
    // form: it is left out rather than sent as "?".
    auto textOf = [&text](std::size_t from, std::size_t count) {
        std::u16string part = text.substr(from, count);
        part.erase(std::remove(part.begin(), part.end(), u'\uFFFC'), part.end());
        return platform::Utf16ToGbk(part);
    };
    for (const RichPictureInfo& pic : pictures) {
        std::size_t cp = static_cast<std::size_t>(pic.cp);
        if (cp > taken)
            result += textOf(taken, cp - taken);
        taken = cp + 1;
        if (pic.number != -1) {
            result += "{#" + std::to_string(pic.number) + "#}";
        } else if (pic.path.find("/ImageCache/Icon") != std::string::npos) {
            result += "<#pic=" + pic.path + ">";
        } else {
            std::string md5 = CVLTPictureCache::GetFileMD5(pic.path);
            if (!md5.empty())
                result += "<#pic=" + md5 + ">";
        }
    }
    if (taken < text.size())
        result += textOf(taken, std::u16string::npos);
    out = result;
}

int CQDRichEdit::HitTestImageOle(IRichEditText* edit, int x, int y, int* index, RichPictureInfo* info)
{
    if (index)
        *index = -1;
    if (edit == nullptr)
        return 0;
    int count = edit->GetPictureCount();
    for (int k = 0; k < count; ++k) {
        RichPictureInfo pic;
        if (!edit->GetPicture(k, pic) || !pic.hasRect)
            continue;
        if (x >= pic.left && x < pic.right && y >= pic.top && y < pic.bottom) {
            if (index)
                *index = k;
            if (info)
                *info = pic;
            return 1;
        }
    }
    return 0;
}

int CQDRichEdit::CloseImageOles(IRichEditText* edit)
{
    // Every picture is stopped, also one that was never laid out (its rectangle unknown).
    if (edit != nullptr)
        for (int k = 0, n = edit->GetPictureCount(); k < n; ++k)
            edit->ClosePicture(k);
    return 0;
}

int CQDRichEdit::IsBracketBalanced(const char* text)
{
    if (text == nullptr)
        return 1;
    long open = 0, close = 0;
    for (const char* p = text; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (IsLeadByte(c) && p[1] != '\0') {
            ++p;
            continue;
        }
        if (c == '[')
            ++open;
        else if (c == ']')
            ++close;
    }
    return open == close ? 1 : 0;
}

std::string CQDRichEdit::MakeLinkId(const IRichEditText* edit, long cpEnd)
{
    if (edit == nullptr)
        return "";
    char id[128];
    std::snprintf(id, sizeof id, "%s:%llu-%ld", edit->GetRichName().c_str(),
                  static_cast<unsigned long long>(edit->GetInstanceId()), cpEnd);
    return id;
}

bool CQDRichEdit::IsStandInPicture(const std::string& path)
{
    return path == SystemPicture("waitpic.gif") || path == SystemPicture("pic_break.png");
}

bool CQDRichEdit::IsShownPicturePath(const std::string& path)
{
    if (path.empty() || path.find("://") != std::string::npos)
        return false;
    CVLTDataManager& dm = GetDataManager();
    const std::string resolved = ResolvedNative(path);
    return InsideResolved(resolved, ResolvedFolder(dm.GetProgramDir() + "/users/System/Picture")) ||
           InsideResolved(resolved, ResolvedFolder(dm.GetPictureCache().GetRoot()));
}
