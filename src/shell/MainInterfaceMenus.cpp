// MainInterface: the main menu and the context menus of the trees, what their items do (friend groups,
// moves between groups, flocks, web pages, log-out and exit), closing the window, and the filing of a
// friend or flock after a request.
//
// A menu keeps no node pointer: the node of the last menu of each kind is kept by its name (group key,
// account, flock id, recent id) and looked up in its tree when a command runs, so a node that left its
// tree meanwhile is simply not found and the command does nothing.
#include <QFontMetrics>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "controls/CFlockTreeNodeUI.h"
#include "controls/CFriendTreeNodeUI.h"
#include "controls/CFriendTreeUI.h"
#include "controls/CGroupTreeNodeUI.h"
#include "controls/CRecentFriendTreeNodeUI.h"
#include "controls/CSearchFriendTreeNodeUI.h"
#include "data/CVLTDataManager.h"
#include "data/CVLTShellServices.h"
#include "data/FixedField.h"
#include "data/GbkField.h"
#include "data/VLTWindowMessages.h"
#include "foundation/CQDLogManager.h"
#include "link/CVLTLinkExchanges.h"
#include "link/CVLTUserLink.h"
#include "platform/FileSystem.h"
#include "shell/CVLTChatRouter.h"
#include "shell/CVLTClientApp.h"
#include "shell/CVLTWebPages.h"
#include "shell/MainInterface.h"
#include "shell/ShellText.h"
#include "shell/TextWithoutGbk.h"
#include "shell/ShowMessageBox.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CEditUI.h"
#include "toolkit/CLabelUI.h"
#include "toolkit/CMenuWnd.h"
#include "toolkit/CTrayIcon.h"
#include "toolkit/CTabLayoutUI.h"
#include "toolkit/UIApplication.h"

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

const char* const kNewGroup = "新建用户组";

// The program's message box, owned by the window: the shell services' (which tests answer) when the data
// manager has them, else the box itself.
int Ask(CVLTDataManager& data, HWND owner, const QString& text, const QString& title, int type, int buttons)
{
    if (CVLTShellServices* services = data.GetShellServices())
        return services->ShowMessageBox(owner, shell::ToGbk(text), shell::ToGbk(title), type, buttons);
    return ShowMessageBox(owner, text, title, type, buttons);
}

}  // namespace

// ---- Pure rules ----------------------------------------------------------------------------------------

MainInterface::MenuPlan MainInterface::PlanContextMenu(const MenuNode& node, int ownUserType)
{
    MenuPlan plan;
    const QString& kind = node.nodeClass;
    if (kind == "GroupTreeNode") {
        plan.layout = "353";
        if (node.groupKey.startsWith('0')) plan.disabled << "MainGroupMenu_Change" << "MainGroupMenu_Del";
    } else if (kind == "FriendTreeNode") {
        plan.layout = "351";
        if (node.presence == 0) plan.disabled << "MainFriendMenu_SendMsg" << "MainFriendMenu_SendFile";
        if (node.userType != 3) plan.disabled << "MainFriendMenu_DelFriend";
        if (node.groupKey != "0-2") plan.disabled << "MainFriendMenu_AddFriend";
        if (node.groupKey == "0-0") plan.disabled << "MainFriendMenu_DelFromGroup";
        if (node.groupMapEmpty) plan.disabled << "MainFriendMenu_TurnToGroup";
        plan.menuKind = 1;
        plan.fillGroups = true;
    } else if (kind == "FlockTreeNode") {
        if (ownUserType == 6) return plan;
        if (ownUserType >= 7) {
            plan.layout = "414";
            return plan;
        }
        plan.layout = "352";
        if (ownUserType == 3) plan.disabled << "MainFlockMenu_Create" << "MainFlockMenu_MyGroup" << "MainFlockMenu_Disbanded";
    } else if (kind == "FlockTree") {
        if (ownUserType > 5) return plan;
        plan.layout = "352";
        if (!node.hasSelection)
            plan.disabled << "MainFlockMenu_SendMsg" << "MainFlockMenu_ViewInfo" << "MainFlockMenu_SetUp"
                          << "MainFlockMenu_Manager" << "MainFlockMenu_ChangeName" << "MainFlockMenu_Disbanded"
                          << "MainFlockMenu_ExitGroup";
        if (ownUserType == 3) plan.disabled << "MainFlockMenu_Create" << "MainFlockMenu_MyGroup" << "MainFlockMenu_Disbanded";
    } else if (kind == "RecentFriendTreeNode" || kind == "SearchFriendTreeNode") {
        if (ownUserType > 5) return plan;
        plan.layout = "350";
        const bool search = kind == "SearchFriendTreeNode";
        if (!search && node.flockRow) {
            plan.disabled << "MainRecentFriendMenu_SendFile" << "MainFriendMenu_TurnToGroup";
        } else {
            if (node.presence == 0) plan.disabled << "MainRecentFriendMenu_SendMsg" << "MainRecentFriendMenu_SendFile";
            if (node.userType != 3) plan.disabled << "MainRecentFriendMenu_DelFriend";
            plan.fillGroups = true;
        }
        if (search) plan.disabled << "MainRecentFriendMenu_Mass";
        plan.menuKind = search ? 3 : 2;
    }
    plan.disabled.removeDuplicates();
    return plan;
}

