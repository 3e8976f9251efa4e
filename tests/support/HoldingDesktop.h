// A desktop like the X window managers that keep a part of every window on the screen, for tests of windows
// that move themselves off it (openbox: a tenth of the window's width or height stays on the screen, and its
// top edge never goes above the screen's): a window the program moves further is moved back, on the next
// turn of the loop, as the manager answers the move.
#pragma once

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace testing_support {

struct HoldingDesktop : QObject {
    explicit HoldingDesktop(QSize screenSize) : screen(screenSize) { qApp->installEventFilter(this); }
    ~HoldingDesktop() override { qApp->removeEventFilter(this); }
    // Where the manager lets a window of this rectangle stand.
    QPoint Held(const QRect& r) const
    {
        int x = r.x(), y = r.y();
        if (x + r.width() / 10 >= screen.width() - 1) x = screen.width() - r.width() / 10;
        if (y + r.height() / 10 >= screen.height() - 1) y = screen.height() - r.height() / 10;
        if (x + r.width() * 9 / 10 - 1 < 0) x = -(r.width() * 9 / 10);
        if (y < 0) y = 0;
        return {x, y};
    }
    bool eventFilter(QObject* object, QEvent* event) override
    {
        auto* widget = qobject_cast<QWidget*>(object);
        if (!widget || !widget->isWindow() || event->type() != QEvent::Move) return false;
        QPointer<QWidget> window = widget;
        QMetaObject::invokeMethod(this, [this, window] {
            if (!window) return;
            const QPoint held = Held(window->geometry());
            if (held == window->geometry().topLeft()) return;
            ++holds;
            window->move(held);
        }, Qt::QueuedConnection);
        return false;
    }
    QSize screen;
    int holds = 0;
};

}  // namespace testing_support
