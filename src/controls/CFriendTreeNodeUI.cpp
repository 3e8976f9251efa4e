#include "controls/CFriendTreeNodeUI.h"

#include "controls/CFriendTreeUI.h"

uint8_t CFriendTreeNodeUI::GetOnlineState() const
{
    if (!m_pInfo) return 0;
    if (CFriendTreeUI* tree = GetFriendTree()) return tree->ReadFriend(m_pInfo).user.state;
    return m_pInfo->user.state;
}
