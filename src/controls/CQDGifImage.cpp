#include "controls/CQDGifImage.h"

#include <QPainter>

#include "data/CVLTImageFrames.h"

int CQDGifImage::Load(const std::string& path)
{
    Release();
    CVLTImageFrames decoded;
    if (!decoded.LoadFile(path))
        return 0;
    m_frames.reserve(static_cast<std::size_t>(decoded.FrameCount()));
    for (int i = 0; i < decoded.FrameCount(); ++i) {
        QImage rgba(decoded.Frame(i), decoded.Width(), decoded.Height(), decoded.Width() * 4,
                    QImage::Format_RGBA8888);
        m_frames.push_back(rgba.convertToFormat(QImage::Format_ARGB32_Premultiplied));
        m_delays.push_back(decoded.Delay(i));
    }
    return 1;
}

void CQDGifImage::Release()
{
    m_frames.clear();
    m_delays.clear();
    m_active = 0;
}

int CQDGifImage::GetFrameDelay(int frame) const
{
    if (frame == -1)
        frame = m_active;
    if (!IsAnimated() || frame < 0 || frame >= static_cast<int>(m_delays.size()))
        return 0;
    return m_delays[static_cast<std::size_t>(frame)];
}

void CQDGifImage::SelectFrame(int frame)
{
    if (IsAnimated() && frame >= 0 && frame < static_cast<int>(m_frames.size()))
        m_active = frame;
}

bool CQDGifImage::Draw(QPainter& painter, const QRect& rect, int frame)
{
    if (m_frames.empty())
        return false;
    if (frame != -1)
        SelectFrame(frame);
    painter.drawImage(rect, m_frames[static_cast<std::size_t>(m_active)]);
    return true;
}

const QImage& CQDGifImage::GetFrameImage(int frame) const
{
    static const QImage kNone;
    if (frame < 0 || frame >= static_cast<int>(m_frames.size()))
        return kNone;
    return m_frames[static_cast<std::size_t>(frame)];
}
