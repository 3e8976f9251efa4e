/*
 * Checks typed text for characters without a GBK form and, when there are some, builds, logs and
 * shows one refusal that lists them. RefuseTextWithoutGbk joins the two halves, text and box; an
 * empty refusal means the text may go out. RefuseEditsWithoutGbk puts the texts of several edits
 * through the same check at once, so the user gets a single box, and then queues the return of the
 * focus.
 */
#include "shell/TextWithoutGbk.h"

#include <QTimer>
#include <QWidget>

#include <vector>

#include "foundation/CQDLogManager.h"
#include "platform/Cp936.h"
#include "shell/Desktop.h"
#include "toolkit/CControlUI.h"
#include "toolkit/CPaintManagerUI.h"
#include "toolkit/CWindowWnd.h"

namespace shell {

QString RefusalOfTextWithoutGbk(const QString& text, const char* where)
{
    const std::vector<std::u16string> chars = platform::CharsWithoutGbk(text.toStdU16String());
    if (chars.empty()) return QString();
    constexpr std::size_t kListed = 30;
    QString list;
    // With 31 or more characters the first 30 are listed and " …" follows; the log line gives the
    // full count.
    for (std::size_t i = 0; i < chars.size() && i < kListed; ++i)
        list += (i ? QStringLiteral(" ") : QString()) + QString::fromStdU16String(chars[i]);
    if (chars.size() > kListed) list += QStringLiteral(" …");
    CQDLogManager::WriteLog(0, "%s %d characters without GBK form, nothing sent or saved", where, static_cast<int>(chars.size()));
    return QString::fromUtf8("输入的文字中有以下字符无法发送或保存：\n%1\n请删去或换成其他字符后再试。").arg(list);
}

void ShowRefusal(const Desktop& desktop, platform::HWND owner, const QString& refusal)
{
    desktop.MessageBox(owner, refusal, QString::fromUtf8("提示"), 1, 0);
}

bool RefuseTextWithoutGbk(const Desktop& desktop, platform::HWND owner, const QString& text, const char* where)
{
    const QString refusal = RefusalOfTextWithoutGbk(text, where);
    if (refusal.isEmpty()) return false;
    ShowRefusal(desktop, owner, refusal);
    return true;
}

bool RefuseEditsWithoutGbk(const Desktop& desktop, platform::HWND owner, std::initializer_list<CControlUI*> edits,
                           const char* where)
{
    QString typed;
    QString refused;   // the name of the first edit whose text holds such a character
    for (CControlUI* edit : edits) {
        if (!edit) continue;
        const QString text = edit->GetText();
        // Each edit is tested by itself because the joined text no longer tells which one a
        // character came from.
        if (refused.isEmpty() && !platform::CharsWithoutGbk(text.toStdU16String()).empty()) refused = edit->GetName();
        typed += text;
    }
    if (!RefuseTextWithoutGbk(desktop, owner, typed, where)) return false;
    // After the events of the box's end, in which the owner is enabled again; found again by its name, for the
    // window may have gone meanwhile.
    CWindowWnd* window = CWindowWnd::FromHandle(owner);
    if (!window || !window->GetWidget() || refused.isEmpty()) return true;
    // The widget is the timer's context object, so Qt drops the call when the widget is destroyed
    // first. The lambda carries only the handle and the name, no pointer that could go stale.
    QTimer::singleShot(0, window->GetWidget(), [owner, refused] {
        CWindowWnd* window = CWindowWnd::FromHandle(owner);
        CPaintManagerUI* pm = window ? window->GetPaintManager() : nullptr;
        CControlUI* edit = pm ? pm->FindControl(refused) : nullptr;
        QWidget* editor = edit ? edit->GetHostedWidget() : nullptr;
        if (editor && editor->isVisible() && edit->IsEnabled()) edit->SetFocus();
    });
    return true;
}

}  // namespace shell
