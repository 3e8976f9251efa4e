// HttpClient — one blocking HTTP(S) request over libcurl, in place of the system's internet library.
//
// The caller states every header that matters; the client adds none of its own beyond the request line,
// Host (unless given), User-Agent (when given) and Content-Length, so a server sees exactly what the
// caller built. Only http and https are spoken, redirects are not followed, and proxies from the
// environment are not used. A request body is a list of pieces sent in order; a piece may be a file that is
// streamed, so a large upload needs no buffer of its size. The answer body goes to memory (capped) or is
// streamed into a file (capped).
//
// Time-outs: connecting, and a stall (no byte moving either way) both end the transfer with kTimeout.
//
// Threads: any; each call is independent (libcurl is initialised once, thread-safely).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

enum class HttpError {
    kOk = 0,            // the exchange finished; look at status and body
    kBadRequest,        // no or bad URL, or a scheme other than http/https
    kConnect,           // could not connect (refused, unresolvable)
    kTimeout,           // connecting or a stall took too long
    kTooLarge,          // the answer's body is over the cap
    kShortBody,         // the server closed before the length it announced
    kFile,              // a body file could not be read, or the answer file not written
    kTransfer,          // any other failure of the exchange
    kAborted,           // the caller's progress function asked to stop
};

struct HttpBodyPiece {
    std::string bytes;              // sent as is, unless filePath is set
    std::string filePath;           // streamed from this file (program path text, GBK)
};

struct HttpRequest {
    std::string method = "GET";     // "GET" or "POST"
    std::string url;
    std::string userAgent;          // empty: no User-Agent header
    std::vector<std::string> headers;         // "Name: value"; "Name:" removes a header
    std::vector<HttpBodyPiece> body;          // POST only; Content-Length is their total
    std::chrono::milliseconds connectTimeout{4000};
    std::chrono::milliseconds stallTimeout{4000};
    uint64_t maxBodyBytes = 1u << 20;         // cap on the answer's body
    std::string saveTo;             // non-empty: the answer's body is written to this file (GBK path)
    // Called on the calling thread while the exchange runs: the answer's body bytes received so far and its
    // announced length (-1 while unknown). Returning false ends the exchange with kAborted.
    std::function<bool(uint64_t received, int64_t total)> onProgress;
};

struct HttpResponse {
    HttpError error = HttpError::kTransfer;
    long status = 0;
    int64_t contentLength = -1;     // as announced, -1 when there was none
    uint64_t bodyBytes = 0;         // body bytes received
    std::string body;               // when not saved to a file
    std::string errorText;          // libcurl's words, for the log
};

HttpResponse HttpPerform(const HttpRequest& request);

// "http://host:port/path?uid=1&key=***": the value of every query key in maskedKeys replaced by "***",
// for logging a URL that carries a secret.
std::string MaskUrlQuery(const std::string& url, const std::vector<std::string>& maskedKeys);

}  // namespace platform
