#include "toolkit/ForegroundLock.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>

#include "toolkit/CUIHostWidget.h"
#include "toolkit/CWindowWnd.h"

namespace toolkit {
namespace {

struct LockState {
    QElapsedTimer lastInput;   // not valid: no input yet
    std::chrono::milliseconds grace{1500};
    // The user started the program: it may take the focus until it has been the active application once.
    bool startingUp = true;
    // The application's state as last announced (QGuiApplication::applicationStateChanged).
    bool active = false;
    bool installed = false;
    int noFocusScopes = 0;   // NoFocusScope objects alive
    // The keys' hand-over: the window that was activated last; whether it has gone since while the program
    // was active, with no input since; the window the next activation after that went to.
    QPointer<QWidget> lastActive;
    bool keysLeft = false;
    QPointer<QWidget> handedTo;
};

LockState& State()
{
    static LockState state;   // GUI thread only
    return state;
}

// Sees every event of the application; lets each one through. Events that code sends itself count too: a
// program that simulates a click does so for the user.
class InputWatch : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            NoteUserPress(watched);
            NoteUserInput();
            break;
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::KeyPress:
        case QEvent::TouchBegin:
            NoteUserInput();
            break;
        case QEvent::WindowActivate:
        case QEvent::Hide:
        case QEvent::WindowStateChange:
            WatchKeys(watched, e->type());
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, e);
    }

private:
    // A press anywhere in a window of the toolkit (its editors too): the user turned to that window.
    static void NoteUserPress(QObject* watched)
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        auto* host = widget ? dynamic_cast<CUIHostWidget*>(widget->window()) : nullptr;
        if (host && host->GetOwner()) host->GetOwner()->OnUserPress();
    }
    // Seen before the window itself sees the event, so a window asks about its own activation as it comes.
    static void WatchKeys(QObject* watched, QEvent::Type type)
    {
        auto* window = qobject_cast<QWidget*>(watched);
        if (!window || !window->isWindow()) return;
        LockState& state = State();
        if (type == QEvent::WindowActivate) {
            // Sent to every window that shares the activation: the one with the keys counts.
            if (window != QApplication::activeWindow()) return;
            state.handedTo = state.keysLeft ? window : nullptr;
            state.keysLeft = false;
            state.lastActive = window;
            return;
        }
        // The window with the keys goes: the desktop gives them to another one (the program gives them up as
        // the window hides, before its hide event).
        const bool gone = type == QEvent::Hide || window->isMinimized();
        if (gone && window == state.lastActive && state.active) state.keysLeft = true;
    }
};

}  // namespace

void InstallForegroundLock()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app || State().installed) return;
    State().installed = true;
    State().active = QGuiApplication::applicationState() == Qt::ApplicationActive;
    app->installEventFilter(new InputWatch(app));
    QObject::connect(app, &QGuiApplication::applicationStateChanged, app, [](Qt::ApplicationState state) {
        State().active = state == Qt::ApplicationActive;
        if (State().active) State().startingUp = false;
        else State().keysLeft = false;   // the user went to another program: what comes next is his choice
    });
}

bool MayTakeFocus()
{
    const LockState& state = State();
    if (state.noFocusScopes > 0) return false;
    if (!state.installed) return true;
    if (state.active || state.startingUp) return true;
    return state.lastInput.isValid() && !state.lastInput.hasExpired(state.grace.count());
}

void NoteUserInput()
{
    State().lastInput.start();
    State().keysLeft = false;
}

bool ActivatedByHandOver(const QWidget* window) { return window && State().handedTo == window; }

NoFocusScope::NoFocusScope() { ++State().noFocusScopes; }

NoFocusScope::~NoFocusScope() { --State().noFocusScopes; }

void SetUserInputGrace(std::chrono::milliseconds grace) { State().grace = grace; }

void ResetForegroundLock()
{
    State().lastInput.invalidate();
    State().startingUp = false;
    State().keysLeft = false;
    State().handedTo = nullptr;
}

}  // namespace toolkit
