// The chat window's tool bar on alice's client against the test chat server: files of a kind and pictures
// from the open dialog, the flock's web pages, the flock setup menu and the member menu (requests pinned at
// the server), the font bar saving the one chat font, the trading-model note, Cut and Copy.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>
#include <fstream>

#include "chat/CVLTChatRules.h"
#include "chat/ChatTestSupport.h"
#include "controls/CFlockFriendTreeNodeUI.h"
#include "controls/CQDRichEdit.h"
#include "data/CVLTPictureCache.h"
#include "foundation/CMD5.h"
#include "link/VLTChatMessageFrames.h"
#include "platform/Profile.h"
#include "shell/CVLTWebPages.h"
#include "toolkit/CComboUI.h"
#include "toolkit/COptionUI.h"

using namespace chat_test;

namespace {

// These command numbers select frames: the file request is looked up among the frames bob
// receives, the three flock requests among those the server receives.
constexpr uint16_t kTransFileReq = 241;
constexpr uint16_t kSetAdminReq = 158;
constexpr uint16_t kCancelAdminReq = 160;
constexpr uint16_t kDelUserReq = 162;

// Compares complete addresses, so a long host or key that was cut short would fail. The host has 6
// + 48 + 8 = 62 characters, and the share page with an id comes to 157 characters in all.
TEST(ToolBarRules, FlockPagesAreHeldWholeWithTheirIds)
{
    const std::string key(32, 'k');
    const std::string host = "pages-" + std::string(48, 'h') + ".example";   // 62 characters
    const std::string base = "http://" + host + "/loading.aspx?uid=alice&to=";
    // One row per call. The item id gets its own parameter name for each page, fid for share and
    // aid for album, and an empty id must leave the parameter out altogether.
    const struct {
        const char* to;
        const char* item;
        std::string address;
    } cases[] = {
        {"space", "", base + "space&key=" + key + "&gid=800001"},
        {"space", "F1", base + "space&key=" + key + "&gid=800001"},   // the space page takes no id
        {"share", "", base + "share&key=" + key + "&gid=800001"},
        {"share", "F77", base + "share&key=" + key + "&gid=800001&fid=F77"},
        {"album", "A5", base + "album&key=" + key + "&gid=800001&aid=A5"},
    };
    for (const auto& c : cases) EXPECT_EQ(CVLTChatRules::FlockPage(host, c.to, "alice", key, "800001", c.item), c.address) << c.to;
}

TEST(ToolBarRules, TheNoteHeaderIsWrittenOnceAndUpdatedInPlace)
{
    // NoteText works on GBK bytes, so the expected note is converted too. Its leading carriage
    // return puts the note on a line of its own.
    const std::string note = "\r<<<<<<" + Gbk("以上模型仅供参考");
    // An empty text still gets both parts, the header with its three values separated by [$&]
    // between two //[type] markers, and the note at the end.
    const std::string first = CVLTChatRules::NoteText("", "MA", "V1", "D");
    EXPECT_EQ(first, "//[type]MA[$&]V1[$&]D//[type]\n" + note);
    // Feeding the first result back in must swap V1 for V2 inside the existing header and must not
    // append a second note.
    EXPECT_EQ(CVLTChatRules::NoteText(first, "MA", "V2", "D"), "//[type]MA[$&]V2[$&]D//[type]\n" + note);
    EXPECT_EQ(CVLTChatRules::NoteText("hello", "MA", "V1", "D"), "//[type]MA[$&]V1[$&]D//[type]\nhello" + note);
    // One marker alone is no header.
    EXPECT_EQ(CVLTChatRules::NoteText("//[type]x", "MA", "V1", "D"), "//[type]MA[$&]V1[$&]D//[type]\n//[type]x" + note);
    // The result is capped together with header and note: 9000 characters of text must come back
    // as at most 7999 bytes.
    EXPECT_LE(CVLTChatRules::NoteText(std::string(9000, 'x'), "MA", "V1", "D").size(), 7999u);
}

// Roles are numbers here: 0 is a plain member, 1 a manager and 2 the flock's creator. The result
// depends on the user's own role, on whether the row is the user himself, and on the role of the
// member clicked.
TEST(ToolBarRules, TheMemberMenuFollowsTheRoles)
{
    const struct {
        int own;
        bool self;
        int member;
        bool remove, set, unset;
    } cases[] = {
        {2, true, 2, false, false, false},   // the user himself: nothing
        {0, false, 0, false, false, false},  // a member can do nothing
        {1, false, 0, true, false, false},   // a manager removes members only
        {1, false, 2, false, false, false},
        {2, false, 0, true, true, false},
        {2, false, 1, true, false, true},
    };
    // Each of these rows has a known role, so asLayout must stay false and the three flags decide
    // the menu. Comparing them as one tuple shows all three when a row fails.
    for (const auto& c : cases) {
        const auto items = CVLTChatRules::MemberMenuItems(c.own, c.self, c.member);
        EXPECT_FALSE(items.asLayout);
        EXPECT_EQ(std::make_tuple(items.remove, items.setAdmin, items.unsetAdmin), std::make_tuple(c.remove, c.set, c.unset))
            << c.own << c.self << c.member;
    }
    // An own role of 5 is outside the known 0 to 2, and the rule then answers with asLayout.
    EXPECT_TRUE(CVLTChatRules::MemberMenuItems(5, false, 0).asLayout);
}

// Adds to the linked client and server a folder for files to send, plus helpers that press buttons
// and script the open dialog. The service account tests further down derive from it.
struct ChatWindowsToolBar : ChatLinkFixture {
    void SetUp() override
    {
        ChatLinkFixture::SetUp();
        // The folder has to exist before Write is used, because an ofstream creates a file but not
        // its directory.
        platform::MakeDirs(files);
    }
    std::string Write(const std::string& name, const std::string& bytes)
    {
        const std::string path = files + "/" + name;
        // Binary mode keeps the bytes as given. The stream is a temporary, so the file is flushed
        // and closed at the end of this statement, before the path is handed out.
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    // Sends the click notification through the paint manager instead of simulating the mouse, so
    // the button's position does not matter. A missing control fails the test, but the assertion
    // returns only from this helper and the test body runs on.
    void Click(ChatInterface& window, const char* name)
    {
        CControlUI* control = window.FindControl(name);
        ASSERT_NE(control, nullptr) << name;
        window.GetPaintManager()->SendNotify(control, "click");
    }
    // The open dialog answers with the next paths and records its titles and filters.
    void ScriptOpenDialog(std::vector<std::string> answer)
    {
        // The answer is captured by value because the handler outlives this call. It serves each
        // following dialog until another script replaces it, and an empty answer stands for a
        // dialog closed without a choice.
        client->desktop.AnswerFileDialogs([this, answer](const testing_support::AskedDialog& dialog) {
            const FileFilter& filter = dialog.filters.front();
            // Recorded as title|filter name|patterns, using the first filter only.
            dialogs.push_back(dialog.title.toStdString() + "|" + filter.first.toStdString() + "|" + filter.second.toStdString());
            return answer;
        });
    }

    std::string files = home.Path() + "/files";
    std::vector<std::string> dialogs;
};

TEST_F(ChatWindowsToolBar, FilesOfAKindGoOutInTheDialogsOrderAndPicturesIntoTheInput)
{
    peer::ChatBot& bob = Bot("bob", "bob123", 1, "3.6.5");
    LogInAlice();
    MergeChatInterface& window = OpenChat(0, "bob");
    ASSERT_TRUE(WaitGui([&] { return window.FindControl("VersionLabel")->GetText() == "3.6.5"; }));

    // The names are deliberately not in alphabetical order, so a client that sorted the chosen
    // files would fail the comparison below.
    const std::vector<std::string> formulas = {Write("c.fml", "ccc"), Write("a.olp", "aaaa"), Write("b.trd", "bb")};
    ScriptOpenDialog(formulas);
    window.OnBtn_Formula();   // layout 407's button (the note test clicks it there)
    ASSERT_TRUE(WaitGui([&] { return bob.Received(kTransFileReq).size() == 3; }));
    std::vector<std::string> names;
    // The file name starts 28 bytes into the request body and is read up to its terminating zero.
    for (const auto& offer : bob.Received(kTransFileReq))
        names.push_back(std::string(reinterpret_cast<const char*>(offer.body.data()) + 28));
    EXPECT_EQ(names, (std::vector<std::string>{"c.fml", "a.olp", "b.trd"}));

    ScriptOpenDialog({Write("p.dpg", "page")});
    window.OnBtn_Page();
    ScriptOpenDialog({Write("any.bin", "any")});
    Click(window, "FileButton");
    // Three formulas, one page and one arbitrary file make five requests. The count is cumulative,
    // since the bot keeps what it has received.
    ASSERT_TRUE(WaitGui([&] { return bob.Received(kTransFileReq).size() == 5; }));
    // A dialog closed without a choice sends nothing.
    ScriptOpenDialog({});
    Click(window, "FileButton");
    // The cancelled dialog was asked as well, so the file dialog appears twice among the four
    // records although only one of them led to a request.
    EXPECT_EQ(dialogs, (std::vector<std::string>{
                           "发送公式|所有公式(*.fml;*.olp;*.trd;*.xtrd)|*.fml;*.olp;*.trd;*.xtrd",
                           "发送页面|Quendal页面文件(*.dpg)|*.dpg", "发送文件|所有文件(*.*)|*.*", "发送文件|所有文件(*.*)|*.*"}));
    // An absence cannot be waited for, so the event loop runs for a while to let an unwanted
    // request arrive before the count is checked again.
    Pump(200);
    EXPECT_EQ(bob.Received(kTransFileReq).size(), 5u);

    // "发送图片": the picture's copy in the picture cache goes into the input and out by its name.
    QImage picture(24, 16, QImage::Format_RGB32);
    picture.fill(QColor(0x30, 0x90, 0x40));
    const std::string png = files + "/shot.png";
    ASSERT_TRUE(picture.save(QString::fromStdString(png)));
    // A picture is named by the MD5 of its file's bytes, so the expected name can be worked out
    // before the picture is sent.
    const std::string name = CVLTPictureCache::GetFileMD5(png);
    ScriptOpenDialog({png});
    Click(window, "PictureButton");
    CRichEditUI* input = window.GetInputEdit();
    ASSERT_TRUE(WaitGui([&] { return input->GetPictureCount() == 1; }));
    RichPictureInfo info;
    ASSERT_TRUE(input->GetPicture(0, info));
    // A different path with the same MD5 shows that the input holds a copy of the picture and not
    // the user's own file.
    EXPECT_NE(info.path, png);
    EXPECT_EQ(CVLTPictureCache::GetFileMD5(info.path), name);
    window.SendMsg();
    auto frame = bob.WaitFor(kUserMessage, nullptr, 5s);
    ASSERT_TRUE(frame.has_value());
    // The first 7 characters of the frame's text are the stamp in front of the message, so the
    // comparison starts behind them.
    EXPECT_EQ(FrameText(*frame).substr(7), "<#pic=" + name + ">");
}

TEST_F(ChatWindowsToolBar, FlockPagesSetupMenuAndMemberMenu)
{
    Bot("bob", "bob123");
    const std::string host = "pages-" + std::string(48, 'h') + ".example";
    // The host is written to the ini file before the log-in, so it is in place whenever the client
    // reads it.
    platform::WritePrivateProfileString("web", "AccountHost", host.c_str(), home.Path() + "/VLTClient.ini");
    LogInAlice();
    std::vector<std::string> opened;
    // Records what would be opened instead of opening it. The "file:" prefix keeps files apart
    // from web addresses, so a page opened as a file would not match.
    client->desktop.AnswerOpens([&](const testing_support::AskedOpen& open, const std::function<void()>&) {
        opened.push_back(open.file ? "file:" + open.target : open.target);
        return true;
    });
    std::vector<std::string> windows;
    // Takes the place of the command that opens a window and notes the opener's name and argument,
    // for example "DelayShowFlockSetupInterface 800001,2". Returning true reports the window as
    // opened.
    client->main->Commands().openWindow = [&](const QString& opener, const std::string& argument) {
        windows.push_back(opener.toStdString() + " " + argument);
        return true;
    };
    MergeChatInterface& window = OpenChat(1, "800001");
    // The member list arrives from the server after the window opens and may not exist at first,
    // so the pointer is tested before the size.
    ASSERT_TRUE(WaitGui([&] {
        auto members = client->data.GetListFromFlockUserMap("800001");
        return members && members->size() == 4;
    }));

    // The pages carry the MD5 of the lower-cased account and password.
    const std::string key = CMD5("alicealice123", 13).ToString();
    // The tool bar buttons pass no item id, so the addresses end with the flock's number.
    Click(window, "FlockSpaceButton");
    Click(window, "FlockShareButton");
    Click(window, "FlockAlbumButton");
    const std::string base = "http://" + host + "/loading.aspx?uid=alice&to=";
    EXPECT_EQ(opened, (std::vector<std::string>{base + "space&key=" + key + "&gid=800001", base + "share&key=" + key + "&gid=800001",
                                                 base + "album&key=" + key + "&gid=800001"}));
    // Each goes to the desktop's browser, once.
    opened.clear();
    Click(window, "FlockSpaceButton");
    EXPECT_EQ(opened, std::vector<std::string>{base + "space&key=" + key + "&gid=800001"});
    // Drops the recording handler, which refers to the local vector.
    client->desktop.AnswerOpens({});

    // The setup menu asks the main window for the settings window on a page.
    Click(window, "FlockSetupButton");
    ASSERT_NE(window.GetOpenMenu(), nullptr);
    EXPECT_NE(window.GetOpenMenu()->FindItem("FlockSetupMenu_Member"), nullptr);
    // The commands are given to the window directly, without clicking the items. The number after
    // the comma is the page: Card asks for 2, Set for 3 and Member for 1.
    window.OnMenuCommand("FlockSetupMenu_Card");
    window.OnMenuCommand("FlockSetupMenu_Set");
    window.OnMenuCommand("FlockSetupMenu_Member");
    EXPECT_EQ(windows, (std::vector<std::string>{"DelayShowFlockSetupInterface 800001,2", "DelayShowFlockSetupInterface 800001,3",
                                                  "DelayShowFlockSetupInterface 800001,1"}));

    // alice created the flock: on bob (a manager) remove and revoke, on carol remove and promote.
    CFriendTreeUI* members = dynamic_cast<CFriendTreeUI*>(window.FindControl("FlockFriendTree"));
    ASSERT_NE(members, nullptr);
    ASSERT_TRUE(WaitGui([&] { return members->FindNode("dave") != nullptr; }));
    // Opens the member menu as a right click would, with a "menu" notification from the member's
    // row at the row's centre. The row is checked with EXPECT because ASSERT cannot be used in a
    // lambda that returns a value.
    const auto openMenu = [&](const char* account) {
        CTreeNodeUI* row = members->FindNode(account);
        EXPECT_NE(row, nullptr) << account;
        TNotifyUI msg;
        msg.sType = "menu";
        msg.pSender = row;
        msg.ptMouse = row ? row->GetPos().center() : QPoint();
        window.GetPaintManager()->SendNotify(msg);
        return window.GetOpenMenu();
    };
    // Gives one digit each for Remove, Set and UnSet, in that order. A missing menu or item counts
    // as 0, just like a disabled one, so "101" means remove and revoke are enabled.
    const auto enabled = [](CMenuWnd* menu) {
        std::string states;
        for (const char* item : {"FlockUserMenu_Remove", "FlockUserMenu_Set", "FlockUserMenu_UnSet"})
            states += menu && menu->FindItem(item) && menu->FindItem(item)->isEnabled() ? '1' : '0';
        return states;
    };
    EXPECT_EQ(enabled(openMenu("bob")), "101");
    // The command carries no account. It applies to the member whose menu was opened last, which
    // is why each command here follows its own openMenu call.
    window.OnMenuCommand("FlockUserMenu_UnSet");
    auto request = server->WaitFor(kCancelAdminReq, nullptr, 5s);
    ASSERT_TRUE(request.has_value());
    // The body is the flock's number followed by the member's account, each as a field of width
    // 12, and nothing else.
    EXPECT_EQ(std::string(request->body.begin(), request->body.end()), Field("800001", 12) + Field("bob", 12));
    // The user's own row offers nothing, even though alice is the creator.
    EXPECT_EQ(enabled(openMenu("alice")), "000");
    EXPECT_EQ(enabled(openMenu("carol")), "110");
    window.OnMenuCommand("FlockUserMenu_Set");
    request = server->WaitFor(kSetAdminReq, nullptr, 5s);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(std::string(request->body.begin(), request->body.end()), Field("800001", 12) + Field("carol", 12));
    openMenu("dave");
    window.OnMenuCommand("FlockUserMenu_Remove");
    request = server->WaitFor(kDelUserReq, nullptr, 5s);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(std::string(request->body.begin(), request->body.end()), Field("800001", 12) + Field("dave", 12));
    // The member list follows the server's answer.
    ASSERT_TRUE(WaitGui([&] { return members->FindNode("dave") == nullptr; }));
}

TEST_F(ChatWindowsToolBar, TheFontBarChangesTheOneChatFontAndSavesItAfterEveryUse)
{
    peer::ChatBot& bob = Bot("bob", "bob123");
    LogInAlice();
    MergeChatInterface& window = OpenChat(1, "800001");
    CVLTDataManager& data = client->data;
    // Reads back what was really stored. LoadChatFont overwrites the font in memory, so that one
    // is kept aside and put back, and the check leaves the client's state unchanged.
    const auto saved = [&] {
        const CQDFontInfo now = data.m_ChatFont;
        data.LoadChatFont();
        const CQDFontInfo read = data.m_ChatFont;
        data.m_ChatFont = now;
        return CVLTDataManager::FontInfoToMsgFontText(read);
    };

    auto* size = dynamic_cast<CComboUI*>(window.FindControl("font_size"));
    ASSERT_NE(size, nullptr);
    // Looks the size up by its text, so the test does not depend on the order of the list. If no
    // entry reads "12", the -1 fails the assertion before it can be used as an index.
    int twelve = -1;
    for (int i = 0; i < size->GetCount(); ++i)
        if (size->GetItemAt(i)->GetText() == "12") twelve = i;
    ASSERT_GE(twelve, 0);
    size->SelectItem(twelve);
    EXPECT_EQ(data.m_ChatFont.size, 12);
    auto* bold = dynamic_cast<COptionUI*>(window.FindControl("boldbtn"));
    ASSERT_NE(bold, nullptr);
    // Switches to the opposite of the current state, so there is a real change whatever the font
    // started with.
    bold->Selected(!bold->IsSelected());
    EXPECT_EQ(data.m_ChatFont.bold, bold->IsSelected() ? 1 : 0);
    EXPECT_EQ(saved(), CVLTDataManager::FontInfoToMsgFontText(data.m_ChatFont));
    // The input types in the new font.
    EXPECT_EQ(window.GetInputEdit()->GetTextEdit()->currentCharFormat().font().bold(), data.m_ChatFont.bold == 1);

    // The colour dialog: OK changes the colour; a cancelled one changes nothing and still saves.
    client->desktop.AnswerColours([](uint32_t& chosen) {
        // The colour goes back through the reference, and returning true stands for OK.
        chosen = 0x0000FF;
        return true;
    });
    Click(window, "colorbtn");
    EXPECT_EQ(data.m_ChatFont.colour, 0x0000FFu);
    // This mark exists only in memory. If the cancelled dialog did not save, loading the font
    // again would not bring the mark back and the last comparison would show it.
    data.m_ChatFont.italic = 1;   // changed without being saved
    client->desktop.AnswerColours([](uint32_t&) { return false; });
    Click(window, "colorbtn");
    EXPECT_EQ(data.m_ChatFont.colour, 0x0000FFu);
    EXPECT_EQ(saved(), CVLTDataManager::FontInfoToMsgFontText(data.m_ChatFont));

    // Another conversation's message carries the font.
    window.ShowConversation(0, "bob");
    // SendMsg goes to the conversation being shown, so the switch to bob has to be complete before
    // anything is typed.
    ASSERT_TRUE(WaitGui([&] { return window.GetChatId() == "bob"; }));
    SetInput(window.GetInputEdit(), "font");
    window.SendMsg();
    auto frame = bob.WaitFor(kUserMessage, nullptr, 5s);
    ASSERT_TRUE(frame.has_value());
    CVLTChatHistoryInfo sent;
    ASSERT_TRUE(vlt::FillChatHistoryInfo(frame->body, &sent, nullptr));
    EXPECT_EQ(CVLTDataManager::FontInfoToMsgFontText(sent.fontInfo), CVLTDataManager::FontInfoToMsgFontText(data.m_ChatFont));
    // Size and colour are also checked against the values chosen above, since the comparison of
    // the two texts alone would pass if both were wrong in the same way.
    EXPECT_EQ(sent.fontInfo.size, 12);
    EXPECT_EQ(sent.fontInfo.colour, 0x0000FFu);
}

TEST_F(ChatWindowsToolBar, CutCutsAndCopyWithoutASelectionCopiesTheHighlightedMessage)
{
    Bot("bob", "bob123");
    LogInAlice();
    MergeChatInterface& window = OpenChat(0, "bob");
    CRichEditUI* input = window.GetInputEdit();
    SetInput(input, "cut this");
    // The end of the selection is exclusive: 0 to 3 covers "cut" and leaves the space in front of
    // "this".
    input->SetSel(0, 3);
    window.OnMenuCommand("SendEditMenu_Cut");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "cut");
    EXPECT_EQ(ViewText(input), " this");

