/*
 * Measures, paints and handles clicks for text controls, with plain or marked-up text. Painting
 * fills the list of link rectangles, and the mouse handling and the cursor look up that list, so
 * links react only where they were last painted. CTextUI reuses all of this and merely starts with
 * word wrap and markup on.
 */
#include "toolkit/CLabelUI.h"

#include "toolkit/CPaintManagerUI.h"
#include "toolkit/CTextUI.h"

QString CLabelUI::GetClass() const { return "LabelUI"; }

void* CLabelUI::GetInterface(const QString& name)
{
    if (name.compare(QLatin1String("Label"), Qt::CaseInsensitive) == 0) return this;
    return CControlUI::GetInterface(name);
}

void CLabelUI::SetText(const QString& text)
{
    if (text == m_sText) return;
    CControlUI::SetText(text);
    // The width follows the text here, so the parent has to lay out its items again.
    if (m_bAutoCalcWidth) NeedParentUpdate();
}

int CLabelUI::GetTextWidth() const
{
    const QSize size = CRenderEngine::MeasureText(m_pManager, m_sText, ResolveFont(), m_bShowHtml);
    return size.width() + m_rcTextPadding.left() + m_rcTextPadding.right();
}

QSize CLabelUI::EstimateSize(const QSize& available)
{
    // The height stays 0 unless one is fixed, and the stacking layouts read 0 as "share what is
    // left".
    if (m_bAutoCalcWidth && m_pManager) return QSize(GetTextWidth(), m_cxyFixed.height());
    return CControlUI::EstimateSize(available);
}

QColor CLabelUI::CurrentTextColor() const
{
    uint32_t color = m_dwTextColor;
    if (!IsEnabled()) color = GetDisabledTextColor() ? GetDisabledTextColor()
                                                     : (m_pManager ? m_pManager->GetDefaultDisabledColor() : 0xFFA0A0A0);
    // 0 means "not set", also when it comes from the disabled colours above.
    if (color == 0) color = m_pManager ? m_pManager->GetDefaultFontColor() : 0xFF000000;
    return toolkit::ArgbToColor(color);
}

void CLabelUI::PaintText(QPainter& painter)
{
    // Cleared before the early return, so an emptied text leaves no clickable links behind.
    m_links.clear();
    if (m_sText.isEmpty()) return;
    const QRect rc = m_rcItem.marginsRemoved(m_rcTextPadding);
    if (m_bShowHtml && m_sText.contains('<'))
        CRenderEngine::DrawHtmlText(painter, m_pManager, rc, m_sText, CurrentTextColor(), ResolveFont(), m_uTextStyle,
                                    &m_links);
    else
        CRenderEngine::DrawText(painter, rc, m_sText, CurrentTextColor(), ResolveFont(), m_uTextStyle);
}

void CLabelUI::DoEvent(TEventUI& event)
{
    if (event.Type == UIEVENT_BUTTONUP && IsEnabled() && m_pManager) {
        for (const THtmlLink& link : m_links) {
            if (link.rect.contains(event.ptMouse)) {
                // A copy, because the handler may change the text and with it m_links; nothing in
                // the list is touched after the call.
                QString target = link.target;
                m_pManager->SendNotify(this, "link", reinterpret_cast<WPARAM>(&target), 0);
                return;
            }
        }
    }
    CControlUI::DoEvent(event);
}

void CLabelUI::SetAttribute(const QString& name, const QString& value)
{
    if (name.compare(QLatin1String("autocalcwidth"), Qt::CaseInsensitive) == 0) SetAutoCalcWidth(toolkit::ParseBool(value));
    else CControlUI::SetAttribute(name, value);
}

CTextUI::CTextUI()
{
    m_uTextStyle = DT_WORDBREAK;
    m_bShowHtml = true;
}

QString CTextUI::GetClass() const { return "TextUI"; }

void* CTextUI::GetInterface(const QString& name)
{
    if (name.compare(QLatin1String("Text"), Qt::CaseInsensitive) == 0) return this;
    return CLabelUI::GetInterface(name);
}

int CLabelUI::GetCursorAt(const QPoint& pt) const
{
    for (const THtmlLink& link : m_links)
        if (link.rect.contains(pt)) return Qt::PointingHandCursor;
    return CControlUI::GetCursorAt(pt);
}
