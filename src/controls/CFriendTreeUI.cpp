/*
 * Fills a tree control with groups, friends, flocks, conversations and search hits, and keeps the
 * rows named, current and sorted. A new row usually goes through Build, gets its record and
 * labels, is inserted, and is then indexed so that FindNode can reach it. UpdateFriend swaps a
 * friend's record and sets a mark; RefreshFriendList later redraws the marked rows and reorders
 * the tree if a mark asks for it. Grouped sorts collect the branches first and then apply one
 * complete row order. Methods that take m_treeLock call one another, so the lock has to be
 * recursive.
 */
#include "controls/CFriendTreeUI.h"

#include <algorithm>
#include <unordered_map>

#include "controls/CFlockFriendTreeNodeUI.h"
#include "controls/CFlockTreeNodeUI.h"
#include "controls/CFloatFriendTreeNodeUI.h"
#include "controls/CFriendTreeNodeUI.h"
#include "controls/CFriendTreeOrder.h"
#include "controls/CFriendTreeText.h"
#include "controls/CGroupMsgGroupNodeUI.h"
#include "controls/CGroupTreeNodeUI.h"
#include "controls/CInviteFlockUserTreeNodeUI.h"
#include "controls/CMergeChatTreeNodeUI.h"
#include "controls/CMsgListTreeNodeUI.h"
#include "controls/CRecentFriendTreeNodeUI.h"
#include "controls/CSearchFriendTreeNodeUI.h"
#include "controls/CTransFileTreeNodeUI.h"
#include "data/VLTChatData.h"
#include "foundation/CQDLogManager.h"
#include "toolkit/CControlFactory.h"
#include "toolkit/CMarkup.h"
#include "toolkit/CPaintManagerUI.h"
#include "toolkit/CTabLayoutUI.h"

namespace {

// The constant exists for its initializer: the comma expression registers the class under
// "FriendTree" during static initialization and then yields true.
const bool kRegistered = (CControlFactory::Register("FriendTree", [] { return new CFriendTreeUI(); }), true);

using Text = CFriendTreeText;

QString Account(const USER_INFO& user) { return Text::Field(user.account); }

QString NameOrAccount(const USER_INFO& user)
{
    const QString nick = Text::Field(user.nickName);
    return nick.isEmpty() ? Account(user) : nick;
}

// The name, or the id when the name is empty.
QString FlockName(const FLOCK_INFO& flock)
{
    const QString name = Text::Field(flock.name);
    return name.isEmpty() ? Text::Field(flock.flockId) : name;
}

// Callers pass c_str() of the returned temporary straight to WriteLog; the temporary lives until
// that call has returned.
std::string LogText(const QString& text) { return text.toUtf8().toStdString(); }

bool IsMouseEvent(int type)
{
    switch (type) {
    case UIEVENT_MOUSEMOVE: case UIEVENT_MOUSELEAVE: case UIEVENT_MOUSEENTER: case UIEVENT_MOUSEHOVER:
    case UIEVENT_BUTTONDOWN: case UIEVENT_BUTTONUP: case UIEVENT_RBUTTONDOWN: case UIEVENT_RBUTTONUP:
    case UIEVENT_DBLCLICK: case UIEVENT_CONTEXTMENU: case UIEVENT_SCROLLWHEEL: case UIEVENT_SETCURSOR:
        return true;
    default:
        return false;
    }
}

// GetInterface returns an untyped pointer, so this cast is unchecked: a control that answers to
// "TreeNode" must hand out a CTreeNodeUI pointer. A null control gives null.
CTreeNodeUI* AsNode(CControlUI* control)
{
    return control ? static_cast<CTreeNodeUI*>(control->GetInterface(QStringLiteral("TreeNode"))) : nullptr;
}

// A node and its descendants in list order.
void AppendBranch(CTreeNodeUI* node, std::vector<CControlUI*>& order)
{
    // The parent goes in before its children, and each child brings its own branch: A with
    // children B and D, where B holds C, gives A, B, C, D.
    order.push_back(node);
    for (int i = 0; i < node->GetCountChild(); ++i) AppendBranch(node->GetChildNode(i), order);
}

// The walk starts at the parent, so a node is not its own descendant; OnEndDrag tests for equality
// separately. A null node gives false.
bool IsDescendant(const CTreeNodeUI* node, const CTreeNodeUI* ancestor)
{
    for (const CTreeNodeUI* p = node ? node->GetParentNode() : nullptr; p; p = p->GetParentNode())
        if (p == ancestor) return true;
    return false;
}

}  // namespace

CFriendTreeUI::CFriendTreeUI(CPaintManagerUI* manager) : m_pPaintManager(manager), m_pData(&::GetDataManager()) {}

CFriendTreeUI::~CFriendTreeUI()
{
    // Spare rows are in no list, so the list's own clean-up does not reach them.
    for (CSearchFriendTreeNodeUI* spare : m_searchSpares) delete spare;
    // The nodes go with the list after this body; they must not call back into a tree that is gone.
    ForgetAllNames();
}

void CFriendTreeUI::ForgetAllNames()
{
    // The static cast holds because IndexNode admits CFriendTreeBaseNodeUI rows and nothing else.
    // The back pointers are cleared first, while the index still leads to the nodes.
    m_names.ForEach([](CTreeNodeUI* node) { static_cast<CFriendTreeBaseNodeUI*>(node)->SetIndexTree(nullptr); });
    m_names.Clear();
}

QString CFriendTreeUI::GetClass() const { return "FriendTreeUI"; }

void* CFriendTreeUI::GetInterface(const QString& name)
{
    // The interface name is "FriendTree", without the "UI" that GetClass adds. The pointer comes
    // back as void*, so a caller must cast it to CFriendTreeUI and not to a base class.
    if (name.compare("FriendTree", Qt::CaseInsensitive) == 0) return this;
    return CTreeViewUI::GetInterface(name);
}

