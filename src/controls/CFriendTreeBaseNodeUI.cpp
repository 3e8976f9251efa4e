#include "controls/CFriendTreeBaseNodeUI.h"

#include "controls/CFriendTreeUI.h"

CFriendTreeBaseNodeUI::CFriendTreeBaseNodeUI(QString xmlName) : m_xmlName(std::move(xmlName))
{
    // The layout's labels show everything; the tree node's own text button stays out of the row.
    GetItemButton()->SetVisible(false);
}

CFriendTreeBaseNodeUI::~CFriendTreeBaseNodeUI()
{
    if (m_pIndexTree) m_pIndexTree->ForgetNode(this);
}

void* CFriendTreeBaseNodeUI::GetInterface(const QString& name)
{
    if (name == m_xmlName) return this;
    return CTreeNodeUI::GetInterface(name);
}

CFriendTreeUI* CFriendTreeBaseNodeUI::GetFriendTree() const { return dynamic_cast<CFriendTreeUI*>(GetTreeView()); }

CControlUI* CFriendTreeBaseNodeUI::Label(const QString& name) { return FindSubControl(name); }

bool CFriendTreeBaseNodeUI::SetLabelText(const QString& name, const QString& text)
{
    CControlUI* label = Label(name);
    if (!label) return false;
    label->SetText(text);
    return true;
}

bool CFriendTreeBaseNodeUI::SetLabelImage(const QString& name, const QString& image)
{
    CControlUI* label = Label(name);
    if (!label) return false;
    label->SetBkImage(image);
    return true;
}

bool CFriendTreeBaseNodeUI::ShowLabel(const QString& name, bool show)
{
    CControlUI* label = Label(name);
    if (!label) return false;
    label->SetVisible(show);   // own visibility: IsVisible() also answers false inside a closed group
    return true;
}

QString CFriendTreeBaseNodeUI::LabelText(const QString& name)
{
    CControlUI* label = Label(name);
    return label ? label->GetText() : QString();
}
