/*
 * Turns a parsed menu layout into a tree of QMenu objects and reports the chosen item to the owner
 * window. CreateMenu loads the layout, closes the owner's earlier menu, builds the new one and
 * files it in a map keyed by owner window. A chosen action runs Choose, which updates the owner's
 * check map and posts a heap-allocated MenuCmd. Hiding or closing the menu marks it as deleting
 * and queues its deletion for the next turn of the event loop, so a CMenuWnd pointer must not be
 * kept past that.
 */
#include "toolkit/CMenuWnd.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QStyleOptionMenuItem>
#include <QTimer>

#include <cstring>
#include <unordered_map>

#include "toolkit/CDialogBuilder.h"
#include "toolkit/CMarkup.h"
#include "toolkit/CRenderEngine.h"
#include "toolkit/UILog.h"

namespace {

constexpr const char* kTextColorProperty = "velintaTextColor";

// A menu whose items may carry their own text colour (the "textcolor" of the menu layout).
class CMenuView : public QMenu {
public:
    using QMenu::QMenu;

protected:
    void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override
    {
        // The base call fills the whole option first, so the colour below replaces just the text
        // roles of the palette. An item without the property, or a disabled one, keeps what the
        // base chose.
        QMenu::initStyleOption(option, action);
        const QVariant color = action ? action->property(kTextColorProperty) : QVariant();
        if (!color.isValid() || !action->isEnabled())
            return;
        const QColor c = color.value<QColor>();
        for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
            option->palette.setColor(role, c);
    }
};

QIcon MenuIcon(const QString& imageText)
{
    // Each failure gives a null icon: empty text, text that does not parse, or an image that does
    // not load. The item is then shown without a picture.
    TImageInfo info;
    if (imageText.isEmpty() || !CRenderEngine::ParseImageString(imageText, info))
        return QIcon();
    QImage image = CRenderEngine::LoadImage(nullptr, info);
    if (image.isNull())
        return QIcon();
    // An empty source rectangle means the whole image is used.
    if (!info.source.isEmpty())
        image = image.copy(info.source);
    return QIcon(QPixmap::fromImage(image));
}

std::unordered_map<HWND, CMenuWnd*>& OpenMenus()
{
    // Built on first use and shared by the functions here without a lock, which the GUI-thread
    // rule makes enough.
    static std::unordered_map<HWND, CMenuWnd*> menus;
    return menus;
}

// Copies text into a fixed field as UTF-8, cut to whole characters, always terminated.
void CopyField(char* field, size_t size, const QString& text)
{
    QString t = text;
    QByteArray bytes = t.toUtf8();
    // Shortens the text until its bytes and a terminator fit. With size 256 and 100 characters of
    // three bytes each, 300 bytes shrink to 85 characters, 255 bytes, and the last byte stays
    // zero.
    while (static_cast<size_t>(bytes.size()) >= size) {
        t.chop(1);
        bytes = t.toUtf8();
    }
    std::memset(field, 0, size);
    std::memcpy(field, bytes.constData(), static_cast<size_t>(bytes.size()));
}

}  // namespace

CMenuWnd::CMenuWnd(HWND owner, MenuCheckMap* checks) : m_owner(owner), m_checks(checks), m_menu(new CMenuView) {}

// A closed menu lives until its queued deletion, and by then CreateMenu may have filed a newer
// menu under the same owner. The entry is therefore erased only if it still points to this object.
CMenuWnd::~CMenuWnd()
{
    auto it = OpenMenus().find(m_owner);
    if (it != OpenMenus().end() && it->second == this) OpenMenus().erase(it);
    m_menu->deleteLater();
}

