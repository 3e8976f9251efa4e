// The tree view: node rows in list order, expanding and collapsing, removal of a branch, and dragging a
// node onto another ("enddrag").
#include "toolkit/CTreeViewUI.h"

#include <gtest/gtest.h>

#include "toolkit/CTreeNodeUI.h"
#include "toolkit/ToolkitTestSupport.h"

using namespace toolkit_test;

namespace {

// Runs a tree view inside a real window and checks it through the rows it lists, the visibility of
// its nodes and the notifications the window records. SetUp builds a fresh window from
// test/tree.xml for each test, so a test may add or remove nodes without disturbing the next.
// Nodes are looked up by name through the window rather than kept, while Drag plays a whole mouse
// gesture and leaves what it saw midway in dragBoxShown and dragText for the test to check
// afterwards.
struct TreeFixture : ::testing::Test {
    void SetUp() override
    {
        App();
        window = new RecordingWindow("test/tree.xml");
        CreateShown(*window);
        tree = static_cast<CTreeViewUI*>(window->Find("GroupTree"));
        ASSERT_NE(tree, nullptr);
    }
    void TearDown() override
    {
        // gtest calls TearDown even when the ASSERT in SetUp fails; window is already set by then,
        // so the close still has its object.
        window->Close(0);
        Pump(150);
    }
    CTreeNodeUI* Node(const char* name) { return static_cast<CTreeNodeUI*>(window->Find(name)); }
    // Lists hidden rows too: F3 appears here while its collapsed parent G2 keeps it invisible.
    std::vector<QString> Rows()
    {
        std::vector<QString> names;
        for (int i = 0; i < tree->GetCount(); ++i) names.push_back(tree->GetItemAt(i)->GetName());
        return names;
    }
    // Both points are in widget coordinates. sendEvent delivers each event before returning, so
    // the state read between two sends is that of the unfinished drag.
    void Drag(const QPoint& from, const QPoint& to)
    {
        QWidget* w = window->GetWidget();
        // button is the one that changed and buttons those held afterwards: Left/Left for the
        // press, none/Left for a move, Left/none for the release.
        auto send = [&](QEvent::Type type, const QPoint& pt, Qt::MouseButton button, Qt::MouseButtons buttons) {
            QMouseEvent e(type, QPointF(pt), QPointF(w->mapToGlobal(pt)), button, buttons, Qt::NoModifier);
            QApplication::sendEvent(w, &e);
        };
        send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        const QPoint mid = (from + to) / 2;
        send(QEvent::MouseMove, mid, Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        // Must be read before the release, after which the box is expected to be hidden again.
        dragBoxShown = window->Find("DragBox")->IsVisible();
        dragText = window->Find("DragText")->GetText();
        send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    }
    RecordingWindow* window = nullptr;
    CTreeViewUI* tree = nullptr;
    bool dragBoxShown = false;
    QString dragText;
};

}  // namespace

TEST_F(TreeFixture, NodesAreRowsInTreeOrderAndCollapseHidesChildren)
{
    EXPECT_EQ(Rows(), (std::vector<QString>{"G1", "F1", "F2", "G2", "F3"}));
    CTreeNodeUI* g1 = Node("G1");
    EXPECT_EQ(g1->GetCountChild(), 2);
    EXPECT_EQ(g1->GetChildNode(1), Node("F2"));
    EXPECT_EQ(Node("F2")->GetParentNode(), g1);
    EXPECT_EQ(Node("F2")->GetTreeLevel(), 1);
    EXPECT_TRUE(g1->IsExpanded());
    EXPECT_TRUE(Node("F1")->IsVisible());
    EXPECT_FALSE(Node("G2")->IsExpanded());
    EXPECT_FALSE(Node("F3")->IsVisible());
    // The folder button expands (checked = expanded).
    Node("G2")->GetFolderButton()->SetCheck(true);
    EXPECT_TRUE(Node("F3")->IsVisible());
    tree->SetItemExpand(false, g1);
    EXPECT_FALSE(Node("F1")->IsVisible());
    // A new child goes after its parent's other children, also at a position.
    auto* f4 = new CTreeNodeUI;
    f4->SetName("F4");
    f4->SetText("赵六");
    ASSERT_TRUE(g1->Add(f4));
    auto* f0 = new CTreeNodeUI;
    f0->SetName("F0");
    // Position 0 counts among G1's children, so F0 becomes row 1 of the tree, right below G1.
    ASSERT_TRUE(g1->AddAt(f0, 0));
    EXPECT_EQ(Rows(), (std::vector<QString>{"G1", "F0", "F1", "F2", "F4", "G2", "F3"}));
    EXPECT_FALSE(f4->IsVisible());   // the parent is collapsed
    // Removing a group removes its branch.
    tree->Remove(g1);
    Pump(5);
    EXPECT_EQ(Rows(), (std::vector<QString>{"G2", "F3"}));
    EXPECT_EQ(window->Find("F1"), nullptr);
}

TEST_F(TreeFixture, DraggingANodeOntoAnotherSendsEndDrag)
{
    tree->SetDragImage(window->Find("DragBox"));
    Node("G2")->Expand(true);
    // Expanding G2 changes the rows, so the layout is brought up to date before GetPos supplies
    // the drag's points.
    window->Manager().UpdateLayout();
    const QPoint from = Node("F1")->GetPos().center();
    const QPoint to = Node("G2")->GetPos().center();
    Drag(from, to);
    EXPECT_TRUE(dragBoxShown);
    EXPECT_EQ(dragText, QString::fromUtf8("张三"));
    EXPECT_FALSE(window->Find("DragBox")->IsVisible());
    const auto ends = window->Of("enddrag");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].sender, "GroupTree");
    // wParam carries the node dropped on, lParam the node dragged.
    EXPECT_EQ(reinterpret_cast<CControlUI*>(ends[0].wParam), Node("G2"));
    EXPECT_EQ(reinterpret_cast<CControlUI*>(ends[0].lParam), Node("F1"));
    // A plain click does not drag.
    window->notes.clear();
    ClickControl(*window, Node("F2"));
    EXPECT_TRUE(window->Of("enddrag").empty());
    EXPECT_EQ(window->Of("itemclick").size(), 1u);
    DoubleClickControl(*window, Node("F2"));
    EXPECT_EQ(window->Of("treeitemdbclick").size(), 1u);
    EXPECT_EQ(window->Of("itemactivate").size(), 1u);
}
