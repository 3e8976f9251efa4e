// UIDefine — the small shared vocabulary of the window toolkit: notification and event records, control
// state bits, window styles, the message numbers (brought in from platform/WindowMessages.h), and the
// parsers of the layout dialect's value texts (colours, rectangles, sizes, attribute lists).
//
// Threads: the records and helpers are plain values; every toolkit object they point at is GUI-thread only.
#pragma once

#include <QColor>
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/MessageRouter.h"
#include "platform/WindowMessages.h"

class CControlUI;

using platform::HWND;
using platform::LPARAM;
using platform::LRESULT;
using platform::WPARAM;

// Window messages and keys, as the windows name them.
using platform::SC_CLOSE;
using platform::SC_MAXIMIZE;
using platform::SC_MINIMIZE;
using platform::SC_MOVE;
using platform::SC_RESTORE;
using platform::SC_SIZE;
using platform::VK_BACK;
using platform::VK_CONTROL;
using platform::VK_DELETE;
using platform::VK_DOWN;
using platform::VK_END;
using platform::VK_ESCAPE;
using platform::VK_F4;
using platform::VK_HOME;
using platform::VK_LEFT;
using platform::VK_MENU;
using platform::VK_NEXT;
using platform::VK_PACKET;
using platform::VK_PRIOR;
using platform::VK_PROCESSKEY;
using platform::VK_RETURN;
using platform::VK_RIGHT;
using platform::VK_SHIFT;
using platform::VK_SPACE;
using platform::VK_TAB;
using platform::VK_UP;
using platform::WA_ACTIVE;
using platform::WA_INACTIVE;
using platform::WM_ACTIVATE;
using platform::WM_CHAR;
using platform::WM_CLOSE;
using platform::WM_COMMAND;
using platform::WM_CREATE;
using platform::WM_DESTROY;
using platform::WM_DROPFILES;
using platform::WM_HOTKEY;
using platform::WM_KEYDOWN;
using platform::WM_KEYUP;
using platform::WM_KILLFOCUS;
using platform::WM_LBUTTONDBLCLK;
using platform::WM_LBUTTONDOWN;
using platform::WM_LBUTTONUP;
using platform::WM_MOUSEMOVE;
using platform::WM_MOUSEWHEEL;
using platform::WM_MOVE;
using platform::WM_MOVING;
using platform::WM_NCDESTROY;
using platform::WM_NCHITTEST;
using platform::WM_NOTIFY;
using platform::WM_PAINT;
using platform::WM_QUIT;
using platform::WM_RBUTTONDOWN;
using platform::WM_RBUTTONUP;
using platform::WM_SETFOCUS;
using platform::WM_SHOWWINDOW;
using platform::WM_SIZE;
using platform::WM_SYSCOMMAND;
using platform::WM_SYSKEYDOWN;
using platform::WM_TIMER;
using platform::WM_USER;

// The menu window's answer: lParam is a MenuCmd the receiver frees with CMenuWnd::FreeMenuCmd.
constexpr uint32_t WM_MENUCLICK = WM_USER + 3;

// Window styles (the numbers of the system the program was written for; only the bits below matter).
constexpr uint32_t WS_OVERLAPPED = 0x00000000;
constexpr uint32_t WS_POPUP = 0x80000000;
constexpr uint32_t WS_CHILD = 0x40000000;
constexpr uint32_t WS_MINIMIZE = 0x20000000;
constexpr uint32_t WS_VISIBLE = 0x10000000;
constexpr uint32_t WS_DISABLED = 0x08000000;
constexpr uint32_t WS_CLIPSIBLINGS = 0x04000000;
constexpr uint32_t WS_CLIPCHILDREN = 0x02000000;
constexpr uint32_t WS_MAXIMIZE = 0x01000000;
constexpr uint32_t WS_CAPTION = 0x00C00000;
constexpr uint32_t WS_BORDER = 0x00800000;
constexpr uint32_t WS_DLGFRAME = 0x00400000;
constexpr uint32_t WS_SYSMENU = 0x00080000;
constexpr uint32_t WS_THICKFRAME = 0x00040000;
constexpr uint32_t WS_MINIMIZEBOX = 0x00020000;
constexpr uint32_t WS_MAXIMIZEBOX = 0x00010000;
constexpr uint32_t WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
constexpr uint32_t WS_EX_TOPMOST = 0x00000008;
constexpr uint32_t WS_EX_ACCEPTFILES = 0x00000010;
constexpr uint32_t WS_EX_TOOLWINDOW = 0x00000080;
constexpr uint32_t WS_EX_WINDOWEDGE = 0x00000100;
constexpr uint32_t WS_EX_STATICEDGE = 0x00020000;
constexpr uint32_t WS_EX_APPWINDOW = 0x00040000;
constexpr uint32_t WS_EX_LAYERED = 0x00080000;
constexpr uint32_t WS_EX_NOACTIVATE = 0x08000000;

constexpr uint32_t UI_WNDSTYLE_CONTAINER = 0;
constexpr uint32_t UI_WNDSTYLE_FRAME = WS_VISIBLE | WS_OVERLAPPEDWINDOW;
constexpr uint32_t UI_WNDSTYLE_CHILD = WS_VISIBLE | WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
constexpr uint32_t UI_WNDSTYLE_DIALOG =
    WS_VISIBLE | WS_POPUP | WS_SYSMENU | WS_CAPTION | WS_DLGFRAME | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
