/*
 * Exercises the picture transfer against two test web servers and a cache in a temporary folder:
 * the upload key, the choice of server, the existence check, uploads, downloads and the queue that
 * received messages fill. The fixture tests script the replies of a server, call the transfer, and
 * then compare what the server recorded, what lies in the cache folder and which state the cache
 * holds for a picture. The queue tests fill the queue through DownLoadMsgPictures and work it off
 * by single calls of DownloadPass or, in the last test, by DownLoadPicThread on a thread. Results
 * for the main window travel as routed messages, so they have to be delivered before a test can
 * count them.
 */
#include "data/CVLTPictureTransfer.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "data/CVLTImageWriter.h"
#include "data/CVLTPictureCache.h"
#include "data/FixedField.h"
#include "data/VLTWindowMessages.h"
#include "foundation/CMD5.h"
#include "foundation/CQDLogManager.h"
#include "foundation/CQDThread.h"
#include "peer/WebServer.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// Picture names are 32 hex digits. Two of them let a test keep one picture stored and the other
// missing.
const std::string kPicA = "0123456789abcdef0123456789abcdef";
const std::string kPicB = "fedcba9876543210fedcba9876543210";

struct Post {
    uint32_t msg;
    std::string payload;
    std::size_t size;
};

// Records WM_VLT_PICTURE_RECEIVED posts (the payload is the flock id text, freed here).
struct RecordingWindow : platform::MessageTarget {
    platform::LRESULT OnRoutedMessage(uint32_t msg, platform::WPARAM, platform::LPARAM lParam) override
    {
        const char* text = reinterpret_cast<const char*>(lParam);
        // The push copies the text into a std::string, so it has to come before the delete[] that
        // ends the buffer.
        posts.push_back({msg, text, 0});
        delete[] text;
        return 0;
    }
    std::vector<Post> posts;
};

// Ties one transfer to one cache, two servers and a recording window. The cache is declared before
// the transfer because the transfer's constructor takes it; SetUp gives the cache its root only
// afterwards.
struct PictureTransferTest : ::testing::Test {
    void SetUp() override
    {
        // TearDown shuts the router down, so each test starts it again before it registers its
        // window.
        platform::RestartRouter();
        platform::SetGuiThread();
        hwnd = platform::RegisterWindow(&window);
        ASSERT_TRUE(web.Start());
        ASSERT_TRUE(business.Start());
        root = dir / "users/u1/ImageCache";
        platform::MakeDirs(root + "/Tmp");
        cache.SetRoot(root);
        month = CVLTPictureCache::GetCurrentMonthText();
        PictureWebSettings s;
        s.webHost = web.HostPort();
        s.businessHost = business.HostPort();
        s.timeout = 1500ms;   // an answer must not miss it on a loaded machine; a stalled one stays well beyond it
        s.passInterval = 10ms;
        transfer.SetSettings(s);
        PictureTransferHooks hooks;
        // The hooks read the fixture's fields at the time of each call, so a test sees its
        // requests and reports in the fixture as soon as the transfer has made them.
        hooks.identity = [this] { return identity; };
        hooks.mainWindow = [this] { return hwnd; };
        hooks.sendUploadRequest = [this](const UPLOAD_PICTURE_REQ& r) { asked.push_back(r); };
        hooks.nextSequence = [this] { return sequence++; };
        hooks.reportError = [this](const std::string& t) { reports.push_back(t); };
        transfer.SetHooks(hooks);
    }
    void TearDown() override
    {
        platform::UnregisterWindow(hwnd);
        platform::ShutdownRouter();
    }
    // Writes an 8 by 8 picture of one grey (192 bytes of RGB) through the image writer and reads
    // it back, so that a test holds the exact bytes to serve and to compare with the stored file.
    std::string Jpeg()
    {
        std::vector<uint8_t> rgb(8 * 8 * 3, 120);
        CVLTImageWriter::SaveRgb(dir / "pic.jpg", 8, 8, rgb.data());
        return ReadFile(dir / "pic.jpg");
    }
    std::unique_ptr<DOWNLOAD_PIC_REQ> Request(const std::string& name, const std::string& flock = "f100")
    {
        auto r = std::make_unique<DOWNLOAD_PIC_REQ>();
        // The fields that are not filled below must read as empty, so the whole request is zeroed
        // first.
        std::memset(r.get(), 0, sizeof *r);
        vlt::CopyField(r->szFlockID, flock);
        vlt::CopyField(r->szPicName, name);
        return r;
    }
    void Pump() { platform::ProcessPending(); }

