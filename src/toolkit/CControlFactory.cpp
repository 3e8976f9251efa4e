/*
 * Keeps one program-wide map from element name to creator function; registering a name again
 * replaces its creator, and creating an unknown name gives null.
 */
#include "toolkit/CControlFactory.h"

#include <map>

namespace {

std::map<QString, CControlFactory::Creator>& Creators()
{
    static std::map<QString, CControlFactory::Creator> creators;
    return creators;
}

}  // namespace

void CControlFactory::Register(const QString& elementName, Creator creator)
{
    Creators()[elementName] = std::move(creator);
}


CControlUI* CControlFactory::Create(const QString& elementName)
{
    auto it = Creators().find(elementName);
    return it == Creators().end() ? nullptr : it->second();
}