QString MainInterface::MainMenuLayout(int userType) { return userType < 6 ? "348" : "412"; }

QString MainInterface::NewGroupName(const std::function<bool(const QString&)>& taken)
{
    QString name = U(kNewGroup);
    for (int n = 1; taken(name); ++n) name = U(kNewGroup) + QString("(%1)").arg(n);
    return name;
}

int MainInterface::GroupNumberOfKey(const QString& key, int fallback)
{
    const int dash = key.indexOf('-');
    if (dash <= 0) return fallback;
    bool ok = false;
    const int number = key.left(dash).toInt(&ok);
    return ok && key.mid(dash) == "-0" ? number : fallback;
}

// ---- Stored nodes ----------------------------------------------------------------------------------------

namespace {

CTreeNodeUI* FindIn(CFriendTreeUI* tree, const QString& name)
{
    return tree && !name.isEmpty() ? tree->FindNode(name) : nullptr;
}

// A node of the class asked (the class name its layout gives), or null.
CTreeNodeUI* OfClass(CTreeNodeUI* node, const char* className)
{
    return node && node->GetClass() == QLatin1String(className) ? node : nullptr;
}

}  // namespace

CTreeNodeUI* MainInterface::StoredGroupNode() const
{
    CTreeNodeUI* node = OfClass(FindIn(m_pFriendTree, m_strGroupNode), "GroupTreeNode");
    return node && !node->GetParentNode() ? node : nullptr;
}

CTreeNodeUI* MainInterface::StoredFriendNode() const
{
    return OfClass(FindIn(m_pFriendTree, m_strFriendNode), "FriendTreeNode");
}

CTreeNodeUI* MainInterface::StoredFlockNode() const
{
    return OfClass(FindIn(m_pFlockTree, m_strFlockNode), "FlockTreeNode");
}

std::string MainInterface::MenuFriendAccount() const
{
    switch (m_nMenuKind) {
    case 1:
        return StoredFriendNode() ? m_strFriendNode.toStdString() : std::string();
    case 2: {
        auto* node = dynamic_cast<CRecentFriendTreeNodeUI*>(FindIn(m_pRecentTree, m_strRecentNode));
        if (!node || !node->GetFriendData()) return std::string();
        return vlt::FieldText(node->GetFriendData()->user.account);
    }
    case 3:
        return OfClass(FindIn(m_pSearchTree, m_strSearchNode), "SearchFriendTreeNode") ? m_strSearchNode.toStdString()
                                                                                         : std::string();
    default:
        return std::string();
    }
}

// ---- Opening menus ---------------------------------------------------------------------------------------

void MainInterface::OpenMainMenu()
{
    if (!m_pSetButton || !GetWidget()) return;
    const QRect rc = m_pSetButton->GetPos();
    const QPoint at = GetWidget()->mapToGlobal(QPoint(rc.left() - 40, rc.bottom()));
    CMenuWnd::CreateMenu(GetHWND(), MainMenuLayout(m_data.GetUserType()), "XML", at, &m_MenuChecks);
}

void MainInterface::OnMenu(TNotifyUI& msg) { OpenContextMenu(msg); }