    TempDir dir;
    std::string root, month;
    peer::WebServer web, business;
    CVLTPictureCache cache;
    CVLTPictureTransfer transfer{cache};
    // "abc" and "Pass" are the pair whose key the first test pins; the same digest therefore
    // appears in the upload form and in the download address below.
    PictureWebIdentity identity{"abc", "Pass", 1, "abc"};
    RecordingWindow window;
    platform::HWND hwnd = nullptr;
    std::vector<UPLOAD_PICTURE_REQ> asked;
    std::vector<std::string> reports;
    // The first request sent over the chat link takes 7, and the counter moves on after each use.
    int sequence = 7;
};

}  // namespace

TEST(CVLTPictureTransferKey, KeyVector)
{
    EXPECT_EQ(CVLTPictureTransfer::MakeUploadKey("abc", "Pass"), "67834713e21404b16d9abf3229660972");
    // Only A-Z are lowered, and the joined text is cut at 31 bytes.
    std::string longText(40, 'Q');
    // The joined text is 40 letters and then "x", 41 bytes in all. Cut at 31, it loses the last
    // nine letters and the whole second part, so the key is the digest of 31 lowered letters
    // alone.
    std::string cut(31, 'q');
    EXPECT_EQ(CVLTPictureTransfer::MakeUploadKey(longText, "x"), CMD5(cut.data(), cut.size()).ToString());
}

TEST_F(PictureTransferTest, ServerChoiceByUserType)
{
    // The two choices switch at different types: 5 already checks at the business server but still
    // transfers through the web server, and only 6 uses the business server for both.
    const struct {
        int type;
        bool checkBusiness, transferBusiness;
    } cases[] = {{4, false, false}, {5, true, false}, {6, true, true}};
    for (const auto& c : cases) {
        EXPECT_EQ(transfer.CheckHost(c.type), c.checkBusiness ? business.HostPort() : web.HostPort()) << c.type;
        EXPECT_EQ(transfer.TransferHost(c.type), c.transferBusiness ? business.HostPort() : web.HostPort()) << c.type;
    }
}

TEST_F(PictureTransferTest, ExistenceCheckAnswers)
{
    // A picture exists only when the status is 200 and the body reads "true" once line breaks are
    // taken out, so "tr\r\nue" counts and a "true" under status 500 does not. The stalled reply
    // waits 4000 ms, well past the 1500 ms timeout, and has to end as false.
    const struct {
        const char* name;
        peer::WebReply reply;
        bool exists;
    } cases[] = {
        {"true", {200, "OK", {}, "true"}, true},
        {"split lines", {200, "OK", {}, "tr\r\nue"}, true},
        {"false", {200, "OK", {}, "false"}, false},
        {"server error", {500, "Error", {}, "true"}, false},
        {"stall", {200, "OK", {}, "true", true, -1, std::string::npos, 4000ms}, false},
    };
    for (const auto& c : cases) {
        web.QueueReply("/api/upload.aspx", c.reply);
        EXPECT_EQ(transfer.CheckPictureExist(kPicA, "f 1&x"), c.exists) << c.name;
    }
    auto reqs = web.Requests();
    ASSERT_FALSE(reqs.empty());
    // The flock id "f 1&x" is form-encoded: the space becomes "+" and the ampersand "%26". Left as
    // it is, the ampersand would end the gid value early and start another parameter.
    EXPECT_EQ(reqs[0].requestLine, "POST /api/upload.aspx?m=" + kPicA + "&gid=f+1%26x&uid=abc HTTP/1.1");
    EXPECT_EQ(reqs[0].Header("User-Agent"), "VLTWEBSERVER");
    EXPECT_EQ(reqs[0].Header("Content-Type"), "application/x-www-form-urlencoded");
    // The parameters travel in the query, so this POST has no body and has to say so with a length
    // of 0.
    EXPECT_EQ(reqs[0].Header("Content-Length"), "0");
    EXPECT_EQ(reqs[0].HeaderValues("Host").size(), 1u);
    EXPECT_TRUE(reqs[0].body.empty());

    web.Stop();
    EXPECT_FALSE(transfer.CheckPictureExist(kPicA, "f1"));          // refused
    EXPECT_FALSE(transfer.CheckPictureExist("", "f1"));
}

