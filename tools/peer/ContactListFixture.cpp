/*
 * Builds the fixture text in one string, with accounts ahead of the friend and member lines that
 * name them, so that a few counts describe a contact list of thousands.
 */
#include "peer/ContactListFixture.h"

namespace peer {

std::string FriendId(int index)
{
    // Counting from 10000 keeps the ids equally long up to index 89999: index 7 gives f10007.
    std::string id = "f";
    id += std::to_string(10000 + index);
    return id;
}

std::string ContactListFixtureText(const ContactListShape& shape)
{
    std::string text = "pagesize 100\naccount me pw nick=Me sign=\"my own line\"\n";
    for (int g = 1; g <= shape.groups; ++g) text += "group me " + std::to_string(g) + " G" + std::to_string(g) + "\n";
    for (int s = 1; s <= shape.sysGroups; ++s) text += "sysgroup me " + std::to_string(s) + " S" + std::to_string(s) + "\n";
    for (int i = 0; i < shape.friends; ++i) {
        const bool service = i < shape.serviceFriends;
        text += "account " + FriendId(i) + " pw nick=N" + std::to_string(i) + " sign=s" + std::to_string(i) +
                (service ? " type=1\n" : " type=3\n");
        // Friends go round the groups: with 50 groups friend 49 lands in group 50 and friend 50 in
        // group 1 again, so shape.groups must not be 0 here.
        text += "friend me " + FriendId(i) + " " + std::to_string(1 + i % shape.groups) + "\n";
        if (i == shape.serviceFriends) text += "friend " + FriendId(i) + " me 1\n";
    }
    for (int k = 0; k < shape.flocks; ++k) {
        const std::string id = std::to_string(900000 + k);
        text += "flock " + id + " F" + std::to_string(k) + "\n";
        text += "member " + id + " me " + (k % 2 ? "0" : "2") + "\n";
        if (k < shape.friends) text += "member " + id + " " + FriendId(k) + " 0\n";
    }
    return text;
}

}  // namespace peer
