/*
 * Shows an animated picture from an embedded resource or a file, stepping its frames with a timer
 * of the paint manager. SetGifFile records the name and checks the data, while Frames decodes at
 * the first need and keeps the result, even a failed one. UpdateTimer derives the timer's state
 * from the play flag, visibility and frame count, so code that changes one of these calls it
 * afterwards. Each tick in DoEvent moves m_nFrame on, and PaintBkImage draws that frame.
 */
#include "toolkit/CGifAnimUI.h"

#include <QBuffer>
#include <QImageReader>

#include "platform/Resource.h"
#include "toolkit/CRenderEngine.h"
#include "toolkit/CPaintManagerUI.h"
#include "toolkit/UILog.h"

namespace {

// Later frames are dropped, which bounds the memory: each frame is kept as a full 32-bit image.
constexpr int kMaxFrames = 500;

bool Decode(QImageReader& reader, std::vector<QImage>& frames, std::vector<int>& delays)
{
    for (int i = 0; i < kMaxFrames; ++i) {
        QImage frame = reader.read();
        if (frame.isNull())
            break;
        frames.push_back(frame.convertToFormat(QImage::Format_ARGB32_Premultiplied));
        // Asked after read(), so the delay belongs to the frame just stored.
        delays.push_back(std::max(reader.nextImageDelay(), CGifAnimUI::kMinDelayMs));
    }
    return !frames.empty();
}

}  // namespace

CGifAnimUI::CGifAnimUI() = default;

CGifAnimUI::~CGifAnimUI()
{
    if (m_pManager)
        m_pManager->KillTimer(this, kFrameTimer);
}

QString CGifAnimUI::GetClass() const { return "GifAnimUI"; }

void* CGifAnimUI::GetInterface(const QString& name)
{
    if (name.compare(QLatin1String("GifAnim"), Qt::CaseInsensitive) == 0)
        return this;
    return CControlUI::GetInterface(name);
}

bool CGifAnimUI::SetGifFile(const QString& file)
{
    m_sFile = file;
    m_frames.clear();
    m_delays.clear();
    m_nFrame = 0;
    // Must be cleared before the check below, which may call Frames(): with the flag still set it
    // would return the list just emptied.
    m_bDecoded = false;
    // The frames are decoded when they are first needed (shown, played or asked for): a picture on a page
    // that is not shown yet, such as the log-in window's waiting picture, costs nothing at start-up.
    bool found = false;
    const std::string embedded = "images/" + file.toStdString();
    if (!file.isEmpty() && platform::HasResource(embedded)) {
        const auto bytes = platform::GetResource(embedded);
        // Only the format is recognised here, so true does not promise that the frames decode;
        // Frames() logs a later failure.
        found = !CRenderEngine::FormatOfBytes(bytes.data(), bytes.size()).isEmpty();
        if (!found) found = Frames().size() > 0;   // not a format known by its first bytes: decoded now
    } else if (!file.isEmpty()) {
        found = QImageReader(file).canRead();
    }
    if (!found) {
        m_bDecoded = true;   // nothing to decode
        toolkit::UILog("CGifAnimUI::SetGifFile cannot decode %s", file.toUtf8().constData());
    }
    if (m_bAutoPlay)
        m_bPlaying = true;
    UpdateTimer();
    Invalidate();
    return found;
}

const std::vector<QImage>& CGifAnimUI::Frames() const
{
    if (m_bDecoded) return m_frames;
    // Set before decoding, so that a picture that fails is not tried again at each paint or tick.
    m_bDecoded = true;
    bool ok = false;
    const std::string embedded = "images/" + m_sFile.toStdString();
    if (!m_sFile.isEmpty() && platform::HasResource(embedded)) {
        auto bytes = platform::GetResource(embedded);
        QByteArray data(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, CRenderEngine::FormatOfBytes(bytes.data(), bytes.size()));   // GIF: its decoder alone
        ok = Decode(reader, m_frames, m_delays);
    } else if (!m_sFile.isEmpty()) {
        QImageReader reader(m_sFile);
        ok = Decode(reader, m_frames, m_delays);
    }
    if (!ok) {
        m_frames.clear();
        m_delays.clear();
        toolkit::UILog("CGifAnimUI cannot decode %s", m_sFile.toUtf8().constData());
    }
    return m_frames;
}

