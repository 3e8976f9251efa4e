#include "toolkit/ForegroundLock.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <vector>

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
    QPointer<QWidget> keysBefore;   // the window activated before lastActive
    bool keysLeft = false;
    QPointer<QWidget> handedTo;
};

// A window that gives the keys back as it goes (ReturnKeysOnClose).
struct KeysOnClose {
    const QWidget* window = nullptr;   // compared only
    QPointer<QWidget> alive;           // the window while it is there
    QPointer<QWidget> owner;           // disabled while the window is up
    QPointer<QWidget> keeper;          // had the keys as the window came
};

std::vector<KeysOnClose>& KeysOnCloseList()
{
    static std::vector<KeysOnClose> list;   // GUI thread only
    return list;
}

bool CanTakeKeys(const QWidget* window)
{
    return window && window->isVisible() && window->isEnabled() && !window->isMinimized();
}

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
            if (state.lastActive != window) state.keysBefore = state.lastActive;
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

void ReturnKeysOnClose(QWidget* window, QWidget* owner)
{
    if (!window) return;
    std::vector<KeysOnClose>& list = KeysOnCloseList();
    // Windows that went without a word (deleted while up) are forgotten.
    std::erase_if(list, [window](const KeysOnClose& k) { return !k.alive || k.window == window; });
    QWidget* active = QApplication::activeWindow();
    list.push_back({window, window, owner, active && active != window ? active : owner});
    if (owner) owner->setEnabled(false);
}

void HandKeysOn(const QWidget* window)
{
    std::vector<KeysOnClose>& list = KeysOnCloseList();
    const auto it = std::find_if(list.begin(), list.end(), [window](const KeysOnClose& k) { return k.window == window; });
    if (it == list.end()) return;
    const KeysOnClose keys = *it;
    list.erase(it);
    if (keys.owner) keys.owner->setEnabled(true);
    // A window that has not the keys as it goes leaves them where the user put them.
    if (!window || QApplication::activeWindow() != window || !MayTakeFocus()) return;
    // The window that had them just before this one took them: the one noted as it came, unless the user turned to
    // another while it was coming (Alt+Tab away from an edit whose refusal it is).
    QWidget* before = State().lastActive == window ? State().keysBefore.data() : nullptr;
    QWidget* next = CanTakeKeys(before)         ? before
                    : CanTakeKeys(keys.keeper) ? keys.keeper.data()
                    : CanTakeKeys(keys.owner)  ? keys.owner.data()
                                               : nullptr;
    if (next) next->activateWindow();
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
