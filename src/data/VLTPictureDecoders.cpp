/*
 * Turns the bytes of a PNG, JPEG, GIF or BMP picture into top-down RGBA frames. Sniff names the
 * format from the first bytes; the decoders do not call it, so the caller picks the one to run.
 * The four decoders share only the limit check and, for still pictures, the sizing of the output,
 * and they test the picture's size before the pixel memory is taken. PNG, JPEG and BMP write
 * straight into the caller's frames, while GIF paints a running canvas and copies it out once per
 * frame. JPEG and GIF reach their libraries through function tables filled on first use, and fail
 * when a table cannot be had.
 */
#include "data/VLTPictureDecoders.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>

#include "platform/LateLibrary.h"

namespace picture_decoders {

namespace {

// The sides are tested one by one before the product is looked at, and a zero side is refused, so
// callers may divide by sizes derived from them. Three frames of 100 × 50 count as 15000 pixels
// against maxTotalPixels. Still pictures pass 1 for the frames.
bool WithinLimits(uint64_t width, uint64_t height, uint64_t frames, const Limits& limits)
{
    return width > 0 && height > 0 && width <= static_cast<uint64_t>(limits.maxSide) &&
           height <= static_cast<uint64_t>(limits.maxSide) && frames <= static_cast<uint64_t>(limits.maxFrames) &&
           width * height * frames <= limits.maxTotalPixels;
}

// Must run after WithinLimits, because the size of the allocation comes straight from these
// numbers: 10 × 5 with one frame gives 200 bytes. The pixels start as transparent black, and the
// delays are emptied so that a still picture carries none, even when the caller reuses its Frames.
void StartFrames(Frames& out, int width, int height, int count)
{
    out.width = width;
    out.height = height;
    out.count = count;
    out.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4 *
                          static_cast<std::size_t>(count),
                      0);
    out.delaysMs.clear();
}

// Both readers put little-endian values together byte by byte, so neither the alignment of p nor
// the host's byte order matters. They check no length: the caller must have made sure of the 2 or
// 4 bytes.
uint32_t ReadU16(const uint8_t* p) { return p[0] | (uint32_t(p[1]) << 8); }
uint32_t ReadU32(const uint8_t* p) { return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

}  // namespace

// Each signature is compared only after the size shows that its bytes are there, so short or empty
// input ends as Unknown. A match says nothing about the rest of the file; the decoder still has to
// refuse a broken one.
Format Sniff(const uint8_t* d, std::size_t size)
{
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (d == nullptr)
        return Format::Unknown;
    if (size >= 8 && std::memcmp(d, kPng, 8) == 0)
        return Format::Png;
    if (size >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF)
        return Format::Jpeg;
    if (size >= 6 && (std::memcmp(d, "GIF87a", 6) == 0 || std::memcmp(d, "GIF89a", 6) == 0))
        return Format::Gif;
    if (size >= 2 && d[0] == 'B' && d[1] == 'M')
        return Format::Bmp;
    return Format::Unknown;
}

// ---- PNG: libpng's simplified reader, which reports every error as a value --------------------------

bool DecodePng(const uint8_t* data, std::size_t size, const Limits& limits, Frames& out)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    // libpng refuses the structure unless the version is set, and expects the other fields to be
    // zero at this point.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size))
        return false;
    // Only the header has been read here, so an oversized picture costs no pixel memory. Leaving
    // before the finish call means that the reader's state has to be freed by hand.
    if (!WithinLimits(image.width, image.height, 1, limits)) {
        png_image_free(&image);
        return false;
    }
    // Asks libpng to convert whatever the file holds, palette, grey or 16-bit, to 8-bit RGBA,
    // which is what makes the 4 bytes per pixel of StartFrames right.
    image.format = PNG_FORMAT_RGBA;
    StartFrames(out, static_cast<int>(image.width), static_cast<int>(image.height), 1);
    // The row stride of 0 means tightly packed rows, matching the buffer. A failure can come after
    // some rows were written, so the frames are reset rather than returned half filled.
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        out = Frames();
        return false;
    }
    return true;
}

