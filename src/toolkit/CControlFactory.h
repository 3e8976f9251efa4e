// CControlFactory — element names that other layers add to the layout dialect (custom views such as the
// chat history or the contact tree): a name and a function that makes the control. The builder asks here
// after the window's own callback and the toolkit's built-in kinds (the rich edit among them: a kind the
// toolkit itself makes is never left to a registrar that the linker may drop with an unreferenced object).
//
// Threads: register during start-up on the GUI thread; lookups on the GUI thread.
#pragma once

#include <QString>

#include <functional>

class CControlUI;

class CControlFactory {
public:
    using Creator = std::function<CControlUI*()>;
    static void Register(const QString& elementName, Creator creator);
    static CControlUI* Create(const QString& elementName);
};
