// Files from the chat window, in a client logged in to the test chat server on 127.0.0.1 with scripted peer
// accounts: offers by the friend's client version (frames pinned at the peer), the refusals with their
// boxes, the transfer list and its buttons, unique names of received files, pasted files as icons and
// dropped files and pictures.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QFileDialog>
#include <QLineEdit>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QUrl>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "chat/ChatTestSupport.h"
#include "controls/CQDRichEdit.h"
#include "controls/CTransFileTreeNodeUI.h"
#include "data/CVLTPictureCache.h"
#include "data/CVLTReceiveJournal.h"
#include "link/CVLTOldTransFileManager.h"
#include "link/CVLTTransFileManager.h"
#include "platform/Process.h"
#include "shell/FileTransferClient.h"
#include "support/FileDialogDriver.h"
#include "toolkit/COptionUI.h"

using namespace chat_test;

namespace {

constexpr uint16_t kTransFileReq = 241;
constexpr uint16_t kTransFileRsp = 242;
constexpr uint16_t kOldTransFileReq = 120;
constexpr uint16_t kOldTransFileCancel = 123;

std::string WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::string Le32(uint32_t v)
{
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

std::string Body(const peer::PeerFrame& f) { return std::string(f.body.begin(), f.body.end()); }

// "另存为" of a picture: one of the offered extension's format (JPEG offered ".jpg", GIF offered ".gif") keeps
// its bytes whatever the chosen name; any other picture is written in the chosen name's format.
TEST(ChatWindowsFileNames, SavedPicturesKeepTheirBytesOnlyInTheOfferedFormat)
{
    testing_support::TempDir dir;
    QImage picture(8, 6, QImage::Format_RGB32);
    picture.fill(QColor(0x40, 0xA0, 0x30));
    ASSERT_TRUE(picture.save(QString::fromStdString(dir / "p.jpg"), "JPG"));
    ASSERT_TRUE(picture.save(QString::fromStdString(dir / "p.png"), "PNG"));
    WriteBytes(dir / "p.gif", std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff"
                                          "!\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;",
                                          43));
    const struct {
        const char* source;
        const char* offered;
        const char* target;
        const char* starts;   // the target's first bytes when it is not a copy
    } cases[] = {
        {"p.jpg", ".jpg", "a.png", nullptr}, {"p.gif", ".gif", "b.jpg", nullptr},
        {"p.png", ".jpg", "c.jpg", "\xff\xd8\xff"}, {"p.png", ".jpg", "d.bmp", "BM"}, {"p.gif", ".jpg", "e.png", "\x89PNG"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        ASSERT_TRUE(ChatInterface::SavePictureAs(dir / c.source, dir / c.target, c.offered));
        const std::string saved = testing_support::ReadFile(dir / c.target);
        if (!c.starts) EXPECT_EQ(saved, testing_support::ReadFile(dir / c.source));
        else EXPECT_EQ(saved.substr(0, std::strlen(c.starts)), c.starts);
    }
    EXPECT_FALSE(ChatInterface::SavePictureAs(dir / "missing.png", dir / "f.jpg", ".jpg"));
}

struct ChatWindowsFiles : ChatLinkFixture {
    void SetUp() override
    {
        ChatLinkFixture::SetUp();
        if (HasFatalFailure()) return;
    }
    void RecordBoxes()
    {
        client->desktop.AnswerBoxes([this](const testing_support::AskedBox& box) {
            const QString& text = box.text;
            const QString& title = box.title;
            boxes.push_back((title + "|" + text).toStdString());
            return 1;
        });
    }
    MergeChatInterface& OpenFriend(const std::string& id, const std::string& version)
    {
        MergeChatInterface& window = OpenChat(0, id);
        EXPECT_TRUE(WaitGui([&] { return window.FindControl("VersionLabel")->GetText().toStdString() == version; }));
        return window;
    }
    static int Entries(ChatInterface& window)
    {
        auto* list = dynamic_cast<CContainerUI*>(window.FindControl("TransFileList"));
        return list ? list->GetCount() : -1;
    }
    static void Click(ChatInterface& window, const std::string& key, const char* button)
    {
        CTransFileTreeNodeUI* node = window.FindTransFileNode(key);
        ASSERT_NE(node, nullptr) << key;
        CControlUI* b = window.GetPaintManager()->FindSubControlByName(node, button);
        ASSERT_NE(b, nullptr) << button;
        window.GetPaintManager()->SendNotify(b, "click");
    }
    // The offer of a scripted peer (the newer protocol).
    static std::vector<uint8_t> Offer(const std::string& from, const std::string& to, const std::string& name, uint32_t size,
                                      const std::string& md5)
    {
        const std::string body = Field(from, 12) + Field(to, 12) + Le32(size) + Field(name, 128) + md5.substr(0, 32) + Le32(1) + Le32(0);
        return std::vector<uint8_t>(body.begin(), body.end());
    }
    std::vector<std::string> boxes;
    testing_support::TempDir files;
};

TEST_F(ChatWindowsFiles, OffersFollowTheFriendsVersionAndRefusalsGetTheirBoxes)
{
    peer::ChatBot& bob = Bot("bob", "bob123", 1, "3.6.5");
    peer::ChatBot& carol = Bot("carol", "carol123", 1, "2.9.0");
    LogInAlice();
    RecordBoxes();
    MergeChatInterface& window = OpenFriend("bob", "3.6.5");
    const std::string a = WriteBytes(files / "a.txt", "hello");
    const std::string md5 = CVLTPictureCache::GetFileMD5(a);

    window.SendFile(a);
    auto offer = bob.WaitFor(kTransFileReq, nullptr, 5s);
    ASSERT_TRUE(offer.has_value());
    EXPECT_EQ(Body(*offer), Field("alice", 12) + Field("bob", 12) + Le32(5) + Field("a.txt", 128) + md5 + Le32(1) + Le32(0));
    ASSERT_TRUE(WaitGui([&] { return Entries(window) == 1; }));
    auto* tab = dynamic_cast<COptionUI*>(window.FindControl("TransFileOption"));
    EXPECT_TRUE(tab->IsVisible() && tab->IsSelected());

    // The same content again, an empty file, and files of 2 GiB - 1 and of 4 GiB (their real sizes, sparse).
    const std::string empty = WriteBytes(files / "empty.txt", "");
    const std::string big = files / "big.bin", huge = files / "huge.bin";
    for (const auto& [path, size] : {std::pair<std::string, off_t>{big, 0x7FFFFFFF}, {huge, off_t(1) << 32}}) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
    }
    for (const std::string& path : {a, empty, big, huge, std::string(files / "missing.txt")}) window.SendFile(path);
    ASSERT_TRUE(WaitGui([&] { return boxes.size() == 5; })) << boxes.size();
    std::sort(boxes.begin(), boxes.end());
    const std::string title = "发送文件提示信息|";
    EXPECT_EQ(boxes, (std::vector<std::string>{title + "发送文件过大！", title + "发送文件过大！", title + "打开文件失败！",
                                                title + "打开文件失败！", title + "该文件已存在发送列表中！"}));
    EXPECT_EQ(Entries(window), 1);
    EXPECT_EQ(bob.Received(kTransFileReq).size(), 1u);

    // Carol's client is older: the older offer, and a second one of the same file is a second entry.
    window.ShowConversation(0, "carol");
    ASSERT_TRUE(WaitGui([&] { return window.FindControl("VersionLabel")->GetText() == "2.9.0"; }));
    EXPECT_EQ(Entries(window), 0);
    window.SendFile(a);
    window.SendFile(a);
    ASSERT_TRUE(carol.WaitFor(kOldTransFileReq, nullptr, 5s, 1).has_value());
    ASSERT_TRUE(WaitGui([&] { return Entries(window) == 2; }));
    const auto olds = carol.Received(kOldTransFileReq);
    for (const auto& f : olds) {
        const std::string b = Body(f);
        ASSERT_EQ(b.size(), 202u);
        EXPECT_EQ(b.substr(0, 24), Field("alice", 12) + Field("carol", 12));
        EXPECT_EQ(b.substr(28, 1 + 4 + 4 + 4), std::string(1, 32) + Le32(6) + Le32(2048) + Le32(5));
        EXPECT_EQ(b.substr(41, 128), Field("a.txt", 128));
        EXPECT_EQ(b.substr(169, 1 + 32), std::string(1, '\0') + md5);
    }
    EXPECT_NE(Body(olds[0]).substr(24, 4), Body(olds[1]).substr(24, 4)) << "each offer its own sequence number";
    // A file of more than the older protocol's 65,535 blocks of 2,048 bytes (sparse) is refused before any
    // offer: its block count would not fit the offer's 16 bits.
    boxes.clear();
    const std::string over = files / "over.bin";
    const int fd = ::open(over.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{65535} * 2048 + 1), 0);
    ::close(fd);
    window.SendFile(over);
    ASSERT_TRUE(WaitGui([&] { return boxes.size() == 1; }));
    EXPECT_EQ(boxes, std::vector<std::string>{title + "发送文件过大！"});
    EXPECT_EQ(Entries(window), 2);
    EXPECT_EQ(carol.Received(kOldTransFileReq).size(), 2u);