TEST_F(PictureTransferTest, UploadSendsTheFormByteForByte)
{
    // The length 8 is needed because the text holds a zero byte; without it the string would end
    // after six bytes. The boundary follows as part of the picture, since picture bytes must go
    // out unchanged even where they look like a delimiter.
    std::string bytes = std::string("\x89PNG\r\n\x00\x01", 8) + "--" + CVLTPictureTransfer::kBoundary;
    // Quotes and line breaks in a file name could end the quoted value or the header line of a
    // form part. The expected form has each quote as %22 and no line break, while the extension
    // keeps its case, as in ".Png".
    std::string path = dir / "my \"pic\"\r\n.Png";
    WriteFile(path, bytes);
    web.SetReply("/api/upload.aspx", {200, "OK", {}, "whatever"});
    ASSERT_TRUE(transfer.UploadPicture(path, kPicA, "f100"));
    auto reqs = web.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    // Spelled out instead of taken from kBoundary, so a change of that constant fails here. Each
    // delimiter line puts two more dashes in front of it, and the closing one adds two behind it
    // as well.
    const std::string B = "-----------------------------7d86d16250370";
    std::string safePath = dir / "my %22pic%22.Png";
    std::string expected =
        "--" + B + "\r\nContent-Disposition: form-data; name=\"uid\"\r\n\r\nabc\r\n" +
        "--" + B + "\r\nContent-Disposition: form-data; name=\"key\"\r\n\r\n67834713e21404b16d9abf3229660972\r\n" +
        "--" + B + "\r\nContent-Disposition: form-data; name=\"filerename\"\r\n\r\n" + kPicA + ".Png\r\n" +
        "--" + B + "\r\nContent-Disposition: form-data; name=\"filename\"\r\n\r\nmy %22pic%22.Png\r\n" +
        "--" + B + "\r\nContent-Disposition: form-data; name=\"m\"\r\n\r\n" + kPicA + "\r\n" +
        "--" + B + "\r\nContent-Disposition: form-data; name=\"groupid\"\r\n\r\nf100\r\n" +
        "--" + B + "\r\nContent-Disposition: form-data; name=\"file1\"; filename=\"" + safePath + "\"\r\n" +
        "Content-Type: image/pjpeg;image/bmp;image/x-png;image/tiff;image/gif\r\n" +
        "Content-Transfer-Encoding: binary\r\n\r\n" + bytes + "\r\n--" + B + "\r\n" +
        "Content-Disposition: form-data; name=\"submitted\"\r\n\r\nsubmit\r\n--" + B + "--\r\n";
    // The whole body is compared, so the order of the parts, the line ends and the closing
    // delimiter are all fixed by this test.
    EXPECT_EQ(reqs[0].body, expected);
    EXPECT_EQ(reqs[0].requestLine, "POST /api/upload.aspx HTTP/1.1");
    EXPECT_EQ(reqs[0].Header("Content-Length"), std::to_string(expected.size()));
    EXPECT_EQ(reqs[0].Header("Content-Type"), "multipart/form-data; boundary=" + B);
    EXPECT_EQ(reqs[0].HeaderValues("Host"), std::vector<std::string>{web.HostPort()});
    EXPECT_EQ(reqs[0].Header("User-Agent"), "VLTWEBSERVER");

    // Failures: missing file, refused server (reported to the administrator).
    EXPECT_FALSE(transfer.UploadPicture(dir / "none.png", kPicA, "f100"));
    web.Stop();
    EXPECT_FALSE(transfer.UploadPicture(path, kPicA, "f100"));
    // Two failures give one report: the missing file fails without one, and only the refused
    // connection is reported.
    ASSERT_EQ(reports.size(), 1u);
    // A search that may match only at position 0 is a test for a prefix; the error number after it
    // is left open.
    EXPECT_EQ(reports[0].rfind("CVLTDataManager::UploadPicture errno=", 0), 0u);
}

