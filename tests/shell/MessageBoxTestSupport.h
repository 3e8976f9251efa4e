// Helpers of the tests that meet the program's message box (shell/ShowMessageBox.h): the boxes now open, and
// a record of how each box was shown (support/WindowShows.h).
#pragma once

#include <QApplication>
#include <QWidget>

#include <vector>

#include "shell/MessageBoxInterface.h"
#include "support/WindowShows.h"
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

}  // namespace shell_test
