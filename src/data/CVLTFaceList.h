// CVLTFaceList — the emoticon list: the geometry of the picker's grid (rows, columns, cell and preview
// sizes) and the emoticons in document order, each a CVLTFaceInfo (number, tip, picture file).
//
// Loaded after each log-in from the program's embedded XML document "xml/<number>.xml" (336); tips are
// handed out in GBK, picture files are the prefix given to Load followed by the document's file text.
//
// Ownership: the list owns its emoticons; callers hold plain pointers that live until the next Load or
// Clear. Threads: loaded and cleared by the data manager's owner thread; read by the GUI thread after.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CVLTFaceInfo {
public:
    virtual ~CVLTFaceInfo() = default;

    int m_nID = -1;                 // the number used in chat texts
    std::string m_strTip;           // GBK
    std::string m_strFileName;      // full path of the picture
};

class CVLTFaceList {
public:
    static constexpr int kFaceListResource = 336;

    virtual ~CVLTFaceList() = default;

    // 1 when the document was found, parsed and has a root element (also when the root is not
    // "FaceList": the list then stays empty); 0 otherwise, the list unchanged.
    int Load(const std::string& prefix, int resourceNumber);
    // The same from the document's UTF-8 text.
    int LoadFromText(const std::string& prefix, std::string_view xml);
    void Clear();
    // The first emoticon with that number, or nullptr.
    CVLTFaceInfo* GetFace(int id) const;

    int m_nRow = 0;
    int m_nCol = 0;
    int m_nItemWidth = 0;
    int m_nItemHeight = 0;
    int m_nZoomWidth = 0;
    int m_nZoomHeight = 0;
    std::vector<std::unique_ptr<CVLTFaceInfo>> m_arrFaceInfo;
};
