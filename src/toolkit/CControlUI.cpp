/*
 * Gives a control its default behaviour in the window's tree: it stores its state, asks the
 * manager for repaints and layouts, and paints itself in fixed steps. A change of look ends in
 * Invalidate, a change of size in NeedParentUpdate, because the parent decides the place; SetPos
 * then brings the new rectangle back down. Events arrive in DoEvent and climb to the parent when
 * nothing here uses them. Without a manager, state is stored but nothing is repainted, notified or
 * timed.
 */
#include "toolkit/CControlUI.h"

#include "toolkit/CPaintManagerUI.h"
#include "toolkit/CRenderEngine.h"

CControlUI::CControlUI() = default;

CControlUI::~CControlUI()
{
    if (m_pManager) m_pManager->ReapObjects(this);
}

CControlUI::ExtraFields& CControlUI::Extra()
{
    if (!m_pExtra) m_pExtra = std::make_unique<ExtraFields>();
    return *m_pExtra;
}

void CControlUI::SetBkImage(const QString& image)
{
    // With no block the image is already empty, so there is nothing to store or repaint; once a
    // block exists, an empty text must go through to clear the old image.
    if (!m_pExtra && image.isEmpty()) return;
    Extra().bkImage = image;
    Invalidate();
}

void CControlUI::SetCursor(int shape)
{
    if (!m_pExtra && shape == -1) return;
    Extra().cursor = shape;
}

void CControlUI::SetToolTip(const QString& tip)
{
    if (!m_pExtra && tip.isEmpty()) return;
    Extra().toolTip = tip;
}

void CControlUI::SetUserData(const QString& data)
{
    if (!m_pExtra && data.isEmpty()) return;
    Extra().userData = data;
}

void CControlUI::SetName(const QString& name)
{
    // Keeps an unchanged name from being registered again, which could move the control among
    // others of the same name. Otherwise the old entry goes before the name changes and the new
    // one comes after.
    if (name == m_sName) return;
    if (m_pManager) m_pManager->UnregisterName(this);
    m_sName = name;
    if (m_pManager) m_pManager->RegisterName(this);
}

QString CControlUI::GetClass() const { return "ControlUI"; }

void* CControlUI::GetInterface(const QString& name)
{
    if (name.compare(QLatin1String("Control"), Qt::CaseInsensitive) == 0) return this;
    return nullptr;
}

void CControlUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init)
{
    // A move to another manager, or to none, leaves the old registries while the old pointer is
    // still known. With init false only the pointers are set: no name registration and no DoInit.
    if (m_pManager && m_pManager != manager) m_pManager->ReapObjects(this);
    m_pManager = manager;
    m_pParent = parent;
    if (manager && init) {
        manager->RegisterName(this);
        DoInit();
    }
}

CControlUI* CControlUI::FindControlAt(const QPoint& pt)
{
    if (!IsVisible() || !m_bMouseEnabled) return nullptr;
    return m_rcItem.contains(pt) ? this : nullptr;
}

void CControlUI::SetText(const QString& text)
{
    if (m_sText == text) return;
    m_sText = text;
    Invalidate();
}

void CControlUI::SetTextColor(uint32_t argb)
{
    m_dwTextColor = argb;
    Invalidate();
}

bool CControlUI::DrawImage(QPainter& painter, const QString& image, const QString& modify)
{
    return CRenderEngine::DrawImageString(painter, m_pManager, m_rcItem, image, modify);
}

void CControlUI::SetPos(const QRect& rc)
{
    QRect r = rc;
    if (r.width() < 0) r.setWidth(0);
    if (r.height() < 0) r.setHeight(0);
    if (r != m_rcItem) {
        if (m_pManager) m_pManager->Invalidate(m_rcItem);
        m_rcItem = r;
        if (m_pManager) m_pManager->Invalidate(m_rcItem);
    }
    // Cleared even when the rectangle did not change, since being placed is what completes a
    // requested layout.
    m_bUpdateNeeded = false;
}

// Ignores the space on offer. A dimension never set is the -1 of a default QSize, not 0.
QSize CControlUI::EstimateSize(const QSize&) { return m_cxyFixed; }

void CControlUI::SetFixedWidth(int cx)
{
    if (cx < 0) return;
    m_cxyFixed.setWidth(cx);
    NeedParentUpdate();
}

void CControlUI::SetFixedHeight(int cy)
{
    if (cy < 0) return;
    m_cxyFixed.setHeight(cy);
    NeedParentUpdate();
}

void CControlUI::SetVisible(bool visible)
{
    if (m_bVisible == visible) return;
    // Compares the combined visibility before and after: while m_bInternVisible is false, flipping
    // m_bVisible changes nothing on screen and the parent is not laid out again.
    const bool wasVisible = IsVisible();
    m_bVisible = visible;
    if (m_bFocused && !visible) m_bFocused = false;
    if (IsVisible() != wasVisible) NeedParentUpdate();
}

