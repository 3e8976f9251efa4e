/*
 * Reads XML into a tree of CMarkupNode holding element names and attributes; text content is
 * dropped. Load streams the document, with a stack of open elements deciding where each new node
 * goes, and the attribute lookups ignore case and take the first match.
 */
#include "toolkit/CMarkup.h"

#include <QXmlStreamReader>

QString CMarkupNode::GetAttributeValue(const QString& attr) const
{
    for (const auto& [name, value] : attributes)
        if (name.compare(attr, Qt::CaseInsensitive) == 0) return value;
    // A missing attribute and an empty one both give an empty string; HasAttribute tells them
    // apart.
    return QString();
}

bool CMarkupNode::HasAttribute(const QString& attr) const
{
    for (const auto& [name, value] : attributes)
        if (name.compare(attr, Qt::CaseInsensitive) == 0) return true;
    return false;
}

bool CMarkup::Load(const QByteArray& xml)
{
    m_valid = false;
    m_root = CMarkupNode();
    QXmlStreamReader reader(xml);
    std::vector<CMarkupNode*> stack;
    bool haveRoot = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            CMarkupNode* node = nullptr;
            if (stack.empty()) {
                if (haveRoot) break;
                haveRoot = true;
                node = &m_root;
            } else {
                // Growing children can move only finished siblings, already popped, so the
                // pointers on the stack stay valid.
                stack.back()->children.emplace_back();
                node = &stack.back()->children.back();
            }
            node->name = reader.name().toString();
            for (const QXmlStreamAttribute& a : reader.attributes())
                node->attributes.emplace_back(a.name().toString(), a.value().toString());
            stack.push_back(node);
        } else if (reader.isEndElement()) {
            if (!stack.empty()) stack.pop_back();
        }
    }
    if (reader.hasError()) {
        m_error = reader.errorString() + QString(" at line %1").arg(reader.lineNumber());
        return false;
    }
    if (!haveRoot) {
        m_error = "empty document";
        return false;
    }
    m_valid = true;
    return true;
}
