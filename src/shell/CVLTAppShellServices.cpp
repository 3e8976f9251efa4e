/*
 * Passes the data layer's requests on to the desktop's message box, to Qt's screen or to the main
 * window's static services. The three box methods end in the same desktop call and differ in the
 * manner and text they give it. Apart from the desktop reference no state is held here.
 */
#include "shell/CVLTAppShellServices.h"

#include <QGuiApplication>
#include <QScreen>

#include "shell/CVLTMainServices.h"
#include "shell/Desktop.h"

int CVLTAppShellServices::ShowMessageBox(platform::HWND owner, const std::string& text, const std::string& title,
                                         int iconKind, int buttons, const std::string& option1,
                                         const std::string& option2)
{
    // The program's own box: modal on the GUI thread, a waiting caller elsewhere (shell/ShowMessageBox.h).
    return m_desktop.MessageBoxGbk(owner, text, title, iconKind, buttons, option1, option2);
}

int CVLTAppShellServices::ShowUnaskedMessageBox(platform::HWND owner, const std::string& text, const std::string& title,
                                                int iconKind, int buttons)
{
    // A box the user did not ask for is marked as such, and Escape counts as cancelling it.
    MessageBoxManner manner;
    manner.unasked = true;
    manner.escapeCancels = true;
    return m_desktop.MessageBoxGbk(owner, text, title, iconKind, buttons, std::string(), std::string(), manner);
}

int CVLTAppShellServices::ShowUnaskedMessageBox(platform::HWND owner, const std::shared_ptr<CQDLiveText>& text,
                                                const std::string& title, int iconKind, int buttons)
{
    MessageBoxManner manner;
    manner.unasked = true;
    manner.escapeCancels = true;
    // The box gets the current text as its start and the shared object along with it. The text
    // pointer must not be null, since it is read below.
    manner.liveText = text;
    return m_desktop.MessageBoxGbk(owner, text->Get(), title, iconKind, buttons, std::string(), std::string(), manner);
}

int CVLTAppShellServices::GetScreenDpi()
{
    int dpi = 0;
    auto read = [&dpi] {
        QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen) return;
        // Qt already scales by the device pixel ratio; what is left for the program is the logical rate.
        dpi = static_cast<int>(screen->logicalDotsPerInch() + 0.5);
    };
    // Without a GUI application there is no screen to ask, so the answer is 0.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return 0;
    if (platform::IsGuiThread()) read();
    else platform::RunOnGuiBlocking(read);
    return dpi;
}

bool CVLTAppShellServices::HasMainWindow() { return CVLTMainServices::HasMainWindow(); }

void CVLTAppShellServices::SetUserState(int state, int send) { CVLTMainServices::SetUserState(state, send); }

void CVLTAppShellServices::ShowSignature(const std::string& text) { CVLTMainServices::ShowSignature(text); }

void CVLTAppShellServices::DeleteTaskbarTab(platform::HWND hwnd) { CVLTMainServices::DeleteTaskbarTab(hwnd); }

void CVLTAppShellServices::OpenTransferDBWindow() { CVLTMainServices::OpenTransferDBWindow(); }

void CVLTAppShellServices::SetTransferDBProgress(int percent) { CVLTMainServices::SetTransferDBProgress(percent); }

void CVLTAppShellServices::CloseTransferDBWindow(int result) { CVLTMainServices::CloseTransferDBWindow(result); }
