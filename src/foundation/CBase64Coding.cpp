/*
 * Turns bytes into Base64 text and back for callers that hold raw buffers, strings or byte
 * vectors. The public encoders and decoders are thin wrappers: they hand pointer and length to
 * EncodeInto or DecodeInto, which build a std::string, and then pass the result on in the caller's
 * form. Encoding needs no state, while decoding looks characters up in a 256-entry table that the
 * object fills at its first decode.
 */
#include "foundation/CBase64Coding.h"

#include <cstring>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Both marks lie above 63, the highest value a Base64 character can have, so neither can be
// mistaken for a decoded character.
constexpr uint8_t kInvalid = 255;
constexpr uint8_t kSkip = 254;

}  // namespace

// Marks every entry invalid first, then overwrites those of the alphabet and of white space. Entry
// 0 ends as 255, since NUL is in neither set, and DecodeInto takes a nonzero entry 0 as the sign
// that the table is built.
void CBase64Coding::BuildDecodeTable()
{
    std::memset(m_decode, kInvalid, sizeof m_decode);
    for (int i = 0; i < 64; ++i) m_decode[static_cast<unsigned char>(kAlphabet[i])] = static_cast<uint8_t>(i);
    for (unsigned char c : {'\t', '\n', '\r', ' '}) m_decode[c] = kSkip;
}

void CBase64Coding::EncodeInto(const uint8_t* data, size_t length, bool lineBreak, std::string& out) const
{
    out.clear();
    out.reserve(EncodedBufferSize(length));
    size_t i = 0;
    // Three bytes form a 24-bit number that is cut into four 6-bit indexes: "abc" is 0x616263,
    // which gives 24, 22, 9 and 35, so "YWJj".
    for (; i + 3 <= length; i += 3) {
        const uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out.push_back(kAlphabet[(v >> 18) & 0x3F]);
        out.push_back(kAlphabet[(v >> 12) & 0x3F]);
        out.push_back(kAlphabet[(v >> 6) & 0x3F]);
        out.push_back(kAlphabet[v & 0x3F]);
        // The position counts the break too, so after the first one it is never a multiple of 72 again.
        if (lineBreak && out.size() % 72 == 0) out += "\r\n";
    }
    const size_t rest = length - i;
    // One byte left over fills two characters: "a" becomes 0x610000, indexes 24 and 16, text
    // "YQ==".
    if (rest == 1) {
        const uint32_t v = data[i] << 16;
        out.push_back(kAlphabet[(v >> 18) & 0x3F]);
        out.push_back(kAlphabet[(v >> 12) & 0x3F]);
        out += "==";
    } else if (rest == 2) {
        const uint32_t v = (data[i] << 16) | (data[i + 1] << 8);
        out.push_back(kAlphabet[(v >> 18) & 0x3F]);
        out.push_back(kAlphabet[(v >> 12) & 0x3F]);
        out.push_back(kAlphabet[(v >> 6) & 0x3F]);
        out += "=";
    } else {
        out += "=";
    }
}

int CBase64Coding::DecodeInto(const char* text, size_t length, std::string& out)
{
    if (m_decode[0] == 0) BuildDecodeTable();
    out.clear();
    uint8_t group[4];
    int have = 0;
    bool skippedSinceGroup = false;   // white space read after the last complete group
    for (size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // "YQ==" stops at its first "=" with 24 and 16 in the group, which give 97, "a"; what
        // follows is not read. After a single character no byte is added, yet the result is still
        // 1.
        if (c == '=') {
            // The bytes of the group read so far stay: two characters give one byte, three give two.
            if (have >= 2) out.push_back(static_cast<char>((group[0] << 2) | (group[1] >> 4)));
            if (have >= 3) out.push_back(static_cast<char>((group[1] << 4) | (group[2] >> 2)));
            return 1;
        }
        const uint8_t v = m_decode[c];
        if (v == kSkip) {
            skippedSinceGroup = true;
            continue;
        }
        // One invalid character also discards the groups decoded before it.
        if (v == kInvalid) {
            out.clear();
            return 0;
        }
        group[have++] = v;
        skippedSinceGroup = false;
        if (have == 4) {
            out.push_back(static_cast<char>((group[0] << 2) | (group[1] >> 4)));
            out.push_back(static_cast<char>((group[1] << 4) | (group[2] >> 2)));
            out.push_back(static_cast<char>((group[2] << 6) | group[3]));
            have = 0;
        }
    }
    // The end without "=": kept right after a complete group, cleared inside a group. White space after
    // the last group counts as the start of another one, as the decoder always did.
    if (have != 0 || skippedSinceGroup) out.clear();
    return 0;
}

int CBase64Coding::Decode(const char* text, size_t length, unsigned char* out)
{
    if (out == nullptr) return 0;
    std::string decoded;
    const int rc = text != nullptr ? DecodeInto(text, length, decoded) : 0;
    // The zero fill terminates the output, because the copy brings only the decoded bytes: 4
    // characters clear 5 bytes and fill at most 3. After a failed decode the buffer holds zeros
    // only.
    std::memset(out, 0, DecodedBufferSize(length));
    std::memcpy(out, decoded.data(), decoded.size());
    return rc;
}

int CBase64Coding::Decode(const std::string& text, std::vector<uint8_t>& out)
{
    std::string decoded;
    const int rc = DecodeInto(text.data(), text.size(), decoded);
    out.assign(decoded.begin(), decoded.end());
    return rc;
}

int CBase64Coding::Decode(const std::vector<uint8_t>& text, std::vector<uint8_t>& out)
{
    std::string decoded;
    const int rc = DecodeInto(reinterpret_cast<const char*>(text.data()), text.size(), decoded);
    out.assign(decoded.begin(), decoded.end());
    return rc;
}

int CBase64Coding::Encode(const uint8_t* data, size_t length, char* out)
{
    if (out == nullptr) return 1;
    std::string text;
    // Null data counts as empty and gives "=". With the line break the text can fill the buffer
    // exactly: 54 bytes make 72 characters, the break, one "=" and the terminator, 76 in all,
    // which is EncodedBufferSize(54).
    EncodeInto(data, data != nullptr ? length : 0, true, text);
    std::memcpy(out, text.c_str(), text.size() + 1);
    return 1;
}

int CBase64Coding::Encode(const std::vector<uint8_t>& data, std::string& out)
{
    EncodeInto(data.data(), data.size(), true, out);
    return 1;
}

int CBase64Coding::Encode(const std::vector<uint8_t>& data, std::vector<uint8_t>& out)
{
    std::string text;
    EncodeInto(data.data(), data.size(), false, text);
    out.assign(text.begin(), text.end());
    return 1;
}

std::string CBase64Coding::EncodeText(std::string_view bytes)
{
    CBase64Coding coder;
    std::string out;
    coder.EncodeInto(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), true, out);
    return out;
}

std::string CBase64Coding::EncodeStandard(std::string_view bytes)
{
    CBase64Coding coder;
    std::string out;
    coder.EncodeInto(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), false, out);
    // Removing a character is valid even for empty input, which EncodeInto turns into "=".
    if (bytes.size() % 3 == 0) out.pop_back();   // the flavour's extra "=" after a full group
    return out;
}

std::string CBase64Coding::DecodeText(std::string_view text)
{
    CBase64Coding coder;
    std::string out;
    // The result code is dropped, so a failed decode looks the same as empty text.
    coder.DecodeInto(text.data(), text.size(), out);
    return out;
}
