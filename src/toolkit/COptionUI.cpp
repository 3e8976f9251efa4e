/*
 * Keeps the selected state of an option in step with its group, its bound tab page and its look. A
 * click reaches Activate, which calls Selected; that clears the other members of the group, shows
 * the bound page and sends the notification. The group lists live in the paint manager, so an
 * option joins and leaves them as its manager or group name changes. Painting chooses between a
 * drawn mark, a pressed face, the selected images and the plain button look. The few methods of
 * CCheckBoxUI at the end build on the same class.
 */
#include "toolkit/COptionUI.h"

#include "toolkit/CCheckBoxUI.h"
#include "toolkit/CPaintManagerUI.h"
#include "toolkit/CRenderEngine.h"
#include "toolkit/CTabLayoutUI.h"

namespace {
// The text of an option with the default mark starts this far further right: the mark's box and a gap.
constexpr int kMarkWidth = 19;
}  // namespace

COptionUI::COptionUI()
{
    m_uTextStyle = DT_SINGLELINE | DT_VCENTER | DT_LEFT;
}

// The manager's group list holds bare pointers, so the option must leave it before it is gone.
COptionUI::~COptionUI()
{
    if (!m_sGroupName.isEmpty() && m_pManager) m_pManager->RemoveOptionGroup(m_sGroupName, this);
}

QString COptionUI::GetClass() const { return "OptionUI"; }

void* COptionUI::GetInterface(const QString& name)
{
    if (name.compare(QLatin1String("Option"), Qt::CaseInsensitive) == 0) return this;
    return CButtonUI::GetInterface(name);
}

void COptionUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init)
{
    // Leaves the old manager's group first, because the base call below replaces m_pManager.
    if (m_pManager && m_pManager != manager && !m_sGroupName.isEmpty())
        m_pManager->RemoveOptionGroup(m_sGroupName, this);
    CButtonUI::SetManager(manager, parent, init);
    // A group name set before there was a manager is registered here. AddOptionGroup ignores a
    // control it already holds, so repeated calls do no harm.
    if (init && m_pManager && !m_sGroupName.isEmpty()) m_pManager->AddOptionGroup(m_sGroupName, this);
}

// Without a manager the name is just stored, and SetManager registers it later.
void COptionUI::SetGroup(const QString& group)
{
    if (group == m_sGroupName) return;
    if (!m_sGroupName.isEmpty() && m_pManager) m_pManager->RemoveOptionGroup(m_sGroupName, this);
    m_sGroupName = group;
    if (!m_sGroupName.isEmpty() && m_pManager) m_pManager->AddOptionGroup(m_sGroupName, this);
    Selected(m_bSelected, false);
}

// Does nothing while the index is negative, as its default of -1 is, or when the named control is
// missing or is no tab layout.
void COptionUI::BindTab()
{
    if (m_sBindTabLayoutName.isEmpty() || m_iBindTabIndex < 0 || !m_pManager) return;
    if (auto* tab = dynamic_cast<CTabLayoutUI*>(m_pManager->FindControl(m_sBindTabLayoutName)))
        tab->SelectItem(m_iBindTabIndex);
}

void COptionUI::Selected(bool selected, bool triggerEvent)
{
    if (m_bSelected == selected) return;
    // The new state is stored before other members are touched, so a handler that asks sees this
    // option as selected already.
    m_bSelected = selected;
    if (selected) m_uState |= UISTATE_SELECTED;
    else m_uState &= ~UISTATE_SELECTED;
    if (m_pManager) {
        if (!m_sGroupName.isEmpty() && m_bSelected) {
            if (auto* group = m_pManager->GetOptionGroup(m_sGroupName)) {
                const std::vector<CControlUI*> members = *group;   // a handler may change the group
                for (CControlUI* member : members) {
                    auto* option = static_cast<COptionUI*>(member);
                    // Clearing a member does not walk the group again, as that branch needs
                    // m_bSelected to be true. A member that is already clear returns at the top
                    // and sends nothing, so usually one other option reports the change.
                    if (option != this) option->Selected(false, triggerEvent);
                }
            }
        }
        // By the time this option's own notification goes out, the old member is cleared and the
        // bound page is shown, so a handler sees the finished state.
        if (m_bSelected) BindTab();
        if (triggerEvent) m_pManager->SendNotify(this, "selectchanged", m_bSelected ? 1 : 0, 0);
    }
    Invalidate();
}

bool COptionUI::Activate()
{
    if (!CButtonUI::Activate()) return false;
    // A click on the selected member of a group leaves it selected, since Selected(true) then
    // changes nothing. Without a group each click flips the state.
    if (!m_sGroupName.isEmpty()) Selected(true);
    else Selected(!m_bSelected);
    return true;
}

void COptionUI::SetEnabled(bool enabled)
{
    CButtonUI::SetEnabled(enabled);
    // Puts the selected bit back after the base call, so a disabled option still shows that it is
    // selected.
    if (!IsEnabled() && m_bSelected) m_uState |= UISTATE_SELECTED;
}

void COptionUI::SetAttribute(const QString& name, const QString& value)
{
    // Names are matched without regard to case. "selected" is applied silently, without a
    // notification, and a name not listed here goes on to the base with its spelling unchanged.
    const QString n = name.toLower();
    if (n == QLatin1String("group")) SetGroup(value);
    else if (n == QLatin1String("selected")) Selected(toolkit::ParseBool(value), false);
    else if (n == QLatin1String("selectedimage")) SetSelectedImage(value);
    else if (n == QLatin1String("selectedhotimage")) SetSelectedHotImage(value);
    else if (n == QLatin1String("selectedpushedimage")) SetSelectedPushedImage(value);
    else if (n == QLatin1String("foreimage")) SetForeImage(value);
    else if (n == QLatin1String("selectedbkcolor")) m_dwSelectedBkColor = toolkit::ParseArgb(value);
    else if (n == QLatin1String("selectedtextcolor")) m_dwSelectedTextColor = toolkit::ParseArgb(value);
    else if (n == QLatin1String("bindtablayoutname")) m_sBindTabLayoutName = value;
    else if (n == QLatin1String("bindtabindex")) m_iBindTabIndex = value.toInt();
    else if (n == QLatin1String("mark")) m_bDefaultMark = toolkit::ParseBool(value);
    else CButtonUI::SetAttribute(name, value);
}