int CGifAnimUI::GetFrameDelay(int frame) const
{
    // Frames() has to run before m_delays is read, since it fills that list. A still picture gives
    // 0, as does an index past the end, such as 3 with three frames.
    if (frame < 0 || Frames().size() < 2 || frame >= static_cast<int>(m_delays.size()))
        return 0;
    return m_delays[static_cast<std::size_t>(frame)];
}

void CGifAnimUI::PlayGif()
{
    m_bPlaying = true;
    UpdateTimer();
}

void CGifAnimUI::StopGif()
{
    m_bPlaying = false;
    m_nFrame = 0;
    UpdateTimer();
    Invalidate();
}

// Frames() stands last in the condition, so nothing is decoded while another term is false. When
// the state is unchanged the timer is left alone, and repeated calls do not restart the current
// frame's wait.
void CGifAnimUI::UpdateTimer()
{
    // Not before the control's window holds its layout: while the layout is built every control still
    // looks visible (a tab hides its other pages only once they are in it), and the frames would be
    // decoded for a page that is not shown. Attaching the layout asks again.
    const bool run = m_pManager != nullptr && m_pManager->GetRoot() != nullptr && m_bPlaying && IsVisible() &&
                     Frames().size() > 1;
    if (run == m_bTimerOn)
        return;
    m_bTimerOn = run;
    if (run)
        m_pManager->SetTimer(this, kFrameTimer, GetFrameDelay(m_nFrame));
    else if (m_pManager)
        m_pManager->KillTimer(this, kFrameTimer);
}

void CGifAnimUI::SetVisible(bool visible)
{
    CControlUI::SetVisible(visible);
    UpdateTimer();
}

void CGifAnimUI::SetInternVisible(bool visible)
{
    CControlUI::SetInternVisible(visible);
    UpdateTimer();
}

void CGifAnimUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init)
{
    if (m_pManager && m_pManager != manager) {
        m_pManager->KillTimer(this, kFrameTimer);
        // Without this reset UpdateTimer would take the timer for running and never set it on the
        // new manager.
        m_bTimerOn = false;
    }
    CControlUI::SetManager(manager, parent, init);
    UpdateTimer();
}

void CGifAnimUI::DoEvent(TEventUI& event)
{
    if (event.Type == UIEVENT_TIMER && event.wParam == static_cast<WPARAM>(kFrameTimer)) {
        // Ignores a tick that still arrives after the timer was stopped.
        if (Frames().size() < 2 || !m_bTimerOn)
            return;
        // With three frames the index runs 0, 1, 2, 0.
        m_nFrame = (m_nFrame + 1) % static_cast<int>(m_frames.size());
        // The next frame keeps its own delay.
        if (m_pManager)
            m_pManager->SetTimer(this, kFrameTimer, GetFrameDelay(m_nFrame));
        Invalidate();
        return;
    }
    CControlUI::DoEvent(event);
}

void CGifAnimUI::SetAttribute(const QString& name, const QString& value)
{
    const QString n = name.toLower();
    if (n == QLatin1String("file") || n == QLatin1String("gif"))
        SetGifFile(value);
    else if (n == QLatin1String("autoplay")) {
        m_bAutoPlay = toolkit::ParseBool(value);
        // Turning autoplay off holds the current frame, whereas StopGif goes back to the first.
        // The attribute works before or after "file", as SetGifFile also starts playing when it is
        // on.
        m_bPlaying = m_bAutoPlay;
        UpdateTimer();
    } else if (n == QLatin1String("stretch"))
        m_bStretch = toolkit::ParseBool(value);
    else
        CControlUI::SetAttribute(name, value);
}

void CGifAnimUI::PaintBkImage(QPainter& painter)
{
    CControlUI::PaintBkImage(painter);
    if (Frames().empty())
        return;
    const QImage& frame = m_frames[static_cast<std::size_t>(m_nFrame)];
    QRect dest = m_rcItem;
    // Unstretched, a picture is centred and only ever shrunk: in a 100x100 control a 200x100 frame
    // becomes 100x50, while a 64x64 one keeps its size.
    if (!m_bStretch) {
        QSize size = frame.size();
        if (size.width() > dest.width() || size.height() > dest.height())
            size.scale(dest.size(), Qt::KeepAspectRatio);
        dest = QRect(QPoint(0, 0), size);
        dest.moveCenter(m_rcItem.center());
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(dest, frame);
}
