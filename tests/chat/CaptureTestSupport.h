// Helpers of the capture tool's tests: a fixed "screen" (a 1920 × 1080 source with three windows drawn on
// it, shrunk by "DPI" 150 onto a 1280 × 720 screen), the mouse on the tool's window, and a step run on the
// tool once it is open inside its modal loop.
#pragma once

#include <QApplication>
#include <QWidget>
#include <QFile>
#include <QProcess>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>

#include "chat/CScreenShotToolDlg.h"
#include "shell/Desktop.h"
#include "support/TestSupport.h"
#include "support/XDesktop.h"

#include <gtest/gtest.h>

namespace capture_test {

constexpr int kScale150 = 150;
const QRect kScreen(0, 0, 1280, 720);
const QColor kDesktop(60, 120, 180);
// Logical rectangles of the windows on the fixed screen (B above A; B has a child pane).
const QRect kWindowA(100, 80, 500, 300);
const QRect kWindowB(700, 200, 400, 300);
const QRect kPaneB(740, 260, 200, 120);
const QRect kMarker(1200, 660, 20, 20);   // red, near the bottom-right corner

inline QRect Scaled(const QRect& r) { return QRect(r.x() * 3 / 2, r.y() * 3 / 2, r.width() * 3 / 2, r.height() * 3 / 2); }

// The source in device pixels: 2000 × 1200, of which the tool takes 1920 × 1080 (the rest is green and
// must not show).
inline QImage SourceImage()
{
    QImage image(2000, 1200, QImage::Format_RGB32);
    image.fill(QColor(0, 255, 0));
    QPainter p(&image);
    p.fillRect(QRect(0, 0, 1920, 1080), kDesktop);
    auto window = [&](const QRect& logical, const QColor& title, const QString& name) {
        const QRect r = Scaled(logical);
        p.fillRect(r, QColor(0xF6, 0xF6, 0xF6));
        p.fillRect(QRect(r.x(), r.y(), r.width(), 42), title);
        p.setPen(Qt::white);
        QFont font = p.font();
        font.setPixelSize(24);
        p.setFont(font);
        p.drawText(r.adjusted(14, 0, 0, 0).topLeft() + QPoint(0, 30), name);
    };
    window(kWindowA, QColor(0x2B, 0x57, 0x9A), QStringLiteral("Notes"));
    window(kWindowB, QColor(0x8A, 0x3B, 0x9E), QStringLiteral("Chart"));
    p.fillRect(Scaled(kPaneB), QColor(0xFF, 0xF4, 0xC8));
    p.setPen(QPen(QColor(0xD0, 0x40, 0x40), 4));
    p.drawPolyline(QPolygon({Scaled(kPaneB).bottomLeft() + QPoint(10, -20), Scaled(kPaneB).center(), Scaled(kPaneB).topRight() + QPoint(-10, 30)}));
    p.fillRect(Scaled(kMarker), Qt::red);
    return image;
}

inline Desktop::Screen FixedScreen()
{
    Desktop::Screen screen;
    screen.grab = SourceImage();
    screen.geometry = kScreen;
    toolkit::DesktopWindow b;
    b.rect = kWindowB;
    toolkit::DesktopWindow pane;
    pane.rect = kPaneB;
    b.children.push_back(pane);
    toolkit::DesktopWindow a;
    a.rect = kWindowA;
    screen.windows = {b, a};
    return screen;
}

inline void Mouse(CWindowWnd& window, QEvent::Type type, const QPoint& pt, Qt::MouseButton button, Qt::MouseButtons held)
{
    QWidget* w = window.GetWidget();
    QMouseEvent e(type, QPointF(pt), QPointF(w->mapToGlobal(pt)), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}
inline void MoveTo(CWindowWnd& window, const QPoint& pt, Qt::MouseButtons held = Qt::NoButton)
{
    Mouse(window, QEvent::MouseMove, pt, Qt::NoButton, held);
}
inline void Press(CWindowWnd& window, const QPoint& pt, Qt::MouseButton button = Qt::LeftButton)
{
    Mouse(window, QEvent::MouseButtonPress, pt, button, button);
}
inline void Release(CWindowWnd& window, const QPoint& pt, Qt::MouseButton button = Qt::LeftButton)
{
    Mouse(window, QEvent::MouseButtonRelease, pt, button, Qt::NoButton);
}
inline void Drag(CWindowWnd& window, const QPoint& from, const QPoint& to)
{
    Press(window, from);
    MoveTo(window, (from + to) / 2, Qt::LeftButton);
    MoveTo(window, to, Qt::LeftButton);
    Release(window, to);
}
inline void DoubleClick(CWindowWnd& window, const QPoint& pt)
{
    Press(window, pt);
    Release(window, pt);
    Mouse(window, QEvent::MouseButtonDblClick, pt, Qt::LeftButton, Qt::LeftButton);
    Release(window, pt);
}
// A click on a tool-bar button, where the user clicks it.
inline void ClickButton(CScreenShotToolDlg& tool, int command)
{
    tool.GetPaintManager()->UpdateLayout();
    CControlUI* button = tool.GetPaintManager()->FindControl(QString::number(command));
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->IsVisible());
    const QPoint at = button->GetPos().center();
    MoveTo(tool, at);
    Press(tool, at);
    Release(tool, at);
}

inline std::string SaveShot(const QImage& image, const std::string& name)
{
    const std::string path = testing_support::OutputDir() + "/" + name;
    return !image.isNull() && image.save(QString::fromStdString(path)) ? path : std::string();
}

// Runs the step on the capture tool once it shows (inside the modal loop of whoever opened it).
inline void OnToolOpen(std::function<void(CScreenShotToolDlg&)> step)
{
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, step] {
        CScreenShotToolDlg* tool = CScreenShotToolDlg::Current();
        if (!tool || !tool->IsWindowVisible()) return;
        timer->stop();
        timer->deleteLater();
        step(*tool);
    });
    timer->start();
}

// A pixel's colour as it stands darkened by the black overlay at alpha 180.
inline QColor Darkened(const QColor& c)
{
    auto d = [](int v) { return v * 75 / 255; };
    return QColor(d(c.red()), d(c.green()), d(c.blue()));
}
inline bool Near(const QColor& a, const QColor& b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

using testing_support::IsX11Child;
using testing_support::RunChildTestsOnDisplay;
using testing_support::RunChildTestsOnXvfb;
using testing_support::StartXvfb;

// A plain X window of one colour at a known place.
inline std::unique_ptr<QWidget> ColourWindow(const QRect& rect, const QColor& colour, QWidget* parent = nullptr)
{
    auto w = std::make_unique<QWidget>(parent, parent ? Qt::Widget : Qt::Window | Qt::FramelessWindowHint);
    w->setAutoFillBackground(true);
    QPalette palette = w->palette();
    palette.setColor(QPalette::Window, colour);
    w->setPalette(palette);
    w->setGeometry(rect);
    if (parent) w->setAttribute(Qt::WA_NativeWindow);
    w->show();
    return w;
}

}  // namespace capture_test