// Tries pushed, then hot, then the plain selected image, moving on when one is unset or cannot be
// drawn. The background colour does not count as an image: with a colour alone the result is false
// and the caller paints the normal images over it.
bool COptionUI::PaintSelectedImages(QPainter& painter)
{
    if (m_dwSelectedBkColor) CRenderEngine::DrawColor(painter, m_rcItem, m_dwSelectedBkColor);
    if ((m_uState & UISTATE_PUSHED) && !m_sSelectedPushedImage.isEmpty() && DrawImage(painter, m_sSelectedPushedImage))
        return true;
    if ((m_uState & UISTATE_HOT) && !m_sSelectedHotImage.isEmpty() && DrawImage(painter, m_sSelectedHotImage))
        return true;
    return !m_sSelectedImage.isEmpty() && DrawImage(painter, m_sSelectedImage);
}

void COptionUI::PaintDefaultMark(QPainter& painter, bool selected, bool half)
{
    // The mark is a 13 pixel square, one pixel in from the left and centred in height: in an item
    // 20 high it starts (20 - 13) / 2 = 3 pixels down.
    const int size = 13;
    const QRect box(m_rcItem.left() + 1, m_rcItem.top() + (m_rcItem.height() - size) / 2, size, size);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    const bool hot = (m_uState & UISTATE_HOT) != 0;
    QColor border = IsEnabled() ? (hot ? QColor(0x3A, 0x90, 0xFF) : QColor(0x8E, 0x9A, 0xA8)) : QColor(0xC0, 0xC0, 0xC0);
    painter.setPen(border);
    painter.setBrush(IsEnabled() ? QColor(Qt::white) : QColor(0xF0, 0xF0, 0xF0));
    const QColor mark = IsEnabled() ? QColor(0x1E, 0x6E, 0xD2) : QColor(0xA0, 0xA0, 0xA0);
    // A group gives a round mark with a dot, no group a box with a tick. The half state exists for
    // the box alone, and selected wins over it.
    if (!m_sGroupName.isEmpty()) {
        painter.drawEllipse(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5));
        if (selected) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(mark);
            painter.drawEllipse(QRectF(box).adjusted(3.5, 3.5, -3.5, -3.5));
        }
    } else {
        painter.drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
        if (selected) {
            QPen pen(mark, 2);
            painter.setPen(pen);
            painter.drawPolyline(QPolygonF{QPointF(box.left() + 3, box.top() + 6.5), QPointF(box.left() + 5.5, box.top() + 9.5),
                                           QPointF(box.left() + 10, box.top() + 3.5)});
        } else if (half) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(mark);
            painter.drawRect(QRectF(box).adjusted(3.5, 3.5, -3.5, -3.5));
        }
    }
    painter.restore();
}

void COptionUI::PaintStatusImage(QPainter& painter)
{
    if (IsFocused()) m_uState |= UISTATE_FOCUSED;
    else m_uState &= ~UISTATE_FOCUSED;
    if (m_bDefaultMark) {
        PaintDefaultMark(painter, m_bSelected, false);
        return;
    }
    if ((m_uState & UISTATE_SELECTED) && m_bDefaultFace && m_sSelectedImage.isEmpty()) {
        // A face button that stays pressed while selected.
        const uint32_t saved = m_uState;
        // The pushed bit is borrowed for one drawing call and the saved state put back, so input
        // handling does not see a press.
        m_uState |= UISTATE_PUSHED;
        PaintDefaultFace(painter);
        m_uState = saved;
        return;
    }
    if ((m_uState & UISTATE_SELECTED) && PaintSelectedImages(painter)) {
        if (!m_sForeImage.isEmpty()) DrawImage(painter, m_sForeImage);
        return;
    }
    CButtonUI::PaintStatusImage(painter);
    if (!m_sForeImage.isEmpty()) DrawImage(painter, m_sForeImage);
}

// The 19 pixels cover the inset of 1, the mark of 13 and a gap of 5. PaintText shifts the text by
// the same amount, so the two must change together.
int COptionUI::GetTextWidth() const { return CButtonUI::GetTextWidth() + (m_bDefaultMark ? kMarkWidth : 0); }

void COptionUI::PaintText(QPainter& painter)
{
    // The base paints from these members, so they are changed for the one call and then restored;
    // leaving the padding changed would push the text further right on each paint.
    const uint32_t saved = m_dwTextColor;
    const QMargins savedPadding = m_rcTextPadding;
    if (m_bSelected && m_dwSelectedTextColor) m_dwTextColor = m_dwSelectedTextColor;
    if (m_bDefaultMark) m_rcTextPadding.setLeft(m_rcTextPadding.left() + kMarkWidth);
    CButtonUI::PaintText(painter);
    m_dwTextColor = saved;
    m_rcTextPadding = savedPadding;
}

CCheckBoxUI::CCheckBoxUI() = default;

QString CCheckBoxUI::GetClass() const { return "CheckBoxUI"; }

void* CCheckBoxUI::GetInterface(const QString& name)
{
    if (name.compare(QLatin1String("CheckBox"), Qt::CaseInsensitive) == 0) return this;
    return COptionUI::GetInterface(name);
}
