// Network — whether this machine is on a network, the stand-in for the system's network-list service that
// the log-in asks before it connects.
//
// The answer comes from the machine's interfaces: 1 when any interface other than loopback is up and has an
// IPv4 address, else 0. An override (a setting, a test, or VELINTA_ONLINE=0/1 in the environment) replaces
// the answer; a loopback-only test machine sets it, since its chat server is on 127.0.0.1.
//
// Threads: any.
#pragma once

namespace platform {

// 1 connected, 0 not (see above).
int IsConnectedToInternet();

// -1 removes the override; 0 or 1 is then the answer of IsConnectedToInternet. The override set here wins
// over the environment.
void SetInternetOverride(int value);

}  // namespace platform