    // Cancelling an own offer nobody answered: the line in carol's conversation, the cancel to her, the entry gone.
    const auto keys = client->parts.OldTransfers().GetFromTransFileNodeList("carol");
    ASSERT_EQ(keys.size(), 2u);
    Click(window, keys[0], "TransFileCancelOrRejectButton");
    ASSERT_TRUE(WaitGui([&] { return Entries(window) == 1; }));
    ASSERT_TRUE(WaitGui([&] { return ViewText(window.GetShowEdit()).contains(QString::fromUtf8("您取消了“a.txt”的发送，文件传输失败")); }));
    EXPECT_TRUE(carol.WaitFor(kOldTransFileCancel, nullptr, 5s).has_value());
    Click(window, keys[1], "TransFileCancelOrRejectButton");
    ASSERT_TRUE(WaitGui([&] { return Entries(window) == 0; }));
    // No transfer left: the tab goes and the profile tab is shown again.
    EXPECT_FALSE(tab->IsVisible());
    EXPECT_TRUE(dynamic_cast<COptionUI*>(window.FindControl("UserInfoOption"))->IsSelected());

    // A flock chat sends no file.
    window.ShowConversation(1, "800001");
    window.SendFile(a);
    Pump(200);
    EXPECT_EQ(bob.Received(kTransFileReq).size(), 1u);
}

