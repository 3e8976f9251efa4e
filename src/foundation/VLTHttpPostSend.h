// VLTHttpPostSend — the form poster: sends a problem report to the service desk's web interface as one
// form POST over plain HTTP and extracts the "message" field of the answer.
//
// The request on the wire: "POST <path> HTTP/1.1\r\nContent-Type:application/x-www-form-urlencoded\r\n
// Charset:UTF-8\r\nHost:<host>\r\nContent-Length:<n>\r\n\r\n" and the body
// "key=…&vltacc=…&smatername=…&version=…&content=…&questiontype=…&theme=…". Each value is converted to
// UTF-8 and percent-encoded, so an "&", "=", "+" or "%" in a user's text stays inside its field.
//
// SendHttpPost results: 0 the message span is in the reply buffer; -1 the request could not be sent whole;
// -2 nothing was received; -3 the reply has no "\"message\":"; -4 no "," follows it; -5 no connection.
// Every wait is bounded by the time-out (10 s unless set), since the form calls it on the GUI thread.
// The web key is masked in every log line.
//
// Threads: Init once at start-up (before the form exists); FormatAndEncode/SendHttpPost on the GUI thread.
// One process-wide instance (FormPoster()).
#pragma once

#include <cstddef>
#include <string>

class VLTHttpPostSend {
public:
    static constexpr std::size_t kBufferSize = 8192;   // request and reply buffers of the callers
    static constexpr int kDefaultTimeoutMs = 10000;

    VLTHttpPostSend() = default;
    virtual ~VLTHttpPostSend() = default;

    // Keeps the dotted IPv4 address (at most 19 characters) and the port, and formats the request head
    // with the path and the Host value (cut at 199 characters).
    void Init(const char* ip, int port, const char* path, const char* host);
    bool IsInitialised() const { return !m_ip.empty(); }

    // Builds the whole request into request (requestSize bytes, terminated). 0, or -1 when it does not fit
    // (nothing is left in the buffer then). Texts are GBK, but the theme, which the user types, is UTF-8: it
    // goes as typed, also with characters that GBK lacks.
    int FormatAndEncode(const char* key, const char* account, const char* nickname, const char* version,
                        const char* content, const char* questionType, const char* utf8Theme, char* request,
                        std::size_t requestSize = kBufferSize);

    // Sends length bytes of request and writes the message span, converted to GBK and terminated, into
    // reply (kBufferSize bytes). See the codes above.
    int SendHttpPost(const char* request, std::size_t length, char* reply);

    void SetTimeoutMs(int ms) { m_timeoutMs = ms; }

    // The request text with the value of "key=" replaced by "***" (for logs).
    static std::string MaskKey(const std::string& text);

private:
    std::string m_ip;
    int m_port = 0;
    std::string m_head;
    int m_timeoutMs = kDefaultTimeoutMs;
};

// The program's one form poster (set up by the data manager from formula.ini).
VLTHttpPostSend& FormPoster();
