// CQDGifImage — one picture file (usually an animated GIF, also PNG/JPEG/BMP) with its frames, the frame
// selected last and the display time of each frame. The emoticon grid keeps one per emoticon of its page,
// draws them into its cells and animates its preview with the frame delays.
//
// Decoding (and its caps) is the data layer's CVLTImageFrames; this class keeps the frames as QImages and
// draws them stretched into a rectangle. Ownership: owns its frames. Threads: GUI thread.
#pragma once

#include <QImage>
#include <QRect>
#include <string>
#include <vector>

class QPainter;

class CQDGifImage {
public:
    CQDGifImage() = default;
    virtual ~CQDGifImage() = default;
    CQDGifImage(const CQDGifImage&) = delete;
    CQDGifImage& operator=(const CQDGifImage&) = delete;

    // 1 when the file decoded, 0 otherwise (nothing held then). The path is a file-system path.
    int Load(const std::string& path);
    void Release();

    bool IsAnimated() const { return m_frames.size() > 1; }
    unsigned GetFrameCount() const { return static_cast<unsigned>(m_frames.size()); }
    // Milliseconds (at least 100 for an animated picture); -1 asks for the active frame. 0 when the picture
    // is not animated or the number is out of range.
    int GetFrameDelay(int frame = -1) const;
    // Makes the frame the active one; ignored without an animated picture or out of range.
    void SelectFrame(int frame);
    int GetActiveFrame() const { return m_active; }
    // Draws the frame (-1: the active one; another number selects it first) stretched into the rectangle.
    bool Draw(QPainter& painter, const QRect& rect, int frame = -1);

    int GetWidth() const { return m_frames.empty() ? 0 : m_frames.front().width(); }
    int GetHeight() const { return m_frames.empty() ? 0 : m_frames.front().height(); }
    // The frame's picture (ARGB32 premultiplied); a null image out of range.
    const QImage& GetFrameImage(int frame) const;

private:
    std::vector<QImage> m_frames;
    std::vector<int> m_delays;
    int m_active = 0;
};