TEST_F(ChatWindowsFiles, ReceivedOffersAreTakenUnderNamesNoFileHasAndRefusedWithTheirLine)
{
    peer::ChatBot& bob = Bot("bob", "bob123", 1, "3.6.5");
    LogInAlice();
    RecordBoxes();
    const std::string inbox = files / "inbox";
    vlt::CopyField(client->data.m_UserOptions.TransFilePath, inbox);
    MergeChatInterface& window = OpenFriend("bob", "3.6.5");
    const std::string md5a(32, 'a'), md5b(32, 'b'), md5c(32, 'c'), md5d(32, 'd');
    ASSERT_TRUE(bob.Send(kTransFileReq, Offer("bob", "alice", "a.txt", 10, md5a)));
    ASSERT_TRUE(bob.Send(kTransFileReq, Offer("bob", "alice", "a.txt", 12, md5b)));
    ASSERT_TRUE(bob.Send(kTransFileReq, Offer("bob", "alice", "../../.config/autostart/x.desktop", 3, md5c)));
    ASSERT_TRUE(bob.Send(kTransFileReq, Offer("bob", "alice", "unwanted.doc", 3, md5d)));
    ASSERT_TRUE(WaitGui([&] { return Entries(window) == 4; }));
    EXPECT_FALSE(SaveScreenshot(window, "chat-transfers.png").empty());

    // "接收" on both a.txt offers, the second before the first has any byte: a.txt and a(1).txt.
    const auto key = [](const std::string& md5) { return "bob-alice-" + md5; };
    Click(window, key(md5a), "TransFileRecvButton");
    Click(window, key(md5b), "TransFileRecvButton");
    Click(window, key(md5c), "TransFileRecvButton");
    ASSERT_TRUE(bob.WaitFor(kTransFileRsp, nullptr, 5s, 2).has_value());
    auto& transfers = client->parts.Transfers();
    auto local = [&](const std::string& md5) { return transfers.GetFromTransNodeMap(key(md5))->localPath; };
    ASSERT_TRUE(WaitGui([&] { return transfers.GetFromTransNodeMap(key(md5c))->state == 3; }));
    EXPECT_EQ(local(md5a), inbox + "/a.txt");
    EXPECT_EQ(local(md5b), inbox + "/a(1).txt");
    // The peer's name keeps only its last component: nothing lands outside the receive folder.
    EXPECT_EQ(local(md5c), inbox + "/x.desktop");
    for (const auto& f : bob.Received(kTransFileRsp)) EXPECT_EQ(f.body.size() >= 60 ? f.body[56] : 0xFF, 1) << "accepted";

    // Refusing an offer: the refusal to bob, the line in the conversation, the entry gone.
    Click(window, key(md5d), "TransFileCancelOrRejectButton");
    ASSERT_TRUE(WaitGui([&] { return ViewText(window.GetShowEdit()).contains(QString::fromUtf8("您拒绝接收“unwanted.doc”，文件传送失败")); }));
    ASSERT_TRUE(bob.WaitFor(kTransFileRsp, nullptr, 5s, 3).has_value());
    ASSERT_TRUE(WaitGui([&] { return Entries(window) == 3; }));
    EXPECT_EQ(transfers.GetFromTransNodeMap(key(md5d)), nullptr);
    EXPECT_TRUE(boxes.empty());
}

// Offers taken with "接收" and cancelled before a byte came, by bob and by alice: the files made for them
// go, the file of the same name that was there stays.
TEST_F(ChatWindowsFiles, ReceivesCancelledBeforeTheyStartLeaveNoFile)
{
    peer::ChatBot& bob = Bot("bob", "bob123", 1, "3.6.5");
    LogInAlice();
    const std::string inbox = files / "inbox";
    platform::MakeDirs(inbox);
    WriteBytes(inbox + "/a.txt", "precious");
    vlt::CopyField(client->data.m_UserOptions.TransFilePath, inbox);
    MergeChatInterface& window = OpenFriend("bob", "3.6.5");
    const std::string md5a(32, 'a'), md5b(32, 'b');
    const auto key = [](const std::string& md5) { return "bob-alice-" + md5; };
    for (const std::string& md5 : {md5a, md5b}) {
        ASSERT_TRUE(bob.Send(kTransFileReq, Offer("bob", "alice", "a.txt", 10, md5)));
        ASSERT_TRUE(WaitGui([&] { return window.FindTransFileNode(key(md5)) != nullptr; }));
        Click(window, key(md5), "TransFileRecvButton");
    }
    ASSERT_TRUE(bob.WaitFor(kTransFileRsp, nullptr, 5s, 1).has_value());
    ASSERT_TRUE(WaitGui([&] { return !ChatInterface::IsTransFileBusy(key(md5b)); }));   // a busy entry ignores clicks
    // The names are held by their first parts; nothing is under a name before its file is whole.
    ASSERT_TRUE(platform::FileExists(inbox + "/a(2).txt.part0"));
    EXPECT_FALSE(platform::FileExists(inbox + "/a(1).txt"));
    EXPECT_FALSE(platform::FileExists(inbox + "/a(2).txt"));

    const std::string cancel = Field("bob", 12) + Field("alice", 12) + md5a + Le32(0) + Le32(1) + Le32(0) + std::string(1, '\0');
    ASSERT_TRUE(bob.Send(kTransFileRsp, std::vector<uint8_t>(cancel.begin(), cancel.end())));
    Click(window, key(md5b), "TransFileCancelOrRejectButton");
    ASSERT_TRUE(WaitGui([&] { return ViewText(window.GetShowEdit()).contains(QString::fromUtf8("对方取消发送“a.txt”，文件传送失败")); }));
    ASSERT_TRUE(WaitGui([&] { return ViewText(window.GetShowEdit()).contains(QString::fromUtf8("您中止了“a.txt”的接收，文件传送结束")); }));
    EXPECT_TRUE(WaitGui([&] {
        return !platform::FileExists(inbox + "/a(1).txt.part0") && !platform::FileExists(inbox + "/a(2).txt.part0");
    }));
    EXPECT_FALSE(platform::FileExists(inbox + "/a(1).txt"));
    EXPECT_FALSE(platform::FileExists(inbox + "/a(2).txt"));
    EXPECT_EQ(testing_support::ReadFile(inbox + "/a.txt"), "precious");
    EXPECT_TRUE(WaitGui([&] { return client->parts.Transfers().GetFromTransNodeMap(key(md5b)) == nullptr; }));
    EXPECT_TRUE(WaitGui([&] { return client->parts.Transfers().GetFromTransNodeMap(key(md5a)) == nullptr; }));
}

