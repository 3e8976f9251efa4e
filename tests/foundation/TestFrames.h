// Frames as byte strings for the transport tests: "VLT ", type and body length little-endian, the body.
#pragma once

#include <cstdint>
#include <string>

#include "support/TestSupport.h"

namespace test_frames {

inline std::string Frame(uint16_t type, const std::string& body)
{
    std::string f = "VLT ";
    f += static_cast<char>(type & 0xFF);
    f += static_cast<char>(type >> 8);
    f += static_cast<char>(body.size() & 0xFF);
    f += static_cast<char>(body.size() >> 8);
    return f + body;
}

// "56 4C 54 20" -> the four bytes, as a string.
inline std::string Hex(const std::string& hex)
{
    auto v = testing_support::Bytes(hex);
    return std::string(v.begin(), v.end());
}

}  // namespace test_frames
