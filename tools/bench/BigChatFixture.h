// BigChatFixture — the test chat server's world of the whole-list benchmarks: one account "bench" (password
// "pw") with 5,000 friends in 50 groups and 500 flocks, 50 entries per list page.
#pragma once

#include <string>

#include "peer/ChatFixture.h"
#include "peer/ContactListFixture.h"

namespace bench {

inline peer::ChatFixture BigChatFixture()
{
    peer::ChatFixture f;
    f.pageSize = 50;
    f.accounts.push_back({"bench", "pw", "Bench", 0, 1, "", ""});
    for (int g = 1; g <= 50; ++g)
        f.groups.push_back({"bench", g, "Group " + std::to_string(g), 0});
    for (int i = 0; i < 5000; ++i) {
        const std::string id = peer::FriendId(i);
        f.accounts.push_back({id, "pw", "Friend " + std::to_string(i), 0, 1, "signature", ""});
        f.friends.push_back({"bench", id, 1 + i % 50});
    }
    for (int i = 0; i < 500; ++i) {
        const std::string id = std::to_string(900000 + i);
        f.flocks.push_back({id, "Flock " + std::to_string(i), 1});
        f.members.push_back({id, "bench", 0});
    }
    return f;
}

}  // namespace bench
