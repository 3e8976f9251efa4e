/*
 * Fills and reads a row's labels whether or not their controls exist yet. While m_pLayout is set,
 * the setters store values in m_pending through Give, and the readers look there and in the
 * subclass's drawn text first. OnStripMade ends this phase: it clears m_pLayout, builds the
 * content, lets the subclass draw and replays the stored values. From then on the setters act on
 * the controls directly. DeferContent has to be called before the strip is made, as a later call
 * is ignored.
 */
#include "controls/CFriendTreeBaseNodeUI.h"

#include <algorithm>

#include "controls/CFriendTreeOrder.h"
#include "controls/CFriendTreeUI.h"

CFriendTreeBaseNodeUI::CFriendTreeBaseNodeUI()
{
    // The layout's labels show everything; the tree node's own text button stays out of the row.
    SetItemButtonShown(false);
}

CFriendTreeBaseNodeUI::~CFriendTreeBaseNodeUI() { LeaveIndex(); }

void CFriendTreeBaseNodeUI::LeaveIndex()
{
    // The index holds bare pointers, so a node must be taken out before it dies. Clearing
    // m_pIndexTree lets a subclass destructor call this first and the base destructor again
    // without a second removal.
    if (m_pIndexTree) m_pIndexTree->ForgetNode(this);
    m_pIndexTree = nullptr;
}

QString CFriendTreeBaseNodeUI::GetClass() const
{
    const QStringView name(XmlName());
    return QString::fromRawData(name.data(), name.size());   // the literal itself, no copy
}

void* CFriendTreeBaseNodeUI::GetInterface(const QString& name)
{
    if (name == QStringView(XmlName())) return this;
    return CTreeNodeUI::GetInterface(name);
}

CFriendTreeUI* CFriendTreeBaseNodeUI::GetFriendTree() const { return dynamic_cast<CFriendTreeUI*>(GetTreeView()); }

void CFriendTreeBaseNodeUI::DeferContent(CFriendTreeRowLayout* layout)
{
    if (IsStripMade() || !layout) return;   // built already, or nothing to build
    m_pLayout = layout;
}

void CFriendTreeBaseNodeUI::OnStripMade()
{
    if (!m_pLayout) return;
    CFriendTreeRowLayout& row = *m_pLayout;
    // Cleared before ApplyDrawn runs, because the label setters would otherwise still store the
    // values through Give instead of reaching the new controls.
    m_pLayout = nullptr;
    // The row layout is shared between nodes, so the XML text is passed only while its content
    // builder has no markup yet.
    if (row.content.GetMarkup()) row.content.Create(row.callback, GetManager(), this);
    else row.content.Create(row.contentXml, QString(), row.callback, GetManager(), this);
    CContainerUI* strip = GetTreeNodeHoriznotal();
    ApplyDrawn();
    // Moved into a local, so the node no longer holds the list and it is freed on return.
    const std::unique_ptr<std::vector<PendingLabel>> pending = std::move(m_pending);
    if (!pending) return;
    for (const PendingLabel& p : *pending) {
        CControlUI* label = strip->FindSubControl(p.name);
        if (!label) continue;
        switch (p.kind) {
        case Given::kText: label->SetText(p.value); break;
        case Given::kImage: label->SetBkImage(p.value); break;
        case Given::kShown: label->SetVisible(p.value == QLatin1String("1")); break;
        }
    }
}

bool CFriendTreeBaseNodeUI::Give(const QString& name, Given kind, const QString& value)
{
    // A repeated value overwrites the earlier one, which keeps one entry for each label and kind:
    // text "A" and then "B" for the same label leaves only "B". The replay therefore does not
    // depend on the order of the calls.
    if (m_pending) {
        for (PendingLabel& p : *m_pending) {
            if (p.kind != kind || p.name != name) continue;
            p.value = value;
            return true;
        }
    }
    // The name is checked against the layout, so that false means the same as with built content:
    // there is no such label.
    for (const QString& label : m_pLayout->labels) {
        if (label != name) continue;
        if (!m_pending) {
            m_pending = std::make_unique<std::vector<PendingLabel>>();
            m_pending->reserve(m_pLayout->labels.size());
        }
        m_pending->push_back(PendingLabel{label, value, kind});   // the layout's copy of the name: shared text
        return true;
    }
    return false;   // the layout has no such label
}

