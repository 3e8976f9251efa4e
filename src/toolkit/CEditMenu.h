// CEditMenu — the Chinese edit menu of the hosted editors ("撤销", "剪切", "复制", "粘贴", "删除", "全选"), shown
// on a right click in an edit or rich edit whose layout asks for it with editmenu="true" (and whose window
// does not take the "menu" notification instead, menu="true"). Items that cannot act are disabled.
//
// Threads: GUI thread only. The shown menu deletes itself when it closes.
#pragma once

#include <QPoint>

#include <functional>

class QMenu;

struct EditMenuActions {
    bool canUndo = false;
    bool hasSelection = false;
    bool canPaste = false;
    bool editable = true;
    bool hasText = false;
    std::function<void()> undo, cut, copy, paste, remove, selectAll;
};

class CEditMenu {
public:
    // Builds the menu (tests look at it without running it).
    static QMenu* Build(const EditMenuActions& actions);
    static void Show(const EditMenuActions& actions, const QPoint& screenPt);
};
