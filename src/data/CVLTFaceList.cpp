/*
 * Builds a list of faces, with the grid and zoom sizes, from an XML resource or from XML text.
 * Expat callbacks first collect the root and its direct children in a ParseState; only after a
 * successful parse are the old contents cleared and the collected elements turned into members.
 * Attributes stay UTF-8 until then, and tips and file names are stored as GBK. The list owns its
 * faces, and lookups hand out plain pointers into it.
 */
#include "data/CVLTFaceList.h"

#include <expat.h>
#include <strings.h>

#include <cstdlib>
#include <map>

#include "foundation/CQDLogManager.h"
#include "platform/Cp936.h"
#include "platform/Resource.h"

namespace {

// Holds copies, because expat's name and attribute strings are valid only during the callback.
struct Element {
    std::string name;
    std::map<std::string, std::string> attributes;
};

// What the walk keeps: the root and its direct children, attributes in UTF-8.
struct ParseState {
    // Number of open elements: 1 inside the root, 2 inside one of its children.
    int depth = 0;
    bool haveRoot = false;
    Element root;
    std::vector<Element> children;
};

void OnStart(void* user, const XML_Char* name, const XML_Char** attrs)
{
    auto* st = static_cast<ParseState*>(user);
    ++st->depth;
    // Tested after the increment, since OnEnd decrements for deeper elements too and the count
    // must balance.
    if (st->depth > 2)
        return;
    Element e;
    e.name = name;
    // Expat passes names and values alternately in one array that ends with a null pointer.
    for (int i = 0; attrs[i] != nullptr && attrs[i + 1] != nullptr; i += 2)
        e.attributes.emplace(attrs[i], attrs[i + 1]);
    if (st->depth == 1) {
        st->haveRoot = true;
        st->root = std::move(e);
    } else {
        st->children.push_back(std::move(e));
    }
}

void OnEnd(void* user, const XML_Char*)
{
    --static_cast<ParseState*>(user)->depth;
}

// A missing or non-numeric attribute reads as 0, like the toolkit's integer attributes.
int IntAttribute(const Element& e, const char* key)
{
    auto it = e.attributes.find(key);
    return it == e.attributes.end() ? 0 : std::atoi(it->second.c_str());
}

std::string TextAttribute(const Element& e, const char* key)
{
    auto it = e.attributes.find(key);
    return it == e.attributes.end() ? std::string() : it->second;
}

}  // namespace

// A missing resource returns 0 and leaves the present list untouched.
int CVLTFaceList::Load(const std::string& prefix, int resourceNumber)
{
    auto bytes = platform::GetResource("xml/" + std::to_string(resourceNumber) + ".xml");
    if (bytes.empty()) {
        CQDLogManager::WriteLog(1, "CVLTFaceList::Load resource %d not found", resourceNumber);
        return 0;
    }
    return LoadFromText(prefix, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Returns 0 when parsing fails, with the old list kept. Well-formed XML returns 1 even if its root
// is not a FaceList, and the list is then empty.
int CVLTFaceList::LoadFromText(const std::string& prefix, std::string_view xml)
{
    ParseState st;
    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (parser == nullptr)
        return 0;
    XML_SetUserData(parser, &st);
    XML_SetElementHandler(parser, &OnStart, &OnEnd);
    // The final argument 1 marks this as the whole document, so an element left open counts as an
    // error.
    bool parsed = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), 1) == XML_STATUS_OK;
    if (!parsed)
        CQDLogManager::WriteLog(1, "CVLTFaceList::Load parse error at line %lu",
                                static_cast<unsigned long>(XML_GetCurrentLineNumber(parser)));
    XML_ParserFree(parser);
    if (!parsed)
        return 0;

    Clear();
    if (!st.haveRoot)
        return 0;
    if (strcasecmp(st.root.name.c_str(), "FaceList") != 0 || st.root.attributes.empty())
        return 1;
    m_nRow = IntAttribute(st.root, "row");
    m_nCol = IntAttribute(st.root, "col");
    m_nItemWidth = IntAttribute(st.root, "item_width");
    m_nItemHeight = IntAttribute(st.root, "item_height");
    m_nZoomWidth = IntAttribute(st.root, "zoom_width");
    m_nZoomHeight = IntAttribute(st.root, "zoom_height");
    for (const Element& child : st.children) {
        if (strcasecmp(child.name.c_str(), "face") != 0 || child.attributes.empty())
            continue;
        auto face = std::make_unique<CVLTFaceInfo>();
        face->m_nID = IntAttribute(child, "id");
        face->m_strTip = platform::Utf8StdToGbk(TextAttribute(child, "tip"));
        // The prefix is joined as it is and must bring its own separator: "face/" and "1.gif" give
        // "face/1.gif".
        face->m_strFileName = prefix + platform::Utf8StdToGbk(TextAttribute(child, "file"));
        m_arrFaceInfo.push_back(std::move(face));
    }
    return 1;
}

void CVLTFaceList::Clear()
{
    m_nRow = m_nCol = m_nItemWidth = m_nItemHeight = m_nZoomWidth = m_nZoomHeight = 0;
    m_arrFaceInfo.clear();
}

// With duplicate ids the first face in document order wins. The pointer stays owned by the list
// and dangles after Clear or a successful reload.
CVLTFaceInfo* CVLTFaceList::GetFace(int id) const
{
    for (const auto& face : m_arrFaceInfo)
        if (face->m_nID == id)
            return face.get();
    return nullptr;
}
