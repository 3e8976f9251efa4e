// CButtonUI — a label that reacts to the pointer: hot under it, pushed while pressed, and a "click" when
// released over it (or Space/Return while focused). Images per state: "normalimage", "hotimage",
// "pushedimage", "focusedimage", "disabledimage"; colours "hotbkcolor", "pushedbkcolor", "hottextcolor",
// "pushedtextcolor".
//
// Threads: GUI thread only.
#pragma once

#include "toolkit/CLabelUI.h"

class CButtonUI : public CLabelUI {
public:
    CButtonUI();
    QString GetClass() const override;
    void* GetInterface(const QString& name) override;
    uint32_t GetControlFlags() const override;

    bool Activate() override;
    void SetEnabled(bool enabled = true) override;
    void DoEvent(TEventUI& event) override;
    void SetAttribute(const QString& name, const QString& value) override;
    void PaintStatusImage(QPainter& painter) override;
    void PaintText(QPainter& painter) override;

    void SetNormalImage(const QString& image) { m_sNormalImage = image; Invalidate(); }
    void SetHotImage(const QString& image) { m_sHotImage = image; Invalidate(); }
    void SetPushedImage(const QString& image) { m_sPushedImage = image; Invalidate(); }
    void SetFocusedImage(const QString& image) { m_sFocusedImage = image; Invalidate(); }
    void SetDisabledImage(const QString& image) { m_sDisabledImage = image; Invalidate(); }

protected:
    // Draws the button's own look when no image is set: a light, rounded face with a border.
    void PaintDefaultFace(QPainter& painter);
    // Paints the plain button images (normal, hot, pushed, focused, disabled) for the current state.
    void PaintButtonImages(QPainter& painter);

    QString m_sNormalImage, m_sHotImage, m_sPushedImage, m_sFocusedImage, m_sDisabledImage;
    uint32_t m_dwHotBkColor = 0, m_dwPushedBkColor = 0;
    uint32_t m_dwHotTextColor = 0, m_dwPushedTextColor = 0, m_dwFocusedTextColor = 0;
    bool m_bDefaultFace = false;
};
