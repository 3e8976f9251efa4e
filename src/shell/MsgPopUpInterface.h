// MsgPopUpInterface — the toast (layout 312, 260 x 140) that slides up at the lower right corner of the work
// area for a received message, a friend coming online or an uploaded error file, waits about three seconds
// and slides down again. One toast exists per key (a conversation): a further event for an open toast
// updates it (UpdateMsgInfo) and shows it fully again.
//
// Movement, on window timers: slide-up (1034, 20 ms: five steps of 2 pixels a tick up to 140), wait (1032,
// 30 ms: 100 ticks), slide-down (1033, 30 ms: five steps of 2 pixels a tick, then the toast closes). The
// pointer over the toast holds it (1035, 200 ms, watches the pointer): leaving it (more than 10 pixels away)
// starts the wait again; a toast held while still sliding up is shown fully and closes after the wait
// without sliding down.
//
// A click on the message opens the conversation (a sender missing from the friend map is added to it as a
// stranger) and closes the toast; "设置" opens menu 364, whose "好友上线提醒" toggles and saves the user
// option PopwinWhenOnline. Texts are shown as plain text, whatever markup a peer put into them.
//
// Ownership: deletes itself after its final message; registered in the application's window registry
// (kind MsgPopUpInterface, keyed by ConversationKey) and forgets itself there when deleted.
// Threads: GUI thread only.
#pragma once

#include <QPoint>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "toolkit/CMenuWnd.h"
#include "toolkit/WindowImplBase.h"

class CButtonUI;
class CLabelUI;
class CVLTDataManager;
class CVLTWindowRegistry;
struct Desktop;

class MsgPopUpInterface : public WindowImplBase {
public:
    enum : uintptr_t { TM_POPUP_WAIT = 1032, TM_POPUP_HIDE = 1033, TM_POPUP_SHOW = 1034, TM_POPUP_MOUSE = 1035 };
    static constexpr int kWidth = 260;
    static constexpr int kHeight = 140;

    // The message as the toast shows it (GBK): of its first 1,023 bytes, "{#...#}" becomes "[表情]" and
    // "<#...>" "[图片]"; an opening without its end is kept as it is; at most 255 bytes, cut between
    // characters.
    static std::string ConvertToastText(std::string_view message);

    // What a toast is: 0 a friend's (or an online or error notice), any other value a flock's.
    struct Content {
        int chatKind = 0;
        std::string key;      // account or flock id
        std::string title;    // GBK
        std::string message;  // GBK, before conversion
        std::string sender;   // GBK; flock messages only
    };
    // How the toast stands: the message toast has no taskbar button and is not topmost; the others are topmost.
    enum class Kind { Message, Notice };

    // Updates the open toast of the content's conversation, or makes, registers, places and starts a new one
    // (not activated). Null when nothing is shown (a missing key, title or message, or no native window).
    // It stands in the work area of the desktop given (the program's, which outlives the toast).
    static MsgPopUpInterface* Show(CVLTDataManager& data, CVLTWindowRegistry& registry, const Desktop& desktop,
                                   const Content& content, Kind kind);

    MsgPopUpInterface(CVLTDataManager& data, CVLTWindowRegistry& registry, const Desktop& desktop);
    ~MsgPopUpInterface() override;

    QString GetWindowClassName() const override { return "MsgPopUpInterface"; }
    QString GetSkinFile() const override { return "312"; }
    void InitWindow() override;
    void OnClick(TNotifyUI& msg) override;
    LRESULT HandleCustomMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

    // False (nothing stored) when the key, the title or the message is empty.
    bool SetMsgInfo(const Content& content);
    void UpdateMsgInfo(const Content& content);
    void OnShowChatInterface();
    // The pointer came over the toast (the first mouse move while not held).
    void OnHover();
    void OnTimer(uintptr_t id);
    void OpenSetMenu();
    void OnMenuClick(const QString& name);

    int SlideHeight() const { return m_nSlideHeight; }
    int WaitCountdown() const { return m_nWaitCount; }
    bool IsHovered() const { return m_bHover; }
    bool IsSlidingUp() const { return m_bSlideUp; }
    const std::string& Key() const { return m_strKey; }
    const std::string& Title() const { return m_strTitle; }
    const std::string& Message() const { return m_strMsg; }
    const std::string& Sender() const { return m_strName; }
    MenuCheckMap& MenuChecks() { return m_MenuChecks; }

    // The pointer the toast watches; tests set it (nullopt: the desktop's).
    void SetCursorForTest(std::optional<QPoint> cursor) { m_cursorForTest = cursor; }

private:
    void FillLabels();
    void Place(int height);
    void StartWait();

    CVLTDataManager& m_data;
    CVLTWindowRegistry& m_registry;
    const Desktop& m_desktop;
    CButtonUI* m_pCloseButton = nullptr;
    CLabelUI* m_pUserLabel = nullptr;
    CLabelUI* m_pMsgLabel = nullptr;
    CLabelUI* m_pNameLabel = nullptr;
    CButtonUI* m_pSetBtn = nullptr;
    MenuCheckMap m_MenuChecks;
    int m_nChatKind = 0;
    std::string m_strKey;
    std::string m_strTitle;
    std::string m_strMsg;
    std::string m_strName;
    std::string m_strRegistryKey;
    bool m_bHover = false;
    int m_nSlideHeight = 10;
    bool m_bSlideUp = false;
    int m_nWaitCount = 0;
    std::optional<QPoint> m_cursorForTest;
};
