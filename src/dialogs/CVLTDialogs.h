// CVLTDialogs — the dialogs' place in the program: installs at start-up the openers the main window calls
// for the windows of this folder (the About box, the user search), the makers of the friend request and
// answer windows and of the flock windows (settings, creation, join application and admission), and the
// finder through which the chat link posts search answers to the search window.
// The dialogs' outside services (their message boxes, ...) are the program's desktop, given as they are made.
//
// The home page of the About box is the one the main menu opens (CVLTWebPages: the setting "HomePage" of
// section "web" in VLTClient.ini, or its default); IEOnly comes from the client options.
//
// Threads: GUI thread.
#pragma once

#include <string>

class CVLTChatWindows;
class CVLTMainServices;
class CVLTDataManager;
class CVLTWindowRegistry;
struct Desktop;
struct MainInterfaceCommands;

class CVLTDialogs {
public:
    // The chat windows' online-service form (CWebOnlineSerInterface, modal, owned by the chat window), their
    // problem-submission form (CommitInterface) and its date picker (the chat windows' CalendarInterface,
    // every day enabled).
    static void InstallInto(CVLTChatWindows& chatWindows);
    // The forum's base address: [web] ForumHost of VLTClient.ini at that path (a whole address, https by
    // default).
    static std::string ReadForumHost(const std::string& iniPath);
    static constexpr const char* kDefaultForumHost = "https://forum.velinta.example";
    // Wires the search window's finder into the services; Uninstall takes it out again.
    static void Install(CVLTWindowRegistry& registry, CVLTMainServices& services);
    static void Uninstall(CVLTMainServices& services);
    // Puts the dialogs' part of the main window's commands in: the About box, the user search, the batch flock
    // window, and the makers of the request and answer windows and of the flock windows (settings, creation,
    // join application and admission).
    static void FillMainWindowCommands(MainInterfaceCommands& commands, CVLTWindowRegistry& registry, CVLTDataManager& data,
                                       const Desktop& desktop);
    // The home page of VLTClient.ini at that path, or the default.
    static std::string ReadHomePage(const std::string& iniPath);
};
