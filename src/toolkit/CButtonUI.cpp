/*
 * Keeps a button's pointer state as bits in m_uState and turns them into clicks and looks. DoEvent
 * sets and clears the hot, pushed and captured bits, Activate sends the "click" for mouse and
 * keyboard alike, and the paint methods choose images and colours from the same bits. The focused
 * bit is different: PaintStatusImage refreshes it from IsFocused just before the images are drawn.
 */
#include "toolkit/CButtonUI.h"

#include "toolkit/CPaintManagerUI.h"
#include "toolkit/CRenderEngine.h"

CButtonUI::CButtonUI()
{
    m_uTextStyle = DT_SINGLELINE | DT_VCENTER | DT_CENTER;
}

QString CButtonUI::GetClass() const { return "ButtonUI"; }

void* CButtonUI::GetInterface(const QString& name)
{
    if (name.compare(QLatin1String("Button"), Qt::CaseInsensitive) == 0) return this;
    return CLabelUI::GetInterface(name);
}

uint32_t CButtonUI::GetControlFlags() const { return (IsKeyboardEnabled() ? UIFLAG_TABSTOP : 0) | UIFLAG_SETCURSOR; }

bool CButtonUI::Activate()
{
    // When the base class refuses, no click is sent and the caller gets false.
    if (!CControlUI::Activate()) return false;
    if (m_pManager) m_pManager->SendNotify(this, "click");
    return true;
}

void CButtonUI::SetEnabled(bool enabled)
{
    CControlUI::SetEnabled(enabled);
    // Dropping the captured bit in mid-press means the later button-up sends no click. The hot bit
    // must go too, because the mouse-leave case skips a disabled button and would leave it lit.
    if (!IsEnabled()) m_uState &= ~(UISTATE_PUSHED | UISTATE_HOT | UISTATE_CAPTURED);
}

void CButtonUI::DoEvent(TEventUI& event)
{
    // A button with the mouse disabled passes these events to its parent; without a parent they
    // are dropped.
    if (!IsMouseEnabled() && event.Type > UIEVENT__FIRST && event.Type < UIEVENT__LAST) {
        if (m_pParent) m_pParent->DoEvent(event);
        return;
    }
    switch (event.Type) {
    case UIEVENT_KEYDOWN:
        if (IsKeyboardEnabled() && (event.chKey == VK_SPACE || event.chKey == VK_RETURN)) {
            Activate();
            return;
        }
        break;
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_DBLCLICK:
        // The second press of a fast double click arrives as UIEVENT_DBLCLICK. Taking it as a
        // press lets its release send a second click.
        if (m_rcItem.contains(event.ptMouse) && IsEnabled()) {
            m_uState |= UISTATE_PUSHED | UISTATE_CAPTURED;
            Invalidate();
        }
        return;
    case UIEVENT_MOUSEMOVE:
        // Dragging off the button lifts it and dragging back presses it again; the capture stays,
        // so the place of the release decides.
        if (m_uState & UISTATE_CAPTURED) {
            if (m_rcItem.contains(event.ptMouse)) m_uState |= UISTATE_PUSHED;
            else m_uState &= ~UISTATE_PUSHED;
            Invalidate();
        }
        return;
    case UIEVENT_BUTTONUP:
        if (m_uState & UISTATE_CAPTURED) {
            // The bits are settled before Activate sends the click, and no member is used after
            // it.
            m_uState &= ~(UISTATE_PUSHED | UISTATE_CAPTURED);
            Invalidate();
            if (m_rcItem.contains(event.ptMouse)) Activate();
        }
        return;
    case UIEVENT_MOUSEENTER:
        if (IsEnabled()) {
            m_uState |= UISTATE_HOT;
            Invalidate();
        }
        break;
    case UIEVENT_MOUSELEAVE:
        if (IsEnabled()) {
            m_uState &= ~UISTATE_HOT;
            Invalidate();
        }
        break;
    default:
        break;
    }
    CLabelUI::DoEvent(event);
}

