// CMarkup — a parsed layout: the XML text read once into a small tree of elements with their attributes
// in document order, so that a row layout can be built many times without parsing it again.
//
// Threads: a parsed tree is read-only and may be shared; parsing itself runs anywhere.
#pragma once

#include <QString>

#include <memory>
#include <utility>
#include <vector>

struct CMarkupNode {
    QString name;
    std::vector<std::pair<QString, QString>> attributes;
    std::vector<CMarkupNode> children;

    QString GetAttributeValue(const QString& attr) const;
    bool HasAttribute(const QString& attr) const;
};

class CMarkup {
public:
    // Parses UTF-8 XML; false (with GetLastError) on malformed text or an empty document.
    bool Load(const QByteArray& xml);
    const CMarkupNode& GetRoot() const { return m_root; }
    QString GetLastError() const { return m_error; }

private:
    CMarkupNode m_root;
    bool m_valid = false;
    QString m_error;
};
