/*
 * Performs one blocking HTTP request through a libcurl loaded on demand. HttpPerform checks the
 * request, sets up a handle and passes curl pointers to three state objects on its own stack;
 * during easyPerform, ReadBody supplies the request body, WriteBody stores the answer and
 * OnProgress watches for cancelling and stalls. The callbacks can only tell curl to stop, so they
 * leave the reason in flags, which HttpPerform afterwards turns into one HttpError. MaskUrlQuery
 * stands apart and hides chosen query values in a URL text.
 */
#include "platform/HttpClient.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include "platform/FileSystem.h"
#include "platform/LateLibrary.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace platform {

namespace {

// libcurl is loaded at the first request, not with the program: loading it brings its TLS, directory and
// Kerberos libraries, whose start-up costs every start of the program time and several MiB of memory,
// while most sessions never fetch a page before the main window is up.
struct CurlApi {
    CURLcode (*globalInit)(long);
    CURL* (*easyInit)();
    void (*easyCleanup)(CURL*);
    CURLcode (*easySetopt)(CURL*, CURLoption, ...);
    CURLcode (*easyPerform)(CURL*);
    CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...);
    const char* (*easyStrerror)(CURLcode);
    curl_slist* (*slistAppend)(curl_slist*, const char*);
    void (*slistFreeAll)(curl_slist*);
};

// The loaded and initialised library, or nullptr when it cannot be loaded (said in the answer's error).
const CurlApi* Curl()
{
    // The static is initialised once, even when several threads make the first request together,
    // and its outcome is kept: a failed load is not tried again. curl_global_init stands last in
    // the chain, so it runs only after all the functions have been found.
    static const CurlApi* const api = LoadLateApi<CurlApi>("libcurl.so.4", [](auto Bind, CurlApi& loaded) {
        return Bind("curl_global_init", loaded.globalInit) &&
               Bind("curl_easy_init", loaded.easyInit) &&
               Bind("curl_easy_cleanup", loaded.easyCleanup) &&
               Bind("curl_easy_setopt", loaded.easySetopt) &&
               Bind("curl_easy_perform", loaded.easyPerform) &&
               Bind("curl_easy_getinfo", loaded.easyGetinfo) &&
               Bind("curl_easy_strerror", loaded.easyStrerror) &&
               Bind("curl_slist_append", loaded.slistAppend) &&
               Bind("curl_slist_free_all", loaded.slistFreeAll) &&
               loaded.globalInit(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    });
    return api;
}

using FilePtr = std::unique_ptr<FILE, int (*)(FILE*)>;

// The position in a request body made of several pieces, kept between calls of ReadBody. At most
// one file is open at a time, and the destructor closes it when a transfer ends early.
struct Upload {
    const std::vector<HttpBodyPiece>* pieces = nullptr;
    // One entry per piece, in the same order, measured before the transfer. Their sum is the
    // announced length, so ReadBody goes by these sizes and ignores what a file has gained since.
    std::vector<uint64_t> sizes;
    std::size_t index = 0;
    uint64_t offset = 0;                 // within the current piece
    FilePtr file{nullptr, &std::fclose};
    bool failed = false;
};

// Where the answer goes: `file` when it is set, else `memory`, which must then be set. `received`
// counts the bytes accepted against `cap`.
struct Download {
    std::string* memory = nullptr;
    FILE* file = nullptr;
    uint64_t cap = 0;
    uint64_t received = 0;
    bool tooLarge = false;
    bool fileFailed = false;
};

struct Progress {
    std::chrono::steady_clock::time_point lastMove = std::chrono::steady_clock::now();
    // No real total is -1, so the first progress call counts as movement even with 0 bytes and
    // starts the stall clock.
    curl_off_t lastTotal = -1;
    std::chrono::milliseconds stall{0};
    bool stalled = false;
    const std::function<bool(uint64_t, int64_t)>* report = nullptr;
    bool aborted = false;
};

// Fills curl's buffer across piece borders. With pieces of 3 and 5 bytes and room for 6, the first
// call gives 3 + 3 bytes and the second the last 2; a call after that would return 0, which curl
// takes as the end of the body.
size_t ReadBody(char* buffer, size_t size, size_t count, void* user)
{
    auto* up = static_cast<Upload*>(user);
    size_t room = size * count;
    size_t written = 0;
    while (written < room && up->index < up->pieces->size()) {
        const HttpBodyPiece& piece = (*up->pieces)[up->index];
        uint64_t left = up->sizes[up->index] - up->offset;
        // Reached when a piece is used up, and at once for an empty one. Closing the file here
        // matters, because the next file piece opens its own only when none is open.
        if (left == 0) {
            up->file.reset();
            ++up->index;
            up->offset = 0;
            continue;
        }
        size_t n = static_cast<size_t>(std::min<uint64_t>(left, room - written));
        if (piece.filePath.empty()) {
            std::memcpy(buffer + written, piece.bytes.data() + up->offset, n);
        } else {
            if (!up->file) {
                up->file.reset(std::fopen(ToNativePath(piece.filePath).c_str(), "rb"));
                if (!up->file || std::fseek(up->file.get(), static_cast<long>(up->offset), SEEK_SET) != 0) {
                    up->failed = true;
                    return CURL_READFUNC_ABORT;
                }
            }
            size_t got = std::fread(buffer + written, 1, n, up->file.get());
            if (got == 0) {                   // the file shrank under us
                up->failed = true;
                return CURL_READFUNC_ABORT;
            }
            // A short read is accepted; the loop asks for the rest, and only a read of nothing
            // counts as failure.
            n = got;
        }
        up->offset += n;
        written += n;
    }
    return written;
}

// Returning fewer bytes than were given makes curl end the transfer with a write error. The same
// code stands for a full disk and for an answer over the limit, so the flags tell them apart.
size_t WriteBody(char* data, size_t size, size_t count, void* user)
{
    auto* down = static_cast<Download*>(user);
    size_t n = size * count;
    // A block that would pass the limit is dropped whole: with cap 100 and 90 received, a block of
    // 20 is refused and the 90 bytes remain.
    if (down->received + n > down->cap) {
        down->tooLarge = true;
        return 0;
    }
    down->received += n;
    if (down->file) {
        if (std::fwrite(data, 1, n, down->file) != n) {
            down->fileFailed = true;
            return 0;
        }
    } else {
        down->memory->append(data, n);
    }
    return n;
}

// A return value other than 0 makes curl abort the transfer. The caller's function is asked first,
// on each call, so cancelling also works while no data moves; it gets -1 as the total when the
// length is not known.
int OnProgress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t ulnow)
{
    auto* p = static_cast<Progress*>(user);
    if (p->report && *p->report &&
        !(*p->report)(static_cast<uint64_t>(dlnow), dltotal > 0 ? static_cast<int64_t>(dltotal) : -1)) {
        p->aborted = true;
        return 1;
    }
    auto now = std::chrono::steady_clock::now();
    // Both directions are added, so a long upload with no answer yet still counts as movement.
    curl_off_t total = dlnow + ulnow;
    if (total != p->lastTotal) {
        p->lastTotal = total;
        p->lastMove = now;
        return 0;
    }
    // A stall time of 0 turns the check off. With 5 s, bytes last moving at 10 s and a call at
    // 15.2 s, the transfer is ended.
    if (p->stall.count() > 0 && now - p->lastMove > p->stall) {
        p->stalled = true;
        return 1;
    }
    return 0;
}

