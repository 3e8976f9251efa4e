// The anchors of the log-in benchmark's start-up timing: a fresh process that shows a bare QWidget and
// nothing else, or (with --login) a plain Qt window showing what the log-in window shows: its texts in the
// same face and sizes, its two fields (the account filled in), its check boxes and buttons, and its picture
// (the presence icon, a PNG of the skin, embedded as Qt embeds resources and decoded at start as ours is).
// Started and measured as ui_login_bench starts and measures the log-in window: exec to the first paint,
// then the process's resident memory on the pipe named by the last argument.
#include <QApplication>
#include <QCheckBox>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QWidget>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "FirstPaint.h"
#include "ResidentMemory.h"

namespace {

// The log-in window's face (its layout's 微软雅黑, which the program's font rules map to this face).
QFont Face(int pixels, bool bold = false, bool underline = false)
{
    QFont font("WenQuanYi Micro Hei");
    font.setPixelSize(pixels);
    font.setBold(bold);
    font.setUnderline(underline);
    return font;
}

QLabel* Label(QWidget& window, const char* text, const QFont& font, QRect where, const char* style = nullptr)
{
    auto* label = new QLabel(QString::fromUtf8(text), &window);
    label->setFont(font);
    label->setGeometry(where);
    if (style) label->setStyleSheet(style);
    return label;
}

void AddLoginWindow(QApplication& app, QWidget& window)
{
    app.setFont(Face(12));
    window.setStyleSheet("background: #F4F7FB");
    // The title bar and the banner.
    auto* bar = new QWidget(&window);
    bar->setGeometry(0, 0, 380, 96);
    bar->setStyleSheet("background: #3A7BC8");
    Label(window, "Velinta", Face(14, true), QRect(10, 4, 120, 24), "color: white; background: transparent");
    int x = 280;
    for (const auto& [text, width] : {std::pair{"设置", 40}, std::pair{"－", 28}, std::pair{"×", 28}}) {
        (new QPushButton(QString::fromUtf8(text), &window))->setGeometry(x, 4, width, 24);
        x += width;
    }
    Label(window, "Velinta", Face(26, true), QRect(0, 32, 380, 64), "color: white; background: transparent")
        ->setAlignment(Qt::AlignCenter);
    // The presence icon, a skin PNG drawn at 14 by 14 as the state button draws it.
    auto* state = new QLabel(&window);
    state->setPixmap(QPixmap(":/skin/294.png").scaled(14, 14));
    state->setGeometry(32, 118, 14, 14);
    auto* account = new QLineEdit("alice", &window);
    account->setGeometry(52, 112, 244, 28);
    (new QPushButton(&window))->setGeometry(300, 112, 24, 28);
    auto* password = new QLineEdit(&window);
    password->setPlaceholderText(QString::fromUtf8("密码"));
    password->setEchoMode(QLineEdit::Password);
    password->setGeometry(52, 148, 244, 28);
    (new QPushButton(QString::fromUtf8("键"), &window))->setGeometry(300, 148, 24, 28);
    x = 52;
    for (const char* text : {"记住密码", "自动登录"}) {
        (new QCheckBox(QString::fromUtf8(text), &window))->setGeometry(x, 184, 78, 22);
        x += 84;
    }
    for (const char* text : {"注册帐号", "找回密码"}) {
        Label(window, text, Face(12, false, true), QRect(x, 184, 60, 22), "color: #2A6CC4");
        x += 66;
    }
    auto* login = new QPushButton(QString::fromUtf8("登  录"), &window);
    login->setFont(Face(14, true));
    login->setGeometry(52, 214, 244, 32);
}

}  // namespace

int main(int argc, char** argv)
{
    const bool loginWindow = argc == 3 && std::strcmp(argv[1], "--login") == 0;
    if (argc != 2 && !loginWindow) return 2;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bench::FirstPaint painted(app);
    QWidget window;
    window.resize(380, 300);   // the log-in window's size
    if (loginWindow) AddLoginWindow(app, window);
    window.show();
    painted.Wait();
    if (!bench::ReportResidentKb(std::atoi(argv[argc - 1]))) return 1;
    ::_exit(0);
}
