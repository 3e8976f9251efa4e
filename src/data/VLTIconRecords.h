// VLTIconRecords — an icon as the desktop hands it to the program (VLT_ICON_IMAGE, the program's stand-in
// for an icon handle) and the records of the icon file format the program writes and reads: the file
// header, one directory entry per image, and the bitmap header of an image stored as a bitmap (32 bits per
// pixel, blue-green-red-alpha, rows bottom to top, followed by a 1-bit mask whose set bits are
// transparent, each mask row padded to 4 bytes). All numbers little-endian.
#pragma once

#include <cstdint>
#include <vector>

// Pixels 0xAARRGGBB, not premultiplied, rows top to bottom; width × height of them.
struct VLT_ICON_IMAGE {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
};

#pragma pack(push, 1)

struct ICON_FILE_HEADER {
    uint16_t idReserved;        // 0
    uint16_t idType;            // 1 = icon
    uint16_t idCount;           // directory entries that follow
};
static_assert(sizeof(ICON_FILE_HEADER) == 6, "ICON_FILE_HEADER is 6 bytes");

struct ICON_DIR_ENTRY {
    uint8_t  bWidth;            // 0 means 256
    uint8_t  bHeight;           // 0 means 256
    uint8_t  bColorCount;       // 0 for images without a palette
    uint8_t  bReserved;
    uint16_t wPlanes;
    uint16_t wBitCount;
    uint32_t dwBytesInRes;      // bytes of the image
    uint32_t dwImageOffset;     // from the start of the file
};
static_assert(sizeof(ICON_DIR_ENTRY) == 16, "ICON_DIR_ENTRY is 16 bytes");

struct ICON_BITMAP_HEADER {
    uint32_t biSize;            // 40
    int32_t  biWidth;
    int32_t  biHeight;          // twice the icon's height: the colour rows, then the mask rows
    uint16_t biPlanes;          // 1
    uint16_t biBitCount;
    uint32_t biCompression;     // 0, none
    uint32_t biSizeImage;       // colour bytes + mask bytes
    int32_t  biXPelsPerMeter;
    int32_t  biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};
static_assert(sizeof(ICON_BITMAP_HEADER) == 40, "ICON_BITMAP_HEADER is 40 bytes");

#pragma pack(pop)
