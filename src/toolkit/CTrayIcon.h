// CTrayIcon — the icon in the notification area, reporting to its window with the window's callback
// message: wParam the icon id, lParam WM_LBUTTONDOWN (single click), WM_LBUTTONDBLCLK (double click) or
// WM_RBUTTONUP (context click). The pointer passing over the icon cannot be seen on this desktop; the
// windows open what they showed on hover on a single click instead. The tip is cut to 127 characters.
// Flashing is done by the window's timer with SetBlank(true/false).
//
// Ownership: owned by its window. Threads: GUI thread only.
#pragma once

#include <QImage>
#include <QString>

#include <memory>

#include "toolkit/UIDefine.h"

class QSystemTrayIcon;

class CTrayIcon {
public:
    CTrayIcon();
    ~CTrayIcon();
    static bool IsAvailable();

    bool Create(HWND hwnd, uint32_t id, uint32_t callbackMsg, const QImage& icon, const QString& tip);
    void Delete();
    bool IsCreated() const { return m_tray != nullptr; }
    void SetIcon(const QImage& icon);
    void SetTip(const QString& tip);
    QString GetTip() const { return m_tip; }
    // A transparent icon while blank (the flashing's off step).
    void SetBlank(bool blank);
    bool IsBlank() const { return m_blank; }
    // What the desktop's activation does (tests call it): posts the callback message.
    void OnActivated(int qtReason);

private:
    QSystemTrayIcon* m_tray = nullptr;
    HWND m_hwnd = nullptr;
    uint32_t m_id = 0;
    uint32_t m_callbackMsg = 0;
    QImage m_icon;
    QString m_tip;
    bool m_blank = false;
};