void MainInterface::OpenContextMenu(TNotifyUI& msg)
{
    if (!msg.pSender) return;
    MenuNode info;
    CTreeNodeUI* node = dynamic_cast<CTreeNodeUI*>(msg.pSender);
    CFriendTreeUI* tree = nullptr;
    if (node) {
        tree = dynamic_cast<CFriendTreeUI*>(node->GetTreeView());
        info.nodeClass = node->GetClass();
    } else if (msg.pSender == m_pFlockTree) {
        tree = m_pFlockTree;
        info.nodeClass = "FlockTree";
        auto* selected = dynamic_cast<CTreeNodeUI*>(m_pFlockTree->GetItemAt(m_pFlockTree->GetCurSel()));
        info.hasSelection = selected != nullptr;
        node = selected;
    }
    if (!tree) return;
    bool groupsEmpty = true;
    m_data.ForEachGroup([&](const std::string&, const CVLTDataManager::GroupPtr&) {
        groupsEmpty = false;
        return false;
    });
    info.groupMapEmpty = groupsEmpty;
    auto readFriend = [&](const CVLTDataManager::FriendPtr& f) {
        if (!f) return;
        const FRIEND_INFO copy = tree->ReadFriend(f);
        info.presence = copy.user.state;
        info.userType = copy.user.userType;
    };
    if (auto* f = dynamic_cast<CFriendTreeNodeUI*>(node)) {
        readFriend(f->GetNodeData());
        info.presence = f->GetOnlineState();
        if (node->GetParentNode()) info.groupKey = node->GetParentNode()->GetName();
    } else if (info.nodeClass == "GroupTreeNode") {
        info.groupKey = node->GetName();
    } else if (auto* r = dynamic_cast<CRecentFriendTreeNodeUI*>(node)) {
        info.flockRow = !r->GetFriendData();
        readFriend(r->GetFriendData());
    } else if (auto* s = dynamic_cast<CSearchFriendTreeNodeUI*>(node)) {
        if (s->GetNodeData()) {
            const std::string account = vlt::FieldText(s->GetNodeData()->account);
            if (auto f = m_data.GetFromFriendMap(account.c_str())) readFriend(f);
            else {
                info.presence = s->GetNodeData()->state;
                info.userType = s->GetNodeData()->userType;
            }
        }
    }
    const MenuPlan plan = PlanContextMenu(info, m_data.GetUserType());
    if (plan.layout.isEmpty()) return;
    // The node of this menu, selected.
    if (node) {
        if (info.nodeClass == "GroupTreeNode") m_strGroupNode = node->GetName();
        else if (info.nodeClass == "FriendTreeNode") m_strFriendNode = node->GetName();
        else if (info.nodeClass == "FlockTreeNode" || info.nodeClass == "FlockTree") m_strFlockNode = node->GetName();
        else if (info.nodeClass == "RecentFriendTreeNode") m_strRecentNode = node->GetName();
        else if (info.nodeClass == "SearchFriendTreeNode") m_strSearchNode = node->GetName();
        const int row = tree->NodeRow(node);
        if (row >= 0 && info.nodeClass != "FlockTree") tree->SelectItem(row, false, false);
    } else if (info.nodeClass == "FlockTree") {
        m_strFlockNode.clear();
    }
    if (plan.menuKind != 0) m_nMenuKind = plan.menuKind;
    const QPoint at = GetWidget() ? GetWidget()->mapToGlobal(msg.ptMouse) : msg.ptMouse;
    CMenuWnd* menu = CMenuWnd::CreateMenu(GetHWND(), plan.layout, "XML", at, &m_MenuChecks);
    if (!menu) return;
    for (const QString& item : plan.disabled) menu->EnableItem(item, false);
    if (plan.fillGroups) StartTimer(1018);
}

void MainInterface::FillTurnToGroupMenu()
{
    CMenuWnd* menu = CMenuWnd::GetOpenMenu(GetHWND());
    if (!menu || !menu->FindItem("MainFriendMenu_TurnToGroup")) return;
    m_data.ForEachGroup([&](const std::string& key, const CVLTDataManager::GroupPtr& group) {
        const QString name = shell::FromGbk(vlt::FieldText(group->name));
        menu->AddItem("MainFriendMenu_TurnToGroup", QString::fromStdString(key), name);
        if (QAction* item = menu->FindItem(QString::fromStdString(key))) item->setProperty("fixedWidth", 160);
        return true;
    });
}

// ---- Commands --------------------------------------------------------------------------------------------

void MainInterface::OpenByHook(const QString& opener, const std::string& argument)
{
    if (m_commands.openWindow && m_commands.openWindow(opener, argument)) return;
    if (RunWindowOpener(opener, argument)) return;
    if (opener == "OpenMainSetupInterface") return OpenMainSetupInterface();
    if (opener == "OpenShowInfoInterface") return OpenShowInfoInterface(argument);
    if (opener == "OpenCreateFlockInterface") return OpenCreateFlockInterface();
    if (opener == "DelayShowFlockSetupInterface") {
        const std::size_t comma = argument.rfind(',');
        if (comma != std::string::npos)
            return DelayShowFlockSetupInterface(argument.substr(0, comma), std::atoi(argument.c_str() + comma + 1));
    }
    CQDLogManager::WriteLog(0, "MainInterface::%s [%s] the window is not there yet", shell::ToGbk(opener).c_str(),
                            argument.c_str());
}

void MainInterface::OpenChat(int chatType, const std::string& id)
{
    if (id.empty()) return;
    if (m_commands.openChat) {
        m_commands.openChat(chatType, id);
        return;
    }
    if (CVLTChatRouter* router = ChatRouter()) {
        router->OnShowChatInterface(chatType, id, false);
        return;
    }
    CQDLogManager::WriteLog(0, "MainInterface::OnShowChatInterface [%d-%s] no chat windows here", chatType, id.c_str());
}

void MainInterface::SendFileOfKind(const QString& item)
{
    const std::string account = MenuFriendAccount();
    if (account.empty()) return;
    OpenChat(0, account);
    QString command = "File";
    if (item.endsWith("Picture")) command = "Picture";
    else if (item.endsWith("TradingModel") || item.endsWith("ArbitrageModel") || item.endsWith("Qualification"))
        command = "Formula";
    else if (item.endsWith("Pagefile")) command = "Page";
    if (m_commands.runFileCommand && m_commands.runFileCommand(account, command)) return;
    CQDLogManager::WriteLog(0, "MainInterface::SendFile [%s] %s: no chat window took it", account.c_str(),
                            shell::ToGbk(command).c_str());
}