void CControlUI::SetInternVisible(bool visible)
{
    // Asks for neither layout nor repaint; the container that flips the flag has to see to both.
    m_bInternVisible = visible;
}

void CControlUI::SetEnabled(bool enabled)
{
    if (m_bEnabled == enabled) return;
    m_bEnabled = enabled;
    // Disabling also drops the hot and pushed bits, so a control disabled while pressed does not
    // look pressed when it is enabled again.
    if (enabled) m_uState &= ~UISTATE_DISABLED;
    else m_uState = (m_uState & ~(UISTATE_HOT | UISTATE_PUSHED)) | UISTATE_DISABLED;
    Invalidate();
}

void CControlUI::SetFocus()
{
    if (m_pManager) m_pManager->SetFocus(this);
}

bool CControlUI::Activate()
{
    return IsVisible() && IsEnabled();
}

void CControlUI::DoEvent(TEventUI& event)
{
    switch (event.Type) {
    case UIEVENT_SETFOCUS:
        m_bFocused = true;
        Invalidate();
        return;
    case UIEVENT_KILLFOCUS:
        m_bFocused = false;
        Invalidate();
        return;
    case UIEVENT_TIMER:
        if (m_pManager) m_pManager->SendNotify(this, "timer", event.wParam, event.lParam);
        return;
    case UIEVENT_CONTEXTMENU:
        // Without the menu flag the event climbs, so an ancestor that has the flag can send the
        // notice and become pSender.
        if (IsContextMenuUsed() && m_pManager) {
            TNotifyUI msg;
            msg.sType = "menu";
            msg.pSender = this;
            msg.ptMouse = event.ptMouse;
            msg.wParam = event.wParam;
            msg.lParam = event.lParam;
            m_pManager->SendNotify(msg);
            return;
        }
        break;
    default:
        break;
    }
    // Events a control does not use go to its parent (a label inside a list item lets the item react).
    if (m_pParent) m_pParent->DoEvent(event);
}

void CControlUI::ApplyAttributeList(const QString& list)
{
    for (const auto& [name, value] : toolkit::ParseAttributeList(list)) SetAttribute(name, value);
}

void CControlUI::SetAttribute(const QString& name, const QString& value)
{
    // Names match in any letter case, and one that matches nothing is ignored. Numbers go through
    // toInt, which gives 0 for text that is not a number.
    const QString n = name.toLower();
    QRect rc;
    QMargins m;
    QSize sz;
    if (n == QLatin1String("name")) SetName(value);
    else if (n == QLatin1String("text")) SetText(value);
    else if (n == QLatin1String("tooltip")) SetToolTip(value);
    else if (n == QLatin1String("tooltipwidth")) SetToolTipWidth(value.toInt());
    else if (n == QLatin1String("userdata")) SetUserData(value);
    else if (n == QLatin1String("width")) SetFixedWidth(value.toInt());
    else if (n == QLatin1String("height")) SetFixedHeight(value.toInt());
    else if (n == QLatin1String("minwidth")) SetMinWidth(value.toInt());
    else if (n == QLatin1String("maxwidth")) SetMaxWidth(value.toInt());
    else if (n == QLatin1String("minheight")) SetMinHeight(value.toInt());
    else if (n == QLatin1String("maxheight")) SetMaxHeight(value.toInt());
    else if (n == QLatin1String("padding")) { if (toolkit::ParseMargins(value, m)) SetPadding(m); }
    else if (n == QLatin1String("pos")) {
        if (toolkit::ParseRect(value, rc)) {
            // Sets the fixed size along with the rectangle but does not make the control float;
            // that takes the float attribute.
            Extra().floatPos = rc;
            m_cxyFixed = QSize(rc.width(), rc.height());
            NeedParentUpdate();
        }
    } else if (n == QLatin1String("float")) SetFloat(toolkit::ParseBool(value));
    else if (n == QLatin1String("cursor")) SetCursor(toolkit::ParseCursor(value));
    else if (n == QLatin1String("bkcolor") || n == QLatin1String("bkcolor1")) SetBkColor(toolkit::ParseArgb(value));
    else if (n == QLatin1String("bordercolor")) SetBorderColor(toolkit::ParseArgb(value));
    else if (n == QLatin1String("bordersize")) SetBorderSize(value.toInt());
    else if (n == QLatin1String("bkimage")) SetBkImage(value);
    else if (n == QLatin1String("textcolor")) SetTextColor(toolkit::ParseArgb(value));
    else if (n == QLatin1String("disabledtextcolor")) SetDisabledTextColor(toolkit::ParseArgb(value));
    else if (n == QLatin1String("font")) SetFont(value.toInt());
    else if (n == QLatin1String("showhtml")) SetShowHtml(toolkit::ParseBool(value));
    else if (n == QLatin1String("textpadding")) { if (toolkit::ParseMargins(value, m)) SetTextPadding(m); }
    else if (n == QLatin1String("align")) {
        // The horizontal bits start afresh each time, while the vertical ones change only if the
        // value names a vertical place: "right" keeps the present vertical bits, "right bottom"
        // replaces them with DT_BOTTOM.
        m_uTextStyle &= ~(DT_LEFT | DT_CENTER | DT_RIGHT);
        if (value.contains("center")) m_uTextStyle |= DT_CENTER;
        else if (value.contains("right")) m_uTextStyle |= DT_RIGHT;
        if (value.contains("top")) m_uTextStyle &= ~(DT_VCENTER | DT_BOTTOM);
        else if (value.contains("bottom")) m_uTextStyle = (m_uTextStyle & ~DT_VCENTER) | DT_BOTTOM;
        else if (value.contains("vcenter")) m_uTextStyle = (m_uTextStyle & ~DT_BOTTOM) | DT_VCENTER;
        Invalidate();
    } else if (n == QLatin1String("valign")) {
        // Here the vertical bits are cleared first, so a value such as "top", which matches
        // neither test, leaves both off, the same as align with "top".
        m_uTextStyle &= ~(DT_VCENTER | DT_BOTTOM);
        if (value.contains("vcenter") || value.contains("center")) m_uTextStyle |= DT_VCENTER;
        else if (value.contains("bottom")) m_uTextStyle |= DT_BOTTOM;
        Invalidate();
    } else if (n == QLatin1String("endellipsis")) {
        if (toolkit::ParseBool(value)) m_uTextStyle |= DT_END_ELLIPSIS;
        else m_uTextStyle &= ~DT_END_ELLIPSIS;
    } else if (n == QLatin1String("multiline") || n == QLatin1String("wordbreak")) {
        if (toolkit::ParseBool(value)) m_uTextStyle = (m_uTextStyle & ~DT_SINGLELINE) | DT_WORDBREAK;
        else m_uTextStyle = (m_uTextStyle & ~DT_WORDBREAK) | DT_SINGLELINE;
    } else if (n == QLatin1String("visible")) SetVisible(toolkit::ParseBool(value));
    else if (n == QLatin1String("enabled")) SetEnabled(toolkit::ParseBool(value));
    else if (n == QLatin1String("mouse")) SetMouseEnabled(toolkit::ParseBool(value));
    else if (n == QLatin1String("keyboard")) SetKeyboardEnabled(toolkit::ParseBool(value));
    else if (n == QLatin1String("menu")) SetContextMenuUsed(toolkit::ParseBool(value));
    else if (n == QLatin1String("minsize")) { if (toolkit::ParseSize(value, sz)) { Extra().minSize = sz; NeedParentUpdate(); } }
}

