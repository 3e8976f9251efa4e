/*
 * Keeps heading boxes and their rows in step through the paint manager's select groups. Selected
 * passes a new flag down to the rows registered under the box's own name, then has the box's own
 * heading recounted. UpdateHeading writes the heading's bits directly, so a recount does not push
 * back down to the rows.
 */
#include "toolkit/CCheckBoxEXUI.h"

#include "toolkit/CPaintManagerUI.h"

CCheckBoxEXUI::CCheckBoxEXUI() = default;

CCheckBoxEXUI::~CCheckBoxEXUI()
{
    // The group lists this box by pointer, so the box must leave it before its memory goes.
    if (!m_sSelectGroup.isEmpty() && m_pManager) m_pManager->RemoveSelectGroup(m_sSelectGroup, this);
}

QString CCheckBoxEXUI::GetClass() const { return "CheckBoxEXUI"; }

void* CCheckBoxEXUI::GetInterface(const QString& name)
{
    if (name.compare(QLatin1String("CheckBoxEX"), Qt::CaseInsensitive) == 0) return this;
    return COptionUI::GetInterface(name);
}

void CCheckBoxEXUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init)
{
    // The box leaves the old group while m_pManager still names the old manager.
    if (m_pManager && m_pManager != manager && !m_sSelectGroup.isEmpty())
        m_pManager->RemoveSelectGroup(m_sSelectGroup, this);
    COptionUI::SetManager(manager, parent, init);
    // A group named before the box had a manager was only stored; it is joined here.
    if (init && m_pManager && !m_sSelectGroup.isEmpty()) m_pManager->AddSelectGroup(m_sSelectGroup, this);
}

void CCheckBoxEXUI::SetSelectGroup(const QString& group)
{
    if (group == m_sSelectGroup) return;
    if (!m_sSelectGroup.isEmpty() && m_pManager) m_pManager->RemoveSelectGroup(m_sSelectGroup, this);
    m_sSelectGroup = group;
    if (!m_sSelectGroup.isEmpty() && m_pManager) m_pManager->AddSelectGroup(m_sSelectGroup, this);
}

void CCheckBoxEXUI::UpdateHeading()
{
    // Needs a manager, which Selected has checked before calling.
    std::vector<CControlUI*>* rows = m_pManager->GetSelectGroup(m_sSelectGroup);
    auto* heading = dynamic_cast<CCheckBoxEXUI*>(m_pManager->FindControl(m_sSelectGroup));
    if (!rows || !heading) return;
    // With three rows, 0 ticked clears the heading, 3 select it, and 1 or 2 make it half. An empty
    // group counts as clear.
    size_t ticked = 0;
    for (CControlUI* row : *rows)
        if (static_cast<COptionUI*>(row)->IsSelected()) ++ticked;
    // Set directly: no selection operation and no notification for the heading.
    if (ticked == 0) {
        heading->m_bSelected = false;
        heading->m_uState &= ~(UISTATE_SELECTED | UISTATE_HALFSELECTED);
    } else if (ticked == rows->size()) {
        heading->m_bSelected = true;
        heading->m_uState = (heading->m_uState | UISTATE_SELECTED) & ~UISTATE_HALFSELECTED;
    } else {
        // m_bSelected keeps its last value here; painting goes by the state bits.
        heading->m_uState = (heading->m_uState & ~UISTATE_SELECTED) | UISTATE_HALFSELECTED;
    }
    heading->Invalidate();
}

void CCheckBoxEXUI::Selected(bool selected, bool)
{
    if (m_bSelected == selected) return;
    m_bSelected = selected;
    if (selected) m_uState |= UISTATE_SELECTED;
    else m_uState &= ~UISTATE_SELECTED;
    m_uState &= ~UISTATE_HALFSELECTED;
    if (m_pManager) {
        if (!m_sGroupName.isEmpty() && m_bSelected) {
            if (auto* group = m_pManager->GetOptionGroup(m_sGroupName)) {
                // A copy is walked because each member's Selected sends a notification, and a
                // handler could change the group meanwhile.
                const std::vector<CControlUI*> members = *group;
                for (CControlUI* member : members)
                    if (member != this) static_cast<COptionUI*>(member)->Selected(false, true);
            }
        }
        if (!GetName().isEmpty()) {
            if (auto* rows = m_pManager->GetSelectGroup(GetName())) {
                const std::vector<CControlUI*> copy = *rows;
                // Each row that changes recounts this heading: ticking it over three clear rows
                // shows half after the first and second, and selected after the third.
                for (CControlUI* row : copy) static_cast<COptionUI*>(row)->Selected(m_bSelected, true);
            }
        }
        if (!m_sSelectGroup.isEmpty()) UpdateHeading();
        // Sent last, when the rows and the heading have settled.
        m_pManager->SendNotify(this, "selectchanged", m_bSelected ? 1 : 0, 0);
    }
    Invalidate();
}

void CCheckBoxEXUI::SetAttribute(const QString& name, const QString& value)
{
    if (name == "selectgroup") SetSelectGroup(value);
    else if (name == "halfselectedimage") SetHalfSelectedImage(value);
    else if (name.compare(QLatin1String("halfselectedhotimage"), Qt::CaseInsensitive) == 0) SetHalfSelectedHotImage(value);
    else if (name.compare(QLatin1String("halfselectedpushedimage"), Qt::CaseInsensitive) == 0) SetHalfSelectedPushedImage(value);
    else COptionUI::SetAttribute(name, value);
}

void CCheckBoxEXUI::PaintStatusImage(QPainter& painter)
{
    if (m_uState & UISTATE_SELECTED) {
        COptionUI::PaintStatusImage(painter);
        return;
    }
    if (m_uState & UISTATE_HALFSELECTED) {
        if (m_bDefaultMark) {
            PaintDefaultMark(painter, false, true);
            return;
        }
        if ((m_uState & UISTATE_PUSHED) && !m_sHalfSelectedPushedImage.isEmpty() &&
            DrawImage(painter, m_sHalfSelectedPushedImage))
            return;
        if ((m_uState & UISTATE_HOT) && !m_sHalfSelectedHotImage.isEmpty() && DrawImage(painter, m_sHalfSelectedHotImage))
            return;
        if (!m_sHalfSelectedImage.isEmpty()) DrawImage(painter, m_sHalfSelectedImage);
        // Without a half image nothing is drawn, rather than the look of a clear box.
        return;
    }
    COptionUI::PaintStatusImage(painter);
}
