// A real X desktop for the window tests that only a desktop shows: a fresh Xvfb on a free display of its own,
// optionally with a window manager from Debian on it (openbox: it gives every new window the keys unless the
// window says it takes none, and the keys of a window that goes to the window under it, as desktops do); the
// test program is run again there as a child on the X platform (the tests of a filter, which find
// VELINTA_X11_CHILD set), and a child gives the program the user's mouse and keys through the X server itself
// (xdotool's XTEST input: the desktop hands each key to the window it gave the keys to, as a keyboard's).
// A desktop may have a notification area too (tools/trayhost), where the program's tray icon is docked.
// Header only. The tests that need Xvfb, openbox or xdotool are skipped where one is missing (scripts/setup
// installs them).
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <string>

#include "support/TestSupport.h"

namespace testing_support {

// A fresh Xvfb on a free display of its own (1280 × 720): the display's number, or "" when the server is
// missing or did not start (`why` then says so). The server stops with `server`'s end (terminate it).
inline QString StartXvfb(QProcess& server, std::string& why)
{
    const QString xvfb = QStringLiteral("/usr/bin/Xvfb");
    if (!QFile::exists(xvfb)) {
        why = "no Xvfb";
        return QString();
    }
    // -displayfd: the server picks a free display and writes its number once it accepts clients. -r: no key
    // repeat, so that a key xdotool holds a little longer on a loaded machine types its letter once.
    server.setProcessChannelMode(QProcess::SeparateChannels);
    server.start(xvfb, {"-displayfd", "1", "-screen", "0", "1280x720x24", "-nolisten", "tcp", "-br", "-noreset", "-r"});
    QString display;
    if (server.waitForStarted(5000)) {
        for (int i = 0; i < 100 && display.isEmpty(); ++i) {
            server.waitForReadyRead(100);
            display = QString::fromLatin1(server.readAllStandardOutput()).trimmed();
        }
    }
    if (display.isEmpty()) {
        server.kill();
        server.waitForFinished(2000);
        why = "Xvfb did not start: " + server.readAllStandardError().toStdString();
    }
    return display;
}

// The environment of a program on the display (the X platform, no Wayland).
inline QProcessEnvironment DisplayEnvironment(const QString& display)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", ":" + display);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.remove("WAYLAND_DISPLAY");
    env.remove("XDG_SESSION_TYPE");
    return env;
}

// Runs xdotool with the arguments on the display the environment names and waits (up to 20 s) for its end:
// whether it succeeded.
inline bool RunXdotool(const QStringList& args, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    QProcess tool;
    tool.setProcessEnvironment(env);
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QStringLiteral("xdotool"), args);
    return tool.waitForStarted(5000) && tool.waitForFinished(20000) && tool.exitStatus() == QProcess::NormalExit &&
           tool.exitCode() == 0;
}

// Openbox on the display, with its default settings; true once it manages the display (the desktops it keeps
// are announced on the root window). `why` tells what is missing otherwise.
inline bool StartWindowManager(QProcess& manager, const QString& display, std::string& why)
{
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    if (openbox.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
        why = "no openbox or no xdotool";
        return false;
    }
    const QProcessEnvironment env = DisplayEnvironment(display);
    manager.setProcessEnvironment(env);
    manager.setProcessChannelMode(QProcess::MergedChannels);
    manager.start(openbox, {"--sm-disable"});
    if (!manager.waitForStarted(5000)) {
        why = "openbox did not start";
        return false;
    }
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 10000) {
        if (RunXdotool({"get_num_desktops"}, env)) return true;
        manager.waitForFinished(100);
        if (manager.state() == QProcess::NotRunning) break;
    }
    why = "openbox did not take the display: " + manager.readAll().toStdString();
    return false;
}