// ---- JPEG: libjpeg-turbo, its errors turned into a jump back here ----------------------------------

namespace {

// libjpeg is loaded with the first JPEG picture, not with the program.
struct JpegApi {
    decltype(&jpeg_std_error) stdError;
    decltype(&jpeg_CreateDecompress) createDecompress;
    decltype(&jpeg_mem_src) memSrc;
    decltype(&jpeg_read_header) readHeader;
    decltype(&jpeg_start_decompress) startDecompress;
    decltype(&jpeg_read_scanlines) readScanlines;
    decltype(&jpeg_finish_decompress) finishDecompress;
    decltype(&jpeg_destroy_decompress) destroyDecompress;
};

// The loaded library, or nullptr when it cannot be loaded (JPEG pictures then do not decode).
const JpegApi* Jpeg()
{
    // The static is initialised once, even with several threads arriving together, and keeps its
    // result for the life of the process: a null is not tried again. The chain of Bind calls stops
    // at the first name that is not found.
    static const JpegApi* const api = platform::LoadLateApi<JpegApi>("libjpeg.so.62", [](auto Bind, JpegApi& loaded) {
        return Bind("jpeg_std_error", loaded.stdError) &&
               Bind("jpeg_CreateDecompress", loaded.createDecompress) &&
               Bind("jpeg_mem_src", loaded.memSrc) && Bind("jpeg_read_header", loaded.readHeader) &&
               Bind("jpeg_start_decompress", loaded.startDecompress) &&
               Bind("jpeg_read_scanlines", loaded.readScanlines) &&
               Bind("jpeg_finish_decompress", loaded.finishDecompress) &&
               Bind("jpeg_destroy_decompress", loaded.destroyDecompress);
    });
    return api;
}

constexpr int kMaxJpegScans = 500;   // a progressive picture needs a dozen; thousands only burn time

// The manager must stay the first member: libjpeg hands back a pointer to it, and JpegFail casts
// that pointer to the whole structure to find the jump buffer.
struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return. The jump lands in DecodeJpeg's setjmp and runs
// no destructors on the way, so the frames in between must not own anything.
void JpegFail(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1);
}

// Replaces the default handler, which prints to stderr. Warnings about damaged data, which libjpeg
// survives, therefore pass silently and the picture still decodes.
void JpegQuiet(j_common_ptr) {}

// libjpeg calls this repeatedly while it works, including while jpeg_start_decompress takes in the
// scans of a progressive file. Scan 500 still passes; scan 501 takes the same way out as a
// decoding error.
void JpegLimitScans(j_common_ptr cinfo)
{
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->is_decompressor && d->input_scan_number > kMaxJpegScans)
        JpegFail(cinfo);
}

// The part between the jump target and jpeg_destroy_decompress holds nothing with a destructor.
bool RunJpeg(const JpegApi& jpeg, jpeg_decompress_struct& cinfo, const uint8_t* data, std::size_t size,
             const Limits& limits, Frames& out)
{
    jpeg.memSrc(&cinfo, data, static_cast<unsigned long>(size));
    if (jpeg.readHeader(&cinfo, TRUE) != JPEG_HEADER_OK)
        return false;
    // Has to come before startDecompress, which allocates working memory in proportion to the
    // picture.
    if (!WithinLimits(cinfo.image_width, cinfo.image_height, 1, limits))
        return false;
    cinfo.out_color_space = JCS_EXT_RGBA;       // CMYK pictures have no such conversion and are refused
    if (!jpeg.startDecompress(&cinfo))
        return false;
    // The buffer is sized for 4 bytes per pixel and the rows are written by the library, so a
    // different component count or output size must stop here instead of running past a row.
    if (cinfo.output_width != cinfo.image_width || cinfo.output_height != cinfo.image_height ||
        cinfo.output_components != 4)
        return false;
    StartFrames(out, static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height), 1);
    const std::size_t stride = static_cast<std::size_t>(out.width) * 4;
    // The library advances output_scanline itself after each row it delivers, so the loop ends
    // when the last row is in and the row address always follows from the counter.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.pixels.data() + cinfo.output_scanline * stride;
        if (jpeg.readScanlines(&cinfo, &row, 1) != 1)
            return false;
    }
    jpeg.finishDecompress(&cinfo);
    return true;
}

}  // namespace

