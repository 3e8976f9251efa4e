// The drop-down list: selection through its pop-up, and the item-internal click posted to its window.
#include "toolkit/CComboUI.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include "toolkit/CButtonUI.h"
#include "toolkit/CComboWnd.h"
#include "toolkit/CListContainerElementUI.h"
#include "toolkit/CListLabelElementUI.h"
#include "toolkit/ToolkitTestSupport.h"

using namespace toolkit_test;

namespace {

struct ComboFixture : ::testing::Test {
    void SetUp() override
    {
        App();
        window = new RecordingWindow("test/gallery.xml");
        CreateShown(*window);
        combo = static_cast<CComboUI*>(window->Find("AccountCombo"));
        ASSERT_NE(combo, nullptr);
    }
    void TearDown() override
    {
        window->Close(0);
        Pump(150);
    }
    CComboWnd* Open()
    {
        ClickControl(*window, combo);
        Pump(5);
        return combo->GetDropWindow();
    }
    RecordingWindow* window = nullptr;
    CComboUI* combo = nullptr;
};

}  // namespace

TEST_F(ComboFixture, PopupSelectsAnItemAndCloses)
{
    EXPECT_EQ(combo->GetCount(), 3);
    EXPECT_EQ(combo->GetCurSel(), 2);   // selected="true" in the layout
    EXPECT_EQ(combo->GetText(), QString::fromUtf8("访客"));
    CComboWnd* popup = Open();
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->GetWidget()->isVisible());
    // The items are in the pop-up now, below the combo.
    CControlUI* first = combo->GetItemAt(0);
    EXPECT_EQ(first->GetManager(), popup->GetPaintManager());
    ClickControl(*popup, first);
    Pump(20);
    const auto selected = window->Of("itemselect");
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0].sender, "AccountCombo");
    EXPECT_EQ(selected[0].wParam, 0u);
    EXPECT_EQ(selected[0].lParam, 2);
    EXPECT_EQ(combo->GetText(), QString::fromUtf8("普通用户"));
    EXPECT_FALSE(combo->IsDropped());
    EXPECT_EQ(first->GetManager(), &window->Manager());   // given back
    // Selecting without notification (the windows' "select an item without notification").
    combo->SelectItem(1, false, false);
    EXPECT_EQ(window->Of("itemselect").size(), 1u);
    EXPECT_EQ(combo->GetCurSel(), 1);
}

TEST_F(ComboFixture, ClickInsideAnItemIsPostedWithTheControlNameAndTheItem)
{
    combo->RemoveAll();
    std::vector<CControlUI*> rows;
    for (int i = 0; i < 3; ++i) {
        CControlUI* row = combo->AddItemFromLayout();
        ASSERT_NE(row, nullptr);
        window->Manager().FindSubControlByName(row, "ComboAccountLabel")->SetText(QString("1000%1").arg(i));
        rows.push_back(row);
    }
    combo->SelectItem(0, false, false);
    CComboWnd* popup = Open();
    ASSERT_NE(popup, nullptr);
    popup->GetPaintManager()->UpdateLayout();
    CControlUI* closeButton = popup->GetPaintManager()->FindSubControlByName(rows[2], "LodinComboClose");
    ASSERT_NE(closeButton, nullptr);
    ClickControl(*popup, closeButton);
    Pump(20);
    ASSERT_EQ(window->messages.size(), 1u);
    EXPECT_EQ(window->messages[0].type, QString::number(WM_VLT_COMBO_ITEM_CLICK));
    EXPECT_EQ(window->messages[0].sender, "LodinComboClose");
    EXPECT_EQ(reinterpret_cast<CControlUI*>(window->messages[0].lParam), rows[2]);
    EXPECT_TRUE(combo->HasItem(rows[2]));
    EXPECT_TRUE(combo->IsDropped());   // the button does not end the choice
    // A click on the row itself selects and closes, and posts nothing.
    CControlUI* label = popup->GetPaintManager()->FindSubControlByName(rows[1], "ComboAccountLabel");
    ClickControl(*popup, label);
    Pump(20);
    EXPECT_EQ(window->messages.size(), 1u);
    EXPECT_EQ(combo->GetCurSel(), 1);
    EXPECT_FALSE(combo->IsDropped());
    // A rebuilt list no longer holds the posted item.
    combo->RemoveAll();
    Pump(5);
    EXPECT_FALSE(combo->HasItem(rows[2]));
}

TEST_F(ComboFixture, ForwardedNamesAreCutTo127BytesAndNeedAListItem)
{
    auto* row = new CListContainerElementUI;
    auto* button = new CButtonUI;
    button->SetName(QString(200, 'x'));
    row->Add(button);
    combo->Add(row);
    EXPECT_TRUE(CComboWnd::ForwardItemClick(button, window->GetHWND()));
    auto* lone = new CButtonUI;
    lone->SetName("Lone");
    EXPECT_FALSE(CComboWnd::ForwardItemClick(lone, window->GetHWND()));   // outside any list item
    delete lone;
    Pump(10);
    ASSERT_EQ(window->messages.size(), 1u);
    EXPECT_EQ(window->messages[0].sender, QString(127, 'x'));
    // A post to a window that is gone frees the buffer (ASan would report the leak).
    EXPECT_FALSE(CComboWnd::ForwardItemClick(button, reinterpret_cast<HWND>(0x1)));
}

// A modal window (the log-in window's question before it deletes a remembered account, asked from a button
// inside the open list) closes the list first: it stayed open above the box and covered its options and
// buttons, as a Win32 list closes when the box takes the activation.
TEST_F(ComboFixture, AModalWindowClosesTheOpenListFirst)
{
    CComboWnd* popup = Open();
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(combo->IsDropped());
    auto* dialog = new RecordingWindow("test/gallery.xml");
    dialog->Create(window->GetHWND(), "dialog", UI_WNDSTYLE_DIALOG & ~WS_VISIBLE, WS_EX_TOOLWINDOW);
    const HWND dialogHwnd = dialog->GetHWND();
    bool droppedDuringModal = true;
    bool listShownDuringModal = true;
    QTimer::singleShot(20, [&] {
        droppedDuringModal = combo->IsDropped();
        listShownDuringModal = QApplication::activePopupWidget() != nullptr;
        platform::PostMessage(dialogHwnd, WM_CLOSE, 1, 0);
    });
    EXPECT_EQ(dialog->ShowModal(), 1);
    EXPECT_FALSE(droppedDuringModal);
    EXPECT_FALSE(listShownDuringModal);
    EXPECT_EQ(combo->GetItemAt(0)->GetManager(), &window->Manager());   // the items are back
    // The list opens again afterwards.
    ASSERT_NE(Open(), nullptr);
    EXPECT_TRUE(combo->IsDropped());
    combo->CloseDropDown();
}

