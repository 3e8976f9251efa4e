// The date picker: the month rules as tables, and the real picker window offscreen (days of a contact's
// day files enabled, stepping months, a pick or a deactivation closing it with one message to the owner).
#include "chat/CalendarInterface.h"

#include <gtest/gtest.h>

#include "controls/ControlsTestSupport.h"
#include "data/CVLTChatHistoryList.h"
#include "data/VLTWindowMessages.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CLabelUI.h"
#include "toolkit/UIApplication.h"

namespace {

// The owner: counts the picker's messages.
class Owner : public platform::MessageTarget {
public:
    Owner() { handle = platform::RegisterWindow(this); }
    ~Owner() override { platform::UnregisterWindow(handle); }
    LRESULT OnRoutedMessage(uint32_t msg, WPARAM, LPARAM) override
    {
        if (msg == WM_VLT_CALENDAR_SELECT) ++selects;
        return 0;
    }
    HWND handle = nullptr;
    int selects = 0;
};

void Pump(int ms = 20) { toolkit::ProcessEventsFor(std::chrono::milliseconds(ms)); }

void Click(CWindowWnd& window, CControlUI* control)
{
    ASSERT_NE(control, nullptr);
    const QPoint at = control->GetPos().center();
    controls_test::Mouse(window, QEvent::MouseMove, at);
    controls_test::Mouse(window, QEvent::MouseButtonPress, at, Qt::LeftButton);
    controls_test::Mouse(window, QEvent::MouseButtonRelease, at, Qt::LeftButton);
}

void Screenshot(CWindowWnd& window, const std::string& name)
{
    window.GetPaintManager()->UpdateLayout();
    window.GetPaintManager()->Grab().save(QString::fromStdString(testing_support::OutputDir() + "/" + name));
}

// Day numbers of the buttons, 0 for an empty one.
std::vector<int> Days(const std::array<CalendarInterface::DayButton, 42>& buttons)
{
    std::vector<int> out;
    for (const auto& b : buttons) out.push_back(b.day);
    return out;
}

}  // namespace

TEST(CalendarInterface, MonthRules)
{
    const struct {
        int month, year, days;
    } months[] = {{2, 2000, 29}, {2, 1900, 28}, {2, 2100, 28}, {2, 2024, 29}, {2, 2023, 28}, {4, 2024, 30},
                  {6, 2024, 30}, {9, 2024, 30}, {11, 2024, 30}, {1, 2024, 31}, {12, 2024, 31}, {13, 2024, 31}};
    for (const auto& c : months) EXPECT_EQ(CalendarInterface::GetMonthDays(c.month, c.year), c.days) << c.month << "/" << c.year;

    const struct {
        int year, month, day, weekday;
    } weekdays[] = {{2024, 1, 1, 2}, {2025, 3, 1, 7}, {2000, 1, 1, 7}, {1900, 1, 1, 2}, {2100, 12, 31, 6}, {2024, 2, 29, 5}};
    for (const auto& c : weekdays) EXPECT_EQ(CalendarInterface::DayOfWeek(c.year, c.month, c.day), c.weekday) << c.year << "-" << c.month;

    // March 2025 starts on a Saturday and has 31 days: buttons 7 to 37.
    const auto march = CalendarInterface::MonthButtons(2025, 3, {}, false);
    const std::vector<int> days = Days(march);
    for (int j = 1; j <= 42; ++j) EXPECT_EQ(days[j - 1], j >= 7 && j <= 37 ? j - 6 : 0) << j;
    for (const auto& b : march) EXPECT_FALSE(b.enabled);   // no history and not every day: nothing to pick

    const auto some = CalendarInterface::MonthButtons(2025, 3, {"20250301", "20250331", "20250401"}, false);
    for (int j = 1; j <= 42; ++j) EXPECT_EQ(some[j - 1].enabled, j == 7 || j == 37) << j;
    const auto all = CalendarInterface::MonthButtons(2025, 3, {}, true);
    for (int j = 1; j <= 42; ++j) EXPECT_EQ(all[j - 1].enabled, all[j - 1].day != 0) << j;

    const struct {
        const char* path;
        const char* key;
    } files[] = {{"/u/data/usermessages/bob/20240105.dat", "20240105"},
                 {"C:\\VLT\\users\\bob\\20240106.dat", "20240106"},
                 {"a/b.c/20240107", ""},
                 {"20240108.dat", ""}};
    for (const auto& c : files) EXPECT_EQ(CalendarInterface::DayKeyOfFile(c.path), c.key) << c.path;
    EXPECT_EQ(CalendarInterface::TitleText(2024, 1), QString::fromUtf8("2024年01月"));
}