    SetInput(input, "first line");
    window.SendMsg();
    ASSERT_TRUE(WaitGui([&] { return ViewText(window.GetShowEdit()).contains("first line"); }));
    // The index tells which lines of the view belong to which message. Its last entry is the
    // message just sent, and firstLine is a block number in the view's document.
    const auto index = window.GetMsgIndex();
    ASSERT_FALSE(index.empty());
    // A cursor built from a block has no selection, so Copy has to fall back on the highlighted
    // message.
    QTextCursor cursor(window.GetShowEdit()->GetDocument()->findBlockByNumber(index.back().firstLine));
    window.GetShowEdit()->GetTextEdit()->setTextCursor(cursor);
    // Called by hand so that the highlight follows the cursor that was just set.
    window.TrackMsgUnderCursor();
    ASSERT_NE(window.GetHighlightedMsg(), nullptr);
    window.OnMenuCommand("RecvEditMenu_Copy");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "first line");
}

// 复制 on a message with a picture and an emoticon, then Ctrl+V into the input: both come back (the
// clipboard's plain text holds only the words), and the same message goes out again. Copied with nothing
// selected (the highlighted message) and as a selection.
TEST_F(ChatWindowsToolBar, CopiedPicturesAndEmoticonsPasteIntoTheInputAndGoOutAgain)
{
    peer::ChatBot& bob = Bot("bob", "bob123");
    LogInAlice();
    MergeChatInterface& window = OpenChat(0, "bob");
    CRichEditUI* input = window.GetInputEdit();
    CRichEditUI* view = window.GetShowEdit();
    QImage picture(24, 16, QImage::Format_RGB32);
    picture.fill(QColor(0x30, 0x90, 0x40));
    const std::string png = files + "/shot.png";
    ASSERT_TRUE(picture.save(QString::fromStdString(png)));
    const std::string name = CVLTPictureCache::GetFileMD5(png);
    // Puts the picture into the cache first and returns the cached path, or an empty string on
    // failure. The input is then given that path and not the original one.
    const std::string cached = client->data.MoveAndRenamePicture(png);
    ASSERT_FALSE(cached.empty());
    CVLTFaceInfo* face = client->data.GetFaceList().GetFace(12);
    ASSERT_NE(face, nullptr);
    // The four calls append in order: a word, the picture, the emoticon, a word. The face number
    // tells the two images apart: -1 goes out as the picture's name, 12 as {#12#}.
    CQDRichEdit::AddMsg(input, true, Gbk("看").c_str(), &client->data.m_ChatFont, CQDRichEdit::kChatView, 0, "");
    CQDRichEdit::InsertFaceImage(input, true, cached, -1, 0);
    CQDRichEdit::InsertFaceImage(input, true, face->m_strFileName, 12, 0);
    CQDRichEdit::AddMsg(input, true, Gbk("好").c_str(), &client->data.m_ChatFont, CQDRichEdit::kChatView, 0, "");
    const std::string message = Gbk("看") + "<#pic=" + name + ">{#12#}" + Gbk("好");
    window.SendMsg();
    // Counts the messages already handled. Each wait passes the old value and then raises it, so
    // it waits for the next message and is not satisfied by an earlier one.
    std::size_t received = 0;
    ASSERT_TRUE(bob.WaitFor(kUserMessage, nullptr, 5s, received++).has_value());
    ASSERT_EQ(FrameText(bob.Received(kUserMessage).back()).substr(7), message);
    // The emoticon counts as a picture too, hence two.
    ASSERT_TRUE(WaitGui([&] { return view->GetPictureCount() == 2 && !window.GetMsgIndex().empty(); }));
    // Copied before the loop, because each pass sends another message and the last entry of the
    // index would then be a different one.
    const MSG_INDEX_ITEM shown = window.GetMsgIndex().back();

    for (const bool selection : {false, true}) {
        SCOPED_TRACE(selection ? "a selection" : "the highlighted message");
        // Without this the second pass could succeed with what the first one left on the
        // clipboard.
        QGuiApplication::clipboard()->clear();
        QTextDocument* doc = view->GetDocument();
        QTextCursor cursor(doc->findBlockByNumber(shown.firstLine));
        if (selection) {
            // A block's length includes its separator, so one is taken off to end the selection
            // behind the last character of the message's last line.
            const QTextBlock last = doc->findBlockByNumber(shown.endLine);
            cursor.setPosition(last.position() + last.length() - 1, QTextCursor::KeepAnchor);
        }
        view->GetTextEdit()->setTextCursor(cursor);
        if (!selection) {
            window.TrackMsgUnderCursor();
            ASSERT_NE(window.GetHighlightedMsg(), nullptr);
        }
        window.OnMenuCommand("RecvEditMenu_Copy");
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8("看好"));

        input->SetFocus();
        Key(input, Qt::Key_V, Qt::ControlModifier);
        ASSERT_TRUE(WaitGui([&] { return input->GetPictureCount() == 2; }));
        // Each image occupies one object replacement character in the text. These are removed so
        // that only the words are compared.
        EXPECT_EQ(ViewText(input).remove(QChar::ObjectReplacementCharacter), QString::fromUtf8("看好"));
        window.SendMsg();
        ASSERT_TRUE(bob.WaitFor(kUserMessage, nullptr, 5s, received++).has_value());
        EXPECT_EQ(FrameText(bob.Received(kUserMessage).back()).substr(7), message);
    }

    // The same format naming a picture outside the program's folders (any program may write it): only the
    // text comes in.
    CRichEditModel elsewhere(false);
    CQDRichEdit::AddMsg(&elsewhere, true, "x", &client->data.m_ChatFont, CQDRichEdit::kChatView, 0, "");
    // This is the original file in the test's folder, not the cached copy that the loop above
    // used.
    ASSERT_TRUE(elsewhere.InsertPicture(png, -1, 0));
    elsewhere.SelectAll();
    elsewhere.Copy();
    // Makes sure the rich format is really on the clipboard. With plain text alone the checks
    // below would pass without testing anything.
    ASSERT_TRUE(QGuiApplication::clipboard()->mimeData()->hasFormat(CRichTextEditor::kRichMime));
    // The input has to be empty here, since the wait below takes any text in it as the end of the
    // paste.
    input->SetText("");
    Key(input, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(WaitGui([&] { return input->GetTextLength() > 0; }));
    EXPECT_EQ(input->GetPictureCount(), 0);
    EXPECT_EQ(ViewText(input), "x");
}

