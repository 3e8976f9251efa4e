// CVLTImageFrames — one picture file decoded into RGBA frames: a still picture (PNG, JPEG, BMP) gives one
// frame, an animated GIF all of its frames, already composited, with the display time of each.
//
// Pictures come from the program's own archive, from the picture cache and from peers, so decoding is
// bounded before any pixel memory is taken: the file size, each side, the number of GIF frames and the
// pixels of all frames together are capped, and a picture over a cap does not load.
// Icon files (the program's own, written by CVLTImageWriter::SaveIcon) load too: the largest image of the
// file, stored as a 32-bit bitmap with its mask or as PNG; other icon images do not load.
// Frame delays follow the program's rule: a GIF's delay under 100 ms (including a missing delay, which
// reads as 0) plays at 100 ms, so an animation never spins with a zero delay.
//
// Ownership: the object owns its pixel memory. Threads: one object is used by one thread at a time;
// different objects may decode at the same time on different threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CVLTImageFrames {
public:
    static constexpr int kMaxSide = 4096;                 // either side, in pixels
    static constexpr int kMaxFrames = 500;
    static constexpr uint64_t kMaxTotalPixels = 48u << 20;  // width × height × frames
    static constexpr std::size_t kMaxFileBytes = 32u << 20;
    static constexpr int kMinDelayMs = 100;

    // 1 when the picture decoded into at least one frame, 0 otherwise (nothing held then).
    int LoadFile(const std::string& path);
    int LoadMemory(const uint8_t* data, std::size_t size);
    void Release();

    bool IsLoaded() const { return m_frameCount > 0; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int FrameCount() const { return m_frameCount; }
    bool IsAnimated() const { return m_frameCount > 1; }
    // RGBA, 8 bits per channel, not premultiplied, Width() × Height() × 4 bytes; nullptr out of range.
    const uint8_t* Frame(int index) const;
    // Milliseconds the frame stays on screen (at least kMinDelayMs); 0 for a still picture or out of range.
    int Delay(int index) const;

    // Frames counted by walking a GIF's blocks without decoding; -1 when the bytes are not a GIF.
    static int CountGifFrames(const uint8_t* data, std::size_t size);

private:
    int LoadIcon(const uint8_t* data, std::size_t size);

    int m_width = 0;
    int m_height = 0;
    int m_frameCount = 0;
    std::vector<uint8_t> m_pixels;
    std::vector<int> m_delays;
};
