/*
 * Turns chat-server events into tab-separated text lines and writes them to one open stdio file.
 * Each event method builds the text of its line and hands it to Line, which puts the clock in
 * front and writes and flushes under m_lock, so the event methods take no lock themselves. Chat
 * messages go through MessageFields, which cuts the fields out of the body at fixed offsets.
 * Account names and message text pass through Field or Hex, so they cannot bring a tab or a line
 * end into a line.
 */
#include "peer/ChatJournal.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include "peer/PeerFrame.h"

namespace peer {

namespace {

// A chat-message body: flock id, sender, nickname, receiver, time, font, text length at 166, text at 168.
constexpr std::size_t kTextLengthAt = 166;
constexpr std::size_t kTextAt = 168;

// Two digits a byte, high half first: the byte 0x4F becomes "4f".
std::string Hex(const uint8_t* data, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0x0F]);
    }
    return out;
}

// Account names come from clients: a tab or a line end in one would break the line's fields.
std::string Field(std::string text)
{
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r')
            c = '?';
    // An empty field becomes "-", so a line keeps its number of fields when a reader splits it at
    // the tabs.
    return text.empty() ? "-" : text;
}

}  // namespace

std::unique_ptr<ChatJournal> ChatJournal::Open(const std::string& path, std::string* error)
{
    // "w" empties an existing file; "e" closes the descriptor on exec, so a child program does not
    // inherit it.
    std::FILE* file = std::fopen(path.c_str(), "we");
    if (!file) {
        if (error) *error = "journal " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<ChatJournal>(new ChatJournal(file));
}

ChatJournal::~ChatJournal() { std::fclose(m_file); }

std::string ChatJournal::MessageFields(const std::vector<uint8_t>& body)
{
    // The length the body claims is cut to the bytes it has from offset 168 on: with 178 bytes and
    // a claim of 50, 10 are written. A body of 168 bytes or fewer gives 0, as the size test keeps
    // the unsigned subtraction from wrapping.
    const std::size_t length = std::min<std::size_t>(ReadU16(body, kTextLengthAt), body.size() > kTextAt ? body.size() - kTextAt : 0);
    return Field(ReadText(body, 12, 12)) + "\t" + Field(ReadText(body, 64, 12)) + "\t" +
           std::to_string(static_cast<int32_t>(ReadU32(body, 76))) + "\t" + (length ? Hex(body.data() + kTextAt, length) : "-");
}

void ChatJournal::Line(std::string_view text)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::lock_guard<std::mutex> guard(m_lock);
    // A string_view need not end in a zero byte, so the precision bounds what is printed.
    std::fprintf(m_file, "%lld\t%.*s\n", static_cast<long long>(ms), static_cast<int>(text.size()), text.data());
    // Hands the line to the kernel at once, so it outlives a kill of this process.
    std::fflush(m_file);
}

void ChatJournal::Opened(int connection, int listener, uint16_t clientPort)
{
    Line("open\t" + std::to_string(connection) + "\t" + std::to_string(listener) + "\t" + std::to_string(clientPort));
}

void ChatJournal::LoggedIn(int connection, const std::string& account)
{
    Line("login\t" + std::to_string(connection) + "\t" + Field(account));
}

void ChatJournal::Ended(int connection, std::string_view how)
{
    Line("end\t" + std::to_string(connection) + "\t" + std::string(how));
}

void ChatJournal::Closed(int connection) { Line("closed\t" + std::to_string(connection)); }

void ChatJournal::Cut(int connection, uint16_t type)
{
    Line("cut\t" + std::to_string(connection) + "\t" + std::to_string(type));
}

void ChatJournal::MessageIn(int connection, uint16_t type, const std::vector<uint8_t>& body)
{
    Line("in\t" + std::to_string(connection) + "\t" + std::to_string(type) + "\t" + MessageFields(body));
}

void ChatJournal::MessageOut(int connection, uint16_t type, const std::vector<uint8_t>& body, bool written)
{
    Line("out\t" + std::to_string(connection) + "\t" + std::to_string(type) + "\t" + MessageFields(body) + "\t" +
         (written ? "ok" : "failed"));
}

void ChatJournal::Kept(const std::string& account, uint16_t type, const std::vector<uint8_t>& body)
{
    Line("kept\t" + Field(account) + "\t" + std::to_string(type) + "\t" + MessageFields(body));
}

void ChatJournal::HandOut(int connection, uint16_t type, std::size_t count)
{
    Line("handout\t" + std::to_string(connection) + "\t" + std::to_string(type) + "\t" + std::to_string(count));
}

void ChatJournal::Echo(int connection, uint8_t value, bool written)
{
    Line("echo\t" + std::to_string(connection) + "\t" + std::to_string(value) + "\t" + (written ? "ok" : "failed"));
}

void ChatJournal::Echoed(int connection, uint8_t value)
{
    Line("echoed\t" + std::to_string(connection) + "\t" + std::to_string(value));
}

}  // namespace peer
