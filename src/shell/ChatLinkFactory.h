// ChatLinkFactory — how the log-in makes the one chat link: over the data manager's model, with the windows'
// services (CVLTMainServices: where the log-in and main windows are, boxes, the main window's work) and the
// smaller exchanges wired in. The services are the program object's, which the log-in window was made with.
//
// Ownership: the caller hands the new link to the data manager (SetUserLink), which owns it from then on;
// the services object outlives every link. Threads: the log-in thread or the GUI thread.
#pragma once

#include "link/CVLTUserLink.h"

class CVLTMainServices;

CVLTUserLink* CreateChatLink(CVLTMainServices& services, const LinkTimings& timings);
