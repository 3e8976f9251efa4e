// CVLTMainTray — the main window's icon in the notification area: its normal (160) and offline (161)
// pictures, its tip "Quendal Finance-Velinta\n%s(%s)" (cut at 127 characters), the flashing while
// alerting conversations wait unshown (timer 1024 every 500 ms, blank and restore in turn; timers 1055 and
// 1056 set the normal and the offline picture 500 ms after a presence change), the mouse on it, the tray
// menu (layout 349) and the list of unread conversations (MessageListInterface, layout 319).
//
// The desktop's tray gives no hover, so the icon's single click stands for it: a click opens the unread
// list while a conversation alerts, and a click with the list open opens every listed conversation (what a
// left click did with the list open). A double click shows the main window; the context click opens the
// tray menu. The mouse messages arrive as WM_VLT_MAIN_TRAY (wParam the icon id, lParam WM_MOUSEMOVE,
// WM_LBUTTONDOWN, WM_LBUTTONDBLCLK or WM_RBUTTONUP) and go to DealMainTrayMsg.
//
// The alerting-conversation count (CountAlerting) decides whether the icon keeps flashing: with
// UseCommonFlockMsgAlert 1 and CommonFlockMsgAlertType 3 the friends' conversations only; with
// UseCommonFlockMsgAlert 1 otherwise every unshown conversation; else the friends' and the flocks' whose
// alert mode is not 3.
//
// Ownership: owned by the main window, which forwards its timers 1024/1055/1056 to OnTimer and removes the
// icon in its clean-up. The unread list lives in the application's window registry.
// Threads: GUI thread only (the tray lock is kept for the picture changes, as the program has it).
#pragma once

#include <QPoint>
#include <QRect>
#include <QString>

#include <cstdint>
#include <mutex>
#include <string>

#include "toolkit/CTrayIcon.h"

class CVLTDataManager;
class CVLTWindowRegistry;
class IVLTMainWindowHost;
class MessageListInterface;

class CVLTMainTray {
public:
    static constexpr uint32_t kIconId = 160;
    static constexpr int kNormalPicture = 160;
    static constexpr int kOfflinePicture = 161;
    enum : uintptr_t { TM_FLASHTRAY = 1024, TM_TRAYNORMAL = 1055, TM_TRAYOFFLINE = 1056 };

    CVLTMainTray(CVLTDataManager& data, CVLTWindowRegistry& registry, IVLTMainWindowHost& host);
    ~CVLTMainTray();
    CVLTMainTray(const CVLTMainTray&) = delete;
    CVLTMainTray& operator=(const CVLTMainTray&) = delete;

    // Adds the icon with the normal picture to the main window (callback WM_VLT_MAIN_TRAY); false without a
    // main window. Adding again (a new taskbar) makes the tip afresh. When the main window keeps an icon of its
    // own (IVLTMainWindowHost::GetTrayIcon), that icon is the one worked on, and adding and removing it stay
    // the main window's.
    bool Add();
    void Remove();
    static QString MakeTip(const std::string& shownNameGbk, const std::string& accountGbk);
    static QImage Picture(int id);
    CTrayIcon& Icon();
    int GetPicture() const { return m_nPicture; }
    bool IsShown();

    // Timer ticks of the main window; false for a timer that is not the tray's.
    bool OnTimer(uintptr_t id);
    // Timer 1024's tick: blank the icon when it is shown, restore it when it is blank.
    void FlashTrayIcon();
    // Timers 1055/1056: the picture, remembered as the last one set.
    void SetPicture(int id);
    // Starts the flashing (timer 1024, 500 ms) with its log line.
    void StartFlashing(const char* logText);
    bool IsFlashing() const;
    // Stops the flashing: kills 1024, logs, starts 1055 (the normal picture in 500 ms) and shows a blanked
    // icon again, so every stop restores the picture.
    void StopFlashing(const char* logText);
    // Stops it only when no conversation alerts any more.
    void StopFlashingIfQuiet(const char* logText);

    // WM_VLT_MAIN_TRAY.
    void DealMainTrayMsg(uintptr_t iconId, intptr_t mouse);
    // Opens the unread list at the cursor when a conversation alerts and no list is open; the list or null.
    MessageListInterface* OpenMessageListInterface();
    MessageListInterface* OpenMessageListInterface(const QPoint& cursor, const QRect& workArea);
    MessageListInterface* GetMessageList() const;
    // The tray menu (layout 349) at cursor − (185, 275); "隐身" disabled for the own user type 3.
    bool OpenTrayMenu(const QPoint& cursor);

    static int CountAlerting(CVLTDataManager& data);
    // The unread list's rectangle for n conversations: 240 wide, n × 32 + 77 high, its left edge 120 left of
    // the cursor, or 240 left of the work area's right edge when the cursor is within 120 of it; standing on
    // the bottom of the work area, or hanging from its top when the cursor is in its upper half (a panel at
    // the top of the screen).
    static QRect PlaceMessageList(const QRect& workArea, const QPoint& cursor, int count);

private:
    CVLTDataManager& m_data;
    CVLTWindowRegistry& m_registry;
    IVLTMainWindowHost& m_host;
    CTrayIcon m_icon;
    std::recursive_mutex m_trayLock;   // the picture and the blank state
    int m_nPicture = kNormalPicture;
};