void CFriendTreeBaseNodeUI::DropGiven(const QString& name, Given kind)
{
    if (!m_pending) return;
    m_pending->erase(std::remove_if(m_pending->begin(), m_pending->end(),
                                    [&](const PendingLabel& p) { return p.kind == kind && p.name == name; }),
                     m_pending->end());
    // An empty list is freed, so that a null m_pending goes on meaning that nothing is given.
    if (m_pending->empty()) m_pending.reset();
}

CControlUI* CFriendTreeBaseNodeUI::Label(const QString& name)
{
    // Asking for the strip makes it, which leads to OnStripMade and ends the deferral. Callers
    // that only set a value avoid this by going through Give.
    if (m_pLayout) GetTreeNodeHoriznotal();   // builds the content
    // The labels stand in the strip (also while it is being made and has not joined the node yet).
    return IsStripMade() ? GetTreeNodeHoriznotal()->FindSubControl(name) : FindSubControl(name);
}

bool CFriendTreeBaseNodeUI::SetLabelText(const QString& name, const QString& text)
{
    if (m_pLayout) return Give(name, Given::kText, text);
    CControlUI* label = Label(name);
    if (!label) return false;
    label->SetText(text);
    return true;
}

bool CFriendTreeBaseNodeUI::SetLabelImage(const QString& name, const QString& image)
{
    if (m_pLayout) return Give(name, Given::kImage, image);
    CControlUI* label = Label(name);
    if (!label) return false;
    label->SetBkImage(image);
    return true;
}

bool CFriendTreeBaseNodeUI::ShowLabel(const QString& name, bool show)
{
    if (m_pLayout) return Give(name, Given::kShown, show ? QStringLiteral("1") : QStringLiteral("0"));
    CControlUI* label = Label(name);
    if (!label) return false;
    label->SetVisible(show);   // own visibility: IsVisible() also answers false inside a closed group
    return true;
}

bool CFriendTreeBaseNodeUI::ReadLabelText(const QString& name, QString& text)
{
    // A given text is looked up before a drawn one. This is the same precedence that OnStripMade
    // produces by replaying the list after ApplyDrawn.
    if (m_pLayout) {
        if (m_pending) {
            for (const PendingLabel& p : *m_pending) {
                if (p.kind != Given::kText || p.name != name) continue;
                text = p.value;
                return true;
            }
        }
        if (DrawnLabelText(name, text)) return true;
    }
    CControlUI* label = Label(name);   // a text the layout itself gives: built to be read
    if (!label) return false;
    text = label->GetText();
    return true;
}

bool CFriendTreeBaseNodeUI::ReadLabelGbk(const QString& name, std::string& gbk)
{
    if (m_pLayout) {
        // A given text hides the drawn one, so the subclass's bytes may be used only when no text
        // was given. Otherwise the text is read and converted.
        const bool given = m_pending && std::any_of(m_pending->begin(), m_pending->end(), [&name](const PendingLabel& p) {
            return p.kind == Given::kText && p.name == name;
        });
        if (!given && DrawnLabelGbk(name, gbk)) return true;
    }
    QString text;
    if (!ReadLabelText(name, text)) return false;
    gbk = CFriendTreeOrder::GbkBytes(text);
    return true;
}

QString CFriendTreeBaseNodeUI::LabelText(const QString& name)
{
    QString text;
    // The result is ignored on purpose: for a missing label the text stays empty.
    ReadLabelText(name, text);
    return text;
}
