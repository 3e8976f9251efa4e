// velinta-burst — a scripted account that sends one friend a burst of chat messages through the test chat
// server, each with a text that names it, for the fault runs (faultrun.py beside it).
//   velinta-burst --port P --from ACCOUNT --password PW --to ACCOUNT --count N
//                 [--nick NICK] [--rate R] [--no-stamps] [--mark WORD]
// Message i's text is "[bsSSS]WORD-NNNNNN" and a few words (GBK, with the characters the history database
// escapes), NNNNNN being i. With stamps, the send time and stamp of each message are the clock's
// milliseconds, moved on where two would meet, so that no two messages share them (a receipt names its
// message by these alone). With --no-stamps the text has no "[bsSSS]" and the time is the clock's second,
// as a peer that sends no stamps writes them: many messages of one second then look alike but for the text.
// --rate sends at most R messages a second (0, the default: as fast as the server takes them; the server
// holds a sender back while the receiver does not read); a line "rate R" on standard input changes it.
// A line "recall I" takes message I back as the sender's program does: a message whose text is "[ch000]" and
// the 36-byte record naming message I by its sender, the receiver, its time and stamp; it prints "recalled I"
// once it went out (at once when message I went out already, else after it). A line "pause" stops the burst
// before its next message, printing "paused N" (N messages went out), and "resume" goes on.
// Prints "sent N" after every 100 messages and "done N" at the end, and stays logged in until its standard
// input ends (what it sent may still wait in the connection for the server to read it: a log-out now would cut
// it off). Exit 0 when every message went out, 1 when the log-in or a send failed, 2 on a usage error.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "peer/ChatBot.h"
#include "peer/ChatServerHandlers.h"

namespace {

using Clock = std::chrono::steady_clock;

// "消息 it's 50% done_(ok) "q" a&b": GBK words and the characters the history database escapes.
const std::string kWords = " \xcf\xfb\xcf\xa2 it's 50% done_(ok) \"q\" a&b";

struct Options {
    int port = 0;
    std::string from, password, to, nick, mark = "fr";
    long count = 0;
    int rate = 0;
    bool stamps = true;
};

bool Parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--no-stamps")
            o.stamps = false;
        else if (arg == "--port" && hasValue)
            o.port = std::atoi(argv[++i]);
        else if (arg == "--from" && hasValue)
            o.from = argv[++i];
        else if (arg == "--password" && hasValue)
            o.password = argv[++i];
        else if (arg == "--to" && hasValue)
            o.to = argv[++i];
        else if (arg == "--nick" && hasValue)
            o.nick = argv[++i];
        else if (arg == "--mark" && hasValue)
            o.mark = argv[++i];
        else if (arg == "--count" && hasValue)
            o.count = std::atol(argv[++i]);
        else if (arg == "--rate" && hasValue)
            o.rate = std::atoi(argv[++i]);
        else
            return false;
    }
    return o.port > 0 && !o.from.empty() && !o.to.empty() && o.count > 0 && o.rate >= 0;
}

