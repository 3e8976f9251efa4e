// ContactListFixture — the text of a generated chat-server fixture with one big contact list, for the main
// window's tests and the whole-program timing: the user "me" (password "pw") with `groups` friend groups,
// `sysGroups` system groups numbered 1.. (so "0-1" holds the service accounts and "0-2" is a system group),
// `friends` friends spread over the groups (the first `serviceFriends` of user type 1, the others type 3;
// accounts FriendId(i), password "pw", nickname "N<i>", signature "s<i>"), and `flocks` flocks ("900000"+k)
// each with "me" and one friend as members. The friend FriendId(serviceFriends) has "me" as friend too.
//
// Threads: pure functions.
#pragma once

#include <string>

namespace peer {

struct ContactListShape {
    int friends = 5000;
    int groups = 50;
    int sysGroups = 10;
    int flocks = 500;
    int serviceFriends = 10;
};

std::string ContactListFixtureText(const ContactListShape& shape = ContactListShape());
std::string FriendId(int index);

}  // namespace peer
