// ChatExchanges — the test chat server's changing world behind the smaller exchanges: who is whose
// friend, which flocks exist with which members and roles, speaking bans, bulletins, and the requests a
// test wants refused. Seeded from the fixture when the server is made; the handlers of
// ChatServerExchanges.cpp read and change it, a test scripts it (Refuse, SetSearchPopulation) and reads it.
//
// Threads: every method takes the object's lock; handlers on any connection's reader thread, tests on
// their own.
#pragma once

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

    // Friends: both directions.
    void AddFriends(const std::string& a, const std::string& b);
    std::vector<std::string> FriendsOf(const std::string& account) const;   // who lists the account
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
    // Signatures changed with the profile (134); the fixture's until then.
    void SetSignature(const std::string& account, const std::string& signature);
    std::optional<std::string> Signature(const std::string& account) const;

private:
    struct Flock {
        std::string name, intro, bulletin;
        uint8_t auth = 0;
        int32_t created = kFixtureFlockCreated;
        std::map<std::string, uint8_t> members;
        std::map<std::string, std::pair<uint8_t, int32_t>> bans;
    };

    mutable std::mutex m_lock;
    std::vector<std::string> m_accounts;
    std::set<std::pair<std::string, std::string>> m_friends;   // (owner, friend)
    std::map<std::pair<std::string, std::string>, int32_t> m_friendGroups;   // (owner, friend) -> moved to
    std::map<std::string, Flock> m_flocks;
    std::map<uint16_t, std::string> m_refusals;
    std::map<std::string, std::string> m_userBulletins;
    std::map<std::string, std::map<int32_t, Group>> m_groups;              // owner -> number -> group
    std::map<std::string, std::string> m_signatures;
    int m_searchPopulation = 0;
    int m_nextFlock = 9100;
};

}  // namespace peer
