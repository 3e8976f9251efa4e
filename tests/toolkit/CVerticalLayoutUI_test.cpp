// The scrolling vertical layout with many rows (a tree of 40 groups): it lays out in full only the rows in
// its view and moves the rows by the heights of its last layout while scrolling. After any scroll and any
// change of a row (height, visibility, a collapsed group, a row added or removed) every row must stand where
// a full layout puts it, the rows in view must have their content laid out, be found by the pointer and be
// painted there, and a floating box over the list must stay on top.
#include "toolkit/CVerticalLayoutUI.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "toolkit/CTreeNodeUI.h"
#include "toolkit/CTreeViewUI.h"
#include "toolkit/ToolkitTestSupport.h"

using namespace toolkit_test;

namespace {

constexpr int kGroups = 40;
constexpr int kFriends = 10;   // per group
const QRect kBox(20, 100, 100, 30);   // the floating box, window coordinates
const QColor kBoxColor(0xFF, 0x00, 0xFF);

const char* const kLayout =
    "<Window size=\"240,320\"><Font id=\"0\" name=\"宋体\" size=\"12\" default=\"true\"/>"
    "<VerticalLayout name=\"Root\" bkcolor=\"#FFFFFFFF\">"
    "<TreeView name=\"Tree\"/>"
    "<HorizontalLayout name=\"Box\" float=\"true\" pos=\"20,100,120,130\" bkcolor=\"#FFFF00FF\"/>"
    "</VerticalLayout></Window>";

QColor RowColor(int n) { return QColor(16 + n % 200, 16 + (n / 200) * 16, 0x80); }

struct ScrollingTree {
    ScrollingTree()
    {
        window = new RecordingWindow(kLayout);
        CreateShown(*window, 240, 320);
        tree = static_cast<CTreeViewUI*>(window->Find("Tree"));
        for (int g = 0; g < kGroups; ++g) {
            CTreeNodeUI* group = NewNode();
            tree->Add(group);
            group->Expand(true);
            // Rows of two heights, so that places are sums of unequal heights.
            for (int f = 0; f < kFriends; ++f) group->Add(NewNode(f % 3 == 0 ? 33 : 20));
        }
        window->Manager().UpdateLayout();
    }
    ~ScrollingTree()
    {
        window->Close(0);
        Pump(150);
    }
    CTreeNodeUI* NewNode(int height = 24)
    {
        auto* node = new CTreeNodeUI;
        node->SetName(QString("N%1").arg(made));
        node->SetText(QString("N%1").arg(made));
        node->SetFixedHeight(height);
        node->SetBkColor(RowColor(made).rgba());
        colors.push_back(RowColor(made));
        ++made;
        return node;
    }
    CTreeNodeUI* Row(int index) { return static_cast<CTreeNodeUI*>(tree->GetItemAt(index)); }
    int Made(CControlUI* node) { return node->GetName().mid(1).toInt(); }
    void ScrollTo(int pos) { tree->SetScrollPos(pos); }

    // Every row against a full layout done by hand: visible rows stacked from the body's top less the
    // scroll position; the rows in view laid out inside, found at their place and (with paint) painted
    // there. Without paint nothing lays the window out before the check: the scroll itself must have
    // placed every row.
    void Check(const std::string& when, bool paint = true)
    {
        SCOPED_TRACE(when);
        CPaintManagerUI& pm = window->Manager();
        const QImage shot = paint ? pm.Grab() : QImage();
        const QRect body = tree->GetList()->GetPos();
        int y = body.top() - tree->GetScrollPos();
        int inView = 0;
        for (int i = 0; i < tree->GetCount(); ++i) {
            CTreeNodeUI* row = Row(i);
            if (!row->IsVisible()) continue;
            const int h = row->GetFixedHeight();
            const QRect rc = row->GetPos();
            ASSERT_EQ(rc.top(), y) << "row " << i;
            ASSERT_EQ(rc.height(), h) << "row " << i;
            y += h;
            const int top = std::max(rc.top(), body.top());
            const int bottom = std::min(rc.bottom(), body.bottom());
            if (top > bottom) continue;
            ++inView;
            EXPECT_EQ(row->GetTreeNodeHoriznotal()->GetPos(), rc) << "row " << i << " content not laid out";
            for (const int x : {150, 60}) {
                const QPoint pt(x, (top + bottom) / 2);
                if (kBox.contains(pt)) {
                    EXPECT_EQ(pm.FindControl(pt), window->Find("Box"));
                    if (paint) {
                        EXPECT_EQ(shot.pixelColor(pt).rgb(), kBoxColor.rgb());
                    }
                    continue;
                }
                CControlUI* hit = pm.FindControl(pt);
                while (hit && hit != row && hit->GetParent()) hit = hit->GetParent();
                EXPECT_EQ(hit, row) << "row " << i << " at " << pt.x() << "," << pt.y();
                if (paint && x == 150) {
                    EXPECT_EQ(shot.pixelColor(pt).rgb(), colors[Made(row)].rgb()) << "row " << i;
                }
            }
        }
        EXPECT_GT(inView, 8);
        EXPECT_EQ(y - (body.top() - tree->GetScrollPos()), tree->GetScrollRange() + body.height());
    }