void CButtonUI::SetAttribute(const QString& name, const QString& value)
{
    const QString n = name.toLower();
    if (n == QLatin1String("normalimage")) SetNormalImage(value);
    else if (n == QLatin1String("hotimage")) SetHotImage(value);
    else if (n == QLatin1String("pushedimage")) SetPushedImage(value);
    else if (n == QLatin1String("focusedimage")) SetFocusedImage(value);
    else if (n == QLatin1String("disabledimage")) SetDisabledImage(value);
    else if (n == QLatin1String("hotbkcolor")) m_dwHotBkColor = toolkit::ParseArgb(value);
    else if (n == QLatin1String("pushedbkcolor")) m_dwPushedBkColor = toolkit::ParseArgb(value);
    else if (n == QLatin1String("hottextcolor")) m_dwHotTextColor = toolkit::ParseArgb(value);
    else if (n == QLatin1String("pushedtextcolor")) m_dwPushedTextColor = toolkit::ParseArgb(value);
    else if (n == QLatin1String("focusedtextcolor")) m_dwFocusedTextColor = toolkit::ParseArgb(value);
    else if (n == QLatin1String("face")) m_bDefaultFace = toolkit::ParseBool(value);
    else CLabelUI::SetAttribute(name, value);
}

void CButtonUI::PaintDefaultFace(QPainter& painter)
{
    QColor top(0xFD, 0xFD, 0xFD), bottom(0xE8, 0xEC, 0xF0), border(0xA8, 0xB4, 0xC2);
    if (!IsEnabled()) {
        top = bottom = QColor(0xF2, 0xF2, 0xF2);
        border = QColor(0xC8, 0xC8, 0xC8);
    } else if (m_uState & UISTATE_PUSHED) {
        top = QColor(0xD6, 0xE4, 0xF2);
        bottom = QColor(0xC4, 0xD8, 0xEE);
        border = QColor(0x5C, 0x8D, 0xC8);
    } else if (m_uState & UISTATE_HOT) {
        top = QColor(0xF2, 0xF8, 0xFF);
        bottom = QColor(0xDC, 0xEB, 0xFA);
        border = QColor(0x7E, 0xA8, 0xD8);
    }
    // The gradient runs from top to bottom only, as both points share the left edge.
    QLinearGradient g(m_rcItem.topLeft(), m_rcItem.bottomLeft());
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(border);
    painter.setBrush(g);
    // The half-pixel inset puts the one-pixel border on whole pixels: a button from x 10, 80 wide,
    // gets its lines at 10.5 and 89.5, filling columns 10 and 89.
    painter.drawRoundedRect(QRectF(m_rcItem).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    painter.restore();
}

void CButtonUI::PaintButtonImages(QPainter& painter)
{
    // Only the first matching state is tried. If its image is unset or cannot be drawn, the normal
    // image is used, painted over any state colour already laid down.
    if (!IsEnabled()) {
        if (!m_sDisabledImage.isEmpty() && DrawImage(painter, m_sDisabledImage)) return;
    } else if (m_uState & UISTATE_PUSHED) {
        if (m_dwPushedBkColor) CRenderEngine::DrawColor(painter, m_rcItem, m_dwPushedBkColor);
        if (!m_sPushedImage.isEmpty() && DrawImage(painter, m_sPushedImage)) return;
    } else if (m_uState & UISTATE_HOT) {
        if (m_dwHotBkColor) CRenderEngine::DrawColor(painter, m_rcItem, m_dwHotBkColor);
        if (!m_sHotImage.isEmpty() && DrawImage(painter, m_sHotImage)) return;
    } else if (m_uState & UISTATE_FOCUSED) {
        if (!m_sFocusedImage.isEmpty() && DrawImage(painter, m_sFocusedImage)) return;
    }
    if (!m_sNormalImage.isEmpty()) DrawImage(painter, m_sNormalImage);
}

void CButtonUI::PaintStatusImage(QPainter& painter)
{
    if (IsFocused()) m_uState |= UISTATE_FOCUSED;
    else m_uState &= ~UISTATE_FOCUSED;
    if (m_bDefaultFace) {
        PaintDefaultFace(painter);
        return;
    }
    PaintButtonImages(painter);
}

void CButtonUI::PaintText(QPainter& painter)
{
    // The label paints with m_dwTextColor, so the state colour is lent to it for one call and then
    // taken back. A colour of 0 counts as unset: a pressed button under the pointer without a
    // pushed colour takes the hot one.
    const uint32_t saved = m_dwTextColor;
    if ((m_uState & UISTATE_PUSHED) && m_dwPushedTextColor) m_dwTextColor = m_dwPushedTextColor;
    else if ((m_uState & UISTATE_HOT) && m_dwHotTextColor) m_dwTextColor = m_dwHotTextColor;
    else if ((m_uState & UISTATE_FOCUSED) && m_dwFocusedTextColor) m_dwTextColor = m_dwFocusedTextColor;
    CLabelUI::PaintText(painter);
    m_dwTextColor = saved;
}
