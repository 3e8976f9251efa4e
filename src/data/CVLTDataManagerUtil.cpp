// The data manager's small shared services: font lists and the chat font's text and wire forms, size
// texts, image formats by extension, markers, code pages, and path and file operations.
#include <algorithm>
#include <cerrno>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "data/CVLTDataManager.h"
#include "foundation/CQDLogManager.h"
#include "platform/Cp936.h"
#include "platform/FileSystem.h"

namespace {

// The font box's faces, in GBK, in their positions.
const std::vector<std::string> kFontNames = {
    "\xCE\xA2\xC8\xED\xD1\xC5\xBA\xDA",                  // 微软雅黑
    "\xCB\xCE\xCC\xE5",                                  // 宋体
    "\xBA\xDA\xCC\xE5",                                  // 黑体
    "\xD3\xD7\xD4\xB2",                                  // 幼圆
    "\xBF\xAC\xCC\xE5",                                  // 楷体
    "\xB7\xBD\xD5\xFD\xCA\xE6\xCC\xE5",                  // 方正舒体
    "\xB7\xBD\xD5\xFD\xD2\xA6\xCC\xE5",                  // 方正姚体
    "\xB7\xC2\xCB\xCE_GB2312",                           // 仿宋_GB2312
    "\xBB\xAA\xCE\xC4\xB2\xCA\xD4\xC6",                  // 华文彩云
    "\xBB\xAA\xCE\xC4\xB7\xC2\xCB\xCE",                  // 华文仿宋
    "\xBB\xAA\xCE\xC4\xE7\xFA\xE7\xEA",                  // 华文琥珀
    "\xBB\xAA\xCE\xC4\xBF\xAC\xCC\xE5",                  // 华文楷体
    "\xBB\xAA\xCE\xC4\xC1\xA5\xCA\xE9",                  // 华文隶书
    "\xBB\xAA\xCE\xC4\xCB\xCE\xCC\xE5",                  // 华文宋体
    "\xBB\xAA\xCE\xC4\xCF\xB8\xBA\xDA",                  // 华文细黑
    "\xBB\xAA\xCE\xC4\xD0\xC2\xCE\xBA",                  // 华文新魏
    "\xBB\xAA\xCE\xC4\xD0\xD0\xBF\xAC",                  // 华文行楷
    "\xBB\xAA\xCE\xC4\xD6\xD0\xCB\xCE",                  // 华文中宋
    "\xBF\xAC\xCC\xE5_GB2312",                           // 楷体_GB2312
    "\xC1\xA5\xCA\xE9",                                  // 隶书
    "\xCB\xCE\xCC\xE5\xB7\xBD\xD5\xFD\xB3\xAC\xB4\xF3",  // 宋体方正超大
    "\xD0\xC2\xCB\xCE\xCC\xE5",                          // 新宋体
};

const std::vector<int> kFontSizes = {9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 24, 28, 32};
// The largest point size a received or stored font keeps.
constexpr int32_t kMaxFontSize = 72;

// The built-in image encoders: their extension lists and image format identifiers
// ({B96B3CAx-0728-11D3-9D7B-0000F81EF32E}), in the order the system lists them.
struct Encoder {
    const char* extensions;
    uint8_t first;   // the low byte of the identifier's first field
};
const Encoder kEncoders[] = {
    {"*.BMP;*.DIB;*.RLE", 0xAB},
    {"*.JPG;*.JPEG;*.JPE;*.JFIF", 0xAE},
    {"*.GIF", 0xB0},
    {"*.TIF;*.TIFF", 0xB1},
    {"*.PNG", 0xAF},
};

CVLTDataManager::FormatGuid MakeFormatGuid(uint8_t first)
{
    // In memory as the system keeps a GUID: the first three fields little-endian, then eight bytes.
    return {first, 0x3C, 0x6B, 0xB9, 0x28, 0x07, 0xD3, 0x11, 0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E};
}

bool EqualNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

// Formats a float with fixed decimals in the C locale whatever the process's locale is.
std::string FixedText(float value, int decimals, const char* unit)
{
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    return std::string(buf, res.ptr) + unit;
}

// Reads up to width hex digits at text[pos]; false when there is none (as a scanf field would fail).
bool ReadHex(const std::string& text, std::size_t& pos, int width, uint32_t& value)
{
    value = 0;
    int digits = 0;
    while (digits < width && pos < text.size() && std::isxdigit(static_cast<unsigned char>(text[pos]))) {
        const char c = text[pos];
        const uint32_t d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        value = value * 16 + d;
        ++pos;
        ++digits;
    }
    return digits > 0;
}

}  // namespace

