// CCheckBoxEXUI — the tri-state check box (layout element "CheckBoxEX"): selected, clear, or half
// (state bit 0x80: some of its rows are ticked). A row names its heading box in "selectgroup"; the heading
// is the box whose own name is that group. Ticking a heading ticks its rows one by one, and every row
// recounts its heading (none, all or some). Selected() always sends "selectchanged" (wParam the new flag)
// when the flag changes, whatever the trigger flag says. The boxes are kept in the paint manager's select
// groups and leave them when destroyed.
//
// Threads: GUI thread only.
#pragma once

#include "toolkit/COptionUI.h"

constexpr uint32_t UISTATE_HALFSELECTED = 0x80;

class CCheckBoxEXUI : public COptionUI {
public:
    CCheckBoxEXUI();
    ~CCheckBoxEXUI() override;
    QString GetClass() const override;
    void* GetInterface(const QString& name) override;
    void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true) override;

    QString GetSelectGroup() const { return m_sSelectGroup; }
    void SetSelectGroup(const QString& group);
    bool IsHalfSelected() const { return (m_uState & UISTATE_HALFSELECTED) != 0; }
    void Selected(bool selected, bool triggerEvent = true) override;

    void SetHalfSelectedImage(const QString& image) { m_sHalfSelectedImage = image; Invalidate(); }
    void SetHalfSelectedHotImage(const QString& image) { m_sHalfSelectedHotImage = image; Invalidate(); }
    void SetHalfSelectedPushedImage(const QString& image) { m_sHalfSelectedPushedImage = image; Invalidate(); }

    void SetAttribute(const QString& name, const QString& value) override;
    void PaintStatusImage(QPainter& painter) override;

private:
    void UpdateHeading();

    QString m_sSelectGroup;
    QString m_sHalfSelectedImage, m_sHalfSelectedHotImage, m_sHalfSelectedPushedImage;
};