void CControlUI::Invalidate()
{
    if (!IsVisible() || !m_pManager) return;
    m_pManager->Invalidate(m_rcItem);
}

void CControlUI::NeedUpdate()
{
    // Works for hidden controls too, unlike Invalidate: a control that has just been hidden still
    // needs its old area repainted.
    m_bUpdateNeeded = true;
    if (m_pManager) {
        m_pManager->NeedUpdate();
        m_pManager->Invalidate(m_rcItem);
    }
}

void CControlUI::NeedParentUpdate()
{
    // A change of size matters to the siblings as well, so the parent is laid out again; the root
    // has no parent and marks itself.
    if (m_pParent) m_pParent->NeedUpdate();
    else NeedUpdate();
}

bool CControlUI::SetTimer(int id, int elapseMs)
{
    return m_pManager && m_pManager->SetTimer(this, id, elapseMs);
}

void CControlUI::KillTimer(int id)
{
    if (m_pManager) m_pManager->KillTimer(this, id);
}

void CControlUI::DoPaint(QPainter& painter, const QRect& dirty)
{
    if (!m_rcItem.intersects(dirty)) return;
    painter.save();
    // The clip is intersected with the one already set, so the caller's clip still holds; save and
    // restore keep this one from leaking into the next control.
    painter.setClipRect(m_rcItem.intersected(dirty), Qt::IntersectClip);
    PaintBkColor(painter);
    PaintBkImage(painter);
    PaintStatusImage(painter);
    PaintText(painter);
    PaintBorder(painter);
    painter.restore();
}

void CControlUI::PaintBkColor(QPainter& painter)
{
    CRenderEngine::DrawColor(painter, m_rcItem, m_dwBackColor);
}

void CControlUI::PaintBkImage(QPainter& painter)
{
    if (m_pExtra && !m_pExtra->bkImage.isEmpty()) DrawImage(painter, m_pExtra->bkImage);
}

void CControlUI::PaintStatusImage(QPainter&) {}

void CControlUI::PaintText(QPainter&) {}

void CControlUI::PaintBorder(QPainter& painter)
{
    CRenderEngine::DrawBorder(painter, m_rcItem, GetBorderSize(), GetBorderColor());
}

QFont CControlUI::ResolveFont() const
{
    return m_pManager ? m_pManager->GetFont(m_iFont) : QFont();
}
