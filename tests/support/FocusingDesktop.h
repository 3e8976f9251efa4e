// A desktop like the X window managers that honour a window's wish to come up without the keys and, when the
// window with the keys goes, give them to the window on top; and the user's keys and clicks as they reach the
// program. The offscreen platform gives every window it shows the keys and gives them to nobody when the window
// with them goes: under this desktop a window shown without asking for the keys has them taken back by the
// window that had them (on the next turn of the loop, as the manager never moved them), and the keys of a
// window that hides go to the last shown visible window that stays on top, else to the window active before;
// never to a window that says it takes none. With givesNewWindowsTheKeys it is a manager that gives every new
// window the keys however it asks to be shown (and, as the offscreen platform does, whatever it says of the
// keys): the window keeps them unless it gives them back itself.
#pragma once

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <vector>

#include "toolkit/UIApplication.h"

namespace testing_support {

struct FocusingDesktop : QObject {
    FocusingDesktop() { qApp->installEventFilter(this); }
    ~FocusingDesktop() override { qApp->removeEventFilter(this); }

    bool eventFilter(QObject* object, QEvent* event) override
    {
        auto* widget = qobject_cast<QWidget*>(object);
        if (!widget) return false;
        // A click gives a window the keys.
        if (event->type() == QEvent::MouseButtonPress && widget->window() == unasked) unasked = nullptr;
        if (!widget->isWindow()) return false;
        switch (event->type()) {
        case QEvent::Show:
            shown.erase(std::remove(shown.begin(), shown.end(), widget), shown.end());
            shown.push_back(widget);
            if (widget->testAttribute(Qt::WA_ShowWithoutActivating)) {
                unasked = widget;
                keeper = QApplication::activeWindow();
            }
            break;
        case QEvent::WindowActivate:
            if (widget != QApplication::activeWindow()) break;
            if (widget == unasked) {
                unasked = nullptr;
                if (givesNewWindowsTheKeys) break;
                Later([keeper = keeper] {
                    if (keeper && keeper->isVisible()) keeper->activateWindow();
                });
            } else {
                before = active;
                active = widget;
            }
            break;
        case QEvent::Hide:
            if (widget == active && !QApplication::activeWindow()) Later([this] { FallBack(); });
            break;
        default:
            break;
        }
        return false;
    }

    template <class Work>
    void Later(Work work)
    {
        QMetaObject::invokeMethod(this, work, Qt::QueuedConnection);
    }

    // The keys of the window that went: the window on top, else the one that had them before.
    void FallBack()
    {
        if (QApplication::activeWindow()) return;
        for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
            QWidget* w = *it;
            if (w && w->isVisible() && !w->isMinimized() && TakesKeys(w) && (w->windowFlags() & Qt::WindowStaysOnTopHint)) {
                ++fallbacks;
                w->activateWindow();
                return;
            }
        }
        if (before && before->isVisible() && !before->isMinimized() && TakesKeys(before)) {
            ++fallbacks;
            before->activateWindow();
        }
    }

    // Whether the manager may give the window the keys: not when it says it takes none.
    static bool TakesKeys(const QWidget* window) { return !(window->windowFlags() & Qt::WindowDoesNotAcceptFocus); }

    bool givesNewWindowsTheKeys = false;
    std::vector<QPointer<QWidget>> shown;   // in the order of their last show
    QPointer<QWidget> unasked;              // shown without asking for the keys, not yet activated
    QPointer<QWidget> keeper;               // the window that had the keys when it was shown
    QPointer<QWidget> active, before;       // the active window and the one before it
    int fallbacks = 0;
};

// A key as the user types it: to the window that has the keyboard, which hands it to its focus widget. The
// events the key brings about are handled before the next key, as at a typing pace.
inline bool TypeKey(int key, const QString& text = QString(), Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWindow* window = QGuiApplication::focusWindow();
    if (!window) return false;
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QCoreApplication::sendEvent(window, &press);
    if (QWindow* still = QGuiApplication::focusWindow()) {
        QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
        QCoreApplication::sendEvent(still, &release);
    }
    toolkit::ProcessEventsFor(std::chrono::milliseconds(5));
    return true;
}

// Letters and digits as the user types them.
inline void TypeText(const QString& text)
{
    for (const QChar c : text) {
        const int key = c.isLetter() ? Qt::Key_A + (c.toUpper().unicode() - 'A') : c.isDigit() ? Qt::Key_0 + (c.unicode() - '0') : 0;
        TypeKey(key, QString(c));
    }
}

// A click of the left button at a point of a window: the manager gives the window the keys as the press
// comes (unless it says it takes none), then the widget under the point gets the press and the release.
inline void ClickAt(QWidget* window, const QPoint& point)
{
    if (!window) return;
    if (FocusingDesktop::TakesKeys(window)) window->activateWindow();
    QWidget* target = window->childAt(point);
    if (!target) target = window;
    const QPointF local = target->mapFrom(window, point);
    const QPointF global = window->mapToGlobal(point);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
    toolkit::ProcessEventsFor(std::chrono::milliseconds(5));
}

}  // namespace testing_support
