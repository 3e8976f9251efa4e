// CVLTDialogs — the dialogs' place in the program: installs the openers the main window calls for the
// windows of this folder (today the About box) at start-up.
//
// The home page of the About box is the one the main menu opens (CVLTWebPages: the setting "HomePage" of
// section "web" in VLTClient.ini, or its default); IEOnly comes from the client options.
//
// Threads: GUI thread.
#pragma once

#include <string>

class CVLTClientApp;
class CVLTDataManager;
class CVLTWindowRegistry;

class CVLTDialogs {
public:
    // Wires the openers into the main window (MainInterface::SetAboutOpener).
    static void InstallInto(CVLTClientApp& app);
    static void Install(CVLTWindowRegistry& registry, CVLTDataManager& data);
    // The home page of VLTClient.ini at that path, or the default.
    static std::string ReadHomePage(const std::string& iniPath);
};
