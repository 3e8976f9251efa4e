#include "shell/CVLTAppShellServices.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

#include "platform/Cp936.h"
#include "shell/CVLTMainServices.h"
#include "toolkit/CWindowWnd.h"
#include "toolkit/UIApplication.h"

namespace {

QString FromGbk(const std::string& text) { return QString::fromStdString(platform::GbkToUtf8Std(text)); }

QMessageBox::Icon IconOf(int iconKind)
{
    switch (iconKind) {
    case 1: return QMessageBox::Warning;
    case 2: return QMessageBox::Critical;
    default: return QMessageBox::Information;
    }
}

// Builds the box on the GUI thread; `answer` turns the clicked button into the program's result.
QMessageBox* MakeBox(platform::HWND owner, const std::string& text, const std::string& title, int iconKind,
                     int buttons, const std::string& option1, const std::string& option2)
{
    QWidget* parent = nullptr;
    if (CWindowWnd* window = CWindowWnd::FromHandle(owner)) parent = window->GetWidget();
    auto* box = new QMessageBox(IconOf(iconKind), FromGbk(title), FromGbk(text), QMessageBox::NoButton, parent);
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    if (iconKind == 3) {
        box->setIcon(QMessageBox::Question);
        box->addButton(FromGbk(option1), QMessageBox::AcceptRole)->setProperty("vltAnswer", 1);
        box->addButton(FromGbk(option2), QMessageBox::AcceptRole)->setProperty("vltAnswer", 2);
    } else {
        box->addButton(QMessageBox::Ok)->setProperty("vltAnswer", 1);
    }
    if (buttons == 1 || iconKind == 3) box->addButton(QMessageBox::Cancel)->setProperty("vltAnswer", 0);
    return box;
}

int AnswerOf(QMessageBox* box)
{
    QAbstractButton* clicked = box->clickedButton();
    return clicked ? clicked->property("vltAnswer").toInt() : 0;
}

}  // namespace

int CVLTAppShellServices::ShowMessageBox(platform::HWND owner, const std::string& text, const std::string& title,
                                         int iconKind, int buttons, const std::string& option1,
                                         const std::string& option2)
{
    MessageBoxHandler handler;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        handler = m_handler;
    }
    if (handler) return handler(owner, text, title, iconKind, buttons);
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return 0;
    auto showModal = [&] {
        QMessageBox* box = MakeBox(owner, text, title, iconKind, buttons, option1, option2);
        box->exec();
        const int answer = AnswerOf(box);
        delete box;
        return answer;
    };
    // On the GUI thread the box runs its own loop, also before the program's loop has started (the boxes
    // of start-up).
    if (platform::IsGuiThread()) return showModal();
    return toolkit::RunDialogFromAnyThread(
        showModal,
        [=](std::function<void(int)> done) {
            QMessageBox* box = MakeBox(owner, text, title, iconKind, buttons, option1, option2);
            QObject::connect(box, &QDialog::finished, box, [box, done] {
                done(AnswerOf(box));
                box->deleteLater();
            });
            QObject::connect(box, &QObject::destroyed, [done] { done(0); });   // gone unanswered
            box->open();
        },
        0);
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
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return 0;
    if (platform::IsGuiThread()) read();
    else platform::RunOnGuiBlocking(read);
    return dpi;
}

bool CVLTAppShellServices::HasMainWindow() { return CVLTMainServices::HasMainWindow(); }

void CVLTAppShellServices::SetUserState(int state, int send) { CVLTMainServices::SetUserState(state, send); }

void CVLTAppShellServices::ShowSignature(const std::string& text) { CVLTMainServices::ShowSignature(text); }

void CVLTAppShellServices::DeleteTaskbarTab(platform::HWND hwnd) { CVLTMainServices::DeleteTaskbarTab(hwnd); }

void CVLTAppShellServices::SetMessageBoxHandler(MessageBoxHandler handler)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_handler = std::move(handler);
}
