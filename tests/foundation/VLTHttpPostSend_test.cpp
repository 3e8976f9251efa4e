/*
 * Checks how a question form is built as an HTTP POST, sent to a local test server, and how the
 * answer is reduced to a result code and a short piece of text. Build turns GBK fields into the
 * complete request, and Post sends it and collects code and reply. The server side shows what
 * arrived on the wire and plays the good, broken and silent answers. The fixture gives each test
 * its own server and poster. Key masking is tested on its own, without either.
 */
#include "foundation/VLTHttpPostSend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "foundation/strCoding.h"
#include "peer/WebServer.h"

namespace {

// Given both to the poster and to the server's replies; the two must agree for a scripted answer
// to be found.
const char* kPath = "/DUdideDoz/VltAddQuestion";
// "你好" in GBK, and the same in UTF-8.
const std::string kNiHaoGbk = "\xC4\xE3\xBA\xC3";
const std::string kNiHaoUtf8 = "\xE4\xBD\xA0\xE5\xA5\xBD";

class VLTHttpPostSendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp skips the test body, so no test posts to a server that did not
        // start.
        ASSERT_TRUE(server.Start());
        // Connects to the loopback address while the Host header carries another name, which shows
        // that the two are set separately.
        poster.Init("127.0.0.1", server.Port(), kPath, "desk.example");
        poster.SetTimeoutMs(1500);
    }

    // Content is passed in GBK. The result is read up to the first NUL, so it holds just the
    // formatted request and not the rest of the buffer.
    std::string Build(const std::string& content, const std::string& key = "K3y")
    {
        std::vector<char> request(VLTHttpPostSend::kBufferSize);
        EXPECT_EQ(poster.FormatAndEncode(key.c_str(), "10001", "nick", "3.6.5", content.c_str(), "2", "theme",
                                         request.data()),
                  0);
        return request.data();
    }

    int Post(const std::string& request, std::string* reply = nullptr)
    {
        // Filled with 'x' so that a reply buffer left untouched on failure cannot pass for the
        // empty string the tests expect.
        std::vector<char> buf(VLTHttpPostSend::kBufferSize, 'x');
        const int rc = poster.SendHttpPost(request.data(), request.size(), buf.data());
        if (reply) *reply = buf.data();
        return rc;
    }

    peer::WebServer server;
    VLTHttpPostSend poster;
};

TEST_F(VLTHttpPostSendTest, SendsTheExactRequestBytes)
{
    server.SetReply(kPath, peer::WebReply{.body = "{\"code\":0,\"message\":\"ok\",\"id\":7}"});
    // The text carries its own '&', '=', '+' and '%'. Unescaped, it would end the content field
    // early and add a second vltacc.
    const std::string request = Build("a&vltacc=someoneelse b+c%d=" + kNiHaoGbk);
    // Text is converted to UTF-8 before it is percent-coded: the four GBK bytes become six,
    // written as 18 characters.
    const std::string body =
        "key=K3y&vltacc=10001&smatername=nick&version=3%2E6%2E5&content=a%26vltacc%3Dsomeoneelse+b%2Bc%25d%3D"
        "%E4%BD%A0%E5%A5%BD&questiontype=2&theme=theme";
    EXPECT_EQ(request, "POST /DUdideDoz/VltAddQuestion HTTP/1.1\r\nContent-Type:application/x-www-form-urlencoded\r\n"
                       "Charset:UTF-8\r\nHost:desk.example\r\nContent-Length:" +
                           std::to_string(body.size()) + "\r\n\r\n" + body);
    std::string reply;
    ASSERT_EQ(Post(request, &reply), 0);
    // Only the piece from "message" up to the next comma comes back, quotes included, not the
    // whole JSON body.
    EXPECT_EQ(reply, "\"message\":\"ok\"");
    ASSERT_EQ(server.RequestCount(), 1u);
    const auto seen = server.Requests().front();
    EXPECT_EQ(seen.head + seen.body, request);
    // A standard form parser gets one vltacc and the whole text back.
    EXPECT_EQ(seen.body.find("vltacc=", seen.body.find("vltacc=") + 1), std::string::npos);
    EXPECT_EQ(strCoding::UrlDecode("a%26vltacc%3Dsomeoneelse+b%2Bc%25d%3D%E4%BD%A0%E5%A5%BD"),
              "a&vltacc=someoneelse b+c%d=" + kNiHaoUtf8);
}