// "[ch000]" and the record naming the message (sender id, chat flag: 12 bytes each, zero-padded; chat type,
// time, stamp: little-endian int32).
std::string RecallText(const std::string& sender, const std::string& receiver, int32_t time, int32_t stamp)
{
    std::string record(36, '\0');
    record.replace(0, std::min<std::size_t>(sender.size(), 11), sender.substr(0, 11));
    record.replace(12, std::min<std::size_t>(receiver.size(), 11), receiver.substr(0, 11));
    const int32_t values[3] = {0, time, stamp};
    for (int i = 0; i < 3; ++i)
        for (int b = 0; b < 4; ++b)
            record[24 + 4 * i + b] = static_cast<char>((static_cast<uint32_t>(values[i]) >> (8 * b)) & 0xFF);
    return "[ch000]" + record;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!Parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: velinta-burst --port P --from ACCOUNT --password PW --to ACCOUNT --count N "
                             "[--nick NICK] [--rate R] [--no-stamps] [--mark WORD]\n");
        return 2;
    }
    peer::ChatBot bot;
    if (!bot.Login(static_cast<uint16_t>(o.port), o.from, o.password, std::chrono::seconds(20))) {
        std::fprintf(stderr, "velinta-burst: %s did not log in on port %d\n", o.from.c_str(), o.port);
        std::_Exit(1);
    }
    const std::string nick = o.nick.empty() ? o.from : o.nick;
    std::mutex sending;                      // the connection and the times sent, shared with the input's recalls
    std::vector<std::pair<int32_t, int32_t>> sent;   // time and stamp of each message that went out
    std::vector<long> recalls;               // recalls asked for messages not sent yet
    const auto recall = [&](long i) {        // with `sending` held
        const std::string text = RecallText(o.from, o.to, sent[i].first, sent[i].second);
        const int32_t now = static_cast<int32_t>(std::time(nullptr));
        if (bot.Send(peer::msg::UserMessage, peer::ChatBot::MessageBody("", o.from, nick, o.to, now, text)))
            std::printf("recalled %ld\n", i);
        else
            std::printf("recall failed %ld\n", i);
        std::fflush(stdout);
    };
    std::atomic<int> rate{o.rate};
    std::atomic<bool> paused{false};
    // Rate changes and recalls from the script that runs the burst, up to the end of its input.
    std::thread input([&] {
        for (std::string line; std::getline(std::cin, line);) {
            if (line.rfind("rate ", 0) == 0) {
                rate = std::max(0, std::atoi(line.c_str() + 5));
            } else if (line == "pause") {
                paused = true;
            } else if (line == "resume") {
                paused = false;
            } else if (line.rfind("recall ", 0) == 0) {
                const long i = std::atol(line.c_str() + 7);
                if (i < 0 || i >= o.count)
                    continue;
                std::lock_guard<std::mutex> guard(sending);
                if (static_cast<std::size_t>(i) < sent.size())
                    recall(i);
                else
                    recalls.push_back(i);
            }
        }
    });
    long long lastKey = 0;   // the last message's time and stamp in milliseconds
    Clock::time_point due = Clock::now();
    for (long i = 0; i < o.count; ++i) {
        if (paused) {
            std::printf("paused %ld\n", i);
            std::fflush(stdout);
            while (paused)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            due = Clock::now();
        }
        if (const int r = rate; r > 0) {
            // Messages due at the rate from the last one; a sender that fell behind starts again from now
            // rather than catching up in a rush.
            due = std::max(due + std::chrono::microseconds(1000000 / r), Clock::now() - std::chrono::milliseconds(200));
            std::this_thread::sleep_until(due);
        }
        const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch()).count();
        char head[40];
        int32_t time;
        if (o.stamps) {
            lastKey = std::max(now, lastKey + 1);
            time = static_cast<int32_t>(lastKey / 1000);
            std::snprintf(head, sizeof head, "[bs%03d]%s-%06ld", static_cast<int>(lastKey % 1000), o.mark.c_str(), i);
        } else {
            time = static_cast<int32_t>(now / 1000);
            std::snprintf(head, sizeof head, "%s-%06ld", o.mark.c_str(), i);
        }
        std::lock_guard<std::mutex> guard(sending);
        if (!bot.Send(peer::msg::UserMessage, peer::ChatBot::MessageBody("", o.from, nick, o.to, time, head + kWords))) {
            std::fprintf(stderr, "velinta-burst: the send of message %ld failed\n", i);
            std::printf("done %ld\n", i);
            std::fflush(stdout);
            std::_Exit(1);   // the input reader may still wait for a line
        }
        sent.emplace_back(time, o.stamps ? static_cast<int32_t>(lastKey % 1000) : 0);
        for (auto it = recalls.begin(); it != recalls.end();) {
            if (*it == i) {
                recall(i);
                it = recalls.erase(it);
            } else {
                ++it;
            }
        }
        if ((i + 1) % 100 == 0) {
            std::printf("sent %ld\n", i + 1);
            std::fflush(stdout);
        }
    }
    std::printf("done %ld\n", o.count);
    std::fflush(stdout);
    input.join();
    bot.Close();
    return 0;
}
