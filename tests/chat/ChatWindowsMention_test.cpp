// The "@" pop-up of a flock chat, on alice's client against the test chat server with a flock of 25:
// opening above the caret, its rows (first ten by key, online first, "所有人" last, alice herself never), the
// wheel loading ten more, the arrows, the picks (Enter, a press on a row) making the mention token at the end
// of the input, refiltering while typing, and what closes it.
#include <gtest/gtest.h>

#include <QPainter>

#include "chat/CFloatWnd.h"
#include "chat/CVLTChatRules.h"
#include "chat/FaceSelInterface.h"
#include "chat/ChatTestSupport.h"
#include "controls/CFloatFriendTreeNodeUI.h"
#include "controls/CQDRichEdit.h"

using namespace chat_test;

namespace {

TEST(MentionRules, TokensAndTheStartOfAMention)
{
    EXPECT_EQ(CVLTChatRules::MentionToken(Gbk("李明"), "bob"), Gbk("[@李明]"));
    EXPECT_EQ(CVLTChatRules::MentionToken("", "m19"), "[@m19]");
    // Never more than 63 bytes, cut at a whole character.
    const std::string longName = Gbk(std::string(40, 'x').c_str()) + Gbk("张伟张伟张伟张伟张伟张伟张伟张伟张伟张伟");
    const std::string token = CVLTChatRules::MentionToken(longName, "m01");
    EXPECT_LE(token.size(), 63u);
    EXPECT_EQ(token.back(), ']');
    EXPECT_EQ(platform::Utf8StdToGbk(platform::GbkToUtf8Std(token)), token);

    const struct {
        const char16_t* text;
        std::size_t caret;
        bool stopAtBracket;
        std::size_t start;
    } cases[] = {
        {u"hi @bo", 6, true, 3},
        {u"hi @bo there", 6, true, 3},            // the caret in the middle of the text
        {u"@a [@李明] x", 11, true, std::u16string::npos},   // a finished mention ends the walk
        {u"@a [@李明] x", 11, false, 4},          // picking walks on to the mention's own "@"
        {u"no mention", 10, true, std::u16string::npos},
        {u"@", 0, true, std::u16string::npos},    // nothing before the caret
        {u"@", 1, true, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CVLTChatRules::MentionStart(c.text, c.caret, c.stopAtBracket), c.start)
            << platform::Utf16ToUtf8Std(c.text) << " caret " << c.caret;
}

TEST(MentionPlace, LowerEdgeOnTheCaretAtMostFiveRows)
{
    const QPoint caret(300, 500);
    const struct {
        int rows;
        QRect placed;
    } cases[] = {
        {1, QRect(300, 466, 250, 34)},
        {3, QRect(300, 402, 250, 98)},
        {5, QRect(300, 338, 250, 162)},
        {11, QRect(300, 338, 250, 162)},
    };
    for (const auto& c : cases) EXPECT_EQ(CFloatWnd::Place(caret, c.rows), c.placed) << c.rows;
}

// GBK text as the fixture writes it: every byte as \xHH.
std::string Escaped(const std::string& gbk)
{
    std::string out;
    char hex[8];
    for (unsigned char c : gbk) {
        std::snprintf(hex, sizeof hex, "\\x%02x", c);
        out += hex;
    }
    return out;
}

// 早盘交流群 grows to 25 members: m01..m18 "成员01".., m19 without a nickname, m20 and m21 both "张伟".
struct ChatWindowsMention : ChatLinkFixture {
    std::string ExtraFixture() const override
    {
        std::string lines;
        char account[8];
        for (int i = 1; i <= 21; ++i) {
            std::snprintf(account, sizeof account, "m%02d", i);
            std::string nick = i >= 20 ? Gbk("张伟") : i == 19 ? std::string() : Gbk("成员") + std::string(account + 1);
            lines += "account " + std::string(account) + " pw" + (nick.empty() ? "" : " nick=\"" + Escaped(nick) + "\"") + "\n";
            lines += "member 800001 " + std::string(account) + " 0\n";
        }
        return lines;
    }

    MergeChatInterface& OpenFlock()
    {
        MergeChatInterface& window = OpenChat(1, "800001");
        EXPECT_TRUE(WaitGui([&] {
            auto members = client->data.GetListFromFlockUserMap("800001");
            return members && members->size() == 25;
        }, 10s));
        return window;
    }
    static void Type(CRichEditUI* input, const QString& text)
    {
        for (const QChar c : text) {
            int key = 0;
            if (c == '@') key = Qt::Key_At;
            else if (c.unicode() < 128 && c.isLetter()) key = Qt::Key_A + (c.toUpper().unicode() - 'A');
            else if (c.unicode() < 128 && c.isDigit()) key = Qt::Key_0 + (c.unicode() - '0');
            Key(input, key, c == '@' ? Qt::ShiftModifier : Qt::NoModifier, QString(c));
        }
    }
    static std::vector<std::shared_ptr<USER_INFO>> Rows(CFloatWnd& popup)
    {
        std::vector<std::shared_ptr<USER_INFO>> rows;
        for (int i = 0; i < popup.GetList()->GetCount(); ++i)
            if (auto* row = dynamic_cast<CFloatFriendTreeNodeUI*>(popup.GetList()->GetItemAt(i))) rows.push_back(row->GetNodeData());
        return rows;
    }
    static std::string InputText(CRichEditUI* input)
    {
        std::string text;
        CQDRichEdit::GetEditMsgText(input, text);
        return text;
    }
    static QPoint CaretTop(CRichEditUI* input)
    {
        QTextEdit* edit = input->GetTextEdit();
        return edit->viewport()->mapToGlobal(edit->cursorRect().topLeft());
    }
    static bool Showing(ChatInterface& window) { return window.GetAtWnd() && window.GetAtWnd()->IsShowing(); }
    // Types into the input and waits for the pop-up.
    static void TypeToShow(ChatInterface& window, const QString& text)
    {
        Type(window.GetInputEdit(), text);
        ASSERT_TRUE(WaitGui([&] { return Showing(window); }));
    }
    // alice logged in (bob online) in the flock's chat, the input focused.
    MergeChatInterface& OpenFlockInput()
    {
        Bot("bob", "bob123");
        LogInAlice();
        MergeChatInterface& window = OpenFlock();
        window.GetInputEdit()->SetFocus();
        return window;
    }
};

TEST_F(ChatWindowsMention, AFlockOf25ShowsTenMembersAndEverybodyAboveTheCaretAndWheelsInTenMore)
{
    Bot("bob", "bob123");
    Bot("m05", "pw", 2);   // away: online too
    LogInAlice();
    MergeChatInterface& window = OpenFlock();
    CRichEditUI* input = window.GetInputEdit();
    input->SetFocus();
    ASSERT_NO_FATAL_FAILURE(TypeToShow(window, "@"));
    CFloatWnd& popup = *window.GetAtWnd();
    EXPECT_EQ(InputText(input), "@");   // the "@" itself went into the input

    // The first ten by account but alice herself, online ones first, then by the shown name; "所有人" last.
    auto rows = Rows(popup);
    ASSERT_EQ(rows.size(), 11u);
    std::set<std::string> accounts;
    for (std::size_t i = 0; i < 10; ++i) accounts.insert(vlt::FieldText(rows[i]->account));
    EXPECT_EQ(accounts, (std::set<std::string>{"bob", "carol", "dave", "m01", "m02", "m03", "m04", "m05", "m06", "m07"}));
    for (std::size_t i = 1; i < 10; ++i) {
        const bool wasOnline = rows[i - 1]->state != 0, online = rows[i]->state != 0;
        EXPECT_TRUE(wasOnline >= online) << i;
        const auto name = [](const USER_INFO& u) {
            const std::string nick = vlt::FieldText(u.nickName);
            return nick.empty() ? vlt::FieldText(u.account) : nick;
        };
        if (wasOnline == online) {
            EXPECT_LE(name(*rows[i - 1]), name(*rows[i])) << i;
        }
    }
    EXPECT_NE(rows[1]->state, 0);   // bob and m05 are online
    EXPECT_EQ(rows[2]->state, 0);
    EXPECT_EQ(vlt::FieldText(rows[10]->account), "all");
    EXPECT_EQ(vlt::FieldText(rows[10]->nickName), Gbk("所有人"));

    // 250 px wide, five rows of 32 showing, the lower edge on the caret's top.
    const QPoint caret = CaretTop(input);
    EXPECT_EQ(popup.GetWindowRect(), QRect(caret.x(), caret.y() - 162, 250, 162));

    // The pop-up over the flock chat.
    window.GetPaintManager()->UpdateLayout();
    QImage shot = window.GetPaintManager()->Grab();
    popup.GetPaintManager()->UpdateLayout();
    const QImage list = popup.GetPaintManager()->Grab();
    {
        QPainter painter(&shot);
        painter.drawImage(window.GetWidget()->mapFromGlobal(popup.GetWindowRect().topLeft()), list);
    }
    EXPECT_TRUE(shot.save(QString::fromStdString(testing_support::OutputDir() + "/mention-popup.png")));

    // Wheeling down: at (10 - 4) x 32 px the next ten come.
    const LPARAM inside = platform::MakeLParam(100, 80);
    const auto wheelDown = [&] { popup.SendMessage(WM_MOUSEWHEEL, static_cast<WPARAM>(platform::MakeLParam(0, -120)), inside); };
    int before = 0;
    for (int i = 0; i < 30 && popup.GetList()->GetCount() == 11; ++i) {
        before = popup.GetList()->GetScrollPos();
        wheelDown();
    }
    ASSERT_EQ(popup.GetList()->GetCount(), 21);
    EXPECT_GE(before, 6 * 32);
    EXPECT_EQ(popup.GetRowLimit(), 20);
    for (int i = 0; i < 60 && popup.GetList()->GetCount() == 21; ++i) wheelDown();
    EXPECT_EQ(popup.GetList()->GetCount(), 25);   // the 24 others (keyed by account) and everybody
    EXPECT_EQ(popup.GetList()->FindNode("alice"), nullptr);
    for (int i = 0; i < 30; ++i) wheelDown();   // nothing more to load
    EXPECT_EQ(popup.GetList()->GetCount(), 25);
    EXPECT_EQ(popup.GetWindowRect().height(), 162);
}

TEST_F(ChatWindowsMention, ArrowsEnterAndAPressInsertTheTokenAtTheEndAndTypingRefilters)
{
    peer::ChatBot& bob = Bot("bob", "bob123");
    LogInAlice();
    MergeChatInterface& window = OpenFlock();
    CRichEditUI* input = window.GetInputEdit();
    input->SetFocus();

    // Typing after the "@" refilters; Enter picks the only member.
    ASSERT_NO_FATAL_FAILURE(TypeToShow(window, "hi @"));
    Type(input, "bo");
    ASSERT_TRUE(WaitGui([&] { return Showing(window) && window.GetAtWnd()->GetList()->GetCount() == 2; }));
    EXPECT_EQ(window.GetAtWnd()->GetSearchText(), "bo");
    Key(input, Qt::Key_Return);
    ASSERT_TRUE(WaitGui([&] { return !Showing(window); }));
    EXPECT_EQ(InputText(input), Gbk("hi [@李明]"));
    // The token goes out with the message.
    window.SendMsg();
    auto frame = bob.WaitFor(kFlockMessage, [](const peer::PeerFrame& f) { return FrameText(f).find("[@") != std::string::npos; }, 5s);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(FrameText(*frame).substr(7), Gbk("hi [@李明]"));

    // A member without a nickname is named by the account (Enter's way with no row selected picks row 0);
    // alice's own account offers nobody but everybody; two of one nickname appear once. Esc closes the others.
    const struct {
        const char* typed;   // after the "@"
        int rows;
        const char* firstAccount;   // checked where not null
        std::string picked;         // by Enter where not empty
    } filters[] = {{"m19", 2, nullptr, "[@m19]"}, {"al", 1, "all", ""}, {"张伟", 2, nullptr, ""}};
    for (const auto& c : filters) {
        SCOPED_TRACE(c.typed);
        input->SetText("");
        ASSERT_NO_FATAL_FAILURE(TypeToShow(window, "@"));
        Type(input, QString::fromUtf8(c.typed));
        ASSERT_TRUE(WaitGui([&] { return Showing(window) && window.GetAtWnd()->GetSearchText() == Gbk(c.typed); }));
        ASSERT_EQ(window.GetAtWnd()->GetList()->GetCount(), c.rows);
        if (c.firstAccount) {
            EXPECT_EQ(vlt::FieldText(Rows(*window.GetAtWnd())[0]->account), c.firstAccount);
        }
        if (c.picked.empty()) Key(input, Qt::Key_Escape);
        else window.SendMsg();
        ASSERT_TRUE(WaitGui([&] { return !Showing(window); }));
        if (!c.picked.empty()) {
            EXPECT_EQ(InputText(input), c.picked);
        }
    }

    // Down and Up move with wrapping; a press on a row picks it. An "@" in the middle of the input: the
    // "@" and what follows it up to the caret go, the token lands at the end.
    input->SetText(QString::fromUtf8("前面 后面"));
    input->SetSel(3, 3);
    Type(input, "@");
    ASSERT_TRUE(WaitGui([&] { return Showing(window) && window.GetAtWnd()->GetList()->GetCount() == 11; }));
    CFloatWnd& popup = *window.GetAtWnd();
    Key(input, Qt::Key_Down);
    EXPECT_EQ(popup.GetList()->GetCurSel(), 0);
    Key(input, Qt::Key_Up);
    EXPECT_EQ(popup.GetList()->GetCurSel(), 10);
    Key(input, Qt::Key_Up);
    EXPECT_EQ(popup.GetList()->GetCurSel(), 9);
    popup.GetPaintManager()->UpdateLayout();
    CControlUI* everybody = popup.GetList()->GetItemAt(10);
    popup.GetList()->EnsureVisible(10);
    popup.GetPaintManager()->UpdateLayout();
    controls_test::Mouse(popup, QEvent::MouseButtonPress, everybody->GetPos().center(), Qt::LeftButton);
    controls_test::Mouse(popup, QEvent::MouseButtonRelease, everybody->GetPos().center(), Qt::LeftButton);
    ASSERT_TRUE(WaitGui([&] { return !Showing(window); }));
    EXPECT_EQ(InputText(input), Gbk("前面 后面[@所有人]"));
}

TEST_F(ChatWindowsMention, ASecondAtMovesItAndEscAFinishedMentionOrAnotherChatCloseIt)
{
    MergeChatInterface& window = OpenFlockInput();
    CRichEditUI* input = window.GetInputEdit();
    ASSERT_NO_FATAL_FAILURE(TypeToShow(window, "@"));
    CFloatWnd* popup = window.GetAtWnd();

    // Typing on a new line and "@" again: the same pop-up, refilled, at the new caret.
    const QPoint first = CaretTop(input);
    Key(input, Qt::Key_Return, Qt::ControlModifier);   // a line break (Enter sends)
    Type(input, "x");
    input->GetTextEdit()->insertPlainText("\n\n");
    Type(input, "@");
    ASSERT_TRUE(WaitGui([&] { return popup->GetWindowRect().bottom() + 1 == CaretTop(input).y(); }));
    EXPECT_NE(CaretTop(input).y(), first.y());
    EXPECT_EQ(window.GetAtWnd(), popup);

    // The layout is not "noactivate": the input losing the focus leaves it open.
    window.GetShowEdit()->SetFocus();
    Pump(300);
    EXPECT_TRUE(Showing(window));

    // Esc closes it and leaves the chat open.
    input->SetFocus();
    Key(input, Qt::Key_Escape);
    ASSERT_TRUE(WaitGui([&] { return !Showing(window); }));
    EXPECT_EQ(window.GetChatId(), "800001");
    EXPECT_NE(window.GetHWND(), nullptr);

    // A finished mention before the caret closes it at the next refilter.
    input->SetText("");
    ASSERT_NO_FATAL_FAILURE(TypeToShow(window, "@"));
    input->GetTextEdit()->insertPlainText(QString::fromUtf8("[@李明]"));
    Type(input, "z");
    ASSERT_TRUE(WaitGui([&] { return !Showing(window); }));

    // Switching to another conversation closes it.
    ASSERT_NO_FATAL_FAILURE(TypeToShow(window, "@"));
    client->parts.Router().OnShowChatInterface(0, "bob", false);
    ASSERT_TRUE(WaitGui([&] { return window.GetChatId() == "bob"; }));
    EXPECT_FALSE(Showing(window));
    // A friend chat has no pop-up.
    window.GetInputEdit()->SetFocus();
    Type(window.GetInputEdit(), "@");
    Pump(200);
    EXPECT_FALSE(Showing(window));
}

// Every window the desktop lists carries a title a person can read: the main window and the chat by their
// captions or the program's name, and the pop-ups ("@" list, emoticon picker) by the program's name, never
// by a class name or the program file's name.
TEST_F(ChatWindowsMention, EveryWindowOnTheDesktopHasATitleAPersonCanRead)
{
    MergeChatInterface& window = OpenFlockInput();
    ASSERT_NO_FATAL_FAILURE(TypeToShow(window, "@"));
    window.GetPaintManager()->SendNotify(window.FindControl("AddExpressionButton"), "click");
    ASSERT_NE(window.GetFacePicker(), nullptr);
    const CWindowWnd* windows[] = {client->main, &window, window.GetAtWnd(), window.GetFacePicker()};
    for (const CWindowWnd* w : windows) {
        ASSERT_NE(w, nullptr);
        const QString title = w->GetWidget()->windowTitle();
        SCOPED_TRACE(w->GetWindowClassName().toStdString() + ": " + title.toStdString());
        EXPECT_FALSE(title.isEmpty());
        EXPECT_NE(title, w->GetWindowClassName());
        EXPECT_NE(title, QStringLiteral("VLTClient"));
        EXPECT_NE(title, QCoreApplication::applicationName());
    }
    EXPECT_EQ(client->main->GetWidget()->windowTitle(), QStringLiteral("Velinta"));
    EXPECT_EQ(window.GetAtWnd()->GetWidget()->windowTitle(), QStringLiteral("Velinta"));
    EXPECT_EQ(window.GetFacePicker()->GetWidget()->windowTitle(), QStringLiteral("Velinta"));
}

}  // namespace
