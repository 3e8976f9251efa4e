// VLTPictureDecoders — the decoders behind CVLTImageFrames, one per picture format. PNG, JPEG and GIF go
// through the maintained system libraries (libpng, libjpeg-turbo, giflib), BMP through a small reader of
// our own that checks every offset against the bytes it has.
//
// Pictures arrive from peers, so every decoder takes the limits first and refuses a picture over them
// before it allocates its pixels; a decoder never writes outside the frames it returns. Errors are values:
// false and nothing kept. Threads: the functions keep no state; any thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace picture_decoders {

struct Limits {
    int maxSide = 0;                 // either side, in pixels
    int maxFrames = 0;
    uint64_t maxTotalPixels = 0;     // width × height × frames
};

struct Frames {
    int width = 0;
    int height = 0;
    int count = 0;
    std::vector<uint8_t> pixels;     // count × width × height × 4, RGBA, not premultiplied
    std::vector<int> delaysMs;       // one per frame for an animation (the file's own value, 0 when none)
};

enum class Format { Unknown, Png, Jpeg, Gif, Bmp };

Format Sniff(const uint8_t* data, std::size_t size);

bool DecodePng(const uint8_t* data, std::size_t size, const Limits& limits, Frames& out);
bool DecodeJpeg(const uint8_t* data, std::size_t size, const Limits& limits, Frames& out);
bool DecodeGif(const uint8_t* data, std::size_t size, const Limits& limits, Frames& out);
bool DecodeBmp(const uint8_t* data, std::size_t size, const Limits& limits, Frames& out);

}  // namespace picture_decoders
