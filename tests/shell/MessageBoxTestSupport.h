// Helpers of the tests that meet the program's message box (shell/ShowMessageBox.h): the boxes now open, and
// a record of how each box was shown. Offscreen, every shown window is activated; whether a box asked the
// desktop to leave the focus where it is can only be read from its show.
#pragma once

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <vector>

#include "shell/MessageBoxInterface.h"
#include "toolkit/CUIHostWidget.h"

namespace shell_test {

// The message boxes now shown, in no particular order.
inline std::vector<MessageBoxInterface*> OpenMessageBoxes()
{
    std::vector<MessageBoxInterface*> out;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* host = dynamic_cast<CUIHostWidget*>(w);
        if (!host || !host->isVisible() || !host->GetOwner()) continue;
        if (auto* box = dynamic_cast<MessageBoxInterface*>(host->GetOwner())) out.push_back(box);
    }
    return out;
}

// While it lives, records each show of a message box: whether it asked the desktop to leave the focus where
// it is (true) or to give the box the keys (false).
class MessageBoxShows : public QObject {
public:
    MessageBoxShows() { QApplication::instance()->installEventFilter(this); }
    ~MessageBoxShows() override { QApplication::instance()->removeEventFilter(this); }
    std::vector<bool> withoutFocus;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        auto* host = e->type() == QEvent::Show ? dynamic_cast<CUIHostWidget*>(watched) : nullptr;
        if (host && host->GetOwner() && dynamic_cast<MessageBoxInterface*>(host->GetOwner()))
            withoutFocus.push_back(host->testAttribute(Qt::WA_ShowWithoutActivating));
        return false;
    }
};

}  // namespace shell_test
