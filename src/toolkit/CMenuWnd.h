// CMenuWnd — a pop-up menu built from a menu layout:
//   <Menu><MenuElement name="menu_online" text="我在线上" checkable="true"/>
//         <MenuElement name="sub" text="移动到"><MenuElement name="..." text="..."/></MenuElement>
//         <MenuElement separator="true"/></Menu>
// shown at a screen point (top-left aligned). Item attributes honoured: "name", "text" ('&' marks the access
// key), "userdata", "checkable", "checked", "enabled", "visible", "separator" (or line="true"), "icon" (an
// image text: file='x.png' or res='210' restype='PNG', with source='l,t,r,b' to cut a piece), "textcolor"
// (#AARRGGBB, plain text, no markup). Any other attribute (fonts, heights, backgrounds, hot colours,
// paddings, markup in texts) is not honoured: the menu has the desktop's look apart from these. A chosen item is posted to the owner window as WM_MENUCLICK
// with lParam a MenuCmd (name, user data, text, check state) that the receiver frees with FreeMenuCmd.
// Checkable items read and write the owner's check map (item name → checked), so a menu opened again shows
// the same ticks. One menu is open per owner window: opening another closes the first.
//
// Ownership: the menu deletes itself after it closed. Threads: GUI thread only.
#pragma once

#include <QPoint>
#include <QString>

#include <map>

#include "toolkit/UIDefine.h"

class QAction;
class QMenu;
struct CMarkupNode;

struct MenuCmd {
    char szName[256];
    char szUserData[1024];
    char szText[1024];
    bool bChecked;
};

using MenuCheckMap = std::map<QString, bool>;

class CMenuWnd {
public:
    // Null when the layout cannot be loaded. The menu is shown at once unless show is false.
    static CMenuWnd* CreateMenu(HWND owner, const QString& layout, const QString& type, const QPoint& screenPt,
                                MenuCheckMap* checks = nullptr, bool show = true);
    static void FreeMenuCmd(MenuCmd* cmd);
    // The open menu of an owner window, or null.
    static CMenuWnd* GetOpenMenu(HWND owner);
    static bool IsMenuOpen(HWND owner) { return GetOpenMenu(owner) != nullptr; }
    static void CloseAll();

    QMenu* GetMenu() const { return m_menu; }
    QAction* FindItem(const QString& name) const;
    bool EnableItem(const QString& name, bool enabled);
    // Adds an item (run time) under the item parentName (made a submenu), or at the top level when empty.
    bool AddItem(const QString& parentName, const QString& name, const QString& text, const QString& userData = QString());
    void Show(const QPoint& screenPt);
    void Close();
    // What choosing an item does (tests call it directly): updates the check map and posts WM_MENUCLICK.
    bool Choose(const QString& name);

private:
    CMenuWnd(HWND owner, MenuCheckMap* checks);
    ~CMenuWnd();
    void Build(QMenu* menu, const CMarkupNode& node);
    QAction* MakeAction(QMenu* menu, const QString& name, const QString& text, const QString& userData,
                        bool checkable, bool checked);
    void ScheduleDelete();

    HWND m_owner;
    MenuCheckMap* m_checks;
    QMenu* m_menu;
    bool m_deleting = false;
};