TEST_F(PictureTransferTest, UploadOnlyWhatTheServerLacks)
{
    WriteFile(dir / "p.gif", "GIF89a-picture");
    std::string name = CVLTPictureCache::GetFileMD5(dir / "p.gif");
    web.QueueReply("/api/upload.aspx", {200, "OK", {}, "true"});
    // False here means that nothing was uploaded, not that something failed: the server already
    // has the picture, and the check stays the only request.
    EXPECT_FALSE(transfer.UploadPictureFile(dir / "p.gif", "f1"));
    EXPECT_EQ(web.RequestCount(), 1u);
    web.QueueReply("/api/upload.aspx", {200, "OK", {}, "false"});
    web.QueueReply("/api/upload.aspx", {200, "OK", {}, ""});
    EXPECT_TRUE(transfer.UploadPictureFile(dir / "p.gif", "f1"));
    auto reqs = web.Requests();
    // One request from the first call, then a check and an upload from the second.
    ASSERT_EQ(reqs.size(), 3u);
    // The check asks for the picture by the MD5 of the file's content, not by its file name.
    EXPECT_EQ(reqs[1].QueryValue("m"), name);
    EXPECT_NE(reqs[2].body.find("GIF89a-picture"), std::string::npos);
}

// Whether the picture is on the server afterwards: the upload's answer is not read, but an error status
// means the server did not take it, and neither did a server that is not set or not reached.
TEST_F(PictureTransferTest, AnUploadTheServerRefusedOrNeverGotIsAFailure)
{
    using Stored = CVLTPictureTransfer::Stored;
    WriteFile(dir / "p.png", "PNG-picture");
    // A status of 0 marks the cases that must not get as far as an upload. A redirect (302) still
    // counts as taken, while 403 and 500 count as refused.
    const struct {
        const char* name;
        bool server;            // the web server is set
        const char* exists;     // the existence check's answer
        int status;             // the upload's
        Stored stored;
    } cases[] = {
        {"on the server already", true, "true", 0, Stored::kOnServer},
        {"taken", true, "false", 200, Stored::kUploaded},
        {"taken, redirected", true, "false", 302, Stored::kUploaded},
        {"refused", true, "false", 403, Stored::kFailed},
        {"server error", true, "false", 500, Stored::kFailed},
        {"no web server set", false, "", 0, Stored::kFailed},
    };
    for (const auto& c : cases) {
        PictureWebSettings s = transfer.GetSettings();
        s.webHost = s.businessHost = c.server ? web.HostPort() : std::string();
        transfer.SetSettings(s);
        web.QueueReply("/api/upload.aspx", {200, "OK", {}, c.exists});
        // The replies are used up in order, the check's first and the upload's second, so a reply
        // is queued here only when the case makes an upload.
        if (c.status != 0) web.QueueReply("/api/upload.aspx", {c.status, "Answer", {}, "x"});
        EXPECT_EQ(transfer.StorePictureFile(dir / "p.png", "f1"), c.stored) << c.name;
        // The upload alone says the same when it was tried.
        if (c.status != 0) {
            // StorePictureFile has used both replies, so the direct upload needs one of its own.
            // It makes no existence check.
            web.QueueReply("/api/upload.aspx", {c.status, "Answer", {}, "x"});
            EXPECT_EQ(transfer.UploadPicture(dir / "p.png", kPicA, "f1"), c.stored == Stored::kUploaded) << c.name;
        }
        web.ClearRequests();
    }
    EXPECT_TRUE(reports.empty());   // an answer is no transfer error
    // A server that cannot be reached.
    PictureWebSettings s = transfer.GetSettings();
    s.webHost = web.HostPort();
    transfer.SetSettings(s);
    web.Stop();
    EXPECT_EQ(transfer.StorePictureFile(dir / "p.png", "f1"), Stored::kFailed);
    EXPECT_EQ(transfer.StorePictureFile(dir / "none.png", "f1"), Stored::kFailed);
}