// "另存为" opens the save dialog in the receive folder with the offered name (its last safe component);
// a cancelled dialog leaves the offer waiting, an accepted one receives into the name shown.
TEST_F(ChatWindowsFiles, SaveAsStartsInTheReceiveFolderWithTheOfferedName)
{
    peer::ChatBot& bob = Bot("bob", "bob123", 1, "3.6.5");
    LogInAlice();
    const std::string inbox = files / "inbox";
    vlt::CopyField(client->data.m_UserOptions.TransFilePath, inbox);
    MergeChatInterface& window = OpenFriend("bob", "3.6.5");
    const struct {
        const char* offered;
        const char* shown;
        bool accept;
    } cases[] = {{"report.pdf", "report.pdf", false}, {"../../.config/autostart/x.desktop", "x.desktop", false},
                 {"report.pdf", "report.pdf", true}};
    char digit = 'a';
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offered);
        const std::string md5(32, digit++), key = "bob-alice-" + md5;
        ASSERT_TRUE(bob.Send(kTransFileReq, Offer("bob", "alice", c.offered, 10, md5)));
        ASSERT_TRUE(WaitGui([&] { return window.FindTransFileNode(key) != nullptr; }));
        QString title, folder, name;
        testing_support::WithFileDialog(
            [&](QFileDialog* d) {
                title = d->windowTitle();
                folder = d->directory().absolutePath();
                name = d->findChild<QLineEdit*>("fileNameEdit")->text();
                if (c.accept) testing_support::PressAccept(d);
                else testing_support::PressCancel(d);
                return true;
            },
            [&] {
                Click(window, key, "TransFileSaveAsButton");
                return 0;
            });
        EXPECT_EQ(title, QString::fromUtf8("接收文件存储"));
        EXPECT_EQ(folder.toStdString(), inbox);
        EXPECT_EQ(name.toStdString(), c.shown);
        if (c.accept) {
            ASSERT_TRUE(bob.WaitFor(kTransFileRsp, nullptr, 5s).has_value());
            EXPECT_EQ(client->parts.Transfers().GetFromTransNodeMap(key)->localPath, inbox + "/report.pdf");
        }
    }
    EXPECT_EQ(bob.Received(kTransFileRsp).size(), 1u) << "only the accepted dialog answers";
    EXPECT_EQ(Entries(window), 3);
}

TEST_F(ChatWindowsFiles, PastedFilesBecomeIconsAndAreOfferedOneByOneWhenSent)
{
    peer::ChatBot& bob = Bot("bob", "bob123", 1, "3.6.5");
    LogInAlice();
    RecordBoxes();
    MergeChatInterface& window = OpenFriend("bob", "3.6.5");
    platform::MakeDirs(files / "one");
    platform::MakeDirs(files / "two");
    const std::string first = WriteBytes(files / "one/same.txt", "first copy");
    const std::string second = WriteBytes(files / "two/same.txt", "second copy");
    auto* mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile(QString::fromStdString(first)), QUrl::fromLocalFile(QString::fromStdString(second))});
    QGuiApplication::clipboard()->setMimeData(mime);
    CRichEditUI* input = window.GetInputEdit();
    Key(input, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(WaitGui([&] { return input->GetPictureCount() == 2; }));
    const QStringList lines = input->GetDocument()->toPlainText().split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(lines, (QStringList{QString::fromUtf8("\uFFFCsame.txt"), QString::fromUtf8("\uFFFCsame.txt")}));
    // Each icon is kept as an icon file (with its transparency) under the name the input shows it by.
    for (int k = 0; k < 2; ++k) {
        RichPictureInfo icon;
        ASSERT_TRUE(input->GetPicture(k, icon));
        EXPECT_NE(icon.path.find("/ImageCache/Icon/"), std::string::npos) << icon.path;
        EXPECT_EQ(testing_support::ReadFile(icon.path).substr(0, 4), std::string("\0\0\1\0", 4)) << icon.path;
    }
    window.SendMsg();
    ASSERT_TRUE(bob.WaitFor(kTransFileReq, nullptr, 5s, 1).has_value());
    std::set<std::string> md5s;
    for (const auto& f : bob.Received(kTransFileReq)) md5s.insert(Body(f).substr(156, 32));
    EXPECT_EQ(md5s, (std::set<std::string>{CVLTPictureCache::GetFileMD5(first), CVLTPictureCache::GetFileMD5(second)}));
    // The names went with the files: no text message.
    Pump(100);
    EXPECT_TRUE(bob.Received(kUserMessage).empty());

    // A folder is refused by name; a flock chat takes only the clipboard's text.
    auto* folder = new QMimeData;
    folder->setUrls({QUrl::fromLocalFile(QString::fromStdString(files / "one"))});
    QGuiApplication::clipboard()->setMimeData(folder);
    window.PasteText();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "提示警告|“one”文件名不合法");
    window.ShowConversation(1, "800001");
    auto* again = new QMimeData;
    again->setUrls({QUrl::fromLocalFile(QString::fromStdString(first))});
    QGuiApplication::clipboard()->setMimeData(again);
    window.PasteText();
    EXPECT_EQ(window.GetInputEdit()->GetPictureCount(), 0);
}

TEST_F(ChatWindowsFiles, DroppedPicturesGoIntoTheInputAndOtherFilesAreOffered)
{
    peer::ChatBot& bob = Bot("bob", "bob123", 1, "3.6.5");
    LogInAlice();
    MergeChatInterface& window = OpenFriend("bob", "3.6.5");
    QImage picture(16, 12, QImage::Format_RGB32);
    picture.fill(QColor(0x40, 0xA0, 0x30));
    const std::string jpg = files / "A.JPG";
    ASSERT_TRUE(picture.save(QString::fromStdString(jpg), "JPG"));
    const std::string gif = WriteBytes(files / "b.gif", "GIF89a not really");
    const std::string plain = WriteBytes(files / "noext", "some bytes");
    QStringList dropped{QString::fromStdString(jpg), QString::fromStdString(gif), QString::fromStdString(plain),
                        QString::fromStdString(files / "vanished.png")};
    window.SendMessage(WM_DROPFILES, reinterpret_cast<WPARAM>(&dropped), 0);
    CRichEditUI* input = window.GetInputEdit();
    ASSERT_EQ(input->GetPictureCount(), 1);
    ASSERT_TRUE(bob.WaitFor(kTransFileReq, nullptr, 5s, 1).has_value());
    std::set<std::string> names;
    for (const auto& f : bob.Received(kTransFileReq)) names.insert(vlt::FieldText(Body(f).substr(28, 128).c_str(), 128));
    EXPECT_EQ(names, (std::set<std::string>{"b.gif", "noext"}));
    // The picture is filed in the cache under its MD5 by a worker, and sent by that name.
    const std::string name = CVLTPictureCache::GetFileMD5(jpg);
    ASSERT_TRUE(WaitGui([&] { return !client->data.GetImageCacheFilePath(name, CVLTPictureCache::GetCurrentMonthText(), false).empty(); }));
    window.SendMsg();
    auto frame = bob.WaitFor(kUserMessage, nullptr, 5s);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(FrameText(*frame).substr(7), "<#pic=" + name + ">");
}