namespace {

CControlUI* MakeNodeKind(const QString& className)
{
    using Maker = CControlUI* (*)();
    // The names are root elements of row layouts, matched without regard to case. A new node kind
    // needs an entry here: for a name not in the table the result is null, and MakeRootOnly then
    // makes no row.
    static const std::pair<const char*, Maker> kKinds[] = {
        {"FriendTreeNode", [] () -> CControlUI* { return new CFriendTreeNodeUI; }},
        {"GroupTreeNode", [] () -> CControlUI* { return new CGroupTreeNodeUI; }},
        {"FlockTreeNode", [] () -> CControlUI* { return new CFlockTreeNodeUI; }},
        {"RecentFriendTreeNode", [] () -> CControlUI* { return new CRecentFriendTreeNodeUI; }},
        {"SearchFriendTreeNode", [] () -> CControlUI* { return new CSearchFriendTreeNodeUI; }},
        {"FlockFriendTreeNode", [] () -> CControlUI* { return new CFlockFriendTreeNodeUI; }},
        {"FloatFriendTreeNode", [] () -> CControlUI* { return new CFloatFriendTreeNodeUI; }},
        {"MergeChatTreeNode", [] () -> CControlUI* { return new CMergeChatTreeNodeUI; }},
        {"TransFileTreeNode", [] () -> CControlUI* { return new CTransFileTreeNodeUI; }},
        {"MsgListTreeNode", [] () -> CControlUI* { return new CMsgListTreeNodeUI; }},
        {"InviteFlockUserTreeNode", [] () -> CControlUI* { return new CInviteFlockUserTreeNodeUI; }},
        {"GroupMsgGroupNode", [] () -> CControlUI* { return new CGroupMsgGroupNodeUI; }},
    };
    for (const auto& [name, make] : kKinds)
        if (className.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) return make();
    return nullptr;
}

// The node kinds for contents built later: it outlives every tree and node.
struct NodeKinds : IDialogBuilderCallback {
    CControlUI* CreateControl(const QString& className) override { return MakeNodeKind(className); }
};
NodeKinds g_nodeKinds;

// An element and everything inside it as layout XML.
QString ElementXml(const CMarkupNode& element)
{
    // Values are escaped again because this text is parsed a second time; a quote inside a value
    // would otherwise end the attribute early. An element without children closes itself, as in
    // <Label name="x"/>.
    QString xml = "<" + element.name;
    for (const auto& [name, value] : element.attributes) xml += " " + name + "=\"" + value.toHtmlEscaped() + "\"";
    if (element.children.empty()) return xml + "/>";
    xml += ">";
    for (const CMarkupNode& child : element.children) xml += ElementXml(child);
    return xml + "</" + element.name + ">";
}

// A node of the root element's kind with its attributes, nothing inside.
CControlUI* MakeRootOnly(const CMarkupNode& root, IDialogBuilderCallback& kinds, CPaintManagerUI* manager)
{
    CControlUI* control = kinds.CreateControl(root.name);
    if (!control) return nullptr;
    if (manager) {
        // The manager comes first because the defaults are looked up in it. The element's own
        // attributes are applied after the defaults, so they win where both set the same one.
        control->SetManager(manager, nullptr, false);
        const QString defaults = manager->GetDefaultAttributeList(root.name);
        if (!defaults.isEmpty()) control->ApplyAttributeList(defaults);
    }
    for (const auto& [name, value] : root.attributes) control->SetAttribute(name, value);
    return control;
}

void CollectNames(const CMarkupNode& element, std::vector<QString>& names)
{
    // The walk covers the whole depth below the root and leaves out the root's own name. A name
    // found twice is listed once.
    for (const CMarkupNode& child : element.children) {
        const QString name = child.GetAttributeValue("name");
        if (!name.isEmpty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        CollectNames(child, names);
    }
}

}  // namespace

CControlUI* CFriendTreeUI::CreateControl(const QString& className) { return MakeNodeKind(className); }

void CFriendTreeUI::DoEvent(TEventUI& event)
{
    // With the mouse disabled, mouse events go up to the parent, so the tree does not react to
    // clicks, the wheel or the cursor. Without a parent they get the plain layout handling, which
    // skips what CTreeViewUI does with them. Other events, such as keys, take the normal path.
    if (!IsMouseEnabled() && IsMouseEvent(event.Type)) {
        if (m_pParent) m_pParent->DoEvent(event);
        else CVerticalLayoutUI::DoEvent(event);
        return;
    }
    CTreeViewUI::DoEvent(event);
}

// The control's own manager wins once it is set; until then the one given to the constructor
// serves, so rows can be built before the tree is attached to a window.
CPaintManagerUI* CFriendTreeUI::Manager() const { return m_pManager ? m_pManager : m_pPaintManager; }

// ---- Nodes and their names ---------------------------------------------------------------------

template <class Node>
Node* CFriendTreeUI::Build(int layout, bool deferContent)
{
    // A first use of the layout number leaves an empty entry here, and the reference lets the
    // branch below fill it. After that, a row is either a bare root whose content comes later or a
    // whole row built again from the layout already parsed.
    std::unique_ptr<CFriendTreeRowLayout>& row = m_layouts[layout];
    CControlUI* made = nullptr;
    if (!row) {
        // The first node of a layout parses it and is built whole.
        row = std::make_unique<CFriendTreeRowLayout>();
        row->callback = &g_nodeKinds;
        made = row->builder.Create(QString::number(layout), "XML", this, Manager());
        // The content text stays empty when the root is itself "Window", and rows of such a layout
        // are then built whole even if deferral is asked for. Otherwise the root's children are
        // wrapped in a Window element, so that they can be built later without making a second row
        // around them.
        if (const CMarkup* markup = row->builder.GetMarkup(); markup && markup->GetRoot().name != "Window") {
            CollectNames(markup->GetRoot(), row->labels);
            row->contentXml = "<Window>";
            for (const CMarkupNode& child : markup->GetRoot().children) row->contentXml += ElementXml(child);
            row->contentXml += "</Window>";
        }
    } else if (deferContent && !row->contentXml.isEmpty()) {
        made = MakeRootOnly(row->builder.GetMarkup()->GetRoot(), g_nodeKinds, Manager());
        // The row keeps a plain pointer to the shared layout entry, which m_layouts owns. The
        // entry must stay alive for as long as a row may still build its content from it.
        if (auto* node = dynamic_cast<CFriendTreeBaseNodeUI*>(made)) node->DeferContent(row.get());
    } else {
        made = row->builder.Create(this, Manager());
    }
    // A layout whose root is another kind of control fails this cast. The control is deleted here,
    // so callers only have to check for null.
    auto* node = dynamic_cast<Node*>(made);
    if (!node) delete made;
    return node;
}

void CFriendTreeUI::IndexNode(CTreeNodeUI* node) { IndexNode(node, node->GetName()); }

void CFriendTreeUI::IndexNode(CTreeNodeUI* node, const QString& name)
{
    // A row of another kind or with an empty name is left out of the index without an error, and
    // FindNode will not find it. The name is taken as it is now, so it must be set before this
    // call.
    auto* n = dynamic_cast<CFriendTreeBaseNodeUI*>(node);
    if (!n || name.isEmpty()) return;
    m_names.Add(node, name);
    // The back pointer ties the row to this tree's index; ForgetAllNames takes it away again.
    n->SetIndexTree(this);
}

void CFriendTreeUI::ForgetNode(CTreeNodeUI* node) { m_names.Remove(node); }

CTreeNodeUI* CFriendTreeUI::FindNode(const QString& name) const
{
    // A removed node may live on until the manager's delayed clean-up: only a row of the list counts.
    return m_names.Find(name, [this](CTreeNodeUI* node) { return GetItemAt(node->GetIndex()) == node; });
}

bool CFriendTreeUI::InsertTop(CTreeNodeUI* node, int index)
{
    // A negative index appends. The node belongs to this method from here on: after a false result
    // it has been deleted, and the caller must not touch it again.
    if (index < 0 ? Add(node) : AddAt(node, index)) return true;
    delete node;
    return false;
}

// ---- Records -----------------------------------------------------------------------------------

CFriendTreeUI::FriendPtr CFriendTreeUI::CurrentRecord(const FriendPtr& info) const
{
    // Null in gives null out, and a record in gives a record out, since the one passed is the
    // fallback. OnlineOf and CollectBranches rely on this and use the result without a check.
    if (!info) return nullptr;
    // A record in the map is never changed in place (a change replaces it with a changed copy), so the
    // friend's current record is read whole without the lock; a node may still hold an older one.
    if (m_pData)
        if (FriendPtr current = m_pData->CurrentFriend(vlt::FieldText(info->user.account))) return current;
    return info;
}

FRIEND_INFO CFriendTreeUI::ReadFriend(const FriendPtr& info) const
{
    // The result is a copy, so name, icon and account read from it belong to the same state of the
    // friend. A null record gives an empty FRIEND_INFO.
    const FriendPtr current = CurrentRecord(info);
    return current ? *current : FRIEND_INFO();
}

bool CFriendTreeUI::IsCountedOnline(uint8_t presence) const
{
    if (presence == 0) return false;
    // VLT_STATE_HIDE counts as online unless the data manager reports user type 3. CollectBranches
    // repeats this rule with the user type read once, so a change here must be made there too.
    return presence != VLT_STATE_HIDE || !m_pData || m_pData->GetUserType() != 3;
}

bool CFriendTreeUI::OnlineOf(CControlUI* node) const
{
    // Friend rows are judged by the map's current record, because the row may hold an older one;
    // member and float rows go by the record they hold. A null node or another kind of row counts
    // as offline.
    if (auto* f = dynamic_cast<CFriendTreeNodeUI*>(node)) return f->GetNodeData() && CurrentRecord(f->GetNodeData())->user.state != 0;
    if (auto* m = dynamic_cast<CFlockFriendTreeNodeUI*>(node)) return m->GetNodeData() && m->GetNodeData()->state != 0;
    if (auto* p = dynamic_cast<CFloatFriendTreeNodeUI*>(node)) return p->GetNodeData() && p->GetNodeData()->state != 0;
    return false;
}

// ---- Groups and friends ------------------------------------------------------------------------

CGroupTreeNodeUI* CFriendTreeUI::AddGroup(const QString& displayName, const QString& groupKey, bool expanded,
                                          bool totalOnly, int index)
{
    std::lock_guard<std::recursive_mutex> guard(m_treeLock);
    // The key must be free both in the tree's index and among the window's named controls below
    // this tree. Otherwise nothing is added and the result is null.
    if (FindNode(groupKey) || (Manager() && Manager()->FindSubControlByName(this, groupKey))) return nullptr;
    auto* group = Build<CGroupTreeNodeUI>(kGroupLayout, true);
    if (!group) return nullptr;
    group->SetName(groupKey);
    group->SetLabelText("GroupName", displayName);
    // A total-only group shows a single number, "(0)"; the others show online and total, "(0/0)".
    // Both start at zero because the group has no children yet.
    if (totalOnly) {
        group->SetLabelText("GroupState", "(0)");
        if (CControlUI* state = group->Label("GroupState")) state->SetTextColor(0);
    } else {
        group->SetLabelText("GroupState", "(0/0)");
    }
    // Indexing waits until the insert has succeeded: a failed one has deleted the group, and its
    // name must not stay behind in the index.
    if (!InsertTop(group, index)) return nullptr;
    SetItemExpand(expanded, group);
    IndexNode(group);
    return group;
}

void CFriendTreeUI::DrawFriend(CFriendTreeNodeUI* node, bool withRemark)
{
    node->Draw(CurrentRecord(node->GetNodeData()), withRemark, false);
}

int CFriendTreeUI::AddFriend(const QString& groupKey, const FriendPtr& info, bool totalOnly, int index)
{
    std::lock_guard<std::recursive_mutex> guard(m_treeLock);
    if (!info) return 0;
    const QString account = Account(info->user);
    if (CTreeNodeUI* existing = FindNode(account)) {
        auto* same = dynamic_cast<CFriendTreeNodeUI*>(existing);
        // The test compares record pointers, not contents. Another record object for the same
        // account takes the old row out and adds a new one, which is also how a friend changes
        // groups.
        if (same && same->GetNodeData() == info) return 0;
        // The parent is read before the removal, because the row must not be used afterwards; the
        // old group still needs its counter brought up to date.
        auto* oldGroup = dynamic_cast<CGroupTreeNodeUI*>(existing->GetParentNode());
        Remove(existing);
        if (oldGroup) oldGroup->UpdateGroupState(totalOnly);
        CQDLogManager::WriteLog(0, "CFriendTreeUI::AddFriend remove node = %s", LogText(account).c_str());
    }
    auto* node = Build<CFriendTreeNodeUI>(kFriendLayout, true);
    if (!node) return 0;
    node->SetNodeData(info);   // names the node: its account
    node->Draw(CurrentRecord(info), true, totalOnly);
    // An unknown group key falls back to the group "0-0".
    auto* group = dynamic_cast<CGroupTreeNodeUI*>(FindNode(groupKey));
    if (!group) group = dynamic_cast<CGroupTreeNodeUI*>(FindNode("0-0"));
    // Until AddChildAt succeeds no list owns the row, so it is deleted here. This also covers the
    // case that neither the wanted group nor "0-0" exists.
    if (!group || !group->AddChildAt(node, totalOnly, index)) {
        delete node;
        return 0;
    }
    IndexNode(node, account);
    return 1;
}

// Changes the friend's record and leaves a mark, but redraws nothing: the row keeps its look until
// RefreshFriendList runs. The result is false when there is no manager, no row for the account, or
// a row without parent or record.
bool CFriendTreeUI::UpdateFriend(const FRIEND_INFO& info, int wasOnline)
{
    if (!Manager()) {
        CQDLogManager::WriteLog(0, "CFriendTreeUI::UpdateFriend 1.1 ");
        return false;
    }
    const QString account = Account(info.user);
    auto* node = dynamic_cast<CFriendTreeNodeUI*>(FindNode(account));
    if (!node) {
        CQDLogManager::WriteLog(0, "CFriendTreeUI::UpdateFriend 1.2 ");
        return false;
    }
    if (!node->GetParentNode() || !node->GetNodeData()) {
        CQDLogManager::WriteLog(0, "CFriendTreeUI::UpdateFriend 1.3 ");
        return false;
    }
    // A pending re-sort is kept: a friend who came online and then turned busy before the refresh
    // must still move up.
    const int mark = info.user.state != 0 && wasOnline ? 1 : 2;
    // A friend coming online has state 1 and wasOnline 0, which gives mark 2. If he turns busy
    // before the refresh, state 2 and wasOnline 1 give 1, and max(2, 1) keeps the re-sort. Going
    // offline gives 2 as well, since the row must move down.
    node->SetRefreshMark(std::max(node->GetRefreshMark(), mark));
    // This copy of the shared pointer keeps the old record alive while the node is given another
    // one.
    const FriendPtr held = node->GetNodeData();
    const std::string key = vlt::FieldText(held->user.account);
    // The map's record takes the new values as a changed copy (unless the caller passed that record
    // itself), and the node then holds the map's current record.
    if (FriendPtr current = m_pData ? m_pData->CurrentFriend(key) : nullptr) {
        // Equal addresses mean that the caller passed the map's own record, so there is nothing to
        // copy into it.
        if (&current->user != &info.user) {
            // The callback captures a copy of the values, so it does not depend on the record that
            // info refers to.
            const USER_INFO user = info.user;
            m_pData->UpdateFriend(key.c_str(), [&user](FRIEND_INFO& f) { f.user = user; });
            // The record must be fetched again: the change put a new copy into the map, and the
            // pointer read before still shows the old values.
            current = m_pData->CurrentFriend(key);
        }
        // Null here means that the friend left the map in the meantime; the code below then gives
        // the node its own record.
        if (current) {
            node->SetNodeData(current);
            return true;
        }
    }
    // A friend the map does not hold (any more): the node keeps a record of its own.
    if (&held->user != &info.user) {
        // The held record is shared, so it is copied and the copy changed. The fields outside user
        // are carried over from it.
        auto own = std::make_shared<FRIEND_INFO>(*held);
        own->user = info.user;
        node->SetNodeData(std::move(own));
    }
    return true;
}

bool CFriendTreeUI::RefreshFriendList()
{
    std::lock_guard<std::recursive_mutex> guard(m_treeLock);
    // The presence flags and online counts are taken once here and serve both the counters and the
    // reorder below.
    const std::vector<GroupedBranch> branches = CollectBranches();
    bool resort = false;
    bool anyGroup = false;
    for (const GroupedBranch& branch : branches) {
        auto* group = dynamic_cast<CGroupTreeNodeUI*>(branch.node);
        if (!group) continue;
        anyGroup = true;
        for (const GroupedChild& child : branch.children) {
            auto* node = dynamic_cast<CFriendTreeNodeUI*>(child.node);
            if (!node || !node->GetNodeData() || node->GetRefreshMark() == 0) continue;
            DrawFriend(node, false);
            // One row with mark 2 is enough to reorder the whole tree; rows with mark 1 are
            // redrawn in place. The mark is read before it is cleared on the next line.
            resort = resort || node->GetRefreshMark() == 2;
            node->SetRefreshMark(0);
        }
        // The counter is written for each group, whether or not one of its rows was marked. With 2
        // friends counted online among 5 children it reads "(2/5)".
        group->SetGroupState(QString::asprintf("(%d/%d)", branch.countedOnline, group->GetCountChild()));
    }
    // The reorder is skipped when no row asked for it, but a tree without any group is reordered
    // regardless.
    if (!resort && anyGroup) return true;
    OrderBranches(branches, true);
    return true;
}

void CFriendTreeUI::HoldGroupCounters(bool hold)
{
    std::lock_guard<std::recursive_mutex> guard(m_treeLock);
    if (hold) {
        ++m_counterHolds;
        return;
    }
    // Holds nest: after two holds the first release goes from 2 to 1 and returns, and the second
    // reaches 0 and updates the groups. A release without a hold stops at the first test, so the
    // count does not go below zero.
    if (m_counterHolds == 0 || --m_counterHolds > 0) return;
    for (int i = 0; i < GetCount();) {
        CTreeNodeUI* node = AsNode(GetItemAt(i));
        if (!node) {
            ++i;
            continue;
        }
        if (auto* group = dynamic_cast<CGroupTreeNodeUI*>(node)) group->UpdateDueGroupState();
        // Steps over the whole branch to the next top row: a group at row 0 with 3 descendants
        // leads to row 4.
        i += 1 + node->GetDescendantCount();
    }
}

// Sorts the friends by group key first and then fills the groups one after another in their row
// order. The result is the number of friends whose group was not found among the top rows, so 0
// means that each non-null friend was handed to AddFriend.
int CFriendTreeUI::AddFriendsByGroup(const std::vector<FriendPtr>& friends,
                                     const std::function<QString(const FRIEND_INFO&)>& groupKeyOf)
{
    std::lock_guard<std::recursive_mutex> guard(m_treeLock);
    std::map<QString, std::vector<FriendPtr>> byGroup;
    for (const FriendPtr& info : friends) {
        if (!info) continue;
        QString key = groupKeyOf(*info);
        // The key is replaced before the friends are gathered, so those of unknown groups end up
        // together under "0-0".
        if (!FindNode(key)) key = "0-0";
        byGroup[key].push_back(info);
    }
    // The names are noted before anything is added, because each friend added shifts the rows
    // below it.
    std::vector<QString> groupOrder;
    for (int i = 0; i < GetCount(); ++i) {
        auto* node = AsNode(GetItemAt(i));
        if (node && !node->GetParentNode()) groupOrder.push_back(node->GetName());
    }
    // While the hold lasts, group counters wait; the release further down updates the groups that
    // are due, instead of a new count for each friend added.
    HoldGroupCounters(true);
    for (const QString& key : groupOrder) {
        auto it = byGroup.find(key);
        if (it == byGroup.end()) continue;
        for (const FriendPtr& info : it->second) AddFriend(key, info, false);
        // Served groups leave the map, so what remains at the end is exactly what the count below
        // has to report.
        byGroup.erase(it);
    }
    HoldGroupCounters(false);
    int left = 0;
    for (const auto& [key, rest] : byGroup) left += static_cast<int>(rest.size());
    return left;
}

// ---- Flocks, conversations and people lists ----------------------------------------------------

bool CFriendTreeUI::AddFlock(const FlockPtr& flock, int index)
{
    if (!flock) return false;
    auto* node = Build<CFlockTreeNodeUI>(kFlockLayout);
    if (!node) return false;
    node->SetNodeData(flock);
    node->SetName(Text::Field(flock->flockId));
    // A Chinese character takes 2 bytes, so 63 bytes hold 31 of them: a 32nd would make 64 and is
    // dropped whole.
    node->SetLabelText("FlockName", Text::CutGbk(Text::Field(flock->name), 63));
    node->SetLabelText("FlockState", QString());
    if (!InsertTop(node, index)) return false;
    IndexNode(node);
    return true;
}

bool CFriendTreeUI::AddFlockToGroup(const QString& groupKey, const FlockPtr& flock, int index)
{
    if (!flock) return false;
    auto* node = Build<CFlockTreeNodeUI>(kFlockInGroupLayout);
    if (!node) return false;
    node->SetNodeData(flock);
    node->SetName(Text::Field(flock->flockId));
    node->SetLabelText("FlockName", FlockName(*flock));
    node->SetLabelText("FlockState", Text::CutGbk("(" + Text::Field(flock->flockId) + ")", 63));
    auto* group = Manager() ? dynamic_cast<CGroupTreeNodeUI*>(FindNode(groupKey)) : nullptr;
    // The row is built before the group is looked up, so an unknown group or a refused insert has
    // to delete it here.
    if (!group || !group->AddFlockChildAt(node, index)) {
        delete node;
        return false;
    }
    IndexNode(node);
    return true;
}

bool CFriendTreeUI::AddRecentFriend(const RecentPtr& recent, const FriendPtr& info, const FlockPtr& flock, int index)
{
    if (!recent) return false;
    auto* node = Build<CRecentFriendTreeNodeUI>(kRecentLayout);
    if (!node) return false;
    node->SetNodeData(recent);
    QString name;
    int icon = Text::kFlockIcon;
    // The chat type and the record must fit together: type 0 needs the friend, type 1 the flock.
    // Another type, or a type without its record, gives up the row already built.
    if (recent->ChatType == 0 && info) {
        node->SetFriendData(info);
        const FRIEND_INFO user = ReadFriend(info);
        name = NameOrAccount(user.user);
        icon = Text::RecentIcon(user.user.state);
    } else if (recent->ChatType == 1 && flock) {
        node->SetFlockData(flock);
        name = FlockName(*flock);
    } else {
        delete node;
        return false;
    }
    node->SetName(Text::Field(recent->ChatFlag));
    node->SetLabelImage("RecentFriendIcon", Text::IconImage(icon));
    node->SetLabelText("RecentFriendName", name);
    // The unread count and the date take turns: 3 unread messages show "3" and hide the date, and
    // none shows the date and hides the count. Both labels are switched each time so that exactly
    // one is visible.
    const bool unread = recent->unreadCount != 0;
    node->ShowLabel("RecentFriendMsgNum", unread);
    if (unread) node->SetLabelText("RecentFriendMsgNum", QString::number(recent->unreadCount));
    node->ShowLabel("RecentFriendRemark", !unread);
    if (!unread)
        node->SetLabelText("RecentFriendRemark", Text::DateText(Text::Field(recent->LastDate), CTimeValue::GetCurrentTime()));
    if (!InsertTop(node, index)) return false;
    IndexNode(node);
    return true;
}

bool CFriendTreeUI::AddFlockFriend(const UserPtr& member, int index)
{
    if (!member) return false;
    auto* node = Build<CFlockFriendTreeNodeUI>(kFlockFriendLayout);
    if (!node) return false;
    // No label is set here directly; UpdateFlockFriend sets icon, name and remark on the row it
    // finds by the member's account.
    node->SetNodeData(member);
    node->SetName(Account(*member));
    if (!InsertTop(node, index)) return false;
    IndexNode(node);
    return true;
}

bool CFriendTreeUI::UpdateFlockFriend(const USER_INFO& member)
{
    auto* node = dynamic_cast<CFlockFriendTreeNodeUI*>(FindNode(Account(member)));
    if (!node) return false;
    // For members, userType is read as the role: state 1 with userType 2 gives the creator's
    // online icon. In FriendIcon the same field tells service users apart, so the two functions
    // are not interchangeable.
    node->SetLabelImage("RecentFriendIcon", Text::IconImage(Text::MemberIcon(member.state, member.userType), true));
    node->SetLabelText("RecentFriendName", NameOrAccount(member));
    // The limit of 31 bytes includes the brackets, so an account of up to 29 bytes is shown in
    // full.
    node->SetLabelText("RecentFriendRemark", Text::CutGbk("(" + Account(member) + ")", 31));
    node->Invalidate();
    return true;
}

bool CFriendTreeUI::AddFloatFriend(const UserPtr& member, CWindowWnd* owner, int index)
{
    if (!member) return false;
    auto* node = Build<CFloatFriendTreeNodeUI>(kFloatLayout);
    if (!node) return false;
    node->SetNodeData(member);
    // The owner window is kept as a plain pointer argument here; the tree does nothing else with
    // it.
    node->SetOwnerWnd(owner);
    node->SetName(Account(*member));
    node->SetLabelImage("FloatRecentFriendIcon", Text::IconImage(Text::MemberIcon(member->state, member->userType), true));
    node->SetLabelText("FloatRecentFriendName", NameOrAccount(*member));
    node->SetLabelText("FloatRecentFriendRemark", Text::CutGbk("(" + Account(*member) + ")", 31));
    if (!InsertTop(node, index)) return false;
    IndexNode(node);
    return true;
}

namespace {

// The label names are made once and shared, so that filling a long result page does not create
// them again for each row.
const QString kSearchIcon = QStringLiteral("RecentFriendIcon");
const QString kSearchName = QStringLiteral("RecentFriendName");
const QString kSearchRemark = QStringLiteral("RecentFriendRemark");

}  // namespace

// Used for new and reused rows alike, so it must set everything that depends on the hit. It also
// renames the row, and the caller has to index it afterwards.
void CFriendTreeUI::FillSearchFriend(CSearchFriendTreeNodeUI* node, const QString& markedKey, const USER_INFO& hit)
{
    node->SetName(Account(hit));
    node->SetLabelImage(kSearchIcon, Text::IconImage(Text::RecentIcon(hit.state)));
    node->SetLabelText(kSearchName, NameOrAccount(hit));
    // Cut on the shown text, so the highlight markup always stays whole and closed.
    node->SetLabelText(kSearchRemark, Text::CutMarkup(u'(' + markedKey + u')', 31));
}

bool CFriendTreeUI::AddSearchFriend(const QString& markedKey, const UserPtr& hit, int index)
{
    if (!hit) return false;
    // A search may list thousands of hits: a row builds its labels when it is first shown.
    auto* node = Build<CSearchFriendTreeNodeUI>(kSearchLayout, true);
    if (!node) return false;
    node->SetNodeData(hit);
    FillSearchFriend(node, markedKey, *hit);
    if (!InsertTop(node, index)) return false;
    IndexNode(node);
    return true;
}

bool CFriendTreeUI::ShowsSearchFriendsAlone() const
{
    // ShowSearchFriends casts rows without a check on the strength of this test. An empty list
    // passes too, which lets an empty page still draw on the spare rows.
    for (int i = 0; i < GetCount(); ++i) {
        auto* node = dynamic_cast<CSearchFriendTreeNodeUI*>(GetItemAt(i));
        if (!node || node->GetParentNode() || node->GetCountChild() > 0) return false;
    }
    return true;
}

// Shows a new result page by refilling the rows at hand. If 10 rows meet 4 hits, 6 rows become
// spares; a next page of 12 hits then refills the 4 rows, takes back the 6 spares and builds 2 new
// ones. The result is the number of rows now in the list.
int CFriendTreeUI::ShowSearchFriends(const std::vector<SearchHit>& hits)
{
    // Hits without a user are left out, so positions below count shown rows and not entries of
    // hits. The pointers refer to the caller's vector and are used during this call only.
    std::vector<const SearchHit*> shown;
    shown.reserve(hits.size());
    for (const SearchHit& hit : hits)
        if (hit.user) shown.push_back(&hit);
    if (!ShowsSearchFriendsAlone()) {
        RemoveAll();
    } else {
        // Every row is named again: the index starts empty (rows removed earlier and not freed yet leave it too).
        ForgetAllNames();
        // Rows are about to stand for other people, so a drag begun on the old page must not carry
        // on with one of them.
        m_pDragNode = nullptr;
        RemoveAllKeeping(GetCount());
        // The rows beyond the hits are kept aside, out of the window, for a later page with more hits.
        for (int i = GetCount() - 1; i >= static_cast<int>(shown.size()); --i) {
            // The pointer is read before the removal, while the index still leads to the row. The
            // true argument keeps the row alive, since it is used again right after.
            auto* node = static_cast<CSearchFriendTreeNodeUI*>(GetItemAt(i));
            if (!RemoveAt(i, true)) continue;
            // A spare gives up the window and its record, so it does not keep an old hit alive
            // while it waits.
            node->SetManager(nullptr, nullptr, false);
            node->SetNodeData(nullptr);
            m_searchSpares.push_back(node);
        }
    }
    // Taken after the trimming, this separates rows still in the list from those that have to be
    // inserted. After RemoveAll it is 0 and the spares are gone, so each hit gets a new row.
    const size_t kept = static_cast<size_t>(GetCount());
    for (size_t i = 0; i < shown.size(); ++i) {
        const SearchHit& hit = *shown[i];
        if (i >= kept && m_searchSpares.empty()) {
            AddSearchFriend(hit.markedKey, hit.user);
            continue;
        }
        CSearchFriendTreeNodeUI* node = nullptr;
        if (i < kept) {
            node = static_cast<CSearchFriendTreeNodeUI*>(GetItemAt(static_cast<int>(i)));
        } else {
            node = m_searchSpares.back();
            // The spare leaves the vector before it is inserted: InsertTop deletes a row it cannot
            // place, and an entry left here would then point to a deleted row.
            m_searchSpares.pop_back();
            node->SetInternVisible(true);   // as a new row is; a hidden list hides it again
        }
        node->SetVisible(true);
        node->SetNodeData(hit.user);
        FillSearchFriend(node, hit.markedKey, *hit.user);
        // Kept rows are already in the list and skip the insert. A failed insert has deleted the
        // row, so it must not be indexed.
        if (i >= kept && !InsertTop(node, -1)) continue;
        IndexNode(node);
    }
    return GetCount();
}

void CFriendTreeUI::RemoveAll()
{
    CTreeViewUI::RemoveAll();
    // The rows kept for later pages go with the rows shown.
    for (CSearchFriendTreeNodeUI* spare : m_searchSpares) {
        if (Manager()) Manager()->AddDelayedCleanup(spare);
        else delete spare;
    }
    // The spares now belong to the clean-up or are deleted; clearing the vector keeps the
    // destructor from deleting them again.
    m_searchSpares.clear();
}

CMergeChatTreeNodeUI* CFriendTreeUI::AddMergeChat(const ChatPtr& chat, bool stampNow, int index)
{
    if (!chat) return nullptr;
    auto* node = Build<CMergeChatTreeNodeUI>(kMergeChatLayout);
    if (!node) return nullptr;
    node->SetNodeData(chat);
    if (stampNow) node->UpdateLastMsgTime();
    node->SetName(Text::Field(chat->ChatFlag));
    // Type 1 is a flock; any other type is shown as a friend, with name and presence from the
    // chat's own peer record and not from the friend map.
    const bool flock = chat->ChatType == 1;
    node->SetLabelImage("MergeChatIcon",
                        Text::IconImage(flock ? Text::kFlockIcon : Text::RecentIcon(chat->peer.user.state)));
    const QString name = flock ? Text::Field(chat->flock.flock.name) : NameOrAccount(chat->peer.user);
    node->SetLabelText("MergeChatName", Text::CutGbk(name, 127));
    if (!InsertTop(node, index)) return nullptr;
    IndexNode(node);
    return node;
}

bool CFriendTreeUI::AddTransFile(const TaskPtr& task, int index)
{
    if (!task) return false;
    auto* node = Build<CTransFileTreeNodeUI>(kTransFileLayout);
    if (!node) return false;
    node->SetTaskData(task);
    node->SetOwnerTree(this);
    // The task's key becomes the row's name, so a row can be found again from its task with
    // FindNode.
    node->SetName(Text::Field(task->key));
    if (!InsertTop(node, index)) return false;
    IndexNode(node);
    node->UpdateShowOut();
    return true;
}

bool CFriendTreeUI::AddMsgList(int kind, const FriendPtr& info, const FlockPtr& flock, const QString& displayName,
                               int count, int index)
{
    auto* node = Build<CMsgListTreeNodeUI>(kMsgListLayout);
    if (!node) return false;
    node->SetData(kind, &displayName, count);
    QString name;
    // As with recent conversations, kind 0 needs the friend and kind 1 the flock; otherwise the
    // row is deleted.
    if (kind == 0 && info) {
        node->SetFriendData(info);
        name = NameOrAccount(ReadFriend(info).user);
    } else if (kind == 1 && flock) {
        node->SetFlockData(flock);
        name = FlockName(*flock);
    } else {
        delete node;
        return false;
    }
    node->SetLabelImage("MsgListItemIconLabel", Text::IconImage(kind == 1 ? Text::kFlockIcon : Text::kOnline, true));
    node->SetLabelText("MsgListItemNameLabel", name);
    node->SetLabelText("MsgListItemNumLabel", Text::CutGbk(QString::number(count), 15));
    if (auto* tab = dynamic_cast<CTabLayoutUI*>(node->Label("MsgListItemTab"))) tab->SelectItem(1, false);
    // This method gives the row no name and does not index it, so the index does not lead to it.
    if (!InsertTop(node, index)) return false;
    return true;
}

bool CFriendTreeUI::AddInviteFlockUser(const FriendPtr& info, int index)
{
    if (!info) return false;
    auto* node = Build<CInviteFlockUserTreeNodeUI>(kInviteLayout);
    if (!node) return false;
    node->SetNodeData(info);
    // Icon, name and account all come from this one copy, so they agree with each other even if
    // the map's record is replaced meanwhile.
    const FRIEND_INFO user = ReadFriend(info);
    node->SetName(Account(user.user));
    // The friend's presence as the contact tree shows it (the invitation window's tree shows it too).
    node->SetLabelImage("InviteFlockUserIconLabel", Text::FriendIconImage(user.user));
    node->SetLabelText("InviteFlockUserCNameLabel", NameOrAccount(user.user));
    node->SetLabelText("InviteFlockUserENameLabel", Text::CutGbk(" (" + Account(user.user) + ")", 127));
    if (!InsertTop(node, index)) return false;
    IndexNode(node);
    return true;
}

bool CFriendTreeUI::AddGroupMsgGroup(const QString& displayName, const QString& groupKey, int index)
{
    auto* node = Build<CGroupMsgGroupNodeUI>(kGroupMsgGroupLayout);
    if (!node) return false;
    node->SetName(groupKey);
    if (CControlUI* check = node->Label("GroupChecKBox")) {
        // The box joins the tree's paint manager first, so that its new name is registered there.
        if (Manager() && check->GetManager() != Manager()) check->SetManager(Manager(), check->GetParent(), false);
        // The key "5-1" gives the box the name "5-1Check". The name is cut at 31 bytes, so a key
        // longer than 26 bytes loses part of the ending.
        check->SetName(Text::CutGbk(groupKey + "Check", 31));
    }
    node->SetLabelText("GroupCNameLabel", displayName);
    if (!InsertTop(node, index)) return false;
    IndexNode(node);
    return true;
}

// ---- Sorts -------------------------------------------------------------------------------------

bool CFriendTreeUI::CompareGroupNode(CControlUI* first, CControlUI* second)
{
    // Both keys are built anew for each call, while the Sort methods read each row once; for a
    // whole list the Sort methods do far less work.
    const CFriendTreeOrder::Key a = CFriendTreeOrder::GroupKey(first, "GroupName");
    const CFriendTreeOrder::Key b = CFriendTreeOrder::GroupKey(second, "GroupName");
    // The two messages tell a null node from a node without the label. Neither stops the
    // comparison: the invalid key goes after a valid one.
    if (!first || !second) CQDLogManager::WriteLog(0, "CFriendTreeUI::CompareGroupNode \xCD\xCB\xB3\xF6 1");   // 退出 1
    else if (!a.valid || !b.valid) CQDLogManager::WriteLog(0, "CFriendTreeUI::CompareGroupNode \xCD\xCB\xB3\xF6 2");   // 退出 2
    return CFriendTreeOrder::LessGroup(a, b);
}

bool CFriendTreeUI::CompareFriendNode(CControlUI* first, CControlUI* second)
{
    return CFriendTreeOrder::LessFriend(CFriendTreeOrder::FriendKey(first, "FriendName", OnlineOf(first)),
                                        CFriendTreeOrder::FriendKey(second, "FriendName", OnlineOf(second)));
}

bool CFriendTreeUI::CompareFriendName(CControlUI* first, CControlUI* second)
{
    // The presence passed is a fixed false, since LessName does not look at it.
    return CFriendTreeOrder::LessName(CFriendTreeOrder::FriendKey(first, "FriendName", false),
                                      CFriendTreeOrder::FriendKey(second, "FriendName", false));
}

bool CFriendTreeUI::CompareFlockFriendNode(CControlUI* first, CControlUI* second)
{
    // The remark holds the account in brackets, so members with the same presence are ordered by
    // account and not by the name shown.
    return CFriendTreeOrder::LessFriend(CFriendTreeOrder::FriendKey(first, "RecentFriendRemark", OnlineOf(first)),
                                        CFriendTreeOrder::FriendKey(second, "RecentFriendRemark", OnlineOf(second)));
}

bool CFriendTreeUI::CompareFloatFriendNode(CControlUI* first, CControlUI* second)
{
    return CFriendTreeOrder::LessFriend(CFriendTreeOrder::FriendKey(first, "FloatRecentFriendName", OnlineOf(first)),
                                        CFriendTreeOrder::FriendKey(second, "FloatRecentFriendName", OnlineOf(second)));
}

bool CFriendTreeUI::CompareSearchFriendNode(CControlUI* first, CControlUI* second)
{
    return CFriendTreeOrder::LessSearch(CFriendTreeOrder::SearchKey(first, "RecentFriendName", "RecentFriendRemark"),
                                        CFriendTreeOrder::SearchKey(second, "RecentFriendName", "RecentFriendRemark"));
}

bool CFriendTreeUI::CompareGroupMsgGroupNode(CControlUI* first, CControlUI* second)
{
    return CFriendTreeOrder::LessGroup(CFriendTreeOrder::GroupKey(first, "GroupCNameLabel"),
                                       CFriendTreeOrder::GroupKey(second, "GroupCNameLabel"));
}

bool CFriendTreeUI::CompareMergeChatNode(CControlUI* first, CControlUI* second)
{
    auto key = [](CControlUI* node) {
        // A row of another kind turns into null here, which makes its key invalid and sends it to
        // the end.
        auto* chat = dynamic_cast<CMergeChatTreeNodeUI*>(node);
        return CFriendTreeOrder::MergeChatKey(chat, chat ? chat->GetLastMsgTime().GetTime() : 0);
    };
    return CFriendTreeOrder::LessMergeChat(key(first), key(second));
}

// Takes one picture of the top rows, their direct children and who is online, so that counters and
// order work from the same values. Deeper rows are not listed; OrderBranches brings them along
// with their parent.
std::vector<CFriendTreeUI::GroupedBranch> CFriendTreeUI::CollectBranches() const
{
    std::vector<GroupedBranch> branches;
    const bool hideCounts = m_pData && m_pData->GetUserType() == 3;   // IsCountedOnline, asked once
    for (int i = 0; i < GetCount();) {
        CTreeNodeUI* node = AsNode(GetItemAt(i));
        if (!node) {
            ++i;
            continue;
        }
        GroupedBranch branch{node, {}, 0};
        branch.children.reserve(static_cast<size_t>(node->GetCountChild()));
        for (int c = 0; c < node->GetCountChild(); ++c) {
            CTreeNodeUI* child = node->GetChildNode(c);
            auto* f = dynamic_cast<CFriendTreeNodeUI*>(child);
            if (f && f->GetNodeData()) {
                const uint8_t presence = CurrentRecord(f->GetNodeData())->user.state;
                // The counter and the sort flag differ on purpose: for user type 3, a friend with
                // VLT_STATE_HIDE is not counted, yet a non-zero presence still sorts him among the
                // online ones.
                if (presence != 0 && !(presence == VLT_STATE_HIDE && hideCounts)) ++branch.countedOnline;
                branch.children.push_back({child, presence != 0});
            } else {
                // Other kinds of children get a presence for sorting but do not add to the count.
                // A friend row without a record counts as offline.
                branch.children.push_back({child, !f && OnlineOf(child)});
            }
        }
        branches.push_back(std::move(branch));
        i += 1 + node->GetDescendantCount();
    }
    return branches;
}

// Sorts the groups, then the children inside each group, and applies everything as one row order.
// With 陌生人 holding x (offline) and y (online), and 同事 holding z, the rows become 同事, z, 陌生人, y, x.
void CFriendTreeUI::OrderBranches(const std::vector<GroupedBranch>& branches, bool friendsByPresence)
{
    using Key = CFriendTreeOrder::Key;
    struct Branch {
        // Points into the branches argument, which therefore has to outlive the sort; moving a
        // Branch during the sort does not copy the lists it came from.
        const GroupedBranch* branch;
        Key key;
        std::vector<std::pair<CTreeNodeUI*, Key>> children;
    };
    std::vector<Branch> groups;
    groups.reserve(branches.size());
    for (const GroupedBranch& b : branches) {
        Branch branch{&b, CFriendTreeOrder::GroupKey(b.node, "GroupName"), {}};
        branch.children.reserve(b.children.size());
        for (const GroupedChild& child : b.children)
            branch.children.emplace_back(child.node, CFriendTreeOrder::FriendKey(child.node, "FriendName",
                                                                                friendsByPresence && child.online));
        groups.push_back(std::move(branch));
    }
    // The stable sort leaves groups with equal keys in their present order, so repeated sorts do
    // not make rows jump.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const Branch& a, const Branch& b) { return CFriendTreeOrder::LessGroup(a.key, b.key); });
    // Sorting by name uses its own comparison, and the online flag in the keys has been set to
    // false for it above.
    const CFriendTreeOrder::Less less = friendsByPresence ? CFriendTreeOrder::LessFriend : CFriendTreeOrder::LessName;
    std::vector<CControlUI*> order;
    order.reserve(static_cast<size_t>(GetCount()));
    for (Branch& branch : groups) {
        std::stable_sort(branch.children.begin(), branch.children.end(),
                         [less](const auto& a, const auto& b) { return less(a.second, b.second); });
        order.push_back(branch.branch->node);
        // A child is followed at once by its own descendants, so a branch stays together when it
        // moves.
        for (const auto& [child, key] : branch.children) AppendBranch(child, order);
    }
    CFriendTreeOrder::ApplyOrder(this, order);
}

void CFriendTreeUI::ApplyGroupedOrder(bool friendsByPresence, bool refreshCounters, bool totalOnly)
{
    // Counters and order use the same collected branches, so a group's online count matches the
    // rows sorted as online beneath it, apart from hidden friends that are not counted.
    const std::vector<GroupedBranch> branches = CollectBranches();
    if (refreshCounters)
        for (const GroupedBranch& branch : branches)
            if (auto* group = dynamic_cast<CGroupTreeNodeUI*>(branch.node)) group->ShowGroupState(branch.countedOnline, totalOnly);
    OrderBranches(branches, friendsByPresence);
}

void CFriendTreeUI::SortGroupAndFriend(bool totalOnly)
{
    std::lock_guard<std::recursive_mutex> guard(m_treeLock);
    ApplyGroupedOrder(true, true, totalOnly);
}

// Orders friends by name alone and leaves the group counters as they are.
void CFriendTreeUI::SortFriend() { ApplyGroupedOrder(false, false, false); }

void CFriendTreeUI::SortFlockFriend()
{
    // The member list goes by the bracketed account in the remark, in step with
    // CompareFlockFriendNode; a change to one must be made to the other.
    CFriendTreeOrder::SortFlat(this, [this](CControlUI* node) {
        return CFriendTreeOrder::FriendKey(node, "RecentFriendRemark", OnlineOf(node));
    }, CFriendTreeOrder::LessFriend);
}

void CFriendTreeUI::SortFloatFriend()
{
    CFriendTreeOrder::SortFlat(this, [this](CControlUI* node) {
        return CFriendTreeOrder::FriendKey(node, "FloatRecentFriendName", OnlineOf(node));
    }, CFriendTreeOrder::LessFriend);
}

void CFriendTreeUI::SortSearchFriend()
{
    CFriendTreeOrder::SortFlat(this, [](CControlUI* node) {
        return CFriendTreeOrder::SearchKey(node, "RecentFriendName", "RecentFriendRemark");
    }, CFriendTreeOrder::LessSearch);
}

void CFriendTreeUI::SortGroupMsgGroup()
{
    CFriendTreeOrder::SortFlat(this, [](CControlUI* node) { return CFriendTreeOrder::GroupKey(node, "GroupCNameLabel"); },
                               CFriendTreeOrder::LessGroup);
}

void CFriendTreeUI::SortMergeChat()
{
    CFriendTreeOrder::SortFlat(this, [](CControlUI* node) {
        auto* chat = dynamic_cast<CMergeChatTreeNodeUI*>(node);
        return CFriendTreeOrder::MergeChatKey(chat, chat ? chat->GetLastMsgTime().GetTime() : 0);
    }, CFriendTreeOrder::LessMergeChat);
}

// ---- Dragging ----------------------------------------------------------------------------------

void CFriendTreeUI::OnBeginDrag(CTreeNodeUI* node)
{
    // Without a drag image there is nothing to show under the cursor, so the drag is dropped too.
    // Clearing m_pDragNode is what makes OnEndDrag refuse the move later.
    if (!node || node->GetClass() == "GroupTreeNode" || !GetDragImage()) {
        m_pDragNode = nullptr;   // no drag: groups stay where they are
        return;
    }
    CTreeViewUI::OnBeginDrag(node);
    // The drag image may be a container, whose first item then takes the text, or a plain control
    // that takes it itself. The text is the row's name, which for a friend is normally the account
    // and not the nickname.
    auto* box = static_cast<CContainerUI*>(GetDragImage()->GetInterface(QStringLiteral("Container")));
    if (CControlUI* first = box ? box->GetItemAt(0) : nullptr) first->SetText(node->GetName());
    else GetDragImage()->SetText(node->GetName());
}

bool CFriendTreeUI::OnEndDrag(CTreeNodeUI* target)
{
    if (!target) return false;
    // A drop on a child row means its parent; a drop on a top row means that row itself.
    CTreeNodeUI* group = target->GetParentNode() ? target->GetParentNode() : target;
    // Whether the group is open is read before the move and restored at the end. A group without
    // children counts as closed.
    const bool open = group->GetCountChild() > 0 && group->GetChildNode(0)->IsVisible();
    CTreeNodeUI* moved = m_pDragNode;
    // Refuses a drop without a drag, on the row itself, on the parent it already has, or inside
    // its own branch, which would tie the tree into a loop.
    if (!moved || group == moved || group == moved->GetParentNode() || IsDescendant(group, moved)) return false;
    m_pDragNode = nullptr;
    CTreeNodeUI* oldParent = moved->GetParentNode();
    if (oldParent) {
        // The true argument takes the row out without destroying it, since it is inserted again
        // below.
        if (!oldParent->RemoveChildNode(moved, true)) return false;
    } else if (!Remove(moved, true)) {
        return false;
    }
    // The counter of the group left behind is updated here; a parent of another kind, or none, is
    // skipped by the cast.
    if (auto* g = dynamic_cast<CGroupTreeNodeUI*>(oldParent)) g->UpdateGroupState(false);
    auto* targetGroup = dynamic_cast<CGroupTreeNodeUI*>(group);
    // A contact group takes the row through its own AddChild; any other kind of node gets the
    // plain tree insert.
    const bool added = targetGroup ? targetGroup->AddChild(moved, false) : group->AddChildNode(moved);
    if (!added) {
        delete moved;   // out of every list now: nothing else owns it
        return false;
    }
    if (Manager())
        Manager()->SendNotify(this, "enddrag", reinterpret_cast<WPARAM>(group), reinterpret_cast<LPARAM>(moved));
    // This comes after the notification, so a receiver of "enddrag" runs before the group's
    // expansion is restored.
    SetItemExpand(open, group);
    return true;
}
