/*
 * Drives toolkit windows in tests without a real desktop: it starts the offscreen application
 * once, shows windows, and feeds them mouse and key events. The events go straight to the widget
 * with sendEvent, so its handlers have run when a helper returns; work they post for later needs a
 * Pump. Points are in the widget's own coordinates.
 */
#include "toolkit/ToolkitTestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

#include "client/OffscreenApplication.h"
#include "support/TestSupport.h"

namespace toolkit_test {

QApplication& App()
{
    // The static runs the set-up on the first call, and later calls get the same application.
    static QApplication* app = [] {
        QApplication* a = &testing_support::OffscreenApplication("velinta_toolkit_tests");
        toolkit::InitGui();
        toolkit::SetMessageLoopRunning(true);
        return a;
    }();
    return *app;
}

std::vector<Recorded> RecordingWindow::Of(const QString& type) const
{
    std::vector<Recorded> out;
    for (const Recorded& r : notes)
        if (r.type == type) out.push_back(r);
    return out;
}

void CreateShown(WindowImplBase& window, int cx, int cy)
{
    // Qt needs its application before any widget exists, so this precedes Create.
    App();
    window.Create(nullptr, "test", UI_WNDSTYLE_FRAME, 0, 40, 40, cx, cy);
    window.ShowWindow(true, true);
    // Lays the window out now, so that control positions are ready for clicks aimed at their
    // centres.
    window.GetPaintManager()->UpdateLayout();
    Pump(5);
}

namespace {

void SendMouse(QWidget* w, QEvent::Type type, const QPoint& pt, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, QPointF(pt), QPointF(w->mapToGlobal(pt)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

}  // namespace

void Click(CWindowWnd& window, const QPoint& pt, Qt::MouseButton button)
{
    QWidget* w = window.GetWidget();
    SendMouse(w, QEvent::MouseMove, pt, Qt::NoButton, Qt::NoButton);
    SendMouse(w, QEvent::MouseButtonPress, pt, button, button);
    SendMouse(w, QEvent::MouseButtonRelease, pt, button, Qt::NoButton);
}

void ClickControl(CWindowWnd& window, CControlUI* control, Qt::MouseButton button)
{
    // ASSERT_NE leaves this helper alone; the calling test goes on after the failure.
    ASSERT_NE(control, nullptr);
    Click(window, control->GetPos().center(), button);
}

void DoubleClickControl(CWindowWnd& window, CControlUI* control)
{
    ASSERT_NE(control, nullptr);
    QWidget* w = window.GetWidget();
    const QPoint pt = control->GetPos().center();
    SendMouse(w, QEvent::MouseButtonPress, pt, Qt::LeftButton, Qt::LeftButton);
    SendMouse(w, QEvent::MouseButtonRelease, pt, Qt::LeftButton, Qt::NoButton);
    // Qt sends the second press of a double click as MouseButtonDblClick, in place of another
    // MouseButtonPress.
    SendMouse(w, QEvent::MouseButtonDblClick, pt, Qt::LeftButton, Qt::LeftButton);
    SendMouse(w, QEvent::MouseButtonRelease, pt, Qt::LeftButton, Qt::NoButton);
}

void Key(QWidget* target, int key, const QString& text, Qt::KeyboardModifiers mods)
{
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QApplication::sendEvent(target, &release);
}

void TypeText(QWidget* target, const QString& text)
{
    // The key code is 0, so the target must go by the event's text.
    for (QChar c : text) Key(target, 0, QString(c));
}

void Pump(int ms) { toolkit::ProcessEventsFor(std::chrono::milliseconds(ms)); }

std::string SaveScreenshot(const QImage& image, const std::string& name)
{
    const std::string dir = testing_support::OutputDir() + "/toolkit";
    // QImage::save does not create folders.
    QDir().mkpath(QString::fromStdString(dir));
    const std::string path = dir + "/" + name;
    image.save(QString::fromStdString(path));
    return path;
}

}  // namespace toolkit_test
