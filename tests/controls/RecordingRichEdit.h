// RecordingRichEdit — a rich-edit double for the message code's tests: a plain model document (UTF-16
// text with '\r' for each paragraph mark and U+FFFC for each picture, a selection) that records what was
// formatted how. Each "run" is the text selected when a character format was applied, with that format
// and the start indent applied just before it; pictures are recorded with their path, number and indent.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/Cp936.h"
#include "platform/FileSystem.h"
#include "toolkit/IRichEditText.h"

namespace testing_support {

struct RecordedRun {
    std::string text;           // UTF-8
    RichCharFormat format;
    int indent = -1;
    bool Link() const { return (format.effects & RichCharFormat::kLink) != 0; }
};

struct RecordedPicture {
    std::string path;
    int number = -1;
    int indent = -1;
    int lineSpacing = -1;
    long cp = -1;
    bool closed = false;
    RichPictureInfo info;
};

class RecordingRichEdit : public IRichEditText {
public:
    explicit RecordingRichEdit(std::string name = "ShowEdit", uint64_t id = 1) : m_name(std::move(name)), m_id(id) {}
    ~RecordingRichEdit() override
    {
        if (m_cleared)
            m_cleared();
    }

    // What was inserted, in order: formatted runs by their text, "\\n" for a line break, "[picN]" for a
    // picture with emoticon number N (UTF-8).
    std::string Script() const
    {
        std::string out;
        for (const auto& item : order) {
            if (!out.empty())
                out += "|";
            if (item.first == 'r')
                out += runs[item.second].text;
            else if (item.first == 'b')
                out += "\\n";
            else
                out += "[pic" + std::to_string(pictures[item.second].number) + "]";
        }
        return out;
    }
    std::string Utf8Text() const
    {
        std::string out;
        for (char16_t c : m_text)
            out += c == u'\r' ? std::string("\\n") : c == 0xFFFC ? std::string("#") : platform::Utf16ToUtf8Std(std::u16string(1, c));
        return out;
    }
    void Clear()
    {
        m_text.clear();
        m_selStart = m_selEnd = 0;
        runs.clear();
        pictures.clear();
        order.clear();
        if (m_cleared)
            m_cleared();
    }

    std::string GetRichName() const override { return m_name; }
    uint64_t GetInstanceId() const override { return m_id; }
    void SetDefaultCharFormat(const RichCharFormat& format) override { defaultFormat = format; }
    RichCharFormat defaultFormat;
    long GetTextLength() const override { return static_cast<long>(m_text.size()); }
    std::u16string GetRichText() const override { return m_text; }
    void GetSel(long& start, long& end) const override
    {
        start = m_selStart;
        end = m_selEnd;
    }
    void SetSel(long start, long end) override
    {
        long n = static_cast<long>(m_text.size());
        m_selStart = std::clamp(start, 0L, n);
        m_selEnd = std::clamp(end, m_selStart, n);
    }
    void ReplaceSel(std::string_view gbk, bool) override
    {
        std::u16string text = platform::GbkToUtf16(gbk);
        std::u16string model;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            model.push_back(text[i] == u'\n' ? u'\r' : text[i]);
        }
        Replace(model);
        if (model == u"\r")
            order.push_back({'b', 0});
    }
    RichCharFormat GetSelCharFormat() const override { return m_char; }
    void SetSelCharFormat(const RichCharFormat& f) override
    {
        m_char = f;
        RecordedRun r;
        r.text = platform::Utf16ToUtf8Std(m_text.substr(static_cast<std::size_t>(m_selStart),
                                                        static_cast<std::size_t>(m_selEnd - m_selStart)));
        r.format = f;
        r.indent = m_indent;
        if (r.text == "\r")       // the paragraph mark of a line break: listed by ReplaceSel
            return;
        runs.push_back(r);
        order.push_back({'r', runs.size() - 1});
    }
    RichParaFormat GetSelParaFormat() const override { return m_para; }
    void SetSelParaFormat(const RichParaFormat& f) override
    {
        if (f.mask & RichParaFormat::kMaskStartIndent)
            m_indent = f.startIndentTwips;
        if (f.mask & RichParaFormat::kMaskLineSpacing)
            m_lineSpacing = f.lineSpacing;
        m_para = f;
    }
    void EndDown() override { ++endDowns; }
    bool InsertPicture(const std::string& path, int number, uint32_t) override
    {
        if (!platform::FileExists(path))      // plain files only, as the real edit
            return false;
        long cp = m_selStart;
        Replace(std::u16string(1, char16_t(0xFFFC)));
        for (auto& p : pictures)
            if (p.cp >= cp)
                ++p.cp;
        RecordedPicture pic;
        pic.path = path;
        pic.number = number;
        pic.indent = m_indent;
        pic.lineSpacing = m_lineSpacing;
        pic.cp = cp;
        pic.info.cp = cp;
        pic.info.number = number;
        pic.info.path = path;
        pictures.push_back(pic);
        order.push_back({'p', pictures.size() - 1});
        return true;
    }
    int GetPictureCount() const override { return static_cast<int>(pictures.size()); }
    bool GetPicture(int index, RichPictureInfo& out) const override
    {
        if (index < 0 || index >= static_cast<int>(pictures.size()))
            return false;
        out = pictures[static_cast<std::size_t>(index)].info;
        out.cp = pictures[static_cast<std::size_t>(index)].cp;
        return true;
    }
    bool GetPictureAt(long cp, RichPictureInfo& out) const override
    {
        for (int k = 0; k < GetPictureCount(); ++k)
            if (pictures[static_cast<std::size_t>(k)].cp == cp)
                return GetPicture(k, out);
        return false;
    }
    void ClosePicture(int index) override { pictures.at(static_cast<std::size_t>(index)).closed = true; }
    void SetClearedHandler(std::function<void()> handler) override { m_cleared = std::move(handler); }

    std::vector<RecordedRun> runs;
    std::vector<RecordedPicture> pictures;
    std::vector<std::pair<char, std::size_t>> order;
    int endDowns = 0;

private:
    void Replace(const std::u16string& model)
    {
        // Built by appending: the optimised build takes a replace inside the text for an overlapping copy.
        std::u16string text(m_text, 0, static_cast<std::size_t>(m_selStart));
        text.append(model).append(m_text, std::min(static_cast<std::size_t>(m_selEnd), m_text.size()));
        m_text.swap(text);
        m_selStart += static_cast<long>(model.size());
        m_selEnd = m_selStart;
    }

    std::string m_name;
    uint64_t m_id;
    std::u16string m_text;
    long m_selStart = 0, m_selEnd = 0;
    RichCharFormat m_char;
    RichParaFormat m_para;
    int m_indent = 0;
    int m_lineSpacing = 0;
    std::function<void()> m_cleared;
};

}  // namespace testing_support
