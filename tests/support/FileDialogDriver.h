// Drives the file dialogs of toolkit/FileDialogs offscreen as a user would: while the dialog call runs its
// nested loop, a short poll finds the new visible QFileDialog and lets a step act on it: type names into the
// name field and press the accept button, or cancel. Header only, for the window tests (GUI thread).
#pragma once

#include <QApplication>
#include <QColorDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <functional>

namespace testing_support {

// The visible top-level dialog of type D (QFileDialog, QColorDialog), or none.
template <typename D>
D* OpenDialog()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<D*>(w); d && d->isVisible()) return d;
    return nullptr;
}
inline QFileDialog* OpenFileDialog() { return OpenDialog<QFileDialog>(); }

// Runs `call` (which opens a dialog of type D) and, once the dialog is up, `act` on it; `act` runs again on
// each later poll while it returns false (a step that waits for something). The poll interval is short.
template <typename D, typename Call>
auto WithDialog(const std::function<bool(D*)>& act, Call call, int intervalMs = 5)
{
    bool done = false;
    QTimer poll;
    poll.setInterval(intervalMs);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done) return;
        if (D* dialog = OpenDialog<D>()) done = act(dialog);
    });
    poll.start();
    auto result = call();
    poll.stop();
    return result;
}
template <typename Call>
auto WithFileDialog(const std::function<bool(QFileDialog*)>& act, Call call, int intervalMs = 5)
{
    return WithDialog<QFileDialog>(act, call, intervalMs);
}

// The user's steps on a file dialog.
inline void TypeName(QFileDialog* dialog, const QString& text)
{
    if (auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit")) {
        edit->setFocus();
        edit->setText(text);
        emit edit->textEdited(text);   // what typing sends: the dialog checks the names and its button
    }
}
inline QPushButton* AcceptButton(QFileDialog* dialog)
{
    auto* box = dialog->findChild<QDialogButtonBox*>("buttonBox");
    if (!box) return nullptr;
    for (QAbstractButton* b : box->buttons())
        if (box->buttonRole(b) == QDialogButtonBox::AcceptRole) return qobject_cast<QPushButton*>(b);
    return nullptr;
}
inline void PressAccept(QFileDialog* dialog)
{
    if (QPushButton* ok = AcceptButton(dialog)) ok->click();
}
inline void PressCancel(QFileDialog* dialog)
{
    auto* box = dialog->findChild<QDialogButtonBox*>("buttonBox");
    if (QPushButton* cancel = box ? box->button(QDialogButtonBox::Cancel) : nullptr) cancel->click();
    else dialog->reject();
}
// The question a dialog asks over itself (the save dialog's "replace?"), or null.
inline QMessageBox* QuestionOver(QFileDialog* dialog)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible() && box->parentWidget() == dialog) return box;
    return nullptr;
}

}  // namespace testing_support