constexpr uint32_t UI_WNDSTYLE_EX_FRAME = WS_EX_WINDOWEDGE;
constexpr uint32_t UI_WNDSTYLE_EX_DIALOG = WS_EX_TOOLWINDOW;
constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);

// Control state bits (a derived control may add its own above 0x40, e.g. the half state 0x80).
constexpr uint32_t UISTATE_FOCUSED = 0x01;
constexpr uint32_t UISTATE_SELECTED = 0x02;
constexpr uint32_t UISTATE_DISABLED = 0x04;
constexpr uint32_t UISTATE_HOT = 0x08;
constexpr uint32_t UISTATE_PUSHED = 0x10;
constexpr uint32_t UISTATE_READONLY = 0x20;
constexpr uint32_t UISTATE_CAPTURED = 0x40;

// Control flags answered by GetControlFlags.
constexpr uint32_t UIFLAG_TABSTOP = 0x01;
constexpr uint32_t UIFLAG_SETCURSOR = 0x02;
constexpr uint32_t UIFLAG_WANTRETURN = 0x04;

// Text alignment (DrawText-style bits used by the layout's "align"/"valign" attributes).
constexpr uint32_t DT_LEFT = 0x0000;
constexpr uint32_t DT_CENTER = 0x0001;
constexpr uint32_t DT_RIGHT = 0x0002;
constexpr uint32_t DT_VCENTER = 0x0004;
constexpr uint32_t DT_BOTTOM = 0x0008;
constexpr uint32_t DT_WORDBREAK = 0x0010;
constexpr uint32_t DT_SINGLELINE = 0x0020;
constexpr uint32_t DT_END_ELLIPSIS = 0x8000;

// Events a control receives from its paint manager.
enum EVENTTYPE_UI {
    UIEVENT__FIRST = 1,
    UIEVENT_MOUSEMOVE,
    UIEVENT_MOUSELEAVE,
    UIEVENT_MOUSEENTER,
    UIEVENT_MOUSEHOVER,
    UIEVENT_KEYDOWN,
    UIEVENT_KEYUP,
    UIEVENT_CHAR,
    UIEVENT_SYSKEY,
    UIEVENT_KILLFOCUS,
    UIEVENT_SETFOCUS,
    UIEVENT_BUTTONDOWN,
    UIEVENT_BUTTONUP,
    UIEVENT_RBUTTONDOWN,
    UIEVENT_RBUTTONUP,
    UIEVENT_DBLCLICK,
    UIEVENT_CONTEXTMENU,
    UIEVENT_SCROLLWHEEL,
    UIEVENT_TIMER,
    UIEVENT_SETCURSOR,
    UIEVENT__LAST,
};

// Key-state bits of TEventUI::wKeyState.
constexpr uint32_t MK_LBUTTON = 0x0001;
constexpr uint32_t MK_RBUTTON = 0x0002;
constexpr uint32_t MK_SHIFT = 0x0004;
constexpr uint32_t MK_CONTROL = 0x0008;
constexpr uint32_t MK_ALT = 0x0020;

// A notification: what a control tells its window ("click", "selectchanged", "itemselect", ...).
struct TNotifyUI {
    QString sType;
    QString sVirtualWnd;
    CControlUI* pSender = nullptr;
    uint64_t dwTimestamp = 0;
    QPoint ptMouse{};
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

// An input event delivered to one control.
struct TEventUI {
    int Type = 0;
    CControlUI* pSender = nullptr;
    uint64_t dwTimestamp = 0;
    QPoint ptMouse;
    uint32_t chKey = 0;
    uint32_t wKeyState = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

// Receivers of notifications and pre-message filters, registered with a paint manager.
class INotifyUI {
public:
    virtual ~INotifyUI() = default;
    virtual void Notify(TNotifyUI& msg) = 0;
};

class IMessageFilterUI {
public:
    virtual ~IMessageFilterUI() = default;
    virtual LRESULT MessageHandler(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) = 0;
};

namespace toolkit {

// Milliseconds of a steady clock, the time stamp of events and notifications.
uint64_t TickCount();

// "#AARRGGBB" (or "#RRGGBB", or "0xAARRGGBB") to a colour; false on anything else.
bool ParseColor(const QString& text, QColor& out);
QColor ArgbToColor(uint32_t argb);
uint32_t ParseArgb(const QString& text);   // 0 when the text is not a colour
// A GDI colour value (0x00BBGGRR); 0x80000008, the system window-text reference, is black.
QColor FromColorRef(uint32_t colorRef);
uint32_t ToColorRef(const QColor& color);

// The access key a control text names: the character after a single '&' ("确定(&S)") or the one underlined
// character of markup ("确定(<u>S</u>)"), upper case; a null character when there is none.
QChar AccessKeyOf(const QString& text);
// A cursor name of the layouts ("hand", "sizewe", ...) as a Qt::CursorShape; -1 for an unknown name.
int ParseCursor(const QString& name);
// "l,t,r,b" as four integers (a rectangle from the left/top corner to the right/bottom one), "w,h" as a size.
bool ParseRect(const QString& text, QRect& out);
bool ParseMargins(const QString& text, QMargins& out);
bool ParseSize(const QString& text, QSize& out);
bool ParseBool(const QString& text);
QRect RectFromLTRB(int l, int t, int r, int b);

// name="value" name2="value2" — the form of <Default value="..."> and of SetAttributeList.
std::vector<std::pair<QString, QString>> ParseAttributeList(const QString& list);

}  // namespace toolkit