// ---- Font lists ---------------------------------------------------------------------------------

const std::vector<std::string>& CVLTDataManager::GetFontNames()
{
    return kFontNames;
}

const std::vector<int>& CVLTDataManager::GetFontSizes()
{
    return kFontSizes;
}

void CVLTDataManager::InitFontList()
{
    std::lock_guard<std::mutex> guard(m_FontLock);
    m_FontNameIndex.clear();
    m_FontSizeIndex.clear();
    for (std::size_t i = 0; i < kFontNames.size(); ++i) m_FontNameIndex[kFontNames[i]] = static_cast<int>(i);
    for (std::size_t i = 0; i < kFontSizes.size(); ++i) m_FontSizeIndex[kFontSizes[i]] = static_cast<int>(i);
}

int CVLTDataManager::GetFontNameIndex(const std::string& face)
{
    std::lock_guard<std::mutex> guard(m_FontLock);
    auto it = m_FontNameIndex.find(face);
    return it == m_FontNameIndex.end() ? -1 : it->second;
}

int CVLTDataManager::GetFontSizeIndex(int size)
{
    std::lock_guard<std::mutex> guard(m_FontLock);
    auto it = m_FontSizeIndex.find(size);
    return it == m_FontSizeIndex.end() ? -1 : it->second;
}

// ---- Chat font conversions ----------------------------------------------------------------------

void CVLTDataManager::FontInfoToMsgFont(const CQDFontInfo* font, MSG_FONT_INFO* msgFont)
{
    if (font == nullptr || msgFont == nullptr) return;
    *msgFont = MSG_FONT_INFO();
    msgFont->colour = font->colour;
    msgFont->height = -(font->size + (font->size + 1) / 3);
    msgFont->size = font->size;
    msgFont->resolution = 96;
    msgFont->flag = 0;
    msgFont->charset = 134;
    msgFont->style = static_cast<uint8_t>((font->bold ? 1 : 0) | (font->italic ? 2 : 0) | (font->underline ? 4 : 0));
    vlt::CopyField(msgFont->face, font->faceName.empty() ? std::string_view(CQDFontInfo::kDefaultFace)
                                                         : std::string_view(font->faceName));
}

void CVLTDataManager::MsgFontToFontInfo(const MSG_FONT_INFO* msgFont, CQDFontInfo* font)
{
    if (msgFont == nullptr || font == nullptr) return;
    // The size comes from a peer's message or a stored text: one no font dialog offers (above 72 points,
    // or negative) is shown at the default size, so that no size reaches the arithmetic of the font's
    // height and text form, or a view, unbounded.
    font->size = msgFont->size >= 0 && msgFont->size <= kMaxFontSize ? msgFont->size : CQDFontInfo().size;
    font->colour = msgFont->colour;
    font->bold = (msgFont->style & 1) ? 1 : 0;
    font->italic = (msgFont->style & 2) ? 1 : 0;
    font->underline = (msgFont->style & 4) ? 1 : 0;
    font->faceName = vlt::FieldText(msgFont->face);
    if (font->faceName.empty()) font->faceName = CQDFontInfo::kDefaultFace;
}

