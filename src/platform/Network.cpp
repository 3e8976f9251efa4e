/*
 * Takes the answer from the first source that has one: the value stored by SetInternetOverride,
 * then the environment variable, then a scan of the interfaces. The stored value is a single
 * atomic, so one thread may change it while others ask.
 */
#include "platform/Network.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace platform {
namespace {

std::atomic<int> g_override{-1};

int EnvironmentOverride()
{
    const char* env = std::getenv("VELINTA_ONLINE");
    if (env == nullptr) return -1;
    if (std::strcmp(env, "1") == 0) return 1;
    if (std::strcmp(env, "0") == 0) return 0;
    return -1;
}

}  // namespace

int IsConnectedToInternet()
{
    int forced = g_override.load();
    if (forced < 0) forced = EnvironmentOverride();
    if (forced >= 0) return forced;

    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return 0;
    int connected = 0;
    for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
        if ((it->ifa_flags & IFF_UP) == 0 || (it->ifa_flags & IFF_LOOPBACK) != 0) continue;
        // An interface can be switched on and still have no link; only one that is also running
        // counts as connected.
        if ((it->ifa_flags & IFF_RUNNING) == 0) continue;
        connected = 1;
        break;
    }
    ::freeifaddrs(list);
    return connected;
}

void SetInternetOverride(int value)
{
    g_override = value < 0 ? -1 : (value ? 1 : 0);
}

}  // namespace platform
