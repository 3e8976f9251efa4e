// Helpers of the toolkit tests: one QApplication per test process with the router's GUI side installed,
// a window built from a test layout that records every notification it receives, and input helpers that
// send real Qt mouse and key events to a window's widget.
#pragma once

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>

#include <string>
#include <vector>

#include "toolkit/CControlUI.h"
#include "toolkit/CMenuWnd.h"
#include "toolkit/UIApplication.h"
#include "toolkit/WindowImplBase.h"

namespace toolkit_test {

// The application of the test process (made on first use), with InitGui done.
QApplication& App();

struct Recorded {
    QString type;
    QString sender;
    WPARAM wParam;
    LPARAM lParam;
};

// A window that records notifications and messages; the layout is any layout reference.
class RecordingWindow : public WindowImplBase {
public:
    explicit RecordingWindow(QString layout, QString type = QString()) : m_layout(std::move(layout)), m_type(std::move(type)) {}
    QString GetWindowClassName() const override { return "RecordingWindow"; }
    QString GetSkinType() const override { return m_type; }
    QString GetSkinFile() const override { return m_layout; }
    void Notify(TNotifyUI& msg) override
    {
        notes.push_back({msg.sType, msg.pSender ? msg.pSender->GetName() : QString(), msg.wParam, msg.lParam});
        WindowImplBase::Notify(msg);
    }
    LRESULT HandleCustomMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override
    {
        if (uMsg == WM_MENUCLICK) {   // the menu's record: freed through the menu
            auto* cmd = reinterpret_cast<MenuCmd*>(lParam);
            messages.push_back({QString::number(uMsg), QString::fromUtf8(cmd->szName), cmd->bChecked ? 1u : 0u, 0});
            CMenuWnd::FreeMenuCmd(cmd);
            bHandled = true;
            return 0;
        }
        if (uMsg == WM_USER + 122) {   // the combo item click: the receiver frees the name buffer
            char* name = reinterpret_cast<char*>(wParam);
            messages.push_back({QString::number(uMsg), QString::fromUtf8(name), 0, lParam});
            delete[] name;
            bHandled = true;
            return 0;
        }
        if (uMsg >= WM_USER) {
            messages.push_back({QString::number(uMsg), QString(), wParam, lParam});
            bHandled = true;
            return 1;
        }
        return WindowImplBase::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
    }
    // Notifications of one type, in order.
    std::vector<Recorded> Of(const QString& type) const;
    CControlUI* Find(const QString& name) { return m_pm.FindControl(name); }
    CPaintManagerUI& Manager() { return m_pm; }

    std::vector<Recorded> notes;
    std::vector<Recorded> messages;

private:
    QString m_layout;
    QString m_type;
};

// Creates and shows the window (owned by the caller until closed) and lays it out.
void CreateShown(WindowImplBase& window, int cx = CW_USEDEFAULT, int cy = CW_USEDEFAULT);

// Mouse and keys through Qt events to the window's widget, at a control's centre or a point.
void Click(CWindowWnd& window, const QPoint& pt, Qt::MouseButton button = Qt::LeftButton);
void ClickControl(CWindowWnd& window, CControlUI* control, Qt::MouseButton button = Qt::LeftButton);
void DoubleClickControl(CWindowWnd& window, CControlUI* control);
void Key(QWidget* target, int key, const QString& text = QString(), Qt::KeyboardModifiers mods = Qt::NoModifier);
void TypeText(QWidget* target, const QString& text);

// Runs Qt events and router work for a while.
void Pump(int ms = 20);

// Saves an image under the test output folder; returns the path.
std::string SaveScreenshot(const QImage& image, const std::string& name);

}  // namespace toolkit_test
