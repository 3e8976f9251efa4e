// The anchor of the log-in benchmark's start-up timing: a fresh process that shows a bare QWidget and
// nothing else, started and measured as ui_login_bench starts and measures the log-in window (exec to the
// window shown, then the process's resident memory on the pipe named by the only argument).
#include <QApplication>
#include <QWidget>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QWidget window;
    window.resize(380, 300);   // the log-in window's size
    window.show();
    while (!window.isVisible()) QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    std::ifstream status("/proc/self/status");
    long rss = 0;
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) rss = std::atol(line.c_str() + 6);
    const std::string text = std::to_string(rss) + "\n";
    if (::write(std::atoi(argv[1]), text.data(), text.size()) < 0) return 1;
    ::_exit(0);
}
