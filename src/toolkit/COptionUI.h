// COptionUI — a button with a selected state: a radio button inside an option group ("group"; selecting
// one clears the others), a toggle outside one. Selected() sends "selectchanged" only when the state
// changes (and the trigger flag is on); a click sends "click" first, then selects. "bindtablayoutname" and
// "bindtabindex" make selecting the option show a page of a tab layout. Images: "selectedimage",
// "selectedhotimage", "selectedpushedimage", "foreimage"; colours "selectedbkcolor", "selectedtextcolor".
//
// Threads: GUI thread only.
#pragma once

#include "toolkit/CButtonUI.h"

class COptionUI : public CButtonUI {
public:
    COptionUI();
    ~COptionUI() override;
    QString GetClass() const override;
    void* GetInterface(const QString& name) override;
    // With the check or radio mark drawn before the text.
    int GetTextWidth() const override;

    void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true) override;
    bool Activate() override;
    void SetEnabled(bool enabled = true) override;

    void SetGroup(const QString& group);
    bool IsSelected() const { return m_bSelected; }
    virtual void Selected(bool selected, bool triggerEvent = true);

    void SetSelectedImage(const QString& image) { m_sSelectedImage = image; Invalidate(); }
    void SetSelectedHotImage(const QString& image) { m_sSelectedHotImage = image; Invalidate(); }
    void SetSelectedPushedImage(const QString& image) { m_sSelectedPushedImage = image; Invalidate(); }
    void SetForeImage(const QString& image) { m_sForeImage = image; Invalidate(); }

    void SetAttribute(const QString& name, const QString& value) override;
    void PaintStatusImage(QPainter& painter) override;
    void PaintText(QPainter& painter) override;

protected:
    // Paints the selected images for the current hot/pushed state; false when none could be drawn.
    bool PaintSelectedImages(QPainter& painter);
    // The look drawn when a box or radio has no images at all.
    void PaintDefaultMark(QPainter& painter, bool selected, bool half);
    void BindTab();

    bool m_bSelected = false;
    QString m_sGroupName;
    QString m_sSelectedImage, m_sSelectedHotImage, m_sSelectedPushedImage, m_sForeImage;
    uint32_t m_dwSelectedBkColor = 0, m_dwSelectedTextColor = 0;
    QString m_sBindTabLayoutName;
    int m_iBindTabIndex = -1;
    bool m_bDefaultMark = false;   // draw a check or radio mark when no image is set
};
