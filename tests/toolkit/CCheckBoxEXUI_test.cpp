// The tri-state check box and the select groups of the paint manager.
#include "toolkit/CCheckBoxEXUI.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "toolkit/CDialogBuilder.h"
#include "toolkit/CPaintManagerUI.h"
#include "toolkit/CVerticalLayoutUI.h"
#include "toolkit/ToolkitTestSupport.h"

namespace {

// Ties a heading box to three rows whose select group is the heading's name, and checks that ticks
// flow both ways. Setting a row makes the heading show none, half or all; setting or clicking the
// heading sets the rows. The fixture builds the window afresh for a test and adds a recorder,
// whose log shows which boxes sent "selectchanged" and in what order. The image sources below are
// 13-pixel pieces of one strip, which the drawing test fills with plain colours to see which was
// used.
const char* kLayout = R"(<Window>
  <Default name="CheckBoxEX" value="normalimage=&quot;file='cb' source='0,0,13,13' dest='1,1,14,14'&quot; selectedimage=&quot;file='cb' source='26,0,39,13' dest='1,1,14,14'&quot; halfselectedimage=&quot;file='cb' source='39,0,52,13' dest='1,1,14,14'&quot;"/>
  <VerticalLayout>
    <CheckBoxEX name="G1Check" height="20"/>
    <CheckBoxEX name="Row1" selectgroup="G1Check" height="20"/>
    <CheckBoxEX name="Row2" selectgroup="G1Check" height="20"/>
    <CheckBoxEX name="Row3" selectgroup="G1Check" height="20"/>
  </VerticalLayout>
</Window>)";

// Stores the sender's name with the new tick, 1 or 0, so that a whole sequence of notifications
// can be compared in one step.
struct Recorder : INotifyUI {
    void Notify(TNotifyUI& msg) override
    {
        if (msg.sType == "selectchanged") log.push_back({msg.pSender->GetName(), static_cast<int>(msg.wParam)});
    }
    std::vector<std::pair<QString, int>> log;
};

struct BoxFixture : ::testing::Test {
    void SetUp() override
    {
        toolkit_test::App();
        CDialogBuilder builder;
        root = builder.Create(kLayout, QString(), nullptr, &pm);
        // A fatal failure in SetUp makes gtest skip the test body, so the tests use root and
        // heading without checking them again.
        ASSERT_NE(root, nullptr);
        pm.AttachDialog(root);
        pm.AddNotifier(&recorder);
        heading = Box("G1Check");
    }
    // The cast is unchecked: pass only names of CheckBoxEX controls in kLayout.
    CCheckBoxEXUI* Box(const char* name) { return static_cast<CCheckBoxEXUI*>(pm.FindControl(name)); }
    bool Half(CCheckBoxEXUI* box) { return (box->GetState() & UISTATE_HALFSELECTED) != 0; }
    // Reads the state bit, not the flag behind IsSelected(). Tests check both, because a half
    // heading can have the flag set or clear.
    bool Bit2(CCheckBoxEXUI* box) { return (box->GetState() & UISTATE_SELECTED) != 0; }

    CPaintManagerUI pm;
    CControlUI* root = nullptr;
    CCheckBoxEXUI* heading = nullptr;
    Recorder recorder;
};

}  // namespace

TEST_F(BoxFixture, HeadingShowsNoneSomeOrAllOfItsRows)
{
    ASSERT_NE(pm.GetSelectGroup("G1Check"), nullptr);
    EXPECT_EQ(pm.GetSelectGroup("G1Check")->size(), 3u);
    Box("Row1")->Selected(true);
    EXPECT_TRUE(Half(heading));
    EXPECT_FALSE(Bit2(heading));
    EXPECT_FALSE(heading->IsSelected());
    Box("Row2")->Selected(true);
    Box("Row3")->Selected(true);
    EXPECT_TRUE(heading->IsSelected());
    EXPECT_TRUE(Bit2(heading));
    EXPECT_FALSE(Half(heading));
    // The heading passes through half again on the way down, and loses its flag only when the last
    // row is cleared.
    for (const char* row : {"Row1", "Row2", "Row3"}) Box(row)->Selected(false);
    EXPECT_FALSE(heading->IsSelected());
    EXPECT_FALSE(Half(heading));
    EXPECT_FALSE(Bit2(heading));
    // The heading's state was set directly: only the rows notified.
    for (const auto& [name, flag] : recorder.log) EXPECT_NE(name, "G1Check");
    // Three rows, ticked once and cleared once: 3 x 2 = 6 entries.
    EXPECT_EQ(recorder.log.size(), 6u);
}

