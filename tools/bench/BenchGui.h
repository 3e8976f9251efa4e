// The Qt application of the window benchmarks: made once, on the offscreen platform unless the caller chose
// another, with the toolkit's GUI-thread set-up done, and the test client (the program object made as main()
// makes it: its windows are wired as the program's). A program that uses them ends with
// VELINTA_GUI_BENCHMARK_MAIN(). Call from the benchmark's (main) thread only.
#pragma once

#include <QApplication>

#include <stdlib.h>

#include <string>

#include "BenchClient.h"
#include "BenchDir.h"
#include "app/VelintaProgram.h"
#include "client/OffscreenApplication.h"
#include "client/TestClient.h"
#include "data/CVLTDataManager.h"
#include "platform/FileSystem.h"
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

// The test client, made once the application exists; it logs in when a benchmark asks it to. The program's
// main (VELINTA_GUI_BENCHMARK_MAIN) tears it down.
inline testing_support::TestClient& Client()
{
    detail::Application();
    return MadeClient();
}

inline VelintaProgram& Program() { return Client().Program(); }

inline QApplication& GuiApp()
{
    QApplication& app = detail::Application();
    Client();
    return app;
}

// The program's main-window commands as the test client holds them (no hot key taken on the desktop).
inline MainInterfaceCommands MainCommands() { return Program().MainCommands(); }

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
