/*
 * Writes a flock's state and name into its row labels and asks for a redraw; without a record the
 * name stays unchanged.
 */
#include "controls/CFlockTreeNodeUI.h"

#include "controls/CFriendTreeText.h"

void CFlockTreeNodeUI::SetFlockState(const QString& text)
{
    SetLabelText("FlockState", text);
    Invalidate();
}

void CFlockTreeNodeUI::SetFlockName()
{
    if (!m_pFlock) return;
    SetLabelText("FlockName", CFriendTreeText::CutGbk(CFriendTreeText::Field(m_pFlock->name), 63));
    Invalidate();
}