// U+FFFC stands for a picture; where it arrives as text (another program's copy, a stray character in
// the input) it shows nothing: it is never pasted, and never sent as "?".
TEST_F(ChatWindowsToolBar, AnObjectReplacementCharacterIsNeitherPastedNorSent)
{
    peer::ChatBot& bob = Bot("bob", "bob123");
    LogInAlice();
    MergeChatInterface& window = OpenChat(0, "bob");
    CRichEditUI* input = window.GetInputEdit();
    const QString object(QChar::ObjectReplacementCharacter);
    // A row uses either clipboard or typed. A null QString marks the one not used, and a null
    // input skips the look at the input's text.
    const struct {
        QString clipboard;      // pasted with Ctrl+V, or
        QString typed;          // put into the input as it stands
        const char* input;      // what the input then holds (UTF-8)
        const char* sent;       // what bob receives (UTF-8), nothing when empty
    } cases[] = {
        {object, QString(), "", ""},
        {"a" + object + "b", QString(), "ab", "ab"},
        {QString(), "x" + object + "y", nullptr, "xy"},
    };
    // The message bodies bob got, without the stamp.
    auto bodies = [&] {
        std::vector<std::string> texts;
        // The limit keeps substr from throwing on a text shorter than the 7 characters of the
        // stamp.
        for (const auto& f : bob.Received(kUserMessage)) texts.push_back(FrameText(f).substr(std::min<std::size_t>(7, FrameText(f).size())));
        return texts;
    };
    std::size_t probes = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        input->SetText("");
        if (!c.clipboard.isNull()) {
            QGuiApplication::clipboard()->setText(c.clipboard);
            Key(input, Qt::Key_V, Qt::ControlModifier);
            // The paste is finished by a timer and not by the key press, so the input is looked at
            // only once that timer has stopped.
            ASSERT_TRUE(WaitGui([&] { return !window.IsTimerActive(ChatInterface::TM_PASTE); }));
            Pump(50);
        } else {
            // Sets the text directly in the editor, so the character gets in without passing
            // through the paste.
            input->GetTextEdit()->setPlainText(c.typed);
        }
        if (c.input) {
            EXPECT_EQ(ViewText(input), QString::fromUtf8(c.input));
        }
        // This may rightly send nothing, which cannot be waited for. The "probe" sent after it
        // marks the end: once it has arrived, anything sent before it has arrived too.
        window.SendMsg();
        SetInput(input, "probe");
        window.SendMsg();
        ++probes;
        ASSERT_TRUE(WaitGui([&] { const auto t = bodies(); return std::size_t(std::count(t.begin(), t.end(), "probe")) == probes; }, 5s));
        std::vector<std::string> texts = bodies();
        // Removes the probe that was just awaited. In the second case the list is probe, ab,
        // probe, which leaves "ab" at the end. In the first case nothing is left, so nothing was
        // sent.
        texts.pop_back();
        const std::string before = texts.empty() || texts.back() == "probe" ? std::string() : texts.back();
        EXPECT_EQ(before, *c.sent ? Gbk(c.sent) : std::string());
    }
}

}  // namespace

