// CFriendTreeUI — the one list control for people, flocks, conversations, file transfers and pop-up entries
// ("FriendTree" in window layouts). It is the toolkit's tree view (one flat list; a group node is followed
// by its children) plus: a cache of parsed node layouts, one add operation per node kind, refresh marks on
// friend nodes batched into RefreshFriendList, the sorts of CFriendTreeOrder, and dragging friends between
// groups, which ends in the notification "enddrag" (wParam the target group node, lParam the moved node).
//
// Public operations (all on the GUI thread):
//   building   AddGroup, AddFriend, AddFlock, AddFlockToGroup, AddRecentFriend, AddFlockFriend, AddFloatFriend,
//              AddSearchFriend, AddMergeChat, AddTransFile, AddMsgList, AddInviteFlockUser, AddGroupMsgGroup;
//              RemoveAll empties the tree before a refill — records are never freed by it; ShowSearchFriends
//              shows a page of search hits in place of what is shown, on the rows of the page before.
//   updating   UpdateFriend (marks 1 redraw / 2 redraw and re-sort), UpdateFlockFriend, RefreshFriendList
//              (the main window's 2-second timer: redraws marked friends, recounts "(%d/%d)", re-sorts on a 2);
//              HoldGroupCounters around a fill recounts each group once at the end.
//   sorting    SortGroupAndFriend, SortFriend, SortFlockFriend, SortFloatFriend, SortSearchFriend,
//              SortGroupMsgGroup, SortMergeChat; the Compare* answers for two nodes.
//   finding    FindNode (a node by its name: account, flock id, group key, chat id, task key).
//   dragging   SetDragImage (inherited; the main window gives its "FriendTree" the floating box "drag") and
//              SetDragEnabled(true); OnBeginDrag / OnEndDrag are the hooks the tree view calls.
// Node names: a friend, flock member or search hit is named by its account, a flock by its id, a group by
// its key ("%d-0" friend group, "0-%d" system group, "0-0" "未分组用户", "0-2" "陌生人", "0-3" "已删除联系人";
// "1-0-0" / "1-0-1" in the history box's flock tree), a merged chat by its chat id, a transfer by its key.
//
// Records: nodes hold the records they show through std::shared_ptr (the data manager's maps hand out
// shared records), so a node never reads a freed record even when the map is cleared before the tree is.
// Fields of a friend record that the data manager's map also holds are read and written through the data
// manager's locked access (SetDataManager; the program's one data manager by default).
//
// Ownership: the tree owns its nodes (the toolkit deletes them with the tree); records are shared.
// Threads: GUI thread only. The tree lock (recursive) is taken by AddGroup, AddFriend, RefreshFriendList and
// SortGroupAndFriend, so these may call one another.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "controls/CFriendTreeBaseNodeUI.h"
#include "controls/CFriendTreeNameIndex.h"
#include "data/CVLTDataManager.h"
#include "toolkit/CDialogBuilder.h"
#include "toolkit/CTreeViewUI.h"

class CFriendTreeNodeUI;
class CGroupTreeNodeUI;
class CMergeChatTreeNodeUI;
class CSearchFriendTreeNodeUI;
class CTreeNodeUI;
class CWindowWnd;
struct CHAT_DATA;

class CFriendTreeUI : public CTreeViewUI, public INotifyUI, public IDialogBuilderCallback {
public:
    using FriendPtr = CVLTDataManager::FriendPtr;
    using FlockPtr = CVLTDataManager::FlockPtr;
    using UserPtr = CVLTDataManager::UserPtr;
    using RecentPtr = std::shared_ptr<RECENT_CHAT_DATA>;
    using TaskPtr = std::shared_ptr<TRANS_FILE_TASK>;
    using ChatPtr = std::shared_ptr<CHAT_DATA>;

    // Node layouts (embedded resources layouts/<id>.xml).
    enum Layout {
        kFlockLayout = 330, kFriendLayout = 331, kGroupLayout = 332, kRecentLayout = 333, kSearchLayout = 334,
        kMergeChatLayout = 335, kTransFileLayout = 337, kFlockFriendLayout = 338, kInviteLayout = 339,
        kFlockInGroupLayout = 341, kGroupMsgGroupLayout = 344, kMsgListLayout = 346, kFloatLayout = 400
    };

