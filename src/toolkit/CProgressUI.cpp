/*
 * Keeps an integer between two limits and paints the matching share of the control from its left
 * edge, as a picture or, when there is none or it fails to draw, as a flat colour. Setters and
 * attributes change the state, and painting reads it. A value is clamped against the limits of
 * that moment, so with the defaults a max of 500 has to be set before a value of 300.
 */
#include "toolkit/CProgressUI.h"

#include "toolkit/CRenderEngine.h"

CProgressUI::CProgressUI()
{
    m_uTextStyle = DT_SINGLELINE | DT_VCENTER | DT_CENTER;
}

QString CProgressUI::GetClass() const { return "ProgressUI"; }

void* CProgressUI::GetInterface(const QString& name)
{
    if (name.compare(QLatin1String("Progress"), Qt::CaseInsensitive) == 0) return this;
    return CLabelUI::GetInterface(name);
}

void CProgressUI::SetValue(int value)
{
    // std::clamp needs low not above high, so min 10 with max 5 yields 10.
    value = std::clamp(value, m_nMin, std::max(m_nMin, m_nMax));
    if (value == m_nValue) return;
    m_nValue = value;
    Invalidate();
}

void CProgressUI::SetAttribute(const QString& name, const QString& value)
{
    const QString n = name.toLower();
    if (n == QLatin1String("foreimage")) m_sForeImage = value;
    else if (n == QLatin1String("forecolor")) m_dwForeColor = toolkit::ParseArgb(value);
    else if (n == QLatin1String("min")) SetMinValue(value.toInt());
    else if (n == QLatin1String("max")) SetMaxValue(value.toInt());
    else if (n == QLatin1String("value")) SetValue(value.toInt());
    else CLabelUI::SetAttribute(name, value);
}

void CProgressUI::PaintStatusImage(QPainter& painter)
{
    if (m_nMax <= m_nMin) return;
    // 25 of 0 to 100 fills 50 pixels of 200.
    const int width = m_rcItem.width() * (m_nValue - m_nMin) / (m_nMax - m_nMin);
    if (width <= 0) return;
    const QRect filled(m_rcItem.left(), m_rcItem.top(), width, m_rcItem.height());
    if (!m_sForeImage.isEmpty()) {
        painter.save();
        painter.setClipRect(filled, Qt::IntersectClip);
        const bool drawn = DrawImage(painter, m_sForeImage);
        painter.restore();
        if (drawn) return;
    }
    CRenderEngine::DrawColor(painter, filled, m_dwForeColor);
}
