// Records how the program's windows of one kind were shown: whether each show asked the desktop to leave the
// focus where it is (true) or to give the window the keys (false), and whether the window came up saying that
// it takes no keys at all. Offscreen, every shown window is activated, so what a window asked of the desktop
// can only be read from its show.
#pragma once

#include <QApplication>
#include <QEvent>
#include <QObject>

#include <vector>

#include "toolkit/CUIHostWidget.h"

namespace testing_support {

// While it lives, records each show of a window whose object (its host widget's owner) is a Window.
template <class Window>
class WindowShows : public QObject {
public:
    WindowShows() { QApplication::instance()->installEventFilter(this); }
    ~WindowShows() override { QApplication::instance()->removeEventFilter(this); }
    std::vector<bool> withoutFocus;
    std::vector<bool> takingNoKeys;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        auto* host = e->type() == QEvent::Show ? dynamic_cast<CUIHostWidget*>(watched) : nullptr;
        if (host && host->GetOwner() && dynamic_cast<Window*>(host->GetOwner()))
        {
            withoutFocus.push_back(host->testAttribute(Qt::WA_ShowWithoutActivating));
            takingNoKeys.push_back(host->windowFlags() & Qt::WindowDoesNotAcceptFocus);
        }
        return false;
    }
};

}  // namespace testing_support
