// WindowImplBase — the base of every layout-built window of the program. At WM_CREATE it builds the
// control tree from the window's layout (GetSkinType "XML" and GetSkinFile "<number>": the embedded
// layouts/<number>.xml; an empty type takes GetSkinFile as a file or XML text), with the window itself as
// the builder callback (CreateControl), attaches it to the paint manager, registers itself as notification
// receiver and key filter, makes the closed event and calls InitWindow. A layout that cannot be built takes
// the fatal path: the message box "加载资源文件失败：<layout>" (caption "Duilib") and exit code 1.
//
// Messages: HandleMessage (the window procedure; call the base for the defaults) → the handlers of
// WM_CREATE/WM_CLOSE/WM_DESTROY/WM_SIZE/WM_SYSCOMMAND/... → HandleCustomMessage → the paint manager
// (mouse, keys) → the default procedure. The key filter hands Return and Escape to
// ResponseDefaultKeyEvent: the base takes Escape and leaves Return to the focused control.
// Notifications go through Notify, which dispatches through the class's notify maps (CNotifyPump); the
// base map binds "click" to OnClick.
//
// Life: after the final message the window deletes itself 100 ms later on the GUI thread through the
// virtual DeleteALL, which signals the closed event just before the object is destroyed. The closed event is
// a shared object, so a waiter may hold it after the window is gone. A window owned by another object
// overrides DeleteALL with an empty step. DeleteClosedWindows runs the deletions still to come at once.
//
// Threads: GUI thread only; other threads use the handle with platform::PostMessage/SendMessage.
#pragma once

#include <functional>
#include <memory>

#include "platform/ManualResetEvent.h"
#include "toolkit/CDialogBuilder.h"
#include "toolkit/CNotifyPump.h"
#include "toolkit/CPaintManagerUI.h"
#include "toolkit/CWindowWnd.h"

class WindowImplBase : public CWindowWnd,
                       public CNotifyPump,
                       public INotifyUI,
                       public IMessageFilterUI,
                       public IDialogBuilderCallback {
public:
    WindowImplBase();
    ~WindowImplBase() override;

    // Layout identification.
    virtual QString GetSkinType() const { return "XML"; }
    virtual QString GetSkinFile() const = 0;

    CControlUI* CreateControl(const QString& className) override;
    virtual void InitWindow() {}
    void Notify(TNotifyUI& msg) override;
    virtual void OnClick(TNotifyUI& msg);

    LRESULT HandleMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam) override;
    virtual LRESULT HandleCustomMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    LRESULT MessageHandler(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    // Return/Escape from the key filter: non-zero when the key is taken.
    virtual LRESULT ResponseDefaultKeyEvent(WPARAM wParam);

    void OnFinalMessage(HWND hWnd) override;
    // The deletion step: signals the closed event, then deletes the object.
    virtual void DeleteALL();
    // Runs now the deletion step of every window whose final message has come and whose deletion is still
    // to come (those it closes included): the program's tear-down, before the objects those windows reach
    // in their destructors go. GUI thread, outside any window's handler. Returns how many it ran.
    static int DeleteClosedWindows();

    CPaintManagerUI* GetPaintManager() override { return &m_pm; }
    // Null until the native window has been created.
    std::shared_ptr<platform::ManualResetEvent> GetClosedEvent() const { return m_closedEvent; }
    void SetAutoDelete(bool on) { m_bAutoDelete = on; }
    // Closes the window with result 1 (posts WM_CLOSE): the OK and close buttons of the program's dialogs.
    void CloseDialog() { Close(1); }

    // The fatal path for a layout that cannot be built. The default shows the box and exits with 1;
    // tests install their own. The text is the whole message ("加载资源文件失败：311").
    using FatalHandler = std::function<void(const QString& text, const QString& caption)>;
    static void SetFatalHandler(FatalHandler handler);
    static void RunDefaultFatal(const QString& text, const QString& caption);

protected:
    virtual LRESULT OnCreate(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    virtual LRESULT OnClose(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    virtual LRESULT OnDestroy(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    virtual LRESULT OnSize(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    virtual LRESULT OnSysCommand(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    virtual LRESULT OnKeyDown(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    virtual LRESULT OnKillFocus(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    virtual LRESULT OnSetFocus(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    virtual LRESULT OnMouseMove(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
    virtual LRESULT OnLButtonDown(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);

    CPaintManagerUI m_pm;
    std::shared_ptr<platform::ManualResetEvent> m_closedEvent;
    bool m_bAutoDelete = true;

    VLT_DECLARE_NOTIFY_MAP()

private:
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
