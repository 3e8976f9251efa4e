#include "shell/Desktop.h"

#include "platform/Clock.h"
#include "shell/ShellText.h"
#include "shell/ShowMessageBox.h"

Desktop Desktop::Real()
{
    Desktop desktop;
    desktop.messageBox = [](platform::HWND parent, const QString& text, const QString& title, int type, int buttons,
                            const QString& firstOption, const QString& secondOption) {
        return ::ShowMessageBox(parent, text, title, type, buttons, firstOption, secondOption);
    };
    desktop.now = [] { return platform::NowMilliseconds(); };
    return desktop;
}

int Desktop::MessageBox(platform::HWND parent, const QString& text, const QString& title, int type, int buttons,
                        const QString& firstOption, const QString& secondOption) const
{
    return messageBox(parent, text, title, type, buttons, firstOption, secondOption);
}

int Desktop::MessageBoxGbk(platform::HWND parent, const std::string& text, const std::string& title, int type,
                           int buttons, const std::string& firstOption, const std::string& secondOption) const
{
    return messageBox(parent, shell::FromGbk(text), shell::FromGbk(title), type, buttons, shell::FromGbk(firstOption),
                      shell::FromGbk(secondOption));
}

int32_t Desktop::NowSeconds() const { return static_cast<int32_t>(now() / 1000); }

int Desktop::NowMilliseconds() const { return static_cast<int>(now() % 1000); }

std::vector<std::string> Desktop::Missing() const
{
    std::vector<std::string> missing;
    if (!messageBox) missing.emplace_back("messageBox");
    if (!now) missing.emplace_back("now");
    return missing;
}
