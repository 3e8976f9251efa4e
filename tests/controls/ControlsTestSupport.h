// Helpers of the controls' tests: the test process's QApplication with the toolkit's GUI side, a window
// built from a test layout that records its notifications, and real Qt mouse events sent to its widget.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include <string>
#include <vector>

#include "client/OffscreenApplication.h"
#include "toolkit/CControlUI.h"
#include "toolkit/UIApplication.h"
#include "toolkit/WindowImplBase.h"

namespace controls_test {

inline QApplication& App()
{
    static QApplication* app = [] {
        QApplication* a = &testing_support::OffscreenApplication("velinta_controls_tests");
        toolkit::InitGui();
        toolkit::SetMessageLoopRunning(true);
        return a;
    }();
    return *app;
}

struct Note {
    QString type;
    WPARAM wParam;
    LPARAM lParam;
};

class RecordingWindow : public WindowImplBase {
public:
    explicit RecordingWindow(QString layout) : m_layout(std::move(layout)) {}
    QString GetWindowClassName() const override { return "ControlsTestWindow"; }
    QString GetSkinFile() const override { return m_layout; }
    QString GetSkinType() const override { return QString(); }
    void Notify(TNotifyUI& msg) override
    {
        notes.push_back({msg.sType, msg.wParam, msg.lParam});
        WindowImplBase::Notify(msg);
    }
    std::vector<Note> Of(const QString& type) const
    {
        std::vector<Note> out;
        for (const Note& n : notes)
            if (n.type == type)
                out.push_back(n);
        return out;
    }
    CControlUI* Find(const QString& name) { return m_pm.FindControl(name); }
    std::vector<Note> notes;

private:
    QString m_layout;
};

inline void Pump(int ms = 20) { toolkit::ProcessEventsFor(std::chrono::milliseconds(ms)); }

inline void CreateShown(WindowImplBase& window)
{
    App();
    window.Create(nullptr, "test", UI_WNDSTYLE_FRAME, 0, 40, 40, CW_USEDEFAULT, CW_USEDEFAULT);
    window.ShowWindow(true, true);
    window.GetPaintManager()->UpdateLayout();
    Pump(5);
}

inline void Mouse(CWindowWnd& window, QEvent::Type type, const QPoint& pt, Qt::MouseButton button = Qt::NoButton)
{
    QWidget* w = window.GetWidget();
    Qt::MouseButtons buttons = type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::MouseButtons(Qt::NoButton);
    QMouseEvent e(type, QPointF(pt), QPointF(w->mapToGlobal(pt)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// Clicks a control of a window the way the mouse does (twice: a double click).
inline void Click(WindowImplBase& window, CControlUI* c, bool twice = false)
{
    ASSERT_NE(c, nullptr);
    window.GetPaintManager()->UpdateLayout();
    Mouse(window, QEvent::MouseMove, c->GetPos().center());
    Mouse(window, QEvent::MouseButtonPress, c->GetPos().center(), Qt::LeftButton);
    Mouse(window, QEvent::MouseButtonRelease, c->GetPos().center(), Qt::LeftButton);
    if (twice) {
        Mouse(window, QEvent::MouseButtonDblClick, c->GetPos().center(), Qt::LeftButton);
        Mouse(window, QEvent::MouseButtonRelease, c->GetPos().center(), Qt::LeftButton);
    }
}
inline void Click(WindowImplBase& window, const char* name)
{
    CControlUI* c = window.GetPaintManager()->FindControl(QString::fromLatin1(name));
    ASSERT_NE(c, nullptr) << name;
    Click(window, c);
}

// One key pressed and let go on a widget (an editor), with the text it types.
inline void Key(QWidget* target, int key, const QString& text = QString(), Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QApplication::sendEvent(target, &release);
}

// Types the text on a widget character by character as the keyboard and an input method deliver it: letters
// and digits with their keys, every other character (a character beyond U+FFFF whole) as text alone.
inline void TypeCharacters(QWidget* target, const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype n = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2 : 1;
        const char16_t upper = QChar(text[i]).toUpper().unicode();
        const int key = (upper >= 'A' && upper <= 'Z') || (upper >= '0' && upper <= '9') ? static_cast<int>(upper) : 0;
        Key(target, key, text.mid(i, n));
        i += n - 1;
    }
}

}  // namespace controls_test