TEST_F(BoxFixture, TickingTheHeadingTicksRowsInOrderThenNotifiesLast)
{
    heading->Selected(true);
    // The heading's entry comes last, so a listener that reacts to it has already heard from the
    // rows.
    const std::vector<std::pair<QString, int>> expected{{"Row1", 1}, {"Row2", 1}, {"Row3", 1}, {"G1Check", 1}};
    EXPECT_EQ(recorder.log, expected);
    EXPECT_TRUE(Box("Row3")->IsSelected());
    // A row set without the trigger flag still notifies.
    recorder.log.clear();
    Box("Row2")->Selected(false, false);
    EXPECT_EQ(recorder.log, (std::vector<std::pair<QString, int>>{{"Row2", 0}}));
    EXPECT_TRUE(Half(heading));
    EXPECT_TRUE(heading->IsSelected());   // some: the flag stays as it was
    // A click on a half heading whose flag is set clears every row ...
    heading->Activate();
    for (const char* row : {"Row1", "Row2", "Row3"}) EXPECT_FALSE(Box(row)->IsSelected()) << row;
    // ... and one whose flag is clear ticks them all.
    Box("Row1")->Selected(true);
    // One row of three gives the same half look as before, but the flag is clear now, so the click
    // goes the other way.
    EXPECT_FALSE(heading->IsSelected());
    heading->Activate();
    for (const char* row : {"Row1", "Row2", "Row3"}) EXPECT_TRUE(Box(row)->IsSelected()) << row;
    // Nothing changes: nothing is sent.
    recorder.log.clear();
    Box("Row1")->Selected(true);
    EXPECT_TRUE(recorder.log.empty());
}

TEST_F(BoxFixture, RegistryRefusesDuplicatesAndForgetsDestroyedBoxes)
{
    CCheckBoxEXUI* row1 = Box("Row1");
    // Row1 joined through its selectgroup attribute when the layout was built, so adding it again
    // is refused.
    EXPECT_FALSE(pm.AddSelectGroup("G1Check", row1));
    EXPECT_FALSE(pm.RemoveSelectGroup("NoGroup", row1));
    auto* layout = static_cast<CVerticalLayoutUI*>(root);
    for (const char* name : {"Row1", "Row2"}) {
        layout->Remove(Box(name));
        toolkit_test::Pump(5);   // removed controls are freed after the event
    }
    ASSERT_NE(pm.GetSelectGroup("G1Check"), nullptr);
    EXPECT_EQ(pm.GetSelectGroup("G1Check")->size(), 1u);
    layout->Remove(Box("Row3"));
    EXPECT_EQ(pm.GetSelectGroup("G1Check"), nullptr);   // the last one removes the group
    // The heading has no selectgroup attribute of its own; it joins a new group here just to give
    // RemoveAllSelectGroups() something to drop.
    pm.AddSelectGroup("Other", heading);
    pm.RemoveAllSelectGroups();
    EXPECT_EQ(pm.GetSelectGroup("Other"), nullptr);
}

TEST_F(BoxFixture, HalfStateDrawsTheHalfImageOnly)
{
    // Four pieces of 13 pixels make 52. Yellow starts at 3 x 13 = 39, the half image's source, and
    // blue at 26, the selected one's; no source uses green.
    QImage strip(52, 13, QImage::Format_ARGB32);
    const QColor pieces[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow};
    for (int i = 0; i < 4; ++i) {
        QPainter p(&strip);
        p.fillRect(QRect(i * 13, 0, 13, 13), pieces[i]);
    }
    pm.AddImage("cb", strip);
    Box("Row1")->Selected(true);
    // At the origin the box's coordinates equal the canvas's, so dest covers the canvas from (1,1)
    // and (7,7) lies well inside it.
    heading->SetPos(QRect(0, 0, 20, 20));
    QImage canvas(20, 20, QImage::Format_ARGB32);
    canvas.fill(Qt::white);
    {
        // The block ends this painter before the next one opens on the same canvas; Qt allows one
        // active painter per device.
        QPainter painter(&canvas);
        heading->DoPaint(painter, QRect(0, 0, 20, 20));
    }
    EXPECT_EQ(canvas.pixelColor(7, 7), QColor(Qt::yellow));
    EXPECT_EQ(canvas.pixelColor(0, 0), QColor(Qt::white));   // dest='1,1,14,14'
    // The canvas is not cleared in between, so the selected image has to cover the yellow left by
    // the first paint.
    heading->Selected(true);
    {
        QPainter painter(&canvas);
        heading->DoPaint(painter, QRect(0, 0, 20, 20));
    }
    EXPECT_EQ(canvas.pixelColor(7, 7), QColor(Qt::blue));
}