TEST_F(PictureTransferTest, DownloadStoresOnlyWholePictures)
{
    std::string jpeg = Jpeg();
    // A picture is stored only when its length is announced and that much arrives. The same
    // picture without a length is turned down, and so are a body cut at 10 bytes, an empty body
    // and a 404 that carries the full picture.
    const struct {
        const char* name;
        peer::WebReply reply;
        bool stored;
    } cases[] = {
        {"whole", {200, "OK", {}, jpeg}, true},
        {"no length", {200, "OK", {}, jpeg, false}, false},
        {"short body", {200, "OK", {}, jpeg, true, -1, 10}, false},
        {"empty", {200, "OK", {}, ""}, false},
        {"not found", {404, "Not Found", {}, jpeg}, false},
        {"stall", {200, "OK", {}, jpeg, true, -1, std::string::npos, 4000ms}, false},
    };
    for (const auto& c : cases) {
        web.QueueReply("/api/Download.aspx", c.reply);
        // The failing cases use the other name; under kPicA they would find the file that the
        // first case stored.
        std::string name = c.stored ? kPicA : kPicB;
        EXPECT_EQ(transfer.DownLoadPicture(*Request(name, "f 1")), c.stored) << c.name;
        EXPECT_EQ(platform::FileExists(root + "/" + month + "/" + name + ".jpg"), c.stored) << c.name;
        // The partial file must be gone after a success and after each kind of failure.
        EXPECT_FALSE(platform::FileExists(root + "/" + month + "/" + name + ".jpg.part")) << c.name;
    }
    EXPECT_EQ(ReadFile(root + "/" + month + "/" + kPicA + ".jpg"), jpeg);
    // A stored picture also leaves a file in the month's own Tmp folder. SetUp makes neither that
    // folder nor the month's, so the download has to create them.
    EXPECT_TRUE(platform::FileExists(root + "/" + month + "/Tmp/" + kPicA + ".jpg"));
    auto reqs = web.Requests();
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs[0].requestLine, "GET /api/Download.aspx?uid=abc&key=67834713e21404b16d9abf3229660972&mod=chat&m=" +
                                       kPicA + "&gid=f+1 HTTP/1.1");
    // Downloads name another user agent than the checks and uploads, which send VLTWEBSERVER.
    EXPECT_EQ(reqs[0].Header("User-Agent"), "lpload");
    web.Stop();
    EXPECT_FALSE(transfer.DownLoadPicture(*Request(kPicB)));        // refused
}