// The notification area of the build (tools/trayhost) on the display; true once it owns the display's tray.
inline bool StartTrayHost(QProcess& host, const QString& display, std::string& why)
{
    const QString program = QString::fromStdString(BinaryDir() + "/bin/velinta-trayhost");
    if (!QFile::exists(program)) {
        why = "no velinta-trayhost in the build";
        return false;
    }
    host.setProcessEnvironment(DisplayEnvironment(display));
    host.setProcessChannelMode(QProcess::MergedChannels);
    host.start(program, {});
    QElapsedTimer waited;
    waited.start();
    QByteArray said;
    while (host.waitForStarted(5000) && waited.elapsed() < 10000 && host.state() == QProcess::Running) {
        host.waitForReadyRead(100);
        said += host.readAll();
        if (said.contains("ready")) return true;
    }
    why = "the tray host did not start: " + said.toStdString();
    return false;
}

// Runs this test program again on `display`, on the X platform, with the tests of `filter` (they find
// VELINTA_X11_CHILD set), and expects `passed` of them to pass within `limit`.
inline void RunChildTestsOnDisplay(const QString& display, const QString& filter, int passed,
                                   std::chrono::milliseconds limit = std::chrono::milliseconds(120000))
{
    QProcess child;
    QProcessEnvironment env = DisplayEnvironment(display);
    env.insert("VELINTA_X11_CHILD", "1");
    // libxkbcommon-x11 hands strndup names that end at their length, not at a zero; strict string checks
    // report that read in the X platform's start-up, which is no fault of ours.
    if (env.contains("ASAN_OPTIONS")) env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":strict_string_checks=0");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The running image itself, not the path it was started from: a build that relinks the test program
    // while it runs leaves that path to another file ("... (deleted)" in the link's target).
    child.start(QStringLiteral("/proc/self/exe"), {"--gtest_filter=" + filter});
    ASSERT_TRUE(child.waitForStarted(5000));
    const bool finished = child.waitForFinished(static_cast<int>(limit.count()));
    if (!finished) {
        child.kill();
        child.waitForFinished(5000);
    }
    const std::string output = child.readAll().toStdString();
    ASSERT_TRUE(finished) << output;
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output;
    EXPECT_EQ(child.exitCode(), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] " + std::to_string(passed) + " test"), std::string::npos) << output;
}

// A display of the test's own, with a window manager and a notification area when asked for; Ready() false (and
// Why()) where one cannot start. All stop with the object.
class XDesktop {
public:
    explicit XDesktop(bool withWindowManager, bool withTrayHost = false)
    {
        m_display = StartXvfb(m_server, m_why);
        if (m_display.isEmpty() || !withWindowManager) return;
        if (!StartWindowManager(m_manager, m_display, m_why)) m_display.clear();
        else if (withTrayHost && !StartTrayHost(m_tray, m_display, m_why)) m_display.clear();
    }
    ~XDesktop()
    {
        for (QProcess* p : {&m_tray, &m_manager, &m_server}) {
            if (p->state() == QProcess::NotRunning) continue;
            p->terminate();
            if (!p->waitForFinished(3000)) {
                p->kill();
                p->waitForFinished(3000);
            }
        }
    }
    XDesktop(const XDesktop&) = delete;
    XDesktop& operator=(const XDesktop&) = delete;
    bool Ready() const { return !m_display.isEmpty(); }
    const std::string& Why() const { return m_why; }
    const QString& Display() const { return m_display; }

private:
    QProcess m_server;
    QProcess m_manager;
    QProcess m_tray;
    QString m_display;
    std::string m_why;
};

// Runs the tests of `filter` in this program again on a fresh Xvfb of their own (RunChildTestsOnDisplay),
// under openbox when asked for, with a notification area beside it when asked for; the calling test is skipped
// where the desktop cannot start.
inline void RunChildTestsOnXvfb(const QString& filter, int passed, bool withWindowManager = false,
                                std::chrono::milliseconds limit = std::chrono::milliseconds(120000),
                                bool withTrayHost = false)
{
    XDesktop desktop(withWindowManager, withTrayHost);
    if (!desktop.Ready()) GTEST_SKIP() << desktop.Why();
    RunChildTestsOnDisplay(desktop.Display(), filter, passed, limit);
}

inline bool IsX11Child() { return qEnvironmentVariable("VELINTA_X11_CHILD") == "1"; }

}  // namespace testing_support