namespace {

// A service account (own user type 1): the chat window of layout 407 with the note and the formula lists.
struct ChatWindowsNote : ChatWindowsToolBar {
    // Adds one account line to the test server's data. The type=1 in it is the user type that the
    // test waits for after the log-in.
    std::string ExtraFixture() const override { return "account staff1 staff123 type=1\n"; }
};

TEST_F(ChatWindowsNote, TheNoteWritesItsHeaderOnceAndASecondPressChangesOnlyTheValues)
{
    Bot("bob", "bob123");
    // Logs in as staff1 with a client of its own in place of LogInAlice, and waits for the user
    // type before a chat is opened.
    client = std::make_unique<Client>();
    ASSERT_TRUE(client->LogIn(*server, "staff1", "staff123"));
    ASSERT_TRUE(WaitGui([&] { return client->data.GetUserType() == 1; }));
    // The values are filled in before the window opens. The first of each list, MA, V1 and D, is
    // what the first press writes into the header.
    client->data.m_OptionList = {"MA", "KDJ"};
    client->data.m_VersionList = {"V1", "V2"};
    client->data.m_CycleList = {"D", "W"};
    MergeChatInterface& window = OpenChat(0, "bob");
    CRichEditUI* input = window.GetInputEdit();
    // Layout 407's file buttons reach the open dialog too.
    ScriptOpenDialog({});
    Click(window, "FormulaButton");
    Click(window, "PageButton");
    // Both dialogs were asked although neither returned a file, which shows that the buttons of
    // this layout are connected.
    EXPECT_EQ(dialogs.size(), 2u);
    Click(window, "NoteBtn");
    const QString note = QString::fromUtf8("<<<<<<以上模型仅供参考");
    // The input holds the header, the (empty) text and the note behind a line break.
    EXPECT_EQ(ViewText(input), "//[type]MA[$&]V1[$&]D//[type]\n\n" + note);
    auto* version = dynamic_cast<CComboUI*>(window.FindControl("VersionCombo"));
    ASSERT_NE(version, nullptr);
    // Item 1 is the second version, V2. The other two lists stay as they were, so only one value
    // in the header may change.
    version->SelectItem(1);
    Click(window, "NoteBtn");
    // The text between header and note is still empty, which gives the two line breaks in a row. A
    // second header or a second note would break the equality.
    EXPECT_EQ(ViewText(input), "//[type]MA[$&]V2[$&]D//[type]\n\n" + note);
}

}  // namespace