bool MainInterface::RunCommandOfMenu(const QString& name)
{
    auto web = [this](const std::string& address) { CVLTWebPages::OpenOrTell(GetApp().GetDesktop(), GetHWND(), CVLTWebPages::What::Page, address); };
    const CVLTWebPages::Hosts hosts = CVLTWebPages::ReadHosts(platform::ProgramDir() + "/VLTClient.ini");
    if (name == "MainSetupMenu_Setup") OpenByHook("OpenMainSetupInterface");
    else if (name == "MainSetupMenu_SetPassword" || name == "MainFlockMenu_MyGroup") {
        CVLTUserLink* link = Link();
        const std::string account = m_data.GetOwnAccount();
        const std::string key = CVLTWebPages::AccountKey(account, link ? link->GetPassword() : std::string());
        web(name == "MainFlockMenu_MyGroup" ? CVLTWebPages::FlockSpace(hosts, account, key)
                                            : CVLTWebPages::PasswordPage(hosts, m_data.GetUserType(), account, key));
    } else if (name == "MainSetupMenu_SearchUser" || name == "MainSetupMenu_AddFriend" || name == "MainSetupMenu_AddFlock") {
        // The user search is the program's own; a window hook installed in its place goes first.
        const std::string page = name == "MainSetupMenu_SearchUser" ? "0" : name == "MainSetupMenu_AddFriend" ? "1" : "2";
        if (!(m_commands.openWindow && m_commands.openWindow("OpenUserSearchInterface", page))) OpenUserSearchInterface(page[0] - '0');
    }
    else if (name == "MainSetupMenu_HistoryBox") {
        // The message manager is the chat windows'; a window hook installed in its place goes first.
        if (!(m_commands.openWindow && m_commands.openWindow("OpenHistoryBoxInterface", std::string()))) OpenHistoryBoxInterface();
    }
    else if (name == "MainSetupMenu_File") {
        std::string folder = vlt::FieldText(m_data.m_UserOptions.TransFilePath);
        if (folder.empty()) folder = platform::JoinPath(m_data.GetUserDir(), "files");
        if (!CVLTWebPages::OpenOrTell(GetApp().GetDesktop(), GetHWND(), CVLTWebPages::What::Folder, platform::ToNativePath(folder)))
            CQDLogManager::WriteLog(0, "%s", shell::Gbk("打开文件失败").c_str());
    } else if (name == "MainSetupMenu_Homepage" || name == "MainTrayMenu_Homepage") web(CVLTWebPages::HomePage(hosts));
    else if (name == "MainSetupMenu_Forum" || name == "MainTrayMenu_Forum")
        web(CVLTWebPages::OnlineService(hosts, m_data.GetQDStockKey(false)));
    else if (name == "MainSetupMenu_Update") {
        m_commands.checkForUpdate();
    } else if (name == "MainSetupMenu_Abort") {
        // The About box is the program's own; a window hook installed in its place goes first.
        if (!(m_commands.openWindow && m_commands.openWindow("OpenAboutInterface", std::string()))) OpenAboutInterface();
    }
    else if (name == "MainSetupMenu_Logout" || name == "MainTrayMenu_Logoff") Logout();
    else if (name == "MainSetupMenu_Exit" || name == "MainTrayMenu_Quit") OnMenu_Exit();
    else if (name == "MainTrayMenu_Show") ShowMainWindow();
    else if (name == "MainGroupMenu_Add") AddNewGroup();
    else if (name == "MainGroupMenu_Change") StartGroupRename();
    else if (name == "MainGroupMenu_Del") DeleteGroupNode();
    else if (name == "MainGroupMenu_Mass" || name == "MainFriendMenu_Mass" || name == "MainRecentFriendMenu_Mass")
        OpenGroupMsgInterface();
    else if (name == "MainFriendMenu_SendMsg") {
        if (StoredFriendNode()) OpenChat(0, m_strFriendNode.toStdString());
    } else if (name == "MainRecentFriendMenu_SendMsg") {
        if (m_nMenuKind == 2) {
            if (auto* node = dynamic_cast<CRecentFriendTreeNodeUI*>(FindIn(m_pRecentTree, m_strRecentNode)))
                OpenChat(node->GetFriendData() ? 0 : 1, m_strRecentNode.toStdString());
        } else {
            OpenChat(0, MenuFriendAccount());
        }
    } else if (name.startsWith("MainFriendMenu_") || name.startsWith("MainRecentFriendMenu_")) {
        const QString item = name.mid(name.indexOf('_') + 1);
        static const QStringList kFiles = {"File", "Picture", "TradingModel", "ArbitrageModel", "Qualification", "Pagefile"};
        if (kFiles.contains(item)) SendFileOfKind(name);
        else if (name == "MainFriendMenu_ViewInfo") {
            if (StoredFriendNode()) OpenByHook("OpenShowInfoInterface", m_strFriendNode.toStdString());
        } else if (name == "MainRecentFriendMenu_ViewInfo") {
            auto* recent = m_nMenuKind == 2 ? dynamic_cast<CRecentFriendTreeNodeUI*>(FindIn(m_pRecentTree, m_strRecentNode))
                                            : nullptr;
            if (recent && !recent->GetFriendData()) {
                // A flock's row: its node in the flock tree becomes the flock menu's node.
                if (OfClass(FindIn(m_pFlockTree, m_strRecentNode), "FlockTreeNode")) {
                    m_strFlockNode = m_strRecentNode;
                    RunCommandOfMenu("MainFlockMenu_ViewInfo");
                }
            } else {
                const std::string account = MenuFriendAccount();
                if (!account.empty()) OpenByHook("OpenShowInfoInterface", account);
            }
        } else if (name == "MainFriendMenu_DelFromGroup") OnMenu_DelFromGroup();
        else return false;   // AddFriend, DelFriend, SendFile, TurnToGroup: nothing (submenus)
    } else if (name == "MainFlockMenu_SendMsg") {
        if (StoredFlockNode()) OpenChat(1, m_strFlockNode.toStdString());
    } else if (name == "MainFlockMenu_ViewInfo" || name == "MainFlockMenu_SetUp" || name == "MainFlockMenu_Manager" ||
               name == "MainFlockMenu_ChangeName") {
        const int page = name.endsWith("ViewInfo") ? 0 : name.endsWith("SetUp") ? 3 : name.endsWith("Manager") ? 1 : 2;
        if (StoredFlockNode())
            OpenByHook("DelayShowFlockSetupInterface", m_strFlockNode.toStdString() + "," + std::to_string(page));
    } else if (name == "MainFlockMenu_Create") OpenByHook("OpenCreateFlockInterface");
    else if (name == "MainFlockMenu_Disbanded") DismissOrQuitFlock(true);
    else if (name == "MainFlockMenu_ExitGroup") DismissOrQuitFlock(false);
    else if (name == "GroupFlockMsg_SendMsg") OpenByHook("OpenGroupFlockMsgInterface", "0");
    else if (name == "GroupFlockMsg_SetNotice") OpenByHook("OpenGroupFlockMsgInterface", "1");
    else return false;   // MainTrayMenu_Intranet, MainSetupMenu_Add and the other submenus: nothing
    return true;
}