TEST_F(PictureTransferTest, TheKeyNeverReachesTheLog)
{
    CQDLogManager::InitLog(dir.Path());
    web.SetReply("/api/Download.aspx", {404, "Not Found", {}, ""});
    EXPECT_FALSE(transfer.DownLoadPicture(*Request(kPicA)));
    // The log is closed before its files are read back.
    CQDLogManager::UninitLog();
    std::string all;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir / "Log"))
        if (e.is_regular_file())
            all += ReadFile(e.path().string());
    // The masked key has to be there: it shows that the request was logged at all. Without this,
    // an empty log would pass the next check.
    EXPECT_NE(all.find("key=***"), std::string::npos);
    EXPECT_EQ(all.find("67834713e21404b16d9abf3229660972"), std::string::npos);
}

// The picture stays pending (the view's loading mark) while it is tried again; given up, it is failed (the
// view's mark of a picture that cannot be shown), and a later message with it asks for it again.
TEST_F(PictureTransferTest, ThirtyFailuresEndInOneFinalPost)
{
    web.SetReply("/api/Download.aspx", {404, "Not Found", {}, ""});
    transfer.DownLoadMsgPictures(1, "flock-9", "u2", "<#pic=" + kPicA + ">");
    // Each pass tries the picture once and puts it back, so after passes 1 to 29 the queue still
    // holds one entry and the state is still 0. Pass 30, below the loop, gives up: the queue is
    // empty and the state is 2.
    for (int pass = 1; pass <= 29; ++pass) {
        EXPECT_EQ(transfer.DownloadPass(), 1);
        EXPECT_EQ(transfer.GetDownLoadPicQueueSize(), 1u) << pass;
        EXPECT_EQ(cache.GetPictureState(kPicA), 0) << pass;
    }
    // Waiting messages are delivered first; otherwise a post made too early would go unseen.
    Pump();
    EXPECT_TRUE(window.posts.empty());
    EXPECT_EQ(transfer.DownloadPass(), 1);
    EXPECT_EQ(transfer.GetDownLoadPicQueueSize(), 0u);
    EXPECT_EQ(cache.GetPictureState(kPicA), 2);
    Pump();
    ASSERT_EQ(window.posts.size(), 1u);
    EXPECT_EQ(window.posts[0].msg, static_cast<uint32_t>(WM_VLT_PICTURE_RECEIVED));
    // The post names the flock the picture was asked for, not the picture.
    EXPECT_EQ(window.posts[0].payload, "flock-9");
    EXPECT_EQ(web.RequestCount(), 30u);

    web.SetReply("/api/Download.aspx", {200, "OK", {}, Jpeg()});
    transfer.DownLoadMsgPictures(1, "flock-9", "u2", "again <#pic=" + kPicA + ">");
    // The new message takes the state from 2 back to 0, and the next pass then needs a single try
    // to reach 1.
    EXPECT_EQ(cache.GetPictureState(kPicA), 0);
    EXPECT_EQ(transfer.DownloadPass(), 1);
    EXPECT_EQ(cache.GetPictureState(kPicA), 1);
    EXPECT_FALSE(cache.GetImageCacheFilePath(kPicA, month, true).empty());
}

