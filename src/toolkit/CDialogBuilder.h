// CDialogBuilder — builds a control tree from a layout of our XML dialect (see resources/layouts/README.md).
// A layout is found by its number ("311" with type "XML" is the embedded resource layouts/311.xml), by an
// embedded name, by a file path, or given as XML text (starting with '<'). The root <Window> element sets
// the window's size, caption area, fonts (<Font>) and default attribute lists (<Default>); its first
// control element is the root of the tree. Each element is made by the builder callback (the window's
// CreateControl) first, then by the toolkit's own kinds, then by kinds registered with CControlFactory;
// an unknown element is skipped (and logged through the toolkit's log hook). <Include source="id"/> builds
// another layout in place. The parse is kept, so Create can be called again to make another copy (row
// layouts).
//
// Threads: GUI thread only (it makes controls and sets up the paint manager).
#pragma once

#include <QString>

#include <memory>

#include "toolkit/CMarkup.h"

class CControlUI;
class CPaintManagerUI;

class IDialogBuilderCallback {
public:
    virtual ~IDialogBuilderCallback() = default;
    // A control for an element name the toolkit does not know (or wants replaced), or null.
    virtual CControlUI* CreateControl(const QString& className) = 0;
};

class CDialogBuilder {
public:
    // Parses (once) and builds. Null when the layout cannot be found or parsed, or holds no control.
    CControlUI* Create(const QString& xml, const QString& type = QString(), IDialogBuilderCallback* callback = nullptr,
                       CPaintManagerUI* manager = nullptr, CControlUI* parent = nullptr);
    // Builds again from the kept parse.
    CControlUI* Create(IDialogBuilderCallback* callback = nullptr, CPaintManagerUI* manager = nullptr,
                       CControlUI* parent = nullptr);
    const CMarkup* GetMarkup() const { return m_markup.get(); }
    QString GetLastError() const { return m_error; }

    // The XML bytes of a layout reference, or empty when there is none. Parsed layouts of embedded
    // resources are cached for the process, so building a row layout many times parses it once.
    static QByteArray LoadLayoutBytes(const QString& xml, const QString& type);
    static std::shared_ptr<const CMarkup> LoadMarkup(const QString& xml, const QString& type, QString* error);

    // The toolkit's own element names ("Button", "VerticalLayout", ...): a new control or null.
    static CControlUI* CreateBuiltinControl(const QString& className);

private:
    // Builds the elements nodes[0..count) into parent (one root when there is no parent).
    CControlUI* ParseNodes(const CMarkupNode* nodes, size_t count, CControlUI* parent, IDialogBuilderCallback* callback,
                           CPaintManagerUI* manager);
    void ApplyWindowAttributes(const CMarkupNode& root, CPaintManagerUI* manager);

    std::shared_ptr<const CMarkup> m_markup;
    QString m_error;
};
