#include "shell/ShowMessageBox.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QWidget>

#include <memory>

#include "foundation/CQDLogManager.h"
#include "platform/MessageRouter.h"
#include "shell/MessageBoxInterface.h"
#include "shell/ShellText.h"
#include "toolkit/UIApplication.h"

namespace {

using shell::FromGbk;

struct BoxRequest {
    HWND parent = nullptr;
    bool notice = false;
    QString text;
    QString title;
    int type = 0;
    int buttons = 0;
    QString firstOption;
    QString secondOption;
    std::string fullTextGbk;   // the notice's full text
    MessageBoxManner manner;
};

// Makes, fills, sizes and centres the box (GUI thread); null when its window cannot be made.
MessageBoxInterface* MakeBox(const BoxRequest& r)
{
    auto* box = new MessageBoxInterface;
    // Made hidden: its kind and layer are set before its one show (the main window's reason).
    if (!box->Create(r.parent, QString(), UI_WNDSTYLE_DIALOG & ~WS_VISIBLE, WS_EX_TOOLWINDOW | WS_EX_APPWINDOW | WS_EX_STATICEDGE)) {
        // The window base deletes an object whose window failed.
        CQDLogManager::WriteLog(0, "ShowMessageBox::MakeBox window not created");
        return nullptr;
    }
    box->DeleteTaskbarTab();
    box->SetTopmost(true);
    if (r.notice) {
        box->SetDueNotifyMode(r.text, r.fullTextGbk);
        box->AdjustDueNotifyWindowSize();
    } else {
        box->SetContentText(r.manner.liveText ? FromGbk(r.manner.liveText->Get()) : r.text);
        box->SetTitleText(r.title);
        box->SetMsgBoxType(r.type);
        box->SetMsgBoxButtons(r.buttons);
        if (r.type == 3) box->SetMsgBoxOptions(r.firstOption, r.secondOption);
        box->AdjustWindowSize();
    }
    if (r.manner.liveText) {
        // The box follows the text while it is open; once it has closed its handle finds nothing.
        const HWND hwnd = box->GetHWND();
        std::weak_ptr<CQDLiveText> weak = r.manner.liveText;
        r.manner.liveText->Follow([hwnd, weak] {
            platform::PostTask([hwnd, weak] {
                auto* open = dynamic_cast<MessageBoxInterface*>(CWindowWnd::FromHandle(hwnd));
                const std::shared_ptr<CQDLiveText> text = weak.lock();
                if (!open || !text) return;
                open->SetContentText(FromGbk(text->Get()));
                open->AdjustWindowSize();
            });
        });
    }
    box->SetEscapeCancels(r.manner.escapeCancels);
    // The user may be typing in any window of the program, its owner too, or in another program.
    if (r.manner.unasked) box->LeaveKeys(QApplication::activeWindow());
    box->FocusDefaultButton();
    box->CenterWindow();
    return box;
}

// Whether the platform shows windows to anybody (not the offscreen or minimal platform, and a screen).
bool HasDisplay()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal") && QGuiApplication::primaryScreen();
}

int RunBox(const BoxRequest& request)
{
    if (!QCoreApplication::instance()) return 0;
    if (request.manner.atEnd && platform::IsGuiThread()) {
        if (!HasDisplay()) {
            CQDLogManager::WriteLog(0, "ShowMessageBox no display, not shown: %s", shell::ToGbk(request.text).c_str());
            return 0;
        }
        MessageBoxInterface* box = MakeBox(request);
        return box ? box->Run() : 0;
    }
    return toolkit::RunDialogFromAnyThread(
        [&request] {
            MessageBoxInterface* box = MakeBox(request);
            return box ? box->Run() : 0;
        },
        [request](std::function<void(int)> done) {
            MessageBoxInterface* box = MakeBox(request);
            if (!box) {
                done(0);
                return;
            }
            box->RunModeless(request.parent, std::move(done));
        },
        0);
}

}  // namespace

int ShowMessageBox(HWND parent, const QString& text, const QString& title, int type, int buttons,
                   const QString& firstOption, const QString& secondOption, const MessageBoxManner& manner)
{
    BoxRequest r;
    r.parent = parent;
    r.text = text;
    r.title = title;
    r.type = type;
    r.buttons = buttons;
    r.firstOption = firstOption;
    r.secondOption = secondOption;
    r.manner = manner;
    return RunBox(r);
}

int ShowMessageBoxGbk(HWND parent, const std::string& text, const std::string& title, int type, int buttons,
                      const std::string& firstOption, const std::string& secondOption, const MessageBoxManner& manner)
{
    return ShowMessageBox(parent, FromGbk(text), FromGbk(title), type, buttons, FromGbk(firstOption),
                          FromGbk(secondOption), manner);
}

int ShowDueNotifyMessageBox(HWND parent, const std::string& shortText, const std::string& fullText)
{
    BoxRequest r;
    r.parent = parent;
    r.notice = true;
    r.text = FromGbk(shortText);
    r.fullTextGbk = fullText;
    r.manner.unasked = true;   // the server's, while the user may be typing anywhere
    return RunBox(r);
}
