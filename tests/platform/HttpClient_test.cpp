/*
 * Runs HttpPerform against a local web server that plays back prepared replies and records what it
 * received. Most tests set or queue a reply, perform a request and compare the response, the saved
 * file or the recorded request. The error code tells how the transfer went, and the HTTP status is
 * reported beside it. The masking of query values is checked on plain strings, without a server.
 */
#include "platform/HttpClient.h"

#include <gtest/gtest.h>

#include "peer/WebServer.h"
#include "support/TestSupport.h"

using platform::HttpError;
using platform::HttpPerform;
using platform::HttpRequest;
using namespace std::chrono_literals;

namespace {

// Each test gets its own server, started before the test body; if the start fails, the body does
// not run.
struct HttpClientTest : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(server.Start()); }
    std::string Url(const std::string& target) { return "http://" + server.HostPort() + target; }
    peer::WebServer server;
};

}  // namespace

TEST_F(HttpClientTest, PostSendsExactlyTheStatedHeadersAndStreamedBody)
{
    testing_support::TempDir dir;
    // The length is given because the text begins with a zero byte, where a plain C string would
    // end: 3 bytes and 7 letters make 10.
    testing_support::WriteFile(dir / "f.bin", std::string("\x00\x01\xFFpicture", 10));
    server.SetReply("/api/upload.aspx", {200, "OK", {}, "done"});
    HttpRequest req;
    req.method = "POST";
    req.url = Url("/api/upload.aspx");
    req.userAgent = "VLTWEBSERVER";
    req.headers = {"Content-Type: multipart/form-data; boundary=B", "Host: web.example"};
    req.body = {{"before|", ""}, {"", dir / "f.bin"}, {"|after", ""}};
    auto resp = HttpPerform(req);
    ASSERT_EQ(resp.error, HttpError::kOk) << resp.errorText;
    EXPECT_EQ(resp.status, 200);
    EXPECT_EQ(resp.body, "done");

    auto got = server.Requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].requestLine, "POST /api/upload.aspx HTTP/1.1");
    EXPECT_EQ(got[0].body, "before|" + std::string("\x00\x01\xFFpicture", 10) + "|after");
    EXPECT_EQ(got[0].HeaderValues("Host"), std::vector<std::string>{"web.example"});
    EXPECT_EQ(got[0].Header("User-Agent"), "VLTWEBSERVER");
    // 7 bytes of text, 10 from the file and 6 of text make 23.
    EXPECT_EQ(got[0].Header("Content-Length"), "23");
    EXPECT_TRUE(got[0].HeaderValues("Accept").empty());
    EXPECT_TRUE(got[0].HeaderValues("Expect").empty());
    // Content-Type, Host, User-Agent and Content-Length: a header added by the HTTP library itself
    // would raise the count.
    EXPECT_EQ(got[0].headers.size(), 4u);
}

TEST_F(HttpClientTest, AnswersAndFailuresMapToTheirCodes)
{
    // A 404 is still kOk, because the error concerns only the transfer. A short body keeps the
    // stated length: 3 of 6 bytes sent, or 2 where 50 were promised. The stall lasts 2000 ms
    // against a limit of 300, and 2000 bytes exceed the limit of 1000.
    const struct {
        const char* name;
        peer::WebReply reply;
        HttpError error;
        long status;
        int64_t length;
    } cases[] = {
        {"whole", {200, "OK", {}, "abcdef"}, HttpError::kOk, 200, 6},
        {"not found", {404, "Not Found", {}, "x"}, HttpError::kOk, 404, 1},
        {"no length", {200, "OK", {}, "abc", false}, HttpError::kOk, 200, -1},
        {"short body", {200, "OK", {}, "abcdef", true, -1, 3}, HttpError::kShortBody, 200, 6},
        {"lying length", {200, "OK", {}, "ab", true, 50}, HttpError::kShortBody, 200, 50},
        {"stall", {200, "OK", {}, "late", true, -1, std::string::npos, 2000ms}, HttpError::kTimeout, 0, -1},
        {"too large", {200, "OK", {}, std::string(2000, 'x')}, HttpError::kTooLarge, 200, -1},
    };
    for (const auto& c : cases) {
        server.QueueReply("/p", c.reply);
        HttpRequest req;
        req.url = Url("/p");
        req.stallTimeout = 300ms;
        req.maxBodyBytes = 1000;
        auto resp = HttpPerform(req);
        EXPECT_EQ(resp.error, c.error) << c.name << ": " << resp.errorText;
        EXPECT_EQ(resp.status, c.status) << c.name;
        if (c.error != HttpError::kTimeout) {
            EXPECT_EQ(resp.contentLength, c.length) << c.name;
        }
    }
}

TEST_F(HttpClientTest, RefusedAndForeignSchemes)
{
    // The port is read while the server runs; once it has stopped, nothing listens there and the
    // connection is refused.
    uint16_t port = server.Port();
    server.Stop();
    HttpRequest req;
    req.url = "http://127.0.0.1:" + std::to_string(port) + "/x";
    EXPECT_EQ(HttpPerform(req).error, HttpError::kConnect);
    req.url = "file:///etc/passwd";
    EXPECT_EQ(HttpPerform(req).error, HttpError::kBadRequest);
    req.url = "ftp://127.0.0.1/x";
    EXPECT_EQ(HttpPerform(req).error, HttpError::kBadRequest);
}

TEST_F(HttpClientTest, SavesTheBodyIntoAFile)
{
    testing_support::TempDir dir;
    server.SetReply("/d", {200, "OK", {}, std::string(5000, 'p')});
    HttpRequest req;
    req.url = Url("/d?m=1");
    req.saveTo = dir / "out.jpg";
    auto resp = HttpPerform(req);
    ASSERT_EQ(resp.error, HttpError::kOk);
    EXPECT_EQ(resp.bodyBytes, 5000u);
    EXPECT_EQ(testing_support::ReadFile(dir / "out.jpg"), std::string(5000, 'p'));
    EXPECT_TRUE(resp.body.empty());
}

TEST(HttpClientMask, MasksOnlyTheNamedValues)
{
    EXPECT_EQ(platform::MaskUrlQuery("http://h/api/Download.aspx?uid=u1&key=0123abc&mod=chat", {"key"}),
              "http://h/api/Download.aspx?uid=u1&key=***&mod=chat");
    EXPECT_EQ(platform::MaskUrlQuery("http://h/x?key=1&key=2", {"key"}), "http://h/x?key=***&key=***");
    EXPECT_EQ(platform::MaskUrlQuery("http://h/x", {"key"}), "http://h/x");
    // The whole name must match: monkey ends in key but keeps its value.
    EXPECT_EQ(platform::MaskUrlQuery("http://h/x?monkey=1", {"key"}), "http://h/x?monkey=1");
}