TEST_F(PictureTransferTest, ReceivedMessagesQueueOnlyMissingPictures)
{
    platform::MakeDirs(root + "/" + month);
    WriteFile(root + "/" + month + "/" + kPicA + ".jpg", "cached");
    // A cached and an uncached picture (named twice, behind many '>'): one request.
    transfer.DownLoadMsgPictures(1, "f100", "u2", ">>><#pic=" + kPicA + "> >> <#pic=" + kPicB + ">>>><#pic=" + kPicB + ">");
    EXPECT_EQ(transfer.GetDownLoadPicQueueSize(), 1u);
    EXPECT_EQ(cache.GetPictureState(kPicB), 0);
    // A picture found on disk is skipped without being given a state; -1 is the answer for a name
    // the cache has no state for.
    EXPECT_EQ(cache.GetPictureState(kPicA), -1);
    // A pending picture is queued again by another message.
    transfer.DownLoadMsgPictures(1, "f100", "u2", "<#pic=" + kPicB + ">");
    EXPECT_EQ(transfer.GetDownLoadPicQueueSize(), 2u);
    // A received picture ends the message: the later one is not queued.
    const std::string c = "11111111111111111111111111111111";
    const std::string d = "22222222222222222222222222222222";
    // Only the state is set, with no file behind it. The cached kPicA above was passed over and
    // the scan went on to kPicB, whereas a state of 1 stops the scan.
    cache.SetPictureState(c, 1);
    transfer.DownLoadMsgPictures(1, "f100", "u2", "<#pic=" + c + "><#pic=" + d + ">");
    EXPECT_EQ(transfer.GetDownLoadPicQueueSize(), 2u);
    EXPECT_EQ(cache.GetPictureState(d), -1);
    // One that failed before, or whose cached file is empty (a receipt that failed), is fetched again.
    const std::string e = "33333333333333333333333333333333";
    const std::string f = "44444444444444444444444444444444";
    cache.SetPictureState(e, 2);
    WriteFile(root + "/" + month + "/" + f + ".png", "");
    transfer.DownLoadMsgPictures(1, "f100", "u2", "<#pic=" + e + "><#pic=" + f + ">");
    EXPECT_EQ(transfer.GetDownLoadPicQueueSize(), 4u);
    EXPECT_EQ(cache.GetPictureState(e), 0);
    EXPECT_EQ(cache.GetPictureState(f), 0);
    // Empties the four entries so that the next count starts from zero.
    transfer.ClearDownLoadPicQueue();
    // Hostile names are refused; an unfinished token does not hang.
    transfer.DownLoadMsgPictures(1, "f100", "u2", "<#pic=../../etc/x><#pic=0><#pic=" + d.substr(0, 31) + "G><#pic=");
    // The third name has the full 32 characters but ends in "G", which is no hex digit, so the
    // right length alone is not enough.
    EXPECT_EQ(transfer.GetDownLoadPicQueueSize(), 0u);

    // A friend's picture is asked for over the chat link.
    transfer.DownLoadMsgPictures(0, "u2", "sender-with-long-id", "x<#pic=" + d + ">y");
    ASSERT_EQ(asked.size(), 1u);
    const auto& r = asked[0];
    EXPECT_EQ(vlt::FieldText(r.szUserID), "abc");
    // The sender's id is cut to the 11 characters that the field takes: "sender-with-long-id"
    // arrives as "sender-with".
    EXPECT_EQ(vlt::FieldText(r.szSenderID), "sender-with");
    EXPECT_EQ(r.nSequence, 7);
    // The name is read by its length of 32, so the check does not depend on a zero after it.
    EXPECT_EQ(std::string(r.szPicName, 32), d);
    EXPECT_EQ(cache.GetPictureState(d), 0);
    // The request went out through the hook, so nothing is left for the web download.
    EXPECT_EQ(transfer.GetDownLoadPicQueueSize(), 0u);
}

TEST_F(PictureTransferTest, ThePictureThreadFetchesAndTellsTheMainWindow)
{
    web.SetReply("/api/Download.aspx", {200, "OK", {}, Jpeg()});
    transfer.DownLoadMsgPictures(1, "f7", "u2", "look <#pic=" + kPicB + ">");
    CQDThread thread;
    // The lambda holds the thread by reference, so the thread must be stopped before this scope
    // ends.
    ASSERT_EQ(thread.Start([this, &thread](void*) { transfer.DownLoadPicThread(thread); }, nullptr), 1);
    EXPECT_TRUE(testing_support::WaitUntil([&] { return !window.posts.empty(); }, 5s, true));
    // Stopped before the checks, so no further pass can add a post or change a state while they
    // run.
    thread.Stop();
    ASSERT_EQ(window.posts.size(), 1u);
    EXPECT_EQ(window.posts[0].payload, "f7");
    EXPECT_EQ(cache.GetPictureState(kPicB), 1);
    EXPECT_FALSE(cache.GetImageCacheFilePath(kPicB, month, true).empty());
}
