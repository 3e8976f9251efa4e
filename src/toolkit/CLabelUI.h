// CLabelUI — a control that shows a text (plain, or the "showhtml" markup with colours, underline, bold
// and links) over its background colour and image. A click on a link of the markup sends "link" with the
// link's target in the notification's wParam (a pointer to a QString valid during the call).
//
// Threads: GUI thread only.
#pragma once

#include <vector>

#include "toolkit/CControlUI.h"
#include "toolkit/CRenderEngine.h"

class CLabelUI : public CControlUI {
public:
    QString GetClass() const override;
    void* GetInterface(const QString& name) override;
    void SetText(const QString& text) override;
    QSize EstimateSize(const QSize& available) override;
    void PaintText(QPainter& painter) override;
    void DoEvent(TEventUI& event) override;
    void SetAttribute(const QString& name, const QString& value) override;
    // A hand over the links of the markup.
    int GetCursorAt(const QPoint& pt) const override;

    // Width the text takes in the control's font (markup removed), padding included.
    virtual int GetTextWidth() const;
    void SetAutoCalcWidth(bool on) { m_bAutoCalcWidth = on; NeedParentUpdate(); }

protected:
    QColor CurrentTextColor() const;
    std::vector<THtmlLink> m_links;
    bool m_bAutoCalcWidth = false;
};