CMenuWnd* CMenuWnd::CreateMenu(HWND owner, const QString& layout, const QString& type, const QPoint& screenPt,
                               MenuCheckMap* checks, bool show)
{
    QString error;
    auto markup = CDialogBuilder::LoadMarkup(layout, type, &error);
    if (!markup) {
        toolkit::UILog("CMenuWnd::CreateMenu layout %s: %s", layout.toUtf8().constData(), error.toUtf8().constData());
        return nullptr;
    }
    // Done after the layout has loaded, so a layout that fails leaves the owner's present menu
    // open.
    if (CMenuWnd* old = GetOpenMenu(owner)) old->Close();
    auto* menu = new CMenuWnd(owner, checks);
    const CMarkupNode& root = markup->GetRoot();
    // The Menu element may sit inside a Window root. With another root name, the root itself is
    // taken as the menu.
    if (root.name == "Window") {
        for (const CMarkupNode& child : root.children)
            if (child.name == "Menu") menu->Build(menu->m_menu, child);
    } else {
        menu->Build(menu->m_menu, root);
    }
    // Overwrites the entry of a menu just closed above, whose object is still waiting for
    // deletion.
    OpenMenus()[owner] = menu;
    // The QMenu is the context object, so the connection ends with it.
    QObject::connect(menu->m_menu, &QMenu::aboutToHide, menu->m_menu, [menu] { menu->ScheduleDelete(); });
    if (show) menu->Show(screenPt);
    return menu;
}

void CMenuWnd::FreeMenuCmd(MenuCmd* cmd) { delete cmd; }

CMenuWnd* CMenuWnd::GetOpenMenu(HWND owner)
{
    // A menu that is already closing counts as not open, even while its entry is still in the map.
    auto it = OpenMenus().find(owner);
    return it == OpenMenus().end() || it->second->m_deleting ? nullptr : it->second;
}

void CMenuWnd::CloseAll()
{
    // Works from a copy, since hiding a menu can run handlers that open another one and so change
    // the map.
    std::vector<CMenuWnd*> menus;
    for (auto& [owner, menu] : OpenMenus()) menus.push_back(menu);
    for (CMenuWnd* menu : menus) menu->Close();
}

// Creates one leaf item and wires it to Choose by name. The name is kept as the object name, which
// is what FindItem looks for, and the user data travels in the action's data.
QAction* CMenuWnd::MakeAction(QMenu* menu, const QString& name, const QString& text, const QString& userData,
                              bool checkable, bool checked)
{
    QAction* action = menu->addAction(text);
    action->setObjectName(name);
    action->setData(userData);
    if (checkable) {
        action->setCheckable(true);
        // A tick remembered in the owner's map wins over the layout's "checked" value, which
        // serves as the default for a name not stored yet.
        if (m_checks) {
            auto it = m_checks->find(name);
            if (it != m_checks->end()) checked = it->second;
        }
        action->setChecked(checked);
    }
    QObject::connect(action, &QAction::triggered, m_menu, [this, name] { Choose(name); });
    return action;
}

// Adds the MenuElement children of node to menu in document order and calls itself for nested
// ones. Elements with other names are skipped.
void CMenuWnd::Build(QMenu* menu, const CMarkupNode& node)
{
    for (const CMarkupNode& child : node.children) {
        if (child.name != "MenuElement") continue;
        if (toolkit::ParseBool(child.GetAttributeValue("separator")) || child.GetAttributeValue("line") == "true") {
            menu->addSeparator();
            continue;
        }
        const QString name = child.GetAttributeValue("name");
        const QString text = child.GetAttributeValue("text");
        bool hasChildren = false;
        // A child that is itself a MenuElement makes this item a submenu; children with other
        // names do not.
        for (const CMarkupNode& c : child.children) hasChildren |= c.name == "MenuElement";
        QAction* action = nullptr;
        if (hasChildren) {
            QMenu* sub = new CMenuView(text, menu);
            menu->addMenu(sub);
            // A submenu is named through its menu action, so FindItem, EnableItem and AddItem can
            // address it like a plain item.
            sub->menuAction()->setObjectName(name);
            Build(sub, child);
            action = sub->menuAction();
        } else {
            action = MakeAction(menu, name, text, child.GetAttributeValue("userdata"),
                                toolkit::ParseBool(child.GetAttributeValue("checkable")),
                                toolkit::ParseBool(child.GetAttributeValue("checked")));
        }
        if (child.HasAttribute("icon")) action->setIcon(MenuIcon(child.GetAttributeValue("icon")));
        QColor color;
        if (child.HasAttribute("textcolor") && toolkit::ParseColor(child.GetAttributeValue("textcolor"), color))
            action->setProperty(kTextColorProperty, color);
        if (hasChildren) continue;
        // The attribute is tested for presence first, so an item without it keeps Qt's defaults,
        // enabled and visible.
        if (child.HasAttribute("enabled")) action->setEnabled(toolkit::ParseBool(child.GetAttributeValue("enabled")));
        if (child.HasAttribute("visible")) action->setVisible(toolkit::ParseBool(child.GetAttributeValue("visible")));
    }
}