// Whole transfers between alice's chat window and bob's client (no windows) through the test chat server
// and its file servers, by bob's client version in both protocols: alice sends, receives with "接收" and
// receives with "另存为". When the file has gone through and its line is in the conversation, the entry
// has left alice's transfer list and the transfer tab is gone. A click on an entry left over from an ended
// transfer takes it away.
struct ChatWindowsFileEnds : ChatWindowsFiles {
    void TearDown() override
    {
        bob.reset();
        ChatWindowsFiles::TearDown();
    }
    // Alice logged in with her receive folder, bob's client of that version logged in, alice's window on bob.
    MergeChatInterface& Begin(const std::string& version, TransFileTimings bobTimings = transfer_test::FastTimings())
    {
        LogInAlice();
        RecordBoxes();
        client->parts.OldTransfers().SetServer("127.0.0.1", server->OldFiles().Port());
        platform::MakeDirs(inbox);
        vlt::CopyField(client->data.m_UserOptions.TransFilePath, inbox);
        client->desktop.AnswerFileDialogs([this](const testing_support::AskedDialog&) {
            return chosen.empty() ? std::vector<std::string>{} : std::vector<std::string>{chosen};
        });
        bob = std::make_unique<transfer_test::Client>(*server, bobTimings);
        vlt::CopyField(bob->data.m_ClientOptions.VLTVersion, version);
        EXPECT_TRUE(bob->LogIn(*server, "bob", "bob123"));
        bob->window.id = "alice";
        EXPECT_TRUE(WaitGui([&] { return client->data.GetFromFileServerMap(1) != nullptr; }));
        return OpenFriend("bob", version);
    }
    static bool Old(const std::string& version) { return version < "3"; }
    // Bob's offer of a file of that name and content, made in a folder of its own.
    std::string BobOffers(const std::string& version, const std::string& name, const std::string& content)
    {
        const std::string folder = files / ("from-bob-" + std::to_string(++offers));
        platform::MakeDirs(folder);
        const std::string source = WriteBytes(folder + "/" + name, content);
        return Old(version) ? bob->OfferOld("alice", source) : bob->Offer("alice", source);
    }
    CVLTTransNodeRegistry& AliceTransfers(const std::string& version)
    {
        return Old(version) ? static_cast<CVLTTransNodeRegistry&>(client->parts.OldTransfers())
                            : static_cast<CVLTTransNodeRegistry&>(client->parts.Transfers());
    }
    static std::string Content(std::size_t size, uint32_t seed)
    {
        std::string content(size, '\0');
        for (char& b : content) b = static_cast<char>(seed = seed * 1103515245u + 12345u);
        return content;
    }
    // The names in the receive folder.
    std::set<std::string> Inbox() const
    {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(inbox)) names.insert(entry.path().filename().string());
        return names;
    }

    void RunTransfers(const std::string& version)
    {
        const bool old = Old(version);
        MergeChatInterface& window = Begin(version);
        ASSERT_FALSE(HasFailure());
        chosen = files / "chosen.bin";
        auto* tab = dynamic_cast<COptionUI*>(window.FindControl("TransFileOption"));
        auto shows = [&](const std::string& line) { return ViewText(window.GetShowEdit()).contains(QString::fromUtf8(line.c_str())); };

        const struct {
            const char* button;   // alice's button on bob's offer; none: alice offers
            const char* name;
        } cases[] = {{nullptr, "sent.bin"}, {"TransFileRecvButton", "received.bin"}, {"TransFileSaveAsButton", "saved.bin"}};
        uint32_t seed = old ? 100 : 200;
        std::size_t size = 20000;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + version);
            const std::string content = Content(size += 1000, ++seed);
            std::string target, line;
            if (!c.button) {
                const std::string source = WriteBytes(files / c.name, content);
                window.SendFile(source);
                ASSERT_TRUE(WaitGui([&] { return Entries(window) == 1; }));
                target = files / ("bob-" + std::string(c.name));
                if (old) {
                    ASSERT_TRUE(WaitGui([&] { return !bob->oldTransfers.GetFromTransFileNodeList("alice").empty(); }));
                    ASSERT_TRUE(bob->AcceptOld(bob->oldTransfers.GetFromTransFileNodeList("alice").front(), target));
                } else {
                    ASSERT_TRUE(bob->Accept("alice-bob-" + CVLTPictureCache::GetFileMD5(source), target));
                }
                line = "对方成功接收了文件“" + std::string(c.name) + "”";
            } else {
                const std::string key = BobOffers(version, c.name, content);
                ASSERT_TRUE(WaitGui([&] { return window.FindTransFileNode(key) != nullptr; }));
                EXPECT_EQ(Entries(window), 1);
                Click(window, key, c.button);
                target = c.button == std::string("TransFileSaveAsButton") ? chosen : inbox + "/" + c.name;
                line = "您成功地接收了文件“" + std::string(c.name) + "”";
            }
            ASSERT_TRUE(WaitGui([&] { return shows(line); }, 30s)) << ViewText(window.GetShowEdit()).toStdString();
            EXPECT_EQ(testing_support::ReadFile(target), content);
            EXPECT_TRUE(WaitGui([&] { return Entries(window) == 0; }, 2s)) << "the finished transfer is still listed";
            EXPECT_FALSE(tab->IsVisible());
        }

        // An entry whose transfer ended without a word to the window: its "取消" takes it away.
        const std::string key = BobOffers(version, "left.bin", "left over");
        ASSERT_TRUE(WaitGui([&] { return window.FindTransFileNode(key) != nullptr; }));
        AliceTransfers(version).DelFromTransNodeMap("bob", key);
        Click(window, key, "TransFileCancelOrRejectButton");
        EXPECT_TRUE(WaitGui([&] { return Entries(window) == 0; }, 2s));
        EXPECT_TRUE(boxes.empty());
    }

    // A receive cancelled halfway, by alice or by bob: the files the receive made go (the part file, the
    // target under its new name), the files that were there stay.
    void LeaveNothingWhenCancelled(const std::string& version)
    {
        TransFileTimings slow = transfer_test::FastTimings();
        slow.blockPaceMs = 10;
        MergeChatInterface& window = Begin(version, slow);
        ASSERT_FALSE(HasFailure());
        WriteBytes(inbox + "/keep.bin", "precious");
        const struct {
            bool aliceCancels;
            const char* button;
            const char* name;
            const char* line;
        } cases[] = {{true, "TransFileRecvButton", "keep.bin", "您中止了“keep.bin”的接收，文件传送结束"},
                     {false, "TransFileRecvButton", "keep.bin", "对方中断了“keep.bin”的发送，文件传送结束"},
                     {true, "TransFileRecvButton", "new.bin", "您中止了“new.bin”的接收，文件传送结束"},
                     {false, "TransFileSaveAsButton", "saved.bin", "对方中断了“saved.bin”的发送，文件传送结束"}};
        chosen = inbox + "/chosen.bin";
        uint32_t seed = 11;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.aliceCancels ? "alice " : "bob ") + c.name + " " + version);
            const std::string key = BobOffers(version, c.name, Content(400000, ++seed));
            ASSERT_TRUE(WaitGui([&] { return window.FindTransFileNode(key) != nullptr; }));
            Click(window, key, c.button);
            const auto task = AliceTransfers(version).GetFromTransNodeMap(key);
            ASSERT_NE(task, nullptr);
            ASSERT_TRUE(WaitGui([&] { return std::atomic_ref<uint32_t>(task->bytesDone).load() > 0 && !ChatInterface::IsTransFileBusy(key); }, 10s));
            if (c.aliceCancels) Click(window, key, "TransFileCancelOrRejectButton");
            else bob->Cancel(key);
            ASSERT_TRUE(WaitGui([&] { return ViewText(window.GetShowEdit()).contains(QString::fromUtf8(c.line)); }, 10s))
                << ViewText(window.GetShowEdit()).toStdString();
            EXPECT_TRUE(WaitGui([&] { return AliceTransfers(version).GetFromTransNodeMap(key) == nullptr && Inbox() == std::set<std::string>{"keep.bin"}; }, 5s))
                << testing::PrintToString(Inbox());
            EXPECT_EQ(testing_support::ReadFile(inbox + "/keep.bin"), "precious");
        }
    }

    // What a receive has moved so far: the receiver's progress, its file on disk (the part file) and the
    // sender's progress.
    struct Moved {
        uint32_t received = 0;
        int64_t onDisk = 0;
        uint32_t sent = 0;
        bool operator==(const Moved&) const = default;
    };
    Moved Sample(const TRANS_FILE_TASK& received, const std::string& onDisk, const TRANS_FILE_TASK& sent) const
    {
        return {GetBytes(received.bytesDone), platform::FileSize(onDisk), GetBytes(sent.bytesDone)};
    }
    std::shared_ptr<TRANS_FILE_TASK> BobsTask(const std::string& version, const std::string& key) const
    {
        return Old(version) ? bob->oldTransfers.GetFromTransNodeMap(key) : bob->transfers.GetFromTransNodeMap(key);
    }
    // The click is dealt with on a worker; the entry is drawn anew once it is done.
    static bool ShowsPauseText(ChatInterface& window, const std::string& key, const char* text)
    {
        return WaitGui([&] {
            CTransFileTreeNodeUI* node = window.FindTransFileNode(key);
            return !ChatInterface::IsTransFileBusy(key) && node &&
                   node->LabelText("TransFilePauseOrStartButton") == QString::fromUtf8(text);
        });
    }
    // Bob offers a file of that size, alice takes it with "接收" and, once bytes came, "暂停"s it: her task.
    std::shared_ptr<TRANS_FILE_TASK> ReceiveAndPause(MergeChatInterface& window, const std::string& version,
                                                     const std::string& name, const std::string& content, std::string& key)
    {
        key = BobOffers(version, name, content);
        EXPECT_TRUE(WaitGui([&] { return window.FindTransFileNode(key) != nullptr; }));
        Click(window, key, "TransFileRecvButton");
        auto task = AliceTransfers(version).GetFromTransNodeMap(key);
        if (!task) return nullptr;
        EXPECT_TRUE(WaitGui([&] { return GetBytes(task->bytesDone) > 0 && !ChatInterface::IsTransFileBusy(key); }, 10s));
        Click(window, key, "TransFilePauseOrStartButton");
        EXPECT_TRUE(ShowsPauseText(window, key, "<u>启动</u>"));
        return task;
    }

    // "暂停" stops the bytes: once the blocks already on their way are in, neither alice's progress nor her
    // file nor bob's sending moves over several intervals (longer than the sender's wait before it asks
    // again); "启动" lets the rest come, and the file arrives whole with its line.
    void PauseAndResume(const std::string& version)
    {
        TransFileTimings paced = transfer_test::FastTimings();
        paced.blockPaceMs = 1;
        MergeChatInterface& window = Begin(version, paced);
        ASSERT_FALSE(HasFailure());
        const std::string content = Content(3u << 20, Old(version) ? 31 : 32);
        std::string key;
        const auto task = ReceiveAndPause(window, version, "paused.bin", content, key);
        ASSERT_NE(task, nullptr);
        const auto sent = BobsTask(version, key);
        ASSERT_NE(sent, nullptr);
        const std::string target = inbox + "/paused.bin";
        const std::string onDisk = target + ".part0";   // both protocols write the part until the file is checked
        constexpr auto kInterval = 300ms;
        Moved last = Sample(*task, onDisk, *sent);
        bool settled = false;
        for (int i = 0; i < 20 && !settled; ++i) {
            WaitGui([] { return false; }, kInterval);
            const Moved now = Sample(*task, onDisk, *sent);
            settled = now == last;
            last = now;
        }
        ASSERT_TRUE(settled) << "the receive went on: " << last.received << " bytes";
        for (int i = 0; i < 3; ++i) {
            WaitGui([] { return false; }, kInterval);
            const Moved now = Sample(*task, onDisk, *sent);
            EXPECT_EQ(now.received, last.received) << "interval " << i;
            EXPECT_EQ(now.onDisk, last.onDisk) << "interval " << i;
            EXPECT_EQ(now.sent, last.sent) << "interval " << i;
        }
        EXPECT_LT(last.received, content.size()) << "paused before the end";
        EXPECT_NE(AliceTransfers(version).GetFromTransNodeMap(key), nullptr) << "still listed while paused";

        Click(window, key, "TransFilePauseOrStartButton");
        EXPECT_TRUE(ShowsPauseText(window, key, "<u>暂停</u>"));
        const std::string line = "您成功地接收了文件“paused.bin”";
        ASSERT_TRUE(WaitGui([&] { return ViewText(window.GetShowEdit()).contains(QString::fromUtf8(line.c_str())); }, 60s))
            << ViewText(window.GetShowEdit()).toStdString();
        EXPECT_TRUE(testing_support::ReadFile(target) == content) << "the file arrived changed";
        EXPECT_TRUE(WaitGui([&] { return Entries(window) == 0; }, 2s));
        EXPECT_TRUE(boxes.empty());
    }

    // A paused receive still ends as any other: a lost file server (the newer protocol; the older one never
    // notices one) gives it up with its line, and a cancel by bob ends it with his; either way the entry
    // leaves the list and the file made for it goes. Bob's links wait long between their reconnections, so
    // alice is the one that notices the lost server.
    void PausedReceiveEnds(const std::string& version, bool serverLost)
    {
        TransFileTimings paced = transfer_test::FastTimings();
        paced.blockPaceMs = 1;
        paced.linkTickMs = 60000;
        MergeChatInterface& window = Begin(version, paced);
        ASSERT_FALSE(HasFailure());
        std::string key;
        const auto task = ReceiveAndPause(window, version, "lost.bin", Content(3u << 20, 41), key);
        ASSERT_NE(task, nullptr);
        const char* line = "对方中断了“lost.bin”的发送，文件传送结束";
        if (serverLost) {
            server->Files().Stop();
            line = "网络异常，您中止了“lost.bin”的接收";
        } else {
            bob->Cancel(key);
        }
        ASSERT_TRUE(WaitGui([&] { return ViewText(window.GetShowEdit()).contains(QString::fromUtf8(line)); }, 20s))
            << ViewText(window.GetShowEdit()).toStdString();
        EXPECT_TRUE(WaitGui([&] { return Entries(window) == 0; }, 2s));
        EXPECT_TRUE(WaitGui([&] { return AliceTransfers(version).GetFromTransNodeMap(key) == nullptr && Inbox().empty(); }, 5s))
            << testing::PrintToString(Inbox());
    }

    // A file made under a receive's name while the receive runs (another program saving there, the user's own)
    // stays as it was: the received file, held by its first part until it is whole, takes the next free name,
    // and the conversation's line, its "打开文件" and alice's task name the file under the name it got. A name
    // the user chose with "另存为" goes the same way; a file he chose to replace is replaced. Every part file
    // is the user's alone while the receive runs.
    void NameTakenWhileReceiving(const std::string& version)
    {
        TransFileTimings paced = transfer_test::FastTimings();
        paced.blockPaceMs = 1;
        MergeChatInterface& window = Begin(version, paced);
        ASSERT_FALSE(HasFailure());
        std::vector<std::string> opened;
        RecordOpens(*client, opened);
        const mode_t mask = ::umask(022);
        const std::string document = "a document of 56 bytes, saved while the file was coming";
        WriteBytes(inbox + "/replaced.doc", "the file chosen to be replaced");
        const struct {
            const char* button;
            const char* name;     // bob's file
            std::string chosen;   // "另存为": the name chosen in the dialog
            bool takenMeanwhile;
            std::string lands;
        } cases[] = {
            {"TransFileRecvButton", "report.doc", "", true, inbox + "/report(1).doc"},
            {"TransFileSaveAsButton", "saved.doc", inbox + "/chosen.doc", true, inbox + "/chosen(1).doc"},
            {"TransFileSaveAsButton", "other.doc", inbox + "/replaced.doc", false, inbox + "/replaced.doc"},
        };
        uint32_t seed = Old(version) ? 61 : 71;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + version);
            const std::string content = Content(4u << 20, ++seed);
            chosen = c.chosen;
            const std::string key = BobOffers(version, c.name, content);
            ASSERT_TRUE(WaitGui([&] { return window.FindTransFileNode(key) != nullptr; }));
            Click(window, key, c.button);
            const auto task = AliceTransfers(version).GetFromTransNodeMap(key);
            ASSERT_NE(task, nullptr);
            ASSERT_TRUE(WaitGui([&] { return GetBytes(task->bytesDone) > 0 && !ChatInterface::IsTransFileBusy(key); }, 10s));
            const std::string target = c.chosen.empty() ? inbox + "/" + c.name : c.chosen;
            struct stat st{};
            ASSERT_EQ(::stat((target + ".part0").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u) << "the part file is readable by others";
            if (c.takenMeanwhile) {
                ASSERT_FALSE(platform::FileExists(target));
                WriteBytes(target, document);
            }
            ASSERT_LT(GetBytes(task->bytesDone), content.size()) << "the file came whole before the name was taken";
            const std::string line = "您成功地接收了文件“" + std::string(c.name) + "”，保存在“" + c.lands + "”";
            ASSERT_TRUE(WaitGui([&] { return ViewText(window.GetShowEdit()).contains(QString::fromUtf8(line.c_str())); }, 60s))
                << ViewText(window.GetShowEdit()).toStdString();
            EXPECT_TRUE(testing_support::ReadFile(c.lands) == content) << "the file received is not under " << c.lands;
            if (c.takenMeanwhile) {
                EXPECT_EQ(testing_support::ReadFile(target), document);
            }
            EXPECT_EQ(task->localPath, c.lands);
            opened.clear();
            // Each line before has its "打开文件" and "打开文件夹".
            ClickLink(window, QString::fromUtf8("打开文件"), 2 * static_cast<int>(&c - cases));
            EXPECT_EQ(opened, std::vector<std::string>{c.lands});
            EXPECT_TRUE(WaitGui([&] { return Entries(window) == 0; }, 2s));
        }
        ::umask(mask);
        for (const std::string& name : Inbox()) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
        EXPECT_TRUE(boxes.empty());
        EXPECT_FALSE(SaveScreenshot(window, "chat-received-under-the-next-free-name-" + version + ".png").empty());
    }

    // Alice logs out while a file comes (the main window's log-out, then the end of her program): no file was
    // ever under the file's name (only its part, until the file is whole and checked), and what the receive
    // wrote is gone with the program, the journal of receives ended. What a process left that was still
    // ending when the next one started (a log-out's old process) is gone at the next log-in.
    void LogOutWhileReceiving(const std::string& version)
    {
        TransFileTimings paced = transfer_test::FastTimings();
        paced.blockPaceMs = 5;
        MergeChatInterface& window = Begin(version, paced);
        ASSERT_FALSE(HasFailure());
        const std::string key = BobOffers(version, "big.bin", Content(3u << 20, 51));
        ASSERT_TRUE(WaitGui([&] { return window.FindTransFileNode(key) != nullptr; }));
        Click(window, key, "TransFileRecvButton");
        const auto task = AliceTransfers(version).GetFromTransNodeMap(key);
        ASSERT_NE(task, nullptr);
        const std::string target = inbox + "/big.bin";
        bool named = false;
        ASSERT_TRUE(WaitGui([&] {
            named = named || platform::FileExists(target);
            return GetBytes(task->bytesDone) > 200000;
        }, 20s));
        EXPECT_FALSE(named) << "a file under the final name before the file was whole";
        EXPECT_TRUE(platform::FileExists(target + ".part0"));
        ASSERT_LT(GetBytes(task->bytesDone), 3u << 20) << "the file came whole before the log-out";
        const std::string journal = home / ("Receiving/" + std::to_string(getpid()));
        EXPECT_TRUE(platform::FileExists(journal));

        client->main->Logout();
        client->Close();
        EXPECT_EQ(Inbox(), std::set<std::string>{});
        EXPECT_FALSE(platform::FileExists(journal));

        // A process still running when the next one starts (whose start leaves its journal), ended before the
        // log-in: its receive's part goes at the log-in.
        const pid_t old = platform::SpawnDetached("/bin/sleep", {"/bin/sleep", "30"});
        ASSERT_GT(old, 0);
        const std::string left = inbox + "/left.bin.part0";
        WriteBytes(left, "left by the old process");
        ASSERT_TRUE(testing_support::WriteFile(home / ("Receiving/" + std::to_string(old)), left + "\n"));
        CVLTReceiveJournal::RemoveLeftovers();   // what the new process's start does
        EXPECT_TRUE(platform::FileExists(left)) << "the journal of a running process was taken";
        kill(old, SIGKILL);
        waitpid(old, nullptr, 0);
        LogInAlice();
        EXPECT_FALSE(platform::FileExists(left));
        EXPECT_FALSE(platform::FileExists(home / ("Receiving/" + std::to_string(old))));
    }

    std::unique_ptr<transfer_test::Client> bob;
    std::string inbox = files / "inbox";
    std::string chosen;
    int offers = 0;
};

