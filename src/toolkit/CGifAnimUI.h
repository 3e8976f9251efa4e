// CGifAnimUI — an animated picture in a layout ("GifAnim"): plays a GIF (or shows a still picture) with the
// picture's own frame delays on a control timer. It plays while it is visible, stops when it (or the page
// holding it) is hidden and goes on from the same frame when shown again; its frames go with the control.
// The picture is drawn at its own size in the middle of the control, or stretched with stretch="true".
// Attributes: "file" (an embedded picture images/<file>, else a file path), "autoplay" (default true),
// "stretch". Delays under 100 ms (and missing ones) count as 100 ms, as for the emoticons.
//
// Threads: GUI thread only. Ownership: owns its decoded frames.
#pragma once

#include <QImage>

#include <vector>

#include "toolkit/CControlUI.h"

class CGifAnimUI : public CControlUI {
public:
    static constexpr int kFrameTimer = 0x4760;   // the control timer id that advances the frames
    static constexpr int kMinDelayMs = 100;

    CGifAnimUI();
    ~CGifAnimUI() override;
    QString GetClass() const override;
    void* GetInterface(const QString& name) override;

    // Takes a picture (embedded images/<name>, else a file); false when there is no such picture (nothing
    // shown). Its frames are decoded when first needed; a picture that does not decode shows nothing.
    bool SetGifFile(const QString& file);
    void PlayGif();
    void StopGif();                // back to the first frame
    bool IsPlaying() const { return m_bPlaying; }
    bool IsTimerRunning() const { return m_bTimerOn; }
    int GetFrameCount() const { return static_cast<int>(Frames().size()); }
    int GetCurrentFrame() const { return m_nFrame; }
    int GetFrameDelay(int frame) const;
    QSize GetPictureSize() const { return Frames().empty() ? QSize() : Frames().front().size(); }

    void SetVisible(bool visible = true) override;
    void SetInternVisible(bool visible = true) override;
    void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true) override;
    void DoEvent(TEventUI& event) override;
    void SetAttribute(const QString& name, const QString& value) override;
    void PaintBkImage(QPainter& painter) override;

private:
    void UpdateTimer();
    const std::vector<QImage>& Frames() const;   // decoded at the first call

    QString m_sFile;
    mutable std::vector<QImage> m_frames;
    mutable std::vector<int> m_delays;
    mutable bool m_bDecoded = true;
    int m_nFrame = 0;
    bool m_bAutoPlay = true;
    bool m_bPlaying = false;
    bool m_bTimerOn = false;
    bool m_bStretch = false;
};
