// The list's rows and names: a list numbers its rows again only when an index that may have moved is asked
// for, so after any mix of inserts, removals, moves, sorts and new orders every row must still answer its true
// place and select itself there; and the window's name registry must find same-named rows in the order they
// came, and not list rows kept out of it.
#include "toolkit/CListUI.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/CListLabelElementUI.h"
#include "toolkit/ToolkitTestSupport.h"

using namespace toolkit_test;

namespace {

const char* const kLayout =
    "<Window size=\"240,320\"><VerticalLayout><List name=\"Rows\"/></VerticalLayout></Window>";

struct ListWindow {
    ListWindow()
    {
        window = new RecordingWindow(kLayout);
        CreateShown(*window, 240, 320);
        list = static_cast<CListUI*>(window->Find("Rows"));
    }
    ~ListWindow()
    {
        window->Close(0);
        Pump(150);
    }
    CListLabelElementUI* NewRow(const QString& name)
    {
        auto* row = new CListLabelElementUI;
        row->SetName(name);
        row->SetText(name);
        return row;
    }
    CListLabelElementUI* Row(int index) { return static_cast<CListLabelElementUI*>(list->GetItemAt(index)); }
    RecordingWindow* window = nullptr;
    CListUI* list = nullptr;
};

}  // namespace

TEST(ListRows, EveryRowAnswersItsPlaceAfterInsertsRemovalsMovesAndSorts)
{
    App();
    ListWindow w;
    CListUI* list = w.list;
    uint32_t seed = 12345;
    auto next = [&seed](int bound) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 8) % static_cast<uint32_t>(bound));
    };
    int made = 0;
    for (int i = 0; i < 40; ++i) list->Add(w.NewRow(QString("R%1").arg(made++)));
    // Operations at random places, each followed by questions about random rows (which number the rows
    // only part of the way) — the next change then lands before or after the numbered part.
    for (int step = 0; step < 600; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const int op = next(10);
        if (op < 5) {
            ASSERT_TRUE(list->AddAt(w.NewRow(QString("R%1").arg(made++)), next(list->GetCount() + 1)));
        } else if (op < 7 && list->GetCount() > 10) {
            ASSERT_TRUE(list->RemoveAt(next(list->GetCount())));
        } else if (op < 9) {
            ASSERT_TRUE(list->SetItemIndex(list->GetItemAt(next(list->GetCount())), next(list->GetCount())));
        } else if (step % 50 == 9) {
            list->SortItems([](CControlUI* a, CControlUI* b) { return a->GetText() > b->GetText(); });
        } else if (step % 50 == 19) {
            // Half of the rows in a shuffled order, one of them twice and a row of no list among them: they
            // come first, the rest after them as they stood; the selected row stays selected.
            const int selected = next(list->GetCount());
            list->SelectItem(selected, false, false);
            CControlUI* selectedRow = list->GetItemAt(selected);
            std::vector<CControlUI*> before, order;
            for (int i = 0; i < list->GetCount(); ++i) before.push_back(list->GetItemAt(i));
            for (int i = 0; i < list->GetCount(); i += 2) order.push_back(before[static_cast<size_t>(i)]);
            for (size_t i = order.size(); i > 1; --i)
                std::swap(order[i - 1], order[static_cast<size_t>(next(static_cast<int>(i)))]);
            CListLabelElementUI stranger;
            order.insert(order.begin() + 1, &stranger);
            order.push_back(order.front());
            list->SetRowOrder(order);
            std::vector<CControlUI*> expected;
            for (CControlUI* row : order)
                if (row != &stranger && std::find(expected.begin(), expected.end(), row) == expected.end())
                    expected.push_back(row);
            for (CControlUI* row : before)
                if (std::find(expected.begin(), expected.end(), row) == expected.end()) expected.push_back(row);
            ASSERT_EQ(list->GetCount(), static_cast<int>(expected.size()));
            for (int i = 0; i < list->GetCount(); ++i) ASSERT_EQ(list->GetItemAt(i), expected[static_cast<size_t>(i)]);
            ASSERT_EQ(list->GetItemAt(list->GetCurSel()), selectedRow);
        }
        for (int q = 0; q < 2; ++q) {
            const int at = next(list->GetCount());
            ASSERT_EQ(w.Row(at)->GetIndex(), at);
        }
    }
    for (int i = 0; i < list->GetCount(); ++i) ASSERT_EQ(w.Row(i)->GetIndex(), i);
    // A row selects itself at its true place, also right after an insert before it.
    const int last = list->GetCount() - 1;
    list->AddAt(w.NewRow("Top"), 0);
    w.window->notes.clear();
    ASSERT_TRUE(w.Row(last + 1)->Select(true));
    EXPECT_EQ(list->GetCurSel(), last + 1);
    const auto selects = w.window->Of("itemselect");
    ASSERT_EQ(selects.size(), 1u);
    EXPECT_EQ(selects[0].wParam, static_cast<WPARAM>(last + 1));
}

TEST(ListRows, SameNamedRowsAreFoundInTheOrderTheyCame)
{
    App();
    ListWindow w;
    CPaintManagerUI& pm = w.window->Manager();
    CListLabelElementUI* rows[4];
    for (int i = 0; i < 4; ++i) {
        rows[i] = w.NewRow("Same");
        rows[i]->SetUserData(QString::number(i));
        w.list->Add(rows[i]);
    }
    EXPECT_EQ(pm.FindControl("Same"), rows[0]);
    w.list->Remove(rows[1]);                 // from the middle
    EXPECT_EQ(pm.FindControl("Same"), rows[0]);
    w.list->Remove(rows[0]);                 // the first: the next one in order
    EXPECT_EQ(pm.FindControl("Same"), rows[2]);
    rows[2]->SetName("Other");               // renamed: found by its new name only
    EXPECT_EQ(pm.FindControl("Same"), rows[3]);
    EXPECT_EQ(pm.FindControl("Other"), rows[2]);
    rows[2]->SetName("Same");                // back, now behind the one that stayed
    EXPECT_EQ(pm.FindControl("Same"), rows[3]);
    w.list->Remove(rows[3]);
    EXPECT_EQ(pm.FindControl("Same"), rows[2]);
    w.list->Remove(rows[2]);
    EXPECT_EQ(pm.FindControl("Same"), nullptr);
    EXPECT_EQ(pm.FindControl("Other"), nullptr);
    // A row taken out without being destroyed stays known to the window until it is deleted.
    CListLabelElementUI* kept = w.NewRow("Kept");
    w.list->Add(kept);
    w.list->Remove(kept, true);
    EXPECT_EQ(pm.FindControl("Kept"), kept);
    delete kept;
    EXPECT_EQ(pm.FindControl("Kept"), nullptr);
    // A row kept out of the registry is still named, and found by its list alone.
    CListLabelElementUI* quiet = new CListLabelElementUI;
    quiet->SetFoundByName(false);
    quiet->SetName("Quiet");
    w.list->Add(quiet);
    EXPECT_EQ(pm.FindControl("Quiet"), nullptr);
    EXPECT_EQ(pm.FindSubControlByName(w.list, "Quiet"), quiet);
    Pump(5);
}
