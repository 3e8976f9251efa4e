// The anchors of the log-in benchmark's start-up timing: a fresh process that shows a bare QWidget and
// nothing else, or (with --texts) a plain Qt window holding the log-in window's texts and its two fields in
// the CJK face, started and measured as ui_login_bench starts and measures the log-in window (exec to the
// window shown, then the process's resident memory on the pipe named by the last argument).
#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "ResidentMemory.h"

namespace {

// What any window with Chinese text pays beyond a bare one: the font configuration, the font list, a face
// loaded and its glyphs drawn.
void AddTexts(QApplication& app, QWidget& window)
{
    QFont font("WenQuanYi Zen Hei");
    font.setPixelSize(12);
    app.setFont(font);
    int y = 120;
    for (const char* text : {"账号", "密码"}) {
        (new QLabel(QString::fromUtf8(text), &window))->setGeometry(40, y, 40, 24);
        (new QLineEdit(&window))->setGeometry(90, y, 200, 24);
        y += 32;
    }
    (new QLineEdit(&window))->setText("alice");
    int x = 40;
    for (const char* text : {"记住密码", "自动登录", "找回密码", "注册账号"}) {
        (new QLabel(QString::fromUtf8(text), &window))->setGeometry(x, y, 70, 20);
        x += 76;
    }
    (new QPushButton(QString::fromUtf8("登　录"), &window))->setGeometry(90, y + 40, 200, 30);
    QFont bold = font;
    bold.setBold(true);
    auto* title = new QLabel(QString::fromUtf8("Velinta 登录"), &window);
    title->setFont(bold);
    title->setGeometry(10, 6, 200, 20);
}

}  // namespace

int main(int argc, char** argv)
{
    const bool texts = argc == 3 && std::strcmp(argv[1], "--texts") == 0;
    if (argc != 2 && !texts) return 2;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QWidget window;
    window.resize(380, 300);   // the log-in window's size
    if (texts) AddTexts(app, window);
    window.show();
    while (!window.isVisible()) QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    if (!bench::ReportResidentKb(std::atoi(argv[argc - 1]))) return 1;
    ::_exit(0);
}