void MainInterface::OnMenuClick(const QString& name)
{
    // A friend group's key: the move-to-group submenu.
    if (m_data.GetFromGroupMap(name.toStdString().c_str())) {
        OnMenu_TurnToGroup(name);
        return;
    }
    if (name == "menu_online" || name == "MainTrayMenu_Online") {
        SetUserState(1, 1);
        m_data.SetManualAway(false);
    } else if (name == "menu_away" || name == "MainTrayMenu_Away") {
        SetUserState(3, 1);
        m_data.SetManualAway(true);
    } else if (name == "menu_busy" || name == "MainTrayMenu_Busy") {
        SetUserState(2, 1);
        m_data.SetManualAway(false);
    } else if (name == "menu_hide" || name == "MainTrayMenu_Hide") {
        SetUserState(4, 1);
        m_data.SetManualAway(false);
    } else if (!RunCommandOfMenu(name)) {
        CQDLogManager::WriteLog(0, "MainInterface::OnMenuClick [%s] nothing to do", shell::ToGbk(name).c_str());
    }
}

// ---- Friend groups ---------------------------------------------------------------------------------------

void MainInterface::AddNewGroup()
{
    if (!m_pFriendTree) return;
    const QString name = NewGroupName([this](const QString& n) { return m_data.FindNameFromGroupMap(shell::ToGbk(n).c_str()); });
    auto* group = new GROUP_INFO();
    group->groupId = m_data.GetMaxGroupID() + 1;
    vlt::CopyField(group->name, shell::ToGbk(name).substr(0, 39));
    const GROUP_INFO sent = *group;
    m_data.AddToGroupMap(group);
    if (CVLTUserLink* link = Link()) link->ProcessModifyFriendGroupRequest(sent);
    const QString key = QString("%1-0").arg(sent.groupId);
    m_pFriendTree->AddGroup(name, key, false, false);
    m_strGroupNode = key;
    m_pFriendTree->SortGroupAndFriend(false);
    StartTimer(1012);
}

