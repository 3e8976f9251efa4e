// The Qt application of the window benchmarks: made once, on the offscreen platform unless the caller chose
// another, with the toolkit's GUI-thread set-up done, and the program object made as main() makes it (its
// windows are wired as the program's). Call from the benchmark's (main) thread only.
#pragma once

#include <QApplication>

#include <stdlib.h>

#include <string>

#include "BenchDir.h"
#include "app/VelintaProgram.h"
#include "data/CVLTDataManager.h"
#include "platform/FileSystem.h"
#include "client/OffscreenApplication.h"
#include "toolkit/UIApplication.h"

namespace bench {

namespace detail {
inline QApplication& Application()
{
    static QApplication& app = []() -> QApplication& {
        QApplication& a = testing_support::OffscreenApplication("velinta_bench");
        toolkit::InitGui();
        return a;
    }();
    return app;
}
}  // namespace detail

// The program object, made once the application exists.
inline VelintaProgram& Program()
{
    detail::Application();
    // Made after the data manager it refers to, so it goes first at exit.
    static VelintaProgram program;
    return program;
}

inline QApplication& GuiApp()
{
    QApplication& app = detail::Application();
    Program();
    return app;
}

// The program's main-window commands with every hot key taken (the benchmarks register none on the desktop).
inline MainInterfaceCommands MainCommands()
{
    MainInterfaceCommands commands = Program().MainCommands();
    commands.registerHotKey = [](platform::HWND, int, uint32_t, uint32_t, bool) { return true; };
    return commands;
}

// A fresh program folder (removed at exit) with the system pictures and the emoticon list loaded into the data manager.
inline std::string PrepareProgramDirWithEmoticons()
{
    const std::string dir = ProcessDir("bench");
    platform::SetProgramDir(dir);
    CVLTDataManager& dm = GetDataManager();
    dm.UnpackResourceZip(dir + "/users/System");
    dm.GetFaceList().Load(dir + "/users", CVLTFaceList::kFaceListResource);
    return dir;
}

}  // namespace bench
