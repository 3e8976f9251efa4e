/*
 * Builds a form POST, sends it over a TCP connection of its own and cuts the message field out of
 * the reply. Init must come first: it stores the address that SendHttpPost connects to and the
 * head that FormatAndEncode completes with the body's length. The caller carries the request
 * buffer from FormatAndEncode to SendHttpPost. FormValue and FormValueUtf8 encode the fields,
 * ReplyComplete tells when reading may stop, and MsLeft turns a loop's deadline into the wait for
 * its next socket call.
 */
#include "foundation/VLTHttpPostSend.h"

#include <strings.h>

#include <chrono>
#include <cstring>

#include "foundation/CQDLogManager.h"
#include "foundation/strCoding.h"
#include "platform/TcpSocket.h"

namespace {

constexpr std::size_t kMaxHead = 199;
constexpr std::size_t kMaxIp = 19;

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline)
{
    // The cast drops fractions, so less than one millisecond left already counts as expired.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// A form value of UTF-8 text: letters and digits kept, a space as "+", every other byte (line breaks and tabs
// included, which a decoding desk must get back as themselves) as "%XX".
std::string FormValueUtf8(std::string_view utf8)
{
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    for (const char ch : utf8) {
        // A negative char would make c >> 4 index before kHex; as unsigned, byte 0xE4 gives "%E4".
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

// A form value of the program's text: in standard UTF-8.
std::string FormValue(const char* gbk) { return FormValueUtf8(AnsiToUtf8(gbk ? gbk : "")); }

// True once the reply holds its head and the body its Content-Length announces (no length: the peer's close
// ends it).
bool ReplyComplete(const std::string& reply)
{
    const std::size_t headEnd = reply.find("\r\n\r\n");
    if (headEnd == std::string::npos) return false;
    std::size_t pos = reply.find("\r\n") + 2;
    while (pos < headEnd) {
        // This find succeeds for the last header line too, because the blank-line sequence at
        // headEnd starts with that line's own line break.
        const std::size_t end = reply.find("\r\n", pos);
        const std::string line = reply.substr(pos, end - pos);
        const std::size_t colon = line.find(':');
        // strncasecmp compares just colon characters, so "Content" or an empty name would match as
        // well; colon == 14 demands the full name. The body is counted from behind the four bytes
        // of the blank line.
        if (colon != std::string::npos && strncasecmp(line.c_str(), "Content-Length", colon) == 0 && colon == 14)
            return reply.size() - (headEnd + 4) >= std::strtoull(line.c_str() + colon + 1, nullptr, 10);
        pos = end + 2;
    }
    return false;
}

}  // namespace

VLTHttpPostSend& FormPoster()
{
    static VLTHttpPostSend poster;
    return poster;
}

void VLTHttpPostSend::Init(const char* ip, int port, const char* path, const char* host)
{
    m_ip = std::string(ip ? ip : "").substr(0, kMaxIp);
    m_port = port;
    m_head = "POST " + std::string(path ? path : "") +
             " HTTP/1.1\r\nContent-Type:application/x-www-form-urlencoded\r\nCharset:UTF-8\r\nHost:" +
             std::string(host ? host : "") + "\r\nContent-Length:";
    if (m_head.size() > kMaxHead) m_head.resize(kMaxHead);
}

// Takes a bare body or a whole request: the search starts after the blank line if there is one,
// else at 0. "key=abc&version=2" becomes "key=***&version=2". The first "&" ends the value, which
// holds because encoded values contain none.
std::string VLTHttpPostSend::MaskKey(const std::string& text)
{
    std::size_t start = text.find("\r\n\r\n");
    start = (start == std::string::npos) ? 0 : start + 4;
    if (text.compare(start, 4, "key=") != 0) return text;
    std::size_t end = text.find('&', start);
    if (end == std::string::npos) end = text.size();
    return text.substr(0, start) + "key=***" + text.substr(end);
}

int VLTHttpPostSend::FormatAndEncode(const char* key, const char* account, const char* nickname,
                                     const char* version, const char* content, const char* questionType,
                                     const char* utf8Theme, char* request, std::size_t requestSize)
{
    if (!request || requestSize == 0) return -1;
    request[0] = '\0';
    // The key has to stay the first field, since MaskKey looks for it nowhere else before the body
    // is logged.
    const std::string body = "key=" + FormValue(key) + "&vltacc=" + FormValue(account) +
                             "&smatername=" + FormValue(nickname) + "&version=" + FormValue(version) +
                             "&content=" + FormValue(content) + "&questiontype=" + FormValue(questionType) +
                             "&theme=" + FormValueUtf8(utf8Theme ? utf8Theme : "");
    CQDLogManager::WriteLog(0, "%s", "------------FormatAndEncode  content start------------");
    CQDLogManager::WriteLog(0, "%s", MaskKey(body).c_str());
    CQDLogManager::WriteLog(0, "%s", "------------FormatAndEncode  content end--------------");
    // The length counts encoded bytes ("&" counts as three), so the body must be finished before
    // the head can be completed.
    const std::string whole = m_head + std::to_string(body.size()) + "\r\n\r\n" + body;
    if (whole.size() > requestSize - 1) {
        CQDLogManager::WriteLog(1, "VLTHttpPostSend::FormatAndEncode request of %zu bytes is too long", whole.size());
        return -1;
    }
    std::memcpy(request, whole.data(), whole.size());
    request[whole.size()] = '\0';
    return 0;
}

int VLTHttpPostSend::SendHttpPost(const char* request, std::size_t length, char* reply)
{
    if (!reply) return -2;
    // Cleared before the other failure returns, so the caller finds an empty string in reply after
    // each of them.
    reply[0] = '\0';
    CQDLogManager::WriteLog(0, "%s", "---------VLTHttpPostSend::SendHttpPost()-----------");
    CQDLogManager::WriteLog(0, "%s", MaskKey(std::string(request ? request : "", request ? length : 0)).c_str());

    if (!request || length == 0) return -1;

    platform::TcpSocket socket;
    // The port range is tested before the cast to 16 bits, where 65616 would wrap to 80.
    if (!socket.Create() || m_port <= 0 || m_port > 65535 ||
        socket.ConnectTimeout(m_ip.c_str(), static_cast<uint16_t>(m_port), m_timeoutMs) != 0) {
        // "连接[%s:%d]失败，返回值%d"
        CQDLogManager::WriteLog(0, "VLTHttpPostSend::SendHttpPost \xC1\xAC\xBD\xD3[%s:%d]\xCA\xA7\xB0\xDC\xA3\xAC"
                                   "\xB7\xB5\xBB\xD8\xD6\xB5%d",
                                m_ip.c_str(), m_port, -socket.LastError());
        return -5;
    }

    // Every byte or nothing: a request cut short would reach the desk as a different report.
    const auto sendDeadline = Clock::now() + std::chrono::milliseconds(m_timeoutMs);
    std::size_t sent = 0;
    while (sent < length) {
        // A call may take only part of the data; the next round goes on at request + sent with
        // whatever time the shared deadline leaves.
        const int n = socket.SendTimeout(request + sent, length - sent, MsLeft(sendDeadline));
        if (n <= 0) {
            CQDLogManager::WriteLog(1, "VLTHttpPostSend::SendHttpPost sent %zu of %zu bytes", sent, length);
            return -1;
        }
        sent += static_cast<std::size_t>(n);
    }
    // Until the head and its Content-Length body are in, the peer closes, the buffer is full or time is up.
    std::string received;
    // Receiving gets a fresh m_timeoutMs, as connecting and sending did, so with the default the
    // three budgets add up to 30 s.
    const auto recvDeadline = Clock::now() + std::chrono::milliseconds(m_timeoutMs);
    char buf[2048];
    while (received.size() < kBufferSize - 1 && !ReplyComplete(received)) {
        const int left = MsLeft(recvDeadline);
        if (left == 0) break;
        // Limits each read to the space left, so received stops at 8191 bytes.
        const std::size_t room = std::min(sizeof buf, kBufferSize - 1 - received.size());
        const int n = socket.RecvTimeout(buf, room, left);
        // A result of 0 or less ends the reading but is no failure by itself: what has arrived is
        // still searched.
        if (n <= 0) break;
        received.append(buf, static_cast<std::size_t>(n));
    }
    socket.ShutdownAndClose();

    CQDLogManager::WriteLog(0, "%s", "############################################");
    CQDLogManager::WriteLog(0, "%s", "############################################");
    CQDLogManager::WriteLog(0, "%s", "Http Recv:");
    CQDLogManager::WriteLog(0, "%s", received.c_str());
    CQDLogManager::WriteLog(0, "%s", "UTF-8 to GBK:");
    CQDLogManager::WriteLog(0, "%s", Utf8ToAnsi(received).c_str());
    CQDLogManager::WriteLog(0, "%s", "############################################");
    CQDLogManager::WriteLog(0, "%s", "############################################");
    if (received.empty()) return -2;

    // Head and body are both searched, and no blank may stand before the colon.
    // {"message":"ok","code":0} yields "message":"ok", field name and quotes included.
    const std::size_t start = received.find("\"message\":");
    if (start == std::string::npos) return -3;
    const std::size_t comma = received.find(',', start);
    if (comma == std::string::npos) return -4;
    // The cut is made in the UTF-8 text, where a comma byte cannot be part of a longer character,
    // and only the span is converted.
    std::string span = Utf8ToAnsi(received.substr(start, comma - start));
    if (span.size() > kBufferSize - 1) span.resize(kBufferSize - 1);
    std::memcpy(reply, span.data(), span.size());
    reply[span.size()] = '\0';
    return 0;
}
