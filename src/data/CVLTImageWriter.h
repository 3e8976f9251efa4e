// CVLTImageWriter — saves a 24-bit picture in the format its file name's extension names: ".jpg" and
// ".jpeg" as JPEG, ".bmp" as BMP, ".png" and every other extension as PNG (a thumbnail that cannot be
// read back is worse than one in an unexpected format). Saves an icon as an icon file (one 32-bit image
// with its transparency mask), whatever the file's name.
//
// Threads: any; it holds no state.
#pragma once

#include <cstdint>
#include <string>

#include "data/VLTIconRecords.h"

class CVLTImageWriter {
public:
    static constexpr int kJpegQuality = 90;

    // rgb: width × height × 3 bytes, rows top to bottom. True when the whole file was written.
    static bool SaveRgb(const std::string& path, int width, int height, const uint8_t* rgb);

    static constexpr int kMaxIconSide = 256;
    // The icon file's bytes; "" for an icon without pixels, with a side over kMaxIconSide or with fewer
    // pixels than its sides say.
    static std::string EncodeIcon(const VLT_ICON_IMAGE& icon);
    // Writes EncodeIcon's bytes (an existing file is replaced). True when the whole file was written.
    static bool SaveIcon(const std::string& path, const VLT_ICON_IMAGE& icon);
};
