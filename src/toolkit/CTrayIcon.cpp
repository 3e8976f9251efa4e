/*
 * Wraps one QSystemTrayIcon and turns its activations into messages posted to the owning window.
 * The icon and tip are also kept here, so they can be set before Create and the picture can be
 * restored after a blank phase. Create passes its own icon and tip through the same setters.
 */
#include "toolkit/CTrayIcon.h"

#include <QPixmap>
#include <QSystemTrayIcon>

#include "toolkit/ForegroundLock.h"

CTrayIcon::CTrayIcon() = default;

CTrayIcon::~CTrayIcon() { Delete(); }

bool CTrayIcon::IsAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

bool CTrayIcon::Create(HWND hwnd, uint32_t id, uint32_t callbackMsg, const QImage& icon, const QString& tip)
{
    Delete();
    m_hwnd = hwnd;
    m_id = id;
    m_callbackMsg = callbackMsg;
    m_tray = new QSystemTrayIcon;
    // With m_tray as the context object the connection ends when Delete destroys it, so the
    // captured this is not used afterwards.
    QObject::connect(m_tray, &QSystemTrayIcon::activated, m_tray,
                     [this](QSystemTrayIcon::ActivationReason reason) { OnActivated(static_cast<int>(reason)); });
    SetIcon(icon);
    SetTip(tip);
    m_tray->show();
    return true;
}

void CTrayIcon::Delete()
{
    if (!m_tray) return;
    m_tray->hide();
    delete m_tray;
    m_tray = nullptr;
}

void CTrayIcon::SetIcon(const QImage& icon)
{
    m_icon = icon;
    // While blank the new picture is only stored; SetBlank(false) shows it.
    if (m_tray && !m_blank) m_tray->setIcon(QIcon(QPixmap::fromImage(icon)));
}

void CTrayIcon::SetTip(const QString& tip)
{
    m_tip = tip.left(127);
    if (m_tray) m_tray->setToolTip(m_tip);
}

void CTrayIcon::SetBlank(bool blank)
{
    m_blank = blank;
    if (!m_tray) return;
    if (blank) {
        QImage empty(16, 16, QImage::Format_ARGB32);
        empty.fill(Qt::transparent);
        m_tray->setIcon(QIcon(QPixmap::fromImage(empty)));
    } else {
        m_tray->setIcon(QIcon(QPixmap::fromImage(m_icon)));
    }
}

void CTrayIcon::OnActivated(int qtReason)
{
    LPARAM mouse = 0;
    switch (static_cast<QSystemTrayIcon::ActivationReason>(qtReason)) {
    case QSystemTrayIcon::Trigger: mouse = WM_LBUTTONDOWN; break;
    case QSystemTrayIcon::DoubleClick: mouse = WM_LBUTTONDBLCLK; break;
    case QSystemTrayIcon::Context: mouse = WM_RBUTTONUP; break;
    // Other activations, such as a middle click, post nothing and do not count as user input.
    default: return;
    }
    // A click on the icon is the user's input to the program: what it opens may take the focus.
    toolkit::NoteUserInput();
    if (m_hwnd) platform::PostMessage(m_hwnd, m_callbackMsg, m_id, mouse);
}
