// CQDFontInfo — the font of a chat message and the user's own chat font: point size, colour, face name
// and the three style flags. Its text form (the chat font text) and its wire form (MSG_FONT_INFO) are
// made by the data manager's conversions.
//
// A plain value; copy it freely. Threads: no locking of its own.
#pragma once

#include <cstdint>
#include <string>

class CQDFontInfo {
public:
    // "宋体" in GBK, the face of the default font and of a font that has none.
    static constexpr const char* kDefaultFace = "\xCB\xCE\xCC\xE5";

    CQDFontInfo() = default;
    void Copy(const CQDFontInfo& other) { *this = other; }

    int32_t     size = 9;            // point size
    uint32_t    colour = 0;          // COLORREF, 0x00BBGGRR
    std::string faceName = kDefaultFace;   // GBK
    int32_t     bold = 0;
    int32_t     italic = 0;
    int32_t     underline = 0;
};
