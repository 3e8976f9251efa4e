// A desktop like the X window managers, for tests of how windows are shown: a window hidden while the
// manager has not yet handled its map is withdrawn when the manager gets to that hide, after the window was
// shown again, and stays unmapped while the program takes it as shown. A window made shown and then given
// another kind or layer (a tool window, topmost) is hidden and shown again by Qt, and is lost this way.
#pragma once

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QWidget>

#include <set>

namespace testing_support {

struct WithdrawingDesktop : QObject {
    WithdrawingDesktop() { qApp->installEventFilter(this); }
    ~WithdrawingDesktop() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* object, QEvent* event) override
    {
        auto* widget = qobject_cast<QWidget*>(object);
        if (!widget || !widget->isWindow()) return false;
        if (event->type() == QEvent::Show) {
            mapPending.insert(widget);
            // The manager handles the map on the next turn of the loop.
            QMetaObject::invokeMethod(this, [this, widget] { mapPending.erase(widget); }, Qt::QueuedConnection);
        } else if (event->type() == QEvent::Hide && mapPending.count(widget)) {
            withdrawn.insert(widget);
        }
        return false;
    }
    std::set<QObject*> mapPending, withdrawn;
};

}  // namespace testing_support
