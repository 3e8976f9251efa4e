// The channel through which a second copy raises the running one: only the exact "raise" line raises and is
// answered; other lines, overlong ones and silent connections are dropped; the socket is the user's alone and
// goes with Close.
#include "shell/CSingleInstanceChannel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>

#include "client/OffscreenApplication.h"
#include "support/TestSupport.h"
#include "toolkit/UIApplication.h"

using namespace std::chrono_literals;

namespace {

// Sends bytes on a fresh connection, ends its side and reads the answer until the channel closes it.
std::string Exchange(const std::string& path, const std::string& bytes)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    std::string answer = "(no connection)";
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        answer.clear();
        (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        timeval wait{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char buffer[64];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
}

// Runs work on another thread while this one pumps the channel's events.
template <class Work>
auto Pumped(Work work)
{
    auto result = std::async(std::launch::async, work);
    while (result.wait_for(0ms) != std::future_status::ready) toolkit::ProcessEventsFor(2ms);
    return result.get();
}

}  // namespace

TEST(CSingleInstanceChannel, OnlyTheRaiseLineRaisesAndIsAnswered)
{
    testing_support::OffscreenApplication("velinta_shell_tests");
    testing_support::TempDir dir;
    const std::string path = dir / "velinta.sock";
    ASSERT_TRUE(testing_support::WriteFile(path, "a stale socket of an ended copy"));
    int raised = 0;
    CSingleInstanceChannel channel([&] { ++raised; });
    ASSERT_TRUE(channel.Listen(path));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u) << "the user's alone";

    const struct { std::string sent; std::string answer; int raises; } cases[] = {
        {"raise\n", "ok\n", 1},
        {"rai", "", 0},                           // a line never finished: dropped when the peer ends
        {"hello\n", "", 0},
        {"raise\nraise\n", "ok\n", 1},            // one line per connection
        {std::string(100, 'x'), "", 0},           // not one of ours
    };
    for (const auto& c : cases) {
        const int before = raised;
        EXPECT_EQ(Pumped([&] { return Exchange(path, c.sent); }), c.answer) << c.sent;
        toolkit::ProcessEventsFor(10ms);
        EXPECT_EQ(raised - before, c.raises) << c.sent;
    }
    EXPECT_TRUE(Pumped([&] { return CSingleInstanceChannel::AskToRaise(path, 2000); }));
    EXPECT_EQ(raised, 3);

    channel.Close();
    EXPECT_FALSE(channel.IsListening());
    EXPECT_NE(::access(path.c_str(), F_OK), 0) << "the socket goes with Close";
    EXPECT_FALSE(CSingleInstanceChannel::AskToRaise(path, 200));
    EXPECT_FALSE(CSingleInstanceChannel::AskToRaise(std::string(200, 'p'), 200)) << "a path too long for a socket";
}