    explicit CFriendTreeUI(CPaintManagerUI* manager = nullptr);
    ~CFriendTreeUI() override;

    QString GetClass() const override;
    void* GetInterface(const QString& name) override;
    void Notify(TNotifyUI&) override {}
    // The builder callback of node layouts: a node of the kind the element names (compared without case).
    CControlUI* CreateControl(const QString& className) override;
    void DoEvent(TEventUI& event) override;

    // The data manager whose friend map shares records with the nodes; null: records are the tree's alone.
    void SetDataManager(CVLTDataManager* data) { m_pData = data; }
    CVLTDataManager* GetDataManager() const { return m_pData; }

    // ---- Add operations: index is the position among the parent's children (or in the list); -1 appends.
    // A group named by its key; null when a control below the tree already has that name.
    CGroupTreeNodeUI* AddGroup(const QString& displayName, const QString& groupKey, bool expanded, bool totalOnly,
                               int index = -1);
    // 1 when added; 0 when the account is already shown with this very record, or neither the group nor
    // "0-0" exists. Another node of the account is replaced (the caller removes it first when the friend
    // changes groups with the same record).
    int AddFriend(const QString& groupKey, const FriendPtr& info, bool totalOnly, int index = -1);
    // Fills a whole friend list: each friend goes under the group groupKeyOf names, or under "0-0" when the
    // tree has no such group; friends are added group by group in the order the groups stand, so that each
    // row goes in near the end of the list instead of in front of thousands of rows, and each group is
    // counted once at the end. Returns how many had no group to go to (not even "0-0"), and were not shown.
    int AddFriendsByGroup(const std::vector<FriendPtr>& friends, const std::function<QString(const FRIEND_INFO&)>& groupKeyOf);
    bool AddFlock(const FlockPtr& flock, int index = -1);
    bool AddFlockToGroup(const QString& groupKey, const FlockPtr& flock, int index = -1);
    // The friend record for a chat type 0, the flock record for 1.
    bool AddRecentFriend(const RecentPtr& recent, const FriendPtr& info, const FlockPtr& flock, int index = -1);
    bool AddFlockFriend(const UserPtr& member, int index = -1);
    bool AddFloatFriend(const UserPtr& member, CWindowWnd* owner, int index = -1);
    bool AddSearchFriend(const QString& markedKey, const UserPtr& hit, int index = -1);
    // A search hit: the key with the found text marked, and the person found.
    struct SearchHit {
        QString markedKey;
        UserPtr user;
    };
    // Shows these hits, in this order, in place of everything the tree shows: what RemoveAll and then
    // AddSearchFriend for each hit show (hits without a person are left out). While the tree shows search hits
    // alone, their rows are filled again with the new hits (record, name, icon and texts; unselected, no
    // pointer state) instead of being made anew; rows beyond the hits are kept aside, out of the window, and
    // take the hits of a later, longer page before new rows are made. The number of rows shown.
    int ShowSearchFriends(const std::vector<SearchHit>& hits);
    // Also frees the rows a result page keeps aside.
    void RemoveAll() override;
    CMergeChatTreeNodeUI* AddMergeChat(const ChatPtr& chat, bool stampNow, int index = -1);
    bool AddTransFile(const TaskPtr& task, int index = -1);
    // kind 0 friend (info), 1 flock (flock).
    bool AddMsgList(int kind, const FriendPtr& info, const FlockPtr& flock, const QString& displayName, int count,
                    int index = -1);
    // An invitee, his icon by his current presence as the contact tree shows it.
    bool AddInviteFlockUser(const FriendPtr& info, int index = -1);
    bool AddGroupMsgGroup(const QString& displayName, const QString& groupKey, int index = -1);

    // ---- Updates.
    // Copies the user part of info into the friend node's record and marks it: 1 when the new presence is
    // not 0 and wasOnline is set, else 2. False when there is no such friend node inside a group.
    bool UpdateFriend(const FRIEND_INFO& info, int wasOnline);
    bool UpdateFlockFriend(const USER_INFO& member);
    // Redraws marked friends, recounts every group and re-sorts when a node was marked 2. Always true.
    bool RefreshFriendList();
    // Filling many friends: while held, a group notes that its counter is due instead of recounting all its
    // friends at every add or removal; the last release recounts the groups that are due (nested holds count).
    void HoldGroupCounters(bool hold);
    bool GroupCountersHeld() const { return m_counterHolds > 0; }

