// The About box as the program opens it (the dialogs installed into the application, opened through the
// main window's opener): one box, its texts, the home page through the browser opener for both IEOnly
// settings, and the two buttons closing it with 1.
#include "app/VelintaProgram.h"
#include "client/RecordingDesktop.h"
#include "dialogs/AbortInterface.h"

#include <gtest/gtest.h>

#include "controls/ControlsTestSupport.h"
#include "data/CVLTDataManager.h"
#include "dialogs/CVLTDialogs.h"
#include "platform/FileSystem.h"
#include "shell/CVLTClientApp.h"
#include "shell/CVLTWebPages.h"
#include "shell/CVLTWindowRegistry.h"
#include "shell/MainInterface.h"
#include "support/TestSupport.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CLabelUI.h"

using controls_test::App;
using controls_test::Pump;

namespace {

// Opens the box as the main menu's item does, through the main window's commands.
AbortInterface* OpenBox(const MainInterfaceCommands& commands)
{
    // The opener returns nothing, so the box is looked up afterwards by kind and key; null means
    // none is open and is left to the caller's ASSERT_NE.
    commands.openAbout();
    auto* box = GetApp().GetWindowRegistry().FindAs<AbortInterface>(VLTWindowKind::AbortInterface, std::string());
    // Click aims at the centres of control rectangles, so the layout has to be computed before a
    // caller uses them.
    if (box) box->GetPaintManager()->UpdateLayout();
    return box;
}

// Sends a move, a press and a release to the control's centre. A failed ASSERT_NE leaves only this
// helper; the calling test runs on.
void Click(AbortInterface* box, const char* name)
{
    CControlUI* c = box->GetPaintManager()->FindControl(name);
    ASSERT_NE(c, nullptr) << name;
    controls_test::Mouse(*box, QEvent::MouseMove, c->GetPos().center());
    controls_test::Mouse(*box, QEvent::MouseButtonPress, c->GetPos().center(), Qt::LeftButton);
    controls_test::Mouse(*box, QEvent::MouseButtonRelease, c->GetPos().center(), Qt::LeftButton);
}

// Waits until the box is gone (closed, its native window destroyed); the close code it got.
bool WaitClosed() { return testing_support::WaitUntil([] { Pump(5); return !GetApp().GetWindowRegistry().Contains(VLTWindowKind::AbortInterface, std::string()); }); }

class AboutBox : public testing::Test {
protected:
    // Has to stay above program, whose constructor takes desktop.Get(): members are built in
    // declaration order and destroyed in reverse, so the desktop outlives the program.
    testing_support::RecordingDesktop desktop;
    VelintaProgram program{desktop.Get()};   // the program's parts, wired as main() wires them
protected:
    void SetUp() override
    {
        App();
        // The tests write their VLTClient.ini into this folder, so it must be set before a box is
        // opened.
        platform::SetProgramDir(m_dir.Path());
        desktop.AnswerOpens([this](const testing_support::AskedOpen& open, const std::function<void()>&) {
            m_opened.push_back(open);
            return true;
        });
    }
    void TearDown() override
    {
        // A test that stopped at an ASSERT may leave its box open and IEOnly changed; both live in
        // application-wide objects and would reach the next test.
        GetApp().GetWindowRegistry().CloseKind(VLTWindowKind::AbortInterface);
        WaitClosed();
        Pump(150);   // the deletion after the final message
        GetDataManager().m_ClientOptions.IEOnly = 0;
    }
    testing_support::TempDir m_dir;
    std::vector<testing_support::AskedOpen> m_opened;
};

}  // namespace

TEST_F(AboutBox, OneBoxWithTheVersionAndTheHomePage)
{
    testing_support::WriteFile(m_dir.Path() + "/VLTClient.ini", "[web]\r\nHomePage=http://127.0.0.1:8080/home\r\n");
    AbortInterface* box = OpenBox(program.MainCommands());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetWidget()->windowTitle(), QString::fromUtf8("关于Velinta"));
    EXPECT_EQ(box->GetPaintManager()->FindControl("VersionLabel")->GetText(), QString("3.6.5"));
    EXPECT_EQ(box->GetPaintManager()->FindControl("ExeNameLabel")->GetText(), QString::fromUtf8("Velinta客服IM软件    版本:  "));
    EXPECT_EQ(box->GetPaintManager()->FindControl("HomepageButton")->GetText(), QString("http://127.0.0.1:8080/home"));
    EXPECT_EQ(box->GetWindowRect().size(), QSize(370, 280));

    const std::string png = testing_support::OutputDir() + "/about-box.png";
    ASSERT_TRUE(box->GetPaintManager()->Grab().save(QString::fromStdString(png)));

    // A second open raises the same box.
    EXPECT_EQ(OpenBox(program.MainCommands()), box);
    EXPECT_EQ(GetApp().GetWindowRegistry().Size(VLTWindowKind::AbortInterface), 1u);
}

