// ChatFixture — what the test chat server knows: accounts, friend groups, system groups, friends, flocks and
// their members, the gateway and file-server lists it hands out, and a few server settings. Read from a
// small text file (or a string), one entry per line; '#' starts a comment; a field holding spaces is quoted.
//
//   listeners 2                       fake gateways to open (default 1), each on 127.0.0.1:<free port>
//   pagesize 50                       entries per list answer (default 50; 0 means every list in one page)
//   account <id> <password> [nick=..] [type=N] [presence=N] [sign=..] [version=..]
//   group <owner> <number> <name> [expanded=0|1]
//   sysgroup <owner> <number> <name>
//   friend <owner> <account> <group>  (nickname, type and signature come from the friend's account line)
//   flock <id> <name> [auth=N]
//   member <flock> <account> <role>   (0 member, 1 manager, 2 creator)
//   gateway <host> <port>             the gateway list answer (default: the server's own listeners)
//   fileserver <index> <host> <port>  the file-server list answer
//
// Texts go on the wire byte for byte as written in the file (ASCII fixtures keep it simple; GBK bytes may
// be written with \xHH escapes inside quotes).
//
// Threads: plain value; the server copies it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace peer {

struct FixtureAccount {
    std::string id;
    std::string password;
    std::string nick;
    uint8_t type = 0;
    uint8_t presence = 1;
    std::string sign;
    std::string version;            // the client version of an account that is not logged in ("version=")
};

struct FixtureGroup {
    std::string owner;
    int32_t number = 0;
    std::string name;
    uint8_t expanded = 0;
};

struct FixtureFriend {
    std::string owner;
    std::string account;
    int32_t group = 0;
};

struct FixtureFlock {
    std::string id;
    std::string name;
    uint8_t auth = 0;
};

struct FixtureMember {
    std::string flock;
    std::string account;
    uint8_t role = 0;
};

struct FixtureAddress {
    int32_t index = 0;
    std::string host;
    int32_t port = 0;
};

// The accounts found by id through a hash of their positions, built on first need and again when the list
// has moved or changed size. Copies start without one.
class AccountIndex {
public:
    AccountIndex() = default;
    AccountIndex(const AccountIndex&) {}
    AccountIndex& operator=(const AccountIndex&) { return *this; }
    const FixtureAccount* Find(const std::vector<FixtureAccount>& accounts, const std::string& id) const;

private:
    mutable std::mutex m_lock;
    mutable std::unordered_map<std::string, size_t> m_positions;
    mutable const FixtureAccount* m_data = nullptr;
    mutable size_t m_size = 0;
};

struct ChatFixture {
    int listeners = 1;
    int pageSize = 50;
    std::vector<FixtureAccount> accounts;
    std::vector<FixtureGroup> groups;
    std::vector<FixtureGroup> sysGroups;
    std::vector<FixtureFriend> friends;
    std::vector<FixtureFlock> flocks;
    std::vector<FixtureMember> members;
    std::vector<FixtureAddress> gateways;
    std::vector<FixtureAddress> fileServers;
    AccountIndex accountIndex;

    const FixtureAccount* FindAccount(const std::string& id) const { return accountIndex.Find(accounts, id); }
    // The account of that id in any ASCII letter case (as the service's log-in finds it).
    const FixtureAccount* FindAccountIgnoringCase(const std::string& id) const;
    const FixtureFlock* FindFlock(const std::string& id) const;

    // Parses the text; false with a message naming the line when a line cannot be read.
    static bool Parse(const std::string& text, ChatFixture& out, std::string& error);
    static bool Load(const std::string& path, ChatFixture& out, std::string& error);
};

}  // namespace peer
