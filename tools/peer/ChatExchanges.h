// ChatExchanges — the test chat server's changing world behind the smaller exchanges: who is whose
// friend, which flocks exist with which members and roles, speaking bans, bulletins, profiles and the
// requests a test wants refused. Seeded from the fixture when the server is made and kept, changed, for
// the server's run: the lists a client gets at its next log-in, whichever account it is, show the changes.
// The handlers of ChatServer*.cpp read and change it, a test scripts it (Refuse, SetSearchPopulation) and
// reads it. Lists keep the fixture's order, with what was added since at their ends, so the answers about
// an unchanged world are the ones the fixture alone gave.
//
// Threads: every method takes the object's lock; handlers on any connection's reader thread, tests on
// their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "peer/ChatFixture.h"

namespace peer {

class ChatExchanges {
public:
    static constexpr int32_t kFixtureFlockCreated = 1262304000;   // 2010-01-01 00:00:00 UTC
    static constexpr std::size_t kProfileSize = 401;               // the user's own detail record (134)

    explicit ChatExchanges(const ChatFixture& fixture);

    // Scripted failures: every request of the type is answered with a failure carrying the text.
    void Refuse(uint16_t requestType, std::string text);
    void Allow(uint16_t requestType);
    std::optional<std::string> Refusal(uint16_t requestType) const;

    // A search by conditions finds the fixture's accounts and this many made-up ones ("s001", ...). The
    // made-up account n answers with sex "n % 3", age band 40 + 10 * (n % 7), experience 'A' + n % 6 and the
    // area "Area n" for odd n (empty for even n), so the answers hold every value a window maps.
    void SetSearchPopulation(int count);
    std::vector<std::string> SearchAccounts(const std::string& exactAccount) const;

    // Friends: both directions; a friend made here is listed at the end of both lists, ungrouped (0) until
    // his new owner files him (199).
    void AddFriends(const std::string& a, const std::string& b);
    std::vector<std::string> FriendsOf(const std::string& account) const;   // who lists the account
    struct Friend {
        std::string account;
        int32_t group = 0;          // as filed now
    };
    std::vector<Friend> FriendList(const std::string& owner) const;
    // The group a friend is filed under in the owner's list: the fixture's, until the owner moves him (199).
    void SetFriendGroup(const std::string& owner, const std::string& friendAccount, int32_t group);
    int32_t FriendGroup(const std::string& owner, const std::string& friendAccount, int32_t fixtureGroup) const;

    // Flocks.
    std::string CreateFlock(const std::string& name, const std::string& intro, const std::string& creator);
    bool RemoveFlock(const std::string& flockId);
    bool FlockExists(const std::string& flockId) const;
    std::string FlockName(const std::string& flockId) const;
    std::string FlockIntro(const std::string& flockId) const;
    void SetFlockDetail(const std::string& flockId, const std::string& name, const std::string& intro,
                        const std::string& bulletin);
    std::string FlockBulletin(const std::string& flockId) const;
    // The join authentication (0 anyone, 1 approval, 2 nobody) and the creation time (seconds since 1970):
    // the fixture's, then as changed (166) or made (150, the time of the creation).
    uint8_t FlockAuth(const std::string& flockId) const;
    void SetFlockAuth(const std::string& flockId, uint8_t auth);
    int32_t FlockCreated(const std::string& flockId) const;
    std::map<std::string, uint8_t> Members(const std::string& flockId) const;   // account -> role
    std::vector<std::string> FlocksOf(const std::string& account) const;
    // The flock list of an account: its memberships in the order they began (the fixture's first).
    struct ListedFlock {
        std::string id, name;       // a flock the fixture names only in member lines is listed by its id
        uint8_t auth = 0;
    };
    std::vector<ListedFlock> FlockList(const std::string& account) const;
    // The members a flock message goes to, in the order they joined.
    std::vector<std::string> MemberOrder(const std::string& flockId) const;
    // A member's own nickname in the flock (183), which the member list shows instead of his nickname.
    void SetFlockNick(const std::string& flockId, const std::string& account, const std::string& nick);
    std::optional<std::string> FlockNick(const std::string& flockId, const std::string& account) const;
    int RoleOf(const std::string& flockId, const std::string& account) const;  // -1 not a member
    void SetMember(const std::string& flockId, const std::string& account, uint8_t role);
    bool RemoveMember(const std::string& flockId, const std::string& account);

    // Speaking bans: account -> (state, until).
    void SetBan(const std::string& flockId, const std::string& account, uint8_t state, int32_t until);
    std::map<std::string, std::pair<uint8_t, int32_t>> Bans(const std::string& flockId) const;

    // Users' chat bulletins.
    void SetUserBulletin(const std::string& account, const std::string& text);
    std::string UserBulletin(const std::string& account) const;

    // Friend groups as their owners changed them (198): a record with a name (or the opened flag) adds or
    // renames the group; one with neither deletes it. Listed in number order.
    struct Group {
        int32_t number = 0;
        std::string name;
        uint8_t expanded = 0;
    };
    void SetGroup(const std::string& owner, const Group& group);
    bool DeleteGroup(const std::string& owner, int32_t number);
    std::vector<Group> GroupsOf(const std::string& owner) const;
    // Profiles as their owners changed them (134, the whole 401-byte record); the fixture's until then.
    // The signature and nickname of a changed profile are what every list and answer shows.
    void SetProfile(const std::string& account, std::vector<uint8_t> profile);
    std::optional<std::vector<uint8_t>> Profile(const std::string& account) const;
    void SetSignature(const std::string& account, const std::string& signature);
    std::optional<std::string> Signature(const std::string& account) const;
    std::optional<std::string> Nick(const std::string& account) const;

private:
    struct Flock {
        std::string name, intro, bulletin;
        bool named = false;         // declared by the fixture or made here
        uint8_t auth = 0;
        int32_t created = kFixtureFlockCreated;
        std::map<std::string, uint8_t> members;
        std::map<std::string, std::pair<uint8_t, int32_t>> bans;
        std::map<std::string, std::string> nicks;                  // account -> nickname in the flock
    };
    void AppendFriend(const std::string& owner, const std::string& friendAccount);

    mutable std::mutex m_lock;
    std::vector<std::string> m_accounts;
    std::set<std::pair<std::string, std::string>> m_friends;   // (owner, friend)
    std::map<std::pair<std::string, std::string>, int32_t> m_friendGroups;   // (owner, friend) -> moved to
    std::map<std::string, std::vector<Friend>> m_friendLists;               // owner -> as listed, first group
    std::vector<std::pair<std::string, std::string>> m_memberships;         // (flock, account) in joining order
    std::map<std::string, Flock> m_flocks;
    std::map<uint16_t, std::string> m_refusals;
    std::map<std::string, std::string> m_userBulletins;
    std::map<std::string, std::map<int32_t, Group>> m_groups;              // owner -> number -> group
    std::map<std::string, std::string> m_signatures;
    std::map<std::string, std::vector<uint8_t>> m_profiles;
    int m_searchPopulation = 0;
    int m_nextFlock = 9100;
};

}  // namespace peer
