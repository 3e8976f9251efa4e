/*
 * Checks how CVLTFaceList turns an XML text into a grid layout and a list of faces looked up by
 * id. The first test loads the program's own list and compares it with the pictures staged by the
 * build; the others use small documents to fix what is accepted, what is skipped and what a reload
 * keeps. LoadFromText returns 1 for a document that parses and 0 for one that does not.
 */
#include "data/CVLTFaceList.h"

#include <gtest/gtest.h>

#include "platform/Cp936.h"
#include "support/TestSupport.h"

namespace {

std::string ProgramFaceList()
{
    return testing_support::ReadFile(testing_support::SourceDir() + "/resources/xml/336.xml");
}

}  // namespace

// The grid of 7 rows and 15 columns has exactly 105 cells, with ids from 0 to 104. Tips are held
// in GBK and converted to UTF-8 here to match the literals.
TEST(CVLTFaceList, TheProgramsListHas105EmoticonsWithTheirPictures)
{
    CVLTFaceList list;
    ASSERT_EQ(list.LoadFromText("/prog/users", ProgramFaceList()), 1);
    EXPECT_EQ(list.m_nRow, 7);
    EXPECT_EQ(list.m_nCol, 15);
    EXPECT_EQ(list.m_nItemWidth, 28);
    EXPECT_EQ(list.m_nItemHeight, 28);
    EXPECT_EQ(list.m_nZoomWidth, 84);
    EXPECT_EQ(list.m_nZoomHeight, 84);
    ASSERT_EQ(list.m_arrFaceInfo.size(), 105u);
    CVLTFaceInfo* last = list.GetFace(104);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(platform::GbkToUtf8Std(last->m_strTip), "/右太极");
    EXPECT_EQ(last->m_strFileName, "/prog/users/System/Face/104.gif");
    EXPECT_EQ(platform::GbkToUtf8Std(list.GetFace(0)->m_strTip), "/微笑");
    EXPECT_EQ(list.GetFace(105), nullptr);
    // Finding rfind at position 0 means that the file starts with the GIF signature, so a missing
    // or empty picture fails as well.
    for (int i = 0; i < 105; ++i) {
        ASSERT_NE(list.GetFace(i), nullptr) << i;
        EXPECT_TRUE(testing_support::ReadFile(testing_support::BinaryDir() + "/resource-archive/stage" + "/Face/" +
                                              std::to_string(i) + ".gif").rfind("GIF89a", 0) == 0) << i;
    }
}

TEST(CVLTFaceList, DocumentsOfOtherShapes)
{
    // A result of 1 says only that the XML was well formed: another root element also gives 1, but
    // no faces and no layout. Only direct children of the root count, a face without any attribute
    // is skipped, and a number that cannot be read becomes 0.
    const struct {
        const char* name;
        const char* xml;
        int result;
        std::size_t faces;
        int row;
    } cases[] = {
        {"root not FaceList", "<Other row='3'><face id='1' tip='t' file='f'/></Other>", 1, 0, 0},
        {"names without case", "<facelist ROW='2' row='3'><FACE id='4' tip='a' file='/x'/></facelist>", 1, 1, 3},
        {"missing and non-numeric", "<FaceList row='x' col='5'><face tip='a'/><face id='z9'/></FaceList>", 1, 2, 0},
        {"face without attributes", "<FaceList row='1'><face/><face id='2'/></FaceList>", 1, 1, 1},
        {"grandchildren are not faces", "<FaceList row='1'><g><face id='2'/></g></FaceList>", 1, 0, 1},
        {"not XML", "<FaceList row='1'", 0, 0, 0},
        {"empty", "", 0, 0, 0},
    };
    for (const auto& c : cases) {
        CVLTFaceList list;
        EXPECT_EQ(list.LoadFromText("P", c.xml), c.result) << c.name;
        EXPECT_EQ(list.m_arrFaceInfo.size(), c.faces) << c.name;
        EXPECT_EQ(list.m_nRow, c.row) << c.name;
    }
    CVLTFaceList list;
    // One attribute of any kind is enough to keep a face. Both end up with id 0, so ids need not
    // be unique.
    list.LoadFromText("P", "<FaceList row='1'><face tip='a'/><face id='z9'/></FaceList>");
    EXPECT_EQ(list.m_arrFaceInfo[0]->m_nID, 0);    // missing id reads as 0
    EXPECT_EQ(list.m_arrFaceInfo[1]->m_nID, 0);
    EXPECT_EQ(list.m_arrFaceInfo[1]->m_strTip, "");
}

TEST(CVLTFaceList, ReloadReplacesAndFirstMatchWins)
{
    CVLTFaceList list;
    ASSERT_EQ(list.LoadFromText("P", "<FaceList row='1'><face id='1' tip='a' file='/1'/>"
                                     "<face id='1' tip='b' file='/2'/></FaceList>"), 1);
    EXPECT_EQ(list.GetFace(1)->m_strTip, "a");
    ASSERT_EQ(list.LoadFromText("P", ProgramFaceList()), 1);
    // Loading twice must still leave 105 faces, not 210.
    ASSERT_EQ(list.LoadFromText("P", ProgramFaceList()), 1);
    EXPECT_EQ(list.m_arrFaceInfo.size(), 105u);
    // A document that does not parse leaves the list as it was.
    EXPECT_EQ(list.LoadFromText("P", "<FaceList"), 0);
    EXPECT_EQ(list.m_arrFaceInfo.size(), 105u);
    // Clear resets the layout numbers along with the faces.
    list.Clear();
    EXPECT_EQ(list.m_arrFaceInfo.size(), 0u);
    EXPECT_EQ(list.m_nZoomWidth, 0);
}