    RecordingWindow* window = nullptr;
    CTreeViewUI* tree = nullptr;
    std::vector<QColor> colors;
    int made = 0;
};

}  // namespace

TEST(ScrollingLayout, EveryScrollStepPlacesLaysOutHitsAndPaintsTheRowsInView)
{
    App();
    ScrollingTree t;
    ASSERT_GT(t.tree->GetScrollRange(), 5000);
    for (int pos = 0; pos < t.tree->GetScrollRange(); pos += 997) {
        t.ScrollTo(pos);
        t.Check("at " + std::to_string(pos), false);
        t.Check("painted at " + std::to_string(pos));
    }
    // Small steps down and up, and the ends.
    for (const int pos : {3001, 3009, 3030, 2999, 0, t.tree->GetScrollRange(), t.tree->GetScrollRange() - 7}) {
        t.ScrollTo(pos);
        t.Check("at " + std::to_string(pos));
    }
}

TEST(ScrollingLayout, RowsChangedAfterAScrollAreLaidOutAgain)
{
    App();
    // Each change comes after a scroll; it is checked once scrolled on before any paint, and again after a
    // paint and a further scroll (which then reuses the heights of the new layout).
    struct Case {
        const char* name;
        std::function<void(ScrollingTree&, int firstInView)> change;
    };
    const std::vector<Case> cases = {
        {"row in view grows", [](ScrollingTree& t, int first) { t.Row(first + 3)->SetFixedHeight(57); }},
        {"row above the view grows", [](ScrollingTree& t, int first) { t.Row(first - 20)->SetFixedHeight(61); }},
        {"row in view hidden", [](ScrollingTree& t, int first) { t.Row(first + 2)->SetVisible(false); }},
        {"group above the view collapsed",
         [](ScrollingTree& t, int first) {
             CTreeNodeUI* row = t.Row(first - 30);
             CTreeNodeUI* group = row->GetParentNode() ? row->GetParentNode() : row;
             group->Expand(false);
         }},
        {"group in view collapsed and another expanded again",
         [](ScrollingTree& t, int first) {
             t.Row(0)->Expand(false);
             CTreeNodeUI* row = t.Row(first + 4);
             (row->GetParentNode() ? row->GetParentNode() : row)->Expand(false);
             t.Row(0)->Expand(true);
         }},
        {"row added above the view",
         [](ScrollingTree& t, int first) {
             CTreeNodeUI* row = t.Row(first - 15);
             CTreeNodeUI* group = row->GetParentNode() ? row->GetParentNode() : row;
             group->AddChildNode(t.NewNode(45), 0);
         }},
        {"row removed in view", [](ScrollingTree& t, int first) { t.tree->Remove(t.Row(first + 5)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScrollingTree t;
        t.ScrollTo(2500);
        t.window->Manager().UpdateLayout();
        int first = 0;
        while (first < t.tree->GetCount() &&
               (!t.Row(first)->IsVisible() || t.Row(first)->GetPos().bottom() < t.tree->GetList()->GetPos().top()))
            ++first;
        c.change(t, first);
        t.ScrollTo(2500 + 23);
        t.Check("scrolled before a paint", false);
        t.Check("painted");
        t.ScrollTo(2500 + 23 + 61);
        t.Check("scrolled after a paint");
        t.ScrollTo(100);
        t.Check("scrolled far up");
        Pump(5);
    }
}