TEST_F(AboutBox, HomePageGoesToTheBrowserOpenerForBothSettings)
{
    // The prefix has 28 characters, so the address has 178; the expected text is its first 127,
    // the prefix and 99 times 'a'.
    const std::string longHost = "https://www.velinta.example/" + std::string(150, 'a');
    struct Case {
        int ieOnly;
        std::string ini;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {0, "", CVLTWebPages::DefaultHosts().homePage},
        {1, "", CVLTWebPages::DefaultHosts().homePage},
        {1, "[web]\r\nHomePage=http://127.0.0.1:8080/\r\n", "http://127.0.0.1:8080/"},
        {0, "[web]\r\nHomePage=" + longHost + "\r\n", longHost.substr(0, 127)},
    };
    for (const Case& c : cases) {
        // One program serves all the cases, so the address has to be read anew for a box opened
        // after the file was rewritten.
        testing_support::WriteFile(m_dir.Path() + "/VLTClient.ini", c.ini);
        GetDataManager().m_ClientOptions.IEOnly = c.ieOnly;
        // Emptied so that the comparison below also proves that one click asks for exactly one
        // open.
        m_opened.clear();
        AbortInterface* box = OpenBox(program.MainCommands());
        ASSERT_NE(box, nullptr);
        Click(box, "HomepageButton");
        // Whatever IEOnly says, the desktop's browser.
        EXPECT_EQ(m_opened, (std::vector<testing_support::AskedOpen>{{false, c.expected}})) << c.ieOnly << " " << c.ini;
        // A box still open would be raised by the next OpenBox instead of being made anew, and
        // would not show the next case's settings.
        GetApp().GetWindowRegistry().CloseKind(VLTWindowKind::AbortInterface);
        ASSERT_TRUE(WaitClosed());
    }
}

namespace {

// Records the close code the box's WM_CLOSE carries.
class RecordingAbout : public AbortInterface {
public:
    RecordingAbout(CVLTWindowRegistry& registry, const Desktop& desktop, int* code)
        : AbortInterface(registry, desktop, "https://x/", 0), m_code(code) {}
    LRESULT HandleMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam) override
    {
        // wParam is the close code. The message still goes on to the base class, which does the
        // closing.
        if (uMsg == WM_CLOSE) *m_code = static_cast<int>(wParam);
        return AbortInterface::HandleMessage(uMsg, wParam, lParam);
    }

private:
    int* m_code;
};

}  // namespace

TEST_F(AboutBox, CloseAndOkCloseWithOne)
{
    for (const char* button : {"CloseButton", "IDOKButton"}) {
        CVLTWindowRegistry& registry = GetApp().GetWindowRegistry();
        // The starting value differs from the expected 1, so a WM_CLOSE that never arrives fails
        // the check below.
        int code = -1;
        // The registry gets a factory for the recording class but the usual kind and key, so
        // WaitClosed finds this box too. The cast gives null if a box of another class was already
        // open.
        auto* box = dynamic_cast<RecordingAbout*>(registry.Open(VLTWindowKind::AbortInterface, std::string(), [&] {
            auto* made = new RecordingAbout(registry, program.GetDesktop(), &code);
            made->Create(nullptr, "about", UI_WNDSTYLE_FRAME, 0);
            made->ShowWindow(true, true);
            return made;
        }));
        ASSERT_NE(box, nullptr);
        box->GetPaintManager()->UpdateLayout();
        Click(box, button);
        ASSERT_TRUE(WaitClosed()) << button;
        EXPECT_EQ(code, 1) << button;
        // Lets the deferred deletion happen while code, which the box points to, is still in
        // scope.
        Pump(150);
        // Gone from the registry: the next open makes a new box.
        EXPECT_EQ(registry.Size(VLTWindowKind::AbortInterface), 0u);
    }
}

TEST(AboutOpener, WithoutTheDialogsNothingOpens)
{
    App();
    VelintaProgram program;
    MainInterfaceCommands commands = program.MainCommands();
    // Only this copy of the commands loses its opener; OpenAboutInterface must then do nothing
    // rather than call an empty one.
    commands.openAbout = {};
    MainInterface main(GetDataManager(), program.GetDesktop(), commands);
    main.OpenAboutInterface();
    EXPECT_FALSE(GetApp().GetWindowRegistry().Contains(VLTWindowKind::AbortInterface, std::string()));
}