bool DecodeJpeg(const uint8_t* data, std::size_t size, const Limits& limits, Frames& out)
{
    const JpegApi* const jpeg = Jpeg();
    if (jpeg == nullptr)
        return false;
    jpeg_decompress_struct cinfo;
    JpegErrors errors;
    jpeg_progress_mgr progress;
    // With the structure zeroed, jpeg_destroy_decompress finds no memory manager to release if the
    // creation itself fails.
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg->stdError(&errors.manager);
    errors.manager.error_exit = JpegFail;
    errors.manager.output_message = JpegQuiet;
    // The jump target is set before the first call that can fail through error_exit, the creation
    // below. setjmp returns 0 on the direct pass; after a JpegFail it returns 1, and the decoder
    // is released and partly written frames are dropped.
    if (setjmp(errors.jump)) {
        jpeg->destroyDecompress(&cinfo);
        out = Frames();
        return false;
    }
    jpeg->createDecompress(&cinfo, JPEG_LIB_VERSION, sizeof cinfo);
    progress.progress_monitor = JpegLimitScans;
    // Set after createDecompress because that call clears the structure except for the error
    // manager and the client pointer; set earlier, the scan limit would be lost.
    cinfo.progress = &progress;
    const bool ok = RunJpeg(*jpeg, cinfo, data, size, limits, out);
    jpeg->destroyDecompress(&cinfo);
    if (!ok)
        out = Frames();
    return ok;
}

// ---- GIF: giflib reads the blocks and the LZW data; the frames are composited here ------------------