// findChildren descends through nested menus, so an item is found at whatever depth it sits. With
// duplicate names the first match is returned.
QAction* CMenuWnd::FindItem(const QString& name) const
{
    for (QAction* action : m_menu->findChildren<QAction*>())
        if (action->objectName() == name) return action;
    for (QMenu* sub : m_menu->findChildren<QMenu*>())
        if (sub->menuAction()->objectName() == name) return sub->menuAction();
    return nullptr;
}

bool CMenuWnd::EnableItem(const QString& name, bool enabled)
{
    QAction* action = FindItem(name);
    if (!action) return false;
    action->setEnabled(enabled);
    return true;
}

// Returns false when the named parent does not exist. An empty parent name adds to the top level.
bool CMenuWnd::AddItem(const QString& parentName, const QString& name, const QString& text, const QString& userData)
{
    QMenu* target = m_menu;
    if (!parentName.isEmpty()) {
        QAction* parent = FindItem(parentName);
        if (!parent) return false;
        if (!parent->menu()) {
            // An item that gets children becomes a submenu in its place.
            QMenu* owner = qobject_cast<QMenu*>(parent->parent());
            if (!owner) owner = m_menu;
            QMenu* sub = new CMenuView(parent->text(), owner);
            sub->menuAction()->setObjectName(parent->objectName());
            // The submenu goes in before the old item and the item is then taken out, so the
            // position in the menu is kept.
            owner->insertMenu(parent, sub);
            owner->removeAction(parent);
            parent->setObjectName(QString());   // the submenu's action answers to the name from now on
            parent->deleteLater();
            target = sub;
        } else {
            target = parent->menu();
        }
    }
    MakeAction(target, name, text, userData, false, false);
    return true;
}

void CMenuWnd::Show(const QPoint& screenPt) { m_menu->popup(screenPt); }

// For a visible menu the hide already schedules the deletion and the second call does nothing. For
// a menu created with show set to false, the direct call is what frees it.
void CMenuWnd::Close()
{
    if (m_menu->isVisible()) m_menu->hide();   // aboutToHide schedules the deletion
    ScheduleDelete();
}

void CMenuWnd::ScheduleDelete()
{
    // Hiding and an explicit Close may both arrive here; the flag keeps the object from being
    // deleted twice.
    if (m_deleting) return;
    m_deleting = true;
    // After the triggered action has run (it follows the hide).
    QTimer::singleShot(0, [this] { delete this; });
}

bool CMenuWnd::Choose(const QString& name)
{
    QAction* action = FindItem(name);
    if (!action || !action->isEnabled()) return false;
    // Qt flips a checkable action before it emits triggered, so isChecked is already the new state
    // here. A direct call to Choose does not flip it and stores the state as it stands.
    if (action->isCheckable() && m_checks) (*m_checks)[name] = action->isChecked();
    auto* cmd = new MenuCmd;
    CopyField(cmd->szName, sizeof(cmd->szName), name);
    CopyField(cmd->szUserData, sizeof(cmd->szUserData), action->data().toString());
    CopyField(cmd->szText, sizeof(cmd->szText), action->text());
    cmd->bChecked = action->isChecked();
    // After a successful post the receiver owns cmd and returns it through FreeMenuCmd. When the
    // post fails it is still owned here and is deleted.
    if (!platform::PostMessage(m_owner, WM_MENUCLICK, 0, reinterpret_cast<LPARAM>(cmd), [cmd] { delete cmd; })) {
        delete cmd;
        return false;
    }
    return true;
}