    // ---- Sorts and comparisons (does the first node go before the second).
    void SortGroupAndFriend(bool totalOnly = false);
    void SortFriend();
    void SortFlockFriend();
    void SortFloatFriend();
    void SortSearchFriend();
    void SortGroupMsgGroup();
    void SortMergeChat();
    bool CompareGroupNode(CControlUI* first, CControlUI* second);
    bool CompareFriendNode(CControlUI* first, CControlUI* second);
    bool CompareFriendName(CControlUI* first, CControlUI* second);
    bool CompareFlockFriendNode(CControlUI* first, CControlUI* second);
    bool CompareFloatFriendNode(CControlUI* first, CControlUI* second);
    bool CompareSearchFriendNode(CControlUI* first, CControlUI* second);
    bool CompareGroupMsgGroupNode(CControlUI* first, CControlUI* second);
    bool CompareMergeChatNode(CControlUI* first, CControlUI* second);

    // ---- Lookup and shared state.
    // The node of that name in this tree, or null.
    CTreeNodeUI* FindNode(const QString& name) const;
    // A copy of a friend record, read under the data manager's lock when the map holds the same record.
    FRIEND_INFO ReadFriend(const FriendPtr& info) const;
    // The map's current record of that friend, else info itself (null for null).
    FriendPtr CurrentRecord(const FriendPtr& info) const;
    // Presence counted online in a group counter: not 0, and 4 only when the own user type is not 3.
    bool IsCountedOnline(uint8_t presence) const;
    std::recursive_mutex& TreeLock() { return m_treeLock; }

    // ---- Drag hooks.
    void OnBeginDrag(CTreeNodeUI* node) override;
    bool OnEndDrag(CTreeNodeUI* target) override;

    // Called by a node of this tree when it goes (keeps the name index right).
    void ForgetNode(CTreeNodeUI* node);

private:
    // A node of the layout; with deferContent its labels are built when it is first shown.
    template <class Node>
    Node* Build(int layout, bool deferContent = false);
    // Empties the name index; the nodes in it no longer call back when they go.
    void ForgetAllNames();
    void IndexNode(CTreeNodeUI* node);
    void IndexNode(CTreeNodeUI* node, const QString& name);   // name: the node's own
    // Adds a node this tree made at the top level (at index, last when negative); a node the list refuses is
    // deleted. True when added.
    bool InsertTop(CTreeNodeUI* node, int index);
    // Gives a search row its hit: record, name (not indexed here), icon and texts.
    static void FillSearchFriend(CSearchFriendTreeNodeUI* node, const QString& markedKey, const USER_INFO& hit);
    // Whether every row is a search hit of the top level (their rows can take other hits).
    bool ShowsSearchFriendsAlone() const;
    CPaintManagerUI* Manager() const;
    bool OnlineOf(CControlUI* node) const;
    // The top-level nodes with their children, each friend's current presence read once: online (not 0), and
    // the friends a group counter counts online.
    struct GroupedChild {
        CTreeNodeUI* node;
        bool online;
    };
    struct GroupedBranch {
        CTreeNodeUI* node;
        std::vector<GroupedChild> children;
        int countedOnline = 0;
    };
    std::vector<GroupedBranch> CollectBranches() const;
    // Puts the branches in order: groups by rank and name, each group's children online first (when
    // friendsByPresence) and by name.
    void OrderBranches(const std::vector<GroupedBranch>& branches, bool friendsByPresence);
    void ApplyGroupedOrder(bool friendsByPresence, bool refreshCounters, bool totalOnly);
    void DrawFriend(CFriendTreeNodeUI* node, bool withRemark);

    CPaintManagerUI* m_pPaintManager;
    CVLTDataManager* m_pData;
    std::map<int, std::unique_ptr<CFriendTreeRowLayout>> m_layouts;   // by layout id, parsed once
    CFriendTreeNameIndex m_names;
    std::recursive_mutex m_treeLock;
    int m_counterHolds = 0;
    // Search rows a result page dropped, out of the list and the window, with no record: owned here.
    std::vector<CSearchFriendTreeNodeUI*> m_searchSpares;
};