namespace {

// giflib is loaded with the first GIF picture, not with the program.
struct GifApi {
    decltype(&DGifOpen) open;
    decltype(&DGifCloseFile) closeFile;
    decltype(&DGifGetRecordType) getRecordType;
    decltype(&DGifGetExtension) getExtension;
    decltype(&DGifGetExtensionNext) getExtensionNext;
    decltype(&DGifExtensionToGCB) extensionToGcb;
    decltype(&DGifGetImageDesc) getImageDesc;
    decltype(&DGifGetLine) getLine;
};

// The loaded library, or nullptr when it cannot be loaded (GIF pictures then do not decode).
const GifApi* Gif()
{
    // Loaded once and kept like the JPEG table, a failed load included. GifCloser relies on the
    // same table, so the library has to stay loaded while a picture is open.
    static const GifApi* const api = platform::LoadLateApi<GifApi>("libgif.so.7", [](auto Bind, GifApi& loaded) {
        return Bind("DGifOpen", loaded.open) && Bind("DGifCloseFile", loaded.closeFile) &&
               Bind("DGifGetRecordType", loaded.getRecordType) &&
               Bind("DGifGetExtension", loaded.getExtension) &&
               Bind("DGifGetExtensionNext", loaded.getExtensionNext) &&
               Bind("DGifExtensionToGCB", loaded.extensionToGcb) &&
               Bind("DGifGetImageDesc", loaded.getImageDesc) && Bind("DGifGetLine", loaded.getLine);
    });
    return api;
}

// The read position over the caller's bytes, which are not copied and must outlive the GIF handle.
// pos never exceeds size, since GifRead advances it by no more than what is left.
struct GifSource {
    const uint8_t* data;
    std::size_t size;
    std::size_t pos;
};

// giflib's input callback. At the end of the data it returns fewer bytes than wanted, which giflib
// takes as a read error: with 10 bytes left and 255 wanted it copies 10 and returns 10. A count of
// zero or less is answered first, because a negative one would turn into a huge size.
int GifRead(GifFileType* gif, GifByteType* buffer, int wanted)
{
    auto* src = static_cast<GifSource*>(gif->UserData);
    if (wanted <= 0)
        return 0;
    const std::size_t n = std::min(static_cast<std::size_t>(wanted), src->size - src->pos);
    std::memcpy(buffer, src->data + src->pos, n);
    src->pos += n;
    return static_cast<int>(n);
}

// Lets unique_ptr close the handle on every way out of DecodeGif. It can call through Gif()
// without a check, because a handle exists only when the table was loaded.
struct GifCloser {
    void operator()(GifFileType* gif) const
    {
        int error = 0;
        Gif()->closeFile(gif, &error);
    }
};

// Reads one frame's rows (in their interlaced order when the frame says so) onto the canvas, clipped to
// it; false when the data ends early or is corrupt.
bool ReadGifFrame(const GifApi& api, GifFileType* gif, const GraphicsControlBlock& control,
                  std::vector<uint8_t>& canvas, int canvasWidth, int canvasHeight)
{
    const GifImageDesc& desc = gif->Image;
    // A frame's own colour table goes before the picture's global one; with neither, the indexes
    // have no colours and the frame fails.
    const ColorMapObject* colours = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (colours == nullptr || colours->Colors == nullptr)
        return false;
    // Holds the full width of the frame, not the clipped width, because getLine writes whole rows
    // even when part of them lies off the canvas.
    std::vector<GifPixelType> line(static_cast<std::size_t>(desc.Width));
    // The four passes of an interlaced frame. With 10 rows they deliver 0, 8, then 4, then 2, 6,
    // then 1, 3, 5, 7, 9, so each row arrives exactly once.
    static const int kPassStart[4] = {0, 4, 2, 1};
    static const int kPassStep[4] = {8, 8, 4, 2};
    const int passes = desc.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        const int start = desc.Interlace ? kPassStart[pass] : 0;
        const int step = desc.Interlace ? kPassStep[pass] : 1;
        for (int row = start; row < desc.Height; row += step) {
            // The row is read before it is tested against the canvas: the compressed data is one
            // continuous stream, and skipping the read for a hidden row would shift the ones after
            // it.
            if (api.getLine(gif, line.data(), desc.Width) != GIF_OK)
                return false;
            const int y = desc.Top + row;
            if (y < 0 || y >= canvasHeight)
                continue;
            for (int col = 0; col < desc.Width; ++col) {
                const int x = desc.Left + col;
                if (x < 0 || x >= canvasWidth)
                    continue;
                const int index = line[static_cast<std::size_t>(col)];
                // Transparent pixels leave what earlier frames painted. An index past the end of
                // the colour table is treated the same way, which keeps the lookup inside the
                // table.
                if (index == control.TransparentColor || index >= colours->ColorCount)
                    continue;
                const GifColorType& c = colours->Colors[index];
                uint8_t* p = &canvas[(static_cast<std::size_t>(y) * static_cast<std::size_t>(canvasWidth) +
                                      static_cast<std::size_t>(x)) * 4];
                p[0] = c.Red;
                p[1] = c.Green;
                p[2] = c.Blue;
                p[3] = 0xFF;
            }
        }
    }
    return true;
}

// Wipes a frame's area to transparent, not to the file's background colour. The area is clipped
// first: on a canvas 100 wide, a frame at Left 90 with Width 20 clears columns 90 to 99, and one
// wholly outside clears nothing.
void ClearGifRect(std::vector<uint8_t>& canvas, int canvasWidth, int canvasHeight, const GifImageDesc& desc)
{
    const int x0 = std::max(0, desc.Left), x1 = std::min(canvasWidth, desc.Left + desc.Width);
    const int y0 = std::max(0, desc.Top), y1 = std::min(canvasHeight, desc.Top + desc.Height);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            std::memset(&canvas[(static_cast<std::size_t>(y) * static_cast<std::size_t>(canvasWidth) +
                                 static_cast<std::size_t>(x)) * 4],
                        0, 4);
}

}  // namespace