void MainInterface::StartGroupRename()
{
    CTreeNodeUI* node = StoredGroupNode();
    auto* group = dynamic_cast<CFriendTreeBaseNodeUI*>(node);
    if (!group || !m_pChengeGroupNameEdit) return;
    CControlUI* label = group->Label("GroupName");
    if (!label) return;
    QRect rc = label->GetPos();
    rc.setLeft(rc.left() - 5);
    rc.setTop(rc.top() + 2);
    rc.setBottom(rc.bottom() - 2);
    if (label->GetPos().width() < 100) {
        rc.setWidth(100);
        label->SetFixedWidth(100);
    }
    // The edit floats in its container: its place is relative to the container's.
    CControlUI* parent = m_pChengeGroupNameEdit->GetParent();
    const QPoint origin = parent ? parent->GetPos().topLeft() : QPoint();
    m_pChengeGroupNameEdit->SetFloatPos(rc.translated(-origin));
    m_refusedTexts.erase(m_pChengeGroupNameEdit);
    m_pChengeGroupNameEdit->SetText(label->GetText());
    m_pChengeGroupNameEdit->SetVisible(true);
    m_pChengeGroupNameEdit->SetPos(rc);
    m_pChengeGroupNameEdit->SetFocus();
    m_pChengeGroupNameEdit->SetSelAll();
    m_bFriendTreeBusy.store(true);
}

void MainInterface::EndGroupRename(bool byReturn)
{
    // The group keeps the name typed, without its surrounding blanks and cut between characters to its field;
    // an empty name keeps the old one, and a name another group of the tree already shows is refused: the
    // user could no longer tell the two apart here, in the move menu or in the other windows' group lists.
    if (!m_pChengeGroupNameEdit || !m_pChengeGroupNameEdit->IsVisible()) return;
    // A name refused: the rename stays open on the name as typed.
    if (KeepsRefusedText(m_pChengeGroupNameEdit, byReturn, "MainInterface::EndGroupRename")) return;
    m_bFriendTreeBusy.store(false);
    m_pChengeGroupNameEdit->SetVisible(false);
    auto* group = dynamic_cast<CFriendTreeBaseNodeUI*>(StoredGroupNode());
    if (!group) return;
    const std::string key = group->GetName().toStdString();
    const CVLTDataManager::GroupPtr old = m_data.GetFromGroupMap(key.c_str());
    const QString oldName = old ? shell::FromGbk(vlt::FieldText(old->name)) : QString();
    const std::string typed = shell::ToGbk(m_pChengeGroupNameEdit->GetText().trimmed());
    const std::string kept = typed.substr(0, vlt::GbkPrefixLength(typed, sizeof(GROUP_INFO::name) - 1));
    const QString name = shell::FromGbk(kept);
    m_pChengeGroupNameEdit->SetText(QString());
    const bool taken = !name.isEmpty() && AnotherGroupShows(group, name);
    const bool renamed = old && !name.isEmpty() && !taken;
    if (CControlUI* label = group->Label("GroupName")) {
        const QString shown = renamed ? name : old ? oldName : label->GetText();
        label->SetText(shown);
        label->SetFixedWidth(m_pm.GetTextSize(shown, label->GetFont()).width());
    }
    if (renamed) {
        GROUP_INFO sent;
        if (m_data.UpdateGroup(key.c_str(), [&](GROUP_INFO& g) {
                vlt::CopyFieldGbk(g.name, kept);
                sent = g;
            })) {
            if (CVLTUserLink* link = Link()) link->ProcessModifyFriendGroupRequest(sent);
        }
    } else {
        CQDLogManager::WriteLog(0, "MainInterface::EndGroupRename [%s] keeps its name: %s", key.c_str(),
                                name.isEmpty() ? "the name was empty" : "another group has the name");
    }
    if (m_pFriendTree) m_pFriendTree->SortGroupAndFriend(false);
    m_pm.NeedUpdate();
    // Told once the event that ended the rename (a focus change, the Return) has finished.
    if (taken) {
        const HWND self = GetHWND();
        const QString text = U("已有名为“%1”的分组，请换一个名称。").arg(name);
        QTimer::singleShot(0, GetWidget(), [self, text] {
            if (auto* main = dynamic_cast<MainInterface*>(CWindowWnd::FromHandle(self)))
                Ask(main->m_data, self, text, U("提示信息"), 0, 0);
        });
    }
}

bool MainInterface::AnotherGroupShows(CTreeNodeUI* group, const QString& name)
{
    if (!m_pFriendTree) return false;
    std::lock_guard<std::recursive_mutex> guard(m_pFriendTree->TreeLock());
    for (int i = 0; i < m_pFriendTree->GetCount(); ++i) {
        auto* other = dynamic_cast<CFriendTreeBaseNodeUI*>(m_pFriendTree->GetItemAt(i));
        if (!other || other == group || other->GetParentNode() || other->GetClass() != "GroupTreeNode") continue;
        CControlUI* label = other->Label("GroupName");
        if (label && label->GetText() == name) return true;
    }
    return false;
}

void MainInterface::MoveFriendNode(CTreeNodeUI* friendNode, const QString& groupKey)
{
    auto* f = dynamic_cast<CFriendTreeNodeUI*>(friendNode);
    CTreeNodeUI* group = m_pFriendTree ? m_pFriendTree->FindNode(groupKey) : nullptr;
    if (!f || !group || group->GetParentNode() || f->GetParentNode() == group) return;
    const bool expanded = group->IsExpanded();
    const CVLTDataManager::FriendPtr info = f->GetNodeData();
    if (CTreeNodeUI* parent = f->GetParentNode()) parent->RemoveChildNode(f);
    else m_pFriendTree->Remove(f);
    m_pFriendTree->AddFriend(groupKey, info, false);
    group->Expand(expanded);
}

