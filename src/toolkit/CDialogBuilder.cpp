/*
 * Turns layout XML into a tree of controls. LoadMarkup finds and parses the text, keeping embedded
 * layouts in a shared cache; Create then applies the window's attributes, fonts and defaults when
 * there is no parent, and ParseNodes walks the elements recursively, making each control, setting
 * its attributes, filling it with its children and adding it to the parent. The defaults have to
 * reach the manager before the walk, because they are read for each element made. Include elements
 * run a nested builder on the same parent.
 */
#include "toolkit/CDialogBuilder.h"

#include <QFile>

#include <map>

#include "platform/Resource.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CCheckBoxEXUI.h"
#include "toolkit/CCheckBoxUI.h"
#include "toolkit/CComboUI.h"
#include "toolkit/CContainerUI.h"
#include "toolkit/CControlFactory.h"
#include "toolkit/CEditUI.h"
#include "toolkit/CHorizontalLayoutUI.h"
#include "toolkit/CLabelUI.h"
#include "toolkit/CListContainerElementUI.h"
#include "toolkit/CListLabelElementUI.h"
#include "toolkit/CListUI.h"
#include "toolkit/COptionUI.h"
#include "toolkit/CPaintManagerUI.h"
#include "toolkit/CProgressUI.h"
#include "toolkit/CRichEditUI.h"
#include "toolkit/CTabLayoutUI.h"
#include "toolkit/CTextUI.h"
#include "toolkit/CTreeNodeUI.h"
#include "toolkit/CTreeViewUI.h"
#include "toolkit/CCanvasUI.h"
#include "toolkit/CGifAnimUI.h"
#include "toolkit/CVerticalLayoutUI.h"
#include "toolkit/UILog.h"