std::string CVLTDataManager::FontInfoToMsgFontText(const CQDFontInfo& font)
{
    MSG_FONT_INFO msgFont;
    FontInfoToMsgFont(&font, &msgFont);
    const std::string face = vlt::FieldText(msgFont.face);
    char head[40];
    std::snprintf(head, sizeof head, "%.8X%.8X%.4X%.4X%.1X%.2X%.1X%.4X", msgFont.colour,
                  static_cast<uint32_t>(msgFont.height), static_cast<uint32_t>(msgFont.size),
                  static_cast<uint32_t>(msgFont.resolution), static_cast<unsigned>(msgFont.flag),
                  static_cast<unsigned>(msgFont.charset), static_cast<unsigned>(msgFont.style),
                  static_cast<unsigned>(face.size()));
    return head + face;
}

void CVLTDataManager::MsgFontTextToFontInfo(const char* text, CQDFontInfo* font)
{
    if (text == nullptr || font == nullptr) return;
    const std::string s(text);
    static const int kWidths[] = {8, 8, 4, 4, 1, 2, 1, 4};
    uint32_t fields[8] = {};
    std::size_t pos = 0;
    for (int i = 0; i < 8; ++i)
        if (!ReadHex(s, pos, kWidths[i], fields[i])) break;   // fields not read stay 0
    MSG_FONT_INFO msgFont;
    msgFont.colour = fields[0];
    msgFont.height = static_cast<int32_t>(fields[1]);
    msgFont.size = static_cast<int32_t>(fields[2]);
    msgFont.resolution = static_cast<int32_t>(fields[3]);
    msgFont.flag = static_cast<uint8_t>(fields[4]);
    msgFont.charset = static_cast<uint8_t>(fields[5]);
    msgFont.style = static_cast<uint8_t>(fields[6]);
    if (s.size() > 32) vlt::CopyField(msgFont.face, std::string_view(s).substr(32));
    MsgFontToFontInfo(&msgFont, font);
}

// ---- Texts --------------------------------------------------------------------------------------

std::string CVLTDataManager::GetFileSizeText(int32_t size)
{
    const float kG = 1073741824.0f;
    const float kM = 1048576.0f;
    if (size >= 1073741824) return FixedText(static_cast<float>(size) / kG, 2, "G");
    if (size >= 1048576) {
        const float x = static_cast<float>(size) / kM;
        return FixedText(x, x > 100.0f ? 1 : 2, "M");
    }
    if (size < 1024) return std::to_string(size) + "B";
    const float x = static_cast<float>(size) / 1024.0f;
    return FixedText(x, x > 100.0f ? 1 : 2, "KB");
}

std::string CVLTDataManager::GetMidString(const char* source, const char* begin, const char* end)
{
    if (source == nullptr || begin == nullptr || end == nullptr) return std::string();
    const std::string_view s(source);
    const std::size_t b = s.find(begin);
    if (b == std::string_view::npos) return std::string();
    const std::size_t from = b + std::strlen(begin);
    const std::size_t e = s.find(end, from);
    if (e == std::string_view::npos) return std::string();
    return std::string(s.substr(from, e - from));
}

int CVLTDataManager::GetMidStringInt(const char* source, const char* begin, const char* end, int def)
{
    const std::string mid = GetMidString(source, begin, end);
    if (mid.empty() || !IsAllDigits(mid.c_str())) return def;
    int value = 0;
    const auto res = std::from_chars(mid.data(), mid.data() + mid.size(), value);
    return res.ec == std::errc() ? value : def;
}