TEST_F(VLTHttpPostSendTest, CountsTheBodyInUtf8BytesAndRefusesWhatDoesNotFit)
{
    std::string hundred;
    for (int i = 0; i < 100; ++i) hundred += kNiHaoGbk.substr(0, 2);   // 100 Chinese characters
    // 100 characters are 200 bytes in GBK but 300 in UTF-8, and 900 once percent-coded;
    // Content-Length has to count the last form.
    const std::string request = Build(hundred);
    const std::size_t bodyAt = request.find("\r\n\r\n") + 4;
    const std::string body = request.substr(bodyAt);
    EXPECT_NE(request.find("Content-Length:" + std::to_string(body.size()) + "\r\n"), std::string::npos);
    const std::size_t c = body.find("content=") + 8;
    EXPECT_EQ(strCoding::UrlDecode(body.substr(c, body.find('&', c) - c)).size(), 300u);   // UTF-8 bytes

    std::vector<char> buf(VLTHttpPostSend::kBufferSize, 'x');
    // Each '&' grows to "%26", so 3000 of them need 9000 characters. The refusal also empties the
    // buffer, which started as 'x'.
    EXPECT_EQ(poster.FormatAndEncode("k", "a", "n", "v", std::string(3000, '&').c_str(), "1", "t", buf.data()), -1);
    EXPECT_EQ(buf[0], '\0');

    VLTHttpPostSend longHead;
    longHead.Init("127.0.0.1", 80, ("/" + std::string(300, 'p')).c_str(), "h");
    ASSERT_EQ(longHead.FormatAndEncode("k", "a", "n", "v", "c", "1", "t", buf.data()), 0);
    const std::string text = buf.data();
    EXPECT_EQ(text.substr(0, 199), "POST /" + std::string(193, 'p'));   // the head is cut at 199 characters
    EXPECT_TRUE(text[199] >= '1' && text[199] <= '9');                   // and the length follows it
}

TEST_F(VLTHttpPostSendTest, MapsEveryAnswerToItsCode)
{
    using namespace std::chrono_literals;
    // -2 means no answer came, whether by closing or by timeout; -3 that "message" is absent; -4
    // that no comma follows it. The normal row also shows the UTF-8 answer returned as GBK. The
    // 200 ms pause stays below the 1500 ms timeout, the 10 s delay far above it.
    const struct { const char* name; peer::WebReply reply; int code; std::string span; } cases[] = {
        {"normal", {.body = "{\"message\":\"" + kNiHaoUtf8 + "\",\"code\":0}"}, 0, "\"message\":\"" + kNiHaoGbk + "\""},
        {"no message", {.body = "{\"code\":0,\"msg\":\"x\"}"}, -3, ""},
        {"no comma", {.body = "{\"code\":0 \"message\":\"last\"}"}, -4, ""},
        {"empty and close", {.closeWithoutAnswer = true}, -2, ""},
        {"split in two", {.body = "{\"code\":0,\"message\":\"late\",\"id\":1}", .splitAt = 30, .splitPause = 200ms},
         0, "\"message\":\"late\""},
        {"silent", {.delay = 10s}, -2, ""},
    };
    for (const auto& c : cases) {
        server.QueueReply(kPath, c.reply);
        std::string reply;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Post(Build("text"), &reply), c.code) << c.name;
        EXPECT_EQ(reply, c.span) << c.name;
        // Twice the timeout: the silent server must be given up on long before its 10 s are over.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << c.name;
    }

    server.Stop();   // nobody listens any more
    EXPECT_EQ(Post(Build("text")), -5);
    VLTHttpPostSend byName;
    // A host name instead of a numeric address gives the same -5 as a refused connection.
    byName.Init("localhost", 80, kPath, "h");
    EXPECT_EQ(byName.SendHttpPost("x", 1, std::vector<char>(VLTHttpPostSend::kBufferSize).data()), -5);
}

TEST(VLTHttpPostSendMask, HidesTheKeyValue)
{
    // The value is replaced up to the next '&', whether the form stands alone or follows a request
    // head. "nokey=" stays as it is, since key has to be the whole field name.
    EXPECT_EQ(VLTHttpPostSend::MaskKey("key=SECRET&vltacc=1"), "key=***&vltacc=1");
    EXPECT_EQ(VLTHttpPostSend::MaskKey("POST / HTTP/1.1\r\nHost:h\r\n\r\nkey=S&x=1"), "POST / HTTP/1.1\r\nHost:h\r\n\r\nkey=***&x=1");
    EXPECT_EQ(VLTHttpPostSend::MaskKey("nokey=1"), "nokey=1");
}

}  // namespace

TEST_F(VLTHttpPostSendTest, LineBreaksAndTabsStayThemselvesInTheForm)
{
    // A chat transcript's lines: "%0A" and "%0D" decode back to line breaks; only the space becomes "+".
    const std::string request = Build("a b\nc\r\nd\te");
    // strCoding::UrlEncode turns tabs and line breaks into "+" as well, so the form needs more
    // than that call on the raw text. The '&' at both ends of the pattern pins down the whole
    // field.
    EXPECT_NE(request.find("&content=a+b%0Ac%0D%0Ad%09e&"), std::string::npos) << request;
}