TEST(CalendarInterface, PickerShowsTheContactsDaysAndClosesWithOneMessage)
{
    controls_test::App();
    testing_support::TempDir dir;
    platform::MakeDirs(dir / "usermessages/bob");
    for (const char* day : {"20231229", "20240105", "20240131"})
        ASSERT_TRUE(testing_support::WriteFile(dir / (std::string("usermessages/bob/") + day + ".dat"), ""));
    CVLTChatHistoryList store;
    ASSERT_TRUE(store.LoadHistoryIndex(dir.Path(), 0));

    Owner owner;
    CalendarInterface picker;
    picker.LoadHistoryDays(&store, "bob");
    EXPECT_EQ(picker.GetHistoryDays(), (std::set<std::string>{"20231229", "20240105", "20240131"}));
    picker.SetYearMonth(2024, 1);
    ASSERT_TRUE(picker.Popup(owner.handle, QPoint(400, 500)));
    EXPECT_EQ(picker.GetWidget()->geometry().topLeft(), QPoint(400 - 118, 500 - 194));
    EXPECT_EQ(picker.GetWidget()->size(), QSize(245, 185));
    EXPECT_EQ(picker.GetDay(), -1);
    auto* title = dynamic_cast<CLabelUI*>(picker.GetPaintManager()->FindControl("TitleLabel"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->GetText(), QString::fromUtf8("2024年01月"));
    // January 2024 starts on a Monday: day 1 on button 2.
    EXPECT_EQ(picker.DayButtonAt(1)->GetText(), "");
    EXPECT_EQ(picker.DayButtonAt(2)->GetText(), "1");
    for (int j = 1; j <= 42; ++j) EXPECT_EQ(picker.DayButtonAt(j)->IsEnabled(), j == 6 || j == 32) << j;
    Screenshot(picker, "calendar-picker.png");

    // Stepping back from January shows December of the year before, and on again January.
    Click(picker, picker.GetPaintManager()->FindControl("PrevButton"));
    EXPECT_EQ(title->GetText(), QString::fromUtf8("2023年12月"));
    EXPECT_EQ(picker.GetYear(), 2023);
    EXPECT_TRUE(picker.DayButtonAt(34)->IsEnabled());   // the 29th (December 2023 starts on a Friday)
    Click(picker, picker.GetPaintManager()->FindControl("NextButton"));
    EXPECT_EQ(title->GetText(), QString::fromUtf8("2024年01月"));

    // A pick closes the picker and posts once; a click on a disabled day does nothing.
    Click(picker, picker.DayButtonAt(3));
    Pump();
    EXPECT_TRUE(picker.IsOpen());
    Click(picker, picker.DayButtonAt(6));
    ASSERT_TRUE(testing_support::WaitUntil([&] { return !picker.IsOpen(); }, std::chrono::seconds(5), true));
    Pump(50);
    EXPECT_EQ(owner.selects, 1);
    EXPECT_EQ(picker.GetDay(), 5);
    EXPECT_EQ(picker.GetMonth(), 1);

    // Opening again clears the pick; losing activation closes it without a day, with one message.
    ASSERT_TRUE(picker.Popup(owner.handle, QPoint(400, 500)));
    EXPECT_EQ(picker.GetDay(), -1);
    EXPECT_TRUE(picker.Popup(owner.handle, QPoint(0, 0)));   // open already: stays where it is
    EXPECT_EQ(picker.GetWidget()->geometry().topLeft(), QPoint(400 - 118, 500 - 194));
    picker.SendMessage(WM_ACTIVATE, WA_INACTIVE, 0);
    picker.SendMessage(WM_ACTIVATE, WA_INACTIVE, 0);
    ASSERT_TRUE(testing_support::WaitUntil([&] { return !picker.IsOpen(); }, std::chrono::seconds(5), true));
    Pump(50);
    EXPECT_EQ(owner.selects, 2);
    EXPECT_EQ(picker.GetDay(), -1);

    // The problem form's picker: every day may be picked.
    CalendarInterface form;
    form.SetYearMonth(2024, 2);
    ASSERT_TRUE(form.Popup(owner.handle, QPoint(400, 500)));
    EXPECT_FALSE(form.DayButtonAt(5)->IsEnabled());
    form.SetEnableAll(true);
    form.EnableFilledDays();
    for (int j = 1; j <= 42; ++j) EXPECT_EQ(form.DayButtonAt(j)->IsEnabled(), j >= 5 && j <= 33) << j;   // Thursday the 1st, 29 days
    Screenshot(form, "calendar-picker-all-days.png");
}