namespace {

// Entries are never removed, so a cached layout lives until the program ends; builders share it as
// const.
std::map<QString, std::shared_ptr<const CMarkup>>& MarkupCache()
{
    static std::map<QString, std::shared_ptr<const CMarkup>> cache;
    return cache;
}

QByteArray ResourceBytes(const QString& name)
{
    auto bytes = platform::GetResource(name.toStdString());
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

}  // namespace

QByteArray CDialogBuilder::LoadLayoutBytes(const QString& xml, const QString& type)
{
    if (xml.trimmed().startsWith('<')) return xml.toUtf8();
    // With type XML the name has one fixed place, 210 giving layouts/210.xml, and nothing else is
    // tried; otherwise the search runs from embedded layouts to other resources and last to a file
    // on disk.
    if (type.compare(QLatin1String("XML"), Qt::CaseInsensitive) == 0) return ResourceBytes("layouts/" + xml + ".xml");
    if (platform::HasResource(("layouts/" + xml).toStdString())) return ResourceBytes("layouts/" + xml);
    if (platform::HasResource(("layouts/" + xml + ".xml").toStdString())) return ResourceBytes("layouts/" + xml + ".xml");
    if (platform::HasResource(xml.toStdString())) return ResourceBytes(xml);
    QFile file(xml);
    if (file.open(QIODevice::ReadOnly)) return file.readAll();
    return QByteArray();
}

std::shared_ptr<const CMarkup> CDialogBuilder::LoadMarkup(const QString& xml, const QString& type, QString* error)
{
    const bool isText = xml.trimmed().startsWith('<');
    // Repeats the first lookups of LoadLayoutBytes and has to change with them. A plain resource
    // or a disk file does not count as embedded, so it is read and parsed anew on each call.
    const bool embedded = !isText && (type.compare(QLatin1String("XML"), Qt::CaseInsensitive) == 0 ||
                                      platform::HasResource(("layouts/" + xml).toStdString()) ||
                                      platform::HasResource(("layouts/" + xml + ".xml").toStdString()));
    // The type is upper-cased because it is compared without regard to case: xml and XML both give
    // XML:210 for layout 210.
    const QString key = type.toUpper() + ":" + xml;
    if (embedded) {
        auto it = MarkupCache().find(key);
        if (it != MarkupCache().end()) return it->second;
    }
    const QByteArray bytes = LoadLayoutBytes(xml, type);
    if (bytes.isEmpty()) {
        if (error) *error = "layout not found";
        return nullptr;
    }
    auto markup = std::make_shared<CMarkup>();
    if (!markup->Load(bytes)) {
        if (error) *error = markup->GetLastError();
        return nullptr;
    }
    // Stored only after a successful parse, so a failed layout is tried again next time.
    if (embedded) MarkupCache()[key] = markup;
    return markup;
}

CControlUI* CDialogBuilder::CreateBuiltinControl(const QString& c)
{
    if (c == QLatin1String("Control")) return new CControlUI;
    if (c == QLatin1String("Container")) return new CContainerUI;
    if (c == QLatin1String("VerticalLayout")) return new CVerticalLayoutUI;
    if (c == QLatin1String("HorizontalLayout")) return new CHorizontalLayoutUI;
    if (c == QLatin1String("TabLayout")) return new CTabLayoutUI;
    if (c == QLatin1String("Label")) return new CLabelUI;
    if (c == QLatin1String("Text")) return new CTextUI;
    if (c == QLatin1String("Button")) return new CButtonUI;
    if (c == QLatin1String("Option")) return new COptionUI;
    if (c == QLatin1String("CheckBox")) return new CCheckBoxUI;
    if (c == QLatin1String("CheckBoxEX")) return new CCheckBoxEXUI;
    if (c == QLatin1String("Progress")) return new CProgressUI;
    if (c == QLatin1String("Edit")) return new CEditUI;
    if (c == QLatin1String("RichEdit")) return new CRichEditUI;
    if (c == QLatin1String("Combo")) return new CComboUI;
    if (c == QLatin1String("List")) return new CListUI;
    if (c == QLatin1String("ListHeader")) return new CListHeaderUI;
    if (c == QLatin1String("ListHeaderItem")) return new CListHeaderItemUI;
    if (c == QLatin1String("ListLabelElement")) return new CListLabelElementUI;
    if (c == QLatin1String("ListContainerElement")) return new CListContainerElementUI;
    if (c == QLatin1String("TreeView")) return new CTreeViewUI;
    if (c == QLatin1String("TreeNode")) return new CTreeNodeUI;
    if (c == QLatin1String("GifAnim")) return new CGifAnimUI;
    if (c == QLatin1String("Canvas")) return new CCanvasUI;
    return nullptr;
}

void CDialogBuilder::ApplyWindowAttributes(const CMarkupNode& root, CPaintManagerUI* manager)
{
    if (!manager) return;
    for (const auto& [name, value] : root.attributes) manager->SetWindowAttribute(name, value);
    for (const CMarkupNode& child : root.children) {
        if (child.name == "Font") {
            // A font without an id takes the current number of fonts as its id, 3 when three are
            // there.
            const int id = child.HasAttribute("id") ? child.GetAttributeValue("id").toInt() : manager->GetFontCount();
            manager->AddFont(id, child.GetAttributeValue("name"), child.GetAttributeValue("size").toInt(),
                             toolkit::ParseBool(child.GetAttributeValue("bold")),
                             toolkit::ParseBool(child.GetAttributeValue("underline")),
                             toolkit::ParseBool(child.GetAttributeValue("italic")),
                             toolkit::ParseBool(child.GetAttributeValue("default")));
        } else if (child.name == "Default") {
            manager->AddDefaultAttributeList(child.GetAttributeValue("name"), child.GetAttributeValue("value"));
        }
    }
}

CControlUI* CDialogBuilder::Create(const QString& xml, const QString& type, IDialogBuilderCallback* callback,
                                   CPaintManagerUI* manager, CControlUI* parent)
{
    m_error.clear();
    m_markup = LoadMarkup(xml, type, &m_error);
    if (!m_markup) {
        // xml may be a whole layout text, so only its first 64 characters are logged.
        toolkit::UILog("CDialogBuilder::Create layout %s: %s", xml.left(64).toUtf8().constData(),
                       m_error.toUtf8().constData());
        return nullptr;
    }
    return Create(callback, manager, parent);
}

CControlUI* CDialogBuilder::Create(IDialogBuilderCallback* callback, CPaintManagerUI* manager, CControlUI* parent)
{
    if (!m_markup) return nullptr;
    const CMarkupNode& root = m_markup->GetRoot();
    if (root.name == "Window") {
        // An included or row layout built under a parent leaves the window's attributes, fonts and
        // defaults as they are.
        if (!parent) ApplyWindowAttributes(root, manager);
        return ParseNodes(root.children.data(), root.children.size(), parent, callback, manager);
    }
    // A layout whose root is a control (a row layout).
    return ParseNodes(&root, 1, parent, callback, manager);
}

CControlUI* CDialogBuilder::ParseNodes(const CMarkupNode* nodes, size_t count, CControlUI* parent,
                                       IDialogBuilderCallback* callback, CPaintManagerUI* manager)
{
    CControlUI* first = nullptr;
    // The cast from a void pointer adjusts nothing, so GetInterface must have answered an exact
    // CContainerUI pointer. Null means the parent cannot hold children.
    auto* container = parent ? static_cast<CContainerUI*>(parent->GetInterface("Container")) : nullptr;
    for (size_t n = 0; n < count; ++n) {
        const CMarkupNode& child = nodes[n];
        const QString& cls = child.name;
        if (cls == QLatin1String("Font") || cls == QLatin1String("Default") || cls == QLatin1String("Image")) continue;
        if (cls == QLatin1String("Include")) {
            // Clamped to one or more: 0 or unreadable text still includes the layout once, 3
            // includes it three times.
            const int count = child.HasAttribute("count") ? std::max(1, child.GetAttributeValue("count").toInt()) : 1;
            const QString source = child.GetAttributeValue("source");
            for (int i = 0; i < count; ++i) {
                CDialogBuilder nested;
                // A source such as 210 is taken as a layout number and looked up with type XML.
                const bool isNumber = !source.isEmpty() && source.toInt() > 0;
                // The nested builder adds to parent itself, so the result must not be added again;
                // it only serves as a candidate for first.
                CControlUI* made = nested.Create(source, isNumber ? QString("XML") : QString(), callback, manager, parent);
                if (!first) first = made;
            }
            continue;
        }
        CControlUI* control = callback ? callback->CreateControl(cls) : nullptr;
        if (!control) control = CreateBuiltinControl(cls);
        if (!control) control = CControlFactory::Create(cls);
        if (!control) {
            toolkit::UILog("CDialogBuilder::ParseNodes unknown element %s", cls.toUtf8().constData());
            continue;
        }
        if (manager) {
            // The manager is needed before any attribute is set, since SetName registers with it.
            // The false holds back DoInit, as the control has no attributes, children or parent
            // yet.
            control->SetManager(manager, nullptr, false);
            const QString defaults = manager->GetDefaultAttributeList(cls);
            if (!defaults.isEmpty()) control->ApplyAttributeList(defaults);
        }
        // Set after the defaults so that the element's own values win.
        for (const auto& [name, value] : child.attributes) control->SetAttribute(name, value);
        // The children go in before the control joins its parent, so Add receives a complete
        // subtree.
        if (!child.children.empty()) ParseNodes(child.children.data(), child.children.size(), control, callback, manager);
        if (container) {
            container->Add(control);
        } else if (parent) {
            // A parent that is not a container (e.g. a tree node's own slot) cannot hold children.
            toolkit::UILog("CDialogBuilder::ParseNodes %s cannot hold %s", parent->GetClass().toUtf8().constData(),
                           cls.toUtf8().constData());
            // The control has no owner yet, so it is freed here, and its destructor takes it out
            // of the manager's registries.
            delete control;
            continue;
        }
        if (!first) first = control;
        // Without a parent nothing would own further controls, so building stops at the first one.
        if (!parent) break;   // one root
    }
    return first;
}
