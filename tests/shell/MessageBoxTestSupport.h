// Helpers of the tests that meet the program's message box (shell/ShowMessageBox.h): the boxes now open, and
// a record of how each box was shown (support/WindowShows.h).
#pragma once

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QWidget>

#include <vector>

#include "shell/MessageBoxInterface.h"
#include "support/WindowShows.h"
#include "toolkit/CControlUI.h"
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
using MessageBoxShows = testing_support::WindowShows<MessageBoxInterface>;

// While it lives, counts the activations of message boxes.
struct MessageBoxActivations : QObject {
    MessageBoxActivations() { QApplication::instance()->installEventFilter(this); }
    ~MessageBoxActivations() override { QApplication::instance()->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        auto* host = e->type() == QEvent::WindowActivate ? dynamic_cast<CUIHostWidget*>(watched) : nullptr;
        if (host && host->GetOwner() && dynamic_cast<MessageBoxInterface*>(host->GetOwner())) ++count;
        return false;
    }
    int count = 0;
};

// The text a message box shows.
inline QString MessageBoxText(MessageBoxInterface* box)
{
    CControlUI* content = box->GetPaintManager()->FindControl("MsgBoxContentTextLabel");
    return content ? content->GetText() : QString();
}

}  // namespace shell_test
