/*
 * Lets a window draw a control through its own handler, with plain container painting when none is
 * set.
 */
#include "toolkit/CCanvasUI.h"

QString CCanvasUI::GetClass() const { return "CanvasUI"; }

void* CCanvasUI::GetInterface(const QString& name)
{
    if (name.compare(QLatin1String("Canvas"), Qt::CaseInsensitive) == 0)
        return this;
    return CContainerUI::GetInterface(name);
}

void CCanvasUI::DoPaint(QPainter& painter, const QRect& dirty)
{
    const QRect area = m_rcItem.intersected(dirty);
    if (area.isEmpty())
        return;
    if (!m_paint) {
        CContainerUI::DoPaint(painter, dirty);
        return;
    }
    // Saving and restoring keeps the handler's pens, transforms and clip away from the child
    // controls painted afterwards.
    painter.save();
    painter.setClipRect(area);
    m_paint(painter, m_rcItem, area);
    painter.restore();
    // Controls placed on the canvas (a floating tool bar) are drawn over it.
    CContainerUI::DoPaint(painter, dirty);
}
