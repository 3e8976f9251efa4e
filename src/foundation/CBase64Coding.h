// CBase64Coding — Base64 in the program's own flavour, which stored files (VLTClient.ini values) and
// peers see: the standard alphabet, a "=" also after a complete final group ("abc" is "YWJj=", the
// empty input is "="), and one "\r\n" only, after the first 72 characters (inputs of 54 bytes and more).
// The byte-array encoder to bytes writes no line break at all.
//
// Decoding skips tab, CR, LF and space; a "=" anywhere ends it with result 1; input that ends at a group
// boundary keeps the output with result 0; input that ends inside a group (trailing white space
// included) or holds an invalid character clears the output, result 0.
//
// Threads: each caller uses its own instance (the decode table is built on first use).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CBase64Coding {
public:
    CBase64Coding() = default;
    virtual ~CBase64Coding() = default;

    // Output buffer of at least DecodedBufferSize(length) bytes; zero-terminated.
    int Decode(const char* text, size_t length, unsigned char* out);
    int Decode(const std::string& text, std::vector<uint8_t>& out);
    int Decode(const std::vector<uint8_t>& text, std::vector<uint8_t>& out);

    // Output buffer of at least EncodedBufferSize(length) bytes; zero-terminated. Returns 1.
    int Encode(const uint8_t* data, size_t length, char* out);
    int Encode(const std::vector<uint8_t>& data, std::string& out);
    // Same text without the line break.
    int Encode(const std::vector<uint8_t>& data, std::vector<uint8_t>& out);

    static size_t EncodedBufferSize(size_t length) { return 4 * ((length + 2) / 3) + 4; }
    static size_t DecodedBufferSize(size_t length) { return length * 3 / 4 + 2; }

    // Conveniences over the byte-string forms (text in, text out).
    static std::string EncodeText(std::string_view bytes);
    static std::string DecodeText(std::string_view text);
    // Standard Base64 (RFC 4648) on one line, for peers that speak the standard rather than the program's
    // flavour (HTTP Basic credentials): no line break, and no "=" after a complete final group.
    static std::string EncodeStandard(std::string_view bytes);

protected:
    virtual void BuildDecodeTable();

private:
    // Decodes into out (cleared first); the 1/0 result of the flavour.
    int DecodeInto(const char* text, size_t length, std::string& out);
    void EncodeInto(const uint8_t* data, size_t length, bool lineBreak, std::string& out) const;

    uint8_t m_decode[256] = {};   // 255 invalid, 254 skipped; unbuilt while entry 0 is 0
};