// Unlike the one-argument FileSize of FileSystem.h, success is returned apart from the size, and
// `size` is left untouched on failure.
bool FileSize(const std::string& path, uint64_t& size)
{
    struct stat st {};
    if (::stat(ToNativePath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

}  // namespace

HttpResponse HttpPerform(const HttpRequest& request)
{
    HttpResponse response;
    // The comparison is case-sensitive and comes before libcurl is loaded, so a refused URL does
    // not cost the load.
    if (request.url.rfind("http://", 0) != 0 && request.url.rfind("https://", 0) != 0) {
        response.error = HttpError::kBadRequest;
        response.errorText = "only http and https URLs are fetched";
        return response;
    }
    const CurlApi* api = Curl();
    if (!api) {
        response.errorText = "libcurl cannot be loaded";
        return response;
    }
    std::unique_ptr<CURL, void (*)(CURL*)> curl(api->easyInit(), api->easyCleanup);
    if (!curl) {
        response.errorText = "curl_easy_init failed";
        return response;
    }
    CURL* h = curl.get();
    char errorBuffer[CURL_ERROR_SIZE] = {};
    api->easySetopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    api->easySetopt(h, CURLOPT_URL, request.url.c_str());
    api->easySetopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are not followed: the caller gets the 3xx status and decides for itself.
    api->easySetopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    api->easySetopt(h, CURLOPT_PROXY, "");
    // Keeps curl from using signals for its timeouts, which would be unsuitable in a program with
    // several threads.
    api->easySetopt(h, CURLOPT_NOSIGNAL, 1L);
    api->easySetopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout.count()));
    if (!request.userAgent.empty())
        api->easySetopt(h, CURLOPT_USERAGENT, request.userAgent.c_str());

    // curl's own Accept and Expect headers go unless the caller states them.
    curl_slist* headers = api->slistAppend(nullptr, "Accept:");
    headers = api->slistAppend(headers, "Expect:");
    for (const std::string& line : request.headers)
        headers = api->slistAppend(headers, line.c_str());
    // curl keeps only the pointer to this list, so it has to live until easyPerform is done. The
    // owner also frees it on the early returns below.
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headerList(headers, api->slistFreeAll);
    api->easySetopt(h, CURLOPT_HTTPHEADER, headers);

    Upload upload;
    upload.pieces = &request.body;
    if (request.method == "POST") {
        uint64_t total = 0;
        for (const HttpBodyPiece& piece : request.body) {
            // A file path takes precedence over `bytes`, here as in ReadBody: FileSize then
            // overwrites the size.
            uint64_t size = piece.bytes.size();
            if (!piece.filePath.empty() && !FileSize(piece.filePath, size)) {
                response.error = HttpError::kFile;
                response.errorText = "cannot read the body file";
                return response;
            }
            upload.sizes.push_back(size);
            total += size;
        }
        api->easySetopt(h, CURLOPT_POST, 1L);
        api->easySetopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(total));
        api->easySetopt(h, CURLOPT_READFUNCTION, &ReadBody);
        api->easySetopt(h, CURLOPT_READDATA, &upload);
    } else if (request.method != "GET") {
        response.error = HttpError::kBadRequest;
        response.errorText = "only GET and POST are sent";
        return response;
    }

    Download download;
    download.cap = request.maxBodyBytes;
    FilePtr out(nullptr, &std::fclose);
    if (!request.saveTo.empty()) {
        // The file is created or emptied before the connection is made, so a request that fails
        // later leaves it empty or with the part that arrived.
        out.reset(std::fopen(ToNativePath(request.saveTo).c_str(), "wb"));
        if (!out) {
            response.error = HttpError::kFile;
            response.errorText = "cannot create the answer file";
            return response;
        }
        download.file = out.get();
    } else {
        download.memory = &response.body;
    }
    // Lets curl refuse an answer whose announced length is over the limit before the body is read.
    // The count in WriteBody catches answers that announce no length.
    api->easySetopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBodyBytes));
    api->easySetopt(h, CURLOPT_WRITEFUNCTION, &WriteBody);
    api->easySetopt(h, CURLOPT_WRITEDATA, &download);

    Progress progress;
    progress.stall = request.stallTimeout;
    progress.report = &request.onProgress;
    // curl calls the progress function only when this option is switched off; without it neither
    // cancelling nor the stall limit would work.
    api->easySetopt(h, CURLOPT_NOPROGRESS, 0L);
    api->easySetopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    api->easySetopt(h, CURLOPT_XFERINFODATA, &progress);

    CURLcode rc = api->easyPerform(h);
    // Bytes may still wait in the stream's buffer, and a full disk can show only now. The later
    // fclose by the owner drops its result, so the flush has to be checked before the outcome is
    // chosen.
    if (out && std::fflush(out.get()) != 0)
        download.fileFailed = true;
    api->easyGetinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    curl_off_t length = -1;
    api->easyGetinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    response.contentLength = length;
    response.bodyBytes = download.received;
    // Filled on success too, with curl's text for "no error", so `error` and not this text tells
    // whether the request worked.
    response.errorText = errorBuffer[0] ? errorBuffer : api->easyStrerror(rc);

    // Success means the transfer was complete, not that the server agreed: a 404 with its whole
    // body is kOk, and the caller must look at `status`. The flags are tested before the general
    // curl codes because cancelling and a stall share one code, as do a full disk and an oversized
    // answer.
    if (rc == CURLE_OK && !download.fileFailed)
        response.error = HttpError::kOk;
    else if (progress.aborted)
        response.error = HttpError::kAborted;
    else if (progress.stalled || rc == CURLE_OPERATION_TIMEDOUT)
        response.error = HttpError::kTimeout;
    else if (download.tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
        response.error = HttpError::kTooLarge;
    else if (upload.failed || download.fileFailed)
        response.error = HttpError::kFile;
    else if (rc == CURLE_PARTIAL_FILE)
        response.error = HttpError::kShortBody;
    else if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST)
        response.error = HttpError::kConnect;
    else if (rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_URL_MALFORMAT)
        response.error = HttpError::kBadRequest;
    else
        response.error = HttpError::kTransfer;
    return response;
}

// With "pw" among the keys, "/p?user=a&pw=b&x" becomes "/p?user=a&pw=***&x". Keys are compared
// exactly as written in the URL, without decoding and with regard to case.
std::string MaskUrlQuery(const std::string& url, const std::vector<std::string>& maskedKeys)
{
    std::size_t q = url.find('?');
    if (q == std::string::npos)
        return url;
    std::string out = url.substr(0, q + 1);
    std::size_t pos = q + 1;
    while (pos <= url.size()) {
        std::size_t end = url.find('&', pos);
        if (end == std::string::npos)
            end = url.size();
        std::string pair = url.substr(pos, end - pos);
        std::size_t eq = pair.find('=');
        // Without a "=" the key is the whole pair; there is no value to hide then, and the pair is
        // copied unchanged.
        std::string key = pair.substr(0, eq);
        bool masked = false;
        for (const std::string& k : maskedKeys)
            masked = masked || k == key;
        out += (masked && eq != std::string::npos) ? key + "=***" : pair;
        if (end < url.size())
            out += '&';
        // After the last pair this lands one past the length and ends the loop. A trailing "&"
        // gives one more round with an empty pair, which adds nothing.
        pos = end + 1;
    }
    return out;
}

}  // namespace platform
