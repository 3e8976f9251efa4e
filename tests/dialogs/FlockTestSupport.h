// Helpers of the flock dialogs' tests: a whole client logged in to the test chat server (the demonstration
// fixture, whose flock 800001 alice created with bob as manager and carol and dave as members), other
// accounts as ChatBots, the link's boxes recorded through the data manager's shell services, typing into
// the hosted editors as the user types.
#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTextEdit>

#include <memory>
#include <string>

#include "data/FakeShellServices.h"
#include "dialogs/DialogsTestSupport.h"
#include "link/VLTMessageTypes.h"
#include "peer/ChatBot.h"
#include "peer/ChatExchanges.h"
#include "peer/PeerFrame.h"
#include "toolkit/CEditUI.h"
#include "toolkit/CRichEditUI.h"

namespace flock_test {

using namespace dialogs_test;

using controls_test::Key;

// The key of a character as the keyboard sends it (letters and digits; others come without a key code,
// as from an input method).
inline int KeyOf(QChar c)
{
    const char16_t u = c.toUpper().unicode();
    return (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ? static_cast<int>(u) : 0;
}

// Types the text at the end of a single-line edit (after emptying it when asked), key by key.
inline void Type(CEditUI* edit, const QString& text, bool empty = false)
{
    ASSERT_NE(edit, nullptr);
    QLineEdit* line = edit->GetEditWidget();
    ASSERT_NE(line, nullptr);
    QApplication::setActiveWindow(line->window());
    edit->SetFocus();
    line->end(false);
    if (empty && !line->text().isEmpty()) {
        line->selectAll();
        Key(line, Qt::Key_Backspace);
    }
    for (QChar c : text) Key(line, KeyOf(c), QString(c));
}

inline void Backspace(CEditUI* edit, int times)
{
    QLineEdit* line = edit->GetEditWidget();
    edit->SetFocus();
    line->end(false);
    for (int i = 0; i < times; ++i) Key(line, Qt::Key_Backspace);
}

// The same for a rich edit: it reports a change only while its editor has the focus.
inline void Type(CRichEditUI* edit, const QString& text, bool empty = false)
{
    ASSERT_NE(edit, nullptr);
    QTextEdit* editor = edit->GetTextEdit();
    QApplication::setActiveWindow(editor->window());
    edit->SetFocus();
    editor->setFocus();
    if (empty) {
        editor->selectAll();
        Key(editor, Qt::Key_Backspace);
    }
    editor->moveCursor(QTextCursor::End);
    for (QChar c : text) Key(editor, KeyOf(c), QString(c));
}

inline QString TextOf(WindowImplBase& window, const char* name)
{
    CControlUI* c = window.GetPaintManager()->FindControl(QString::fromLatin1(name));
    return c ? c->GetText() : QString("<no " + QString::fromLatin1(name) + ">");
}

template <class T = CControlUI>
T* Ctl(WindowImplBase& window, const char* name)
{
    return dynamic_cast<T*>(window.GetPaintManager()->FindControl(QString::fromLatin1(name)));
}

// One client (alice by default) against the demonstration server, with the link's boxes recorded.
class FlockDialogs : public ::testing::Test {
protected:
    void SetUp() override { Start(DemoFixture()); }
    void Start(const peer::ChatFixture& fixture, const std::string& account = "alice", const std::string& password = "alice123")
    {
        App();
        platform::SetProgramDir(home.Path());
        platform::RestartRouter();
        platform::SetGuiThread();
        server = std::make_unique<peer::ChatServer>(fixture);
        ASSERT_TRUE(server->Start());
        client = std::make_unique<Client>();
        client->data.SetShellServices(&shellServices);
        ASSERT_TRUE(client->LogIn(*server, account, password));
        ASSERT_TRUE(WaitGui([&] { return client->data.GetFromFlockMap("800001") != nullptr; }));
    }
    void TearDown() override
    {
        for (auto& bot : bots) bot->Close();
        client.reset();
        GetDataManager().SetShellServices(nullptr);
        if (server) server->Stop();
    }
    peer::ChatBot& Bot(const std::string& account, const std::string& password)
    {
        bots.push_back(std::make_unique<peer::ChatBot>());
        EXPECT_TRUE(bots.back()->Login(server->Port(0), account, password));
        return *bots.back();
    }
    CVLTWindowRegistry& Registry() { return client->registry; }
    // The link's boxes with that title (GBK) so far.
    int BoxesTitled(const char* utf8Title) const
    {
        int n = 0;
        for (int i = 0; i < shellServices.BoxCount(); ++i) n += shellServices.Box(i).title == G(utf8Title);
        return n;
    }

    testing_support::TempDir home;
    testing_support::FakeShellServices shellServices;
    std::unique_ptr<peer::ChatServer> server;
    std::unique_ptr<Client> client;
    std::vector<std::unique_ptr<peer::ChatBot>> bots;
};

}  // namespace flock_test
