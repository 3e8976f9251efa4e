/*
 * Turns flags and callbacks into a popup edit menu: Build makes the items, and Show pops the menu
 * up and leaves its deletion to Qt.
 */
#include "toolkit/CEditMenu.h"

#include <QAction>
#include <QMenu>

QMenu* CEditMenu::Build(const EditMenuActions& a)
{
    // It has no parent, so whoever calls Build owns the menu; Show hands that over through
    // WA_DeleteOnClose.
    auto* menu = new QMenu;
    auto add = [menu](const char* text, bool enabled, const std::function<void()>& run, const char* name) {
        QAction* action = menu->addAction(QString::fromUtf8(text));
        action->setObjectName(QString::fromLatin1(name));
        action->setEnabled(enabled && static_cast<bool>(run));
        if (run)
            QObject::connect(action, &QAction::triggered, menu, run);
    };
    add("撤销(&U)", a.editable && a.canUndo, a.undo, "EditMenu_Undo");
    menu->addSeparator();
    add("剪切(&T)", a.editable && a.hasSelection, a.cut, "EditMenu_Cut");
    add("复制(&C)", a.hasSelection, a.copy, "EditMenu_Copy");
    add("粘贴(&P)", a.editable && a.canPaste, a.paste, "EditMenu_Paste");
    add("删除(&D)", a.editable && a.hasSelection, a.remove, "EditMenu_Delete");
    menu->addSeparator();
    add("全选(&A)", a.hasText, a.selectAll, "EditMenu_SelectAll");
    return menu;
}

void CEditMenu::Show(const EditMenuActions& actions, const QPoint& screenPt)
{
    QMenu* menu = Build(actions);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // popup() returns at once, so the callbacks run after Show has ended and must not refer to the
    // caller's locals.
    menu->popup(screenPt);
}