TEST_F(ChatWindowsFileEnds, NewerProtocol) { RunTransfers("3.6.5"); }

TEST_F(ChatWindowsFileEnds, OlderProtocol) { RunTransfers("2.9.0"); }

TEST_F(ChatWindowsFileEnds, NewerProtocolLeavesNothingWhenCancelled) { LeaveNothingWhenCancelled("3.6.5"); }

TEST_F(ChatWindowsFileEnds, OlderProtocolLeavesNothingWhenCancelled) { LeaveNothingWhenCancelled("2.9.0"); }

TEST_F(ChatWindowsFileEnds, NewerProtocolKeepsAFileMadeUnderTheNameMeanwhile) { NameTakenWhileReceiving("3.6.5"); }

TEST_F(ChatWindowsFileEnds, OlderProtocolKeepsAFileMadeUnderTheNameMeanwhile) { NameTakenWhileReceiving("2.9.0"); }

TEST_F(ChatWindowsFileEnds, NewerProtocolPausesAndResumes) { PauseAndResume("3.6.5"); }

TEST_F(ChatWindowsFileEnds, OlderProtocolPausesAndResumes) { PauseAndResume("2.9.0"); }

TEST_F(ChatWindowsFileEnds, NewerProtocolLogOutWhileReceivingLeavesNothing) { LogOutWhileReceiving("3.6.5"); }

TEST_F(ChatWindowsFileEnds, OlderProtocolLogOutWhileReceivingLeavesNothing) { LogOutWhileReceiving("2.9.0"); }

TEST_F(ChatWindowsFileEnds, NewerProtocolPausedReceiveEndsOnALostServer) { PausedReceiveEnds("3.6.5", true); }

TEST_F(ChatWindowsFileEnds, NewerProtocolPausedReceiveEndsOnTheSendersCancel) { PausedReceiveEnds("3.6.5", false); }

TEST_F(ChatWindowsFileEnds, OlderProtocolPausedReceiveEndsOnTheSendersCancel) { PausedReceiveEnds("2.9.0", false); }

}  // namespace