bool DecodeGif(const uint8_t* data, std::size_t size, const Limits& limits, Frames& out)
{
    const GifApi* const api = Gif();
    if (api == nullptr)
        return false;
    GifSource source{data, size, 0};
    int error = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(api->open(&source, GifRead, &error));
    if (!gif)
        return false;
    const int width = gif->SWidth, height = gif->SHeight;
    if (!WithinLimits(static_cast<uint64_t>(std::max(width, 0)), static_cast<uint64_t>(std::max(height, 0)), 1,
                      limits))
        return false;
    const std::size_t frameBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    // The canvas carries the picture from one frame to the next, since a GIF frame may repaint
    // only a part of it.
    std::vector<uint8_t> canvas(frameBytes, 0);
    std::vector<uint8_t> saved;
    GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    // Frames gather in a local result, so on failure the caller's out stays as it was.
    Frames result;
    result.width = width;
    result.height = height;
    bool ended = false;
    while (!ended) {
        GifRecordType record = TERMINATE_RECORD_TYPE;
        if (api->getRecordType(gif.get(), &record) != GIF_OK)
            break;                                  // what was read whole so far stays
        switch (record) {
        case EXTENSION_RECORD_TYPE: {
            int code = 0;
            GifByteType* block = nullptr;
            if (api->getExtension(gif.get(), &code, &block) != GIF_OK) {
                ended = true;
                break;
            }
            // The block's first byte is its length and the data starts after it. Control data of
            // the wrong length falls back to the defaults, and the picture goes on.
            if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr &&
                api->extensionToGcb(block[0], block + 1, &control) != GIF_OK)
                control = GraphicsControlBlock{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
            // Steps over the remaining sub-blocks of the extension until giflib reports the end
            // with a null block; the next record can only be read from there.
            while (block != nullptr && !ended)
                if (api->getExtensionNext(gif.get(), &block) != GIF_OK)
                    ended = true;
            break;
        }
        case IMAGE_DESC_RECORD_TYPE: {
            if (api->getImageDesc(gif.get()) != GIF_OK) {
                ended = true;
                break;
            }
            // Copied before the rows are read, so the clearing after the frame works with this
            // frame's rectangle.
            const GifImageDesc desc = gif->Image;
            // The frame's own sides are limited because they size the row buffer and the number of
            // rows to read, even off the canvas. The pixel total counts whole canvases: at 500 ×
            // 400 with a maxTotalPixels of 1000000, five frames fit and the sixth refuses the
            // picture.
            if (desc.Width <= 0 || desc.Height <= 0 || desc.Width > limits.maxSide || desc.Height > limits.maxSide ||
                !WithinLimits(static_cast<uint64_t>(width), static_cast<uint64_t>(height),
                              static_cast<uint64_t>(result.count) + 1, limits))
                return false;                       // a frame over the limits refuses the picture
            // Must happen before the frame is drawn; this copy is what the canvas returns to once
            // the frame has been stored.
            if (control.DisposalMode == DISPOSE_PREVIOUS)
                saved = canvas;
            // A frame that breaks off may have painted part of the canvas, but it is not added;
            // the frames finished before it are kept.
            if (!ReadGifFrame(*api, gif.get(), control, canvas, width, height)) {
                ended = true;
                break;
            }
            result.pixels.insert(result.pixels.end(), canvas.begin(), canvas.end());
            // GIF counts delays in hundredths of a second: a stored 10 becomes 100 ms.
            result.delaysMs.push_back(std::max(control.DelayTime, 0) * 10);
            ++result.count;
            // Disposal prepares the canvas for the next frame, so it follows the copy into the
            // result. With any other mode the frame stays in place as the ground for the next one.
            if (control.DisposalMode == DISPOSE_BACKGROUND)
                ClearGifRect(canvas, width, height, desc);
            else if (control.DisposalMode == DISPOSE_PREVIOUS && saved.size() == canvas.size())
                canvas.swap(saved);
            // A control block applies to the one image after it; without this reset its
            // transparency and disposal would leak into a following frame that has none.
            control = GraphicsControlBlock{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
            break;
        }
        case TERMINATE_RECORD_TYPE:
        default:
            ended = true;
            break;
        }
    }
    if (result.count == 0)
        return false;
    out = std::move(result);
    return true;
}

// ---- BMP: uncompressed and bit-field bitmaps, read by hand with every offset checked ------------------

namespace {

constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitfields = 3;
constexpr uint32_t kBiAlphaBitfields = 6;

// One colour channel of a bit-field pixel. For the mask 0x03E0 the shift is 5 and max is 31; a
// zero mask means the channel is absent. The search for the lowest set bit ends only because a
// zero mask has left before it.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    uint64_t max = 0;

    explicit Channel(uint32_t m = 0) : mask(m)
    {
        if (mask == 0)
            return;
        while (((mask >> shift) & 1u) == 0)
            ++shift;
        max = (static_cast<uint64_t>(mask) >> shift);
    }
    // Scales the channel to the range 0 to 255, or returns the given value when it is absent. With
    // max 31, a value of 31 gives 255 and 16 gives 4080 / 31 = 131. The 64-bit arithmetic keeps
    // the product from overflowing for wide masks.
    uint8_t Read(uint32_t pixel, uint8_t otherwise) const
    {
        if (mask == 0 || max == 0)
            return otherwise;
        const uint64_t v = (pixel & mask) >> shift;
        return static_cast<uint8_t>(std::min<uint64_t>(v, max) * 255 / max);
    }
};

}  // namespace