void MainInterface::OnMenu_TurnToGroup(const QString& groupKey)
{
    if (!m_pFriendTree) return;
    CTreeNodeUI* node = nullptr;
    if (m_nMenuKind == 1) node = StoredFriendNode();
    else node = OfClass(m_pFriendTree->FindNode(QString::fromStdString(MenuFriendAccount().substr(0, 11))), "FriendTreeNode");
    auto* f = dynamic_cast<CFriendTreeNodeUI*>(node);
    if (!f) return;
    std::string account;
    int number = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(m_pFriendTree->TreeLock());
        CTreeNodeUI* group = m_pFriendTree->FindNode(groupKey);
        if (group && !group->GetParentNode()) {
            number = GroupNumberOfKey(group->GetName(), 0);
            if (f->GetNodeData()) account = vlt::FieldText(f->GetNodeData()->user.account);
            MoveFriendNode(f, groupKey);
        } else if (f->GetNodeData()) {
            account = vlt::FieldText(f->GetNodeData()->user.account);
        }
        m_pFriendTree->SortGroupAndFriend(false);
    }
    if (!account.empty()) FileFriendInGroup(account, number);
}

void MainInterface::OnMenu_DelFromGroup()
{
    auto* f = dynamic_cast<CFriendTreeNodeUI*>(StoredFriendNode());
    if (!f || !f->GetNodeData()) return;
    const std::string account = vlt::FieldText(f->GetNodeData()->user.account);
    if (m_pFriendTree && m_pFriendTree->FindNode("0-0")) {
        MoveFriendNode(f, "0-0");
        m_pFriendTree->SortGroupAndFriend(false);
    }
    FileFriendInGroup(account, 0);
}

void MainInterface::FileFriendInGroup(const std::string& account, int group)
{
    if (CVLTUserLink* link = Link()) link->ProcessTurnToGroupRequest(account, group);
    else CQDLogManager::WriteLog(1, "MainInterface::FileFriendInGroup no chat link: [%s] stays unmoved on the server", account.c_str());
    m_data.SetFriendGroupID(account.c_str(), group);
}

void MainInterface::DeleteGroupNode()
{
    CTreeNodeUI* group = StoredGroupNode();
    if (!group || !m_pFriendTree) return;
    const QString text = group->IsHasChild()
                             ? U("指定的用户组内有联系人，删除该组后联系人将自动转移到[未分组用户]下。确定要删除选中的用户组吗？")
                             : U("确定要删除选中的用户组吗？");
    if (Ask(m_data, GetHWND(), text, U("提示信息"), 0, 0) == 0) return;
    group = StoredGroupNode();   // the box ran a loop: look again
    if (!group) return;
    const QString key = group->GetName();
    std::vector<QString> members;
    for (int i = 0; i < group->GetCountChild(); ++i)
        if (CTreeNodeUI* child = group->GetChildNode(i)) members.push_back(child->GetName());
    CVLTUserLink* link = Link();
    for (const QString& account : members) {
        if (CTreeNodeUI* node = OfClass(m_pFriendTree->FindNode(account), "FriendTreeNode")) {
            if (m_pFriendTree->FindNode("0-0")) MoveFriendNode(node, "0-0");
            if (link) link->ProcessTurnToGroupRequest(account.toStdString(), 0);
            m_data.SetFriendGroupID(account.toStdString().c_str(), 0);
        }
    }
    m_data.DelFromGroupMap(key.toStdString().c_str());
    GROUP_INFO gone;
    gone.groupId = GroupNumberOfKey(key, 0);
    if (link) link->ProcessModifyFriendGroupRequest(gone);
    if (CTreeNodeUI* node = StoredGroupNode()) m_pFriendTree->Remove(node);
    m_strGroupNode.clear();
    m_pFriendTree->SortGroupAndFriend(false);
}

void MainInterface::SaveGroupExpandState()
{
    CTreeNodeUI* group = StoredGroupNode();
    if (!group) return;
    GROUP_INFO sent;
    const bool expanded = group->IsExpanded();
    if (!m_data.UpdateGroup(group->GetName().toStdString().c_str(), [&](GROUP_INFO& g) {
            g.expanded = expanded ? 1 : 0;
            sent = g;
        }))
        return;
    if (CVLTUserLink* link = Link()) link->ProcessModifyFriendGroupRequest(sent);
}

// ---- Flocks ----------------------------------------------------------------------------------------------

