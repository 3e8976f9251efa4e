#include "toolkit/ForegroundLock.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>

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
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::KeyPress:
        case QEvent::TouchBegin:
            NoteUserInput();
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, e);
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

void NoteUserInput() { State().lastInput.start(); }

NoFocusScope::NoFocusScope() { ++State().noFocusScopes; }

NoFocusScope::~NoFocusScope() { --State().noFocusScopes; }

void SetUserInputGrace(std::chrono::milliseconds grace) { State().grace = grace; }

void ResetForegroundLock()
{
    State().lastInput.invalidate();
    State().startingUp = false;
}

}  // namespace toolkit
