// CVLTImageWriter — saves a 24-bit picture in the format its file name's extension names: ".jpg" and
// ".jpeg" as JPEG, ".bmp" as BMP, ".png" and every other extension as PNG (a thumbnail that cannot be
// read back is worse than one in an unexpected format).
//
// Threads: any; it holds no state.
#pragma once

#include <cstdint>
#include <string>

class CVLTImageWriter {
public:
    static constexpr int kJpegQuality = 90;

    // rgb: width × height × 3 bytes, rows top to bottom. True when the whole file was written.
    static bool SaveRgb(const std::string& path, int width, int height, const uint8_t* rgb);
};
