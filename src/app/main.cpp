// velinta — the desktop client. Start-up, the log-in window and the main window are added here as the
// shell is built; until then the program only says what it is.
#include <cstdio>

#include "platform/FileSystem.h"

int main(int argc, char** argv)
{
    platform::ApplyHomeOption(argc, argv);
    std::printf("Velinta 0.1.0: the windows are not built yet.\n");
    return 0;
}