bool CVLTDataManager::IsAllDigits(const char* text)
{
    if (text == nullptr) return true;
    for (const char* p = text; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

std::string CVLTDataManager::EscapeMarkup(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

std::u16string CVLTDataManager::MultiByteToUnicode(const char* text, int codePage)
{
    if (text == nullptr) return std::u16string();
    if (codePage == 65001) return platform::Utf8StdToUtf16(text);
    return platform::GbkToUtf16(text);   // 0 (the program's code page) and 936
}

std::string CVLTDataManager::UnicodeToMultiByte(const std::u16string& text, int codePage)
{
    if (codePage == 65001) return platform::Utf16ToUtf8Std(text);
    return platform::Utf16ToGbk(text);
}

// ---- Image formats ------------------------------------------------------------------------------

CVLTDataManager::FormatGuid CVLTDataManager::GetFileTypeGuidByExtension(const char* extension)
{
    if (extension == nullptr) return FormatGuid{};
    const std::string_view ext(extension);
    for (const Encoder& encoder : kEncoders) {
        std::string_view list(encoder.extensions);
        while (!list.empty()) {
            const std::size_t semi = list.find(';');
            const std::string_view pattern = list.substr(0, semi);
            list = semi == std::string_view::npos ? std::string_view() : list.substr(semi + 1);
            const std::size_t dot = pattern.rfind('.');
            if (dot != std::string_view::npos && EqualNoCase(pattern.substr(dot), ext)) return MakeFormatGuid(encoder.first);
        }
    }
    return FormatGuid{};
}

// ---- Paths --------------------------------------------------------------------------------------

std::string CVLTDataManager::GetFileExtension(const char* path)
{
    if (path == nullptr) return std::string();
    const std::string_view p(path);
    for (std::size_t i = p.size(); i-- > 0;) {
        if (IsSeparator(p[i])) return std::string();
        if (p[i] == '.') {
            std::string ext(p.substr(i));
            for (char& c : ext)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            return ext;
        }
    }
    return std::string();
}

uint32_t CVLTDataManager::GetFileLength(const std::string& path)
{
    const int64_t size = platform::FileSize(path);
    return size < 0 ? 0 : static_cast<uint32_t>(size);
}

std::string CVLTDataManager::GetDirectoryPart(const char* path)
{
    if (path == nullptr) return std::string();
    const std::string_view p(path);
    for (std::size_t i = p.size(); i-- > 0;)
        if (p[i] == ':' || IsSeparator(p[i])) return std::string(p.substr(0, i + 1));
    return std::string();
}

bool CVLTDataManager::MakeDirectoryPath(const std::string& folder)
{
    if (folder.empty()) return false;
    std::string path = folder;
    if (IsSeparator(path.back())) path.pop_back();
    if (path.size() < 3 || platform::DirExists(path)) return true;
    const std::string parent = GetDirectoryPart(path.c_str());
    if (parent.empty()) return false;   // a bare name: nowhere to make it
    return MakeDirectoryPath(parent) && platform::MakeDir(path);
}

bool CVLTDataManager::IsValidFolderId(std::string_view id)
{
    if (id.empty() || id == "." || id.find("..") != std::string_view::npos) return false;
    for (char c : id) {
        const auto byte = static_cast<unsigned char>(c);
        // Separators, and control characters (CR, LF, TAB, ...), which would make a folder name that a log
        // line, an INI value or a listing reads as something else.
        if (c == '/' || c == '\\' || c == ':' || byte < 0x20 || byte == 0x7F) return false;
    }
    return true;
}

bool CVLTDataManager::SHDeleteFolder(const std::string& folder)
{
    CQDLogManager::WriteLog(0, "CVLTDataManager::SHDeleteFolder begin");
    const std::string users = platform::JoinPath(platform::ProgramDir(), "users");
    // Only a folder strictly below users/ is ever deleted: an empty or "." / ".." id would otherwise
    // turn this into a delete of every user's history or of the program directory.
    const bool ok = !folder.empty() && platform::RemoveTree(folder, users);
    if (!ok) CQDLogManager::WriteLog(1, "CVLTDataManager::SHDeleteFolder refused or failed [%s]", folder.c_str());
    CQDLogManager::WriteLog(0, "CVLTDataManager::SHDeleteFolder end");
    return ok;
}

bool CVLTDataManager::DeleteFileByShell(const std::string& path)
{
    if (path.empty()) return false;
    std::error_code ec;
    return std::filesystem::remove(platform::ToNativePath(path), ec) && !ec;
}

bool CVLTDataManager::RenameFileByShell(const std::string& from, const std::string& to)
{
    if (from.empty() || to.empty()) return false;
    return platform::Rename(from, to);
}

bool CVLTDataManager::CopyFileByShell(const std::string& from, const std::string& to)
{
    if (from.empty() || to.empty()) return false;
    return platform::Copy(from, to, true);
}
