/*
 * Builds the frames of the older file link on top of BuildFrame. For a data block, the bytes are
 * first encoded to text, the check and last-two values are computed from that text, and
 * BuildOldBlock joins the finished head and text.
 */
#include "link/VLTOldFileFrames.h"

#include <algorithm>
#include <cstring>

#include "foundation/CBase64Coding.h"

namespace vlt {

Frame BuildOldFileLogin(std::string_view own, std::string_view peer, uint8_t direction, int32_t transferNo,
                        int32_t serverValue)
{
    // 12 + 12 + 1 + 4 + 4 bytes. Copying at most 11 characters leaves each account's last byte
    // zero.
    std::vector<uint8_t> body(33, 0);
    std::memcpy(body.data(), own.data(), std::min<std::size_t>(own.size(), 11));
    std::memcpy(body.data() + 12, peer.data(), std::min<std::size_t>(peer.size(), 11));
    body[24] = direction;
    std::memcpy(body.data() + 25, &transferNo, 4);
    std::memcpy(body.data() + 29, &serverValue, 4);
    return BuildFrame(MSG_OLD_FILE_LOGIN_REQ, body);
}

Frame BuildOldFileKeepAlive() { return BuildFrame(MSG_OLD_FILE_KEEP_ALIVE); }

// Line breaks must go before the length test, which counts characters: 3 bytes give 4 characters,
// an extra "=" makes 5, and (5 - 1) % 4 == 0 removes it.
std::string EncodeOldBlockText(std::span<const uint8_t> data)
{
    CBase64Coding coder;
    std::string text;
    coder.Encode(std::vector<uint8_t>(data.begin(), data.end()), text);
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }), text.end());
    // The encoder's extra "=" after a complete final group goes.
    if (!text.empty() && (text.size() - 1) % 4 == 0) text.pop_back();
    return text;
}

// Results run from 1000 to 1255. For "QUJD" the codes sum to 308, so the value is 52 + 1000 =
// 1052.
uint16_t OldBlockCheck(std::string_view text)
{
    const std::string_view tail = text.size() > 10 ? text.substr(text.size() - 10) : text;
    unsigned sum = 0;
    for (unsigned char c : tail) sum += c;
    return static_cast<uint16_t>(sum % 256 + 1000);
}

uint16_t OldBlockLastTwo(std::string_view text)
{
    if (text.empty()) return 0;
    const auto last = static_cast<unsigned char>(text.back());
    if (text.size() == 1) return last;
    // "QUJD" gives 68 * 256 + 74 = 17482.
    return static_cast<uint16_t>(last * 256 + static_cast<unsigned char>(text[text.size() - 2]));
}

Frame BuildOldBlock(const OLD_TRANS_FILE_BLOCK_HEAD& head, std::string_view text)
{
    const auto* headBytes = reinterpret_cast<const uint8_t*>(&head);
    std::vector<uint8_t> body(headBytes, headBytes + sizeof head);
    body.insert(body.end(), text.begin(), text.end());
    return BuildFrame(MSG_OLD_TRANS_FILE_BLOCK, body);
}

}  // namespace vlt
