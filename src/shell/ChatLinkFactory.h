// ChatLinkFactory — how the log-in makes the one chat link: over the data manager's model, with the windows'
// services (CVLTMainServices: where the log-in and main windows are, boxes, the main window's work) and the
// smaller exchanges wired in. The program object hands in the services object it owns before the first log-in;
// a link asked for without them is a fault of the wiring (logged, and the process ends).
//
// Ownership: the caller hands the new link to the data manager (SetUserLink), which owns it from then on;
// the services object outlives every link. Threads: CreateChatLink from the log-in thread or the GUI
// thread; SetChatLinkServices once at start-up, before the first log-in.
#pragma once

#include "link/CVLTUserLink.h"

class CVLTMainServices;

CVLTUserLink* CreateChatLink(const LinkTimings& timings);
void SetChatLinkServices(CVLTMainServices* services);
CVLTMainServices& GetChatLinkServices();