void MainInterface::DismissOrQuitFlock(bool dismiss)
{
    auto* node = dynamic_cast<CFlockTreeNodeUI*>(StoredFlockNode());
    if (!node || !node->GetNodeData()) return;
    const std::string flockId = vlt::FieldText(node->GetNodeData()->flockId);
    const QString name = shell::FromGbk(vlt::FieldText(node->GetNodeData()->name));
    const QString text = (dismiss ? U("确定要解散选中的群【%1】吗？该操作不可恢复。") : U("确定要退出选中的群【%1】吗？该操作不可恢复。")).arg(name);
    if (Ask(m_data, GetHWND(), text, U("提示信息"), 0, 1) != 1) return;
    CVLTUserLink* link = Link();
    CVLTLinkExchanges* exchanges = link ? link->Exchanges() : nullptr;
    if (!exchanges) return;
    if (dismiss) exchanges->ProcessDismissFlockRequest(flockId.substr(0, 11));
    else exchanges->ProcessQuitFlockRequest(flockId.substr(0, 11));
}

// ---- Closing, exit, log-out ------------------------------------------------------------------------------

void MainInterface::OnClose()
{
    CLIENT_OPTIONS& o = m_data.m_ClientOptions;
    if (o.UnShowNextTime == 0) {
        if (m_commands.makeCloseChoice) {
            // Made hidden: its kind and layer are set before its one show (the main window's reason).
            CWindowWnd* dialog = m_commands.makeCloseChoice();
            if (!dialog || !dialog->Create(GetHWND(), QString(), WS_OVERLAPPEDWINDOW & ~WS_MAXIMIZEBOX,
                                           WS_EX_STATICEDGE | WS_EX_APPWINDOW))
                return;   // it could not be made: nothing happens
            dialog->DeleteTaskbarTab();
            dialog->SetTopmost(true);
            dialog->CenterWindow();
            if (dialog->ShowModal() == 2) return;
        } else {
            CQDLogManager::WriteLog(0, "MainInterface::OnClose no close choice here: the stored choice [%d] acts",
                                    o.CloseToTray);
        }
    }
    // Hidden only where the tray icon brings it back; no close leaves the program without a window and icon.
    const bool toTray = m_data.m_ClientOptions.CloseToTray == 1 && m_pTray && m_pTray->IsCreated();
    CQDLogManager::WriteLog(0, "MainInterface::OnClose %s", toTray ? "hide to the tray" : "quit");
    if (toTray) ShowWindow(false);
    else QuitProgram();
}

void MainInterface::OnMenu_Exit()
{
    if (Ask(m_data, GetHWND(), U("确定要退出Velinta程序吗？\r\n退出后将无法收到好友发来的消息"), U("退出提示"), 0, 1) != 1) return;
    Close(1);
    toolkit::QuitMessageLoop(0);
}

// ---- Filing after a request ------------------------------------------------------------------------------

std::string MainInterface::GetGroupNameByKey(const std::string& key) const
{
    if (!m_pFriendTree) return std::string();
    for (int i = 0; i < m_pFriendTree->GetCount(); ++i) {
        auto* node = dynamic_cast<CFriendTreeBaseNodeUI*>(m_pFriendTree->GetItemAt(i));
        if (!node || node->GetName().toStdString() != key) continue;
        return shell::ToGbk(node->LabelText("GroupName"));
    }
    return std::string();
}

void MainInterface::AddFriendToGroup(const std::string& groupName, const std::string& account, const std::string& nickName)
{
    if (!m_pFriendTree) return;
    const QString shown = shell::FromGbk(groupName);
    QString key;
    for (int i = 0; i < m_pFriendTree->GetCount() && key.isEmpty(); ++i) {
        auto* node = dynamic_cast<CFriendTreeBaseNodeUI*>(m_pFriendTree->GetItemAt(i));
        if (node && node->GetClass() == "GroupTreeNode" && node->LabelText("GroupName") == shown) key = node->GetName();
    }
    if (key.isEmpty()) return;
    auto* info = new FRIEND_INFO();
    info->groupId = GroupNumberOfKey(key, 0);
    vlt::CopyField(info->user.account, account.substr(0, 11));
    vlt::CopyField(info->user.nickName, nickName.substr(0, 39));
    info->user.state = 0;
    const int group = info->groupId;
    m_data.AddToFriendMap(info);
    PostMessage(WM_VLT_FRIEND_LIST, 0, 0);
    if (CVLTUserLink* link = Link()) {
        link->ProcessTurnToGroupRequest(account.substr(0, 11), group);
        if (CVLTLinkExchanges* exchanges = link->Exchanges()) exchanges->ProcessUserDetailInfoRequestNew(account.substr(0, 11));
    }
}

bool MainInterface::AddNewFlock(const std::string& flockId, const std::string& flockName)
{
    auto* flock = new FLOCK_INFO();
    vlt::CopyField(flock->flockId, flockId.substr(0, 11));
    vlt::CopyField(flock->name, flockName.substr(0, 39));
    flock->authType = 1;
    const bool stored = m_data.AddToFlockMap(flock) == 0;
    if (!m_pFlockTree) return stored;
    auto record = m_data.GetFromFlockMap(flockId.substr(0, 11).c_str());
    return record && m_pFlockTree->AddFlock(record);
}