bool DecodeBmp(const uint8_t* d, std::size_t size, const Limits& limits, Frames& out)
{
    // 26 bytes are the file header and the smallest info header, enough for the fixed reads below
    // and for size - 14 not to wrap.
    if (size < 14 + 12 || d[0] != 'B' || d[1] != 'M')
        return false;
    const uint32_t pixelOffset = ReadU32(d + 10);
    const uint32_t headerSize = ReadU32(d + 14);
    if (headerSize < 12 || headerSize > size - 14)
        return false;
    const uint8_t* h = d + 14;
    int64_t width = 0, height = 0;
    uint32_t bits = 0, compression = kBiRgb, paletteUsed = 0;
    std::size_t paletteEntry = 4;
    // This form has unsigned 16-bit sides, so it cannot be top-down, and 3-byte palette entries
    // without a filler byte.
    if (headerSize == 12) {                                    // the old core header
        width = ReadU16(h + 4);
        height = ReadU16(h + 6);
        bits = ReadU16(h + 10);
        paletteEntry = 3;
    } else if (headerSize >= 40) {
        width = static_cast<int32_t>(ReadU32(h + 4));
        height = static_cast<int32_t>(ReadU32(h + 8));
        bits = ReadU16(h + 14);
        compression = ReadU32(h + 16);
        paletteUsed = ReadU32(h + 32);
    } else {
        return false;
    }
    // A negative height marks rows stored from the top. The value sits in 64 bits, so even the
    // lowest 32-bit number can be negated.
    const bool topDown = height < 0;
    if (topDown)
        height = -height;
    if (!WithinLimits(static_cast<uint64_t>(std::max<int64_t>(width, 0)), static_cast<uint64_t>(height), 1, limits))
        return false;

    // Bit fields follow a 40-byte header or sit inside a larger one.
    Channel red, green, blue, alpha;
    std::size_t afterHeader = 14 + headerSize;
    if (compression == kBiBitfields || compression == kBiAlphaBitfields) {
        if (bits != 16 && bits != 32)
            return false;
        const std::size_t maskBytes = compression == kBiAlphaBitfields ? 16 : 12;
        const uint8_t* masks = h + 40;
        // With a 40-byte header the masks lie between header and palette, so the palette start
        // moves on by 12 or 16 bytes. A larger header holds them at the same offset inside itself
        // and must be long enough to do so; from 56 bytes on it also has room for the alpha mask.
        if (headerSize == 40) {
            if (size - afterHeader < maskBytes)
                return false;
            afterHeader += maskBytes;
        } else if (headerSize < 40 + maskBytes) {
            return false;
        }
        red = Channel(ReadU32(masks));
        green = Channel(ReadU32(masks + 4));
        blue = Channel(ReadU32(masks + 8));
        if (maskBytes == 16 || headerSize >= 56)
            alpha = Channel(ReadU32(masks + 12));
    } else if (compression != kBiRgb) {
        return false;                                        // run-length and embedded pictures are not read
    } else if (bits == 16) {
        // Without masks, 16-bit pixels hold 5 bits per colour. The alpha channel stays absent and
        // reads as opaque.
        red = Channel(0x7C00);
        green = Channel(0x03E0);
        blue = Channel(0x001F);
    }
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return false;

    std::vector<uint8_t> palette;                            // RGB triples
    if (bits <= 8) {
        const uint32_t most = 1u << bits;
        const uint32_t count = paletteUsed == 0 ? most : std::min(paletteUsed, most);
        // Dividing the remaining bytes by the entry size avoids a product that could overflow.
        if (afterHeader > size || (size - afterHeader) / paletteEntry < count)
            return false;
        // Sized for every index the bit depth can express, not just the stored entries, so the
        // pixel loop needs no check. An 8-bit picture with 10 entries gets 246 black ones behind
        // them.
        palette.resize(static_cast<std::size_t>(most) * 3, 0);
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* e = d + afterHeader + i * paletteEntry;
            palette[i * 3] = e[2];
            palette[i * 3 + 1] = e[1];
            palette[i * 3 + 2] = e[0];
        }
    }

    // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4 words, so
    // 16 bytes. The width is at least 1 here, so the stride is never 0 as a divisor below.
    const uint64_t stride = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
    if (pixelOffset > size || (size - pixelOffset) / stride < static_cast<uint64_t>(height))
        return false;
    // Everything that can refuse the picture lies above, so a false return leaves out untouched
    // and the loops below can read without further checks.
    StartFrames(out, static_cast<int>(width), static_cast<int>(height), 1);
    bool anyAlpha = false;
    for (int64_t y = 0; y < height; ++y) {
        // Bottom-up files store the last row first: with height 3, output row 0 comes from stored
        // row 2.
        const uint8_t* row = d + pixelOffset + static_cast<std::size_t>((topDown ? y : height - 1 - y) * stride);
        uint8_t* o = out.pixels.data() + static_cast<std::size_t>(y * width * 4);
        for (int64_t x = 0; x < width; ++x, o += 4) {
            o[3] = 0xFF;
            if (bits <= 8) {
                const uint64_t bit = static_cast<uint64_t>(x) * bits;
                // The leftmost pixel sits in the highest bits. At 4 bits, x = 0 shifts by 4 and x
                // = 1 by 0, both in byte 0; at 1, 4 or 8 bits a pixel never crosses a byte.
                const unsigned index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                std::memcpy(o, &palette[index * 3], 3);
            } else if (bits == 24) {
                const uint8_t* p = row + x * 3;
                o[0] = p[2];
                o[1] = p[1];
                o[2] = p[0];
            } else {
                const uint32_t px = bits == 16 ? ReadU16(row + x * 2) : ReadU32(row + x * 4);
                // Plain 32-bit pixels take their fourth byte as alpha for now; anyAlpha records
                // whether any of them was nonzero, which decides after the loop if it counts.
                if (bits == 32 && compression == kBiRgb) {
                    o[0] = static_cast<uint8_t>(px >> 16);
                    o[1] = static_cast<uint8_t>(px >> 8);
                    o[2] = static_cast<uint8_t>(px);
                    o[3] = static_cast<uint8_t>(px >> 24);
                } else {
                    o[0] = red.Read(px, 0);
                    o[1] = green.Read(px, 0);
                    o[2] = blue.Read(px, 0);
                    o[3] = alpha.Read(px, 0xFF);
                }
                anyAlpha = anyAlpha || o[3] != 0;
            }
        }
    }
    // A 32-bit bitmap whose fourth byte is 0 everywhere has no alpha at all: it shows opaque.
    if (bits == 32 && !anyAlpha)
        for (std::size_t i = 3; i < out.pixels.size(); i += 4)
            out.pixels[i] = 0xFF;
    return true;
}

}  // namespace picture_decoders
